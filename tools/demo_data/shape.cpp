/*
 * Builds indexed triangles with normals, tangents and texture coordinates. Flat shapes go through
 * addQuad, which gives each face its own four vertices and so hard edges; addSurface shares
 * vertices between cells and smooths them in passes that must keep their order: place, gather,
 * join seams and poles, normalize, index. Each adding method starts from the current vertex count,
 * so shapes can be piled into one object.
 */
#include "tools/demo_data/shape.h"

namespace DemoData {

using Util::CVector;

void CShape::addQuad(const CVector& p0, const CVector& p1, const CVector& p2, const CVector& p3,
                     float uvScale) {
  // Both edges need a length, or normal and tangent have no direction. With p0 at the origin, p1 =
  // (4, 0, 0), p3 = (0, 2, 0) and uvScale 2, the normal is +z, u ends at 2 and v at 1.
  const CVector du = p1 - p0, dv = p3 - p0;
  const CVector normal = Util::crossProduct(du, dv).normed();
  const CVector tangent = du.normed();
  const float width = du.norm() / uvScale, height = dv.norm() / uvScale;
  const uint32_t first = uint32_t(vertices.size());
  const CVector corners[4] = {p0, p1, p2, p3};
  const float us[4] = {0.0f, width, width, 0.0f}, vs[4] = {0.0f, 0.0f, height, height};
  for (int i = 0; i < 4; ++i) vertices.push_back({corners[i], normal, tangent, us[i], vs[i]});
  // makeMengerSponge copies faces as runs of four vertices and repeats this index pattern, so both
  // must stay alike.
  for (uint32_t i : {0u, 1u, 2u, 0u, 2u, 3u}) indices.push_back(first + i);
}

// a must be the lower corner on each axis; swapping one axis would turn the box inside out.
void CShape::addBox(const CVector& a, const CVector& b, float uvScale, bool inward) {
  // Corner k has x from bit 0, y from bit 1, z from bit 2.
  auto c = [&](int k) { return CVector(k & 1 ? b.x : a.x, k & 2 ? b.y : a.y, k & 4 ? b.z : a.z); };
  // Each face's corners counter-clockwise seen from outside, in the order +x, -x, +y, -y,
  // +z, -z.
  const int faces[6][4] = {{1, 3, 7, 5}, {4, 6, 2, 0}, {2, 6, 7, 3},
                           {4, 0, 1, 5}, {5, 7, 6, 4}, {0, 2, 3, 1}};
  for (const auto& f : faces) {
    // The reversed order flips v but not u, which turns the normal round.
    if (inward)
      addQuad(c(f[3]), c(f[2]), c(f[1]), c(f[0]), uvScale);
    else
      addQuad(c(f[0]), c(f[1]), c(f[2]), c(f[3]), uvScale);
  }
}

// nu and nv must be at least 1. The front is where the s direction crossed with the t direction
// points, which is why makeCylinder runs its angle backwards.
void CShape::addSurface(const std::function<CVector(float, float)>& position, uint32_t nu,
                        uint32_t nv, float uScale, float vScale, bool wrapS, bool wrapT) {
  const uint32_t first = uint32_t(vertices.size());
  // One column more than cells: on a wrapped surface the first and last share a place but need u =
  // 0 and u = uScale.
  const uint32_t rowLength = nu + 1;
  for (uint32_t j = 0; j <= nv; ++j)
    for (uint32_t i = 0; i <= nu; ++i) {
      const float s = float(i) / float(nu), t = float(j) / float(nv);
      vertices.push_back({position(s, t), CVector(), CVector(), s * uScale, t * vScale});
    }
  auto at = [&](uint32_t i, uint32_t j) -> CShapeVertex& {
    return vertices[first + j * rowLength + i];
  };
  // Normals and tangents gathered from the faces around each vertex.
  for (uint32_t j = 0; j < nv; ++j)
    for (uint32_t i = 0; i < nu; ++i) {
      CShapeVertex& v00 = at(i, j);
      CShapeVertex& v10 = at(i + 1, j);
      CShapeVertex& v11 = at(i + 1, j + 1);
      CShapeVertex& v01 = at(i, j + 1);
      // The cross product of the diagonals still gives a direction when one side of the cell
      // shrinks to a point. Left unnormalized, it lets larger cells weigh more.
      const CVector faceNormal =
          Util::crossProduct(v11.position - v00.position, v01.position - v10.position);
      const CVector faceTangent = (v10.position - v00.position) + (v11.position - v01.position);
      for (CShapeVertex* v : {&v00, &v10, &v11, &v01}) {
        v->normal += faceNormal;
        v->tangent += faceTangent;
      }
    }
  // Seams: both copies of a wrapped vertex take the sum of their sides.
  if (wrapS)
    for (uint32_t j = 0; j <= nv; ++j) {
      const CVector n = at(0, j).normal + at(nu, j).normal;
      const CVector t = at(0, j).tangent + at(nu, j).tangent;
      at(0, j).normal = at(nu, j).normal = n;
      at(0, j).tangent = at(nu, j).tangent = t;
    }
  if (wrapT)
    for (uint32_t i = 0; i <= nu; ++i) {
      // With both wraps the four grid corners are one point. The s pass left each row's pair
      // equal, so adding the rows gives all four the same sum.
      const CVector n = at(i, 0).normal + at(i, nv).normal;
      const CVector t = at(i, 0).tangent + at(i, nv).tangent;
      at(i, 0).normal = at(i, nv).normal = n;
      at(i, 0).tangent = at(i, nv).tangent = t;
    }
  // A side that closes into one point (a sphere's pole) takes the normal of the whole point,
  // not each copy's pair of neighbouring faces.
  for (uint32_t j : {0u, nv}) {
    CVector normal;
    bool collapsed = true;
    for (uint32_t i = 0; i <= nu; ++i) {
      // The tolerance is needed because the cosine at a pole comes out only close to zero.
      collapsed = collapsed && (at(i, j).position - at(0, j).position).norm() < 1e-6f;
      normal += at(i, j).normal;
    }
    if (!collapsed) continue;
    for (uint32_t i = 0; i <= nu; ++i) at(i, j).normal = normal;
  }
  for (uint32_t k = first; k < vertices.size(); ++k) {
    CShapeVertex& v = vertices[k];
    // Must be unit length before the projection below: normal (0, 1, 0) and tangent (3, 4, 0)
    // leave (3, 0, 0), then (1, 0, 0).
    v.normal = v.normal.normed();
    // The tangent kept at right angles to the normal.
    v.tangent = (v.tangent - v.normal * Util::dotProduct(v.tangent, v.normal)).normed();
  }
  for (uint32_t j = 0; j < nv; ++j)
    for (uint32_t i = 0; i < nu; ++i) {
      const uint32_t i00 = first + j * rowLength + i, i10 = i00 + 1;
      const uint32_t i01 = i00 + rowLength, i11 = i01 + 1;
      for (uint32_t index : {i00, i10, i11, i00, i11, i01}) indices.push_back(index);
    }
}

void CShape::scale(float factor) {
  for (CShapeVertex& v : vertices) v.position *= factor;
}

void CShape::append(const CShape& other, const Util::CMatrix34& placement) {
  const uint32_t first = uint32_t(vertices.size());
  // Must not be this same shape, since the loop adds to vertices while reading other's.
  for (CShapeVertex v : other.vertices) {
    v.position = placement * v.position;
    // Normalizing again removes a uniform scale; an uneven one would tilt normals off the surface.
    v.normal = (placement.m * v.normal).normed();
    v.tangent = (placement.m * v.tangent).normed();
    vertices.push_back(v);
  }
  for (uint32_t index : other.indices) indices.push_back(first + index);
}

}  // namespace DemoData
