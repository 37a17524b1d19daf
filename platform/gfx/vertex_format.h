#pragma once
// Vertex declarations, flexible vertex formats and their OpenGL attribute formats.
#include <epoxy/gl.h>

#include <vector>

#include "platform/gfx/types.h"
#include "platform/shader/program_text.h"

namespace gfx {

struct AttributeFormat {
  GLint size;  // 0: no attribute (unused type)
  GLenum type;
  GLboolean normalized;
};

AttributeFormat attributeFormat(DeclType type);
uint32_t declTypeSize(DeclType type);
// Number of float components a shader reads from the type.
int declTypeComponents(DeclType type);
shadercc::Semantic semanticOf(DeclUsage usage);
// Attribute location the element binds to; -1 when it has none.
int attributeLocationOf(const VertexElement& element);

// Elements of a flexible vertex format, packed in its component order on stream 0.
// False when the code is not a valid format.
bool fvfElements(uint32_t fvf, std::vector<VertexElement>& elements);
uint32_t fvfStride(uint32_t fvf);

// Checks a declaration read up to its end marker (at most `limit` elements): known types
// and usages, streams below 16, no usage given twice.
bool readDeclaration(const VertexElement* elements, size_t limit, std::vector<VertexElement>& out);

}  // namespace gfx
