#pragma once
// The OpenGL attribute format of each vertex declaration type.
#include <epoxy/gl.h>

#include "platform/gfx/types.h"

namespace gfx {

struct AttributeFormat {
  GLint size;  // 0: no attribute (unused type)
  GLenum type;
  GLboolean normalized;
};

AttributeFormat attributeFormat(DeclType type);

}  // namespace gfx
