#include "engine/mesh_silhouette.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <type_traits>

#include "engine/packed_lists.h"

namespace Engine {

namespace {

using CTriangle = CMeshSilhouette::CTriangle;
using CEdge = CMeshSilhouette::CEdge;

static_assert(sizeof(CTriangle) == 18 && sizeof(CEdge) == 8 && sizeof(Util::CPlane) == 16 &&
                  sizeof(Util::CVector) == 12,
              "silhouette records lie in memory as the stream stores them");
static_assert(std::is_trivial_v<CTriangle> && std::is_trivial_v<CEdge>,
              "silhouette records are appended to their lists in block copies");

// The highest index of each kind of link, gathered as the lists are read: every link is in
// range when these are.
struct CHighestLinks {
  CHighestByPosition<9> ofTriangles;  // corners A, corners B, edges
  uint32_t edgeVertex = 0;
  uint32_t edgeFace = 0;

  void addTriangles(const CTriangle* first, size_t count) {
    ofTriangles.add(&first->cornersA[0], count);
  }
  void addEdges(const CEdge* first, size_t count) {
    uint32_t vertex = edgeVertex, face = edgeFace;
    for (const CEdge* edge = first; edge != first + count; ++edge) {
      vertex = std::max<uint32_t>(vertex, std::max(edge->startVertex, edge->endVertex));
      face = std::max(face, edge->firstFace);
    }
    edgeVertex = vertex;
    edgeFace = face;
  }
  bool withinLists(const CMeshSilhouette& s) const {
    if (!s.triangles.empty())
      for (size_t k = 0; k < 9; ++k)
        if (ofTriangles.at(k) >= (k < 6 ? s.positions.size() : s.edges.size())) return false;
    return s.edges.empty() || (edgeVertex < s.positions.size() && edgeFace < s.triangles.size());
  }
};

CHighestLinks highestLinksOf(const CMeshSilhouette& s) {
  CHighestLinks highest;
  if (!s.triangles.empty()) highest.addTriangles(s.triangles.data(), s.triangles.size());
  highest.addEdges(s.edges.data(), s.edges.size());
  return highest;
}

[[noreturn]] void refuse(const std::string& what) {
  throw Util::EStreamFormatException("corrupt silhouette: " + what);
}

// The first index outside its list, named.
[[noreturn]] void refuseFirstBrokenLink(const CMeshSilhouette& s) {
  const size_t numPositions = s.positions.size();
  for (size_t i = 0; i < s.triangles.size(); ++i) {
    const CTriangle& triangle = s.triangles[i];
    for (int k = 0; k < 3; ++k) {
      if (triangle.cornersA[k] >= numPositions || triangle.cornersB[k] >= numPositions)
        refuse("triangle " + std::to_string(i) + " names a position beyond the " +
               std::to_string(numPositions) + " stored");
      if (triangle.edgesOf[k] >= s.edges.size())
        refuse("triangle " + std::to_string(i) + " names an edge beyond the " +
               std::to_string(s.edges.size()) + " stored");
    }
  }
  for (size_t i = 0; i < s.edges.size(); ++i) {
    const CEdge& edge = s.edges[i];
    if (edge.startVertex >= numPositions || edge.endVertex >= numPositions)
      refuse("edge " + std::to_string(i) + " names a position beyond the " +
             std::to_string(numPositions) + " stored");
    if (edge.firstFace >= s.triangles.size())
      refuse("edge " + std::to_string(i) + " names a triangle beyond the " +
             std::to_string(s.triangles.size()) + " stored");
  }
  refuse("a link beyond its list");
}

void refuseBrokenRecord(const CMeshSilhouette& s, const CHighestLinks& highest) {
  if (s.planes.size() != s.triangles.size())
    refuse(std::to_string(s.planes.size()) + " planes for " + std::to_string(s.triangles.size()) +
           " triangles");
  if (!highest.withinLists(s)) refuseFirstBrokenLink(s);
}

// Reading: the stored count, checked against the bytes left before anything is taken for it.
uint32_t readCount(Util::IMStream& stream, uint32_t recordBytes) {
  uint32_t count = 0;
  stream.serial(count);
  stream.checkCount(count, recordBytes);
  return count;
}

template <class T, class TLook>
void readList(Util::IMStream& stream, std::vector<T>& list, TLook&& look) {
  const uint32_t count = readCount(stream, sizeof(T));
  readPackedList(stream, count, list, look);
}

template <class T>
void readList(Util::IMStream& stream, std::vector<T>& list) {
  readList(stream, list, [](const T*, size_t) {});
}

template <class T>
void writeList(Util::IMStream& stream, const std::vector<T>& list) {
  uint32_t count = uint32_t(list.size());
  stream.serial(count);
  writePackedList(stream, list);
}

const uint16_t* triple(const CTriangle& triangle, uint32_t mode) {
  if (mode == 0) return triangle.cornersA;
  if (mode == 1) return triangle.cornersB;
  return nullptr;
}

}  // namespace

void CMeshSilhouette::serial(Util::IMStream& stream) {
  stream.serialTag(Util::makeTag("silh"));
  stream.serialVersion(Version);

  if (!stream.isReading()) {
    writeList(stream, triangles);
    writeList(stream, edges);
    writeList(stream, planes);
    writeList(stream, positions);
    return;
  }
  // The links are checked once every list is read, from their highest values gathered while
  // each piece of a list was at hand.
  CHighestLinks highest;
  readList(stream, triangles,
           [&](const CTriangle* first, size_t n) { highest.addTriangles(first, n); });
  readList(stream, edges, [&](const CEdge* first, size_t n) { highest.addEdges(first, n); });
  readList(stream, planes);
  readList(stream, positions);
  refuseBrokenRecord(*this, highest);
}

void CMeshSilhouette::validate() const { refuseBrokenRecord(*this, highestLinksOf(*this)); }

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
  edgeWork.assign(edges.size(), CEdgeWork());
  segmentsOut.clear();

  const bool knownMode = triple(CTriangle(), mode) != nullptr;
  for (uint32_t i = 0; i < triangles.size(); ++i) {
    // A light on the plane sees the triangle edge-on: it casts nothing.
    if (!knownMode || !(usedPlanes[i].distance(lightPosition) > 0.0f)) continue;
    const CTriangle& triangle = triangles[i];
    for (uint16_t edge : triangle.edgesOf) ++edgeWork[edge].useCount;
    for (uint16_t edge : triangle.edgesOf) edgeWork[edge].lastFacing = i;
    const uint16_t* corners = triple(triangle, mode);
    indicesOut.insert(indicesOut.end(), corners, corners + 3);
  }

  for (size_t e = 0; e < edges.size(); ++e) {
    const CEdge& edge = edges[e];
    if (edgeWork[e].useCount != 1) continue;
    const Util::CVector& from = usedPositions[edge.startVertex];
    const Util::CVector& to = usedPositions[edge.endVertex];
    if (edgeWork[e].lastFacing == edge.firstFace)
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
