#include "util/seven_zip/lzma2_segments.h"

#include <lzma.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <memory>

#include "util/seven_zip/lzma.h"
#include "util/seven_zip/structure.h"

namespace Util {

namespace {

// A part claiming more than this many bytes for each packed one is decoded on one thread, which
// makes room as the data comes: the room of the parts is made before they are decoded.
constexpr uint64_t MaxPartExpansion = 256;
// What a part's packed bytes are read in.
constexpr size_t InputPiece = 256 * 1024;
// The windows of the parts decoded at once, in all.
constexpr uint64_t WindowsAtOnce = uint64_t(256) << 20;

}  // namespace

bool CLzma2Segments::split(const CSevenZipSource& source, const CSevenZipEntries& entries,
                           uint32_t folder) {
  archive = &source;
  plan = &entries.folders[folder];
  stream = &entries.coderStreams[plan->firstStream];
  parts.clear();
  const uint64_t end = stream->packedAt + stream->packedSize;
  uint64_t at = stream->packedAt, unpacked = 0;
  bool ended = false;
  while (at < end) {
    uint8_t header[6] = {};
    if (!archive->read(at, header, size_t(std::min<uint64_t>(6, end - at)))) return false;
    const uint8_t control = header[0];
    if (control == 0x00) {
      // The end mark, which must be the stream's last byte.
      ended = at + 1 == end;
      break;
    }
    uint64_t chunk = 0, size = 0;
    bool reset = false;
    if (control == 0x01 || control == 0x02) {
      size = ((uint64_t(header[1]) << 8) | header[2]) + 1;
      chunk = 3 + size;
      reset = control == 0x01;
    } else if (control >= 0x80) {
      size = ((uint64_t(control & 0x1f) << 16) | (uint64_t(header[1]) << 8) | header[2]) + 1;
      chunk = (control >= 0xc0 ? 6 : 5) + ((uint64_t(header[3]) << 8) | header[4]) + 1;
      reset = control >= 0xe0;
    } else {
      return false;
    }
    if (chunk > end - at || (parts.empty() && !reset)) return false;
    if (reset) {
      CPart part;
      part.packedAt = at;
      part.unpackedAt = unpacked;
      parts.push_back(part);
    }
    parts.back().stored = parts.back().stored && control < 0x80;
    parts.back().packedSize += chunk;
    parts.back().unpackedSize += size;
    unpacked += size;
    at += chunk;
  }
  // Whole chunks up to the end, with the end mark after them or (the tool's slack) without it.
  if (!ended && at != end) return false;
  if (parts.size() < 2 || unpacked != plan->unpackSize) return false;
  return std::all_of(parts.begin(), parts.end(), [](const CPart& part) {
    return part.unpackedSize <= part.packedSize * MaxPartExpansion;
  });
}

bool CLzma2Segments::copyStoredPart(const CPart& part, uint8_t* out) const {
  out += part.unpackedAt;
  for (uint64_t at = part.packedAt, end = part.packedAt + part.packedSize; at < end;) {
    uint8_t header[3];
    if (!archive->read(at, header, 3)) return false;
    const size_t size = ((size_t(header[1]) << 8) | header[2]) + 1;
    if (!archive->read(at + 3, out, size)) return false;
    out += size;
    at += 3 + size;
  }
  return true;
}

// One part, on its own: its chunks then an end mark, into its place.
bool CLzma2Segments::decodePart(const CPart& part, uint8_t* out) const {
  if (part.stored && !plan->filter) return copyStoredPart(part, out);
  // The branch filters convert by where their data lies in the whole.
  CLzmaChain chain;
  if (!chain.build(CSevenZipCoderStream::Lzma2, stream->properties, stream->propertySize,
                   part.unpackedSize, part.unpackedSize, plan, uint32_t(part.unpackedAt)))
    return false;
  lzma_stream decoder = LZMA_STREAM_INIT;
  if (lzma_raw_decoder(&decoder, chain.filters()) != LZMA_OK) return false;
  std::unique_ptr<uint8_t[]> piece;
  if (!archive->memory(part.packedAt)) piece.reset(new uint8_t[InputPiece]);
  static const uint8_t endMark = 0;
  decoder.next_out = out + part.unpackedAt;
  decoder.avail_out = size_t(part.unpackedSize);
  uint64_t read = 0;
  bool marked = false;
  lzma_ret status = LZMA_OK;
  while (status == LZMA_OK) {
    if (decoder.avail_in == 0) {
      if (read < part.packedSize) {
        const size_t take = size_t(std::min<uint64_t>(InputPiece, part.packedSize - read));
        if (const uint8_t* memory = archive->memory(part.packedAt + read)) {
          decoder.next_in = memory;
        } else if (!archive->read(part.packedAt + read, piece.get(), take)) {
          break;
        } else {
          decoder.next_in = piece.get();
        }
        decoder.avail_in = take;
        read += take;
      } else if (!marked) {
        decoder.next_in = &endMark;
        decoder.avail_in = 1;
        marked = true;
      }
    }
    const size_t before = decoder.avail_in + decoder.avail_out;
    status = lzma_code(&decoder, LZMA_RUN);
    if (status == LZMA_OK && decoder.avail_in + decoder.avail_out == before) break;
  }
  const bool whole =
      status == LZMA_STREAM_END && marked && decoder.avail_in == 0 && decoder.avail_out == 0;
  lzma_end(&decoder);
  return whole;
}

bool CLzma2Segments::decode(CSevenZipTasks& tasks, uint8_t* out, uint32_t& checksum) {
  struct CResult {
    std::atomic<bool> done{false};
    bool whole = false;
    uint32_t checksum = 0;
  };
  std::unique_ptr<CResult[]> results(new CResult[parts.size()]);
  // As many parts at once as their windows allow, and one at least.
  CLzmaChain chain;
  if (!chain.build(CSevenZipCoderStream::Lzma2, stream->properties, stream->propertySize,
                   UINT32_MAX, 0))
    return false;
  const uint32_t dictionary = chain.dictionary();
  const size_t atOnce = size_t(std::max<uint64_t>(1, WindowsAtOnce / std::max(dictionary, 1u)));
  size_t queued = 0, finished = 0;
  while (finished < parts.size()) {
    while (queued < parts.size() && queued - finished < atOnce) {
      const size_t i = queued++;
      tasks.queueHelp([this, out, &results, i, &tasks] {
        CResult& result = results[i];
        result.whole = decodePart(parts[i], out);
        if (result.whole)
          result.checksum =
              sevenZipChecksum(out + parts[i].unpackedAt, size_t(parts[i].unpackedSize));
        result.done = true;
        tasks.wake();
      });
    }
    tasks.helpUntil([&results, finished] { return results[finished].done.load(); });
    while (finished < queued && results[finished].done.load()) ++finished;
  }
  checksum = 0;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (!results[i].whole) return false;
    checksum = sevenZipChecksumAfter(checksum, results[i].checksum, parts[i].unpackedSize);
  }
  return true;
}

}  // namespace Util
