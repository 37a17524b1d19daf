#include "util/seven_zip_header.h"

#include <lzma.h>
#include <sys/mman.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

#include "util/packed_archive.h"

namespace Util {

namespace {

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
// The Windows attribute of a folder.
constexpr uint32_t FolderAttribute = 0x10;
// The Windows attribute of a reparse point: the 7-Zip tool takes a file's data for its reparse
// data, and fails the file when it is none.
constexpr uint32_t ReparsePointAttribute = 0x400;
// Set when the attribute's high 16 bits hold a Unix mode.
constexpr uint32_t UnixModeAttribute = 0x8000;
constexpr uint32_t UnixTypeMask = 0xf000, UnixFolder = 0x4000, UnixLink = 0xa000,
                   UnixCharDevice = 0x2000, UnixBlockDevice = 0x6000;
// The 7-Zip tool makes a link of a file marked so only when its data (the target) is shorter
// than this; a longer one it extracts as a file.
constexpr uint64_t MaxLinkTarget = 4096;
// The LZMA decoder's window needs to be no larger than what it unpacks, whatever the
// stream's properties claim.
constexpr uint32_t MinDictionary = 4096;
// LZMA gives at most about 7,100 bytes for each byte it reads: a match of its longest length,
// 273 bytes, takes 14 decisions of the range decoder, each of which costs at least 0.022 bits
// (its probabilities stop at 2017 in 2048). A packed header claiming more than this many bytes
// for each packed one is damaged; believed, the claim would size the decoder's window.
constexpr uint64_t MaxLzmaExpansion = 8192;
constexpr size_t UnpackChunk = 64 * 1024;
// The most coders a folder of the 7-Zip tool's archives has: it reads no more.
constexpr uint64_t MaxFolderCoders = 64;

// Coder ids.
const std::vector<uint8_t> CopyCoder = {0x00};
const std::vector<uint8_t> LzmaCoder = {0x03, 0x01, 0x01};
const std::vector<uint8_t> Lzma2Coder = {0x21};
const std::vector<uint8_t> X86BranchFilter = {0x03, 0x03, 0x01, 0x03};
const std::vector<uint8_t> Bcj2 = {0x03, 0x03, 0x01, 0x1b};
const std::vector<uint8_t> Ppmd = {0x03, 0x04, 0x01};
const std::vector<uint8_t> DeflateCoder = {0x04, 0x01, 0x08};
const std::vector<uint8_t> BZip2Coder = {0x04, 0x02, 0x02};
// The filters liblzma has, which this system runs after LZMA or LZMA2 itself.
struct CLzmaFilterId {
  std::vector<uint8_t> id;
  uint64_t filter;
};
const CLzmaFilterId LzmaFilters[] = {{{0x03, 0x03, 0x01, 0x03}, LZMA_FILTER_X86},
                                     {{0x03, 0x03, 0x02, 0x05}, LZMA_FILTER_POWERPC},
                                     {{0x03, 0x03, 0x04, 0x01}, LZMA_FILTER_IA64},
                                     {{0x03, 0x03, 0x05, 0x01}, LZMA_FILTER_ARM},
                                     {{0x03, 0x03, 0x07, 0x01}, LZMA_FILTER_ARMTHUMB},
                                     {{0x03, 0x03, 0x08, 0x05}, LZMA_FILTER_SPARC},
                                     {{0x03}, LZMA_FILTER_DELTA}};
const std::vector<uint8_t> Aes = {0x06, 0xf1, 0x07, 0x01};

// Names as the 7-Zip tool lists them, so that a refusal names what the tool was told to use.
struct CMethodName {
  std::vector<uint8_t> id;
  const char* name;
  bool filter;
};

const CMethodName MethodNames[] = {
    {{0x00}, "Copy", false},
    {{0x03}, "Delta", true},
    {{0x0a}, "ARM64", true},
    {{0x0b}, "RISCV", true},
    {{0x21}, "LZMA2", false},
    {{0x02, 0x03, 0x02}, "Swap2", true},
    {{0x02, 0x03, 0x04}, "Swap4", true},
    {{0x03, 0x01, 0x01}, "LZMA", false},
    {{0x03, 0x03, 0x01, 0x03}, "BCJ", true},
    {{0x03, 0x03, 0x01, 0x1b}, "BCJ2", true},
    {{0x03, 0x03, 0x02, 0x05}, "PPC", true},
    {{0x03, 0x03, 0x04, 0x01}, "IA64", true},
    {{0x03, 0x03, 0x05, 0x01}, "ARM", true},
    {{0x03, 0x03, 0x07, 0x01}, "ARMT", true},
    {{0x03, 0x03, 0x08, 0x05}, "SPARC", true},
    {{0x03, 0x04, 0x01}, "PPMd", false},
    {{0x04, 0x01, 0x08}, "Deflate", false},
    {{0x04, 0x01, 0x09}, "Deflate64", false},
    {{0x04, 0x02, 0x02}, "BZip2", false},
    {{0x06, 0xf1, 0x07, 0x01}, "7zAES", false},
};

// The bytes every archive starts with. The 7-Zip tool keeps them out of its self-extractor stubs,
// so that a search for them meets the archive's first.
const uint8_t Signature[6] = {'7', 'z', 0xbc, 0xaf, 0x27, 0x1c};

uint64_t littleEndian(const uint8_t* bytes, int size) {
  uint64_t value = 0;
  for (int i = size - 1; i >= 0; --i) value = (value << 8) | bytes[i];
  return value;
}

struct CRefusal {
  int errorCode;
  std::string reason;
  uint64_t checksumOffset = 0;
  uint32_t computedChecksum = 0;
};

[[noreturn]] void refuse(const std::string& reason, int code = SevenZipArchiveError) {
  throw CRefusal{code, reason};
}

// Compared before the bytes it covers are read: a mismatch says the damage is in what it covers.
void compareChecksum(uint32_t stored, uint32_t computed, const char* what, uint64_t offset) {
  if (stored != computed)
    throw CRefusal{SevenZipCrcError,
                   std::string("the archive's ") + what + " does not match its checksum", offset,
                   computed};
}

struct CCoder {
  std::vector<uint8_t> id;
  std::vector<uint8_t> properties;
  uint64_t firstOut = 0;  // the folder's out stream, and unpacked size, of its output
  uint64_t firstIn = 0, inCount = 1, outCount = 1;
};

// The archive library decodes LZMA through liblzma, which takes lc + lp up to 4 only, where
// 7-Zip writes up to lc=8 (7zz a -m0=LZMA:lc=8): such data is packed with a method this system
// cannot read, not damaged. Properties no LZMA writer gives are damage.
void checkLzmaProperties(const CCoder& coder) {
  if (coder.id == Lzma2Coder) {
    if (coder.properties.size() != 1 || coder.properties[0] > 40)
      refuse("the archive's LZMA2 properties are invalid");
  }
  if (coder.id != LzmaCoder) return;
  if (coder.properties.size() != 5 || coder.properties[0] >= 9 * 5 * 5)
    refuse("the archive's LZMA properties are invalid");
  const int lc = coder.properties[0] % 9, lp = coder.properties[0] / 9 % 5;
  if (lc + lp > 4)
    refuse("the archive is packed with LZMA at lc=" + std::to_string(lc) +
               " lp=" + std::to_string(lp) +
               ", which this system's archive library cannot decode (it takes lc + lp up to 4)",
           SevenZipUnsupported);
}

// A stored checksum and its place among the bytes of the header that holds it.
struct CDigest {
  bool defined = false;
  uint32_t crc = 0;
  size_t at = 0;
};

std::string methodName(const std::vector<uint8_t>& id) {
  for (const CMethodName& method : MethodNames)
    if (method.id == id) return method.name;
  static const char digits[] = "0123456789ABCDEF";
  std::string hex;
  for (uint8_t byte : id) hex += std::string{digits[byte >> 4], digits[byte & 15]};
  return "the method of id " + (hex.empty() ? std::string("(none)") : hex);
}

bool isFilter(const std::vector<uint8_t>& id) {
  return std::any_of(std::begin(MethodNames), std::end(MethodNames),
                     [&id](const CMethodName& method) { return method.filter && method.id == id; });
}

std::string joined(const std::vector<std::string>& names) {
  std::string text;
  for (size_t i = 0; i < names.size(); ++i) text += (i ? " and " : "") + names[i];
  return text;
}

// "LZMA2", "the BCJ filter under LZMA", "the Delta filter under Copy": filters come first in a
// folder, as the tool's listing shows them.
std::string describeMethods(const std::vector<CCoder>& coders) {
  std::vector<std::string> filters, methods;
  for (const CCoder& coder : coders) {
    std::vector<std::string>& names = isFilter(coder.id) ? filters : methods;
    const std::string name = methodName(coder.id);
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
  }
  if (filters.empty()) return joined(methods);
  std::string text = "the " + joined(filters) + (filters.size() > 1 ? " filters" : " filter");
  return methods.empty() ? text : text + " under " + joined(methods);
}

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

// What the archive library reserves whole before it decodes a coder's first byte: the LZMA
// dictionary or the PPMd model; 0 for other coders.
uint64_t workingMemory(const CCoder& coder) {
  const std::vector<uint8_t>& properties = coder.properties;
  if (coder.id == Lzma2Coder && properties.size() == 1)
    return properties[0] == 40 ? 0xffffffffu
                               : uint64_t(2 | (properties[0] & 1)) << (properties[0] / 2 + 11);
  if ((coder.id == LzmaCoder || coder.id == Ppmd) && properties.size() == 5)
    return littleEndian(properties.data() + 1, 4);
  return 0;
}

// 7-Zip writes a file packed from a pipe (7zz a -si) with the whole dictionary asked for, however
// small the file: a few bytes can have the library reserve gigabytes. Beyond this much, a coder
// is refused when its data is smaller than what it reserves (an LZMA dictionary larger than its
// data is never used).
constexpr uint64_t MaxWorkingMemory = uint64_t(1) << 30;

void checkWorkingMemory(const CFolder& folder) {
  for (const CCoder& coder : folder.coders) {
    const uint64_t memory = workingMemory(coder);
    const uint64_t data =
        coder.firstOut < folder.unpackSizes.size() ? folder.unpackSizes[coder.firstOut] : 0;
    if (memory > MaxWorkingMemory && memory > data)
      refuse("the archive asks for " + std::to_string(memory >> 20) + " MB to unpack " +
                 std::to_string(data) + " bytes, more than the " +
                 std::to_string(MaxWorkingMemory >> 20) + " MB this system reserves",
             SevenZipUnsupported);
  }
}

// UTF-8 of a stored name, for messages: unpaired surrogates become U+FFFD.
std::string utf8Of(const std::vector<uint32_t>& units) {
  std::string text;
  for (size_t i = 0; i < units.size(); ++i) {
    uint32_t code = units[i];
    if (code >= 0xd800 && code < 0xdc00 && i + 1 < units.size() && units[i + 1] >= 0xdc00 &&
        units[i + 1] < 0xe000)
      code = 0x10000 + ((code - 0xd800) << 10) + (units[++i] - 0xdc00);
    else if (code >= 0xd800 && code < 0xe000)
      code = 0xfffd;
    if (code < 0x80) {
      text += char(code);
    } else if (code < 0x800) {
      text += char(0xc0 | (code >> 6));
      text += char(0x80 | (code & 0x3f));
    } else if (code < 0x10000) {
      text += char(0xe0 | (code >> 12));
      text += char(0x80 | ((code >> 6) & 0x3f));
      text += char(0x80 | (code & 0x3f));
    } else {
      text += char(0xf0 | (code >> 18));
      text += char(0x80 | ((code >> 12) & 0x3f));
      text += char(0x80 | ((code >> 6) & 0x3f));
      text += char(0x80 | (code & 0x3f));
    }
  }
  return text;
}

std::string hexOf(uint32_t value) {
  static const char digits[] = "0123456789abcdef";
  std::string text = "0x";
  bool started = false;
  for (int shift = 28; shift >= 0; shift -= 4) {
    const uint32_t digit = (value >> shift) & 15;
    if (digit == 0 && !started && shift > 0) continue;
    started = true;
    text += digits[digit];
  }
  return text;
}

// How a refusal names a known property of the entries.
const char* propertyName(uint64_t id) {
  switch (id) {
    case kEmptyStream:
      return "empty-stream bits";
    case kEmptyFile:
      return "empty-file bits";
    case kAnti:
      return "deletion-marker bits";
    case kName:
      return "names";
    case kCTime:
    case kATime:
    case kMTime:
      return "times of one kind";
    case kAttributes:
      return "attributes";
    default:
      return "start positions";
  }
}

// Past a stored name and its NUL unit.
const uint8_t* pastName(const uint8_t* name) {
  while (name[0] != 0 || name[1] != 0) name += 2;
  return name + 2;
}

// A number of the header whose bytes were checked as it was first read.
uint64_t checkedNumber(const uint8_t*& at) {
  const uint8_t first = *at++;
  uint64_t value = 0;
  uint8_t mask = 0x80;
  for (int i = 0; i < 8; ++i, mask >>= 1) {
    if ((first & mask) == 0) return value | (uint64_t(first & (mask - 1)) << (8 * i));
    value |= uint64_t(*at++) << (8 * i);
  }
  return value;
}

// Each file's data stream, folder by folder: every file of a folder but its last has its size
// stored, and the last takes what is left of what the folder unpacks. A folder holding one file
// may keep that file's checksum as its own.
class CDataStreams {
 public:
  explicit CDataStreams(const CStreams& all)
      : streams(all), size(all.storedSizes), digest(all.storedDigests) {}

