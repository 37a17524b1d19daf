/*
 * Works out a vertex's memory layout from its format word: the low bits mark the fixed components,
 * two-bit fields from bit 7 hold the texture coordinate widths and bits 23 to 26 the number of
 * sets. componentBytes sizes one component, and computeComponentOffsets adds these up for the size
 * and offset queries.
 */
#include "driver3d/vertex_format.h"

#include <algorithm>

namespace Driver3D {

namespace {

// Bytes of the fixed components, in component index order.
constexpr int FixedComponentBytes[ComponentTexCoord0] = {12, 16, 4, 12, 12, 4, 4};

int componentBytes(uint32_t component, uint32_t format) {
  if (component < ComponentTexCoord0) {
    if ((format & (1u << component)) == 0) return 0;
    return FixedComponentBytes[component];
  }
  const uint32_t set = component - ComponentTexCoord0;
  if (set >= getNumTexCoordSets(format)) return 0;
  return 4 * static_cast<int>(getTexCoordDimension(set, format));
}

}  // namespace

uint32_t getNumTexCoordSets(uint32_t format) {
  // The field has room for 15, but only 8 sets have a width field.
  return std::min<uint32_t>((format >> 23) & 0xF, MaxTexCoordSets);
}

uint32_t getTexCoordDimension(uint32_t set, uint32_t format) {
  if (set >= MaxTexCoordSets) return 0;
  // The field stores the width minus one: set 1 uses bits 9 and 10, and a value of 1 there means
  // two floats.
  return ((format >> (7 + 2 * set)) & 3) + 1;
}

// offsets is indexed by component, but sizes is packed: a 12-byte position and one two-float set
// give sizes 12, 8, then zeros, and a total of 20.
uint32_t computeComponentOffsets(uint32_t format, int* offsets, int* sizes) {
  if (sizes) std::fill(sizes, sizes + NumVertexComponents, 0);
  int offset = 0;
  int present = 0;
  for (uint32_t component = 0; component < NumVertexComponents; ++component) {
    const int bytes = componentBytes(component, format);
    if (offsets) offsets[component] = bytes ? offset : -1;
    if (bytes && sizes) sizes[present] = bytes;
    if (bytes) ++present;
    offset += bytes;
  }
  return static_cast<uint32_t>(offset);
}

uint32_t getVertexSize(uint32_t format) {
  return computeComponentOffsets(format, nullptr, nullptr);
}

int getComponentOffset(uint32_t component, uint32_t format) {
  if (component >= NumVertexComponents) return -1;
  int offsets[NumVertexComponents];
  computeComponentOffsets(format, offsets, nullptr);
  return offsets[component];
}

}  // namespace Driver3D
