#pragma once

// 7z files written byte by byte, for the tests and benchmarks that need headers no tool writes:
// the start header's checksums put right, numbers in the header's own encoding, headers packed
// with LZMA as 7-Zip packs them.

#include <lzma.h>

#include <cstdint>
#include <string>

namespace ArchiveTest {

inline std::string littleEndian(uint64_t value, int size) {
  std::string bytes;
  for (int i = 0; i < size; ++i) bytes += char((value >> (8 * i)) & 0xff);
  return bytes;
}

// The header's variable-length number, in its shortest form.
inline std::string sevenZipNumber(uint64_t value) {
  for (int extra = 0; extra < 8; ++extra) {
    if (value < (uint64_t(1) << (7 * extra + 7)))
      return char(uint8_t(0xff00 >> extra) | uint8_t(value >> (8 * extra))) +
             littleEndian(value, extra);
  }
  return char(0xff) + littleEndian(value, 8);
}

inline uint32_t crcOf(const std::string& bytes) {
  return lzma_crc32(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), 0);
}

// A 7z file: the packed data, then the archive header.
inline std::string sevenZipFile(const std::string& packed, const std::string& header) {
  const std::string next = littleEndian(packed.size(), 8) + littleEndian(header.size(), 8) +
                           littleEndian(crcOf(header), 4);
  return std::string("7z\xbc\xaf\x27\x1c\x00\x04", 8) + littleEndian(crcOf(next), 4) + next +
         packed + header;
}

// LZMA as 7-Zip packs headers, with its properties; empty when liblzma fails.
inline std::string lzmaPacked(const std::string& bytes, std::string& properties, uint32_t preset,
                              uint32_t dictionarySize) {
  lzma_options_lzma options{};
  if (lzma_lzma_preset(&options, preset) != 0) return "";
  options.dict_size = dictionarySize;
  lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
  uint32_t size = 0;
  if (lzma_properties_size(&size, filters) != LZMA_OK) return "";
  properties.assign(size, '\0');
  if (lzma_properties_encode(filters, reinterpret_cast<uint8_t*>(&properties[0])) != LZMA_OK)
    return "";
  lzma_stream stream = LZMA_STREAM_INIT;
  if (lzma_raw_encoder(&stream, filters) != LZMA_OK) return "";
  std::string out(lzma_stream_buffer_bound(bytes.size()), '\0');
  stream.next_in = reinterpret_cast<const uint8_t*>(bytes.data());
  stream.avail_in = bytes.size();
  stream.next_out = reinterpret_cast<uint8_t*>(&out[0]);
  stream.avail_out = out.size();
  const lzma_ret status = lzma_code(&stream, LZMA_FINISH);
  out.resize(out.size() - stream.avail_out);
  lzma_end(&stream);
  return status == LZMA_STREAM_END ? out : "";
}

}  // namespace ArchiveTest
