// The table library of the box scripts that come with data run in: the library's results and
// messages, inside a bound as outside, and its work charged so that a script that sorts, joins or
// moves elements without end is stopped by its budget.
#include "util/lua/sandbox.h"
#include "util/lua/state.h"
#include "tests/util/lua/lua_test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

using namespace Util;
using LuaTest::luaErrorOf;

namespace {

class LuaTableLibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    state = LuaTest::makeState();
    state->openStandardLibraries();
    box = std::make_unique<CLuaSandbox>(*state, size_t(64) << 20);
  }
  void TearDown() override { box.reset(); }

  // The error a script of the box ends with ("" when it succeeds); bounded when budget is not 0.
  std::string runInBox(const std::string& script, uint64_t budget, std::string* overrun = nullptr) {
    std::unique_ptr<CLuaLimitScope> limits;
    if (budget)
      limits = std::make_unique<CLuaLimitScope>(*state, budget, size_t(64) << 20,
                                                std::chrono::seconds(60));
    const std::string error = luaErrorOf([&] { box->executeChunk(script, "box"); });
    if (overrun && limits) *overrun = limits->describeOverrun();
    return error;
  }

  std::unique_ptr<CLuaState> state;
  std::unique_ptr<CLuaSandbox> box;
};

TEST_F(LuaTableLibraryTest, TheFunctionsGiveTheLibrarysResultsAndMessages) {
  struct Case {
    const char* name;
    const char* script;
    const char* error;  // "" when it runs
  } cases[] = {
      {"sort",
       "local t = {5, 3, 9, 1, 7, 3} table.sort(t) assert(table.concat(t, ' ') == "
       "'1 3 3 5 7 9')",
       ""},
      {"sort with an order function",
       "local t = {'b', 'c', 'a'} table.sort(t, function(a, b) return a > b end) "
       "assert(t[1] == 'c' and t[2] == 'b' and t[3] == 'a')",
       ""},
      {"sort of many",
       "local t = {} for i = 1, 1000 do t[i] = (i * 7919) % 1000 end "
       "table.sort(t) for i = 2, 1000 do assert(t[i - 1] <= t[i]) end",
       ""},
      {"sort of nothing", "local t = {} table.sort(t) table.sort({1}) assert(#t == 0)", ""},
      {"sort of values with no order", "table.sort({1, 'x', 2})", "attempt to compare"},
      {"sort with something else than a function", "table.sort({2, 1}, 3)",
       "bad argument #2 to 'sort'"},
      {"an order function that says yes to all",
       "local t = {3, 1, 2} table.sort(t, function() return true end) assert(#t == 3)", ""},
      {"concat",
       "assert(table.concat({1, 'b', 3.5}) == '1b3.5' and table.concat({}) == '' and "
       "table.concat({'a', 'b', 'c'}, ', ', 2) == 'b, c' and "
       "table.concat({'a', 'b', 'c'}, '-', 1, 2) == 'a-b' and "
       "table.concat({'a'}, '-', 3, 2) == '')",
       ""},
      {"concat of a table", "table.concat({1, {}, 3})",
       "invalid value (at index 2) in table for 'concat'"},
      {"insert",
       "local t = {1, 2} table.insert(t, 3) table.insert(t, 1, 0) "
       "table.insert(t, 3, 1.5) assert(table.concat(t, ',') == '0,1,1.5,2,3')",
       ""},
      {"insert out of bounds", "table.insert({1}, 5, 'x')", "position out of bounds"},
      {"insert of too many", "table.insert({}, 1, 2, 3)", "wrong number of arguments to 'insert'"},
      {"remove",
       "local t = {1, 2, 3} assert(table.remove(t) == 3 and table.remove(t, 1) == 1 and "
       "#t == 1 and t[1] == 2 and table.remove({}) == nil)",
       ""},
      {"remove out of bounds", "table.remove({1, 2}, 7)", "position out of bounds"},
      {"unpack",
       "local a, b, c = table.unpack({1, 2, 3}) assert(a == 1 and b == 2 and c == 3) "
       "assert(select('#', unpack({1, 2, 3}, 2)) == 2 and unpack({}, 1, 0) == nil) "
       "assert(unpack == table.unpack)",
       ""},
      {"unpack of too many", "unpack({}, 1, 1e8)", "too many results to unpack"},
      {"pack", "local p = table.pack(1, nil, 3) assert(p.n == 3 and p[1] == 1 and p[3] == 3)", ""},
      {"the list's own length",
       "local t = setmetatable({}, {__len = function() return 2 end}) rawset(t, 1, 'a') "
       "rawset(t, 2, 'b') assert(table.concat(t) == 'ab')",
       ""},
  };
  for (const uint64_t budget : {uint64_t(0), uint64_t(100000000)}) {
    for (const Case& c : cases) {
      const std::string error = runInBox(c.script, budget);
      if (*c.error)
        EXPECT_NE(error.find(c.error), std::string::npos)
            << c.name << " (budget " << budget << "): " << error;
      else
        EXPECT_EQ(error, "") << c.name << " (budget " << budget << ")";
    }
  }
  // Within a bound, a function is given at most 1024 values at once: the interpreter copies
  // them whole at every call that passes them on.
  const char* const Unpacks =
      "local t = {} for i = 1, 1025 do t[i] = i end "
      "assert(select('#', unpack(t, 2)) == 1024) unpack(t)";
  EXPECT_EQ(runInBox(Unpacks, 0), "");
  EXPECT_NE(runInBox(Unpacks, 100000000).find("too many results to unpack (at most 1024 here)"),
            std::string::npos);
  // The box's table is its own: the state's scripts see no table library.
  EXPECT_EQ(runInBox("table.sort = nil", 0), "");
  EXPECT_EQ(luaErrorOf([&] { state->executeChunk("assert(table == nil)", "state"); }), "");
}

