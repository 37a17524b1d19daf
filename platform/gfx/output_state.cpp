/*
 * Sends output-stage state to OpenGL only when it differs from what was sent last. A setter asks
 * changes() first; a true answer has already marked the state as known, so the new value must be
 * stored and sent right after it. The record holds only while these states are set through here:
 * code that changes them directly has to call forget().
 */
#include "platform/gfx/output_state.h"

#include <epoxy/gl.h>

#include <cstring>

namespace gfx {

void OutputState::viewport(int32_t x, int32_t y, int32_t width, int32_t height) {
  const int32_t wanted[4] = {x, y, width, height};
  if (!changes(KnowViewport, std::memcmp(viewport_, wanted, sizeof wanted) == 0)) return;
  std::memcpy(viewport_, wanted, sizeof wanted);
  glViewport(x, y, static_cast<GLsizei>(width), static_cast<GLsizei>(height));
}

void OutputState::depthRange(float nearZ, float farZ) {
  if (!changes(KnowDepthRange, depthRange_[0] == nearZ && depthRange_[1] == farZ)) return;
  depthRange_[0] = nearZ;
  depthRange_[1] = farZ;
  glDepthRangef(nearZ, farZ);
}

void OutputState::scissorBox(int32_t x, int32_t y, int32_t width, int32_t height) {
  const int32_t wanted[4] = {x, y, width, height};
  if (!changes(KnowScissorBox, std::memcmp(scissor_, wanted, sizeof wanted) == 0)) return;
  std::memcpy(scissor_, wanted, sizeof wanted);
  glScissor(x, y, static_cast<GLsizei>(width), static_cast<GLsizei>(height));
}

void OutputState::scissorTest(bool on) {
  if (!changes(KnowScissorTest, scissorTest_ == on)) return;
  scissorTest_ = on;
  if (on)
    glEnable(GL_SCISSOR_TEST);
  else
    glDisable(GL_SCISSOR_TEST);
}

void OutputState::colorMask(uint32_t target, uint32_t rgba) {
  // A target beyond the recorded ones has neither a slot in colorMask_ nor a bit in Known.
  if (target >= kTargets) return;
  rgba &= 15u;
  // Each target has its own known bit: target 2 uses bit 14.
  if (!changes(KnowColorMask0 << target, colorMask_[target] == rgba)) return;
  colorMask_[target] = rgba;
  glColorMaski(target, (rgba & 1u) != 0, (rgba & 2u) != 0, (rgba & 4u) != 0, (rgba & 8u) != 0);
}

void OutputState::depthMask(bool on) {
  if (!changes(KnowDepthMask, depthMask_ == on)) return;
  depthMask_ = on;
  glDepthMask(on ? GL_TRUE : GL_FALSE);
}

void OutputState::stencilMask(uint32_t mask) {
  if (!changes(KnowStencilMask, stencilMask_ == mask)) return;
  stencilMask_ = mask;
  glStencilMask(mask);
}

void OutputState::clearColor(const float rgba[4]) {
  // The bytes are compared, so 0.0 and -0.0 count as different and cost one more call.
  if (!changes(KnowClearColor, std::memcmp(clearColor_, rgba, sizeof clearColor_) == 0)) return;
  std::memcpy(clearColor_, rgba, sizeof clearColor_);
  glClearColor(rgba[0], rgba[1], rgba[2], rgba[3]);
}

void OutputState::clearDepth(float depth) {
  if (!changes(KnowClearDepth, clearDepth_ == depth)) return;
  clearDepth_ = depth;
  glClearDepthf(depth);
}

void OutputState::clearStencil(int32_t stencil) {
  if (!changes(KnowClearStencil, clearStencil_ == stencil)) return;
  clearStencil_ = stencil;
  glClearStencil(stencil);
}

void OutputState::cullBackFaces(bool on, bool clockwiseFront) {
  if (changes(KnowCullTest, cullTest_ == on)) {
    cullTest_ = on;
    if (on)
      glEnable(GL_CULL_FACE);
    else
      glDisable(GL_CULL_FACE);
  }
  // With culling off, face and winding have no effect. They stay unsent, and their records still
  // match what GL holds for the next call that turns culling on.
  if (!on) return;
  // The culled face is the same for every call, so with caching on it is sent once and then again
  // only after forget().
  if (changes(KnowCullFace, true)) glCullFace(GL_BACK);
  if (!changes(KnowFrontFace, clockwiseFront_ == clockwiseFront)) return;
  clockwiseFront_ = clockwiseFront;
  glFrontFace(clockwiseFront ? GL_CW : GL_CCW);
}

}  // namespace gfx
