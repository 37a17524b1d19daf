#pragma once
// What a render files for the static batches: render entries (a part of a batch) and, per pass
// kind and batch, the parts waiting for the batch's next draw.
#include <array>
#include <cstdint>
#include <vector>

namespace Engine {

// A part of a batch, both indices into the batch list of the entry's pass kind.
struct CRenderEntry {
  uint32_t batchIndex = 0;
  uint32_t partIndex = 0;
};

// The parts of one batch filed for its next draw.
struct CStaticBatchPending {
  std::vector<uint32_t> parts;
  uint32_t indexCount = 0;  // indices of the listed parts, summed

  void clear() {
    parts.clear();
    indexCount = 0;
  }
};

// One pending record per batch, per pass kind; the render context keeps one set per render.
class CStaticBatchPendingTables {
 public:
  static constexpr int NumPassKinds = 5;

  std::vector<CStaticBatchPending>& operator[](size_t kind) { return kinds.at(kind); }
  const std::vector<CStaticBatchPending>& operator[](size_t kind) const { return kinds.at(kind); }

  std::array<std::vector<CStaticBatchPending>, NumPassKinds> kinds;
};

}  // namespace Engine