  bool next(CDataStream& stream) {
    while (folder < streams.folders.size() && inFolder == streams.folders[folder].unpackStreams) {
      ++folder;
      inFolder = used = 0;
    }
    if (folder == streams.folders.size()) return false;
    const CFolder& current = streams.folders[folder];
    const uint64_t total = current.unpackSize();
    stream = CDataStream();
    stream.folder = uint32_t(folder);
    if (++inFolder < current.unpackStreams) {
      if (sized++ == streams.storedSizeCount)
        refuse("the archive header stores too few sizes for the files of its folders");
      stream.size = checkedNumber(size);
      if (stream.size > total - used)
        refuse("the sizes of the files in a folder of the archive add up to more than the " +
               std::to_string(total) + " bytes it unpacks");
      used += stream.size;
    } else {
      stream.size = total - used;
    }
    if (current.unpackStreams == 1 && current.digest.defined) {
      stream.digest = current.digest;
    } else if (digested < streams.storedDigestCount) {
      const uint8_t* bits = streams.storedDigestBits;
      const bool defined = !bits || (bits[digested / 8] & (0x80 >> (digested % 8)));
      ++digested;
      if (defined) {
        stream.digest =
            CDigest{true, uint32_t(littleEndian(digest, 4)), size_t(digest - streams.base)};
        digest += 4;
      }
    }
    return true;
  }

