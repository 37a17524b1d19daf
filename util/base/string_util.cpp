/*
 * Byte-wise text helpers that keep no state between calls. Case mapping and comparison share
 * lowerC, so they agree on which letters are equal, and bytes outside ASCII keep their value. The
 * parsing helpers take null and return null on failure or else the position they stopped at, so
 * one call's result can feed the next.
 */
#include "util/base/string_util.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cxxabi.h>

namespace Util {

namespace {

// The C locale's rules, whatever locale the process runs in.
char lowerC(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
char upperC(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

template <class F>
std::string mapChars(const char* text, F f) {
  std::string out(text ? text : "");
  for (char& c : out) c = f(c);
  return out;
}

}  // namespace

std::string toLower(const char* text) { return mapChars(text, lowerC); }
std::string toLower(const std::string& text) { return mapChars(text.c_str(), lowerC); }
std::string toUpper(const char* text) { return mapChars(text, upperC); }
std::string toUpper(const std::string& text) { return mapChars(text.c_str(), upperC); }

int compareNoCase(const char* a, const char* b) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(a);
  const unsigned char* q = reinterpret_cast<const unsigned char*>(b);
  for (;; ++p, ++q) {
    int x = static_cast<unsigned char>(lowerC(static_cast<char>(*p)));
    int y = static_cast<unsigned char>(lowerC(static_cast<char>(*q)));
    // A string that ends first sets its 0 against the other's byte, so "ab" against "abc" gives 0
    // - 99 = -99; two zeros end the loop with 0.
    if (x != y || x == 0) return x - y;
  }
}

std::wstring toWideString(const std::string& text) {
  std::wstring out;
  out.reserve(text.size());
  for (char c : text) out.push_back(static_cast<wchar_t>(static_cast<signed char>(c)));
  return out;
}

void replaceAll(std::string& text, const std::string& pattern, const std::string& replacement) {
  if (text.empty() || pattern.empty()) return;
  std::string::size_type pos = 0;
  while ((pos = text.find(pattern, pos)) != std::string::npos) {
    text.replace(pos, pattern.size(), replacement);
    // Steps over the inserted text: replacing "a" with "aa" would otherwise find its own output
    // and never end.
    pos += replacement.size();
  }
}

void split(const std::string& text, char separator, std::vector<std::string>& out) {
  out.clear();
  for (std::string::size_type i = 0; i < text.size(); ++i) {
    char c = text[i];
    // The first character opens a string whether or not it is a separator, so back() below always
    // has one to add to.
    if (c == separator || i == 0) out.emplace_back();
    if (c != separator) out.back().push_back(c);
  }
}

const char* parseDecimal(const char* text, int& value) {
  if (!text || *text < '0' || *text > '9') return nullptr;
  long long n = 0;
  for (; *text >= '0' && *text <= '9'; ++text) {
    // Stops growing once past INT_MAX, so n cannot overflow a long long, while the loop still
    // steps over the remaining digits.
    if (n <= INT_MAX) n = n * 10 + (*text - '0');
  }
  value = n > INT_MAX ? INT_MAX : static_cast<int>(n);
  return text;
}

const char* skipPrefix(const char* text, const char* prefix) {
  if (!text || !prefix) return nullptr;
  for (; *prefix; ++prefix, ++text) {
    if (*text != *prefix) return nullptr;
  }
  return text;
}

std::string escapeUnprintable(const std::string& bytes) {
  std::string text;
  text.reserve(bytes.size());
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte == '\\') {
      text += "\\\\";
    } else if (byte >= 0x20 && byte < 0x7f) {
      text += c;
    } else {
      // Room for the backslash, the x, two digits and the terminator.
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
      text += escaped;
    }
  }
  return text;
}

std::string readableTypeName(const std::type_info& type) {
  int status = 0;
  // The result is allocated with malloc and belongs to the caller; free accepts the null that a
  // failure leaves.
  char* demangled = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
  std::string name = status == 0 && demangled ? demangled : type.name();
  std::free(demangled);
  return name;
}

}  // namespace Util
