#pragma once
// Small string helpers. Case conversion and comparison use the C locale's byte rules.
#include <string>
#include <typeinfo>
#include <vector>

namespace Util {

std::string toLower(const char* text);
std::string toLower(const std::string& text);
std::string toUpper(const char* text);
std::string toUpper(const std::string& text);

// Case-insensitive comparison: 0 when equal, negative or positive like strcmp.
int compareNoCase(const char* a, const char* b);

// One wide character per byte, each byte taken as a signed char (no code-page conversion).
std::wstring toWideString(const std::string& text);

// Replaces every non-overlapping occurrence, left to right. An empty text or pattern
// changes nothing.
void replaceAll(std::string& text, const std::string& pattern, const std::string& replacement);

// "a|b" gives a, b; "a||b" gives a, "", b; "a|" gives a, ""; "|a" gives a; "" gives nothing.
void split(const std::string& text, char separator, std::vector<std::string>& out);

// Reads the leading decimal digits of text into value and returns the position after them;
// null (value untouched) when text is null or does not start with a digit. A number too
// large for an int saturates at INT_MAX.
const char* parseDecimal(const char* text, int& value);

// The position in text just after prefix when text starts with it (an empty prefix matches
// at once); null otherwise or when either is null.
const char* skipPrefix(const char* text, const char* prefix);

// Bytes as a message may quote them: printable ASCII stays, a backslash doubles, any other byte
// is written \xNN (two hexadecimal digits).
std::string escapeUnprintable(const std::string& bytes);

// The name of a type as it is written in source ("Engine::CMaterial"), the compiler's own name
// when it cannot be told.
std::string readableTypeName(const std::type_info& type);

}  // namespace Util
