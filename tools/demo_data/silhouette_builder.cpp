/*
 * Builds the record of faces, edges and planes from which a mesh's shadow outline can be found.
 * weld first maps vertices at the same place to one index, so that triangles split by seams, hard
 * edges or materials still meet at common edges. buildSilhouette then walks the triangles once,
 * adding each edge on first sight and looking it up afterwards. Its indices are 16-bit, and it
 * returns null when vertices or edges might not fit.
 */
#include "tools/demo_data/silhouette_builder.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <tuple>
#include <utility>

namespace DemoData {

namespace {

using CCellKey = std::tuple<int64_t, int64_t, int64_t>;

// Positions closer than this are one: shapes computed around a seam (a wrapped surface, a cell
// corner reached from either side) land on the same place only up to rounding.
constexpr float WeldDistance = 1e-4f;

// floor keeps cells equally wide across zero: -0.00005 falls in cell -1, where a plain cast would
// give 0.
CCellKey cellOf(const Util::CVector& p, int dx, int dy, int dz) {
  return CCellKey(int64_t(std::floor(p.x / WeldDistance)) + dx,
                  int64_t(std::floor(p.y / WeldDistance)) + dy,
                  int64_t(std::floor(p.z / WeldDistance)) + dz);
}

// For every vertex, the first vertex at the same place.
std::vector<uint16_t> weld(const std::vector<Util::CVector>& positions) {
  // Cells are as wide as the weld distance, so a match can only lie in the vertex's own cell or
  // the 26 around it.
  std::map<CCellKey, std::vector<uint16_t>> firstsIn;
  std::vector<uint16_t> welded;
  welded.reserve(positions.size());
  for (const Util::CVector& p : positions) {
    const uint16_t own = uint16_t(welded.size());
    uint16_t found = own;
    for (int dz = -1; dz <= 1 && found == own; ++dz)
      for (int dy = -1; dy <= 1 && found == own; ++dy)
        for (int dx = -1; dx <= 1 && found == own; ++dx) {
          const auto cell = firstsIn.find(cellOf(p, dx, dy, dz));
          if (cell == firstsIn.end()) continue;
          for (uint16_t first : cell->second)
            if ((positions[first] - p).norm() <= WeldDistance) {
              found = first;
              break;
            }
        }
    // Only first vertices are listed, so welds don't chain: with x at 0, 0.00008 and 0.00016, the
    // second joins the first and the third stands alone.
    if (found == own) firstsIn[cellOf(p, 0, 0, 0)].push_back(own);
    welded.push_back(found);
  }
  return welded;
}

}  // namespace

Util::CSmartPtr<Engine::CMeshSilhouette> buildSilhouette(
    const std::vector<Util::CVector>& positions, const std::vector<uint16_t>& triangles) {
  if (positions.size() > 65536) return nullptr;
  Util::CSmartPtr<Engine::CMeshSilhouette> record(new Engine::CMeshSilhouette);
  record->positions = positions;
  const std::vector<uint16_t> welded = weld(positions);
  std::map<std::pair<uint16_t, uint16_t>, uint16_t> edgeOf;
  for (size_t t = 0; t + 2 < triangles.size(); t += 3) {
    // at throws std::out_of_range for an index beyond the positions.
    const uint16_t c[3] = {welded.at(triangles[t]), welded.at(triangles[t + 1]),
                           welded.at(triangles[t + 2])};
    const Util::CVector &a = record->positions[c[0]], &b = record->positions[c[1]],
                        &d = record->positions[c[2]];
    const Util::CVector normal = Util::crossProduct(b - a, d - a);
    // A triangle without area has no front: it can neither face nor turn from a light.
    if (normal.norm() == 0.0f) continue;
    // Checked for the worst case of three new edges, so the highest edge index is 65535.
    if (record->edges.size() + 3 > 65536) return nullptr;
    // Counts kept triangles only, so it can fall behind t / 3.
    const uint32_t face = uint32_t(record->triangles.size());
    Engine::CMeshSilhouette::CTriangle triangle;
    for (int k = 0; k < 3; ++k) {
      // cornersA holds welded indices, cornersB the original ones; both address record->positions,
      // which stays unwelded.
      triangle.cornersA[k] = c[k];
      triangle.cornersB[k] = triangles[t + size_t(k)];
      const uint16_t from = c[k], to = c[(k + 1) % 3];
      // Neighbours walk a shared edge in opposite directions; sorted, 3 to 7 and 7 to 3 give one
      // key.
      const auto key = std::make_pair(std::min(from, to), std::max(from, to));
      auto known = edgeOf.find(key);
      if (known == edgeOf.end()) {
        Engine::CMeshSilhouette::CEdge edge;
        // The edge keeps the direction in which its first face walks it.
        edge.startVertex = from;
        edge.endVertex = to;
        edge.firstFace = face;
        known = edgeOf.emplace(key, uint16_t(record->edges.size())).first;
        record->edges.push_back(edge);
      }
      triangle.edgesOf[k] = known->second;
    }
    record->triangles.push_back(triangle);
    const Util::CVector n = normal.normed();
    // Planes grow in step with triangles, one each. A face at z = 2 facing +z gets (0, 0, 1) and
    // -2, so a point at z = 5 gives 3, in front.
    record->planes.emplace_back(n, -Util::dotProduct(n, a));
  }
  return record;
}

}  // namespace DemoData
