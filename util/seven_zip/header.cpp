#include "util/seven_zip/header.h"

#include <lzma.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "util/seven_zip/folders.h"
#include "util/seven_zip/library_archive.h"
#include "util/seven_zip/names.h"
#include "util/seven_zip/packed_header.h"

namespace Util {

namespace {

using namespace SevenZip;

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
// The most coders a folder of the 7-Zip tool's archives has: it reads no more.
constexpr uint64_t MaxFolderCoders = 64;

// The bytes every archive starts with. The 7-Zip tool keeps them out of its self-extractor stubs,
// so that a search for them meets the archive's first.
const uint8_t Signature[6] = {'7', 'z', 0xbc, 0xaf, 0x27, 0x1c};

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
      checkCoderProperties(coder);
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
          kind =
              folderKind(main.folders[data->folder], !entries.folders[data->folder].ownDecoder());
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

// Walks the (unpacked) archive header, whose first byte has been read, and keeps it where its
// entries' names are read from.
void walkHeader(const CSevenZipSource& archive, CHeaderBytes& header, CHeaderWalker& walker,
                uint64_t headerAt, const CPackedRange& packedHeader, CSevenZipHeaderCheck& result) {
  CStreams main;
  walker.header(main);
  // The tool reads a header to its last byte; what lies past its end was read as something else
  // where the library reads it.
  if (walker.remaining() != 0)
    refuse("the archive header holds " + std::to_string(walker.remaining()) +
           " bytes past its end");
  checkPackedData(main, archive.size() - SignatureHeaderSize, headerAt, packedHeader);
  // A header without files still names its folders' coders.
  if (walker.entries.folders.size() != main.folders.size()) planFolders(main, walker.entries);
  result.libraryArchive = libraryArchive(archive, main, walker.entries);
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

// The signature, format version, the archive header's place and size and the header's checksum,
// read into start. A file cut inside it is said to be so: the library gives no reason for it.
void checkStartHeader(const CSevenZipSource& archive, uint8_t (&start)[SignatureHeaderSize]) {
  if (archive.size() < SignatureHeaderSize)
    refuse("the archive ends inside its start header, after " + std::to_string(archive.size()) +
           " of its " + std::to_string(SignatureHeaderSize) + " bytes");
  std::string failure;
  if (!archive.read(0, start, SignatureHeaderSize, &failure)) refuse(failure, SevenZipReadFailure);
  // 7-Zip has written major version 0 from the first; it refuses any other, as does this check.
  if (start[6] != 0)
    refuse("the archive's start header names format version " + std::to_string(start[6]) + "." +
           std::to_string(start[7]) + "; 7z archives are of version 0");
  compareChecksum(uint32_t(littleEndian(start + 8, 4)), lzma_crc32(start + 12, 20, 0),
                  "start header", 8);
}

// The tool opens an archive behind a stub only where the archive ends the file.
void checkEndsTheFile(const CSevenZipSource& archive, uint64_t offset, uint64_t size) {
  const uint64_t end = SignatureHeaderSize + offset + size;
  if (end != archive.size())
    refuse("the archive behind an executable stub ends " + std::to_string(end) +
           " bytes in, short of the " + std::to_string(archive.size()) +
           " that follow the stub: the 7-Zip tool opens an archive behind a stub only when it "
           "ends the file");
}

// Whether the bytes start as a 7z archive does.
bool startsWithSignature(const CSevenZipSource& archive) {
  uint8_t first[sizeof Signature];
  return archive.size() >= sizeof Signature && archive.read(0, first, sizeof first) &&
         std::memcmp(first, Signature, sizeof Signature) == 0;
}

// Fills result's findings; a refusal is thrown.
void checkHeaders(const CSevenZipSource& archive, bool behindStub, CSevenZipHeaderCheck& result) {
  // Files that are no 7z archive at all are the library's to name.
  if (!startsWithSignature(archive)) return;
  uint8_t start[SignatureHeaderSize];
  checkStartHeader(archive, start);
  // The archive header lies nextHeaderSize bytes at nextHeaderOffset past the signature header.
  // The library sizes buffers from both before it learns where the file ends.
  const uint64_t offset = littleEndian(start + 12, 8), size = littleEndian(start + 20, 8);
  const uint64_t room = archive.size() - SignatureHeaderSize;
  if (offset > room || size > room - offset) {
    result.headerPastEnd = true;
    refuse("the archive header (" + std::to_string(size) + " bytes at offset " +
           std::to_string(offset) + ") lies outside the file of " + std::to_string(archive.size()) +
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
  CHeaderBytes header = readHeaderBytes(archive, base, size);
  compareChecksum(uint32_t(littleEndian(start + 28, 4)),
                  sevenZipChecksum(header.data(), header.size()), "header", 28);
  CHeaderWalker outer(header.data(), header.size());
  const bool exact = start[7] > 2;
  outer.exactProperties = exact;
  outer.fileBase = base;
  const uint8_t kind = outer.byte();
  CPackedRange packedHeader;
  if (kind == kEncodedHeader) {
    CStreams streams;
    outer.streamsInfo(streams);
    header = unpackHeader(archive, streams, base, packedHeader);
    CHeaderWalker inner(header.data(), header.size());
    inner.exactProperties = exact;
    if (inner.byte() != kHeader) refuse("the archive's unpacked header is no header");
    walkHeader(archive, header, inner, offset, packedHeader, result);
  } else if (kind == kHeader) {
    walkHeader(archive, header, outer, offset, packedHeader, result);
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
// as the archive alone would tell it. Only bytes in memory are searched: a file is read as an
// archive from its first byte.
size_t archiveStart(const CSevenZipSource& archive) {
  const uint8_t* bytes = archive.memory();
  if (!bytes) return 0;
  const uint8_t* end = bytes + archive.size();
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

bool startsAsSevenZip(const uint8_t* bytes, size_t size) {
  return size >= sizeof Signature && std::memcmp(bytes, Signature, sizeof Signature) == 0;
}

CSevenZipHeaderCheck checkSevenZipHeaders(const CSevenZipSource& archive) {
  CSevenZipHeaderCheck result;
  result.archiveOffset = archiveStart(archive);
  try {
    // The tool looks for an archive behind other bytes only when they are a program's.
    if (result.archiveOffset > 0 && !startsAsExecutable(archive.memory(), size_t(archive.size())))
      refuse("the archive's signature lies " + std::to_string(result.archiveOffset) +
             " bytes into the file, behind bytes that are no executable stub: the 7-Zip tool "
             "opens an archive past the start of a file only behind a program (a "
             "self-extractor's)");
    checkHeaders(archive.from(result.archiveOffset), result.archiveOffset > 0, result);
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

CSevenZipHeaderCheck checkSevenZipHeaders(const uint8_t* bytes, size_t size) {
  return checkSevenZipHeaders(CSevenZipSource(bytes, size));
}

}  // namespace Util
