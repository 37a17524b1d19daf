/*
 * Maps each vertex declaration type to the component count, component type and normalisation that
 * glVertexArrayAttribFormat takes.
 */
#include "platform/gfx/gl_vertex_format.h"

namespace gfx {

AttributeFormat attributeFormat(DeclType type) {
  switch (type) {
    case DeclType::Float1:
      return {1, GL_FLOAT, GL_FALSE};
    case DeclType::Float2:
      return {2, GL_FLOAT, GL_FALSE};
    case DeclType::Float3:
      return {3, GL_FLOAT, GL_FALSE};
    case DeclType::Float4:
      return {4, GL_FLOAT, GL_FALSE};
    // Bytes B, G, R, A in memory: OpenGL reads them in that order with the BGRA size.
    case DeclType::D3DColor:
      // GL accepts GL_BGRA as a size only for normalized attributes.
      return {GL_BGRA, GL_UNSIGNED_BYTE, GL_TRUE};
    case DeclType::UByte4:
      // Without normalisation a byte of 255 reaches the shader as 255.0; UByte4N below turns the
      // same byte into 1.0.
      return {4, GL_UNSIGNED_BYTE, GL_FALSE};
    case DeclType::Short2:
      return {2, GL_SHORT, GL_FALSE};
    case DeclType::Short4:
      return {4, GL_SHORT, GL_FALSE};
    case DeclType::UByte4N:
      return {4, GL_UNSIGNED_BYTE, GL_TRUE};
    case DeclType::Short2N:
      return {2, GL_SHORT, GL_TRUE};
    case DeclType::Short4N:
      return {4, GL_SHORT, GL_TRUE};
    case DeclType::UShort2N:
      return {2, GL_UNSIGNED_SHORT, GL_TRUE};
    case DeclType::UShort4N:
      return {4, GL_UNSIGNED_SHORT, GL_TRUE};
    case DeclType::UDec3:
      // GL's packed 10-10-10-2 types need four components, so the top two bits arrive as w.
      return {4, GL_UNSIGNED_INT_2_10_10_10_REV, GL_FALSE};
    case DeclType::Dec3N:
      return {4, GL_INT_2_10_10_10_REV, GL_TRUE};
    case DeclType::Float16_2:
      return {2, GL_HALF_FLOAT, GL_FALSE};
    case DeclType::Float16_4:
      return {4, GL_HALF_FLOAT, GL_FALSE};
    default:
      // Size 0 makes VertexDeclaration skip the element.
      return {0, 0, GL_FALSE};
  }
}

}  // namespace gfx
