/*
 * Builds in memory a smaller 7z archive of just the folders givenToLibrary picks: start header,
 * packed streams, then a plain header. A first pass gathers sizes and coder records for the
 * header, and a second copies the packed streams. Both must pick the same folders in the same
 * order, since the sizes from the first tell a reader where each copied stream begins. Where no
 * folder is picked, the result is empty and nothing is read.
 */
#include "util/seven_zip/library_archive.h"

#include <string>

namespace Util {
namespace SevenZip {

namespace {

// A folder record of the archive header, as the 7z format writes one.
void appendFolder(std::vector<uint8_t>& out, const CFolder& folder) {
  appendNumber(out, folder.coders.size());
  for (const CCoder& coder : folder.coders) {
    const bool complex = coder.inCount != 1 || coder.outCount != 1;
    // The low bits hold the id's length, 0x10 tells that the stream counts follow and 0x20 that
    // properties do: a three-byte id with properties, one input and one output gives 0x23.
    out.push_back(
        uint8_t(coder.id.size() | (complex ? 0x10 : 0) | (coder.properties.empty() ? 0 : 0x20)));
    out.insert(out.end(), coder.id.begin(), coder.id.end());
    if (complex) {
      appendNumber(out, coder.inCount);
      appendNumber(out, coder.outCount);
    }
    if (!coder.properties.empty()) {
      appendNumber(out, coder.properties.size());
      out.insert(out.end(), coder.properties.begin(), coder.properties.end());
    }
  }
  for (const auto& binding : folder.bindings) {
    appendNumber(out, binding.first);
    appendNumber(out, binding.second);
  }
  // With one packed stream the format leaves its index out, as a reader finds it as the input no
  // binding feeds.
  if (folder.packedIns.size() > 1)
    for (uint64_t in : folder.packedIns) appendNumber(out, in);
}

// Whether the library is given the folder: it holds files, and this system does not decode it.
bool givenToLibrary(const CStreams& main, const CSevenZipEntries& entries, size_t folder) {
  return main.folders[folder].unpackStreams > 0 && !entries.folders[folder].ownDecoder();
}

}  // namespace

std::vector<uint8_t> libraryArchive(const CSevenZipSource& archive, const CStreams& main,
                                    const CSevenZipEntries& entries) {
  // The header first, so that the packed streams are read once, straight into their place.
  std::vector<uint8_t> folders, sizes, unpackSizes;
  size_t count = 0, streams = 0;
  uint64_t dataSize = 0, packIndex = 0;
  for (size_t i = 0; i < main.folders.size(); ++i) {
    const CFolder& folder = main.folders[i];
    const bool chosen = givenToLibrary(main, entries, i);
    // packIndex numbers the streams of all folders, so it moves on for skipped ones too: if folder
    // 0 has two streams and is skipped, folder 1 starts at packSizes[2].
    for (size_t stream = 0; stream < folder.packedIns.size(); ++stream, ++packIndex) {
      if (!chosen) continue;
      const uint64_t size = main.packSizes[size_t(packIndex)];
      appendNumber(sizes, size);
      dataSize += size;
      ++streams;
    }
    if (!chosen) continue;
    ++count;
    appendFolder(folders, folder);
    for (uint64_t size : folder.unpackSizes) appendNumber(unpackSizes, size);
  }
  if (count == 0) return {};
  // The closing 0 is the pack position: the streams start right behind the signature header.
  std::vector<uint8_t> header = {kHeader, kMainStreamsInfo, kPackInfo, 0};
  appendNumber(header, streams);
  header.push_back(kSize);
  header.insert(header.end(), sizes.begin(), sizes.end());
  header.insert(header.end(), {kEnd, kUnpackInfo, kFolder});
  appendNumber(header, count);
  header.push_back(0);
  header.insert(header.end(), folders.begin(), folders.end());
  header.push_back(kCodersUnpackSize);
  header.insert(header.end(), unpackSizes.begin(), unpackSizes.end());
  header.insert(header.end(), {kEnd, kSubStreamsInfo, kNumUnpackStream});
  // One unpack stream for each folder, so no sizes need follow: a single stream has the folder's
  // own size.
  header.insert(header.end(), count, 1);
  header.insert(header.end(), {kEnd, kEnd, kFilesInfo});
  appendNumber(header, count);
  header.insert(header.end(), {kEnd, kEnd});
  std::vector<uint8_t> next;
  // The header's offset counts from the end of the signature header, so it equals the size of the
  // packed streams before it.
  appendLittleEndian(next, dataSize, 8);
  appendLittleEndian(next, header.size(), 8);
  appendLittleEndian(next, sevenZipChecksum(header.data(), header.size()), 4);

  std::vector<uint8_t> out(8);
  std::string failure;
  if (!archive.read(0, out.data(), out.size(), &failure)) refuse(failure, SevenZipReadFailure);
  out.reserve(SignatureHeaderSize + dataSize + header.size());
  // This checksum covers the 20 bytes of next and stands before them.
  appendLittleEndian(out, sevenZipChecksum(next.data(), next.size()), 4);
  out.insert(out.end(), next.begin(), next.end());
  packIndex = 0;
  uint64_t packAt = SignatureHeaderSize + main.packPos;
  for (size_t i = 0; i < main.folders.size(); ++i) {
    const bool chosen = givenToLibrary(main, entries, i);
    for (size_t stream = 0; stream < main.folders[i].packedIns.size(); ++stream, ++packIndex) {
      const uint64_t size = main.packSizes[size_t(packIndex)];
      if (chosen) {
        const size_t at = out.size();
        out.resize(at + size_t(size));
        if (!archive.read(packAt, out.data() + at, size_t(size), &failure))
          refuse(failure, SevenZipReadFailure);
      }
      // Skipped streams still take room in the source, so the position moves past them too.
      packAt += size;
    }
  }
  out.insert(out.end(), header.begin(), header.end());
  return out;
}

}  // namespace SevenZip
}  // namespace Util
