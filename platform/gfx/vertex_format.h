#pragma once
// Vertex declarations and flexible vertex formats.
#include <vector>

#include "platform/gfx/types.h"
#include "platform/shader/program_text.h"

namespace gfx {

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
