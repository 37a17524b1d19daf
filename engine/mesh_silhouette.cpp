#include "engine/mesh_silhouette.h"

#include <stdexcept>
#include <string>

namespace Engine {

namespace {

constexpr uint32_t TriangleBytes = 18;
constexpr uint32_t EdgeBytes = 8;
constexpr uint32_t PlaneBytes = 16;
constexpr uint32_t PositionBytes = 12;

// Reading: the stored count, checked against the bytes left before the list is sized.
template <class T>
void serialCount(Util::IMStream& stream, std::vector<T>& list, uint32_t elementBytes) {
  uint32_t count = uint32_t(list.size());
  stream.serial(count);
  if (!stream.isReading()) return;
  stream.checkCount(count, elementBytes);
  list.assign(count, T());
}

[[noreturn]] void refuse(const std::string& what) {
  throw Util::EStreamFormatException("corrupt silhouette: " + what);
}

const uint16_t* triple(const CMeshSilhouette::CTriangle& triangle, uint32_t mode) {
  if (mode == 0) return triangle.cornersA;
  if (mode == 1) return triangle.cornersB;
  return nullptr;
}

}  // namespace

void CMeshSilhouette::serial(Util::IMStream& stream) {
  stream.serialTag(Util::makeTag("silh"));
  stream.serialVersion(Version);

  serialCount(stream, triangles, TriangleBytes);
  for (CTriangle& triangle : triangles) {
    for (uint16_t& corner : triangle.cornersA) stream.serial(corner);
    for (uint16_t& corner : triangle.cornersB) stream.serial(corner);
    for (uint16_t& edge : triangle.edgesOf) stream.serial(edge);
  }
  serialCount(stream, edges, EdgeBytes);
  for (CEdge& edge : edges) {
    stream.serial(edge.startVertex);
    stream.serial(edge.endVertex);
    stream.serial(edge.firstFace);
  }
  serialCount(stream, planes, PlaneBytes);
  for (Util::CPlane& plane : planes) {
    stream.serial(plane.normal);
    stream.serial(plane.d);
  }
  serialCount(stream, positions, PositionBytes);
  for (Util::CVector& position : positions) stream.serial(position);

  if (stream.isReading()) validate();
}

void CMeshSilhouette::validate() const {
  const size_t numPositions = positions.size();
  if (planes.size() != triangles.size())
    refuse(std::to_string(planes.size()) + " planes for " + std::to_string(triangles.size()) +
           " triangles");
  for (size_t i = 0; i < triangles.size(); ++i) {
    const CTriangle& triangle = triangles[i];
    for (int k = 0; k < 3; ++k) {
      if (triangle.cornersA[k] >= numPositions || triangle.cornersB[k] >= numPositions)
        refuse("triangle " + std::to_string(i) + " names a position beyond the " +
               std::to_string(numPositions) + " stored");
      if (triangle.edgesOf[k] >= edges.size())
        refuse("triangle " + std::to_string(i) + " names an edge beyond the " +
               std::to_string(edges.size()) + " stored");
    }
  }
  for (size_t i = 0; i < edges.size(); ++i) {
    const CEdge& edge = edges[i];
    if (edge.startVertex >= numPositions || edge.endVertex >= numPositions)
      refuse("edge " + std::to_string(i) + " names a position beyond the " +
             std::to_string(numPositions) + " stored");
    if (edge.firstFace >= triangles.size())
      refuse("edge " + std::to_string(i) + " names a triangle beyond the " +
             std::to_string(triangles.size()) + " stored");
  }
}

void CMeshSilhouette::computeSilhouette(uint32_t mode, const Util::CVector& lightPosition,
                                        std::vector<CSilhouetteSegment>& segmentsOut,
                                        std::vector<uint16_t>& indicesOut,
                                        const std::vector<Util::CPlane>* givenPlanes,
                                        const std::vector<Util::CVector>* givenPositions) {
  const std::vector<Util::CPlane>& usedPlanes = givenPlanes ? *givenPlanes : planes;
  const std::vector<Util::CVector>& usedPositions = givenPositions ? *givenPositions : positions;
  if (usedPlanes.size() < triangles.size() || usedPositions.size() < positions.size())
    throw std::invalid_argument("silhouette: fewer planes or positions than the record has");

  indicesOut.clear();
  for (CEdge& edge : edges) edge.useCount = 0;
  segmentsOut.clear();

  const bool knownMode = triple(CTriangle(), mode) != nullptr;
  for (uint32_t i = 0; i < triangles.size(); ++i) {
    // A light on the plane sees the triangle edge-on: it casts nothing.
    if (!knownMode || !(usedPlanes[i].distance(lightPosition) > 0.0f)) continue;
    const CTriangle& triangle = triangles[i];
    for (uint16_t edge : triangle.edgesOf) ++edges[edge].useCount;
    for (uint16_t edge : triangle.edgesOf) edges[edge].lastFacing = i;
    const uint16_t* corners = triple(triangle, mode);
    indicesOut.insert(indicesOut.end(), corners, corners + 3);
  }

  for (const CEdge& edge : edges) {
    if (edge.useCount != 1) continue;
    const Util::CVector& from = usedPositions[edge.startVertex];
    const Util::CVector& to = usedPositions[edge.endVertex];
    if (edge.lastFacing == edge.firstFace)
      segmentsOut.push_back({from, to});
    else
      segmentsOut.push_back({to, from});
  }
}

CShadowVolumeVertex* CMeshSilhouette::fillVolumeVertices(CShadowVolumeVertex* out,
                                                         int32_t w) const {
  return fillVolumeVerticesFrom(out, w, positions);
}

CShadowVolumeVertex* CMeshSilhouette::fillVolumeVerticesFrom(
    CShadowVolumeVertex* out, int32_t w, const std::vector<Util::CVector>& from) {
  for (const Util::CVector& p : from) *out++ = CShadowVolumeVertex{p.x, p.y, p.z, w};
  return out;
}

void CMeshSilhouette::getCapIndices(uint32_t mode, std::vector<uint16_t>& indicesOut) const {
  indicesOut.clear();
  for (const CTriangle& triangle : triangles)
    if (const uint16_t* corners = triple(triangle, mode))
      indicesOut.insert(indicesOut.end(), corners, corners + 3);
}

}  // namespace Engine
