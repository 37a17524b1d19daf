#pragma once
// The states of OpenGL's output stage as last sent: viewport and depth range, scissor box and
// test, colour, depth and stencil write masks, clear values, and face culling. The device's own state says
// what draws want; clears and copies borrow some of these states for a while. Both go through
// here, so that a value OpenGL already holds is never sent again, and a borrowed state is put
// back only when a draw needs it (Device::restoreOutputState), not after every clear or copy.
#include <cstdint>

namespace gfx {

class OutputState {
 public:
  static constexpr int kTargets = 4;

  // Off: every call reaches OpenGL, repeated values too (the device's state-cache switch).
  void setCaching(bool caching) {
    caching_ = caching;
    forget();
  }
  // OpenGL's state was changed behind this record's back: the next call of each kind sends.
  void forget() { known_ = 0; }

  void viewport(int32_t x, int32_t y, int32_t width, int32_t height);
  void depthRange(float nearZ, float farZ);
  void scissorBox(int32_t x, int32_t y, int32_t width, int32_t height);
  void scissorTest(bool on);
  // Bits 0 to 3: red, green, blue, alpha.
  void colorMask(uint32_t target, uint32_t rgba);
  void depthMask(bool on);
  void stencilMask(uint32_t mask);
  void clearColor(const float rgba[4]);
  void clearDepth(float depth);
  void clearStencil(int32_t stencil);
  // Culls the back faces, the front ones being those wound clockwise on screen or not.
  void cullBackFaces(bool on, bool clockwiseFront);

 private:
  enum Known : uint32_t {
    KnowViewport = 1u << 0,
    KnowDepthRange = 1u << 1,
    KnowScissorBox = 1u << 2,
    KnowScissorTest = 1u << 3,
    KnowDepthMask = 1u << 4,
    KnowStencilMask = 1u << 5,
    KnowClearColor = 1u << 6,
    KnowClearDepth = 1u << 7,
    KnowClearStencil = 1u << 8,
    KnowCullTest = 1u << 9,
    KnowCullFace = 1u << 10,
    KnowFrontFace = 1u << 11,
    KnowColorMask0 = 1u << 12,  // and the next kTargets - 1 bits
  };
  // True when the call must reach OpenGL; the value is then known from here on.
  bool changes(uint32_t bit, bool same) {
    if (caching_ && (known_ & bit) && same) return false;
    known_ |= bit;
    return true;
  }

  bool caching_ = true;
  uint32_t known_ = 0;
  int32_t viewport_[4] = {};
  float depthRange_[2] = {};
  int32_t scissor_[4] = {};
  bool scissorTest_ = false;
  uint32_t colorMask_[kTargets] = {};
  bool depthMask_ = false;
  uint32_t stencilMask_ = 0;
  float clearColor_[4] = {};
  float clearDepth_ = 0.0f;
  int32_t clearStencil_ = 0;
  bool cullTest_ = false;
  bool clockwiseFront_ = false;
};

}  // namespace gfx
