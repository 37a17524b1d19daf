/*
 * Reads, writes and checks a shadow caster's record and works out, for a light position, the
 * facing triangles' indices and the outline edges around them. Reading collects the highest link
 * of each kind while the lists pass by, then compares these with the list lengths; validate()
 * makes the same comparison from a fresh scan. computeSilhouette follows the links without
 * checking them, so a record filled by other means needs validate() first. It also keeps its
 * per-edge counts in the object, so two computations on one object must not overlap.
 */
#include "engine/mesh_silhouette.h"

#include <algorithm>
#include <cstddef>
#ifdef __SSE2__
#include <emmintrin.h>
#endif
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
  // A triangle is nine 16-bit values in a row, so positions 0 to 5 are corners and 6 to 8 are edge
  // links. Reordering the members of CTriangle would break the split at 6 in withinLists.
  CHighestByPosition<9> ofTriangles;  // corners A, corners B, edges
  uint32_t edgeVertex = 0;
  uint32_t edgeFace = 0;

  void addTriangles(const CTriangle* first, size_t count) {
    ofTriangles.add(&first->cornersA[0], count);
  }
  // The vector path takes an even number of edges and the scalar loop finishes the rest: of 7
  // edges, 6 go in pairs and 1 in the loop. Without SSE2 done stays 0 and the loop takes them all.
  // Both start from the maxima so far, so a list may arrive in several pieces.
  void addEdges(const CEdge* first, size_t count) {
    size_t done = 0;
#ifdef __SSE2__
    done = addEdgePairs(first, count);
#endif
    uint32_t vertex = edgeVertex, face = edgeFace;
    for (const CEdge* edge = first + done; edge != first + count; ++edge) {
      vertex = std::max<uint32_t>(vertex, std::max(edge->startVertex, edge->endVertex));
      face = std::max(face, edge->firstFace);
    }
    edgeVertex = vertex;
    edgeFace = face;
  }

#ifdef __SSE2__
  // Two edges a vector, as eight 16-bit lanes (signed, offset to fit): the running maxima of
  // both vertices and of both halves of the face. Where a face's high half is ever set (more
  // than 65,536 triangles) the faces are gone over again whole. Returns the edges taken.
  size_t addEdgePairs(const CEdge* first, size_t count) {
    static_assert(sizeof(CEdge) == 8 && offsetof(CEdge, firstFace) == 4);
    const size_t pairs = count / 2;
    // SSE2 has a 16-bit maximum only for signed lanes, so values are xored with the offset before
    // they are compared and xored back before they are stored.
    const __m128i offset = _mm_set1_epi16(int16_t(LaneOffset));
    __m128i running = _mm_set1_epi16(INT16_MIN), other = running;
    const auto* bytes = reinterpret_cast<const __m128i*>(first);
    size_t p = 0;
    for (; p + 2 <= pairs; p += 2) {
      running = _mm_max_epi16(running, _mm_xor_si128(_mm_loadu_si128(bytes + p), offset));
      other = _mm_max_epi16(other, _mm_xor_si128(_mm_loadu_si128(bytes + p + 1), offset));
    }
    if (p < pairs)
      running = _mm_max_epi16(running, _mm_xor_si128(_mm_loadu_si128(bytes + p), offset));
    alignas(16) uint16_t lanes[8];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes),
                    _mm_xor_si128(_mm_max_epi16(running, other), offset));
    if (pairs == 0) return 0;
    // An edge fills four lanes: start vertex, end vertex, low half and high half of the face. The
    // first edge of a pair lands in lanes 0 to 3, the second in 4 to 7.
    const uint32_t vertex = std::max({lanes[0], lanes[1], lanes[4], lanes[5]});
    edgeVertex = std::max(edgeVertex, vertex);
    // The maxima of the two halves may come from different faces, so they can't be joined: faces
    // 65536 (high 1, low 0) and 5 (high 0, low 5) would give 65541, which neither edge names. With
    // the high halves all zero, the low maximum is the face itself.
    if (std::max(lanes[3], lanes[7]) == 0) {
      edgeFace = std::max<uint32_t>(edgeFace, std::max(lanes[2], lanes[6]));
    } else {
      for (size_t i = 0; i < pairs * 2; ++i) edgeFace = std::max(edgeFace, first[i].firstFace);
    }
    return pairs * 2;
  }
#endif
  bool withinLists(const CMeshSilhouette& s) const {
    // An empty list is passed over because its maxima are still 0, and 0 is not below a length of
    // 0: an empty record would be refused otherwise.
    if (!s.triangles.empty())
      for (size_t k = 0; k < 9; ++k)
        if (ofTriangles.at(k) >= (k < 6 ? s.positions.size() : s.edges.size())) return false;
    return s.edges.empty() || (edgeVertex < s.positions.size() && edgeFace < s.triangles.size());
  }
};