 private:
  const CStreams& streams;
  const uint8_t* size;
  const uint8_t* digest;
  size_t folder = 0;
  uint64_t inFolder = 0, used = 0, sized = 0, digested = 0;
};

// Walked once when the streams are read, so that what does not add up is refused there.
void layDataStreams(const CStreams& streams) {
  CDataStreams walk(streams);
  CDataStream stream;
  while (walk.next(stream)) {
  }
}

// Copy and the filters give as many bytes as they are given: the tool stops the coder that feeds
// one at the size the header gives it, where the library decodes on to the end of its data, and
// takes a packed stream of another size for one it cannot open.
bool givesWhatItIsGiven(const CCoder& coder) {
  return coder.inCount == 1 && coder.outCount == 1 && (isFilter(coder.id) || coder.id == CopyCoder);
}

void checkFilterSizes(const CFolder& folder) {
  for (const CCoder& coder : folder.coders) {
    if (!givesWhatItIsGiven(coder)) continue;
    for (const auto& binding : folder.bindings) {
      if (binding.first != coder.firstIn) continue;
      const uint64_t given = folder.unpackSizes[size_t(binding.second)];
      const uint64_t gives = folder.unpackSizes[size_t(coder.firstOut)];
      if (given != gives)
        refuse("the archive header gives the " + methodName(coder.id) + " filter of a folder " +
               std::to_string(given) + " bytes to give " + std::to_string(gives));
    }
  }
}

// The folders take the packed streams in order, each as many as it has packed inputs; one that
// feeds Copy or a filter holds what that gives.
void checkPackedStreams(const CStreams& streams) {
  uint64_t next = 0;
  for (const CFolder& folder : streams.folders) {
    if (folder.packedIns.size() > streams.packSizes.size() - next)
      refuse("the archive's folders take more packed streams than the " +
             std::to_string(streams.packSizes.size()) + " it stores");
    for (size_t i = 0; i < folder.packedIns.size(); ++i, ++next) {
      for (const CCoder& coder : folder.coders) {
        if (coder.firstIn != folder.packedIns[i] || !givesWhatItIsGiven(coder)) continue;
        const uint64_t given = streams.packSizes[size_t(next)];
        const uint64_t gives = folder.unpackSizes[size_t(coder.firstOut)];
        if (given != gives)
          refuse("the archive header gives the " + methodName(coder.id) +
                 (isFilter(coder.id) ? " filter" : " method") + " of a folder " +
                 std::to_string(given) + " packed bytes to give " + std::to_string(gives));
      }
    }
  }
}

// The layouts of a folder's coders that the archive library decodes as they are written: one
// coder; a method and a filter after it; and BCJ2 as 7-Zip lays it out, behind one method or
// three. It follows no other: it runs the first coder on the packed data, then the second, or
// takes BCJ2's streams in a fixed order, whatever the bindings say.
bool libraryDecodesAsWritten(const CFolder& folder) {
  const std::vector<CCoder>& coders = folder.coders;
  auto simple = [&coders](size_t count) {
    for (size_t i = 0; i < count; ++i)
      if (coders[i].inCount != 1 || coders[i].outCount != 1) return false;
    return true;
  };
  using CBindings = std::vector<std::pair<uint64_t, uint64_t>>;
  using CPacked = std::vector<uint64_t>;
  switch (coders.size()) {
    case 1:
      return simple(1);
    case 2:
      if (coders[1].id == Bcj2)
        return simple(1) && coders[1].inCount == 4 && coders[1].outCount == 1 &&
               folder.bindings == CBindings{{1, 0}} && folder.packedIns == CPacked{0, 2, 3, 4};
      return simple(2) && folder.bindings == CBindings{{1, 0}};
    case 4:
      return coders[3].id == Bcj2 && simple(3) && coders[3].inCount == 4 &&
             coders[3].outCount == 1 && folder.bindings == CBindings{{5, 0}, {4, 1}, {3, 2}} &&
             folder.packedIns == CPacked{2, 6, 1, 0};
    default:
      return false;
  }
}

// A chain of one-stream coders, from the packed data to the folder's output: "BCJ, then LZMA2";
// otherwise the coders as the header lists them.
std::string describeLayout(const CFolder& folder) {
  std::vector<std::string> order;
  const bool chain = std::all_of(folder.coders.begin(), folder.coders.end(),
                                 [](const CCoder& c) { return c.inCount == 1 && c.outCount == 1; });
  if (chain && folder.packedIns.size() == 1) {
    uint64_t in = folder.packedIns.front();
    for (size_t step = 0; step < folder.coders.size(); ++step) {
      const CCoder& coder = folder.coders[size_t(in)];  // one in stream each: stream i is coder i's
      order.push_back(methodName(coder.id));
      const auto next = std::find_if(folder.bindings.begin(), folder.bindings.end(),
                                     [&coder](const std::pair<uint64_t, uint64_t>& binding) {
                                       return binding.second == coder.firstOut;
                                     });
      if (next == folder.bindings.end()) break;
      in = next->first;
    }
    std::string text;
    for (size_t i = 0; i < order.size(); ++i) text += (i ? ", then " : "") + order[i];
    return "decodes its data with " + text;
  }
  for (const CCoder& coder : folder.coders) order.push_back(methodName(coder.id));
  std::string text;
  for (size_t i = 0; i < order.size(); ++i) text += (i ? ", " : "") + order[i];
  return "binds its coders (" + text + ") otherwise than 7-Zip lays them out";
}

void checkLayout(const CFolder& folder) {
  if (!libraryDecodesAsWritten(folder))
    refuse("a folder of the archive " + describeLayout(folder) +
               ", a layout of coders this system's archive library does not decode as written "
               "(it decodes one coder, a method with one filter after it, or BCJ2 as 7-Zip lays "
               "it out)",
           SevenZipUnsupported);
}

// The coder's method as a stream this system decodes itself, when it is one of those.
bool ownMethod(const CCoder& coder, CSevenZipCoderStream& stream) {
  if (coder.inCount != 1 || coder.outCount != 1) return false;
  if (coder.id == CopyCoder)
    stream.method = CSevenZipCoderStream::Copy;
  else if (coder.id == LzmaCoder)
    stream.method = CSevenZipCoderStream::Lzma;
  else if (coder.id == Lzma2Coder)
    stream.method = CSevenZipCoderStream::Lzma2;
  else if (coder.id == DeflateCoder)
    stream.method = CSevenZipCoderStream::Deflate;
  else if (coder.id == BZip2Coder)
    stream.method = CSevenZipCoderStream::BZip2;
  else
    return false;
  if (coder.properties.size() > sizeof stream.properties) return false;
  stream.propertySize = uint8_t(coder.properties.size());
  std::copy(coder.properties.begin(), coder.properties.end(), stream.properties);
  return true;
}

// The liblzma filter of a filter coder, with its properties as liblzma takes them; false for
// one liblzma lacks or properties it does not take (the archive library then has its say).
bool ownFilter(const CCoder& coder, CSevenZipFolderPlan& plan) {
  if (coder.inCount != 1 || coder.outCount != 1) return false;
  for (const CLzmaFilterId& known : LzmaFilters) {
    if (known.id != coder.id) continue;
    // A branch filter may store where its data starts (4 bytes); delta stores its distance.
    const size_t size = coder.properties.size();
    if (known.filter == LZMA_FILTER_DELTA ? size != 1 : size != 0 && size != 4) return false;
    plan.filter = known.filter;
    plan.filterPropertySize = uint8_t(size);
    std::copy(coder.properties.begin(), coder.properties.end(), plan.filterProperties);
    return true;
  }
  return false;
}

// The coder whose input in stream is.
size_t coderOfInput(const CFolder& folder, uint64_t in) {
  for (size_t i = 0; i < folder.coders.size(); ++i)
    if (in >= folder.coders[i].firstIn && in < folder.coders[i].firstIn + folder.coders[i].inCount)
      return i;
  return 0;
}

// Whether out stream feeds BCJ2.
bool feedsBcj2(const CFolder& folder, uint64_t out) {
  for (const auto& binding : folder.bindings)
    if (binding.second == out && folder.coders[coderOfInput(folder, binding.first)].id == Bcj2)
      return true;
  return false;
}

// How each folder is decoded, and where its packed streams lie (the headers were checked: the
// folders take the packed streams in order, inside the file).
void planFolders(const CStreams& main, CSevenZipEntries& entries) {
  entries.folders.clear();
  entries.coderStreams.clear();
  entries.folders.reserve(main.folders.size());
  uint64_t packIndex = 0, packAt = SignatureHeaderSize + main.packPos;
  for (const CFolder& folder : main.folders) {
    CSevenZipFolderPlan plan;
    plan.unpackSize = folder.unpackSize();
    plan.firstStream = uint32_t(entries.coderStreams.size());
    std::vector<uint64_t> at;
    for (size_t i = 0; i < folder.packedIns.size(); ++i) {
      at.push_back(packAt);
      packAt += main.packSizes[size_t(packIndex + i)];
    }
    auto streamOf = [&](size_t packed, const CCoder& coder, CSevenZipCoderStream& stream) {
      stream.packedAt = at[packed];
      stream.packedSize = main.packSizes[size_t(packIndex + packed)];
      stream.unpackSize = folder.unpackSizes[size_t(coder.firstOut)];
      stream.bcj2Input = feedsBcj2(folder, coder.firstOut);
    };
    CSevenZipCoderStream stream;
    if (folder.packedIns.size() == 1) {
      const size_t first = coderOfInput(folder, folder.packedIns.front());
      if (folder.coders.size() == 1) {
        plan.ownDecoder = ownMethod(folder.coders[first], stream);
      } else if (folder.coders.size() == 2 && ownMethod(folder.coders[first], stream) &&
                 (stream.method == CSevenZipCoderStream::Lzma ||
                  stream.method == CSevenZipCoderStream::Lzma2)) {
        plan.ownDecoder = ownFilter(folder.coders[1 - first], plan);
      }
      if (plan.ownDecoder) {
        streamOf(0, folder.coders[first], stream);
        entries.coderStreams.push_back(stream);
      }
    }
    if (!plan.ownDecoder) {
      plan.filter = 0;
      for (size_t i = 0; i < folder.packedIns.size(); ++i) {
        const CCoder& coder = folder.coders[coderOfInput(folder, folder.packedIns[i])];
        stream = CSevenZipCoderStream();
        if (!ownMethod(coder, stream) || stream.method == CSevenZipCoderStream::Copy) continue;
        streamOf(i, coder, stream);
        entries.coderStreams.push_back(stream);
      }
    }
    plan.streamCount = uint32_t(entries.coderStreams.size() - plan.firstStream);
    // What this system decodes has its window cut to its data (a packed header too): only what
    // the archive library decodes reserves what its coders ask for.
    if (!plan.ownDecoder) checkWorkingMemory(folder);
    packIndex += folder.packedIns.size();
    entries.folders.push_back(plan);
  }
}

// Walks the archive header's items, refusing any count its remaining bytes cannot hold.
class CHeaderWalker {
 public:
  CHeaderWalker(const uint8_t* bytes, size_t size) : begin(bytes), at(bytes), left(size) {}

  size_t position() const { return size_t(at - begin); }
  size_t remaining() const { return left; }

  uint8_t byte() {
    if (left == 0) refuse("the archive header ends early");
    --left;
    return *at++;
  }

  // The header's variable-length number: the leading one bits of the first byte tell how many
  // bytes follow; its remaining bits are the highest of the value.
  uint64_t number() {
    const uint8_t first = byte();
    uint64_t value = 0;
    uint8_t mask = 0x80;
    for (int i = 0; i < 8; ++i, mask >>= 1) {
      if ((first & mask) == 0) return value | (uint64_t(first & (mask - 1)) << (8 * i));
      value |= uint64_t(byte()) << (8 * i);
    }
    return value;
  }

  void skip(uint64_t count) {
    if (count > left) refuse("an item of the archive header runs past its end");
    at += count;
    left -= size_t(count);
  }

