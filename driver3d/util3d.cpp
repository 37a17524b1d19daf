/*
 * Builds vertex lists for rectangles, quads, wire shapes and filter passes, holds two pixel shader
 * texts, and switches a driver to 2D drawing for the life of a scope object. The vertex builders
 * only compute and return vectors; drawing them is left to the caller. Filled rectangles and quads
 * come in triangle strip order, wire shapes and filter quads as separate triangles. COrtho2DScope
 * is the part that touches the driver: it saves the state in its constructor and puts it back in
 * its destructor.
 */
#include "driver3d/util3d.h"

namespace Driver3D {

using Util::CVector;

// Adds five samples and multiplies the sum by c0, which therefore carries the weight: 0.2 in each
// channel gives the plain average.
const char* const CUtil3D::AverageShaderText =
    "ps.1.4\t\t\t\t\t\t \n"
    " texld   r0, t0              \n"
    " texld   r1, t1              \n"
    " texld   r2, t2              \n"
    " texld   r3, t3              \n"
    " texld   r4, t4              \n"
    " add     r0, r1, r0          \n"
    " add     r0, r2, r0          \n"
    " add     r0, r3, r0          \n"
    " add     r0, r4, r0          \n"
    " mul     r0, c0, r0          \n";

// Each tap is saturate(8 × (tap × scale / 8 + bias / 8)): the x8 modifier lets constants in
// the 1.x range of -1..1 carry a scale up to 8.
const char* const CUtil3D::ScaleBiasShaderText =
    "ps.1.4\t\t\t\t\t\t \n"
    " texld   r0, t0              \n"
    " texld   r1, t1              \n"
    " texld   r2, t2              \n"
    " texld   r3, t3              \n"
    " texld   r4, t4              \n"
    " mad_x8_sat\t r0.rgb, r0, c1.x, c1.y  \n"
    " mad_x8_sat\t r1.rgb, r1, c1.x, c1.y  \n"
    " mad_x8_sat\t r2.rgb, r2, c1.x, c1.y  \n"
    " mad_x8_sat\t r3.rgb, r3, c1.x, c1.y  \n"
    " mad_x8_sat\t r4.rgb, r4, c1.x, c1.y  \n"
    " phase\t\t\t\t\t\t\t \n"
    " add     r0.rgb, r1, r0          \n"
    " add     r0.rgb, r2, r0          \n"
    " add     r0.rgb, r3, r0          \n"
    " add     r0.rgb, r4, r0          \n"
    " mul     r0.rgb, c0, r0          \n"
    " +mov\t r0.a, c1.z\t\t\t\t \n";

// For x 10, y 20, w 30, h 40 the corners are (40, 20), (40, 60), (10, 20) and (10, 60).
// texturedRectVertices relies on this order.
std::vector<CVector> CUtil3D::rectVertices(float x, float y, float w, float h) {
  // Strip order: two triangles with the same winding.
  return {CVector(x + w, y, RectDepth), CVector(x + w, y + h, RectDepth), CVector(x, y, RectDepth),
          CVector(x, y + h, RectDepth)};
}

std::vector<CUtil3D::CTexturedVertex> CUtil3D::texturedRectVertices(float x, float y, float w,
                                                                    float h, float uMin, float uMax,
                                                                    float vMin, float vMax) {
  const std::vector<CVector> corners = rectVertices(x, y, w, h);
  // The texture coordinates are paired with the corners by index: the x + w side gets uMax, the y
  // + h side vMax.
  return {{corners[0], uMax, vMin},
          {corners[1], uMax, vMax},
          {corners[2], uMin, vMin},
          {corners[3], uMin, vMax}};
}

std::vector<CUtil3D::CTexturedVertex> CUtil3D::quadVertices(const CQuad& quad) {
  std::vector<CTexturedVertex> vertices;
  // Turns corners numbered around the outline into a strip: the triangles 1, 2, 0 and 2, 0, 3
  // share the diagonal from 0 to 2. With corner 0 at (x, y) and corner 1 at (x + w, y), this is
  // the order of rectVertices.
  for (int corner : {1, 2, 0, 3}) {
    const float* p = quad.corners[corner];
    vertices.push_back({CVector(p[0], p[1], p[2]), quad.uv[corner][0], quad.uv[corner][1]});
  }
  return vertices;
}

std::vector<CVector> CUtil3D::wireBoxVertices(const Util::CAABBox& box) {
  const CVector& m = box.min;
  const CVector& M = box.max;
  std::vector<CVector> vertices;
  auto edge = [&vertices](const CVector& a, const CVector& b) {
    // An edge is a triangle folded flat, a-b-a, so a triangle list drawn in wireframe shows it as
    // a single line.
    vertices.insert(vertices.end(), {a, b, a});
  };
  const float ys[2] = {m.y, M.y}, zs[2] = {m.z, M.z}, xs[2] = {m.x, M.x};
  // Four edges along x, then four along y and four along z: 12 edges of three vertices make 36.
  for (float z : zs)
    for (float y : ys) edge(CVector(m.x, y, z), CVector(M.x, y, z));
  for (float z : zs)
    for (float x : xs) edge(CVector(x, m.y, z), CVector(x, M.y, z));
  for (float y : ys)
    for (float x : xs) edge(CVector(x, y, m.z), CVector(x, y, M.z));
  return vertices;
}

std::vector<CVector> CUtil3D::wireRectVertices(float x, float y, float w, float h) {
  const CVector a(x, y, RectDepth), b(x + w, y, RectDepth), c(x + w, y + h, RectDepth),
      d(x, y + h, RectDepth);
  // The four sides as flat triangles, in the manner of wireBoxVertices: ab, bc, cd and ad, 12
  // vertices in all.
  return {a, b, a, b, c, b, c, d, c, a, d, a};
}

std::vector<CUtil3D::CFilterVertex> CUtil3D::filterVertices(uint32_t size,
                                                            const int xOffsets[FilterTaps],
                                                            const int yOffsets[FilterTaps]) {
  // Two triangles covering the unit square, with the diagonal from (0, 0) to (1, 1) in common.
  const float corners[6][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 0}, {1, 1}, {0, 1}};
  // One size serves both axes, so the offsets are whole texels only on a square texture. A size of
  // 0 gives 0 instead of a division by zero, and all taps then fall on the same point.
  const float texel = size ? 1.0f / static_cast<float>(size) : 0.0f;
  std::vector<CFilterVertex> vertices(6);
  for (int i = 0; i < 6; ++i) {
    const float u = corners[i][0], v = corners[i][1];
    vertices[i].position = CVector(u, v, FilterDepth);
    for (int k = 0; k < FilterTaps; ++k) {
      // With size 256 an offset of -1 moves u by -0.00390625. At the border this leaves 0..1,
      // where the sampler's addressing mode decides what is read.
      vertices[i].uv[k][0] = u + static_cast<float>(xOffsets[k]) * texel;
      vertices[i].uv[k][1] = v + static_cast<float>(yOffsets[k]) * texel;
    }
  }
  return vertices;
}

