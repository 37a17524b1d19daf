/*
 * Turns stored entry names into output bytes, file names, message text and lookup keys. The two
 * UTF-16 decoders share one UTF-8 writer and differ on lone surrogates: one writes them as they
 * are, the other replaces them. The hash takes its key as given, so names differing in ASCII case
 * must be lower-cased first to hash alike.
 */
#include "util/seven_zip/names.h"

#include <cctype>

#include "util/files/disk.h"

namespace Util {
namespace SevenZip {

namespace {

// The code is not checked, so a surrogate gives three bytes here. U+20AC gives E2 82 AC.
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

void extractedBytesOf(const uint8_t* name, size_t units, std::string& bytes) {
  bytes.clear();
  const auto unitAt = [name](size_t i) { return uint32_t(name[2 * i] | (name[2 * i + 1] << 8)); };
  for (size_t i = 0; i < units; ++i) {
    const uint32_t unit = unitAt(i);
    if (unit < 0x80) {
      bytes += char(unit);
      continue;
    }
    if (unit >= 0xEF80 && unit <= 0xEFFF) {
      // U+EFE9 gives back the single byte E9.
      bytes += char(unit & 0xFF);
      continue;
    }
    const bool pairs = unit >= 0xD800 && unit < 0xDC00 && i + 1 < units &&
                       unitAt(i + 1) >= 0xDC00 && unitAt(i + 1) < 0xE000;
    if (!pairs) {
      appendUtf8(bytes, unit);
      continue;
    }
    // The units D83D DE00 give 0x10000 + 0xF400 + 0x200, which is U+1F600.
    appendUtf8(bytes, 0x10000 + ((unit - 0xD800) << 10) + (unitAt(i + 1) - 0xDC00));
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
  // A leading dot starts no extension: ".7z" gives ".7z~", while "a.tar.7z" gives "a.tar".
  if (dot == std::string::npos || dot == 0) return name + "~";
  return name.substr(0, dot);
}

std::string extractedFileName(const std::string& storedPath) {
  const size_t start =
      storedPath.size() >= 2 && storedPath[1] == ':' && std::isalpha(uint8_t(storedPath[0])) ? 2
                                                                                             : 0;
  size_t nameStart = storedPath.size();
  // Stopping at start keeps the drive letter out even without a separator: "c:a.txt" gives
  // "a.txt", and "c:" alone gives "_".
  while (nameStart > start && storedPath[nameStart - 1] != '/' && storedPath[nameStart - 1] != '\\')
    --nameStart;
  const size_t length = storedPath.size() - nameStart;
  const char* name = storedPath.data() + nameStart;
  if (length == 0 || (length == 1 && name[0] == '.') ||
      (length == 2 && name[0] == '.' && name[1] == '.'))
    return "_";
  return std::string(name, length);
}

void lowerCased(const std::string& name, std::string& key) {
  key.resize(name.size());
  // Bytes of 0x80 and up stay as they are, so UTF-8 sequences survive whole.
  for (size_t i = 0; i < name.size(); ++i)
    key[i] = name[i] >= 'A' && name[i] <= 'Z' ? char(name[i] - 'A' + 'a') : name[i];
}

uint32_t keyHash(const std::string& key) {
  uint32_t hash = 2166136261u;
  // Without the cast, a byte above 0x7F would be sign-extended where char is signed and change the
  // upper bits of the hash.
  for (char c : key) hash = (hash ^ uint8_t(c)) * 16777619u;
  return hash;
}

std::string utf8Of(const std::vector<uint32_t>& units) {
  std::string text;
  for (size_t i = 0; i < units.size(); ++i) {
    uint32_t code = units[i];
    // A high surrogate is joined only with a low one right after it, and units[++i] then steps
    // over that second half.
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
