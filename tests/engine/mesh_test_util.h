#pragma once
// Meshes and silhouettes built in code for the mesh and static-batch tests.
#include <array>
#include <cstdint>
#include <cstring>
#include <map>
#include <utility>
#include <vector>

#include "engine/mesh.h"
#include "engine/mesh_silhouette.h"
#include "util/math/vector.h"

namespace MeshTest {

using TTriangle = std::array<uint16_t, 3>;

// A silhouette record of the triangles (counter-clockwise seen from their front): one edge per
// corner pair, its first face the triangle that runs along it from start to end, one plane per
// triangle with the front on the positive side. cornersB holds triple A reversed.
inline Util::CSmartPtr<Engine::CMeshSilhouette> makeSilhouette(
    const std::vector<Util::CVector>& positions, const std::vector<TTriangle>& triangles) {
  Util::CSmartPtr<Engine::CMeshSilhouette> record(new Engine::CMeshSilhouette);
  record->positions = positions;
  std::map<std::pair<uint16_t, uint16_t>, uint16_t> edgeOf;
  for (uint32_t t = 0; t < triangles.size(); ++t) {
    const TTriangle& c = triangles[t];
    Engine::CMeshSilhouette::CTriangle triangle;
    for (int k = 0; k < 3; ++k) {
      triangle.cornersA[k] = c[k];
      triangle.cornersB[k] = c[2 - k];
      const uint16_t from = c[k], to = c[(k + 1) % 3];
      const auto key = std::make_pair(std::min(from, to), std::max(from, to));
      auto known = edgeOf.find(key);
      if (known == edgeOf.end()) {
        Engine::CMeshSilhouette::CEdge edge;
        edge.startVertex = from;
        edge.endVertex = to;
        edge.firstFace = t;
        known = edgeOf.emplace(key, uint16_t(record->edges.size())).first;
        record->edges.push_back(edge);
      }
      triangle.edgesOf[k] = known->second;
    }
    record->triangles.push_back(triangle);
    const Util::CVector &a = positions[c[0]], &b = positions[c[1]], &d = positions[c[2]];
    const Util::CVector n = Util::crossProduct(b - a, d - a).normed();
    record->planes.emplace_back(n, -Util::dotProduct(n, a));
  }
  return record;
}

// The unit cube around the origin, counter-clockwise seen from outside.
inline Util::CSmartPtr<Engine::CMeshSilhouette> makeCubeSilhouette() {
  std::vector<Util::CVector> p;
  for (int i = 0; i < 8; ++i)
    p.emplace_back((i & 1) ? 0.5f : -0.5f, (i & 2) ? 0.5f : -0.5f, (i & 4) ? 0.5f : -0.5f);
  const std::vector<TTriangle> faces = {
      {0, 2, 3}, {0, 3, 1},  // -z
      {4, 5, 7}, {4, 7, 6},  // +z
      {0, 1, 5}, {0, 5, 4},  // -y
      {2, 6, 7}, {2, 7, 3},  // +y
      {0, 4, 6}, {0, 6, 2},  // -x
      {1, 3, 7}, {1, 7, 5},  // +x
  };
  return makeSilhouette(p, faces);
}

// Packs float components vertex after vertex.
inline std::vector<uint8_t> floatBytes(const std::vector<float>& values) {
  std::vector<uint8_t> bytes(values.size() * 4);
  std::memcpy(bytes.data(), values.data(), bytes.size());
  return bytes;
}

inline Engine::CMeshPartIndexData listPart(const std::vector<uint16_t>& indices) {
  Engine::CMeshPartIndexData data;
  data.indices = indices;
  data.lists.emplace_back(0, uint32_t(indices.size() / 3));
  return data;
}

}  // namespace MeshTest