CHighestLinks highestLinksOf(const CMeshSilhouette& s) {
  CHighestLinks highest;
  // addTriangles forms an address through its first triangle, so an empty list must not reach it;
  // addEdges accepts a count of 0.
  if (!s.triangles.empty()) highest.addTriangles(s.triangles.data(), s.triangles.size());
  highest.addEdges(s.edges.data(), s.edges.size());
  return highest;
}

[[noreturn]] void refuse(const std::string& what) {
  throw Util::EStreamFormatException("corrupt silhouette: " + what);
}

// The first index outside its list, named.
[[noreturn]] void refuseFirstBrokenLink(const CMeshSilhouette& s) {
  // Runs only after the maxima have failed, so a good record never pays for this search. Triangles
  // are searched before edges, which settles the link named when several are broken.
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
  // Keeps the noreturn promise if neither loop finds a link to name.
  refuse("a link beyond its list");
}

void refuseBrokenRecord(const CMeshSilhouette& s, const CHighestLinks& highest) {
  // Planes are looked up by triangle number, so the two counts must agree.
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
  // sizeof(T) serves as the stored record size, which the layout asserts at the top of the file
  // make possible.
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
  // The pointer leads into the triangle passed in and is valid only as long as that triangle. A
  // mode other than 0 or 1 gives null, which callers treat as no triple.
  if (mode == 0) return triangle.cornersA;
  if (mode == 1) return triangle.cornersB;
  return nullptr;
}

}  // namespace

// Reading and writing must keep the same list order. The lists are filled in place, so a record
// refused by the last check leaves its data in the object.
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
  // Counts left from an earlier call would make outline edges look shared.
  edgeWork.assign(edges.size(), CEdgeWork());
  segmentsOut.clear();

  // The temporary triangle is gone after this line; only whether there was a pointer is kept. With
  // an unknown mode both outputs stay empty.
  const bool knownMode = triple(CTriangle(), mode) != nullptr;
  for (uint32_t i = 0; i < triangles.size(); ++i) {
    // A light on the plane sees the triangle edge-on: it casts nothing.
    if (!knownMode || !(usedPlanes[i].distance(lightPosition) > 0.0f)) continue;
    const CTriangle& triangle = triangles[i];
    // If triangles 4 and 7 share an edge and both face the light, its count is 2 and it lies
    // inside the lit area. If only 7 faces the light, the count is 1 with lastFacing 7, and the
    // edge belongs to the outline.
    for (uint16_t edge : triangle.edgesOf) ++edgeWork[edge].useCount;
    for (uint16_t edge : triangle.edgesOf) edgeWork[edge].lastFacing = i;
    const uint16_t* corners = triple(triangle, mode);
    indicesOut.insert(indicesOut.end(), corners, corners + 3);
  }

  for (size_t e = 0; e < edges.size(); ++e) {
    const CEdge& edge = edges[e];
    // An edge at the rim of an open mesh has just one triangle, so it also counts 1 when that
    // triangle faces the light.
    if (edgeWork[e].useCount != 1) continue;
    const Util::CVector& from = usedPositions[edge.startVertex];
    const Util::CVector& to = usedPositions[edge.endVertex];
    // Neighbours wound alike run along their shared edge in opposite directions. The stored
    // direction belongs to firstFace, so the ends are swapped when the facing triangle is the
    // other one: with firstFace 4 and only 7 facing, the segment goes from endVertex to
    // startVertex.
    if (edgeWork[e].lastFacing == edge.firstFace)
      segmentsOut.push_back({from, to});
    else
      segmentsOut.push_back({to, from});
  }
}

// The buffer needs room for one vertex per position. The returned end lets a second call follow
// on: with 100 positions, written with w 0 and then w 1, position 5 becomes vertices 5 and 105.
CShadowVolumeVertex* CMeshSilhouette::fillVolumeVertices(CShadowVolumeVertex* out,
                                                         int32_t w) const {
  return fillVolumeVerticesFrom(out, w, positions);
}

// Takes any position list, such as one given to computeSilhouette in place of the record's own.
CShadowVolumeVertex* CMeshSilhouette::fillVolumeVerticesFrom(
    CShadowVolumeVertex* out, int32_t w, const std::vector<Util::CVector>& from) {
  for (const Util::CVector& p : from) *out++ = CShadowVolumeVertex{p.x, p.y, p.z, w};
  return out;
}

// No light is considered here, unlike for the indices from computeSilhouette. An unknown mode
// leaves the output empty.
void CMeshSilhouette::getCapIndices(uint32_t mode, std::vector<uint16_t>& indicesOut) const {
  indicesOut.clear();
  for (const CTriangle& triangle : triangles)
    if (const uint16_t* corners = triple(triangle, mode))
      indicesOut.insert(indicesOut.end(), corners, corners + 3);
}

}  // namespace Engine