  std::vector<uint8_t> bytes(uint64_t count) {
    const uint8_t* start = at;
    skip(count);
    return std::vector<uint8_t>(start, at);
  }

  // A count of items that take at least one byte each of what follows it (plus spare ones
  // that take none).
  uint64_t count(const char* what, uint64_t spare = 0) {
    const uint64_t value = number();
    if (value > uint64_t(left) + spare)
      refuse(std::string("the archive header claims ") + std::to_string(value) + " " + what +
             " in " + std::to_string(left) + " bytes");
    return value;
  }

  // The sections in the order the 7-Zip tool reads them, each once at most: it takes any other
  // order for a broken header. The main streams are kept as they stand for the library.
  void header(CStreams& main) {
    int last = 0;
    for (;;) {
      const uint8_t id = byte();
      if (id == kEnd) return;
      const int order = id == kArchiveProperties       ? 1
                        : id == kAdditionalStreamsInfo ? 2
                        : id == kMainStreamsInfo       ? 3
                        : id == kFilesInfo             ? 4
                                                       : 0;
      if (order == 0) refuse("the archive header holds an unknown section");
      if (order <= last)
        refuse("the archive header's sections are repeated or out of the order 7z archives keep");
      last = order;
      if (id == kArchiveProperties) {
        properties();
      } else if (id == kAdditionalStreamsInfo) {
        CStreams additional;
        streamsInfo(additional);
      } else if (id == kMainStreamsInfo) {
        mainStreamsStart = position() - 1;
        streamsInfo(main);
        mainStreamsEnd = position();
      } else {
        filesInfo(main);
      }
    }
  }

  // The sections in the order the 7-Zip tool reads them, each once at most.
  void streamsInfo(CStreams& streams) {
    streams.base = begin;
    uint8_t last = 0;
    for (;;) {
      const uint8_t id = byte();
      if (id >= kPackInfo && id <= kSubStreamsInfo) {
        if (id <= last)
          refuse("the archive's stream information holds sections repeated or out of order");
        last = id;
      }
      switch (id) {
        case kEnd:
          checkPackedStreams(streams);
          layDataStreams(streams);
          return;
        case kPackInfo:
          packInfo(streams);
          break;
        case kUnpackInfo:
          unpackInfo(streams);
          break;
        case kSubStreamsInfo:
          streams.subStreamsStart = position() - 1;
          subStreamsInfo(streams);
          streams.subStreamsEnd = position();
          break;
        default:
          refuse("the archive's stream information holds an unknown section");
      }
    }
  }

 private:
  // Sections this walker has no use for carry their size.
  void skipProperty() { skip(number()); }

  void properties() {
    while (byte() != kEnd) skipProperty();
  }

  // One per item, checked and then left where they lie (their count the caller has bounded by
  // the header's bytes).
  void storedDigests(CStreams& streams, uint64_t items) {
    streams.storedDigestCount = items;
    streams.storedDigestBits = nullptr;
    uint64_t defined = items;
    if (byte() == 0) {
      streams.storedDigestBits = at;
      if (left < (items + 7) / 8) refuse("the archive header ends early");
      defined = 0;
      for (uint64_t i = 0; i < items; ++i) defined += (at[i / 8] >> (7 - i % 8)) & 1;
      skip((items + 7) / 8);
    }
    streams.storedDigests = at;
    if (left / 4 < defined) refuse("the archive header's checksums run past its end");
    skip(4 * defined);
  }

  // One per item (whose count the caller has bounded by the header's bytes).
  std::vector<CDigest> digestList(size_t items) {
    std::vector<bool> defined(items, true);
    if (byte() == 0) bits(defined);
    std::vector<CDigest> digests(items);
    for (size_t i = 0; i < items; ++i) {
      if (!defined[i]) continue;
      if (left < 4) refuse("the archive header's checksums run past its end");
      digests[i] = CDigest{true, uint32_t(littleEndian(at, 4)), position()};
      skip(4);
    }
    return digests;
  }

  void packInfo(CStreams& streams) {
    streams.packPos = number();
    const uint64_t count = this->count("packed streams");
    for (;;) {
      const uint8_t id = byte();
      if (id == kEnd) return;
      if (id == kSize) {
        streams.packSizes.clear();
        for (uint64_t i = 0; i < count; ++i) streams.packSizes.push_back(number());
      } else if (id == kCrc) {
        streams.packDigests = digestList(size_t(count));
      } else {
        skipProperty();
      }
    }
  }

  void unpackInfo(CStreams& streams) {
    if (byte() != kFolder) refuse("the archive's folder list is missing");
    const uint64_t count = this->count("folders");
    if (byte() != 0)
      refuse("the archive keeps its folders outside its header", SevenZipUnsupported);
    streams.folders.assign(size_t(count), CFolder());
    for (CFolder& folder : streams.folders) readFolder(folder);
    if (byte() != kCodersUnpackSize) refuse("the archive's folder sizes are missing");
    for (CFolder& folder : streams.folders) {
      for (uint64_t i = 0; i < folder.outStreams; ++i) folder.unpackSizes.push_back(number());
      checkFilterSizes(folder);
    }
    for (;;) {
      const uint8_t id = byte();
      if (id == kEnd) return;
      if (id == kCrc) {
        const std::vector<CDigest> digests = digestList(streams.folders.size());
        for (size_t i = 0; i < digests.size(); ++i) streams.folders[i].digest = digests[i];
      } else {
        skipProperty();
      }
    }
  }

  void readFolder(CFolder& folder) {
    const uint64_t coders = count("coders");
    if (coders > MaxFolderCoders)
      refuse("a folder of the archive has " + std::to_string(coders) + " coders, more than the " +
             std::to_string(MaxFolderCoders) + " the 7-Zip tool reads");
    uint64_t inStreams = 0;
    for (uint64_t i = 0; i < coders; ++i) {
      const uint8_t flags = byte();
      // The tool takes a coder with these bits set (once meant for alternative methods, never
      // written) for a feature it lacks, and opens no such archive.
      if (flags & 0xc0)
        refuse("a coder of the archive header has flags 7z archives do not use (" +
               std::to_string(flags) + ")");
      CCoder coder;
      coder.id = bytes(flags & 0x0f);
      uint64_t in = 1, out = 1;
      if (flags & 0x10) {
        // Each stream is bound, packed or unpacked: each takes a byte somewhere after.
        in = count("coder input streams", 1);
        out = count("coder output streams", 1);
      }
      if (flags & 0x20) coder.properties = bytes(number());
      checkLzmaProperties(coder);
      coder.firstOut = folder.outStreams;
      coder.firstIn = inStreams;
      coder.inCount = in;
      coder.outCount = out;
      inStreams += in;
      folder.outStreams += out;
      if (inStreams > uint64_t(left) + 1 || folder.outStreams > uint64_t(left) + 1)
        refuse("the archive header claims more coder streams than it holds");
      folder.coders.push_back(std::move(coder));
    }
    if (folder.outStreams == 0) refuse("an archive folder has no output");
    folder.x86FilterUnderPpmd = uses(folder, X86BranchFilter) && uses(folder, Ppmd);
    const uint64_t bindPairs = folder.outStreams - 1;
    if (bindPairs > left / 2 || inStreams < bindPairs)
      refuse("the archive header claims more coder bindings than it holds");
    // Each stream is bound once at most, to a stream the folder has: the tool opens no archive
    // whose bindings are otherwise, where the library follows them as they come.
    folder.boundOut.assign(size_t(folder.outStreams), false);
    std::vector<bool> boundIn(size_t(inStreams), false);
    for (uint64_t i = 0; i < bindPairs; ++i) {
      const uint64_t in = number(), out = number();
      if (in >= inStreams || out >= folder.outStreams || boundIn[size_t(in)] ||
          folder.boundOut[size_t(out)])
        refuse("a folder of the archive binds its coders' streams wrongly");
      boundIn[size_t(in)] = true;
      folder.boundOut[size_t(out)] = true;
      folder.bindings.emplace_back(in, out);
    }
    checkCoderGraph(folder);
    const uint64_t packed = inStreams - bindPairs;
    if (packed == 0) refuse("a folder of the archive takes no packed stream");
    if (packed == 1) {
      folder.packedIns.push_back(
          uint64_t(std::find(boundIn.begin(), boundIn.end(), false) - boundIn.begin()));
    } else {
      if (packed > left) refuse("the archive header claims more packed streams than it holds");
      for (uint64_t i = 0; i < packed; ++i) {
        const uint64_t in = number();
        if (in >= inStreams || boundIn[size_t(in)])
          refuse("a folder of the archive binds its coders' streams wrongly");
        boundIn[size_t(in)] = true;
        folder.packedIns.push_back(in);
      }
    }
    checkLayout(folder);
  }

