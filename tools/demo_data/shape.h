#pragma once
// Triangle geometry built in code for the demo's scene: positions, normals, tangents and one
// set of texture coordinates per vertex, indexed triangles wound counter-clockwise seen from
// the side the normal points to.
#include <cstdint>
#include <functional>
#include <vector>

#include "util/math/matrix34.h"
#include "util/math/vector.h"

namespace DemoData {

struct CShapeVertex {
  Util::CVector position;
  Util::CVector normal;
  Util::CVector tangent;  // along increasing u
  float u = 0.0f, v = 0.0f;
};

class CShape {
 public:
  // A flat quad p0 p1 p2 p3 (counter-clockwise seen from its front); texture coordinates run
  // along p0→p1 (u) and p0→p3 (v), one unit of texture per uvScale world units.
  void addQuad(const Util::CVector& p0, const Util::CVector& p1, const Util::CVector& p2,
               const Util::CVector& p3, float uvScale);
  // The six faces of the box, facing out, or facing in (a room seen from inside).
  void addBox(const Util::CVector& min, const Util::CVector& max, float uvScale,
              bool inward = false);
  // A grid of nu × nv cells over (s, t) in [0, 1]²: positions from the function, smooth
  // normals from the grid's own faces, tangents along s. Wrapping sides share their seam
  // normals so that closed surfaces show no crease.
  void addSurface(const std::function<Util::CVector(float s, float t)>& position, uint32_t nu,
                  uint32_t nv, float uScale, float vScale, bool wrapS, bool wrapT);
  // Positions times the factor; normals, tangents and texture coordinates stay, so that a
  // texture keeps its repeats over the surface.
  void scale(float factor);
  // Everything of the other shape, moved by the matrix.
  void append(const CShape& other, const Util::CMatrix34& placement = Util::CMatrix34::Identity);

  uint32_t getTriangleCount() const { return uint32_t(indices.size() / 3); }

  std::vector<CShapeVertex> vertices;
  std::vector<uint32_t> indices;
};

}  // namespace DemoData
