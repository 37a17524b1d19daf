#include "util/seven_zip/folders.h"

#include <lzma.h>

#include <algorithm>

namespace Util {
namespace SevenZip {

namespace {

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

// Copy and the filters give as many bytes as they are given: the tool stops the coder that feeds
// one at the size the header gives it, where the library decodes on to the end of its data, and
// takes a packed stream of another size for one it cannot open.
bool givesWhatItIsGiven(const CCoder& coder) {
  return coder.inCount == 1 && coder.outCount == 1 && (isFilter(coder.id) || coder.id == CopyCoder);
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
    // Delta stores its distance; a branch filter carries nothing (see checkCoderProperties).
    const size_t size = coder.properties.size();
    if (known.filter == LZMA_FILTER_DELTA ? size != 1 : size != 0) return false;
    plan.filter = known.filter;
    if (known.filter == LZMA_FILTER_DELTA) plan.deltaDistance = uint32_t(coder.properties[0]) + 1;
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

// Whether out stream feeds BCJ2 its code (the first of its inputs).
bool feedsBcj2Code(const CFolder& folder, uint64_t out) {
  for (const auto& binding : folder.bindings) {
    if (binding.second != out) continue;
    const CCoder& taker = folder.coders[coderOfInput(folder, binding.first)];
    if (taker.id == Bcj2 && binding.first == taker.firstIn) return true;
  }
  return false;
}

// "00 10 00 00"
std::string bytesInHex(const std::vector<uint8_t>& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (uint8_t byte : bytes) {
    if (!text.empty()) text += ' ';
    text += digits[byte >> 4];
    text += digits[byte & 15];
  }
  return text;
}

bool isBranchFilter(const std::vector<uint8_t>& id) {
  return std::any_of(std::begin(LzmaFilters), std::end(LzmaFilters),
                     [&id](const CLzmaFilterId& known) {
                       return known.filter != LZMA_FILTER_DELTA && known.id == id;
                     });
}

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

// The packed streams of one folder, as the coders that take them decode them.
class CFolderStreams {
 public:
  CFolderStreams(const CStreams& all, const CFolder& of, uint64_t firstPacked, uint64_t firstAt)
      : main(all), folder(of), packIndex(firstPacked), packAt(firstAt) {}

  // The packed stream that feeds in stream `in` of a coder, if one does.
  bool packedInput(uint64_t in, size_t& packed) const {
    const auto found = std::find(folder.packedIns.begin(), folder.packedIns.end(), in);
    packed = size_t(found - folder.packedIns.begin());
    return found != folder.packedIns.end();
  }

  // The coder's packed stream as a stream of its own method, when this system decodes that
  // method and the coder takes a packed stream.
  bool ownStream(const CCoder& coder, CSevenZipCoderStream& stream) const {
    size_t packed = 0;
    if (!ownMethod(coder, stream) || !packedInput(coder.firstIn, packed)) return false;
    place(packed, stream);
    stream.unpackSize = folder.unpackSizes[size_t(coder.firstOut)];
    stream.bcj2Code = feedsBcj2Code(folder, coder.firstOut);
    return true;
  }

  // A packed stream a coder takes as it is: a stream of Copy.
  CSevenZipCoderStream stored(size_t packed) const {
    CSevenZipCoderStream stream;
    place(packed, stream);
    stream.unpackSize = stream.packedSize;
    return stream;
  }

  // The streams of a folder the archive library decodes that this system can decode too, to
  // hold them to their sizes (see CSevenZipFolderPlan).
  std::vector<CSevenZipCoderStream> checkedForLibrary() const {
    std::vector<CSevenZipCoderStream> streams;
    for (size_t i = 0; i < folder.packedIns.size(); ++i) {
      const CCoder& coder = folder.coders[coderOfInput(folder, folder.packedIns[i])];
      CSevenZipCoderStream stream;
      if (ownStream(coder, stream) && stream.method != CSevenZipCoderStream::Copy)
        streams.push_back(stream);
    }
    return streams;
  }

  const CStreams& main;
  const CFolder& folder;

 private:
  void place(size_t packed, CSevenZipCoderStream& stream) const {
    stream.packedAt = packAt;
    for (size_t i = 0; i < packed; ++i) stream.packedAt += main.packSizes[size_t(packIndex + i)];
    stream.packedSize = main.packSizes[size_t(packIndex + packed)];
  }

  uint64_t packIndex, packAt;
};

// One coder of a method this system decodes, or LZMA or LZMA2 with a filter liblzma has after it.
bool planStream(const CFolderStreams& streams, CSevenZipFolderPlan& plan,
                std::vector<CSevenZipCoderStream>& own) {
  const CFolder& folder = streams.folder;
  if (folder.packedIns.size() != 1 || folder.coders.size() > 2) return false;
  const size_t first = coderOfInput(folder, folder.packedIns.front());
  CSevenZipCoderStream stream;
  if (!streams.ownStream(folder.coders[first], stream)) return false;
  if (folder.coders.size() == 2) {
    const bool lzma =
        stream.method == CSevenZipCoderStream::Lzma || stream.method == CSevenZipCoderStream::Lzma2;
    if (!lzma || !ownFilter(folder.coders[1 - first], plan)) return false;
  }
  own.push_back(stream);
  return true;
}

// BCJ2 giving the folder's output, each of its four inputs a packed stream as it is or one that a
// coder of a method this system decodes unpacks: the streams in BCJ2's order (its code, calls,
// jumps, and the range coder's).
bool planBcj2(const CFolderStreams& streams, std::vector<CSevenZipCoderStream>& own) {
  const CFolder& folder = streams.folder;
  const auto bcj2 = std::find_if(folder.coders.begin(), folder.coders.end(),
                                 [](const CCoder& coder) { return coder.id == Bcj2; });
  if (bcj2 == folder.coders.end() || bcj2->inCount != 4 || bcj2->outCount != 1 ||
      folder.boundOut[size_t(bcj2->firstOut)] || folder.coders.size() > 5)
    return false;
  std::vector<CSevenZipCoderStream> inputs;
  for (uint64_t in = bcj2->firstIn; in < bcj2->firstIn + 4; ++in) {
    size_t packed = 0;
    if (streams.packedInput(in, packed)) {
      inputs.push_back(streams.stored(packed));
      continue;
    }
    const auto binding = std::find_if(
        folder.bindings.begin(), folder.bindings.end(),
        [in](const std::pair<uint64_t, uint64_t>& bound) { return bound.first == in; });
    if (binding == folder.bindings.end()) return false;
    const auto coder = std::find_if(
        folder.coders.begin(), folder.coders.end(), [&binding](const CCoder& candidate) {
          return candidate.outCount == 1 && candidate.firstOut == binding->second;
        });
    CSevenZipCoderStream stream;
    if (coder == folder.coders.end() || !streams.ownStream(*coder, stream)) return false;
    inputs.push_back(stream);
  }
  own = std::move(inputs);
  return true;
}

}  // namespace

void checkCoderProperties(const CCoder& coder) {
  checkLzmaProperties(coder);
  // liblzma would take four bytes as where the data starts, and the archive library ignores
  // them, where the 7-Zip tool refuses the folder.
  if (!coder.properties.empty() && isBranchFilter(coder.id))
    refuse("a folder of the archive gives the " + methodName(coder.id) + " filter " +
               std::to_string(coder.properties.size()) + " bytes of properties (" +
               bytesInHex(coder.properties) +
               "), which 7z branch filters do not take: the 7-Zip tool refuses it as an "
               "unsupported method",
           SevenZipUnsupported);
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

void checkLayout(const CFolder& folder) {
  if (!libraryDecodesAsWritten(folder))
    refuse("a folder of the archive " + describeLayout(folder) +
               ", a layout of coders this system's archive library does not decode as written "
               "(it decodes one coder, a method with one filter after it, or BCJ2 as 7-Zip lays "
               "it out)",
           SevenZipUnsupported);
}

void planFolders(const CStreams& main, CSevenZipEntries& entries) {
  entries.folders.clear();
  entries.coderStreams.clear();
  entries.folders.reserve(main.folders.size());
  uint64_t packIndex = 0, packAt = SignatureHeaderSize + main.packPos;
  for (const CFolder& folder : main.folders) {
    CFolderStreams streams(main, folder, packIndex, packAt);
    CSevenZipFolderPlan plan;
    plan.unpackSize = folder.unpackSize();
    plan.firstStream = uint32_t(entries.coderStreams.size());
    std::vector<CSevenZipCoderStream> own;
    if (planStream(streams, plan, own) || planBcj2(streams, own)) {
      plan.decoder = own.size() == 1 ? CSevenZipFolderPlan::Stream : CSevenZipFolderPlan::Bcj2;
    } else {
      plan = CSevenZipFolderPlan{};
      plan.unpackSize = folder.unpackSize();
      plan.firstStream = uint32_t(entries.coderStreams.size());
      own = streams.checkedForLibrary();
      // What this system decodes has its window cut to its data (a packed header too): only
      // what the archive library decodes reserves what its coders ask for.
      checkWorkingMemory(folder);
    }
    entries.coderStreams.insert(entries.coderStreams.end(), own.begin(), own.end());
    plan.streamCount = uint32_t(own.size());
    for (size_t i = 0; i < folder.packedIns.size(); ++i)
      packAt += main.packSizes[size_t(packIndex + i)];
    packIndex += folder.packedIns.size();
    entries.folders.push_back(plan);
  }
}

}  // namespace SevenZip
}  // namespace Util