  // The bindings make a tree from the coder giving the folder's output: every coder is in it,
  // and none feeds itself, through others or not.
  static void checkCoderGraph(const CFolder& folder) {
    std::vector<int> state(folder.coders.size(), 0);  // 1 while walked, 2 once done
    auto ownerOf = [&folder](uint64_t out) {
      size_t owner = 0;
      for (size_t i = 0; i < folder.coders.size(); ++i)
        if (folder.coders[i].firstOut <= out) owner = i;
      return owner;
    };
    std::function<void(size_t)> walk = [&](size_t coder) {
      if (state[coder] == 1) refuse("a folder of the archive binds a coder to its own output");
      if (state[coder] == 2) return;
      state[coder] = 1;
      const CCoder& from = folder.coders[coder];
      for (const auto& binding : folder.bindings)
        if (binding.first >= from.firstIn && binding.first < from.firstIn + from.inCount)
          walk(ownerOf(binding.second));
      state[coder] = 2;
    };
    for (size_t out = 0; out < folder.boundOut.size(); ++out)
      if (!folder.boundOut[out]) walk(ownerOf(out));
    if (std::find(state.begin(), state.end(), 0) != state.end())
      refuse("a coder of an archive folder gives nothing to the folder's output");
  }

  static bool uses(const CFolder& folder, const std::vector<uint8_t>& method) {
    return std::any_of(folder.coders.begin(), folder.coders.end(),
                       [&method](const CCoder& coder) { return coder.id == method; });
  }

  void subStreamsInfo(CStreams& streams) {
    for (;;) {
      const uint8_t id = byte();
      if (id == kEnd) return;
      if (id == kNumUnpackStream) {
        // Every file after the first of a folder has its size written: one byte at least.
        uint64_t sized = 0;
        for (CFolder& folder : streams.folders) {
          folder.unpackStreams = count("files in a folder", 1);
          sized += folder.unpackStreams ? folder.unpackStreams - 1 : 0;
          if (sized > left) refuse("the archive header claims more files than it holds");
        }
      } else if (id == kSize) {
        streams.storedSizes = at;
        streams.storedSizeCount = 0;
        for (const CFolder& folder : streams.folders)
          for (uint64_t i = 1; i < folder.unpackStreams; ++i, ++streams.storedSizeCount) number();
      } else if (id == kCrc) {
        uint64_t unknown = 0;
        for (const CFolder& folder : streams.folders)
          if (folder.unpackStreams != 1 || !folder.digest.defined) unknown += folder.unpackStreams;
        storedDigests(streams, unknown);
      } else {
        skipProperty();
      }
    }
  }

  // The entries' properties, read once all are met: the empty-file and deletion-marker bits have
  // one bit for each entry without data, which the empty-stream bits tell. Files beyond those
  // with data need a bit each in the empty-stream vector.
  void filesInfo(const CStreams& main) {
    const uint64_t files = number();
    if (files > main.streams() && files / 8 > left)
      refuse("the archive header claims " + std::to_string(files) + " files in " +
             std::to_string(left) + " bytes");
    fileCount = size_t(files);
    std::vector<bool> emptyStream(fileCount, false);
    CHeaderWalker emptyFiles(nullptr, 0), markers(nullptr, 0), attributes(nullptr, 0),
        startPositions(nullptr, 0);
    uint64_t met = 0;  // a bit for each known property of the entries met
    for (;;) {
      // An id is a number like any other: one of 0x80 or more takes more bytes.
      const uint64_t id = number();
      if (id == kEnd) break;
      const uint64_t size = number();
      const uint8_t* start = at;
      skip(size);
      CHeaderWalker property(start, size_t(size));
      property.exactProperties = exactProperties;
      if ((id >= kEmptyStream && id <= kAttributes) || id == kStartPos) {
        if (met & (uint64_t(1) << id))
          refuse(std::string("the archive header gives the entries' ") + propertyName(id) +
                 " twice");
        met |= uint64_t(1) << id;
      }
      if (id == kEmptyStream) {
        // The tool reads the bits that follow them as bits over no entry.
        if (emptyFiles.begin || markers.begin)
          refuse(std::string("the archive header gives its ") +
                 (emptyFiles.begin ? "empty-file" : "deletion-marker") +
                 " bits before the empty-stream bits they count on");
        property.bits(emptyStream);
        property.expectEnd("empty-stream");
      } else if (id == kName) {
        property.checkNames(fileCount);
        hasNames = true;
        namesAt = size_t(start - begin) + 1;
        namesEnd = size_t(start - begin) + size_t(size);
      } else if (id == kEmptyFile) {
        emptyFiles = property;
      } else if (id == kAnti) {
        markers = property;
      } else if (id == kAttributes) {
        attributes = property;
      } else if (id == kCTime || id == kATime || id == kMTime) {
        property.values(fileCount, 8, "time");
      } else if (id == kStartPos) {
        startPositions = property;
      } else if (id == kDummy) {
        // The tool's padding: anything but zeros in it is damage.
        if (std::any_of(start, start + size, [](uint8_t value) { return value != 0; }))
          refuse("the archive header's padding holds other bytes than zeros");
      } else {
        ignore(id);
      }
    }
    const size_t empty = size_t(std::count(emptyStream.begin(), emptyStream.end(), true));
    std::vector<bool> emptyFile(empty, false), marker(empty, false);
    emptyFiles.presentBits(emptyFile, "empty-file");
    markers.presentBits(marker, "deletion-marker");
    checkDataStreams(main, emptyStream);
    planFolders(main, entries);
    CValues attributeValues, starts;
    if (attributes.begin) attributeValues = attributes.values(fileCount, 4, "attribute");
    if (startPositions.begin) starts = startPositions.values(fileCount, 8, "start position");
    describeEntries(main, CEmptyEntries{emptyStream, emptyFile, marker}, attributeValues, starts);
    keepFolderChecksums(main);
  }

 public:
  // Properties the tool skips with the warning "Unsupported feature", each kind once.
  std::vector<std::string> ignoredProperties;

 private:
  void ignore(uint64_t id) {
    std::string text = id == 0x16 ? "a comment" : "a property of id " + std::to_string(id);
    if (std::find(ignoredProperties.begin(), ignoredProperties.end(), text) ==
        ignoredProperties.end())
      ignoredProperties.push_back(std::move(text));
  }

 public:
  // What the check keeps of the entries, and what the library is told of those it gives: the
  // bits and attributes of each, in the header's forms.
  CSevenZipEntries entries;
  // Where the main streams lie in the walked header, from their id on.
  size_t mainStreamsStart = 0, mainStreamsEnd = 0;
  // Where the walked header lies in the archive, when it is there as it is (not packed): a
  // stored checksum found wrong is told by its place.
  uint64_t fileBase = 0;
  // Format version 0.3 on: each file property holds exactly what its items take.
  bool exactProperties = false;

 private:
  size_t fileCount = 0;
  bool hasNames = false;
  size_t namesAt = 0;  // the first name's first byte in the walked header

  void bits(std::vector<bool>& flags) {
    for (size_t i = 0; i < flags.size(); i += 8) {
      const uint8_t bits = byte();
      for (size_t bit = 0; bit < 8 && i + bit < flags.size(); ++bit)
        flags[i + bit] = (bits & (0x80 >> bit)) != 0;
    }
  }

  // A property that is stored (its walker has bytes to walk) holds its bits, and no more.
  void presentBits(std::vector<bool>& flags, const char* what) {
    if (!begin) return;
    bits(flags);
    expectEnd(what);
  }

  // Zero-terminated UTF-16 names, exactly one per entry, filling the field: a name with a NUL
  // inside would be two, and every name after it would fall on the next entry's data.
  void checkNames(size_t entryCount) {
    if (byte() != 0) refuse("the archive header keeps its names outside it");
    if (left % 2 != 0) refuse("the archive header's names take an odd number of bytes");
    if (left > 0 && (at[left - 2] != 0 || at[left - 1] != 0))
      refuse("the last name in the archive header has no terminator");
    size_t count = 0;
    for (size_t i = 0; i < left; i += 2)
      if (at[i] == 0 && at[i + 1] == 0) ++count;
    if (count != entryCount)
      refuse("the archive header's names field holds " + std::to_string(count) + " names for its " +
             std::to_string(entryCount) + " entries (a name with a NUL inside, or one missing)");
  }

  // How the entry is named in a refusal: its name is found by walking the names before it.
  std::string entryName(size_t index) const {
    const std::string number = "entry " + std::to_string(index + 1);
    if (!hasNames) return number;
    const uint8_t* name = begin + namesAt;
    for (size_t i = 0; i < index; ++i) name = pastName(name);
    std::vector<uint32_t> units;
    for (; name[0] != 0 || name[1] != 0; name += 2)
      units.push_back(uint32_t(littleEndian(name, 2)));
    return units.empty() ? number : number + " (" + utf8Of(units) + ")";
  }

  // 7-Zip refuses a property holding more than its items since format version 0.3.
  void expectEnd(const char* what) {
    if (exactProperties && left != 0)
      refuse(std::string("the archive header's ") + what +
             " property holds more bytes than its entries need");
  }

  // A property of one value per entry, for some of them, with a flag telling that it is stored:
  // checked whole, and read entry by entry.
  struct CValues {
    std::vector<bool> defined;
    const uint8_t* at = nullptr;
    int width = 0;
    size_t entry = 0;
    // The next entry's value, if it has one.
    bool next(uint64_t& value) {
      if (entry == defined.size() || !defined[entry++]) return false;
      value = littleEndian(at, width);
      at += width;
      return true;
    }
  };

