#pragma once

// What the archive tests share: whether the 7-Zip tool is there to make and extract archives,
// file contents that no packer shrinks to nothing, and reading bytes back.

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace ArchiveTest {

inline bool haveSevenZip() { return std::system("7zz i > /dev/null 2>&1") == 0; }

inline std::string patterned(size_t size, unsigned seed) {
  std::string text(size, '\0');
  unsigned state = seed;
  for (char& c : text) {
    state = state * 1103515245u + 12345u;
    c = char(state >> 16);
  }
  return text;
}

inline std::string readBytes(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline uint64_t littleEndianAt(const std::string& bytes, size_t at, int size) {
  uint64_t value = 0;
  for (int i = size - 1; i >= 0; --i) value = (value << 8) | uint8_t(bytes.at(at + size_t(i)));
  return value;
}

using Files = std::map<std::string, std::vector<uint8_t>>;

// What a read gives: its result, its files and what it logged.
struct COutcome {
  bool read = false;
  Files files;
  std::string logged;
  bool operator==(const COutcome& other) const {
    return read == other.read && files == other.files && logged == other.logged;
  }
};

inline std::ostream& operator<<(std::ostream& out, const COutcome& outcome) {
  return out << (outcome.read ? "read, " : "refused, ") << outcome.files.size() << " files:\n"
             << outcome.logged;
}

}  // namespace ArchiveTest
