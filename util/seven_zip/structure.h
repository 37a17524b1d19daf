#pragma once
// The structure of a 7z archive as its header describes it: property ids, coders and folders,
// the packed and unpacked streams, and the data of each file within its folder. Shared by the
// header check, the folder plans and the archive written for the archive library; a refusal
// found in any of them is thrown as a CRefusal and told by the check.
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "util/seven_zip/errors.h"

namespace Util {
namespace SevenZip {

// Property ids of the archive header.
enum EPropertyId : uint8_t {
  kEnd = 0x00,
  kHeader = 0x01,
  kArchiveProperties = 0x02,
  kAdditionalStreamsInfo = 0x03,
  kMainStreamsInfo = 0x04,
  kFilesInfo = 0x05,
  kPackInfo = 0x06,
  kUnpackInfo = 0x07,
  kSubStreamsInfo = 0x08,
  kSize = 0x09,
  kCrc = 0x0a,
  kFolder = 0x0b,
  kCodersUnpackSize = 0x0c,
  kNumUnpackStream = 0x0d,
  kEmptyStream = 0x0e,
  kEmptyFile = 0x0f,
  kAnti = 0x10,
  kName = 0x11,
  kCTime = 0x12,
  kATime = 0x13,
  kMTime = 0x14,
  kAttributes = 0x15,
  kEncodedHeader = 0x17,
  kStartPos = 0x18,
  kDummy = 0x19,
};

constexpr size_t SignatureHeaderSize = 32;
// The LZMA decoder's window needs to be no larger than what it unpacks, whatever the stream's
// properties claim.
constexpr uint32_t MinDictionary = 4096;
// LZMA gives at most about 7,100 bytes for each byte it reads: a match of its longest length,
// 273 bytes, takes 14 decisions of the range decoder, each of which costs at least 0.022 bits
// (its probabilities stop at 2017 in 2048). Data claiming more than this many bytes for each
// packed one is damaged; believed, the claim would size the decoder's window.
constexpr uint64_t MaxLzmaExpansion = 8192;

// Coder ids.
inline const std::vector<uint8_t> CopyCoder = {0x00};
inline const std::vector<uint8_t> LzmaCoder = {0x03, 0x01, 0x01};
inline const std::vector<uint8_t> Lzma2Coder = {0x21};
inline const std::vector<uint8_t> X86BranchFilter = {0x03, 0x03, 0x01, 0x03};
inline const std::vector<uint8_t> Bcj2 = {0x03, 0x03, 0x01, 0x1b};
inline const std::vector<uint8_t> Ppmd = {0x03, 0x04, 0x01};
inline const std::vector<uint8_t> DeflateCoder = {0x04, 0x01, 0x08};
inline const std::vector<uint8_t> BZip2Coder = {0x04, 0x02, 0x02};
inline const std::vector<uint8_t> Aes = {0x06, 0xf1, 0x07, 0x01};

inline uint64_t littleEndian(const uint8_t* bytes, int size) {
  uint64_t value = 0;
  for (int i = size - 1; i >= 0; --i) value = (value << 8) | bytes[i];
  return value;
}

// Why the headers are refused: thrown where it is found, told by the check.
struct CRefusal {
  int errorCode;
  std::string reason;
  uint64_t checksumOffset = 0;
  uint32_t computedChecksum = 0;
};

[[noreturn]] inline void refuse(const std::string& reason, int code = SevenZipArchiveError) {
  throw CRefusal{code, reason};
}

// Compared before the bytes it covers are read: a mismatch says the damage is in what it covers.
void compareChecksum(uint32_t stored, uint32_t computed, const char* what, uint64_t offset);

struct CCoder {
  std::vector<uint8_t> id;
  std::vector<uint8_t> properties;
  uint64_t firstOut = 0;  // the folder's out stream, and unpacked size, of its output
  uint64_t firstIn = 0, inCount = 1, outCount = 1;
};

// A stored checksum and its place among the bytes of the header that holds it.
struct CDigest {
  bool defined = false;
  uint32_t crc = 0;
  size_t at = 0;
};

// The name the 7-Zip tool lists a method under, or "the method of id 0A0B" for one it has none.
std::string methodName(const std::vector<uint8_t>& id);
bool isFilter(const std::vector<uint8_t>& id);
// "LZMA2", "the BCJ filter under LZMA", "the Delta filter under Copy": filters come first in a
// folder, as the tool's listing shows them.
std::string describeMethods(const std::vector<CCoder>& coders);

struct CFolder {
  std::vector<CCoder> coders;
  uint64_t outStreams = 0;
  std::vector<uint64_t> unpackSizes;  // one per out stream
  CDigest digest;                     // of what the folder unpacks to
  bool x86FilterUnderPpmd = false;
  uint64_t unpackStreams = 1;  // files packed in it, when no substream info says otherwise
  std::vector<bool> boundOut;  // per out stream: fed into another coder of the folder
  std::vector<std::pair<uint64_t, uint64_t>> bindings;  // in stream, out stream fed into it
  std::vector<uint64_t> packedIns;  // the in streams its packed streams feed, in their order
  // What the folder unpacks to: the size of its one out stream no coder takes in.
  uint64_t unpackSize() const {
    for (size_t i = 0; i < unpackSizes.size(); ++i)
      if (i >= boundOut.size() || !boundOut[i]) return unpackSizes[i];
    return 0;
  }
};

// A file's data in a folder, with its checksum when one is stored.
struct CDataStream {
  uint64_t size = 0;
  CDigest digest;
  uint32_t folder = 0;
};

struct CStreams {
  uint64_t packPos = 0;
  std::vector<uint64_t> packSizes;
  std::vector<CDigest> packDigests;  // none, or one per packed stream
  std::vector<CFolder> folders;
  // Where the substream information stores the sizes of the files in the folders (each folder's
  // but its last's) and their checksums, once checked: they are read again each time the data
  // streams are walked rather than kept, so that a million files cost the check no more than
  // their header. base is where the walked header starts.
  const uint8_t* base = nullptr;
  const uint8_t* storedSizes = nullptr;
  uint64_t storedSizeCount = 0;
  const uint8_t* storedDigestBits = nullptr;  // null when all are defined
  const uint8_t* storedDigests = nullptr;
  uint64_t storedDigestCount = 0;
  // Where the substream information lies in the walked header, from its id on; none when both
  // are 0.
  size_t subStreamsStart = 0, subStreamsEnd = 0;
  uint64_t streams() const {
    uint64_t total = 0;
    for (const CFolder& folder : folders) total += folder.unpackStreams;
    return total;
  }
};

// A number of the header whose bytes were checked as it was first read.
uint64_t checkedNumber(const uint8_t*& at);

// Each file's data stream, folder by folder: every file of a folder but its last has its size
// stored, and the last takes what is left of what the folder unpacks. A folder holding one file
// may keep that file's checksum as its own.
class CDataStreams {
 public:
  explicit CDataStreams(const CStreams& all)
      : streams(all), size(all.storedSizes), digest(all.storedDigests) {}

  bool next(CDataStream& stream);

 private:
  const CStreams& streams;
  const uint8_t* size;
  const uint8_t* digest;
  size_t folder = 0;
  uint64_t inFolder = 0, used = 0, sized = 0, digested = 0;
};

// Walked once when the streams are read, so that what does not add up is refused there.
void layDataStreams(const CStreams& streams);

// The header's variable-length number, in its shortest form.
void appendNumber(std::vector<uint8_t>& out, uint64_t value);
void appendLittleEndian(std::vector<uint8_t>& out, uint64_t value, int size);

}  // namespace SevenZip
}  // namespace Util

namespace Util {

// The checksum 7z archives store (CRC-32), of bytes that follow those that gave checksum.
uint32_t sevenZipChecksum(const void* data, size_t size, uint32_t checksum = 0);
// The checksum of bytes whose first part gave `first` and whose next `size` bytes gave `second`
// alone, without reading them again.
uint32_t sevenZipChecksumAfter(uint32_t first, uint32_t second, uint64_t size);

}  // namespace Util
