#pragma once
// What a cached framebuffer object is made of: the images bound as colour targets and the
// depth image. Keys compare field by field: the padding bytes in the structure hold anything
// a copy left there.
#include <cstdint>

namespace gfx {

struct FramebufferKey {
  static constexpr int kColorTargets = 4;
  uint32_t color[kColorTargets] = {};
  int colorLevel[kColorTargets] = {};
  int colorLayer[kColorTargets] = {};
  uint32_t depth = 0;
  bool depthStencil = false;

  bool operator==(const FramebufferKey& other) const {
    for (int i = 0; i < kColorTargets; ++i)
      if (color[i] != other.color[i] || colorLevel[i] != other.colorLevel[i] ||
          colorLayer[i] != other.colorLayer[i])
        return false;
    return depth == other.depth && depthStencil == other.depthStencil;
  }
  bool operator!=(const FramebufferKey& other) const { return !(*this == other); }
};

}  // namespace gfx
