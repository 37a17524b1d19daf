// The string functions that count their work: the same results and errors as the interpreter's
// own library for every feature of patterns, and each call of them bounded.
#include "util/lua/state.h"

#include "tests/util/lua/lua_test_support.h"

#include <gtest/gtest.h>

#include <lua.hpp>

#include <chrono>
#include <memory>
#include <string>

namespace {

using Util::CLuaLimitScope;
using Util::CLuaState;

// Every result of the call as text, joined by '|', or the error it raised.
const char* const Describe =
    "local function collect(...) return select('#', ...), {...} end\n"
    "return function(f)\n"
    "  local count, results = collect(pcall(f))\n"
    "  local text = ''\n"
    "  for i = 1, count do text = text .. '|' .. tostring(results[i]) end\n"
    "  return text\n"
    "end\n";

// Runs the same call in two states, one with the counting string functions and one with the
// interpreter's own, so the expected values come from the library and need not be written down
// here.
class LuaMeteredStringsTest : public ::testing::Test {
 protected:
  // openStandardLibraries installs the counting functions in the first state; the second gets the
  // base and string libraries straight from the interpreter.
  void SetUp() override {
    metered.openStandardLibraries();
    LuaTest::openBaseAndString(original);
  }

  // What the expression (a call) gives in a state.
  static std::string outcome(CLuaState& state, const std::string& call) {
    // The early return for a syntax error leaves the describing function on the stack, so the
    // height at entry is handed to this guard instead of being restored by hand on both ways out.
    Util::CLuaStackRestore restore(state, state.getTop());
    // Running this chunk leaves the describing function on the stack, where it waits beneath the
    // function of the case.
    state.loadChunk(Describe, "describe");
    state.pcall(0, 1, 0);
    // The chunk returns the case's function without calling it. Both states load it under the same
    // name, so positions inside error messages match as well.
    state.loadChunk("return " + call, "case");
    if (state.pcall(0, 1, 0) != LUA_OK) return "syntax: " + state.popErrorMessage();
    // Calls the describing function with the case as its argument. Errors are caught by the pcall
    // in the script, so they turn into text too: a find that gives 1 and 3 becomes "|true|1|3", a
    // failing one "|false|" and its message.
    state.pcall(1, 1, 0);
    // The text is copied into a std::string before the pop, because the interpreter may free its
    // own string once it is off the stack.
    std::string text = state.toString(-1) ? state.toString(-1) : "?";
    state.pop(1);
    return text;
  }

