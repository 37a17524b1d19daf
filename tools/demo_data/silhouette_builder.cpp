#include "tools/demo_data/silhouette_builder.h"

#include <algorithm>
#include <map>
#include <tuple>
#include <utility>

namespace DemoData {

namespace {

using CPositionKey = std::tuple<float, float, float>;

// For every vertex, the first vertex at the same place.
std::vector<uint16_t> weld(const std::vector<Util::CVector>& positions) {
  std::map<CPositionKey, uint16_t> indexOf;
  std::vector<uint16_t> welded;
  welded.reserve(positions.size());
  for (const Util::CVector& p : positions) {
    auto found = indexOf.emplace(CPositionKey(p.x, p.y, p.z), uint16_t(welded.size()));
    welded.push_back(found.first->second);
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
    const uint16_t c[3] = {welded.at(triangles[t]), welded.at(triangles[t + 1]),
                           welded.at(triangles[t + 2])};
    const Util::CVector &a = record->positions[c[0]], &b = record->positions[c[1]],
                        &d = record->positions[c[2]];
    const Util::CVector normal = Util::crossProduct(b - a, d - a);
    // A triangle without area has no front: it can neither face nor turn from a light.
    if (normal.norm() == 0.0f) continue;
    if (record->edges.size() + 3 > 65536) return nullptr;
    const uint32_t face = uint32_t(record->triangles.size());
    Engine::CMeshSilhouette::CTriangle triangle;
    for (int k = 0; k < 3; ++k) {
      triangle.cornersA[k] = c[k];
      triangle.cornersB[k] = triangles[t + size_t(k)];
      const uint16_t from = c[k], to = c[(k + 1) % 3];
      const auto key = std::make_pair(std::min(from, to), std::max(from, to));
      auto known = edgeOf.find(key);
      if (known == edgeOf.end()) {
        Engine::CMeshSilhouette::CEdge edge;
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
    record->planes.emplace_back(n, -Util::dotProduct(n, a));
  }
  return record;
}

}  // namespace DemoData
