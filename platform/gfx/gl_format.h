#pragma once
// How each format is kept in OpenGL. Private to the layer, like every gl_*.h header.
#include <epoxy/gl.h>

#include "platform/gfx/types.h"

namespace gfx {

struct GlFormat {
  GLenum internalFormat;  // 0: no OpenGL storage
  GLenum uploadFormat;    // client format and type of the memory layout
  GLenum uploadType;
  GLint swizzle[4];  // sampled channels, giving the missing ones their defaults
};

const GlFormat& glFormat(Format format);

}  // namespace gfx