  CValues values(size_t count, int width, const char* what) {
    CValues result;
    result.defined.assign(count, true);
    if (byte() == 0) bits(result.defined);
    if (byte() != 0)
      refuse(std::string("the archive header keeps its ") + what + " values outside it");
    const size_t stored = size_t(std::count(result.defined.begin(), result.defined.end(), true));
    result.at = at;
    result.width = width;
    if (left / size_t(width) < stored)
      refuse(std::string("the archive header's ") + what + " values run past their property");
    skip(stored * size_t(width));
    expectEnd(what);
    return result;
  }

  // Entries with data take the data streams one to one, and the tool checks every stored
  // checksum, an empty stream's too: the archive library skips an empty file's, so that a size
  // changed to 0 would read as an empty file.
  void checkDataStreams(const CStreams& main, const std::vector<bool>& emptyStream) {
    const size_t withData =
        fileCount - size_t(std::count(emptyStream.begin(), emptyStream.end(), true));
    if (withData != main.streams())
      refuse("the archive header has " + std::to_string(withData) + " entries with data for " +
             std::to_string(main.streams()) + " data streams");
    CDataStreams streams(main);
    CDataStream data;
    for (size_t i = 0; i < fileCount; ++i) {
      if (emptyStream[i]) continue;
      streams.next(data);
      if (data.size == 0 && data.digest.defined && data.digest.crc != 0)
        throw CRefusal{
            SevenZipCrcError,
            "the data of " + entryName(i) + ", stored as 0 bytes, does not match its checksum",
            fileBase ? fileBase + data.digest.at : 0, 0};
    }
  }

  // What the attributes say must agree with what the empty-stream and empty-file bits say,
  // which the tool goes by where the archive library goes by the attributes.
  void checkAttributes(size_t i, uint32_t value, const CDataStream* data) {
    const bool hasData = data != nullptr;
    const uint64_t size = hasData ? data->size : 0;
    const uint32_t type = (value & UnixModeAttribute) ? (value >> 16) & UnixTypeMask : 0;
    // The tool takes the high half for a Unix mode only when the flag says so; the library
    // takes it all the same.
    if (!(value & UnixModeAttribute) && (value >> 16) != 0)
      refuse(entryName(i) + "'s attributes hold a Unix mode without the flag that marks one");
    if ((value & FolderAttribute) || type == UnixFolder)
      refuse(entryName(i) + " is stored as a file, but its attributes (" + hexOf(value) +
             ") mark a folder: " +
             (type == UnixFolder ? "their Unix mode is a folder's"
                                 : "the Windows folder bit (0x10) is set"));
    if (!hasData && type == UnixLink)
      refuse(entryName(i) + " is stored as an empty file, but its attributes mark a link");
    if (hasData && type == UnixLink && size >= MaxLinkTarget)
      refuse(entryName(i) + " holds " + std::to_string(size) +
             " bytes, too many for the link its attributes mark it as");
    // A device holds no data of its own: the tool extracts one that has some as a file, where
    // the library gives a device.
    if (hasData && (type == UnixCharDevice || type == UnixBlockDevice))
      refuse(entryName(i) + " holds data, but its attributes mark a device");
    // A link stored with its Unix mode may carry the reparse bit too (py7zr writes both), and is
    // a link all the same: only without that mode is its data a Windows reparse point's.
    if (hasData && (value & ReparsePointAttribute) && type != UnixLink)
      refuse(entryName(i) + " holds data, but its attributes mark a Windows reparse point");
  }

  struct CEmptyEntries {
    const std::vector<bool>& emptyStream;  // per entry
    const std::vector<bool>& emptyFile;    // per entry without data
    const std::vector<bool>& marker;       // per entry without data
  };

  // Each entry in turn: checked, and kept in a few bytes (what a file needs, a few more).
  void describeEntries(const CStreams& main, const CEmptyEntries& empty, CValues& attributeValues,
                       CValues& starts) {
    entries.kinds.reserve(fileCount);
    entries.given.reserve(size_t(main.streams()) +
                          size_t(std::count(empty.emptyFile.begin(), empty.emptyFile.end(), true)));
    std::vector<int64_t> kindOfFolder(main.folders.size(), -1);
    size_t emptyIndex = 0;
    CDataStreams streams(main);
    CDataStream stream;
    for (size_t i = 0; i < fileCount; ++i) {
      const CDataStream* data = nullptr;
      if (!empty.emptyStream[i] && streams.next(stream)) data = &stream;
      bool isMarker = false, isFolder = false;
      if (!data) {
        isMarker = empty.marker[emptyIndex];
        isFolder = !empty.emptyFile[emptyIndex] && !isMarker;
        ++emptyIndex;
      }
      uint64_t value = 0;
      const bool hasAttribute = attributeValues.next(value);
      uint64_t startPosition = 0;
      // The tool extracts no such entry ("Unsupported Method"), nor does this system.
      if (starts.next(startPosition))
        refuse(entryName(i) +
                   " is stored from a start position within its data, which 7z "
                   "readers do not extract",
               SevenZipUnsupported);
      if (isFolder || isMarker) {
        entries.kinds.push_back(isFolder ? CSevenZipEntries::Folder
                                         : CSevenZipEntries::DeletionMarker);
        continue;
      }
      if (hasAttribute) checkAttributes(i, uint32_t(value), data);
      entries.kinds.push_back(CSevenZipEntries::Given);
      CSevenZipEntries::CGiven given;
      given.hasData = data != nullptr;
      given.link =
          hasAttribute && (value & UnixModeAttribute) && ((value >> 16) & UnixTypeMask) == UnixLink;
      if (data) {
        given.size = data->size;
        given.folder = data->folder;
        given.checksummed = data->digest.defined;
        given.checksum = data->digest.crc;
        int64_t& kind = kindOfFolder[data->folder];
        if (kind < 0)
          kind = folderKind(main.folders[data->folder], !entries.folders[data->folder].ownDecoder);
        given.folderKind = uint32_t(kind);
      }
      entries.given.push_back(given);
    }
  }

  // A one-file folder's checksum is its file's; a folder of several files may have one of its
  // own, which the reader holds their data to as a whole.
  void keepFolderChecksums(const CStreams& main) {
    for (size_t i = 0; i < main.folders.size(); ++i) {
      const CFolder& folder = main.folders[i];
      if (folder.unpackStreams > 1 && folder.digest.defined)
        entries.folderChecksums.push_back({uint32_t(i), folder.digest.crc, folder.unpackStreams});
    }
  }

  // The kinds of folders, each described once.
  int64_t folderKind(const CFolder& folder, bool libraryDecodes) {
    CSevenZipEntries::CFolderKind kind;
    kind.methods = describeMethods(folder.coders);
    kind.x86FilterUnderPpmd = folder.x86FilterUnderPpmd;
    kind.libraryDecodes = libraryDecodes;
    std::vector<CSevenZipEntries::CFolderKind>& kinds = entries.folderKinds;
    for (size_t i = 0; i < kinds.size(); ++i)
      if (kinds[i].methods == kind.methods &&
          kinds[i].x86FilterUnderPpmd == kind.x86FilterUnderPpmd &&
          kinds[i].libraryDecodes == kind.libraryDecodes)
        return int64_t(i);
    kinds.push_back(std::move(kind));
    return int64_t(kinds.size() - 1);
  }

 public:
  // The walked header's names, for the entries kept.
  size_t namesEnd = 0;  // past the last name's terminator
  void keepNames() {
    entries.hasNames = hasNames;
    entries.namesAt = namesAt;
  }

  const uint8_t* begin;
  const uint8_t* at;
  size_t left;
};

template <typename Bytes>
uint32_t crc32(const Bytes& bytes) {
  return sevenZipChecksum(bytes.data(), bytes.size());
}

// The archive's bytes, read whole before the check.
struct CArchiveView {
  const uint8_t* bytes;
  size_t size;

