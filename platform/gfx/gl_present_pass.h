#pragma once
// The back buffer's copy into the window, drawn by a program of the layer's own rather than by
// OpenGL's framebuffer blit. Mesa's software rasteriser carries out a blit with shaders it
// builds itself, which its shader cache does not keep: each process compiled them again at its
// first present, as much work as tens of the frame's draws. This program is compiled once and
// found in the cache by every later start.
#include <epoxy/gl.h>

#include "platform/gfx/types.h"

namespace gfx {

class PresentPass {
 public:
  // The texture unit the pass reads from: above the device's samplers, so that none of the
  // textures the device has bound is disturbed.
  static constexpr GLuint kUnit = 16;
  // The copy texel for texel, and the stretched one.
  enum Kind { Fetch, Filter };
  static constexpr int kKinds = 2;

  PresentPass() = default;
  ~PresentPass();
  PresentPass(const PresentPass&) = delete;
  PresentPass& operator=(const PresentPass&) = delete;

  // Copies the area `from` of `texture` into the area `to` of the bound draw framebuffer,
  // `targetHeight` rows high, both areas counted from the top: the texture's row 0 is the
  // frame's top, the framebuffer's row 0 its bottom. Texels are taken as they are when the
  // sizes match and filtered linearly, inside the area, when they do not. The draw itself needs
  // the framebuffer's whole viewport, no scissor beyond `to`, every colour written, no blending,
  // filled polygons and no culling, depth or stencil test: the caller sets those, as it keeps
  // them. The program and vertex array stay bound. False, with nothing drawn, when the program
  // could not be built: the caller then blits.
  bool draw(GLuint texture, const Rect& from, const Rect& to, int32_t targetHeight);

 private:
  struct Program {
    GLuint name = 0;
    bool failed = false;
    // The uniforms as the program holds them.
    float mapping[4] = {}, area[4] = {};
  };

  bool build(Kind kind);

  Program programs_[kKinds];
  GLuint vertexArray_ = 0, sampler_ = 0;
};

}  // namespace gfx
