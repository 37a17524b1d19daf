#pragma once
// The shadow-volume record of a caster: its triangles with their edges, its edges with the
// triangle that first runs along each, one plane per triangle and the positions the triangles
// index. For a light position it yields the near cap (the triangles facing the light) and the
// silhouette edges between facing and non-facing triangles.
#include <cstdint>
#include <vector>

#include "util/base/smart_ptr.h"
#include "util/math/plane.h"
#include "util/math/vector.h"
#include "util/stream/stream.h"

namespace Engine {

// One edge of the silhouette, oriented the way its facing triangle runs around it.
struct CSilhouetteSegment {
  Util::CVector start;
  Util::CVector end;
};

// The vertex shadow volumes are drawn from: w is an integer 0 (near) or 1 (pushed to infinity).
struct CShadowVolumeVertex {
  float x;
  float y;
  float z;
  int32_t w;
};
static_assert(sizeof(CShadowVolumeVertex) == 16, "shadow-volume vertices are 16 bytes");

class CMeshSilhouette : public Util::CRefCounter {
 public:
  static constexpr uint32_t Version = 0;

  // As the stream stores it: the work values of a computation are kept apart (edgeWork). The
  // records are trivial (no member set by default; CEdge() and CTriangle{} are all zeros) so
  // that a list of them is filled from the stream in block copies.
  struct CEdge {
    uint16_t startVertex;
    uint16_t endVertex;
    uint32_t firstFace;  // the triangle that runs from startVertex to endVertex
  };

  struct CTriangle {
    uint16_t cornersA[3];
    uint16_t cornersB[3];  // a second triple of the same triangle, by convention of the data
    uint16_t edgesOf[3];
  };

  std::vector<CEdge> edges;
  std::vector<CTriangle> triangles;
  std::vector<Util::CPlane> planes;  // one per triangle; the positive side is the front
  std::vector<Util::CVector> positions;

  // The 'silh' record. Reading refuses indices outside their lists and a plane count other than
  // the triangle count.
  void serial(Util::IMStream& stream);

  // Throws Util::EStreamFormatException naming the first index outside its list.
  void validate() const;

  // The facing triangles' index triples (A for mode 0, B for mode 1) and the edges with exactly
  // one facing triangle. planes and positions default to the record's own; given ones must be
  // at least as long as the record's lists (std::invalid_argument otherwise).
  void computeSilhouette(uint32_t mode, const Util::CVector& lightPosition,
                         std::vector<CSilhouetteSegment>& segmentsOut,
                         std::vector<uint16_t>& indicesOut,
                         const std::vector<Util::CPlane>* givenPlanes = nullptr,
                         const std::vector<Util::CVector>* givenPositions = nullptr);

  // One volume vertex per position; returns the end of what was written.
  CShadowVolumeVertex* fillVolumeVertices(CShadowVolumeVertex* out, int32_t w) const;
  static CShadowVolumeVertex* fillVolumeVerticesFrom(CShadowVolumeVertex* out, int32_t w,
                                                     const std::vector<Util::CVector>& from);

  // Triple A (mode 0) or B (mode 1) of every triangle, in triangle order.
  void getCapIndices(uint32_t mode, std::vector<uint16_t>& indicesOut) const;

 private:
  // What computeSilhouette gathers for each edge.
  struct CEdgeWork {
    int32_t useCount = 0;
    uint32_t lastFacing = 0;  // the last facing triangle that used the edge
  };
  std::vector<CEdgeWork> edgeWork;
};

}  // namespace Engine
