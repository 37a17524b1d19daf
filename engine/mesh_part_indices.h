#pragma once
// The indices of one mesh part: the form its stream record holds (runs and 16-bit indices on
// the CPU) and the device form (the same runs over a driver index buffer).
#include <cstdint>
#include <utility>
#include <vector>

#include "util/stream/stream.h"

namespace Driver3D {
class IDriver;
class IIndexBuffer;
}  // namespace Driver3D

namespace Engine {

// (first index, primitive count), as the driver's indexed draws take them.
using TIndexRun = std::pair<uint32_t, uint32_t>;

class CMeshPartIndexData {
 public:
  std::vector<TIndexRun> strips;
  std::vector<TIndexRun> lists;
  std::vector<uint16_t> indices;

  // The 'prms' record: tag, strip runs, list runs, indices; no version.
  void serial(Util::IMStream& stream);
  // Throws Util::EStreamFormatException when an index reaches numVertices or a run reaches past
  // the indices; baseVertex is added to every index first.
  void validate(uint32_t numVertices, uint32_t baseVertex = 0) const;
  // Reading: the record, checked as validate(numVertices) checks it, each piece of indices
  // looked at while the read has it in the cache.
  void readChecked(Util::IMStream& stream, uint32_t numVertices);
  void clear();
};

class CMeshPartIndices {
 public:
  CMeshPartIndices() = default;
  CMeshPartIndices(const CMeshPartIndices&) = delete;
  CMeshPartIndices& operator=(const CMeshPartIndices&) = delete;
  ~CMeshPartIndices() { clear(); }

  // An index buffer of the record's indices with the given usage, owned by this record, and a
  // copy of both run lists. Throws std::runtime_error when the driver makes no buffer.
  void createFromData(const CMeshPartIndexData& data, Driver3D::IDriver& driver, uint32_t usage);
  // The runs and the buffer's indices into out.
  void readBack(CMeshPartIndexData& out) const;
  // Uses a buffer someone else owns.
  void setBuffer(Driver3D::IIndexBuffer* buffer, bool owns);
  // Deletes the buffer when owned; leaves no buffer and no runs.
  void clear();
  // The list runs, then the strip runs, one driver draw each.
  void draw(Driver3D::IDriver& driver, uint32_t baseVertex) const;

  Driver3D::IIndexBuffer* getIndexBuffer() const { return indexBuffer; }
  bool ownsIndexBuffer() const { return ownsBuffer; }

  std::vector<TIndexRun> strips;
  std::vector<TIndexRun> lists;

 private:
  Driver3D::IIndexBuffer* indexBuffer = nullptr;
  bool ownsBuffer = false;
};

}  // namespace Engine
