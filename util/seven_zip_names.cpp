/*
 * Turns 16-bit name units into UTF-8 bytes, and derives plain file names, folder texts and
 * lower-case keys from paths. Both decoders join surrogate pairs and share one encoder, but differ
 * on a lone surrogate. Nothing is kept between calls; the functions with an output string replace
 * its content.
 */
#include "util/seven_zip_names.h"

#include <cctype>

#include "util/file_util.h"

namespace Util {
namespace SevenZip {

namespace {

// Checks no range and encodes a surrogate as three bytes like any other code, so callers settle
// those first. 0x20AC gives E2 82 AC.
void appendUtf8(std::string& bytes, uint32_t code) {
  if (code < 0x80) {
    bytes += char(code);
  } else if (code < 0x800) {
    bytes += char(0xC0 | code >> 6);
    bytes += char(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    bytes += char(0xE0 | code >> 12);
    bytes += char(0x80 | (code >> 6 & 0x3F));
    bytes += char(0x80 | (code & 0x3F));
  } else {
    bytes += char(0xF0 | code >> 18);
    bytes += char(0x80 | (code >> 12 & 0x3F));
    bytes += char(0x80 | (code >> 6 & 0x3F));
    bytes += char(0x80 | (code & 0x3F));
  }
}

}  // namespace

void extractedBytesOf(const std::u16string& name, std::string& bytes) {
  bytes.clear();
  for (size_t i = 0; i < name.size(); ++i) {
    const uint32_t unit = name[i];
    // Such a unit stands for one raw byte, its low eight bits: 0xEFE9 gives the single byte E9.
    if (unit >= 0xEF80 && unit <= 0xEFFF) {
      bytes += char(unit & 0xFF);
      continue;
    }
    const bool pairs = unit >= 0xD800 && unit < 0xDC00 && i + 1 < name.size() &&
                       name[i + 1] >= 0xDC00 && name[i + 1] < 0xE000;
    if (!pairs) {
      appendUtf8(bytes, unit);
      continue;
    }
    // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
    appendUtf8(bytes, 0x10000 + ((unit - 0xD800) << 10) + (uint32_t(name[i + 1]) - 0xDC00));
    ++i;
  }
}

std::string folderOf(const std::string& storedPath) {
  const std::string folder = getDirectory(storedPath);
  return folder.empty() ? "the archive's top folder" : "folder " + folder;
}

std::string unnamedEntryName(const std::string& archivePath) {
  std::string name = getFileName(archivePath);
  const size_t dot = name.rfind('.');
  // "data.tar.7z" gives "data.tar"; ".7z" gives ".7z~", so the result never equals the archive's
  // own name.
  if (dot == std::string::npos || dot == 0) return name + "~";
  return name.substr(0, dot);
}

std::string extractedFileName(const std::string& storedPath) {
  const size_t start =
      storedPath.size() >= 2 && storedPath[1] == ':' && std::isalpha(uint8_t(storedPath[0])) ? 2
                                                                                             : 0;
  const size_t separator = storedPath.find_last_of("/\\");
  const size_t nameStart =
      separator == std::string::npos || separator < start ? start : separator + 1;
  std::string name = storedPath.substr(nameStart);
  // A path that ends in a separator or is only a drive ("C:") leaves nothing to name a file with.
  if (name.empty() || name == "." || name == "..") return "_";
  return name;
}

void lowerCased(const std::string& name, std::string& key) {
  key.resize(name.size());
  for (size_t i = 0; i < name.size(); ++i)
    key[i] = name[i] >= 'A' && name[i] <= 'Z' ? char(name[i] - 'A' + 'a') : name[i];
}

uint32_t keyHash(const std::string& key) {
  uint32_t hash = 2166136261u;
  // FNV-1a; without the cast, bytes from 0x80 up would be sign-extended where char is signed.
  for (char c : key) hash = (hash ^ uint8_t(c)) * 16777619u;
  return hash;
}

// Unlike extractedBytesOf, replaces a surrogate without its partner by U+FFFD.
std::string utf8Of(const std::vector<uint32_t>& units) {
  std::string text;
  for (size_t i = 0; i < units.size(); ++i) {
    uint32_t code = units[i];
    if (code >= 0xd800 && code < 0xdc00 && i + 1 < units.size() && units[i + 1] >= 0xdc00 &&
        units[i + 1] < 0xe000)
      code = 0x10000 + ((code - 0xd800) << 10) + (units[++i] - 0xdc00);
    else if (code >= 0xd800 && code < 0xe000)
      code = 0xfffd;
    appendUtf8(text, code);
  }
  return text;
}

}  // namespace SevenZip
}  // namespace Util
