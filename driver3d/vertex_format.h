#pragma once
// The vertex format: one 32-bit word naming every component of a vertex and the width of each
// texture-coordinate set. Components are packed in the order of their index, without gaps.
#include <cstdint>

namespace Driver3D {

enum : uint32_t {
  VertexPosition = 0x1,             // 3 floats
  VertexHomogeneousPosition = 0x2,  // 4 floats, already transformed
  VertexSkinPalette = 0x4,          // 4 bytes
  VertexSkinWeight = 0x8,           // 3 floats
  VertexNormal = 0x10,              // 3 floats
  VertexDiffuse = 0x20,             // 4 bytes, B G R A
  VertexSpecular = 0x40,            // 4 bytes, B G R A
};

// Component indices: the fixed ones, then texture-coordinate set j at TexCoord0 + j.
enum : uint32_t {
  ComponentPosition,
  ComponentHomogeneousPosition,
  ComponentSkinPalette,
  ComponentSkinWeight,
  ComponentNormal,
  ComponentDiffuse,
  ComponentSpecular,
  ComponentTexCoord0,
};

constexpr uint32_t MaxTexCoordSets = 8;
constexpr uint32_t NumVertexComponents = ComponentTexCoord0 + MaxTexCoordSets;  // 15

// Bits of the format that give set `set` (0..7) `floats` (1..4) coordinates.
constexpr uint32_t texCoordFormat(uint32_t set, uint32_t floats) {
  return ((floats - 1) & 3u) << (7 + 2 * set);
}
// Bits of the format that say how many texture-coordinate sets there are (0..8).
constexpr uint32_t texCoordSetCount(uint32_t count) { return (count & 0xFu) << 23; }

uint32_t getVertexSize(uint32_t format);
uint32_t getNumTexCoordSets(uint32_t format);
// Floats of texture-coordinate set `set`: 1 to 4.
uint32_t getTexCoordDimension(uint32_t set, uint32_t format);
// Offsets of all NumVertexComponents components, -1 for absent ones; `sizes` (may be null)
// receives the size of each present component in index order, the rest zeroed. Returns the
// vertex size.
uint32_t computeComponentOffsets(uint32_t format, int* offsets, int* sizes);
int getComponentOffset(uint32_t component, uint32_t format);

}  // namespace Driver3D
