#include "util/seven_zip/packed_header.h"

#include <lzma.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "util/seven_zip/lzma.h"

namespace Util {
namespace SevenZip {

namespace {

constexpr size_t UnpackChunk = 64 * 1024;

// Unpacks unpackSize bytes, straight into room that is not zeroed first; where that much cannot
// be had at once (a damaged size), the room grows with what the data really yields. Packed data
// that does not end where the header's sizes say, packed or unpacked, is damaged like any other.
CHeaderBytes unpack(const CCoder& coder, const uint8_t* packed, uint64_t packedSize,
                    uint64_t unpackSize) {
  if (coder.id == CopyCoder) {
    // The stream information checked that Copy is given what it gives.
    return CHeaderBytes(packed, packed + packedSize);
  }
  if (coder.id != LzmaCoder && coder.id != Lzma2Coder)
    refuse("the archive header is packed with a method other than LZMA", SevenZipUnsupported);
  CLzmaChain chain;
  if (!chain.build(coder.id == LzmaCoder ? CSevenZipCoderStream::Lzma : CSevenZipCoderStream::Lzma2,
                   coder.properties.data(), coder.properties.size(), unpackSize, unpackSize))
    refuse("the archive header's LZMA properties are invalid");
  lzma_stream stream = LZMA_STREAM_INIT;
  const lzma_ret started = lzma_raw_decoder(&stream, chain.filters());
  if (started != LZMA_OK) refuse("the archive header cannot be unpacked", SevenZipOutOfMemory);
  CHeaderBytes out;
  bool grows = false;
  try {
    out.resize(size_t(unpackSize));
    preferHugePages(out.data(), out.size());
  } catch (const std::bad_alloc&) {
    grows = true;
  }
  stream.next_in = packed;
  stream.avail_in = size_t(packedSize);
  lzma_ret status = LZMA_OK;
  size_t done = 0;
  while (status == LZMA_OK && done < unpackSize) {
    if (grows) out.resize(done + size_t(std::min<uint64_t>(UnpackChunk, unpackSize - done)));
    const size_t inputLeft = stream.avail_in;
    stream.next_out = out.data() + done;
    stream.avail_out = out.size() - done;
    status = lzma_code(&stream, LZMA_RUN);
    const size_t was = done;
    done = out.size() - stream.avail_out;
    if (status == LZMA_OK && done == was && stream.avail_in == inputLeft) break;
  }
  // Once the size is reached, one more call lets the decoder see its end; a byte more is damage.
  if (status == LZMA_OK && done == unpackSize) {
    uint8_t more = 0;
    stream.next_out = &more;
    stream.avail_out = 1;
    status = lzma_code(&stream, LZMA_RUN);
    if (stream.avail_out == 0) status = LZMA_DATA_ERROR;
  }
  const size_t unused = stream.avail_in;
  lzma_end(&stream);
  if (status == LZMA_MEM_ERROR)
    refuse("the archive header does not fit in memory", SevenZipOutOfMemory);
  if (status != LZMA_STREAM_END || done != unpackSize)
    refuse("the archive header's packed data is damaged");
  if (unused != 0)
    refuse("the archive's packed header ends " + std::to_string(unused) +
           " bytes before the end of the " + std::to_string(packedSize) +
           " packed bytes its header gives it");
  out.resize(done);
  return out;
}

}  // namespace

CHeaderBytes unpackHeader(const CSevenZipSource& archive, const CStreams& streams, uint64_t base,
                          CPackedRange& range) {
  const uint64_t room = archive.size() - SignatureHeaderSize;
  if (streams.packSizes.empty() || streams.folders.empty())
    refuse("the archive's packed header has no data");
  // The tool opens no header of several folders; the library would unpack the first alone.
  if (streams.folders.size() != 1)
    refuse("the archive's packed header has " + std::to_string(streams.folders.size()) +
           " folders, where a header is packed in one");
  const CFolder& folder = streams.folders.front();
  for (const CCoder& coder : folder.coders)
    if (coder.id == Aes) refuse("the archive header is encrypted", SevenZipUnsupported);
  if (folder.coders.size() != 1 || folder.unpackSizes.size() != 1)
    refuse("the archive header is packed with more than one method", SevenZipUnsupported);
  range.begin = range.end = streams.packPos;
  for (uint64_t size : streams.packSizes) {
    if (range.end > room || size > room - range.end)
      refuse("the archive's packed header lies outside the file");
    range.end += size;
  }
  // The 7-Zip tool takes a packed header whose stream runs on into the archive header that
  // describes it for a broken one ("Headers Error").
  const uint64_t headerAt = base - SignatureHeaderSize;
  if (range.end > headerAt)
    refuse("the archive's packed header runs " + std::to_string(range.end - headerAt) +
           " bytes into the archive header after it: its " +
           std::to_string(range.end - range.begin) + " packed bytes at offset " +
           std::to_string(range.begin) + " end past offset " + std::to_string(headerAt) +
           ", where the archive header starts");
  const uint64_t packedSize = streams.packSizes.front();
  const uint64_t unpackSize = folder.unpackSizes.front();
  if (unpackSize / MaxLzmaExpansion > packedSize)
    refuse("the archive header claims " + std::to_string(unpackSize) + " bytes unpacked from " +
           std::to_string(packedSize) + " packed bytes");
  CHeaderBytes read;
  const uint8_t* packed = archive.memory(SignatureHeaderSize + streams.packPos);
  if (!packed) {
    read = readHeaderBytes(archive, SignatureHeaderSize + streams.packPos, packedSize);
    packed = read.data();
  }
  if (!streams.packDigests.empty() && streams.packDigests.front().defined)
    compareChecksum(streams.packDigests.front().crc, sevenZipChecksum(packed, size_t(packedSize)),
                    "packed header", base + streams.packDigests.front().at);
  CHeaderBytes header = unpack(folder.coders.front(), packed, packedSize, unpackSize);
  if (folder.digest.defined)
    compareChecksum(folder.digest.crc, sevenZipChecksum(header.data(), header.size()),
                    "unpacked header", base + folder.digest.at);
  return header;
}

CHeaderBytes readHeaderBytes(const CSevenZipSource& archive, uint64_t at, uint64_t count) {
  if (const uint8_t* bytes = archive.memory(at)) return CHeaderBytes(bytes, bytes + count);
  CHeaderBytes read(static_cast<size_t>(count));
  std::string failure;
  if (!archive.read(at, read.data(), read.size(), &failure)) refuse(failure, SevenZipReadFailure);
  return read;
}

}  // namespace SevenZip
}  // namespace Util
