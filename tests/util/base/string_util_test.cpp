/*
 * Checks the string helpers for case, widening, replacing, splitting and parsing, mostly through
 * tables of inputs that include empty and null ones. The two parsing helpers return a pointer just
 * past what they consumed, or null when nothing matched.
 */
#include "util/base/string_util.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>

namespace {

using Strings = std::vector<std::string>;

TEST(StringUtil, CaseConversion) {
  EXPECT_EQ(Util::toLower("MiXeD 123_Z"), "mixed 123_z");
  EXPECT_EQ(Util::toUpper(std::string("MiXeD 123_z")), "MIXED 123_Z");
  // Bytes outside ASCII are left alone (C locale).
  EXPECT_EQ(Util::toUpper("\xe9t\xe9"), "\xe9T\xe9");
  EXPECT_EQ(Util::compareNoCase("Data/Wall.TGA", "data/wall.tga"), 0);
  EXPECT_LT(Util::compareNoCase("abc", "ABD"), 0);
  EXPECT_GT(Util::compareNoCase("abcd", "ABC"), 0);
}

TEST(StringUtil, WideningSignExtendsEachByte) {
  std::wstring w = Util::toWideString(std::string("A\xe9"));
  ASSERT_EQ(w.size(), 2u);
  EXPECT_EQ(w[0], L'A');
  // The byte 0xE9 becomes -23 before widening. The explicit signed char keeps the expectation the
  // same where plain char is unsigned.
  EXPECT_EQ(w[1], static_cast<wchar_t>(static_cast<signed char>('\xe9')));
}

TEST(StringUtil, ReplaceAll) {
  struct Case {
    std::string text, pattern, replacement, expected;
  } cases[] = {
      {"aaa", "aa", "b", "ba"},  {"a.b.c", ".", "::", "a::b::c"},
      {"xx", "x", "xx", "xxxx"},  // the replacement is not searched again
      {"abc", "", "z", "abc"},   {"", "a", "z", ""},
      {"abc", "d", "z", "abc"},
  };
  for (Case& c : cases) {
    std::string text = c.text;
    // Matches are taken from the left without overlap: in "aaa" the first two letters become "b"
    // and the last one stays, giving "ba".
    Util::replaceAll(text, c.pattern, c.replacement);
    EXPECT_EQ(text, c.expected) << c.text << " / " << c.pattern;
  }
}

// Every separator starts a new piece, even an empty one, but text before the first separator
// counts only if it is not empty. So "a|" gives two pieces and "|a" gives one.
TEST(StringUtil, Split) {
  struct Case {
    std::string text;
    Strings expected;
  } cases[] = {
      {"a|b", {"a", "b"}},
      {"a||b", {"a", "", "b"}},
      {"a|", {"a", ""}},
      {"|a", {"a"}},
      {"", {}},
      {"abc", {"abc"}},
      {"|", {""}},
      {"||", {"", ""}},
  };
  for (const Case& c : cases) {
    // The old entry must vanish, as split() replaces the contents and does not append.
    Strings out = {"stale"};
    Util::split(c.text, '|', out);
    EXPECT_EQ(out, c.expected) << "'" << c.text << "'";
  }
}

TEST(StringUtil, ParseDecimal) {
  const char* text = "12x";
  int value = -1;
  EXPECT_EQ(Util::parseDecimal(text, value), text + 2);
  EXPECT_EQ(value, 12);

  value = -1;
  EXPECT_EQ(Util::parseDecimal("x12", value), nullptr);
  EXPECT_EQ(Util::parseDecimal("-3", value), nullptr);
  EXPECT_EQ(Util::parseDecimal(nullptr, value), nullptr);
  // Still -1, because a failed parse leaves the output untouched.
  EXPECT_EQ(value, -1);

  // A run of digits too long for an int saturates instead of overflowing, and is consumed.
  const char* huge = "99999999999999999999;";
  EXPECT_EQ(Util::parseDecimal(huge, value), huge + 20);
  EXPECT_EQ(value, INT_MAX);
  EXPECT_NE(Util::parseDecimal("2147483647", value), nullptr);
  EXPECT_EQ(value, INT_MAX);
}

TEST(StringUtil, SkipPrefix) {
  const char* text = "ps_2_0";
  EXPECT_EQ(Util::skipPrefix(text, "ps_"), text + 3);
  EXPECT_EQ(Util::skipPrefix(text, "vs_"), nullptr);
  // An empty prefix matches and returns the text itself, which differs from the null of a
  // mismatch.
  EXPECT_EQ(Util::skipPrefix(text, ""), text);
  EXPECT_EQ(Util::skipPrefix("ps", "ps_"), nullptr);
  EXPECT_EQ(Util::skipPrefix(nullptr, "ps"), nullptr);
  EXPECT_EQ(Util::skipPrefix(text, nullptr), nullptr);
}

}  // namespace