  // The state under test, with the counting string functions.
  CLuaState metered;
  // The reference state, with the library's own functions.
  CLuaState original;
};

// A case must be a function expression that gives the same result whenever it runs, as it is
// evaluated once in each state. Failing cases are as useful as working ones, since the error texts
// are compared too.
TEST_F(LuaMeteredStringsTest, PatternsGiveTheLibrarysOwnResultsAndErrors) {
  // Several cases sit on a boundary: 'hello world' has 11 bytes, so position 12 is just behind its
  // end and 13 one further, and 33 captures are one more than Lua's usual limit of 32.
  const char* const Cases[] = {
      // find: plain and with patterns, starting positions, anchors
      "function() return ('hello world'):find('o w') end",
      "function() return ('hello world'):find('o', 6) end",
      "function() return ('hello world'):find('o', -3) end",
      "function() return ('hello world'):find('o', 100) end",
      "function() return ('hello world'):find('', 12) end",
      "function() return ('hello world'):find('', 13) end",
      "function() return ('a.b'):find('.', 1, true) end",
      "function() return ('a+b'):find('+', 1, true) end",
      "function() return ('hello'):find('^hel') end",
      "function() return ('hello'):find('^el') end",
      "function() return ('hello'):find('lo$') end",
      "function() return ('a$b'):find('$b') end",
      "function() return ('aaa'):find('a-', 2) end",
      "function() return ('x\\0y'):find('\\0') end",
      "function() return ('x\\0y'):find('%z') end",
      // classes and sets
      "function() return ('Ab1 _.\\t'):match('%a%l*%d%s%p') end",
      "function() return ('key = value'):match('^(%w+)%s*=%s*(%w+)$') end",
      "function() return ('0x1F'):match('%x+', 3) end",
      "function() return ('CamelCase'):match('%u%U+') end",
      "function() return ('abc-def'):match('[%w-]+') end",
      "function() return ('abc]def'):match('[]a-c]+') end",
      "function() return ('abc^'):match('[^a-b]+') end",
      "function() return ('a-z'):match('[a%-z]+') end",
      "function() return ('  trim me  '):match('^%s*(.-)%s*$') end",
      "function() return ('\\1\\2abc'):match('%c+') end",
      "function() return ('x.y'):match('%.') end",
      "function() return ('hello'):match('.-(l+)(.*)') end",
      "function() return ('aaab'):match('a?a?b') end",
      "function() return ('ab'):match('a?b?c?') end",
      "function() return ('[[x]]'):match('%[(%b[])%]') end",
      // captures, position captures, back references, frontiers, balances
      "function() return ('hello'):match('()ll()') end",
      "function() return ('abab'):match('(ab)%1') end",
      "function() return ('abba'):match('(a)(b)%2%1') end",
      "function() return ('THE (quick) fox'):find('%f[%a]%a+%f[%A]') end",
      "function() return ('f(a(b)c)d'):match('%b()') end",
      "function() return ('f(a(b c'):match('%b()') end",
      "function() return ('x'):match('((x))') end",
      // gmatch
      "function() local t = '' for w in ('one two  three'):gmatch('%a+') do t = t .. w .. ';' end "
      "return t end",
      "function() local t = '' for k, v in ('a=1, b=2'):gmatch('(%w+)=(%w+)') do t = t .. k .. v "
      "end return t end",
      "function() local t = '' for p in ('abc'):gmatch('()') do t = t .. p end return t end",
      "function() local n = 0 for _ in ('aaa'):gmatch('a*') do n = n + 1 end return n end",
      "function() local t = '' for w in ('^a^b'):gmatch('^.') do t = t .. w end return t end",
      // gsub: strings, captures, tables, functions, counts, anchors
      "function() return ('hello world'):gsub('o', '0') end",
      "function() return ('hello world'):gsub('(%w+)', '<%1>') end",
      "function() return ('hello world'):gsub('%w+', '%0 %0', 1) end",
      "function() return ('hello'):gsub('', '-') end",
      "function() return ('hello'):gsub('^h', 'H') end",
      "function() return ('abc'):gsub('%w', '%%') end",
      "function() return ('$name is $age'):gsub('%$(%w+)', {name = 'Lua', age = false}) end",
      "function() return ('1 2 3'):gsub('%d', function(d) return d * 2 end) end",
      "function() return ('1 2 3'):gsub('%d', function(d) if d == '2' then return nil end "
      "return 'x' end) end",
      "function() return ('abc'):gsub('b', 7) end",
      "function() return ('abc'):gsub('(b)', '%2') end",
      "function() return ('abc'):gsub('b', '%x') end",
      "function() return ('abc'):gsub('b', {b = {}}) end",
      "function() return ('abc'):gsub('b', true) end",
      "function() return ('abc'):gsub('.', {a = 1, b = 2.5}, -1) end",
      // malformed patterns
      "function() return ('abc'):find('[a') end",
      "function() return ('abc'):find('%') end",
      "function() return ('abc'):find('(a') end",
      "function() return ('abc'):find('a)') end",
      "function() return ('abc'):find('%1') end",
      "function() return ('abc'):find('%f') end",
      "function() return ('abc'):find('%b') end",
      "function() return ('abc'):find(string.rep('(', 33) .. 'a' .. string.rep(')', 33)) end",
      "function() return ('abc'):find(string.rep('a?', 300)) end",
      // the charged functions
      "function() return ('ab'):rep(3, ',') end",
      "function() return ('ab'):rep(0) end",
      "function() return ('ab'):rep(-1) end",
      "function() return ('ab'):rep() end",
      "function() return ('hello'):byte(2, 4) end",
      "function() return ('hello'):byte(-2) end",
      "function() return ('hello'):byte(10) end",
      "function() return string.char(72, 105) end",
      "function() return string.char(256) end",
  };
  for (const char* c : Cases) EXPECT_EQ(outcome(metered, c), outcome(original, c)) << c;
}

// Each call, however much work its arguments ask for, stops within a fraction of a second
// under a bounded run, and does the same work as before outside one.
TEST_F(LuaMeteredStringsTest, EveryCallStopsWithinItsBudget) {
  // Made outside any bound: a bounded run makes no string past MaxScriptString.
  metered.executeChunk("subject = string.rep('a', 200000) needle = string.rep('a', 30000) .. 'b'",
                       "subject");
  // The subject holds no b, so the patterns ending in b try their ways of splitting it and fail at
  // each start. The needle is plain text, yet a simple search compares about 30000 bytes at some
  // 170000 positions, about five thousand million in all. Repeating an empty string makes no
  // output but still asks for 2^31 - 1 rounds.
  const char* const Calls[] = {
      "string.rep('', 2^31 - 1)",
      "string.rep('', 2^31 - 1, '')",
      "subject:find('.-.-b')",
      "subject:find('.*.*b')",
      "subject:match('(a*)(a*)(a*)b')",
      "subject:find(needle, 1, true)",
      "subject:gsub('.-.-b', '')",
      "(function() for m in subject:gmatch('.-.-b') do end end)()",
  };
  for (const char* call : Calls) {
    const auto start = std::chrono::steady_clock::now();
    // Made anew in each round, so a call starts with a full budget: 100 million counted
    // instructions, a memory bound of 64 << 20 and 60 seconds. The time bound lies well above the
    // 10 seconds checked below, so that the instruction count is what ends the call.
    CLuaLimitScope limits(metered, 100000000, size_t(64) << 20, std::chrono::seconds(60));
    // The call is placed behind an assignment to make it a statement, which is why the gmatch loop
    // is wrapped in a function that is called at once.
    const std::string error =
        LuaTest::luaErrorOf([&] { metered.executeChunk(std::string("local x = ") + call, "c"); });
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // An error alone would not do, since a memory or time overrun raises one too; the description
    // must name the instructions. It is asked for while the scope is still alive.
    EXPECT_NE(limits.describeOverrun().find("instructions"), std::string::npos)
        << call << ": " << error;
    // Far above what a budget takes, far below what the calls would take unbounded.
    EXPECT_LT(seconds, 10.0) << call;
  }
}

}  // namespace
