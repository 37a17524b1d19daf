#pragma once
// Vertex and index buffers shared by every ribbon of the program, one entry per configuration,
// built once with their indices and the attributes that never change.
#include <cstdint>

namespace Driver3D {
class CIndexData;
class CVertexData;
class IDriver;
}  // namespace Driver3D

namespace FXLIB {

struct CRibbonConfig {
  bool bandMode = false;
  bool textured = false;
  bool colorScheme = false;
  bool fadeAlongTail = false;
  uint32_t lodSegmentCount = 0;
  uint32_t sectionCount = 0;
};

struct CRibbonCacheEntry {
  Driver3D::CVertexData* vertices;
  Driver3D::CIndexData* indices;
};

// Budget of vertices per draw call.
constexpr uint32_t RibbonVertexBudget = 512;

uint32_t getRibbonVertsPerSlice(const CRibbonConfig& config);
uint32_t getRibbonBatchSize(const CRibbonConfig& config);
// Section vertices that form triangles: whole pairs in band mode.
uint32_t getRibbonQuadsPerSegment(const CRibbonConfig& config);
uint32_t getRibbonMapIndex(const CRibbonConfig& config);
uint32_t getRibbonKey(const CRibbonConfig& config);
// The cached entry, built when missing; null (and a trace) for a configuration whose entry
// would need more vertices than 16-bit indices reach.
const CRibbonCacheEntry* getRibbonVertexBuffer(const CRibbonConfig& config,
                                               Driver3D::IDriver* driver);
// Empties the cache (the driver that filled it is going away).
void releaseRibbonVertexBuffers();

}  // namespace FXLIB
