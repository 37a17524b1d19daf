#include "demo/noise_tex_fn.h"

#include <cmath>
#include <cstdint>

#include "util/base/random.h"

namespace Demo {

namespace {

// Truncates toward zero and keeps the low eight bits, as the texel bytes are defined.
uint8_t lowByte(float value) { return static_cast<uint8_t>(static_cast<int32_t>(value) & 0xFF); }

}  // namespace

Util::CRGBA CNoiseTexFn::getTexel(float, float) {
  const float max = static_cast<float>(Util::Rand15Max);
  const float u1 = static_cast<float>(Util::rand15()) / max;
  const float d = static_cast<float>(Util::rand15()) / max * 0.95f + 0.05f;
  const float u3 = static_cast<float>(Util::rand15()) / max;
  const float phi = u1 * 6.2831855f;
  const float s = std::sqrt(1.0f - d);
  Util::CRGBA texel;
  texel.r = lowByte(std::cos(phi) * s * 127.0f + 128.0f);
  texel.g = lowByte(std::sin(phi) * s * 127.0f + 128.0f);
  texel.b = lowByte(std::sqrt(d) * 127.0f + 128.0f);
  texel.a = lowByte(u3 * u3 * u3 * 251.0f + 4.0f);
  return texel;
}

}  // namespace Demo
