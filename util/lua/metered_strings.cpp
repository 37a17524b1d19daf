/*
 * Makes the string functions of a Lua state pay for their work. meterStringLibrary replaces find,
 * match, gmatch and gsub with a counting matcher, and wraps rep, byte and char so that a cost
 * worked out from the arguments is charged before the library's function runs. A pattern call sets
 * up one CMatch on the C++ stack and hands it through match and its helpers, which call one
 * another recursively and keep captures, depth and the step count in it. countSteps passes that
 * count on to chargeScriptWork in batches.
 */
#include "util/lua/metered_strings.h"

#include "util/lua/heap.h"

#include <lua.hpp>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstring>

// Pattern matching is the interpreter's own algorithm, step for step (Lua 5.2's patterns:
// classes, sets, the four repetitions, captures, position captures, %b, %f and back
// references), so that scripts see the same results and the same errors; only each step now
// counts. Errors are raised with luaL_error, a jump: nothing below owns a C++ object with a
// destructor.

namespace Util {

namespace {

// A matching step (one character tested against one pattern item, one pattern item begun) is
// worth about one interpreter instruction; bytes compared count as bytes copied do.
// Steps are handed to the budget in batches: a charge costs more than a step.
constexpr uint64_t StepsPerCharge = 4096;

constexpr int MaxCaptures = 32;  // the interpreter's LUA_MAXCAPTURES
// Bounds the nesting of match calls and with it the stack a pattern can use. Captures and
// repetitions nest; a run of plain items is handled by the loop inside match.
constexpr int MaxMatchDepth = 200;
constexpr char Escape = '%';
// A pattern with none of these can be searched as plain text. A lone ')' or ']' is not listed, so
// find("a)b", ")") takes the plain path and gives 2, 2.
constexpr const char* Specials = "^$*+?.([%-";
// Both markers are negative, so they cannot be mistaken for the length of a finished capture,
// which is 0 or more.
constexpr ptrdiff_t CaptureUnfinished = -1;
constexpr ptrdiff_t CapturePosition = -2;

// State of one library call. It has no destructor, so an error may jump out of any depth and
// simply abandon it.
struct CMatch {
  lua_State* L;
  const char* sourceStart;
  const char* sourceEnd;
  const char* patternEnd;
  int depthLeft;
  // Number of captures begun, closed or not. Entries from this index on are stale and must not be
  // read.
  int level;
  uint64_t steps;
  struct {
    const char* start;
    ptrdiff_t length;
  } captures[MaxCaptures];
};

// The conversion matters for bytes above 127: where char is signed they would be negative, which
// the <cctype> functions do not accept and which would break the ranges in matchSet.
int byteAt(const char* p) { return static_cast<unsigned char>(*p); }

void countSteps(CMatch& m, uint64_t n) {
  m.steps += n;
  if (m.steps < StepsPerCharge) return;
  const uint64_t steps = m.steps;
  // Cleared before the charge, so the same steps are not handed over twice.
  m.steps = 0;
  chargeScriptWork(m.L, steps);
}

// The added 1 makes even an empty or very short comparison count.
void countBytes(CMatch& m, size_t bytes) { countSteps(m, 1 + bytes / BytesPerInstruction); }

// Called once per library call; the callers then reset only level for each new start. The captures
// need no clearing because level 0 puts them all out of reach.
void beginMatch(CMatch& m, lua_State* L, const char* source, size_t sourceLength,
                const char* pattern, size_t patternLength) {
  m.L = L;
  m.sourceStart = source;
  m.sourceEnd = source + sourceLength;
  m.patternEnd = pattern + patternLength;
  m.depthLeft = MaxMatchDepth;
  m.level = 0;
  m.steps = 0;
}

// The pattern's character at p, or 0 at its end (where the interpreter reads its terminator).
int patternAt(const CMatch& m, const char* p) { return p < m.patternEnd ? byteAt(p) : 0; }

// Turns the digit of a back reference into an index: '1' becomes 0. '0' becomes -1 and is refused,
// as is a capture not begun or still open.
int checkCapture(CMatch& m, int l) {
  l -= '1';
  if (l < 0 || l >= m.level || m.captures[l].length == CaptureUnfinished)
    return luaL_error(m.L, "invalid capture index %%%d", l + 1);
  return l;
}

// Searches from the newest capture down, so parentheses nest: in "(a(b))" the first ')' closes
// index 1 and the second index 0.
int captureToClose(CMatch& m) {
  for (int level = m.level - 1; level >= 0; --level)
    if (m.captures[level].length == CaptureUnfinished) return level;
  return luaL_error(m.L, "invalid pattern capture");
}

// Returns the position just past one pattern item, where a repetition suffix may stand: for "%a+"
// that is the '+', for "[a-z]*" the '*'. The caller guarantees that p is before the pattern's end.
const char* classEnd(CMatch& m, const char* p) {
  switch (*p++) {
    case Escape:
      if (p == m.patternEnd) luaL_error(m.L, "malformed pattern (ends with '%%')");
      return p + 1;
    case '[':
      if (patternAt(m, p) == '^') p++;
      // The body runs before the test, so a ']' directly after '[' or '[^' is a member of the set
      // and does not end it: "[]]" matches a ']'.
      do {
        if (p >= m.patternEnd) luaL_error(m.L, "malformed pattern (missing ']')");
        // The character after an escape is skipped, so "%]" does not end the set.
        if (*(p++) == Escape && p < m.patternEnd) p++;
      } while (patternAt(m, p) != ']');
      return p + 1;
    default:
      return p;
  }
}

// Whether c is in the class a lower-case letter names ('z' is the deprecated class of zeros).
bool inClass(int c, int letter) {
  switch (letter) {
    case 'a':
      return std::isalpha(c);
    case 'c':
      return std::iscntrl(c);
    case 'd':
      return std::isdigit(c);
    case 'g':
      return std::isgraph(c);
    case 'l':
      return std::islower(c);
    case 'p':
      return std::ispunct(c);
    case 's':
      return std::isspace(c);
    case 'u':
      return std::isupper(c);
    case 'w':
      return std::isalnum(c);
    case 'x':
      return std::isxdigit(c);
    default:
      return c == 0;
  }
}

// An escaped class letter, its upper case naming the complement; any other character stands
// for itself.
bool matchClass(int c, int cl) {
  const int letter = std::tolower(cl);
  // Zero is tested first because strchr also finds the terminator and would take a zero byte for a
  // class letter.
  if (letter == 0 || !std::strchr("acdglpsuwxz", letter)) return cl == c;
  // The comparison flips the result for upper case: for '5' against %A, inClass says false,
  // isupper says true, and the character matches.
  return inClass(c, letter) != bool(std::isupper(cl));
}

// p is the set's '[', setEnd its ']'.
bool matchSet(int c, const char* p, const char* setEnd) {
  bool inside = true;
  if (byteAt(p + 1) == '^') {
    inside = false;
    p++;
  }
  while (++p < setEnd) {
    if (*p == Escape) {
      p++;
      if (matchClass(c, byteAt(p))) return inside;
    } else if (*(p + 1) == '-' && p + 2 < setEnd) {
      // p moves to the range's upper end, which puts the lower end at p - 2. In "[a-]" nothing
      // stands between '-' and ']', so this branch is not taken and '-' is an ordinary member.
      p += 2;
      if (byteAt(p - 2) <= c && c <= byteAt(p)) return inside;
    } else if (byteAt(p) == c) {
      return inside;
    }
  }
  return !inside;
}

bool singleMatch(CMatch& m, const char* s, const char* p, const char* itemEnd) {
  countSteps(m, 1);
  // Checked before the byte is read; this is also what ends the loops in maxExpand and minExpand
  // at the end of the subject.
  if (s >= m.sourceEnd) return false;
  const int c = byteAt(s);
  switch (*p) {
    case '.':
      return true;
    case Escape:
      return matchClass(c, byteAt(p + 1));
    case '[':
      return matchSet(c, p, itemEnd - 1);
    default:
      return byteAt(p) == c;
  }
}

const char* match(CMatch& m, const char* s, const char* p);

// p points at the two delimiters. For "%b()" on "(a(b)c)d" the depth goes 1, 2, 1, 0 and the
// result points at the 'd'.
const char* matchBalance(CMatch& m, const char* s, const char* p) {
  if (p >= m.patternEnd - 1) luaL_error(m.L, "malformed pattern (missing arguments to '%%b')");
  if (s >= m.sourceEnd || *s != *p) return nullptr;
  const int open = *p, close = *(p + 1);
  int depth = 1;
  const char* start = s;
  while (++s < m.sourceEnd) {
    // The closing character is tested first, so when both delimiters are the same the next
    // occurrence closes.
    if (*s == close) {
      if (--depth == 0) {
        countBytes(m, size_t(s - start));
        return s + 1;
      }
    } else if (*s == open) {
      depth++;
    }
  }
  countBytes(m, size_t(s - start));
  return nullptr;
}

// Takes as many repetitions as possible, then gives them back one at a time until the rest of the
// pattern fits. For "a*ab" on "aaab" it takes 3, fails at the 'b', and succeeds with 2.
const char* maxExpand(CMatch& m, const char* s, const char* p, const char* itemEnd) {
  ptrdiff_t i = 0;
  while (singleMatch(m, s + i, p, itemEnd)) i++;
  for (; i >= 0; --i)
    if (const char* res = match(m, s + i, itemEnd + 1)) return res;
  return nullptr;
}

// Tries the rest of the pattern first and takes one more repetition only when that fails, so the
// shortest run wins.
const char* minExpand(CMatch& m, const char* s, const char* p, const char* itemEnd) {
  for (;;) {
    if (const char* res = match(m, s, itemEnd + 1)) return res;
    if (!singleMatch(m, s, p, itemEnd)) return nullptr;
    s++;
  }
}

const char* startCapture(CMatch& m, const char* s, const char* p, ptrdiff_t what) {
  const int level = m.level;
  if (level >= MaxCaptures) luaL_error(m.L, "too many captures");
  m.captures[level].start = s;
  m.captures[level].length = what;
  m.level = level + 1;
  // The rest of the pattern is matched inside this call, so a failure can still withdraw the
  // capture before an earlier choice is tried again.
  const char* res = match(m, s, p);
  if (!res) m.level--;
  return res;
}

const char* endCapture(CMatch& m, const char* s, const char* p) {
  const int l = captureToClose(m);
  m.captures[l].length = s - m.captures[l].start;
  const char* res = match(m, s, p);
  // Reopened on failure, so that another attempt can close the capture at a different place.
  if (!res) m.captures[l].length = CaptureUnfinished;
  return res;
}

// A position capture's length reads as the largest of sizes: it never matches, at once, as in
// the interpreter.
const char* matchCapture(CMatch& m, const char* s, int l) {
  l = checkCapture(m, l);
  const size_t length = size_t(m.captures[l].length);
  if (size_t(m.sourceEnd - s) < length) return nullptr;
  countBytes(m, length);
  if (std::memcmp(m.captures[l].start, s, length) == 0) return s + length;
  return nullptr;
}

// A pattern item and what follows it; the item has a repetition suffix or none.
const char* matchItem(CMatch& m, const char* s, const char*& p, bool& again) {
  const char* itemEnd = classEnd(m, p);
  const int suffix = patternAt(m, itemEnd);
  // A failed item is still acceptable when its suffix allows zero repetitions; p then moves past
  // the suffix. Setting again tells match to go on in its loop, without using up depth.
  if (!singleMatch(m, s, p, itemEnd)) {
    if (suffix == '*' || suffix == '?' || suffix == '-') {
      p = itemEnd + 1;
      again = true;
      return s;
    }
    return nullptr;
  }
  switch (suffix) {
    case '?':
      // The item is taken first; only if the rest then fails does the loop go on without it, from
      // the same s.
      if (const char* res = match(m, s + 1, itemEnd + 1)) return res;
      p = itemEnd + 1;
      again = true;
      return s;
    case '+':
      return maxExpand(m, s + 1, p, itemEnd);
    case '*':
      return maxExpand(m, s, p, itemEnd);
    case '-':
      return minExpand(m, s, p, itemEnd);
    default:
      p = itemEnd;
      again = true;
      return s + 1;
  }
}

// Returns the end of the match that starts at s, or null. Simple items loop here, while captures,
// repetitions and a taken '?' recurse and settle the rest of the pattern themselves.
const char* match(CMatch& m, const char* s, const char* p) {
  // With 200 calls already open, the next one finds 0 here and raises the error.
  if (m.depthLeft-- == 0) luaL_error(m.L, "pattern too complex");
  for (bool again = true; again && s;) {
    again = false;
    countSteps(m, 1);
    if (p == m.patternEnd) break;
    switch (*p) {
      case '(':
        if (patternAt(m, p + 1) == ')')
          s = startCapture(m, s, p + 2, CapturePosition);
        else
          s = startCapture(m, s, p + 1, CaptureUnfinished);
        break;
      case ')':
        s = endCapture(m, s, p + 1);
        break;
      case '$':
        // '$' is an anchor only as the pattern's last character; in "a$b" it stands for itself.
        if (p + 1 == m.patternEnd) {
          s = s == m.sourceEnd ? s : nullptr;
          break;
        }
        s = matchItem(m, s, p, again);
        break;
      case Escape:
        switch (patternAt(m, p + 1)) {
          case 'b':
            s = matchBalance(m, s, p + 2);
            if (s) {
              // Skips the '%', the 'b' and the two delimiters.
              p += 4;
              again = true;
            }
            break;
          case 'f': {
            p += 2;
            if (patternAt(m, p) != '[') luaL_error(m.L, "missing '[' after '%%f' in pattern");
            const char* setEnd = classEnd(m, p);
            // Both ends of the subject read as a zero byte. So "%f[%a]" matches before the first
            // letter of "ab", where the previous character is 0 and the current one is in the set;
            // s does not advance.
            const int previous = s == m.sourceStart ? 0 : byteAt(s - 1);
            const int current = s < m.sourceEnd ? byteAt(s) : 0;
            if (!matchSet(previous, p, setEnd - 1) && matchSet(current, p, setEnd - 1)) {
              p = setEnd;
              again = true;
            } else {
              s = nullptr;
            }
            break;
          }
          case '0':
          case '1':
          case '2':
          case '3':
          case '4':
          case '5':
          case '6':
          case '7':
          case '8':
          case '9':
            s = matchCapture(m, s, byteAt(p + 1));
            if (s) {
              p += 2;
              again = true;
            }
            break;
          default:
            s = matchItem(m, s, p, again);
            break;
        }
        break;
      default:
        s = matchItem(m, s, p, again);
        break;
    }
  }
  // Each normal return gives the depth back, so the next start position has the full allowance
  // again.
  m.depthLeft++;
  return s;
}

// Without captures, index 0 stands for the whole match from s to e. A position capture is pushed
// as a number counted from 1: "()b" on "ab" gives 2.
void pushCapture(CMatch& m, int i, const char* s, const char* e) {
  if (i >= m.level) {
    if (i != 0) luaL_error(m.L, "invalid capture index");
    lua_pushlstring(m.L, s, size_t(e - s));
    return;
  }
  const ptrdiff_t length = m.captures[i].length;
  if (length == CaptureUnfinished) luaL_error(m.L, "unfinished capture");
  if (length == CapturePosition)
    lua_pushinteger(m.L, m.captures[i].start - m.sourceStart + 1);
  else
    lua_pushlstring(m.L, m.captures[i].start, size_t(length));
}

int pushCaptures(CMatch& m, const char* s, const char* e) {
  // A null s asks for explicit captures only: find already returns the positions and must not add
  // the matched text.
  const int count = (m.level == 0 && s) ? 1 : m.level;
  luaL_checkstack(m.L, count, "too many captures");
  for (int i = 0; i < count; i++) pushCapture(m, i, s, e);
  return count;
}

// Negative positions count from the end: for length 5, -1 gives 5 and -6 gives 0. Positive ones
// are not clipped, so the callers check the range.
size_t relativePosition(lua_Integer position, size_t length) {
  if (position >= 0) return size_t(position);
  if (0u - size_t(position) > length) return 0;
  return length - (0u - size_t(position)) + 1;
}

// strpbrk and strlen stop at a zero byte, so a pattern with embedded zeros is scanned piece by
// piece, each round starting after the last zero.
bool hasNoSpecials(const char* p, size_t length) {
  size_t upto = 0;
  do {
    if (std::strpbrk(p + upto, Specials)) return false;
    upto += std::strlen(p + upto) + 1;
  } while (upto <= length);
  return true;
}

const char* findPlain(CMatch& m, const char* s, size_t length, const char* what,
                      size_t whatLength) {
  if (whatLength == 0) return s;
  if (whatLength > length) return nullptr;
  // memchr looks for the first character and memcmp compares the others. length becomes the number
  // of possible starts: 3 characters in 6 leave 6 - 2 = 4.
  whatLength--;
  length -= whatLength;
  const char* start = s;
  const char* found;
  while (length > 0 && (found = static_cast<const char*>(std::memchr(s, *what, length)))) {
    countBytes(m, size_t(found - s) + whatLength);
    found++;
    if (std::memcmp(found, what + 1, whatLength) == 0) return found - 1;
    length -= size_t(found - s);
    s = found;
  }
  countBytes(m, size_t(s - start) + length);
  return nullptr;
}

int findOrMatch(lua_State* L, bool find) {
  size_t length, patternLength;
  const char* s = luaL_checklstring(L, 1, &length);
  const char* p = luaL_checklstring(L, 2, &patternLength);
  size_t init = relativePosition(luaL_optinteger(L, 3, 1), length);
  // A start one past the last character is allowed, since an empty match fits there: find("abc",
  // "", 4) gives 4, 3. Anything further gives nil.
  if (init < 1) {
    init = 1;
  } else if (init > length + 1) {
    lua_pushnil(L);
    return 1;
  }
  CMatch m;
  if (find && (lua_toboolean(L, 4) || hasNoSpecials(p, patternLength))) {
    beginMatch(m, L, s, length, p, patternLength);
    const char* found = findPlain(m, s + init - 1, length - init + 1, p, patternLength);
    if (found) {
      lua_pushinteger(L, found - s + 1);
      lua_pushinteger(L, lua_Integer(found - s + patternLength));
      return 2;
    }
    lua_pushnil(L);
    return 1;
  }
  const bool anchored = *p == '^';
  if (anchored) {
    p++;
    patternLength--;
  }
  beginMatch(m, L, s, length, p, patternLength);
  const char* start = s + init - 1;
  // The position at the very end of the subject is tried too, for patterns that can match nothing;
  // an anchored pattern gets one attempt.
  do {
    m.level = 0;
    if (const char* end = match(m, start, p)) {
      if (!find) return pushCaptures(m, start, end);
      lua_pushinteger(L, start - s + 1);
      lua_pushinteger(L, end - s);
      return pushCaptures(m, nullptr, nullptr) + 2;
    }
  } while (start++ < m.sourceEnd && !anchored);
  lua_pushnil(L);
  return 1;
}

int stringFind(lua_State* L) { return findOrMatch(L, true); }
int stringMatch(lua_State* L) { return findOrMatch(L, false); }

// Upvalues: the subject, the pattern, the position to go on from.
int nextMatch(lua_State* L) {
  size_t length, patternLength;
  const char* s = lua_tolstring(L, lua_upvalueindex(1), &length);
  const char* p = lua_tolstring(L, lua_upvalueindex(2), &patternLength);
  CMatch m;
  beginMatch(m, L, s, length, p, patternLength);
  for (const char* start = s + size_t(lua_tointeger(L, lua_upvalueindex(3))); start <= m.sourceEnd;
       start++) {
    m.level = 0;
    if (const char* end = match(m, start, p)) {
      lua_Integer next = end - s;
      // An empty match moves the next start on by one; the iterator would otherwise return the
      // same place forever.
      if (end == start) next++;
      lua_pushinteger(L, next);
      lua_replace(L, lua_upvalueindex(3));
      return pushCaptures(m, start, end);
    }
  }
  return 0;
}

int stringGmatch(lua_State* L) {
  // These checks also turn numbers into strings in place, so nextMatch can rely on string
  // upvalues. A leading '^' is not stripped for gmatch and matches a literal '^'.
  luaL_checkstring(L, 1);
  luaL_checkstring(L, 2);
  lua_settop(L, 2);
  lua_pushinteger(L, 0);
  lua_pushcclosure(L, nextMatch, 3);
  return 1;
}

void addReplacementText(CMatch& m, luaL_Buffer& b, const char* s, const char* e) {
  size_t length;
  const char* text = lua_tolstring(m.L, 3, &length);
  countBytes(m, length);
  for (size_t i = 0; i < length; i++) {
    if (text[i] != Escape) {
      luaL_addchar(&b, text[i]);
      continue;
    }
    i++;
    // If the text ends in a lone '%', this reads the terminator, which is neither a digit nor '%',
    // and the error follows.
    if (!std::isdigit(byteAt(text + i))) {
      if (text[i] != Escape) luaL_error(m.L, "invalid use of '%c' in replacement string", Escape);
      luaL_addchar(&b, text[i]);
    } else if (text[i] == '0') {
      countBytes(m, size_t(e - s));
      luaL_addlstring(&b, s, size_t(e - s));
    } else {
      pushCapture(m, text[i] - '1', s, e);
      luaL_addvalue(&b);
    }
  }
}

void addReplacement(CMatch& m, luaL_Buffer& b, const char* s, const char* e, int kind) {
  lua_State* L = m.L;
  switch (kind) {
    case LUA_TFUNCTION: {
      lua_pushvalue(L, 3);
      const int n = pushCaptures(m, s, e);
      lua_call(L, n, 1);
      break;
    }
    case LUA_TTABLE:
      pushCapture(m, 0, s, e);
      lua_gettable(L, 3);
      break;
    default:
      addReplacementText(m, b, s, e);
      return;
  }
  // A function or table that yields false or nil keeps the matched text as it was.
  if (!lua_toboolean(L, -1)) {
    lua_pop(L, 1);
    lua_pushlstring(L, s, size_t(e - s));
  } else if (!lua_isstring(L, -1)) {
    luaL_error(L, "invalid replacement value (a %s)", luaL_typename(L, -1));
  }
  luaL_addvalue(&b);
}

int stringGsub(lua_State* L) {
  size_t length, patternLength;
  const char* s = luaL_checklstring(L, 1, &length);
  const char* p = luaL_checklstring(L, 2, &patternLength);
  const int kind = lua_type(L, 3);
  // The default cannot cut the work short: a subject of length n has n + 1 places to match, its
  // end included.
  const size_t maxReplacements = size_t(luaL_optinteger(L, 4, lua_Integer(length + 1)));
  luaL_argcheck(
      L, kind == LUA_TNUMBER || kind == LUA_TSTRING || kind == LUA_TFUNCTION || kind == LUA_TTABLE,
      3, "string/function/table expected");
  const bool anchored = *p == '^';
  if (anchored) {
    p++;
    patternLength--;
  }
  luaL_Buffer b;
  luaL_buffinit(L, &b);
  CMatch m;
  beginMatch(m, L, s, length, p, patternLength);
  size_t n = 0;
  while (n < maxReplacements) {
    m.level = 0;
    const char* end = match(m, s, p);
    if (end) {
      n++;
      addReplacement(m, b, s, end, kind);
    }
    // Each round must advance. After an empty match one character is copied, so gsub("abc", "",
    // "-") gives "-a-b-c-" with 4 replacements.
    if (end && end > s)
      s = end;
    else if (s < m.sourceEnd)
      luaL_addchar(&b, *s++);
    else
      break;
    if (anchored) break;
  }
  countBytes(m, size_t(m.sourceEnd - s));
  luaL_addlstring(&b, s, size_t(m.sourceEnd - s));
  luaL_pushresult(&b);
  lua_pushinteger(L, lua_Integer(n));
  return 2;
}

// ---- the library's own functions, charged before they run ----

size_t stringArgLength(lua_State* L, int i) {
  size_t length = 0;
  // lua_tolstring would convert a number in its stack slot, so only real strings are asked for
  // their length.
  if (lua_type(L, i) == LUA_TSTRING) lua_tolstring(L, i, &length);
  return length;
}

uint64_t saturatingProduct(uint64_t a, uint64_t b) {
  // Dividing first finds an overflow without causing one; the test for zero guards the division.
  if (a != 0 && b > UINT64_MAX / a) return UINT64_MAX;
  return a * b;
}

// string.rep(s, n [, sep]): n rounds of copying, even when nothing is copied. The library
// reads n as an int: a count past its range wraps as it does there.
uint64_t repetitionCost(lua_State* L) {
  int isNumber = 0;
  const int n = int(lua_tointegerx(L, 2, &isNumber));
  if (!isNumber || n <= 0) return 0;
  const uint64_t rounds = uint64_t(n);
  // For rep("ab", 1000, ",") this is 1000 * (2 + 1) = 3000 bytes.
  const uint64_t bytes = saturatingProduct(rounds, stringArgLength(L, 1) + stringArgLength(L, 3));
  // A result past the memory left is refused by the allocation before any round runs.
  if (bytes > getScriptMemoryLeft(L)) return 0;
  return rounds + bytes / BytesPerInstruction;
}

// string.byte(s, i, j) pushes one value per byte asked for.
uint64_t byteCost(lua_State* L) {
  const size_t length = stringArgLength(L, 1);
  int isNumber = 0;
  lua_Integer first = lua_tointegerx(L, 2, &isNumber);
  if (!isNumber) first = 1;
  lua_Integer last = lua_tointegerx(L, 3, &isNumber);
  if (!isNumber) last = first;
  // Clips the range as the caller's string allows: byte("hello", 2, 100) becomes 2 to 5 and costs
  // 4. An empty range costs 0, and testing it first avoids an unsigned wrap.
  const size_t from = std::max<size_t>(1, relativePosition(first, length));
  const size_t to = std::min(relativePosition(last, length), length);
  return from <= to ? to - from + 1 : 0;
}

// string.char(...) reads one value per argument.
uint64_t charCost(lua_State* L) { return uint64_t(lua_gettop(L)); }

// Upvalue: the library's function. Called in this very frame, so that its argument errors
// name the function as the script called it.
template <uint64_t (*Cost)(lua_State*)>
int chargedCall(lua_State* L) {
  // The charge comes first, so a call the budget refuses never starts its work.
  chargeScriptWork(L, Cost(L));
  return lua_tocfunction(L, lua_upvalueindex(1))(L);
}

void replaceFunction(lua_State* L, int library, const char* name, lua_CFunction function) {
  lua_pushcfunction(L, function);
  lua_setfield(L, library, name);
}

// Swaps a library function for a wrapper that holds the original as its upvalue. A name that is
// absent or not a C function stays as it is.
void chargeFunction(lua_State* L, int library, const char* name, lua_CFunction charged) {
  lua_getfield(L, library, name);
  if (!lua_iscfunction(L, -1)) {
    lua_pop(L, 1);
    return;
  }
  lua_pushcclosure(L, charged, 1);
  lua_setfield(L, library, name);
}

}  // namespace

// Needs the string library to be open already; without its table nothing happens. Run it once per
// state: a second run would make each chargedCall wrapper its own upvalue function, and it would
// call itself without end. String methods such as s:find() use this same table in standard Lua, so
// they are covered too.
void meterStringLibrary(lua_State* L) {
  lua_getglobal(L, LUA_STRLIBNAME);
  if (!lua_istable(L, -1)) {
    lua_pop(L, 1);
    return;
  }
  const int library = lua_gettop(L);
  replaceFunction(L, library, "find", stringFind);
  replaceFunction(L, library, "match", stringMatch);
  replaceFunction(L, library, "gmatch", stringGmatch);
  replaceFunction(L, library, "gsub", stringGsub);
  chargeFunction(L, library, "rep", chargedCall<repetitionCost>);
  chargeFunction(L, library, "byte", chargedCall<byteCost>);
  chargeFunction(L, library, "char", chargedCall<charCost>);
  lua_pop(L, 1);
}

}  // namespace Util