  // Callers have checked that the range lies inside.
  CHeaderBytes range(uint64_t offset, uint64_t count) const {
    return CHeaderBytes(bytes + offset, bytes + offset + count);
  }
};

// The LZMA or LZMA2 filter of a coder, its window no larger than needed. LZMA is told the size
// it unpacks to, so that the decoder checks that its data ends there: the last bytes of an LZMA
// stream change no decoded byte, and only that check finds them damaged.
lzma_filter lzmaFilter(const CCoder& coder, uint64_t unpackSize) {
  lzma_filter filter{};
  if (coder.id == LzmaCoder)
    filter.id = LZMA_FILTER_LZMA1EXT;
  else if (coder.id == Lzma2Coder)
    filter.id = LZMA_FILTER_LZMA2;
  else
    refuse("the archive header is packed with a method other than LZMA", SevenZipUnsupported);
  if (lzma_properties_decode(&filter, nullptr, coder.properties.data(), coder.properties.size()) !=
      LZMA_OK)
    refuse("the archive header's LZMA properties are invalid");
  auto* options = static_cast<lzma_options_lzma*>(filter.options);
  const uint64_t window = std::max<uint64_t>(unpackSize, MinDictionary);
  if (options->dict_size > window) options->dict_size = uint32_t(window);
  if (filter.id == LZMA_FILTER_LZMA1EXT) {
    // 7-Zip may end LZMA data with an end marker too.
    options->ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
    lzma_set_ext_size(*options, unpackSize);
  }
  return filter;
}

// Unpacks unpackSize bytes, straight into room that is not zeroed first; where that much cannot
// be had at once (a damaged size), the room grows with what the data really yields. Packed data
// that does not end where the header's sizes say, packed or unpacked, is damaged like any other.
CHeaderBytes unpack(const CCoder& coder, const uint8_t* packed, uint64_t packedSize,
                    uint64_t unpackSize) {
  if (coder.id == CopyCoder) {
    // The stream information checked that Copy is given what it gives.
    return CHeaderBytes(packed, packed + packedSize);
  }
  lzma_filter filters[2] = {lzmaFilter(coder, unpackSize), {LZMA_VLI_UNKNOWN, nullptr}};
  lzma_stream stream = LZMA_STREAM_INIT;
  const lzma_ret started = lzma_raw_decoder(&stream, filters);
  std::free(filters[0].options);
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

// Where a packed header's packed data lies, from the end of the signature header.
struct CPackedRange {
  uint64_t begin = 0, end = 0;
};

// A packed header describes one folder holding the real header. base is where the bytes the
// walker reads lie in the archive.
CHeaderBytes unpackHeader(const CArchiveView& archive, uint64_t room, CHeaderWalker& walker,
                          uint64_t base, CPackedRange& range) {
  CStreams streams;
  walker.streamsInfo(streams);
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
  const uint8_t* packed = archive.bytes + SignatureHeaderSize + streams.packPos;
  if (!streams.packDigests.empty() && streams.packDigests.front().defined)
    compareChecksum(streams.packDigests.front().crc, sevenZipChecksum(packed, size_t(packedSize)),
                    "packed header", base + streams.packDigests.front().at);
  CHeaderBytes header = unpack(folder.coders.front(), packed, packedSize, unpackSize);
  if (folder.digest.defined)
    compareChecksum(folder.digest.crc, crc32(header), "unpacked header", base + folder.digest.at);
  return header;
}

// The library takes packed data that the file does not hold for data cut short, which after
// this check can only be damaged data.
void checkPackedData(const CStreams& main, uint64_t room, uint64_t headerAt,
                     const CPackedRange& packedHeader) {
  uint64_t end = main.packPos;
  for (uint64_t size : main.packSizes) {
    if (end > room || size > room - end) refuse("the archive's packed data lies outside the file");
    end += size;
  }
  if (end > room) refuse("the archive's packed data lies outside the file");
  // The tool opens no archive whose packed data runs on into the header after it, or into the
  // packed header's data.
  if (end > headerAt) refuse("the archive's packed data runs into its header");
  if (end > main.packPos && main.packPos < packedHeader.end && packedHeader.begin < end)
    refuse("the archive's packed data runs into its packed header");
}

void appendNumber(std::vector<uint8_t>& out, uint64_t value) {
  for (int extra = 0; extra < 8; ++extra) {
    if (value < (uint64_t(1) << (7 * extra + 7))) {
      out.push_back(uint8_t(0xff00 >> extra) | uint8_t(value >> (8 * extra)));
      for (int i = 0; i < extra; ++i) out.push_back(uint8_t(value >> (8 * i)));
      return;
    }
  }
  out.push_back(0xff);
  for (int i = 0; i < 8; ++i) out.push_back(uint8_t(value >> (8 * i)));
}

void appendLittleEndian(std::vector<uint8_t>& out, uint64_t value, int size) {
  for (int i = 0; i < size; ++i) out.push_back(uint8_t(value >> (8 * i)));
}

// A folder record of the archive header, as the 7z format writes one.
void appendFolder(std::vector<uint8_t>& out, const CFolder& folder) {
  appendNumber(out, folder.coders.size());
  for (const CCoder& coder : folder.coders) {
    const bool complex = coder.inCount != 1 || coder.outCount != 1;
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
  if (folder.packedIns.size() > 1)
    for (uint64_t in : folder.packedIns) appendNumber(out, in);
}

// The archive the library reads: the folders it decodes that hold files, with their packed
// streams one after the other, and one entry for each (see CSevenZipHeaderCheck::libraryArchive).
void standInForLibrary(const CArchiveView& archive, const CStreams& main,
                       const CSevenZipEntries& entries, CSevenZipHeaderCheck& result) {
  std::vector<uint8_t> data, folders, sizes, unpackSizes;
  size_t count = 0, streams = 0;
  uint64_t packIndex = 0, packAt = SignatureHeaderSize + main.packPos;
  for (size_t i = 0; i < main.folders.size(); ++i) {
    const CFolder& folder = main.folders[i];
    const bool chosen = folder.unpackStreams > 0 && !entries.folders[i].ownDecoder;
    for (size_t stream = 0; stream < folder.packedIns.size(); ++stream, ++packIndex) {
      const uint64_t size = main.packSizes[size_t(packIndex)];
      if (chosen) {
        data.insert(data.end(), archive.bytes + packAt, archive.bytes + packAt + size);
        appendNumber(sizes, size);
        ++streams;
      }
      packAt += size;
    }
    if (!chosen) continue;
    ++count;
    appendFolder(folders, folder);
    for (uint64_t size : folder.unpackSizes) appendNumber(unpackSizes, size);
  }
  if (count == 0) return;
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
  header.insert(header.end(), count, 1);
  header.insert(header.end(), {kEnd, kEnd, kFilesInfo});
  appendNumber(header, count);
  header.insert(header.end(), {kEnd, kEnd});
  std::vector<uint8_t> next;
  appendLittleEndian(next, data.size(), 8);
  appendLittleEndian(next, header.size(), 8);
  appendLittleEndian(next, crc32(header), 4);
  std::vector<uint8_t>& out = result.libraryArchive;
  out.reserve(SignatureHeaderSize + data.size() + header.size());
  out.assign(archive.bytes, archive.bytes + 8);
  appendLittleEndian(out, crc32(next), 4);
  out.insert(out.end(), next.begin(), next.end());
  out.insert(out.end(), data.begin(), data.end());
  out.insert(out.end(), header.begin(), header.end());
}

// Walks the (unpacked) archive header, whose first byte has been read, and keeps it where its
// entries' names are read from.
void walkHeader(const CArchiveView& archive, CHeaderBytes& header, CHeaderWalker& walker,
                uint64_t room, uint64_t headerAt, const CPackedRange& packedHeader,
                CSevenZipHeaderCheck& result) {
  CStreams main;
  walker.header(main);
  // The tool reads a header to its last byte; what lies past its end was read as something else
  // where the library reads it.
  if (walker.remaining() != 0)
    refuse("the archive header holds " + std::to_string(walker.remaining()) +
           " bytes past its end");
  checkPackedData(main, room, headerAt, packedHeader);
  // A header without files still names its folders' coders.
  if (walker.entries.folders.size() != main.folders.size()) planFolders(main, walker.entries);
  standInForLibrary(archive, main, walker.entries, result);
  walker.keepNames();
  result.ignoredProperties = std::move(walker.ignoredProperties);
  result.entries = std::move(walker.entries);
  if (!result.entries.hasNames) return;
  // The names are all that is read of the header from here on: where the rest of it is more than
  // a quarter of it (times, attributes, sizes), the names alone are kept.
  const size_t namesSize = walker.namesEnd - result.entries.namesAt;
  if (namesSize / 3 < header.size() / 4) {
    result.entries.header.assign(header.begin() + ptrdiff_t(result.entries.namesAt),
                                 header.begin() + ptrdiff_t(walker.namesEnd));
    result.entries.namesAt = 0;
  } else {
    result.entries.header = std::move(header);
  }
}

// The signature, format version, the archive header's place and size and the header's checksum.
// A file cut inside it is said to be so: the library gives no reason for it.
void checkStartHeader(const CArchiveView& archive) {
  const uint8_t* start = archive.bytes;
  if (archive.size < SignatureHeaderSize)
    refuse("the archive ends inside its start header, after " + std::to_string(archive.size) +
           " of its " + std::to_string(SignatureHeaderSize) + " bytes");
  // 7-Zip has written major version 0 from the first; it refuses any other, as does this check.
  if (start[6] != 0)
    refuse("the archive's start header names format version " + std::to_string(start[6]) + "." +
           std::to_string(start[7]) + "; 7z archives are of version 0");
  compareChecksum(uint32_t(littleEndian(start + 8, 4)), lzma_crc32(start + 12, 20, 0),
                  "start header", 8);
}

// The tool opens an archive behind a stub only where the archive ends the file.
void checkEndsTheFile(const CArchiveView& archive, uint64_t offset, uint64_t size) {
  const uint64_t end = SignatureHeaderSize + offset + size;
  if (end != archive.size)
    refuse("the archive behind an executable stub ends " + std::to_string(end) +
           " bytes in, short of the " + std::to_string(archive.size) +
           " that follow the stub: the 7-Zip tool opens an archive behind a stub only when it "
           "ends the file");
}

// Fills result's findings; a refusal is thrown.
void checkHeaders(const CArchiveView& archive, bool behindStub, CSevenZipHeaderCheck& result) {
  // Files that are no 7z archive at all are the library's to name.
  if (archive.size < sizeof Signature ||
      std::memcmp(archive.bytes, Signature, sizeof Signature) != 0)
    return;
  checkStartHeader(archive);
  const uint8_t* start = archive.bytes;
  // The archive header lies nextHeaderSize bytes at nextHeaderOffset past the signature header.
  // The library sizes buffers from both before it learns where the file ends.
  const uint64_t offset = littleEndian(start + 12, 8), size = littleEndian(start + 20, 8);
  const uint64_t room = uint64_t(archive.size) - SignatureHeaderSize;
  if (offset > room || size > room - offset) {
    result.headerPastEnd = true;
    refuse("the archive header (" + std::to_string(size) + " bytes at offset " +
           std::to_string(offset) + ") lies outside the file of " + std::to_string(archive.size) +
           " bytes");
  }
  if (size == 0) {
    // An empty archive. The tool takes one whose start header says more for no archive, where
    // the library would read on from the offset given and find nothing.
    if (offset != 0)
      refuse("the archive's start header gives its header no bytes, at offset " +
             std::to_string(offset) + ", where an empty archive's lies at 0");
    compareChecksum(uint32_t(littleEndian(start + 28, 4)), 0, "empty header", 28);
    if (behindStub) checkEndsTheFile(archive, offset, size);
    result.sevenZip = true;
    return;
  }
  const uint64_t base = SignatureHeaderSize + offset;
  CHeaderBytes header = archive.range(base, size);
  compareChecksum(uint32_t(littleEndian(start + 28, 4)), crc32(header), "header", 28);
  CHeaderWalker outer(header.data(), header.size());
  const bool exact = start[7] > 2;
  outer.exactProperties = exact;
  outer.fileBase = base;
  const uint8_t kind = outer.byte();
  CPackedRange packedHeader;
  if (kind == kEncodedHeader) {
    header = unpackHeader(archive, room, outer, base, packedHeader);
    CHeaderWalker inner(header.data(), header.size());
    inner.exactProperties = exact;
    if (inner.byte() != kHeader) refuse("the archive's unpacked header is no header");
    walkHeader(archive, header, inner, room, offset, packedHeader, result);
  } else if (kind == kHeader) {
    walkHeader(archive, header, outer, room, offset, packedHeader, result);
  } else {
    // A header of no kind the format has: the library names it, reading the archive as it is.
    if (behindStub) checkEndsTheFile(archive, offset, size);
    return;
  }
  if (behindStub) checkEndsTheFile(archive, offset, size);
  result.sevenZip = true;
}

// Self-extractors are Windows programs (MZ) or ELF ones.
bool startsAsExecutable(const uint8_t* bytes, size_t size) {
  static const uint8_t pe[] = {'M', 'Z'};
  static const uint8_t elf[] = {0x7f, 'E', 'L', 'F'};
  return (size >= sizeof pe && std::memcmp(bytes, pe, sizeof pe) == 0) ||
         (size >= sizeof elf && std::memcmp(bytes, elf, sizeof elf) == 0);
}

bool startHeaderMatches(const uint8_t* start, size_t size) {
  return size >= SignatureHeaderSize && littleEndian(start + 8, 4) == lzma_crc32(start + 12, 20, 0);
}

// Where the archive starts: at the first byte, or behind a stub at the first signature whose
// start header matches its checksum, or else at the first signature, whose damage is then told
// as the archive alone would tell it.
size_t archiveStart(const uint8_t* bytes, size_t size) {
  const uint8_t* end = bytes + size;
  const uint8_t* first = nullptr;
  for (const uint8_t* at = bytes; size_t(end - at) >= sizeof Signature; ++at) {
    at = static_cast<const uint8_t*>(::memmem(at, size_t(end - at), Signature, sizeof Signature));
    if (!at) break;
    if (at == bytes || startHeaderMatches(at, size_t(end - at))) return size_t(at - bytes);
    if (!first) first = at;
  }
  return first ? size_t(first - bytes) : 0;
}

}  // namespace

CSevenZipHeaderCheck checkSevenZipHeaders(const uint8_t* bytes, size_t size) {
  CSevenZipHeaderCheck result;
  result.archiveOffset = archiveStart(bytes, size);
  try {
    // The tool looks for an archive behind other bytes only when they are a program's.
    if (result.archiveOffset > 0 && !startsAsExecutable(bytes, size))
      refuse("the archive's signature lies " + std::to_string(result.archiveOffset) +
             " bytes into the file, behind bytes that are no executable stub: the 7-Zip tool "
             "opens an archive past the start of a file only behind a program (a "
             "self-extractor's)");
    checkHeaders(CArchiveView{bytes + result.archiveOffset, size - size_t(result.archiveOffset)},
                 result.archiveOffset > 0, result);
  } catch (const CRefusal& refusal) {
    result.errorCode = refusal.errorCode;
    result.reason = refusal.reason;
    // 0 stays 0: the checksum lies in a packed header, not among the archive's bytes.
    if (refusal.checksumOffset != 0)
      result.checksumOffset = result.archiveOffset + refusal.checksumOffset;
    result.computedChecksum = refusal.computedChecksum;
  } catch (const std::bad_alloc&) {
    result.errorCode = SevenZipOutOfMemory;
    result.reason = "the archive header does not fit in memory";
  }
  if (result.errorCode != 0) {
    result.entries = CSevenZipEntries();
    result.ignoredProperties.clear();
    result.libraryArchive.clear();
  }
  return result;
}

bool CSevenZipEntries::next(CCursor& cursor, CSevenZipEntryInfo& info) const {
  if (cursor.entry == kinds.size()) return false;
  if (cursor.entry == 0) cursor.nameAt = namesAt;
  // Cleared field by field, so that its strings keep their room from entry to entry.
  info.storedName.clear();
  info.methods.clear();
  info.x86FilterUnderPpmd = info.libraryDecodes = info.checksummed = info.link = info.hasData =
      false;
  info.checksum = info.folder = 0;
  info.size = 0;
  const EKind kind = EKind(kinds[cursor.entry++]);
  info.directory = kind == Folder;
  info.deletionMarker = kind == DeletionMarker;
  // Names follow one another, each ended by a NUL unit; the check counted them.
  if (hasNames) {
    const uint8_t* name = header.data() + cursor.nameAt;
    const uint8_t* end = name;
    while (end[0] != 0 || end[1] != 0) end += 2;
    if (kind != Folder) {
      info.storedName.resize(size_t(end - name) / 2);
      for (size_t unit = 0; unit < info.storedName.size(); ++unit)
        info.storedName[unit] = char16_t(name[2 * unit] | (name[2 * unit + 1] << 8));
    }
    cursor.nameAt += uint64_t(end - name) + 2;
  }
  info.named = !info.storedName.empty();
  if (kind != Given) return true;
  const CGiven& item = given[cursor.given++];
  info.checksummed = item.checksummed;
  info.checksum = item.checksum;
  info.link = item.link;
  info.hasData = item.hasData;
  info.size = item.size;
  info.folder = item.folder;
  if (item.hasData) {
    const CFolderKind& folder = folderKinds[item.folderKind];
    info.methods = folder.methods;
    info.x86FilterUnderPpmd = folder.x86FilterUnderPpmd;
    info.libraryDecodes = folder.libraryDecodes;
  }
  return true;
}

const CSevenZipEntries::CFolderChecksum* CSevenZipEntries::folderChecksum(uint32_t folder) const {
  const auto found = std::lower_bound(
      folderChecksums.begin(), folderChecksums.end(), folder,
      [](const CFolderChecksum& kept, uint32_t wanted) { return kept.folder < wanted; });
  return found != folderChecksums.end() && found->folder == folder ? &*found : nullptr;
}

void preferHugePages(void* data, size_t size) {
  constexpr uintptr_t Huge = uintptr_t(2) << 20;
  const uintptr_t begin = (uintptr_t(data) + Huge - 1) & ~(Huge - 1);
  const uintptr_t end = (uintptr_t(data) + size) & ~(Huge - 1);
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

uint32_t sevenZipChecksum(const void* data, size_t size, uint32_t checksum) {
  // zlib's, which on this system's processors runs three times as fast as liblzma's.
  const auto* bytes = static_cast<const Bytef*>(data);
  uLong crc = checksum;
  while (size > 0) {
    const uInt step = uInt(std::min<size_t>(size, size_t(1) << 30));
    crc = ::crc32(crc, bytes, step);
    bytes += step;
    size -= step;
  }
  return uint32_t(crc);
}

}  // namespace Util
