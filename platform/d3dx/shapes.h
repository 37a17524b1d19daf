#pragma once
// Geometry of the cylinder and box meshes: positions and normals, 16-bit triangle lists whose
// front faces wind clockwise as Direct3D culls them.
#include <cstdint>
#include <vector>

namespace d3dx {

struct ShapeVertex {
  float position[3];
  float normal[3];
};

struct ShapeData {
  std::vector<ShapeVertex> vertices;
  std::vector<uint16_t> indices;  // three per triangle
};

// Along z, centred on the origin: radius1 at z = -length / 2, radius2 at z = +length / 2,
// with end caps. False for negative sizes, fewer than 2 slices or fewer than 1 stack.
bool buildCylinder(float radius1, float radius2, float length, unsigned slices, unsigned stacks,
                   ShapeData& shape);
// Centred on the origin; false for negative sizes.
bool buildBox(float width, float height, float depth, ShapeData& shape);

}  // namespace d3dx