// Every call charges what it moves, compares or joins before or as it does it, whatever length
// a '__len' metamethod claims: work without end stops within its budget, in a few seconds.
TEST_F(LuaTableLibraryTest, TableWorkWithoutEndIsStoppedByItsBudget) {
  const std::string longList = "local t = {} for i = 1, 20000 do t[i] = (i * 7919) % 20000 end ";
  // As many values as a bounded run may unpack at once.
  const std::string shortList = "local t = {} for i = 1, 1024 do t[i] = i end ";
  const std::string claimsAll =
      "local t = setmetatable({}, {__len = function() return 2^31 - 2 end}) ";
  struct Case {
    const char* name;
    std::string script;
  } cases[] = {
      {"sorting for ever", longList + "while true do table.sort(t) end"},
      {"sorting through an order function for ever",
       longList + "while true do table.sort(t, function(a, b) return a > b end) end"},
      {"joining for ever",
       "local t = {} for i = 1, 250 do t[i] = i % 10 end "
       "while true do table.concat(t, ',') end"},
      {"inserting at the front for ever", longList + "while true do table.insert(t, 1, 0) end"},
      {"removing the first for ever",
       longList + "while true do table.remove(t, 1) table.insert(t, 0) end"},
      {"unpacking for ever", shortList + "while true do local n = select('#', unpack(t)) end"},
      {"packing for ever", shortList + "while true do table.pack(unpack(t)) end"},
      {"an insert into a list claiming two billion elements", claimsAll + "table.insert(t, 1, 0)"},
      {"a remove from it", claimsAll + "table.remove(t, 1)"},
      {"a sort of it", claimsAll + "table.sort(t, function() return false end)"},
  };
  for (const Case& c : cases) {
    const auto started = std::chrono::steady_clock::now();
    std::string overrun;
    const std::string error = runInBox(c.script, 20000000, &overrun);
    EXPECT_NE(error, "") << c.name;
    EXPECT_NE(overrun.find("instructions"), std::string::npos) << c.name << ": " << overrun;
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20)) << c.name;
    state->setGCThreshold(0);
  }
}

}  // namespace
