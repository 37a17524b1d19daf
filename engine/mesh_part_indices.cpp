/*
 * Holds the triangles of a mesh part as list and strip runs over one sequence of 16-bit indices,
 * in memory and in a driver index buffer. Data is read from a stream, checked against the vertex
 * count, copied into a buffer by createFromData and drawn run by run; readBack goes the other way.
 * createFromData checks nothing itself, so its data must have passed readChecked or validate
 * before.
 */
#include "engine/mesh_part_indices.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "driver3d/driver.h"
#include "driver3d/vertex_buffer.h"
#include "engine/packed_lists.h"

namespace Engine {

namespace {

void serialRuns(Util::IMStream& stream, std::vector<TIndexRun>& runs) {
  uint32_t count = uint32_t(runs.size());
  stream.serial(count);
  if (stream.isReading()) {
    // Checked before assign allocates from it, so that a corrupt count is not used as a size.
    stream.checkCount(count, 8);
    // Gives the loop below, shared by reading and writing, elements to read into.
    runs.assign(count, TIndexRun(0, 0));
  }
  for (TIndexRun& run : runs) stream.serial(run.first, run.second);
}

// The checks throw the stream's exception type even when validate runs them on data already in
// memory.
[[noreturn]] void refuse(const std::string& what) {
  throw Util::EStreamFormatException("corrupt part indices: " + what);
}

// Indices a run reads: three per listed triangle; a strip's first triangle takes three, each
// further one one more.
uint64_t runEnd(const TIndexRun& run, bool strip) {
  // Without this an empty strip would still claim two indices. For a run from 10 with 4 triangles,
  // a list ends at 10 + 12 = 22 and a strip at 10 + 4 + 2 = 16; the 64-bit sums keep huge counts
  // from wrapping.
  if (run.second == 0) return run.first;
  return uint64_t(run.first) + (strip ? uint64_t(run.second) + 2 : 3 * uint64_t(run.second));
}

// A run may end exactly at the last index: an end of 22 passes with 22 indices and fails with 21.
void checkRuns(const std::vector<TIndexRun>& runs, bool strip, size_t numIndices) {
  for (const TIndexRun& run : runs)
    if (runEnd(run, strip) > numIndices)
      refuse(std::string(strip ? "a strip" : "a list") + " run from index " +
             std::to_string(run.first) + " with " + std::to_string(run.second) +
             " triangles reads past the " + std::to_string(numIndices) + " indices");
}

// The highest index decides; the first one past the end is looked for only to name it.
void checkIndices(const CMeshPartIndexData& data, uint32_t numVertices, uint32_t baseVertex,
                  uint16_t highestIndex) {
  checkRuns(data.lists, false, data.indices.size());
  checkRuns(data.strips, true, data.indices.size());
  // With 150 vertices and base vertex 100, a highest index of 49 passes and 50 is refused. An
  // empty list has no highest index to test.
  if (data.indices.empty() || uint64_t(highestIndex) + baseVertex < numVertices) return;
  for (uint16_t index : data.indices)
    if (uint64_t(index) + baseVertex >= numVertices)
      refuse("index " + std::to_string(index) + " (from vertex " + std::to_string(baseVertex) +
             ") reaches past the " + std::to_string(numVertices) + " vertices");
}

// look(first, n) sees the indices read, a piece at a time.
template <class TLook>
void serialRecord(Util::IMStream& stream, CMeshPartIndexData& data, TLook&& look) {
  stream.serialTag(Util::makeTag("prms"));
  // Strips come before lists in the record; reading and writing share this order.
  serialRuns(stream, data.strips);
  serialRuns(stream, data.lists);
  uint32_t count = uint32_t(data.indices.size());
  stream.serial(count);
  if (!stream.isReading()) {
    writePackedList(stream, data.indices);
    return;
  }
  stream.checkCount(count, 2);
  readPackedList(stream, count, data.indices, look);
}

}  // namespace

// Looks at no index while reading, so the caller has to validate the result before using it.
void CMeshPartIndexData::serial(Util::IMStream& stream) {
  serialRecord(stream, *this, [](const uint16_t*, size_t) {});
}

void CMeshPartIndexData::readChecked(Util::IMStream& stream, uint32_t numVertices) {
  CHighestByPosition<1> highest;
  // The highest index is gathered from the pieces as they arrive, which spares a second pass over
  // the list.
  serialRecord(stream, *this, [&](const uint16_t* piece, size_t n) { highest.add(piece, n); });
  checkIndices(*this, numVertices, 0, highest.at(0));
}

void CMeshPartIndexData::validate(uint32_t numVertices, uint32_t baseVertex) const {
  CHighestByPosition<1> highest;
  highest.add(indices.data(), indices.size());
  checkIndices(*this, numVertices, baseVertex, highest.at(0));
}

// Swapping with empty vectors gives the memory back; vector's own clear would keep the capacity.
void CMeshPartIndexData::clear() {
  std::vector<TIndexRun>().swap(strips);
  std::vector<TIndexRun>().swap(lists);
  std::vector<uint16_t>().swap(indices);
}

void CMeshPartIndices::createFromData(const CMeshPartIndexData& data, Driver3D::IDriver& driver,
                                      uint32_t usage) {
  // Releases an owned buffer first, since indexBuffer is overwritten below.
  clear();
  strips = data.strips;
  lists = data.lists;
  // A part without indices draws nothing: no buffer is needed for it.
  if (data.indices.empty()) return;
  indexBuffer = driver.createIndexBuffer(uint32_t(data.indices.size()), usage);
  if (!indexBuffer) throw std::runtime_error("unable to allocate an index buffer");
  // Set only once the buffer exists, so a failed allocation leaves nothing to delete.
  ownsBuffer = true;
  if (uint16_t* target = indexBuffer->lock(Driver3D::LockNormal)) {
    std::copy(data.indices.begin(), data.indices.end(), target);
    indexBuffer->unlock();
  }
}

void CMeshPartIndices::readBack(CMeshPartIndexData& out) const {
  out.strips = strips;
  out.lists = lists;
  out.indices.clear();
  // A part without a buffer still returns its runs, with an empty index list.
  if (!indexBuffer) return;
  out.indices.resize(indexBuffer->getNumIndices());
  if (const uint16_t* source = indexBuffer->lock(Driver3D::LockNormal)) {
    std::copy_n(source, out.indices.size(), out.indices.begin());
    indexBuffer->unlock();
  }
}

void CMeshPartIndices::setBuffer(Driver3D::IIndexBuffer* buffer, bool owns) {
  // Passing the current buffer again only changes who owns it; deleting it here would leave the
  // member dangling.
  if (ownsBuffer && buffer != indexBuffer) delete indexBuffer;
  indexBuffer = buffer;
  ownsBuffer = owns;
}

void CMeshPartIndices::clear() {
  if (ownsBuffer) delete indexBuffer;
  indexBuffer = nullptr;
  // Reset with the pointer, so a second clear deletes nothing.
  ownsBuffer = false;
  std::vector<TIndexRun>().swap(strips);
  std::vector<TIndexRun>().swap(lists);
}

// baseVertex is added to each index: with base 100, index 7 reads vertex 107, the same sum
// checkIndices tests.
void CMeshPartIndices::draw(Driver3D::IDriver& driver, uint32_t baseVertex) const {
  for (const TIndexRun& run : lists)
    driver.drawIndexedTriangles(indexBuffer, run.first, run.second, baseVertex);
  for (const TIndexRun& run : strips)
    driver.drawIndexedTriangleStrip(indexBuffer, run.first, run.second, baseVertex);
}

}  // namespace Engine
