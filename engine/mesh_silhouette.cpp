#include "engine/mesh_silhouette.h"

#include <cstring>
#include <stdexcept>
#include <string>

#include "engine/packed_lists.h"

namespace Engine {

namespace {

constexpr uint32_t TriangleBytes = 18;
constexpr uint32_t EdgeBytes = 8;
constexpr uint32_t PlaneBytes = 16;
constexpr uint32_t PositionBytes = 12;

// A list whose elements lie in memory exactly as the stream stores them.
template <class T>
void serialPacked(Util::IMStream& stream, std::vector<T>& list, uint32_t elementBytes) {
  if (sizeof(T) != elementBytes) throw std::logic_error("silhouette element of a stray size");
  uint32_t count = uint32_t(list.size());
  stream.serial(count);
  if (!stream.isReading()) {
    writePackedList(stream, list);
    return;
  }
  stream.checkCount(count, elementBytes);
  readPackedList(stream, count, list);
}

// Edges carry work values between their stored fields: their bytes go through a packed copy.
void serialEdges(Util::IMStream& stream, std::vector<CMeshSilhouette::CEdge>& edges) {
  uint32_t count = uint32_t(edges.size());
  stream.serial(count);
  std::vector<uint8_t> packed;
  if (stream.isReading()) {
    stream.checkCount(count, EdgeBytes);
    stream.readBytes(packed, count * EdgeBytes);
    edges.clear();
    edges.reserve(count);
    for (const uint8_t* at = packed.data(); at != packed.data() + packed.size(); at += EdgeBytes) {
      CMeshSilhouette::CEdge& edge = edges.emplace_back();
      std::memcpy(&edge.startVertex, at, 2);
      std::memcpy(&edge.endVertex, at + 2, 2);
      std::memcpy(&edge.firstFace, at + 4, 4);
    }
    return;
  }
  packed.resize(edges.size() * EdgeBytes);
  uint8_t* at = packed.data();
  for (const CMeshSilhouette::CEdge& edge : edges) {
    std::memcpy(at, &edge.startVertex, 2);
    std::memcpy(at + 2, &edge.endVertex, 2);
    std::memcpy(at + 4, &edge.firstFace, 4);
    at += EdgeBytes;
  }
  if (!packed.empty()) stream.serialBuffer(packed.data(), uint32_t(packed.size()));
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

  serialPacked(stream, triangles, TriangleBytes);
  serialEdges(stream, edges);
  serialPacked(stream, planes, PlaneBytes);
  serialPacked(stream, positions, PositionBytes);

  if (stream.isReading()) validate();
}

bool CMeshSilhouette::linksAreInRange() const {
  static_assert(sizeof(CTriangle) == 9 * sizeof(uint16_t));
  uint16_t highest[9] = {};
  highestByPosition<9>(&triangles.data()->cornersA[0], triangles.size(), highest);
  for (int k = 0; k < 9; ++k)
    if (!triangles.empty() && highest[k] >= (k < 6 ? positions.size() : edges.size()))
      return false;
  uint32_t highestVertex = 0, highestFace = 0;
  for (const CEdge& edge : edges) {
    highestVertex = std::max<uint32_t>(highestVertex, std::max(edge.startVertex, edge.endVertex));
    highestFace = std::max(highestFace, edge.firstFace);
  }
  return edges.empty() || (highestVertex < positions.size() && highestFace < triangles.size());
}

void CMeshSilhouette::validate() const {
  const size_t numPositions = positions.size();
  if (planes.size() != triangles.size())
    refuse(std::to_string(planes.size()) + " planes for " + std::to_string(triangles.size()) +
           " triangles");
  // The highest links decide; a record that fails is walked to name its first fault.
  if (linksAreInRange()) return;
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