COrtho2DScope::COrtho2DScope(IDriver* target, float width, float height, bool flipY)
    : driver(target) {
  // Without a driver nothing is saved, and the empty savedStates tells the destructor that there
  // is nothing to restore.
  if (!target) return;
  CSavedState saved;
  target->getProjectionMatrix(saved.projection);
  target->getViewMatrix(saved.view);
  saved.viewport = target->getViewport();
  target->getDepthRange(saved.minZ, saved.maxZ);
  // The state must be read completely before the calls below change it.
  savedStates.push_back(saved);
  target->setDepthRange(0.0f, 1.0f);
  target->setOrtho2D(width, height, flipY);
  target->setViewMatrix(Util::CMatrix34());
}

// Each scope restores what it found, so nested scopes on one driver must end in reverse order, as
// local variables do.
COrtho2DScope::~COrtho2DScope() {
  IDriver* target = driver.get();
  if (target && !savedStates.empty()) {
    const CSavedState& saved = savedStates.back();
    target->setProjectionMatrix(saved.projection);
    target->setViewMatrix(saved.view);
    target->setViewport(saved.viewport);
    target->setDepthRange(saved.minZ, saved.maxZ);
    savedStates.pop_back();
  }
  driver = nullptr;
}

}  // namespace Driver3D
