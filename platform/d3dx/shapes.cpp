/*
 * Generates vertices and triangle indices for cylinders and boxes on the CPU. Both builders check
 * their arguments, reset the output and append vertices, with addTriangle recording the indices.
 * Corners where the normal changes sharply get separate vertices, so each surface is lit with its
 * own normal.
 */
#include "platform/d3dx/shapes.h"

#include <cmath>

namespace d3dx {
namespace {

const float kPi = 3.14159265358979f;

// Narrows to 16 bits without a check; the builders have to keep their vertex counts in range.
void addTriangle(ShapeData& shape, unsigned a, unsigned b, unsigned c) {
  shape.indices.push_back(static_cast<uint16_t>(a));
  shape.indices.push_back(static_cast<uint16_t>(b));
  shape.indices.push_back(static_cast<uint16_t>(c));
}

// Adds its own centre and rim instead of reusing the side's ring, because the cap's normals point
// straight along z.
void addCap(ShapeData& shape, float radius, float z, unsigned slices, bool top) {
  const unsigned centre = static_cast<unsigned>(shape.vertices.size());
  const float nz = top ? 1.0f : -1.0f;
  shape.vertices.push_back({{0, 0, z}, {0, 0, nz}});
  for (unsigned i = 0; i < slices; ++i) {
    const float angle = 2 * kPi * i / slices;
    shape.vertices.push_back({{radius * std::cos(angle), radius * std::sin(angle), z}, {0, 0, nz}});
  }
  for (unsigned i = 0; i < slices; ++i) {
    // The modulo closes the fan: with 8 slices, i = 7 joins rim vertex 7 to rim vertex 0.
    const unsigned a = centre + 1 + i, b = centre + 1 + (i + 1) % slices;
    // The two caps face opposite ways, so their winding is mirrored.
    if (top)
      addTriangle(shape, centre, a, b);
    else
      addTriangle(shape, centre, b, a);
  }
}

}  // namespace

bool buildCylinder(float radius1, float radius2, float length, unsigned slices, unsigned stacks,
                   ShapeData& shape) {
  if (radius1 < 0 || radius2 < 0 || length < 0 || slices < 2 || stacks < 1) return false;
  // Counts stacks + 1 rings plus two caps of slices + 1 vertices, so that each index fits 16 bits;
  // 32 slices and 1 stack need 64 + 66 = 130.
  if (static_cast<size_t>(slices) * (stacks + 1) + 2 * (slices + 1) > 65535) return false;
  shape = ShapeData();
  // The side's normal leans along z by the change of radius over the length.
  const float lean = length > 0 ? (radius1 - radius2) / length : 0.0f;
  // (c, s) has length 1, so this factor brings (c, s, lean) back to unit length. Radii 2 and 1
  // over length 1 give a lean of 1 and a scale of 0.707.
  const float scale = 1.0f / std::sqrt(1.0f + lean * lean);
  for (unsigned stack = 0; stack <= stacks; ++stack) {
    const float t = static_cast<float>(stack) / stacks;
    const float z = -length / 2 + t * length;
    const float radius = radius1 + t * (radius2 - radius1);
    for (unsigned i = 0; i < slices; ++i) {
      const float angle = 2 * kPi * i / slices;
      const float c = std::cos(angle), s = std::sin(angle);
      shape.vertices.push_back({{radius * c, radius * s, z}, {c * scale, s * scale, lean * scale}});
    }
  }
  for (unsigned stack = 0; stack < stacks; ++stack) {
    for (unsigned i = 0; i < slices; ++i) {
      // a and b lie on one ring, c and d on the next. With 8 slices, stack 0 and i = 7 they are 7,
      // 0, 15 and 8, which closes the seam without duplicate vertices.
      const unsigned a = stack * slices + i, b = stack * slices + (i + 1) % slices;
      const unsigned c = a + slices, d = b + slices;
      addTriangle(shape, a, b, c);
      addTriangle(shape, b, d, c);
    }
  }
  // The caps come after the side because the side's indices assume that its rings start at vertex
  // 0.
  addCap(shape, radius1, -length / 2, slices, false);
  addCap(shape, radius2, length / 2, slices, true);
  return true;
}

bool buildBox(float width, float height, float depth, ShapeData& shape) {
  if (width < 0 || height < 0 || depth < 0) return false;
  shape = ShapeData();
  const float h[3] = {width / 2, height / 2, depth / 2};
  // Each face: its axis and sign; corners walk the face so that the winding faces outwards.
  for (int axis = 0; axis < 3; ++axis) {
    for (int sign = -1; sign <= 1; sign += 2) {
      // Taking u and v in cyclic order gives every axis the same handedness, so a single corner
      // order serves all three.
      const int u = (axis + 1) % 3, v = (axis + 2) % 3;
      const unsigned first = static_cast<unsigned>(shape.vertices.size());
      const float corners[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
      for (const auto& corner : corners) {
        ShapeVertex vertex{};
        vertex.position[axis] = sign * h[axis];
        vertex.position[u] = corner[0] * h[u];
        vertex.position[v] = corner[1] * h[v];
        vertex.normal[axis] = static_cast<float>(sign);
        shape.vertices.push_back(vertex);
      }
      // Seen from outside, the corner walk runs the other way round on the negative face, so its
      // triangles swap their last two corners.
      if (sign > 0) {
        addTriangle(shape, first, first + 1, first + 2);
        addTriangle(shape, first, first + 2, first + 3);
      } else {
        addTriangle(shape, first, first + 2, first + 1);
        addTriangle(shape, first, first + 3, first + 2);
      }
    }
  }
  return true;
}

}  // namespace d3dx
