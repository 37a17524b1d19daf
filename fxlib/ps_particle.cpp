/*
 * Supplies what the particle kinds share: their stream record, the dispatch of passes and the
 * level-of-detail thinning. step asks the kind whether it is opaque or transparent before it
 * draws, and the draw count comes from the owner's size and the system's settings.
 */
#include "fxlib/ps_particle.h"

#include <algorithm>

#include "fxlib/particle_system.h"
#include "fxlib/ps_located.h"

namespace FXLIB {

void CPSParticle::serial(Util::IMStream& stream) {
  uint32_t version = stream.serialVersion(ParticleStreamVersion);
  CPSLocatedBindable::serial(stream);
  // The byte added in version 3 precedes the one from version 2, so these two lines must keep
  // their order.
  if (version >= 3) stream.serial(usesLitSystemColor);
  if (version >= 2) stream.serial(autoLODDisabled);
}

void CPSParticle::step(uint32_t pass) {
  if (pass == 1) {
    if (isOpaque()) draw(true);
  } else if (pass == 2) {
    if (isTransparent()) draw(false);
  } else if (pass == 3) {
    animate();
  }
}

bool CPSParticle::hasParticles() const { return owner && owner->getSize() > 0; }

void CPSParticle::computeDrawCountAndStride(uint32_t& count, uint32_t& stride) const {
  const uint32_t n = owner ? owner->getSize() : 0;
  count = n;
  stride = FullStride;
  const CParticleSystem* system = getOwnerSystem();
  if (autoLODDisabled || !system || !system->getAutoCount() || !system->getAutoCountPerParticle() ||
      n == 0)
    return;
  const float d = 1.0f - system->getLODFactor();
  const float t = system->getAutoCountStartRatio();
  if (d <= t) return;
  // Falls from 1 at d = t to 0 at d = 1. With t = 0.5, d = 0.75, exponent 2 and n = 100, r goes
  // from 0.5 to 0.25, so count is 25 and the even stride is 4.0 in 16.16.
  float r = std::clamp((d - 1.0f) / (t - 1.0f), 0.0f, 1.0f);
  const float base = r;
  for (uint32_t e = system->getAutoCountExponent(); e > 1; --e) r *= base;
  count = uint32_t(int64_t(double(n) * r));
  if (count < 1) count = 1;
  stride = system->getAutoCountEvenSpread() ? uint32_t((uint64_t(n) * 65536) / count) : FullStride;
}

Util::CRGBA modulateBySystemColor(Util::CRGBA system, Util::CRGBA particle) {
  // Adding 1 lets a system channel of 255 leave the particle's channel unchanged.
  auto channel = [](uint8_t a, uint8_t b) { return uint8_t(((uint32_t(a) + 1) * b) >> 8); };
  return Util::CRGBA(channel(system.r, particle.r), channel(system.g, particle.g),
                     channel(system.b, particle.b), channel(system.a, particle.a));
}

}  // namespace FXLIB
