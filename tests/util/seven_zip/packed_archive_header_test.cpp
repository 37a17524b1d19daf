#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/util/files/file_test_support.h"
#include "tests/util/seven_zip/writing.h"
#include "util/seven_zip/header.h"
#include "util/seven_zip/packed_archive.h"

// Archives built byte by byte around a hand-written archive header, so that each count the
// header holds can be made impossible on its own.
namespace {

using Files = std::map<std::string, std::vector<uint8_t>>;

const std::string DataDir = QARVEL_TEST_DATA;

uint32_t crc32(const std::string& bytes) {
  uint32_t crc = 0xffffffffu;
  for (unsigned char byte : bytes) {
    crc ^= byte;
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

std::string littleEndian(uint64_t value, int size) {
  std::string bytes;
  for (int i = 0; i < size; ++i) bytes += char((value >> (8 * i)) & 0xff);
  return bytes;
}

// The header's variable-length number, in its shortest form.
std::string number(uint64_t value) {
  if (value < 0x80) return std::string(1, char(value));
  if (value < 0x4000) return std::string(1, char(0x80 | (value >> 8))) + littleEndian(value, 1);
  if (value < 0x200000) return std::string(1, char(0xc0 | (value >> 16))) + littleEndian(value, 2);
  return std::string(1, char(0xff)) + littleEndian(value, 8);
}

// A 7z file: its packed data, then the archive header, whose checksum the start header holds.
std::string sevenZip(const std::string& packed, const std::string& header, uint32_t headerCrc) {
  std::string next =
      littleEndian(packed.size(), 8) + littleEndian(header.size(), 8) + littleEndian(headerCrc, 4);
  return std::string("7z\xbc\xaf\x27\x1c\x00\x04", 8) + littleEndian(crc32(next), 4) + next +
         packed + header;
}

std::string sevenZip(const std::string& packed, const std::string& header) {
  return sevenZip(packed, header, crc32(header));
}

std::string bytes(std::initializer_list<int> values) {
  std::string text;
  for (int value : values) text += char(value);
  return text;
}

const std::string Content = "hello";

// Stream information of one stored (Copy) folder holding data at the given offset.
std::string storedStreams(uint64_t offset, const std::string& data) {
  return bytes({0x06}) + number(offset) + bytes({0x01, 0x09}) + number(data.size()) +
         bytes({0x00, 0x07, 0x0b, 0x01, 0x00, 0x01, 0x01, 0x00, 0x0c}) + number(data.size()) +
         bytes({0x00, 0x08, 0x0a, 0x01}) + littleEndian(crc32(data), 4) + bytes({0x00, 0x00});
}

// The same with the checksum kept as the folder's, as 7-Zip writes a packed header's.
std::string folderChecksumStreams(uint64_t offset, const std::string& data) {
  return bytes({0x06}) + number(offset) + bytes({0x01, 0x09}) + number(data.size()) +
         bytes({0x00, 0x07, 0x0b, 0x01, 0x00, 0x01, 0x01, 0x00, 0x0c}) + number(data.size()) +
         bytes({0x0a, 0x01}) + littleEndian(crc32(data), 4) + bytes({0x00, 0x00});
}

// The same for the main streams, with the (empty) substream information the archive library
// needs of them.
std::string folderChecksumMainStreams(const std::string& data) {
  std::string streams = folderChecksumStreams(0, data);
  return streams.insert(streams.size() - 1, bytes({0x08, 0x00}));
}

// The same with a checksum of the packed bytes as well (7-Zip writes none for a header), which
// is taken of what checksummed holds.
std::string packChecksumStreams(uint64_t offset, const std::string& data,
                                const std::string& checksummed) {
  return bytes({0x06}) + number(offset) + bytes({0x01, 0x09}) + number(data.size()) +
         bytes({0x0a, 0x01}) + littleEndian(crc32(checksummed), 4) +
         bytes({0x00, 0x07, 0x0b, 0x01, 0x00, 0x01, 0x01, 0x00, 0x0c}) + number(data.size()) +
         bytes({0x00, 0x00});
}

// The names property of one file "a.txt".
const std::string OneName = bytes({0x11, 0x0d, 0x00, 'a', 0, '.', 0, 't', 0, 'x', 0, 't', 0, 0, 0});

std::string storedHeader(const std::string& files, const std::string& content = Content) {
  return bytes({0x01, 0x04}) + storedStreams(0, content) + bytes({0x05}) + files +
         bytes({0x00, 0x00});
}

// The same header kept as the packed data of a stored folder after the content.
std::string packedHeaderArchive(const std::string& header) {
  std::string encoded = bytes({0x17}) + storedStreams(Content.size(), header);
  return sevenZip(Content + header, encoded);
}

class PackedArchiveHeaderTest : public FileTest::CScratchDirTest {
 protected:
  void expectRead(const std::string& archive) {
    writeFile("a.7z", archive);
    Files files;
    ASSERT_TRUE(Util::read7zArchive(path("a.7z"), files)) << log();
    EXPECT_EQ(files, (Files{{"a.txt", {'h', 'e', 'l', 'l', 'o'}}}));
  }

  void expectRefused(const std::string& archive, const std::string& why, const char* name) {
    writeFile("bad.7z", archive);
    Files files{{"before", {1}}};
    EXPECT_FALSE(Util::read7zArchive(path("bad.7z"), files)) << name;
    EXPECT_EQ(files, (Files{{"before", {1}}})) << name;
    EXPECT_NE(log().find(why), std::string::npos) << name << "\n" << log();
  }
};

// LZMA2 as 7-Zip packs with it, with its one property byte; empty when liblzma fails.
std::string lzma2Packed(const std::string& text, std::string& property) {
  lzma_options_lzma options{};
  if (lzma_lzma_preset(&options, 5) != 0) return "";
  options.dict_size = 1 << 16;
  lzma_filter filters[2] = {{LZMA_FILTER_LZMA2, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
  property.assign(1, '\0');
  if (lzma_properties_encode(filters, reinterpret_cast<uint8_t*>(&property[0])) != LZMA_OK)
    return "";
  lzma_stream stream = LZMA_STREAM_INIT;
  if (lzma_raw_encoder(&stream, filters) != LZMA_OK) return "";
  std::string out(lzma_stream_buffer_bound(text.size()), '\0');
  stream.next_in = reinterpret_cast<const uint8_t*>(text.data());
  stream.avail_in = text.size();
  stream.next_out = reinterpret_cast<uint8_t*>(&out[0]);
  stream.avail_out = out.size();
  const lzma_ret status = lzma_code(&stream, LZMA_FINISH);
  out.resize(out.size() - stream.avail_out);
  lzma_end(&stream);
  return status == LZMA_STREAM_END ? out : "";
}

// One folder of one coder (its flags, id and properties as the header stores them) whose packed
// stream, of packSize bytes, starts packed, and which unpacks to unpackSize bytes: the file
// a.txt, whose checksum is Content's.
std::string codedArchive(const std::string& packed, uint64_t packSize, uint64_t unpackSize,
                         const std::string& coder, const std::string& checksummed = Content) {
  const std::string streams = bytes({0x06, 0x00, 0x01, 0x09}) + number(packSize) +
                              bytes({0x00, 0x07, 0x0b, 0x01, 0x00, 0x01}) + coder + bytes({0x0c}) +
                              number(unpackSize) + bytes({0x00, 0x08, 0x0a, 0x01}) +
                              littleEndian(crc32(checksummed), 4) + bytes({0x00, 0x00});
  return sevenZip(
      packed, bytes({0x01, 0x04}) + streams + bytes({0x05, 0x01}) + OneName + bytes({0x00, 0x00}));
}

// The header packed with LZMA (its properties changed by the caller, if it likes) after the
// content, its packed size given as packSize, with extra bytes between it and the header that
// describes it.
std::string lzmaHeaderArchive(const std::string& header, const std::string& lzma,
                              const std::string& properties, uint64_t packSize,
                              const std::string& extra = "") {
  const std::string encoded =
      bytes({0x17, 0x06}) + number(Content.size()) + bytes({0x01, 0x09}) + number(packSize) +
      bytes({0x00, 0x07, 0x0b, 0x01, 0x00, 0x01, 0x23, 0x03, 0x01, 0x01, 0x05}) + properties +
      bytes({0x0c}) + number(header.size()) + bytes({0x0a, 0x01}) + littleEndian(crc32(header), 4) +
      bytes({0x00, 0x00});
  return sevenZip(Content + lzma + extra, encoded);
}

TEST_F(PackedArchiveHeaderTest, SoundHeadersReadPlainOrPacked) {
  const std::string header = storedHeader(bytes({0x01}) + OneName);
  expectRead(sevenZip(Content, header));
  expectRead(packedHeaderArchive(header));
  expectRead(
      sevenZip(Content + header, bytes({0x17}) + folderChecksumStreams(Content.size(), header)));
  // The file's checksum kept as its folder's, which the reader compares, not the library.
  expectRead(sevenZip(Content, bytes({0x01, 0x04}) + folderChecksumMainStreams(Content) +
                                   bytes({0x05, 0x01}) + OneName + bytes({0x00, 0x00})));
}

// The 7-Zip tool holds each coder to the sizes the header gives it: it must take exactly its
// packed bytes and give exactly its unpacked size, or the tool reports "Data Error" (a packed
// header: "Headers Error"), though the bytes it gave may be right. So does the reader, with the
// one slack the tool leaves: LZMA2 data whose packed size leaves out its end mark. LZMA here is
// written as liblzma writes it (and bsdtar), with an end marker; a packed header's own
// dictionary, cut to its size, is no limit on it.
TEST_F(PackedArchiveHeaderTest, CodersMustTakeAndGiveWhatTheirSizesSay) {
  std::string properties, property2;
  const std::string lzma = ArchiveTest::lzmaPacked(Content, properties, 5, 1 << 16);
  const std::string lzma2 = lzma2Packed(Content, property2);
  ASSERT_FALSE(lzma.empty());
  ASSERT_FALSE(lzma2.empty());
  const std::string lzmaCoder = bytes({0x23, 0x03, 0x01, 0x01, 0x05}) + properties;
  const std::string lzma2Coder = bytes({0x21, 0x21, 0x01}) + property2;
  const std::string header = storedHeader(bytes({0x01}) + OneName);
  const std::string headerLzma = ArchiveTest::lzmaPacked(header, properties, 5, 1 << 16);
  std::string hugeDictionary = properties;
  hugeDictionary.replace(1, 4, std::string(4, '\xff'));

  expectRead(codedArchive(lzma, lzma.size(), 5, lzmaCoder));
  expectRead(codedArchive(lzma2, lzma2.size(), 5, lzma2Coder));
  expectRead(codedArchive(lzma2, lzma2.size() - 1, 5, lzma2Coder));
  expectRead(lzmaHeaderArchive(header, headerLzma, properties, headerLzma.size()));
  expectRead(lzmaHeaderArchive(header, headerLzma, hugeDictionary, headerLzma.size()));
  struct Case {
    const char* name;
    std::string archive;
    std::string why;
  };
  const std::string folder = "bad.7z: the data of folder 1 (a.txt), packed with LZMA, ";
  const std::string folder2 = "bad.7z: the data of folder 1 (a.txt), packed with LZMA2, ";
  const Case cases[] = {
      {"LZMA 1 byte short", codedArchive(lzma, lzma.size() - 1, 5, lzmaCoder),
       folder + "takes all " + std::to_string(lzma.size() - 1) +
           " packed bytes the archive header gives it without coming to its end\nSeven zip : "
           "ERROR #1"},
      {"LZMA 4 bytes short", codedArchive(lzma, lzma.size() - 4, 5, lzmaCoder),
       folder + "takes all " + std::to_string(lzma.size() - 4) + " packed bytes"},
      {"LZMA given a byte it does not take",
       codedArchive(lzma + "x", lzma.size() + 1, 5, lzmaCoder),
       folder + "ends 1 bytes before the end of the " + std::to_string(lzma.size() + 1) +
           " packed bytes the archive header gives it\nSeven zip : ERROR #1"},
      {"LZMA said to give a byte more", codedArchive(lzma, lzma.size(), 6, lzmaCoder), folder},
      // Its last byte of data left out with the end mark: the mark, fed in, would be taken for
      // the last byte.
      {"LZMA2 2 bytes short", codedArchive(lzma2, lzma2.size() - 2, 5, lzma2Coder),
       folder2 + "takes all " + std::to_string(lzma2.size() - 2) + " packed bytes"},
      {"LZMA2 said to give a byte less",
       codedArchive(lzma2, lzma2.size(), 4, lzma2Coder, Content.substr(0, 4)),
       folder2 + "gives more than the 4 bytes the archive header gives it"},
      {"packed header running 1 byte into the header",
       lzmaHeaderArchive(header, headerLzma, properties, headerLzma.size() + 1),
       "bad.7z: the archive's packed header runs 1 bytes into the archive header after it"},
      {"packed header running 20 bytes into the header",
       lzmaHeaderArchive(header, headerLzma, properties, headerLzma.size() + 20),
       "bad.7z: the archive's packed header runs 20 bytes into the archive header after it"},
      {"packed header given a byte it does not take",
       lzmaHeaderArchive(header, headerLzma, properties, headerLzma.size() + 1, "x"),
       "bad.7z: the archive's packed header ends 1 bytes before the end of the " +
           std::to_string(headerLzma.size() + 1) + " packed bytes its header gives it"},
  };
  for (const Case& c : cases) expectRefused(c.archive, c.why, c.name);
}

// A file whose size says a petabyte and whose data gives two megabytes is damaged data, on one
// thread and on several: its room follows what its data gives, not what its size says.
TEST_F(PackedArchiveHeaderTest, ASizeFarBeyondItsDataIsDamageNotAnAllocation) {
  std::string text(2 << 20, '\0');
  for (size_t i = 0; i < text.size(); ++i) text[i] = char(i * 7 / 5);
  std::string property;
  const std::string lzma2 = lzma2Packed(text, property);
  ASSERT_FALSE(lzma2.empty());
  const std::string archive = codedArchive(lzma2, lzma2.size(), uint64_t(1) << 50,
                                           bytes({0x21, 0x21, 0x01}) + property, text);
  for (unsigned threads : {1u, 3u}) {
    SCOPED_TRACE(threads);
    writeFile("bad.7z", archive);
    Files files;
    EXPECT_FALSE(Util::read7zArchive(path("bad.7z"), files, nullptr, threads));
    EXPECT_TRUE(files.empty());
    EXPECT_EQ(log().find("memory"), std::string::npos) << log();
    EXPECT_NE(
        log().find(
            "bad.7z: the data of folder 1 (a.txt), packed with LZMA2, ends after 2097152 of the "),
        std::string::npos)
        << log();
  }
}

// content as LZMA2's stored chunks, from a new dictionary, their sizes taken from sizes in turn,
// and the end mark.
std::string storedLzma2(const std::string& content, const std::vector<size_t>& sizes) {
  std::string out;
  for (size_t at = 0, turn = 0; at < content.size(); ++turn) {
    const size_t size = std::min(sizes[turn % sizes.size()], content.size() - at);
    out += char(at == 0 ? 0x01 : 0x02);
    out += char((size - 1) >> 8);
    out += char((size - 1) & 0xff);
    out += content.substr(at, size);
    at += size;
  }
  return out + '\0';
}

// LZMA2's stored chunks are read straight into the file where nothing after them refers to them,
// and through liblzma's dictionary where a packed chunk after them may: every layout gives its
// bytes, and damage to them is still found.
TEST_F(PackedArchiveHeaderTest, StoredLzma2ChunksGiveTheirBytesWhereverTheyLie) {
  std::mt19937 random(3);
  std::string noise(200000, '\0');
  for (char& c : noise) c = char(random());
  std::string words;
  while (words.size() < 150000)
    words += "material texture diffuse wall " + std::to_string(random() % 977) + "\n";
  // Its last 40,000 bytes again, within reach of the dictionary: packed, they refer back to the
  // stored chunks that hold them.
  const std::string echo = noise + noise.substr(noise.size() - 40000);
  std::string property;
  const std::string noisePacked = lzma2Packed(noise, property);
  const std::string wordsPacked = lzma2Packed(words, property);
  const std::string echoPacked = lzma2Packed(echo, property);
  ASSERT_EQ(noisePacked[0], '\x01') << "stored, from a new dictionary";
  ASSERT_LT(echoPacked.size(), noisePacked.size() + 1000) << "the echo refers back";
  const std::string coder = bytes({0x21, 0x21, 0x01}) + property;
  const auto withoutEndMark = [](const std::string& packed) {
    return packed.substr(0, packed.size() - 1);
  };
  // The echo's stored chunks, the bytes they hold, and its packed chunks after them, which refer
  // back to them.
  size_t storedEnd = 0, storedBytes = 0;
  while (uint8_t(echoPacked[storedEnd]) == 0x01 || uint8_t(echoPacked[storedEnd]) == 0x02) {
    const size_t size =
        ((uint8_t(echoPacked[storedEnd + 1]) << 8) | uint8_t(echoPacked[storedEnd + 2])) + 1;
    storedEnd += 3 + size;
    storedBytes += size;
  }
  const std::string echoTail = echoPacked.substr(storedEnd);
  struct Case {
    const char* name;
    std::string content, packed;
  };
  const Case cases[] = {
      {"stored only", noise, noisePacked},
      {"stored, then packed from a new dictionary", noise + words,
       withoutEndMark(noisePacked) + wordsPacked},
      {"packed, then stored from a new dictionary", words + noise,
       withoutEndMark(wordsPacked) + noisePacked},
      {"stored, then packed referring back to it", echo, echoPacked},
      {"stored, without its end mark", noise, withoutEndMark(noisePacked)},
      {"stored twice from new dictionaries", noise + noise,
       withoutEndMark(noisePacked) + noisePacked},
      // More chunks than one read takes, and more than the reader keeps the sizes of at once:
      // each chunk's header lies somewhere else within the steps the file is read in.
      {"stored in chunks of 1 to 3 bytes", noise, storedLzma2(noise, {1, 3, 2})},
      {"stored in chunks of every size", noise + noise,
       storedLzma2(noise + noise, {65536, 1, 4093, 65535, 2, 30000, 17})},
      {"stored in tiny chunks, then packed from a new dictionary", noise + words,
       withoutEndMark(storedLzma2(noise, {3, 1, 2})) + wordsPacked},
      {"stored in tiny chunks, then packed referring back to them", echo,
       withoutEndMark(storedLzma2(echo.substr(0, storedBytes), {3, 1, 2})) + echoTail},
  };
  for (const Case& c : cases) {
    writeFile("a.7z", codedArchive(c.packed, c.packed.size(), c.content.size(), coder, c.content));
    Files files;
    ASSERT_TRUE(Util::read7zArchive(path("a.7z"), files)) << c.name << "\n" << log();
    ASSERT_EQ(files.size(), 1u) << c.name;
    EXPECT_TRUE(files.at("a.txt") == std::vector<uint8_t>(c.content.begin(), c.content.end()))
        << c.name;
  }

  std::string changedByte = noisePacked;
  changedByte[100000] ^= 0x40;
  // The second chunk's control byte, one no chunk has.
  std::string brokenChunk = noisePacked;
  brokenChunk[3 + ((uint8_t(noisePacked[1]) << 8) | uint8_t(noisePacked[2])) + 1] = '\x03';
  const std::string folder = "bad.7z: the data of folder 1 (a.txt), packed with LZMA2, ";
  const Case damaged[] = {
      {"a byte changed", "a.txt does not match its checksum", changedByte},
      {"a chunk broken", folder + "is damaged: liblzma finds its data damaged", brokenChunk},
  };
  for (const Case& c : damaged)
    expectRefused(codedArchive(c.packed, c.packed.size(), noise.size(), coder, noise), c.content,
                  c.name);
}

// The archive library allocates from each of these counts before reading the items.
TEST_F(PackedArchiveHeaderTest, CountsTheHeaderCannotHoldAreRefused) {
  const std::string hundredMillion = bytes({0xe5, 0x00, 0xe1, 0xf5});
  const std::string folders = bytes({0x07, 0x0b}) + hundredMillion + bytes({0x00, 0x01, 0x01});
  const std::string coderStreams =
      bytes({0x07, 0x0b, 0x01, 0x00, 0x01, 0x11, 0x00}) + hundredMillion + bytes({0x01, 0x00});
  const std::string subStreams = bytes({0x0d}) + hundredMillion + bytes({0x00});
  struct Case {
    const char* name;
    std::string archive;
    const char* why;
  };
  const Case cases[] = {
      {"files", sevenZip(Content, storedHeader(hundredMillion + OneName)),
       "claims 100000000 files"},
      {"files in a packed header", packedHeaderArchive(storedHeader(hundredMillion + OneName)),
       "claims 100000000 files"},
      {"packed streams",
       sevenZip(Content, bytes({0x01, 0x04, 0x06, 0x00}) + hundredMillion + bytes({0x09, 0x05})),
       "claims 100000000 packed streams"},
      {"folders", sevenZip(Content, bytes({0x01, 0x04}) + folders), "claims 100000000 folders"},
      {"coder input streams", sevenZip(Content, bytes({0x01, 0x04}) + coderStreams),
       "claims 100000000 coder input streams"},
      {"files in a folder",
       sevenZip(Content, bytes({0x01, 0x04}) + storedStreams(0, Content).substr(0, 16) +
                             bytes({0x08}) + subStreams),
       "claims 100000000 files in a folder"},
  };
  for (const Case& c : cases) expectRefused(c.archive, c.why, c.name);
  EXPECT_TRUE(logged("Seven zip : ERROR #6")) << log();
}

TEST_F(PackedArchiveHeaderTest, PackedHeaderOutsideTheFileEncryptedOrOfAnUnknownMethodIsRefused) {
  const std::string header = storedHeader(bytes({0x01}) + OneName);
  expectRefused(
      sevenZip(Content + header,
               bytes({0x17}) + storedStreams(Content.size(), header + std::string(1000, '\0'))),
      "packed header lies outside the file", "outside");
  // The folder's one coder, Copy (id 00), becomes another.
  auto withCoder = [&header](const std::string& coder) {
    std::string encoded = bytes({0x17}) + storedStreams(Content.size(), header);
    encoded.replace(encoded.find(bytes({0x01, 0x01, 0x00})), 3, bytes({0x01}) + coder);
    return sevenZip(Content + header, encoded);
  };
  expectRefused(withCoder(bytes({0x03, 0x04, 0x01, 0x08})), "a method other than LZMA", "Deflate");
  EXPECT_TRUE(logged("Seven zip : ERROR #4")) << log();
  // 7zz a -p -mhe=on: AES, whose id is 06 f1 07 01.
  expectRefused(withCoder(bytes({0x04, 0x06, 0xf1, 0x07, 0x01})),
                "Seven zip : " + path("bad.7z") + ": the archive header is encrypted\n" +
                    "Seven zip : ERROR #4\n",
                "AES");
}

// A stored checksum that does not match what it covers is a checksum error, in the start header
// (which covers the archive header's place and checksum), the archive header, or a packed
// header, packed or unpacked. Each is compared before what it covers is read: what a damaged
// header says (here, folders kept outside it, an unsupported kind of archive) is not believed.
TEST_F(PackedArchiveHeaderTest, ChecksumMismatchesInTheHeadersAreChecksumErrors) {
  const std::string header = storedHeader(bytes({0x01}) + OneName);
  std::string badStart = sevenZip(Content, header);
  badStart[8] = char(badStart[8] ^ 1);
  // The packed copy names b.txt where the checksum was taken of a.txt.
  std::string renamed = header;
  renamed[renamed.find('a')] = 'b';
  const std::string foldersOutside = bytes({0x01, 0x04, 0x07, 0x0b, 0x01, 0x01, 0x00, 0x00});
  struct Case {
    const char* name;
    std::string archive;
    const char* why;
  };
  const Case cases[] = {
      {"start header", badStart, "the archive's start header does not match its checksum"},
      {"header", sevenZip(Content, header, crc32(header) ^ 1),
       "the archive's header does not match its checksum"},
      {"header saying what is unsupported", sevenZip(Content, foldersOutside, 0),
       "the archive's header does not match its checksum"},
      {"unpacked header",
       sevenZip(Content + renamed, bytes({0x17}) + folderChecksumStreams(Content.size(), header)),
       "the archive's unpacked header does not match its checksum"},
      {"packed header",
       sevenZip(Content + renamed,
                bytes({0x17}) + packChecksumStreams(Content.size(), renamed, header)),
       "the archive's packed header does not match its checksum"},
  };
  for (const Case& c : cases)
    expectRefused(c.archive, std::string(c.why) + "\nSeven zip : ERROR #3\n", c.name);
}

// The archive library reserves a PPMd model whole before it decodes: a few bytes may ask it for
// gigabytes. Past a gigabyte, more than the data can use is refused as beyond what this system
// does. LZMA and LZMA2, which this system decodes itself, have their window cut to their data,
// and read whatever dictionary they name (7-Zip writes a file packed from a pipe with the whole
// dictionary asked for).
TEST_F(PackedArchiveHeaderTest, WorkingMemoryPastAGigabyteBeyondTheDataIsRefused) {
  std::string header = storedHeader(bytes({0x01}) + OneName);
  header.replace(header.find(bytes({0x01, 0x01, 0x00})), 3,
                 bytes({0x01, 0x23, 0x03, 0x04, 0x01, 0x05, 0x06, 0x00, 0x00, 0x00, 0xc0}));
  expectRefused(sevenZip(Content, header),
                "the archive asks for 3072 MB to unpack 5 bytes, more than the 1024 MB this "
                "system reserves\nSeven zip : ERROR #4\n",
                "PPMd");
  std::string properties, property2;
  const std::string lzma = ArchiveTest::lzmaPacked(Content, properties, 5, 1 << 16);
  const std::string lzma2 = lzma2Packed(Content, property2);
  expectRead(codedArchive(lzma, lzma.size(), 5,
                          bytes({0x23, 0x03, 0x01, 0x01, 0x05}) + properties.substr(0, 1) +
                              bytes({0x00, 0x00, 0x00, 0x80})));
  expectRead(codedArchive(lzma2, lzma2.size(), 5, bytes({0x21, 0x21, 0x01, 40})));
}

// A failed checksum says where it lies and what it should hold, so that a program that changes
// archives on purpose (the fuzz target) can put it right, and the one covering it after it. Behind
// a self-extractor's stub, where it lies counts from the file's first byte.
TEST_F(PackedArchiveHeaderTest, ChecksumFailuresTellWhereToPutThemRight) {
  const std::string header = storedHeader(bytes({0x01}) + OneName);
  std::string renamed = header;
  renamed[renamed.find('a')] = 'b';
  for (const std::string& stub : {std::string(), "MZ" + std::string(3000, '\x90')}) {
    std::string archive =
        stub +
        sevenZip(Content + renamed, bytes({0x17}) + folderChecksumStreams(Content.size(), header));
    std::vector<std::string> failed;
    for (int i = 0; i < 5; ++i) {
      const Util::CSevenZipHeaderCheck check = Util::checkSevenZipHeaders(
          reinterpret_cast<const uint8_t*>(archive.data()), archive.size());
      EXPECT_EQ(check.archiveOffset, stub.size());
      if (check.errorCode == 0) break;
      ASSERT_EQ(check.errorCode, Util::SevenZipCrcError) << check.reason;
      ASSERT_LE(check.checksumOffset + 4, archive.size());
      failed.push_back(check.reason);
      archive.replace(size_t(check.checksumOffset), 4, littleEndian(check.computedChecksum, 4));
    }
    // The packed header's, then the archive header's, which holds it, then the start header's.
    EXPECT_EQ(failed,
              (std::vector<std::string>{"the archive's unpacked header does not match its checksum",
                                        "the archive's header does not match its checksum",
                                        "the archive's start header does not match its checksum"}))
        << stub.size();
    writeFile("b.7z", archive);
    Files files;
    ASSERT_TRUE(Util::read7zArchive(path("b.7z"), files)) << log();
    EXPECT_EQ(files, (Files{{"b.txt", {'h', 'e', 'l', 'l', 'o'}}}));
  }
}

// Damage in the headers is told as a damaged archive, whether this system's check or the archive
// library finds it; the library's texts for it ("Damaged 7-Zip archive") are the same as for
// damaged packed data.
TEST_F(PackedArchiveHeaderTest, DamagedHeadersAreArchiveErrors) {
  const std::string twoNames = bytes({0x11, 0x19, 0x00, 'a', 0, '.', 0, 't', 0, 'x', 0, 't', 0, 0,
                                      0,    'b',  0,    '.', 0, 't', 0, 'x', 0, 't', 0, 0,   0});
  struct Case {
    const char* name;
    std::string archive;
    const char* logged;
  };
  const Case cases[] = {
      {"packed data outside the file",
       sevenZip(Content, bytes({0x01, 0x04}) + storedStreams(100, Content) + bytes({0x05, 0x01}) +
                             OneName + bytes({0x00, 0x00})),
       "the archive's packed data lies outside the file"},
      {"unknown kind of header", sevenZip(Content, bytes({0x02, 0x00, 0x00})),
       "bad.7z: Unexpected Property ID = 2"},
      {"two files with data in one stream",
       sevenZip(Content, storedHeader(bytes({0x02}) + twoNames)),
       "the archive header has 2 entries with data for 1 data streams"},
  };
  for (const Case& c : cases)
    expectRefused(c.archive, std::string(c.logged) + "\nSeven zip : ERROR #6\n", c.name);
}

// A pipe cannot be read twice: the archive is read whole before its headers are checked. It is
// larger than a pipe holds at once.
TEST_F(PackedArchiveHeaderTest, ArchivesReadThroughPipesAndNamedPipes) {
  std::string content(300000, '\0');
  for (size_t i = 0; i < content.size(); ++i) content[i] = char(i * 7 % 251);
  const std::string archive = sevenZip(content, storedHeader(bytes({0x01}) + OneName, content));
  // A reader that failed early would otherwise end the test through SIGPIPE.
  struct sigaction ignore {
  }, previous{};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(sigaction(SIGPIPE, &ignore, &previous), 0);
  auto writeAll = [&archive](int descriptor) {
    for (size_t done = 0; done < archive.size();) {
      ssize_t count = ::write(descriptor, archive.data() + done, archive.size() - done);
      if (count <= 0) break;
      done += size_t(count);
    }
    ::close(descriptor);
  };
  auto expectContent = [&](const std::string& input, const char* name) {
    Files files;
    ASSERT_TRUE(Util::read7zArchive(input, files)) << name << "\n" << log();
    EXPECT_EQ(files, (Files{{"a.txt", std::vector<uint8_t>(content.begin(), content.end())}}))
        << name;
  };

  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  std::thread pipeWriter(writeAll, ends[1]);
  expectContent("/dev/fd/" + std::to_string(ends[0]), "pipe");
  pipeWriter.join();
  ::close(ends[0]);

  const std::string fifo = path("archive.fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::thread fifoWriter([&] { writeAll(::open(fifo.c_str(), O_WRONLY)); });
  expectContent(fifo, "named pipe");
  fifoWriter.join();
  sigaction(SIGPIPE, &previous, nullptr);
}

// Archives a fuzzer found: 115 bytes asking the library for gigabytes; a packed header whose
// LZMA window (4 GB) and unpacked size (19 GB) would have the check itself ask for 4 GB; a
// packed header whose LZMA dictionary says 4 GB for 150 bytes, which is unpacked with its window
// cut to its size, and whose PPMd data, changed, is then refused as damaged. Their checksums
// are put right, as the fuzz target puts them before reading.
TEST_F(PackedArchiveHeaderTest, FuzzFindingsAreRefused) {
  struct Case {
    const char* archive;
    const char* why;
  };
  const Case cases[] = {
      {"many_files.7z", "Seven zip : ERROR #6"},
      {"packed_header_huge_window.7z",
       "the archive header claims 19327358440 bytes unpacked from 100 packed bytes"},
      {"huge_dictionary.7z",
       "huge_dictionary.7z: the archive library cannot unpack the data of notes.txt (PPMd, folder "
       "1): Truncated 7z file data\nSeven zip : ERROR #1"},
  };
  for (const Case& c : cases) {
    Files files;
    EXPECT_FALSE(Util::read7zArchive(DataDir + "/fuzz/fuzz_7z/" + c.archive, files)) << c.archive;
    EXPECT_TRUE(files.empty());
    EXPECT_NE(log().find(c.why), std::string::npos) << c.archive << "\n" << log();
  }
}

// Stream information of one stored folder of packSize bytes unpacking to unpackSize, whose one
// file's checksum is crc.
std::string oneStream(uint64_t packSize, uint64_t unpackSize, uint32_t crc) {
  return bytes({0x06, 0x00, 0x01, 0x09}) + number(packSize) +
         bytes({0x00, 0x07, 0x0b, 0x01, 0x00, 0x01, 0x01, 0x00, 0x0c}) + number(unpackSize) +
         bytes({0x00, 0x08, 0x0a, 0x01}) + littleEndian(crc, 4) + bytes({0x00, 0x00});
}

// The names property: each name in UTF-16 with its terminator, as given (a NUL inside stays).
std::string namesProperty(const std::string& names) {
  std::string field = bytes({0x00});
  for (char c : names) field += std::string(1, c) + '\0';
  return bytes({0x11}) + number(field.size()) + field;
}

// Attributes stored for every entry.
std::string attributesProperty(std::initializer_list<uint32_t> values) {
  std::string field = bytes({0x01, 0x00});
  for (uint32_t value : values) field += littleEndian(value, 4);
  return bytes({0x15}) + number(field.size()) + field;
}

// A file "a.txt" holding content, and an empty file "e.txt" after it, with their attributes.
std::string fileAndEmptyFile(const std::string& content, uint32_t fileAttributes,
                             uint32_t emptyAttributes) {
  const std::string files = bytes({0x02, 0x0e, 0x01, 0x40, 0x0f, 0x01, 0x80}) +
                            namesProperty(std::string("a.txt\0e.txt\0", 12)) +
                            attributesProperty({fileAttributes, emptyAttributes});
  return sevenZip(content, bytes({0x01, 0x04}) + storedStreams(0, content) + bytes({0x05}) + files +
                               bytes({0x00, 0x00}));
}

// A file's attributes as 7-Zip stores them on Linux: the Windows archive bit, and the Unix mode
// in the high half with the flag that marks it.
constexpr uint32_t unixAttributes(uint32_t mode) { return 0x20 | 0x8000 | (mode << 16); }

// What the 7-Zip tool calls a broken header ("Headers Error") and the archive library would read
// all the same: a name with a NUL inside shifts every later name onto the next entry's data; an
// entry more marked as having no data gives a file another one's data; attributes that say
// folder, link or device where the empty-stream and empty-file bits say file make the library
// skip a file the tool extracts. Each is refused, saying what is wrong.
TEST_F(PackedArchiveHeaderTest, HeadersTheToolCallsBrokenAreRefused) {
  const std::string long4096(4096, 'x');
  struct Case {
    const char* name;
    std::string archive;
    const char* why;
  };
  const Case cases[] = {
      {"a NUL inside a name",
       sevenZip(Content, storedHeader(bytes({0x01}) + namesProperty(std::string("a\0.txt\0", 7)))),
       "the archive header's names field holds 2 names for its 1 entries (a name with a NUL "
       "inside, or one missing)"},
      {"a name missing",
       sevenZip(Content, storedHeader(bytes({0x02, 0x0e, 0x01, 0x40, 0x0f, 0x01, 0x80}) +
                                      namesProperty(std::string("a.txt\0", 6)))),
       "the archive header's names field holds 1 names for its 2 entries (a name with a NUL "
       "inside, or one missing)"},
      {"a name without its terminator",
       sevenZip(Content, storedHeader(bytes({0x01}) + namesProperty("a.txt"))),
       "the last name in the archive header has no terminator"},
      {"names kept outside the header",
       sevenZip(Content, storedHeader(bytes({0x01, 0x11, 0x01, 0x01}))),
       "the archive header keeps its names outside it"},
      {"the one file with data marked as having none",
       sevenZip(Content, storedHeader(bytes({0x01, 0x0e, 0x01, 0x80, 0x0f, 0x01, 0x80}) + OneName)),
       "the archive header has 0 entries with data for 1 data streams"},
      {"an empty file marked a folder", fileAndEmptyFile(Content, 0x20, 0x10),
       "entry 2 (e.txt) is stored as a file, but its attributes (0x10) mark a folder: the Windows "
       "folder bit (0x10) is set"},
      {"a file given a folder's Unix mode", fileAndEmptyFile(Content, unixAttributes(040755), 0x20),
       "entry 1 (a.txt) is stored as a file, but its attributes (0x41ed8020) mark a folder: their "
       "Unix mode is a folder's"},
      {"an empty file marked a link", fileAndEmptyFile(Content, 0x20, unixAttributes(0120777)),
       "entry 2 (e.txt) is stored as an empty file, but its attributes mark a link"},
      {"a link too long for a target", fileAndEmptyFile(long4096, unixAttributes(0120777), 0x20),
       "entry 1 (a.txt) holds 4096 bytes, too many for the link its attributes mark it as"},
      {"a device with data", fileAndEmptyFile(Content, unixAttributes(020644), 0x20),
       "entry 1 (a.txt) holds data, but its attributes mark a device"},
      {"a Unix mode without its flag", fileAndEmptyFile(Content, 0x20 | (0120777u << 16), 0x20),
       "entry 1 (a.txt)'s attributes hold a Unix mode without the flag that marks one"},
      {"a reparse point with data", fileAndEmptyFile(Content, 0x420, 0x20),
       "entry 1 (a.txt) holds data, but its attributes mark a Windows reparse point"},
      {"a reparse point with a file's Unix mode",
       fileAndEmptyFile(Content, unixAttributes(0100644) | 0x400, 0x20),
       "entry 1 (a.txt) holds data, but its attributes mark a Windows reparse point"},
      {"padding that is not zeros",
       sevenZip(Content, storedHeader(bytes({0x01, 0x19, 0x02, 0x00, 0x01}) + OneName)),
       "the archive header's padding holds other bytes than zeros"},
      {"a property longer than its bits",
       sevenZip(Content, storedHeader(bytes({0x01, 0x0e, 0x02, 0x00, 0x00}) + OneName)),
       "the archive header's empty-stream property holds more bytes than its entries need"},
      {"bytes past the header's end",
       sevenZip(Content, storedHeader(bytes({0x01}) + OneName) + bytes({0x00})),
       "the archive header holds 1 bytes past its end"},
      {"a coder flag no archive uses",
       sevenZip(Content, bytes({0x01, 0x04, 0x06, 0x00, 0x01, 0x09, 0x05, 0x00, 0x07, 0x0b, 0x01,
                                0x00, 0x01, 0x41, 0x00, 0x0c, 0x05, 0x00, 0x00, 0x05, 0x01}) +
                             OneName + bytes({0x00, 0x00})),
       "a coder of the archive header has flags 7z archives do not use (65)"},
  };
  for (const Case& c : cases)
    expectRefused(c.archive, std::string(c.why) + "\nSeven zip : ERROR #6\n", c.name);
}

// py7zr stores a symbolic link with its Unix mode and the Windows reparse bit both, its target as
// its data: 7zz x makes a link of it, and the reader skips it as a link, reading the rest.
TEST_F(PackedArchiveHeaderTest, LinksCarryingTheReparseBitAreLinks) {
  writeFile("l.7z", fileAndEmptyFile("r.txt", unixAttributes(0120777) | 0x400, 0x20));
  // The seed, as py7zr lays it out: the link, then an empty file.
  for (const std::string& archive : {path("l.7z"), DataDir + "/fuzz/fuzz_7z/py7zr_link.7z"}) {
    const size_t before = log().size();
    Files files;
    ASSERT_TRUE(Util::read7zArchive(archive, files)) << archive << "\n" << log();
    EXPECT_EQ(files, (Files{{"e.txt", {}}})) << archive;
    EXPECT_EQ(log().substr(before), "Seven zip : a.txt is a symbolic link, not a file: skipped\n")
        << archive;
  }
}

// The archive library checks no checksum of an empty file's data, nor of a link's target: a
// size changed to 0 would read as an empty file, a changed target as the link it is not. Both
// are checksum errors, and the first tells where its checksum lies and what it would hold.
TEST_F(PackedArchiveHeaderTest, ChecksumsOfEmptyDataAndLinkTargetsAreChecked) {
  const std::string emptied = sevenZip("", bytes({0x01, 0x04}) + oneStream(0, 0, crc32(Content)) +
                                               bytes({0x05, 0x01}) + OneName + bytes({0x00, 0x00}));
  expectRefused(emptied,
                "the data of entry 1 (a.txt), stored as 0 bytes, does not match its checksum\n"
                "Seven zip : ERROR #3\n",
                "emptied");
  const Util::CSevenZipHeaderCheck check =
      Util::checkSevenZipHeaders(reinterpret_cast<const uint8_t*>(emptied.data()), emptied.size());
  EXPECT_EQ(check.computedChecksum, 0u);
  ASSERT_LE(check.checksumOffset + 4, emptied.size());
  EXPECT_EQ(emptied.substr(size_t(check.checksumOffset), 4), littleEndian(crc32(Content), 4));

  const std::string target = "r.txt";
  const std::string link = sevenZip(
      target, bytes({0x01, 0x04}) + oneStream(5, 5, crc32("x.txt")) + bytes({0x05, 0x01}) +
                  OneName + attributesProperty({unixAttributes(0120777)}) + bytes({0x00, 0x00}));
  expectRefused(link,
                "the target of the link a.txt does not match its checksum\nSeven zip : ERROR #3\n",
                "link");
}

// One archive of each kind the tool calls broken or extracts otherwise than the library reads it,
// kept as fuzz seeds: 7zz a -mhc=off -m0=Copy -ms=off -snl of a folder, an empty file, a file of
// 5,000 bytes, a link and a file of 8 bytes, one header byte changed and the checksums put right.
TEST_F(PackedArchiveHeaderTest, SeedsOfBrokenHeadersAreRefused) {
  struct Case {
    const char* archive;
    const char* why;
  };
  const Case cases[] = {
      {"name_with_nul.7z", "names field holds 6 names for its 5 entries"},
      {"entry_marked_without_data.7z", "has 2 entries with data for 3 data streams"},
      // Its Copy folder's size: Copy gives what it is given.
      {"emptied_stream.7z", "gives the Copy method of a folder 8 packed bytes to give 0"},
      {"folder_attribute_on_empty_file.7z",
       "entry 2 (e) is stored as a file, but its attributes (0x81a48030) mark a folder"},
      {"link_mode_on_empty_file.7z", "entry 2 (e) is stored as an empty file"},
      {"link_mode_on_long_file.7z", "entry 3 (b.bin) holds 5000 bytes, too many for the link"},
      {"link_target_checksum.7z", "the target of the link l does not match its checksum"},
      {"device_with_data.7z", "entry 5 (r.txt) holds data, but its attributes mark a device"},
      {"unflagged_unix_mode.7z", "entry 5 (r.txt)'s attributes hold a Unix mode without the flag"},
      {"reparse_point_with_data.7z",
       "entry 5 (r.txt) holds data, but its attributes mark a Windows"},
      {"padding_not_zero.7z", "the archive header's padding holds other bytes than zeros"},
      {"bytes_past_header_end.7z", "the archive header holds 1 bytes past its end"},
      {"coder_flags.7z", "a coder of the archive header has flags 7z archives do not use"},
      {"multibyte_property_id.7z", "bytes past its end"},
      // 7zz a -mhc=off -m0=LZMA -mf=BCJ: the filter's input bound to a stream the folder lacks,
      // and the LZMA coder's size changed, which the tool stops it at.
      {"coder_binding_out_of_range.7z",
       "a folder of the archive binds its coders' streams wrongly"},
      {"filter_size_differs.7z", "gives the BCJ filter of a folder 2894 bytes to give 3022"},
      {"coder_bound_to_itself.7z",
       "a coder of an archive folder gives nothing to the folder's output"},
      // The first kind's last file's packed size one larger, which its Copy folder does not give.
      {"packed_data_into_header.7z", "gives the Copy method of a folder 9 packed bytes to give 8"},
      // Written by hand. A folder of LZMA2 and BCJ bound so that the packed data goes through BCJ
      // first, with the file's checksum kept as its folder's (the library runs LZMA2 first and
      // gives other bytes); 7zz a -mf=BCJ2 with BCJ2's streams stored in another order; a file
      // whose one checksum, its Copy folder's, is wrong.
      {"coders_bound_filter_first.7z",
       "a folder of the archive decodes its data with BCJ, then LZMA2, a layout of coders this "
       "system's archive library does not decode as written (it decodes one coder, a method with "
       "one filter after it, or BCJ2 as 7-Zip lays it out)\nSeven zip : ERROR #4"},
      {"bcj2_streams_reordered.7z",
       "a folder of the archive binds its coders (LZMA, LZMA, LZMA2, BCJ2) otherwise than 7-Zip "
       "lays them out, a layout of coders this system's archive library does not decode as "
       "written"},
      {"folder_checksum_wrong.7z",
       "folder_checksum_wrong.7z: the data of a.txt does not match its checksum\nSeven zip : "
       "ERROR #3"},
      // Also by hand: a Copy folder of a.txt with its own checksum, then one of b.txt and c.txt
      // with only the folder's, a byte of c.txt changed. 7zz x compares no checksum of a folder
      // of several files and extracts the changed byte.
      {"folder_checksum_of_two_files_damaged.7z",
       "damaged.7z: the data of folder 2 of the archive (b.txt to c.txt, 2 files) does not match "
       "the folder's checksum\nSeven zip : ERROR #3"},
      // What the tool does not open: a packed header of two folders; an empty archive's header
      // placed at an offset, or with a checksum; bytes before the signature that are no program,
      // or an archive behind a program's stub that does not end the file; a Copy folder given
      // another packed size; packed data running into the packed header's; sections out of order.
      {"packed_header_two_folders.7z",
       "the archive's packed header has 2 folders, where a header is packed in one\nSeven zip : "
       "ERROR #6"},
      {"empty_header_at_offset.7z",
       "the archive's start header gives its header no bytes, at offset 5, where an empty "
       "archive's lies at 0\nSeven zip : ERROR #6"},
      {"empty_header_checksum.7z",
       "the archive's empty header does not match its checksum\nSeven zip : ERROR #3"},
      {"shell_line_before_archive.7z",
       "the archive's signature lies 26 bytes into the file, behind bytes that are no executable "
       "stub"},
      {"zeros_before_two_archives.7z",
       "the archive's signature lies 64 bytes into the file, behind bytes that are no executable "
       "stub"},
      {"stub_archive_not_ending_file.7z",
       "the archive behind an executable stub ends 83 bytes in, short of the 87 that follow the "
       "stub: the 7-Zip tool opens an archive behind a stub only when it ends the file"},
      {"copy_packed_size_differs.7z",
       "the archive header gives the Copy method of a folder 6 packed bytes to give 5\nSeven zip "
       ": ERROR #6"},
      {"packed_data_into_packed_header.7z",
       "the archive's packed data runs into its packed header\nSeven zip : ERROR #6"},
      {"sections_out_of_order.7z",
       "the archive header's sections are repeated or out of the order 7z archives keep"},
      // What the tool reads wrongly or not at all: a start position (7zz x: "Unsupported
      // Method"), the empty-file bits before the empty-stream bits ("Headers Error"). And names
      // given twice, which the library refuses, where the tool takes the last.
      {"start_position.7z",
       "entry 1 (a.txt) is stored from a start position within its data, which 7z readers do not "
       "extract\nSeven zip : ERROR #4"},
      {"empty_file_bits_first.7z",
       "the archive header gives its empty-file bits before the empty-stream bits they count "
       "on\nSeven zip : ERROR #6"},
      {"property_twice.7z", "the archive header gives the entries' names twice"},
      // Written by hand, or by 7zz a -mhc=off with the one packed size changed, as the issue
      // found them: a packed header whose stream runs 3 bytes into the header after it ("Headers
      // Error"); LZMA with an end marker, as liblzma and bsdtar write it, 2 bytes short; BZip2 8
      // bytes short; Deflate 1 byte short (each "Data Error", the bytes right all the same).
      {"packed_header_into_header.7z",
       "packed_header_into_header.7z: the archive's packed header runs 3 bytes into the archive "
       "header after it: its 54 packed bytes at offset 5 end past offset 56, where the archive "
       "header starts\nSeven zip : ERROR #6"},
      {"lzma_packed_size_short.7z",
       "lzma_packed_size_short.7z: the data of folder 1 (a.txt), packed with LZMA, takes all 13 "
       "packed bytes the archive header gives it without coming to its end\nSeven zip : ERROR #1"},
      {"bzip2_packed_size_short.7z",
       "bzip2_packed_size_short.7z: the data of folder 1 (t.txt), packed with BZip2, takes all"},
      {"deflate_packed_size_short.7z",
       "deflate_packed_size_short.7z: the data of folder 1 (t.txt), packed with Deflate, takes "
       "all"},
      // 7zz a -mhc=off -mf=BCJ2 of text, a byte of its range coder's stream changed: the data is
      // the same, but the stream does not end as its coder ends it ("Data Error").
      {"bcj2_range_coder_damaged.7z",
       "bcj2_range_coder_damaged.7z: the data of folder 1 (notes.txt), packed with the BCJ2 filter "
       "under LZMA and LZMA2, has a range coder stream that does not end where its coder ends "
       "it\nSeven zip : ERROR #1"},
      // 7zz a -mhc=off -m0=LZMA2 -mf=BCJ with four bytes of properties given to the filter, which
      // the tool refuses ("Unsupported Method").
      {"branch_filter_properties.7z",
       "branch_filter_properties.7z: a folder of the archive gives the BCJ filter 4 bytes of "
       "properties (00 10 00 00), which 7z branch filters do not take: the 7-Zip tool refuses it "
       "as an unsupported method\nSeven zip : ERROR #4"},
  };
  for (const Case& c : cases) {
    Files files;
    EXPECT_FALSE(Util::read7zArchive(DataDir + "/fuzz/fuzz_7z/" + c.archive, files)) << c.archive;
    EXPECT_TRUE(files.empty()) << c.archive;
    EXPECT_NE(log().find(c.why), std::string::npos) << c.archive << "\n" << log();
  }
}

// The files of mixed_folders.7z: "material a = { diffuse = 0.5 } " three times and a line break,
// for a to e and x.
Files mixedFolders() {
  Files files;
  for (char name : std::string("abcdex")) {
    std::string text;
    for (int i = 0; i < 3; ++i) text += std::string("material ") + name + " = { diffuse = 0.5 } ";
    text += '\n';
    files[std::string(1, name) + ".txt"] = std::vector<uint8_t>(text.begin(), text.end());
  }
  return files;
}

// Entries the tool extracts as the library does not give them: an empty entry whose attributes
// carry a device mode, which 7zz x writes as an empty file; properties no reader needs (a
// comment, an unknown id), which 7zz x skips with a warning, "Unsupported feature". And the
// sound form of the folder checksum over two files, which the files' data matches.
TEST_F(PackedArchiveHeaderTest, SeedsReadAsTheToolExtractsThem) {
  struct Case {
    const char* archive;
    Files files;
    std::vector<std::string> logged;
  };
  const Case cases[] = {
      {"device_mode_empty_file.7z", {{"a.txt", {'h', 'e', 'l', 'l', 'o'}}, {"d", {}}}, {}},
      {"comment_and_unknown_property.7z",
       {{"a.txt", {'h', 'e', 'l', 'l', 'o'}}},
       {": its entries carry a comment, which this system ignores, as the 7-Zip tool does "
        "(\"Unsupported feature\")\n",
        ": its entries carry a property of id 26, which this system ignores, as the 7-Zip tool "
        "does (\"Unsupported feature\")\n"}},
      {"folder_checksum_of_two_files.7z",
       {{"a.txt", {'h', 'e', 'l', 'l', 'o'}},
        {"b.txt", {'w', 'o', 'r', 'l', 'd', '!'}},
        {"c.txt", {'a', 'g', 'a', 'i', 'n', '.'}}},
       {}},
      // A packed header whose LZMA dictionary says 4 GB, unpacked with its window cut to its
      // size; LZMA2 whose packed size leaves out its end mark, which the tool reads.
      {"packed_header_huge_dictionary.7z", {{"a.txt", {'h', 'e', 'l', 'l', 'o'}}}, {}},
      {"lzma2_end_mark_left_out.7z", {{"a.txt", {'h', 'e', 'l', 'l', 'o'}}}, {}},
      // A folder each of LZMA2, BZip2, Deflate, Copy, PPMd and BCJ2 (7zz a -ms=off, one file at a
      // time), which threads decode at once.
      {"mixed_folders.7z", mixedFolders(), {}},
  };
  for (const Case& c : cases) {
    const std::string archive = DataDir + "/fuzz/fuzz_7z/" + c.archive;
    const size_t before = log().size();
    Files files;
    ASSERT_TRUE(Util::read7zArchive(archive, files)) << c.archive << "\n" << log();
    EXPECT_EQ(files, c.files) << c.archive;
    std::string expected;
    for (const std::string& line : c.logged) expected += "Seven zip : " + archive + line;
    EXPECT_EQ(log().substr(before), expected) << c.archive;
  }
}

}  // namespace
