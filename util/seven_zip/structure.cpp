/*
 * Decodes and encodes the numbers of an archive header, walks the file data its folders hold, and
 * names coders for messages. CDataStreams::next moves cursors through the stored sizes and
 * checksums, reading sizes with checkedNumber, and throws a refusal when they do not add up;
 * layDataStreams makes that walk for its refusals alone. The cursors carry no end pointer, so the
 * bytes under them must have been checked before a walk. CRC-32 checksums are computed and joined
 * at the end.
 */
#include "util/seven_zip/structure.h"

#include <zlib.h>

#include <algorithm>

#include "util/seven_zip/crc32_folded.h"

namespace Util {
namespace SevenZip {

namespace {

// Names as the 7-Zip tool lists them, so that a refusal names what the tool was told to use.
struct CMethodName {
  std::vector<uint8_t> id;
  const char* name;
  bool filter;
};

// Ids are matched whole, length included, so Delta's single 0x03 is not taken for the start of
// LZMA's id.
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

std::string joined(const std::vector<std::string>& names) {
  std::string text;
  for (size_t i = 0; i < names.size(); ++i) text += (i ? " and " : "") + names[i];
  return text;
}

}  // namespace

void compareChecksum(uint32_t stored, uint32_t computed, const char* what, uint64_t offset) {
  if (stored != computed)
    throw CRefusal{SevenZipCrcError,
                   std::string("the archive's ") + what + " does not match its checksum", offset,
                   computed};
}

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

std::string describeMethods(const std::vector<CCoder>& coders) {
  std::vector<std::string> filters, methods;
  for (const CCoder& coder : coders) {
    std::vector<std::string>& names = isFilter(coder.id) ? filters : methods;
    const std::string name = methodName(coder.id);
    // A method used by several coders is named once: BCJ with two LZMA coders reads "the BCJ
    // filter under LZMA".
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
  }
  if (filters.empty()) return joined(methods);
  std::string text = "the " + joined(filters) + (filters.size() > 1 ? " filters" : " filter");
  return methods.empty() ? text : text + " under " + joined(methods);
}

// The leading one bits of the first byte count the bytes that follow, lowest first; the bits left
// below them are the top of the value. 0x81 0x23 has one such bit, so it gives 0x23 plus 1 shifted
// by 8, 0x123.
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

bool CDataStreams::next(CDataStream& stream) {
  // A loop, since folders holding no files may follow one another.
  while (folder < streams.folders.size() && inFolder == streams.folders[folder].unpackStreams) {
    ++folder;
    inFolder = used = 0;
  }
  if (folder == streams.folders.size()) return false;
  const CFolder& current = streams.folders[folder];
  const uint64_t total = current.unpackSize();
  stream = CDataStream();
  stream.folder = uint32_t(folder);
  // The last file has no stored size: in a folder unpacking to 100 bytes with sizes 30 and 50
  // stored, the third file gets 20.
  if (++inFolder < current.unpackStreams) {
    if (sized++ == streams.storedSizeCount)
      refuse("the archive header stores too few sizes for the files of its folders");
    stream.size = checkedNumber(size);
    // Held against what is left rather than summed, so a huge size cannot wrap; used never exceeds
    // total.
    if (stream.size > total - used)
      refuse("the sizes of the files in a folder of the archive add up to more than the " +
             std::to_string(total) + " bytes it unpacks");
    used += stream.size;
  } else {
    stream.size = total - used;
  }
  // A checksum taken from the folder uses up no stored one, so digested and the digest cursor stay
  // put.
  if (current.unpackStreams == 1 && current.digest.defined) {
    stream.digest = current.digest;
  } else if (digested < streams.storedDigestCount) {
    const uint8_t* bits = streams.storedDigestBits;
    // Bits run from the highest down: checksum 10 is mask 0x20 of byte 1. An undefined one uses
    // its bit but has no four bytes to skip.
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

void layDataStreams(const CStreams& streams) {
  CDataStreams walk(streams);
  CDataStream stream;
  while (walk.next(stream)) {
  }
}

// Each extra byte adds seven bits of range, so 127 takes one byte and 0x123 becomes 0x81 0x23;
// from 2^56 on, 0xff and eight bytes are written.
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

}  // namespace SevenZip

uint32_t sevenZipChecksum(const void* data, size_t size, uint32_t checksum) {
  // Folded with carry-less multiplication: over twice as fast as zlib's tables, themselves three
  // times as fast as liblzma's on this system's processors.
  return crc32Folded(checksum, static_cast<const uint8_t*>(data), size);
}

// The size is that of the second part, whose length decides how far the first checksum is carried
// forward.
uint32_t sevenZipChecksumAfter(uint32_t first, uint32_t second, uint64_t size) {
  return uint32_t(::crc32_combine(first, second, z_off_t(size)));
}

}  // namespace Util
