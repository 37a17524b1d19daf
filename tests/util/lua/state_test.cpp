#include "util/lua/state.h"

#include "util/image/bitmap.h"
#include "util/lua/math.h"
#include "util/lua/object.h"
#include "util/lua/sandbox.h"
#include "util/lua/table_shape.h"
#include "tests/util/lua/lua_test_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <typeinfo>
#include <utility>
#include <vector>

using namespace Util;
using LuaTest::luaErrorOf;
using LuaTest::nativeBody;

namespace {

class LuaStateTest : public ::testing::Test {
 protected:
  void SetUp() override { state = LuaTest::makeState(); }
  void TearDown() override { nativeBody() = nullptr; }

  // Runs the script and returns the error text it ends with ("" when it succeeds).
  std::string runScript(const std::string& script) {
    return luaErrorOf([&] { state->executeChunk(script, "test"); });
  }

  std::string globalString(const char* name) { return state->getGlobals().at(name).toString(); }

  std::unique_ptr<CLuaState> state;
};

// One argument check run inside a native function called by the script.
struct CCheckCase {
  const char* script;
  std::function<void(CLuaState&)> check;
  const char* expectedMessage;  // "" when the check passes
  const char* expectedClass;
};

TEST_F(LuaStateTest, ArgumentChecksRaiseTheirMessagesInTheScript) {
  const std::vector<CCheckCase> cases = {
      {"f(1, 2, 3)", [](CLuaState& s) { s.checkArgCount(2); },
       "Bad number of arguments 'In C function 'f' called from '?' at line 1', function expect "
       "exactly 2 "
       "arguments, 3 arguments found instead",
       "ELuaBadArgCount"},
      {"f(1, 2)", [](CLuaState& s) { s.checkArgCount(2); }, "", ""},
      {"f()", [](CLuaState& s) { s.checkArgCountRange(1, 3); },
       "Bad number of arguments for function 'In C function 'f' called from '?' at line 1', "
       "function expect "
       "from 1 to 3 arguments, 0 arguments found instead",
       "ELuaBadArgCount"},
      {"f('abc')", [](CLuaState& s) { s.checkNumber(1); },
       "Bad type for argument 1 of function 'In C function 'f' called from '?' at line 1', "
       "expectedType is "
       "number, argument of type 'string' found instead, with value = abc.",
       "ELuaBadType"},
      {"f(12)", [](CLuaState& s) { s.checkString(1); },
       "Bad type for argument 1 of function 'In C function 'f' called from '?' at line 1', "
       "expectedType is "
       "string, argument of type 'number' found instead, with value = 12.",
       "ELuaBadType"},
      {"f({})", [](CLuaState& s) { s.checkBoolean(1); },
       "expectedType is boolean, argument of type 'table' "
       "found instead, with value = <NULL>.",
       "ELuaBadType"},
      {"f(1)", [](CLuaState& s) { s.checkTable(3); },
       "expectedType is <bad arg index '3', '1' argument were supplied>, argument of type 'no "
       "value' found "
       "instead, with value = <bad index>.",
       "ELuaBadType"},
      {"f(0)", [](CLuaState& s) { s.checkEnum(1, 4); }, "", ""},
      {"f(3)", [](CLuaState& s) { s.checkEnum(1, 4); }, "", ""},
      {"f(-1)", [](CLuaState& s) { s.checkEnum(1, 4); }, "expectedType is enum value",
       "ELuaBadType"},
      {"f(4)", [](CLuaState& s) { s.checkEnum(1, 4); }, "expectedType is enum value",
       "ELuaBadType"},
      {"f(0/0)", [](CLuaState& s) { s.checkEnum(1, 4); }, "expectedType is enum value",
       "ELuaBadType"},
      {"f(print)", [](CLuaState& s) { s.checkFunction(1); }, "", ""},
      {"f(nil)", [](CLuaState& s) { s.checkNil(1); }, "", ""},
      {"f()", [](CLuaState& s) { s.checkRefCounter(2); },
       "expectedType is <bad arg index '2', '0' arguments were supplied>", "ELuaBadType"},
      {"f(5)", [](CLuaState& s) { s.checkRefCounter(1); },
       "expectedType is CRefCounter, argument of type 'number' found instead, with value = 5.",
       "ELuaBadType"},
      {"f()", [](CLuaState& s) { s.throwError("broken"); },
       "(in In C function 'f' called from '?' at line 1 ) : "
       "broken",
       "ELuaException"},
  };
  for (const CCheckCase& c : cases) {
    SCOPED_TRACE(c.script);
    std::string thrownClass;
    nativeBody() = [&](CLuaState& s) {
      try {
        c.check(s);
      } catch (const ELuaException& e) {
        thrownClass = typeid(e).name();
        throw;
      }
      return 0;
    };
    const std::string message = runScript(c.script);
    if (*c.expectedMessage == '\0') {
      EXPECT_EQ(message, "");
      continue;
    }
    EXPECT_NE(message.find(c.expectedMessage), std::string::npos) << message;
    EXPECT_NE(thrownClass.find(c.expectedClass), std::string::npos) << thrownClass;
    EXPECT_EQ(ELuaException::getLiveCount(), 0);
  }
}

// The forms a native function takes in Lua, which behave alike: given at run time, in a slot of
// the state (makeState registers it so) or in a closure with upvalues, of that slot's C function;
// known when the program is built.
enum class CNativeForm { Slot, Closure, Fixed };

class LuaNativeTest : public LuaStateTest, public ::testing::WithParamInterface<CNativeForm> {
 protected:
  void SetUp() override {
    LuaStateTest::SetUp();
    switch (GetParam()) {
      case CNativeForm::Slot:
        break;
      case CNativeForm::Closure:
        state->pushLightUserData(nullptr);
        state->pushClosure(LuaTest::callNativeBody, 1);
        lua_setglobal(state->getState(), "f");
        break;
      case CNativeForm::Fixed:
        state->registerFunction<LuaTest::callNativeBody>("f");
        break;
    }
  }
};

std::string nativeFormName(const ::testing::TestParamInfo<CNativeForm>& form) {
  const char* const names[] = {"slot", "closure", "fixed"};
  return names[int(form.param)];
}

INSTANTIATE_TEST_SUITE_P(Forms, LuaNativeTest,
                         ::testing::Values(CNativeForm::Slot, CNativeForm::Closure,
                                           CNativeForm::Fixed),
                         nativeFormName);

TEST_P(LuaNativeTest, FormIsTheOneAskedFor) {
  // Only a closure has upvalues: the slot and fixed forms are plain C functions.
  lua_State* L = state->getState();
  lua_getglobal(L, "f");
  ASSERT_TRUE(lua_iscfunction(L, -1));
  const bool upvalues = lua_getupvalue(L, -1, 1) != nullptr;
  EXPECT_EQ(upvalues, GetParam() == CNativeForm::Closure);
  state->setTop(0);
}

TEST_P(LuaNativeTest, DescriptionNamesTheCallerAndItsLine) {
  nativeBody() = [](CLuaState& s) {
    s.checkNumber(1);
    return 0;
  };
  const std::string message =
      runScript("local x = 1\nfunction caller()\n  f('abc')\nend\ncaller()\n");
  EXPECT_NE(message.find("In C function 'f' called from 'caller' at line 3"), std::string::npos)
      << message;

  std::string stack;
  nativeBody() = [&](CLuaState& s) {
    stack = s.getCallStack();
    return 0;
  };
  runScript("function outer()\n  f()\nend\nouter()\n");
  EXPECT_NE(stack.find("level 1 : func = f, line = "), std::string::npos) << stack;
  EXPECT_NE(stack.find("level 2 : func = outer, line = 2\n"), std::string::npos) << stack;
}

TEST_P(LuaNativeTest, NativeExceptionBecomesTheScriptsErrorAndLeavesNoExceptionAlive) {
  nativeBody() = [](CLuaState& s) -> int {
    s.pushNumber(1);
    s.pushString("junk");
    throw std::runtime_error("boom");
  };
  EXPECT_EQ(runScript("ok, msg, extra = pcall(f, 7, 8)"), "");
  EXPECT_FALSE(state->getGlobals().at("ok").toBoolean());
  EXPECT_EQ(globalString("msg"), "boom");
  EXPECT_TRUE(state->getGlobals().at("extra").isNil());

  nativeBody() = [](CLuaState& s) -> int { s.throwError("lua failure"); };
  EXPECT_EQ(runScript("ok, msg = pcall(function() f() end)"), "");
  EXPECT_EQ(ELuaException::getLiveCount(), 0);
  EXPECT_EQ(globalString("msg"), "(in In C function 'f' called from '?' at line 1 ) : lua failure");

  nativeBody() = [](CLuaState&) -> int { throw 42; };
  EXPECT_EQ(runScript("ok, msg = pcall(f)"), "");
  EXPECT_EQ(globalString("msg"), "unknown native exception");

  // A text too long for the error is cut.
  nativeBody() = [](CLuaState&) -> int { throw std::runtime_error(std::string(10000, 'x')); };
  EXPECT_EQ(runScript("ok, msg = pcall(f)"), "");
  EXPECT_EQ(globalString("msg"), std::string(8191, 'x'));

  // Result counts the stack cannot hold are the native function's fault, raised as an error.
  for (int results : {3, -1}) {
    nativeBody() = [results](CLuaState& s) {
      s.pushNumber(1);
      return results;
    };
    EXPECT_EQ(runScript("ok, msg = pcall(f, 'arg')"), "");
    EXPECT_FALSE(state->getGlobals().at("ok").toBoolean());
    EXPECT_EQ(globalString("msg"), "native function returned " + std::to_string(results) +
                                       " results with 2 values on the stack");
  }
}

int bareAnswer(lua_State* L) {
  lua_pushnumber(L, 42);
  return 1;
}

TEST_P(LuaNativeTest, NativeResultsReachTheScript) {
  state->pushCFunction(bareAnswer);
  lua_setglobal(state->getState(), "bare");
  EXPECT_EQ(runScript("answer = bare()"), "");
  EXPECT_EQ(state->getGlobals().at("answer").toNumber(), 42);

  nativeBody() = [](CLuaState& s) {
    s.pushNumber(s.toNumber(1) * 2);
    s.pushString("two");
    return 2;
  };
  EXPECT_EQ(runScript("a, b = f(21)"), "");
  EXPECT_EQ(state->getGlobals().at("a").toNumber(), 42);
  EXPECT_EQ(globalString("b"), "two");
}

TEST_P(LuaNativeTest, NativeFunctionsWorkInsideCoroutines) {
  luaL_requiref(state->getState(), LUA_COLIBNAME, luaopen_coroutine, 1);
  state->pop(1);
  nativeBody() = [](CLuaState& s) {
    s.checkNumber(1);
    s.pushNumber(s.toNumber(1) * 2);
    return 1;
  };
  EXPECT_EQ(runScript("local co = coroutine.wrap(function(a) local b = f(a); coroutine.yield(b); "
                      "return f(b) end)\n"
                      "first = co(5); second = co()"),
            "");
  EXPECT_EQ(state->getGlobals().at("first").toNumber(), 10);
  EXPECT_EQ(state->getGlobals().at("second").toNumber(), 20);
  EXPECT_NE(
      runScript("coroutine.wrap(function()\n f('x')\n end)()").find("called from '?' at line 2"),
      std::string::npos);
  EXPECT_EQ(state->getTop(), 0);
}

// The places every call is given need no asking; pushes past them still grow the stack: from
// the host, and in native functions called with no arguments, with more arguments than those
// places, and inside a coroutine.
TEST_F(LuaStateTest, PushesPastTheGivenRoomGrowTheStack) {
  constexpr int Pushes = 300;
  for (int i = 0; i < Pushes; ++i) state->pushNumber(i);
  ASSERT_EQ(state->getTop(), Pushes);
  for (int i = 0; i < Pushes; ++i) ASSERT_EQ(state->toNumber(i + 1), i);
  state->setTop(0);

  luaL_requiref(state->getState(), LUA_COLIBNAME, luaopen_coroutine, 1);
  state->pop(1);
  nativeBody() = [](CLuaState& s) {
    const int given = s.getTop();
    for (int i = 0; i < Pushes; ++i) {
      if (i % 3 == 0) s.pushNumber(i);
      if (i % 3 == 1) s.pushString(std::to_string(i));
      if (i % 3 == 2) s.pushValue(-1);
    }
    s.pushNumber(given);
    return Pushes + 1;
  };
  std::string args;
  for (int i = 1; i <= 30; ++i) args += (i > 1 ? ", " : "") + std::to_string(i);
  EXPECT_EQ(runScript("local function last(...) local n = select('#', ...) "
                      "return n, select(n - 1, ...), select(n, ...) end\n"
                      "n0, copy0, given0 = last(f())\n"
                      "n30, copy30, given30 = last(f(" +
                      args +
                      "))\n"
                      "nco, copyco, givenco = coroutine.wrap(function() return last(f(1, 2)) "
                      "end)()"),
            "");
  for (const char* run : {"0", "30", "co"}) {
    SCOPED_TRACE(run);
    EXPECT_EQ(state->getGlobals().at((std::string("n") + run).c_str()).toNumber(), Pushes + 1);
    EXPECT_EQ(globalString((std::string("copy") + run).c_str()), "298");
  }
  EXPECT_EQ(state->getGlobals().at("given0").toNumber(), 0);
  EXPECT_EQ(state->getGlobals().at("given30").toNumber(), 30);
  EXPECT_EQ(state->getGlobals().at("givenco").toNumber(), 2);
  EXPECT_EQ(state->getTop(), 0);
}

TEST_P(LuaNativeTest, NativeLeftByALuaErrorInACoroutineDoesNotStrandTheState) {
  luaL_requiref(state->getState(), LUA_COLIBNAME, luaopen_coroutine, 1);
  state->pop(1);
  lua_State* const mainThread = state->getState();
  // The raw table read lets the metamethod's error jump straight out of the native function.
  nativeBody() = [](CLuaState& s) {
    s.getTable(1);
    return 1;
  };
  EXPECT_EQ(runScript("local t = setmetatable({}, { __index = function() error('deep', 0) end })\n"
                      "ok, message = coroutine.wrap(function() return pcall(f, t, 'k') end)()"),
            "");
  EXPECT_EQ(globalString("message"), "deep");
  EXPECT_EQ(state->getState(), mainThread);
  EXPECT_EQ(runScript("after = 1"), "");
}

// Native functions each returning its own number.
template <int N>
int numbered(CLuaState& state) {
  state.pushNumber(N);
  return 1;
}

template <size_t... N>
std::vector<TLuaFunction> numberedFunctions(std::index_sequence<N...>) {
  return {&numbered<int(N)>...};
}

// Registers functions[i] as the global "n<i>" of state.
void registerNumbered(CLuaState& state, const std::vector<TLuaFunction>& functions) {
  for (size_t i = 0; i < functions.size(); ++i)
    state.registerFunction(("n" + std::to_string(i)).c_str(), functions[i]);
}

// The numbers the globals n0 to n<count - 1> return, joined by spaces.
std::string numbersOf(CLuaState& state, size_t count) {
  const std::string last = std::to_string(count - 1);
  const std::string loop =
      "for i = 1, " + last + " do numbers = numbers .. ' ' .. _G['n' .. i]() end";
  state.executeChunk("numbers = n0()\n" + loop, "numbers");
  return state.getGlobals().at("numbers").toString();
}

std::string countTo(size_t count) {
  std::string text;
  for (size_t i = 0; i < count; ++i) text += (i ? " " : "") + std::to_string(i);
  return text;
}

TEST_F(LuaStateTest, RunTimeFunctionsPastTheSlotsEachCallTheirOwn) {
  // f took the first slot: these take the rest, and two more go into closures.
  const std::vector<TLuaFunction> functions =
      numberedFunctions(std::make_index_sequence<CLuaState::NativeSlots + 2>());
  registerNumbered(*state, functions);
  EXPECT_EQ(numbersOf(*state, functions.size()), countTo(functions.size()));

  // One given again once the slots are all taken is found in its slot still; the one that came
  // too late goes into a new closure again.
  state->registerFunction("again", functions[5]);
  state->registerFunction("late", functions.back());
  const std::string last = std::to_string(functions.size() - 1);
  EXPECT_EQ(runScript("same = rawequal(again, n5) and again() == 5\n"
                      "lateOk = not rawequal(late, n" +
                      last + ") and late() == " + last),
            "");
  EXPECT_TRUE(state->getGlobals().at("same").toBoolean());
  EXPECT_TRUE(state->getGlobals().at("lateOk").toBoolean());
  // f, called through the first slot, still runs its body.
  nativeBody() = [](CLuaState& s) {
    s.pushString("body");
    return 1;
  };
  EXPECT_EQ(runScript("fromF = f()"), "");
  EXPECT_EQ(globalString("fromF"), "body");
}

// The sum of the numbers its two upvalues point to.
template <int N>
int sumOfUpvalues(CLuaState& state) {
  const int first = *static_cast<int*>(state.toUserData(CLuaState::getUpvalueIndex(1)));
  const int second = *static_cast<int*>(state.toUserData(CLuaState::getUpvalueIndex(2)));
  state.pushNumber(N + first + second);
  return 1;
}

// Closures of one function, in a slot or past the slots, each read their own upvalues, and two
// closures of one function are two values.
TEST_F(LuaStateTest, ClosuresReadTheirOwnUpvaluesInAndPastTheSlots) {
  static int one = 1, ten = 10, hundred = 100, thousand = 1000;
  auto pushClosureOf = [&](TLuaFunction function, int* first, int* second, const char* name) {
    state->pushLightUserData(first);
    state->pushLightUserData(second);
    state->pushClosure(function, 2);
    lua_setglobal(state->getState(), name);
  };
  pushClosureOf(sumOfUpvalues<0>, &one, &ten, "inSlot");
  pushClosureOf(sumOfUpvalues<0>, &hundred, &thousand, "inSlotToo");
  registerNumbered(*state, numberedFunctions(std::make_index_sequence<CLuaState::NativeSlots>()));
  pushClosureOf(sumOfUpvalues<20000>, &one, &hundred, "pastSlots");
  pushClosureOf(sumOfUpvalues<20000>, &ten, &thousand, "pastSlotsToo");
  EXPECT_EQ(runScript("sums = inSlot() .. ' ' .. inSlotToo() .. ' ' .. pastSlots() .. ' ' .. "
                      "pastSlotsToo()\n"
                      "apart = not rawequal(inSlot, inSlotToo)"),
            "");
  EXPECT_EQ(globalString("sums"), "11 1100 20101 21010");
  EXPECT_TRUE(state->getGlobals().at("apart").toBoolean());
  EXPECT_EQ(state->getTop(), 0);
}

TEST_F(LuaStateTest, AFunctionGivenAgainIsTheSameValue) {
  lua_State* L = state->getState();
  state->registerFunction("g", LuaTest::callNativeBody);
  state->pushCFunction(LuaTest::callNativeBody);
  lua_setglobal(L, "pushed");
  CLuaObject table = state->getGlobals().at("string");
  table.setFunction("viaObject", LuaTest::callNativeBody, 0);
  state->registerFunction("other", numbered<7>);
  EXPECT_EQ(runScript("same = rawequal(f, g) and rawequal(f, pushed) and "
                      "rawequal(f, string.viaObject)\n"
                      "differ = not rawequal(f, other) and other() == 7"),
            "");
  EXPECT_TRUE(state->getGlobals().at("same").toBoolean());
  EXPECT_TRUE(state->getGlobals().at("differ").toBoolean());
}

// Two states' slots hold their own functions: the same slot of each calls its state's, and a
// function of one running a script of the other is told apart from it.
TEST(LuaNativeSlotsTest, EachStateCallsItsOwnFunctions) {
  CLuaState first;
  CLuaState second;
  first.registerFunction("a", numbered<1>);
  second.registerFunction("a", numbered<2>);
  second.registerFunction("b", numbered<1>);
  // First's b runs second's script, which calls second's a and b, then gives its own result.
  static CLuaState* other = nullptr;
  other = &second;
  first.registerFunction("b", [](CLuaState& s) {
    other->executeChunk("inner = a() * 10 + b()", "inner");
    s.pushNumber(other->getGlobals().at("inner").toNumber() + s.toNumber(1));
    return 1;
  });
  first.executeChunk("fromA = a()\nfromB = b(100)", "outer");
  EXPECT_EQ(first.getGlobals().at("fromA").toNumber(), 1);
  EXPECT_EQ(first.getGlobals().at("fromB").toNumber(), 121);
  EXPECT_EQ(second.getGlobals().at("inner").toNumber(), 21);
}

TEST_F(LuaStateTest, ChunkErrorsAreParseErrors) {
  struct CCase {
    const char* script;
    const char* expected;
  };
  const CCase cases[] = {
      {"x = = 1", "[string \"test\"]:1: unexpected symbol near '='"},
      {"\n\nlocal t = nil\nreturn t.field",
       "[string \"test\"]:4: attempt to index local 't' (a nil value)"},
      {"error('custom')", "[string \"test\"]:1: custom"},
      {"error({})", "(error object is a table value)"},
  };
  for (const CCase& c : cases) {
    SCOPED_TRACE(c.script);
    bool parseError = false;
    std::string message;
    try {
      state->executeChunk(c.script, "test");
    } catch (const ELuaParseError& e) {
      parseError = true;
      message = e.what();
    }
    EXPECT_TRUE(parseError);
    EXPECT_EQ(message, c.expected);
    EXPECT_EQ(state->getTop(), 0);
  }
}

int writeChunk(lua_State*, const void* data, size_t size, void* out) {
  static_cast<std::string*>(out)->append(static_cast<const char*>(data), size);
  return 0;
}

TEST_F(LuaStateTest, CompiledChunksAreRefused) {
  lua_State* L = state->getState();
  ASSERT_EQ(luaL_loadstring(L, "x = 1"), LUA_OK);
  std::string binary;
  lua_dump(L, writeChunk, &binary);
  lua_pop(L, 1);
  ASSERT_EQ(binary.compare(0, 4, "\033Lua"), 0);

  const std::string message = luaErrorOf([&] { state->loadChunk(binary, "compiled"); });
  EXPECT_NE(message.find("binary"), std::string::npos) << message;
  EXPECT_EQ(state->getTop(), 0);

  EXPECT_EQ(state->loadChunk("return 5", "text"), 0);
  EXPECT_TRUE(state->isFunction(-1));
}

TEST_F(LuaStateTest, TypedFieldsReadDefaultsValuesAndRefuseWrongTypes) {
  state->executeChunk("t = { flag = true, count = 12, numeric = '2.5', name = 'gold', bad = {} }",
                      "fields");
  state->getGlobals().atChecked("t").push();
  const int top = state->getTop();

  EXPECT_TRUE(state->getBoolField("missing", true, nullptr));
  EXPECT_TRUE(state->getBoolField("flag", false, nullptr));
  EXPECT_EQ(luaErrorOf([&] { state->getBoolField("count", false, nullptr); }),
            "Bad type for 'count', boolean expected");
  EXPECT_EQ(luaErrorOf([&] { state->getBoolField("count", false, "my text"); }), "my text");

  EXPECT_EQ(state->getStringField("missing", "dflt", nullptr), "dflt");
  EXPECT_EQ(state->getStringField("name", "", nullptr), "gold");
  EXPECT_EQ(state->getStringField("count", "", nullptr), "12");
  EXPECT_EQ(luaErrorOf([&] { state->getStringField("bad", "", nullptr); }),
            "Bad type for 'bad', string expected");

  EXPECT_EQ(state->getNumberField("missing", 3.5, nullptr), 3.5);
  EXPECT_EQ(state->getNumberField("numeric", 0, nullptr), 2.5);
  EXPECT_EQ(luaErrorOf([&] { state->getNumberField("name", 0, nullptr); }),
            "Bad type for 'name', number expected");

  EXPECT_EQ(state->getTop(), top);
  // A number read as text must stay a number for the script.
  EXPECT_EQ(state->getGlobals().at("t").at("count").getTypeName(), std::string("number"));
}

// Native reads of a field give what the script's own t.size gives, for every shape a table's
// metatables can take: the same value, or the same error.
TEST_F(LuaStateTest, FieldReadsGiveWhatTheScriptsReadGives) {
  // A chain of n tables, each the __index of the one before, the last holding size = 8.
  const char* const MakeChain =
      "function chain(n, last) local t = last or { size = 8 } "
      "for i = 2, n do t = setmetatable({}, { __index = t }) end return t end";
  ASSERT_EQ(runScript(MakeChain), "");
  struct Case {
    const char* name;
    const char* table;
  } cases[] = {
      {"plain", "{ size = 3 }"},
      {"plain, no field", "{}"},
      {"own field beside an __index function",
       "setmetatable({ size = 3 }, { __index = function() return 9 end })"},
      {"__index function", "setmetatable({}, { __index = function(t, k) return #k end })"},
      {"__index function given the table and the key",
       "setmetatable({ tag = 'a' }, { __index = function(t, k) return t.tag .. k end })"},
      {"__index function giving nothing", "setmetatable({}, { __index = function() end })"},
      {"__index function giving several values",
       "setmetatable({}, { __index = function() return 4, 5, 6 end })"},
      {"__index function that fails",
       "setmetatable({}, { __index = function() error('no size here') end })"},
      {"__index function that fails with a table",
       "setmetatable({}, { __index = function() error({}) end })"},
      {"a metatable without __index", "setmetatable({}, { __newindex = function() end })"},
      {"__index table", "setmetatable({}, { __index = { size = 6 } })"},
      {"__index table without the field", "setmetatable({}, { __index = {} })"},
      {"__index table with a metatable but no __index",
       "setmetatable({}, { __index = setmetatable({}, {}) })"},
      {"__index chain ending in a function",
       "setmetatable({}, { __index = setmetatable({}, { __index = function() return 7 end }) })"},
      {"__index chain ending in a function given the last table",
       "setmetatable({}, { __index = setmetatable({ tag = 'b' }, "
       "{ __index = function(t, k) return rawget(t, 'tag') .. k end }) })"},
      {"__index chain with the field half way",
       "setmetatable({}, { __index = setmetatable({ size = 2 }, "
       "{ __index = function() error('not reached') end }) })"},
      {"the longest chain followed", "chain(100)"},
      {"the longest chain followed, ending in a function",
       "chain(99, setmetatable({}, { __index = function() return 11 end }))"},
      {"a chain one too long", "chain(101)"},
      {"a table that is its own __index",
       "(function() local t = {} return setmetatable(t, { __index = t }) end)()"},
      {"two tables each the other's __index",
       "(function() local a, b = {}, {} setmetatable(b, { __index = a }) "
       "return setmetatable(a, { __index = b }) end)()"},
      {"__index a string", "setmetatable({}, { __index = 'text' })"},
      {"__index a number", "setmetatable({}, { __index = 5 })"},
      {"__index a table whose metatable has __index a number",
       "setmetatable({}, { __index = setmetatable({}, { __index = true }) })"},
      {"a string", "'text'"},
      {"a number", "5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(runScript(std::string("t = ") + c.table +
                        "\nlocal function value(v) return v end"
                        "\nok, expected = pcall(function() return value(t).size end)"),
              "");
    const bool ok = state->getGlobals().at("ok").toBoolean();
    std::string expectedError;
    if (!ok) {
      CLuaObject thrown = state->getGlobals().at("expected");
      expectedError = thrown.isString()
                          ? thrown.toString()
                          : std::string("(error object is a ") + thrown.getTypeName() + " value)";
    }

    state->pushNumber(1);  // beneath, untouched
    state->getGlobals().at("t").push();
    state->pushString("size");
    const std::string error = luaErrorOf([&] { state->protectedGetTable(-2); });
    if (ok) {
      ASSERT_EQ(error, "");
      ASSERT_EQ(state->getTop(), 3);
      state->getGlobals().at("expected").push();
      EXPECT_TRUE(state->rawEqual(-1, -2));
      state->pop(2);
    } else {
      // The script's message names its line; a read from native code has none to name.
      EXPECT_NE(error, "");
      EXPECT_EQ(
          expectedError.substr(expectedError.size() - std::min(expectedError.size(), error.size())),
          error);
      EXPECT_EQ(state->getTop(), 2);
    }

    // The typed read of the same field: its value, its default for nil, or the same error.
    const CLuaObject expected = state->getGlobals().at("expected");
    double number = 0;
    const std::string numberError = luaErrorOf([&] { number = state->getNumberField("size", -1); });
    if (!ok) {
      EXPECT_EQ(numberError, error);
    } else if (expected.isNil() || expected.isNumber()) {
      EXPECT_EQ(numberError, "");
      EXPECT_EQ(number, expected.isNil() ? -1 : expected.toNumber());
    } else {
      EXPECT_EQ(numberError, "Bad type for 'size', number expected");
    }
    EXPECT_EQ(state->getTop(), 2);
    EXPECT_EQ(state->toNumber(1), 1);
    state->setTop(0);
  }
}

// Field names are kept interned between reads: a name is found by its text, never by the
// address it was given at.
TEST_F(LuaStateTest, FieldNamesAreFoundByTheirText) {
  ASSERT_EQ(runScript("t = { size = 1, scale = 2, [''] = 3, "
                      "[('long'):rep(10)] = 4, sized = 5 }"),
            "");
  state->getGlobals().at("t").push();
  char name[48] = "size";
  EXPECT_EQ(state->getNumberField(name, 0), 1);
  std::strcpy(name, "scale");
  EXPECT_EQ(state->getNumberField(name, 0), 2);
  std::strcpy(name, "");
  EXPECT_EQ(state->getNumberField(name, 0), 3);
  std::strcpy(name, "longlonglonglonglonglonglonglonglonglong");
  EXPECT_EQ(state->getNumberField(name, 0), 4);
  std::strcpy(name, "sized");
  EXPECT_EQ(state->getNumberField(name, 0), 5);
  std::strcpy(name, "size");
  EXPECT_EQ(state->getNumberField(name, 0), 1);
  // Names of every length the cache compares, each beside names of its length that differ in
  // one byte only (the first, one in the middle, the last), given in the same place.
  ASSERT_EQ(runScript("for n = 1, 23 do t[('a'):rep(n)] = n end"), "");
  for (const size_t length : {1, 2, 3, 4, 5, 7, 8, 9, 12, 15, 16, 20, 23}) {
    SCOPED_TRACE(length);
    const std::string same(length, 'a');
    for (const size_t changed : {size_t(0), length / 2, length - 1}) {
      std::strcpy(name, same.c_str());
      EXPECT_EQ(state->getNumberField(name, 0), double(length));
      name[changed] = 'b';
      EXPECT_EQ(state->getNumberField(name, -1), -1) << name;
      name[changed] = 'a';
      EXPECT_EQ(state->getNumberField(name, 0), double(length));
    }
  }
  std::strcpy(name, "size");
  // The names held survive collections, and reads of other names in between.
  for (int i = 0; i < 40; ++i) {
    const std::string other = "other" + std::to_string(i);
    EXPECT_EQ(state->getNumberField(other.c_str(), -1), -1);
  }
  lua_gc(state->getState(), LUA_GCCOLLECT, 0);
  EXPECT_EQ(state->getNumberField("scale", 0), 2);
  EXPECT_EQ(state->getNumberField(name, 0), 1);
  EXPECT_EQ(state->getTop(), 1);
}

// Names that lie apart, each at the same offset of a block of its own, many more of them than
// the cache keeps: each read, through a handle and through a field read of the table on top,
// round after round in changing orders, gives its own name's value; a name rewritten where it
// lies gives the new name's value, short and long names alike.
TEST_F(LuaStateTest, NamesAtTheSameOffsetOfManyBlocksEachFindTheirOwnValue) {
  constexpr size_t Names = 300, BlockBytes = 4096, Offset = 40;
  const auto text = [](char letter, size_t i, bool longName) {
    return std::string(1, letter) + (longName ? "_a_long_field_name_" : "") + std::to_string(i);
  };
  std::string script = "t = {}\n";
  for (size_t i = 0; i < Names; ++i)
    for (const bool longName : {false, true})
      for (const char letter : {'n', 'm'}) {
        const double value = double(i) + (letter == 'm' ? 1000 : 0) + (longName ? 5000 : 0);
        script += "t['" + text(letter, i, longName) + "'] = " + std::to_string(value) + "\n";
      }
  ASSERT_EQ(runScript(script), "");
  std::vector<char> blocks(Names * BlockBytes);
  const auto keyOf = [&](size_t i) { return &blocks[i * BlockBytes + Offset]; };
  state->getGlobals().at("t").push();
  const CLuaObject table = state->getGlobals().at("t");
  for (const bool longName : {false, true})
    for (const char letter : {'n', 'm'}) {
      SCOPED_TRACE(std::string(1, letter) + (longName ? " long" : " short"));
      for (size_t i = 0; i < Names; ++i) std::strcpy(keyOf(i), text(letter, i, longName).c_str());
      const double base = (letter == 'm' ? 1000 : 0) + (longName ? 5000 : 0);
      for (int round = 0; round < 3; ++round)
        for (size_t k = 0; k < Names; ++k) {
          // Forward, backward, then the two halves interleaved.
          const size_t i = round == 0   ? k
                           : round == 1 ? Names - 1 - k
                                        : k / 2 + (k % 2) * Names / 2;
          ASSERT_EQ(table.at(keyOf(i)).toNumber(), base + double(i)) << keyOf(i);
          ASSERT_EQ(state->getNumberField(keyOf(i), -1), base + double(i)) << keyOf(i);
        }
    }
  EXPECT_EQ(state->getTop(), 1);
}

// A user data's fields come through its metatable: read as the interpreter reads them.
TEST_F(LuaStateTest, UserDataFieldsAreReadThroughTheirMetatable) {
  lua_State* L = state->getState();
  lua_newuserdata(L, 8);
  ASSERT_EQ(runScript("meta = { __index = setmetatable({ size = 4 }, "
                      "{ __index = function(t, k) return k == 'fail' and error('no ' .. k) "
                      "or #k end }) }"),
            "");
  state->getGlobals().at("meta").push();
  lua_setmetatable(L, -2);
  EXPECT_EQ(state->getNumberField("size", 0), 4);
  EXPECT_EQ(state->getNumberField("three", 0), 5);
  EXPECT_NE(luaErrorOf([&] { state->getNumberField("fail", 0); }).find("no fail"),
            std::string::npos);
  EXPECT_EQ(state->getTop(), 1);
}

TEST_F(LuaStateTest, StringArrayFieldsWalkTheList) {
  state->executeChunk(
      "t = { list = { 'a', 7 }, holed = { [2] = 'x' }, mixed = { 'a', {} }, word = 'w' }",
      "arrays");
  state->getGlobals().atChecked("t").push();
  const int top = state->getTop();

  std::vector<std::string> out = {"old"};
  state->getStringArrayField("list", out, nullptr);
  EXPECT_EQ(out, (std::vector<std::string>{"a", "7"}));

  struct CCase {
    const char* key;
    const char* expected;
  };
  const CCase cases[] = {
      {"holed", "Bad type for holed, string array expected, indices are not those of an array"},
      {"mixed", "Bad type for mixed, string expected, element 1 has type table"},
      {"word", "Bad type for 'word', string array expected"},
  };
  for (const CCase& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(luaErrorOf([&] { state->getStringArrayField(c.key, out, nullptr); }), c.expected);
    EXPECT_EQ(out, (std::vector<std::string>{"a", "7"})) << "a failed walk keeps the old list";
    EXPECT_EQ(state->getTop(), top);
  }

  state->getStringArrayField("missing", out, nullptr);
  EXPECT_TRUE(out.empty());
}

class CCounted : public CRefCounter {
 public:
  explicit CCounted(bool* deleted = nullptr) : m_deleted(deleted) {}
  ~CCounted() override {
    if (m_deleted) *m_deleted = true;
  }

 private:
  bool* m_deleted;
};

class COtherCounted : public CRefCounter {};

TEST_F(LuaStateTest, RefCountedObjectsLiveWhileLuaHoldsThem) {
  bool deleted = false;
  CSmartPtr<CCounted> object = new CCounted(&deleted);
  state->pushRefCounter(object);
  EXPECT_EQ(object->getRefCount(), 2);
  EXPECT_TRUE(state->isRefCounter(-1));
  EXPECT_EQ(state->toRefCounter(-1), object.get()) << "the whole pointer is kept";

  lua_setglobal(state->getState(), "held");
  object = nullptr;
  EXPECT_FALSE(deleted);
  state->executeChunk("held = nil; collectgarbage()", "drop");
  EXPECT_TRUE(deleted);

  state->pushRefCounter(nullptr);
  EXPECT_TRUE(state->isNil(-1));
  EXPECT_FALSE(state->isRefCounter(-1));
}

TEST_F(LuaStateTest, ObjectsCollectedFromACoroutineAreReleased) {
  luaL_requiref(state->getState(), LUA_COLIBNAME, luaopen_coroutine, 1);
  state->pop(1);
  bool deleted = false;
  state->pushRefCounter(new CCounted(&deleted));
  lua_setglobal(state->getState(), "held");
  EXPECT_EQ(runScript("coroutine.wrap(function() held = nil; collectgarbage() end)()"), "");
  EXPECT_TRUE(deleted);
}

TEST_F(LuaStateTest, GarbageMetamethodCalledByHandReleasesOnceAndIgnoresStrangers) {
  CSmartPtr<CCounted> object = new CCounted();
  state->pushRefCounter(object);
  lua_setglobal(state->getState(), "held");
  EXPECT_EQ(runScript("local gc = getmetatable(held).__gc\n"
                      "gc(held); gc(held); gc({}); gc(5)\n"
                      "collectgarbage()"),
            "");
  EXPECT_EQ(object->getRefCount(), 1);
}

TEST_F(LuaStateTest, ObjectArgumentsAreCheckedByClass) {
  CSmartPtr<CCounted> counted = new CCounted();
  CSmartPtr<COtherCounted> other = new COtherCounted();
  state->pushRefCounter(counted);
  lua_setglobal(state->getState(), "counted");
  state->pushRefCounter(other);
  lua_setglobal(state->getState(), "other");

  CCounted* found = nullptr;
  nativeBody() = [&](CLuaState& s) {
    s.getObjectArg(found, 1, "CCounted", s.toBoolean(2));
    return 0;
  };
  EXPECT_EQ(runScript("f(counted, true)"), "");
  EXPECT_EQ(found, counted.get());

  EXPECT_EQ(runScript("f(nil, false)"), "");
  EXPECT_EQ(found, nullptr);

  EXPECT_NE(runScript("f(nil, true)").find("expectedType is CCounted, argument of type 'nil'"),
            std::string::npos);
  EXPECT_NE(runScript("f(3, true)").find("expectedType is CCounted, argument of type 'number'"),
            std::string::npos);
  EXPECT_NE(runScript("f(other, true)")
                .find("Bad type for argument 1, (anonymous namespace)::COtherCounted type found "
                      "instead, CCounted expected"),
            std::string::npos);

  nativeBody() = [&](CLuaState& s) {
    s.getObjectArg(found, 1, nullptr, true);
    return 0;
  };
  EXPECT_NE(runScript("f(nil)").find("expectedType is 'not NULL'"), std::string::npos);
  EXPECT_NE(runScript("f(other)").find("<not specified by implementor> expected"),
            std::string::npos);
}

TEST_F(LuaStateTest, ClassTablesAreRegisteredOnce) {
  const void* identity = state->registerClassTable("CTexture");
  ASSERT_NE(identity, nullptr);
  EXPECT_EQ(state->registerClassTable("CTexture"), nullptr);
  EXPECT_EQ(state->findClassTable("CTexture"), identity);
  EXPECT_EQ(state->findClassTable("CMissing"), nullptr);
  EXPECT_NE(state->findClassTable("CRefCounter"), nullptr);

  void* data = state->newUserData(identity, 16);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(state->getMetatableIdentity(-1), identity);
  EXPECT_FALSE(state->isRefCounter(-1));
  state->pop(1);
  EXPECT_FALSE(state->pushClassTable(reinterpret_cast<const void*>(0x10)));
  EXPECT_EQ(state->getTop(), 0);
}

TEST(LuaExceptionTest, LiveCountFollowsEveryCopy) {
  const int before = ELuaException::getLiveCount();
  {
    ELuaBadType error("bad");
    EXPECT_EQ(ELuaException::getLiveCount(), before + 1);
    ELuaException copy(error);
    EXPECT_EQ(ELuaException::getLiveCount(), before + 2);
    EXPECT_STREQ(copy.what(), "bad");
  }
  EXPECT_EQ(ELuaException::getLiveCount(), before);
  EXPECT_STREQ(ELuaBadCast().what(), "bad lua cast");
  EXPECT_EQ(ELuaException::getLiveCount(), before);
}

TEST_F(LuaStateTest, StackGuardRestoresOnlyWhileALuaExceptionIsAlive) {
  {
    CLuaStackGuard guard(*state);
    state->pushNumber(1);
  }
  EXPECT_EQ(state->getTop(), 1) << "a normal exit keeps results";

  try {
    CLuaStackGuard guard(*state);
    state->pushNumber(2);
    state->pushNumber(3);
    throw ELuaException("unwinding");
  } catch (const ELuaException&) {
  }
  EXPECT_EQ(state->getTop(), 1);

  {
    CLuaStackRestore restore(*state, 0);
    state->pushNumber(4);
  }
  EXPECT_EQ(state->getTop(), 0);
}

TEST_F(LuaStateTest, StackWrappers) {
  state->pushNumber(1.5);
  state->pushString(std::string("a\0b", 3));
  state->pushBoolean(true);
  state->pushNil();
  state->newTable();
  EXPECT_EQ(state->getTop(), 5);
  EXPECT_TRUE(state->isNumber(1));
  EXPECT_TRUE(state->isString(1)) << "numbers count as strings";
  EXPECT_EQ(lua_rawlen(state->getState(), 2), 3u) << "the string overload keeps every byte";
  EXPECT_TRUE(state->isBoolean(3));
  EXPECT_TRUE(state->isNil(4));
  EXPECT_TRUE(state->isTable(5));
  EXPECT_EQ(state->toString(5), nullptr);
  EXPECT_STREQ(state->getTypeName(state->getType(5)), "table");
  state->pop(2);
  EXPECT_EQ(state->getTop(), 3);
  state->insert(1);
  EXPECT_TRUE(state->isBoolean(1));
  state->remove(1);
  EXPECT_EQ(state->toNumber(1), 1.5);
  state->pushValue(1);
  EXPECT_TRUE(state->rawEqual(1, -1));
}

TEST_F(LuaStateTest, SettingAThresholdBelowTheHeapCollects) {
  state->executeChunk("junk = {} for i = 1, 20000 do junk[i] = { i } end junk = nil", "junk");
  const int before = state->getGCCount();
  state->setGCThreshold(0);
  EXPECT_LT(state->getGCCount(), before);
  EXPECT_GT(state->getGCThreshold(), 0);
}

TEST(LuaStateLifetimeTest, ObjectsOutlivingTheStateReadInvalid) {
  auto state = std::make_unique<CLuaState>();
  state->pushNumber(3);
  CLuaObject number(state.get(), "n");
  EXPECT_TRUE(number.isValid());
  state->close();
  EXPECT_FALSE(number.isValid());
  state->close();
  state.reset();
  EXPECT_FALSE(number.isValid());
  EXPECT_EQ(number.getLuaState(), nullptr);
}

TEST(LuaStateLifetimeTest, OnlyTheStandardLibrariesAskedForAreOpen) {
  CLuaState state;
  EXPECT_TRUE(state.getGlobals().at("print").isNil());
  EXPECT_TRUE(state.getGlobals().at("os").isNil());
  EXPECT_TRUE(state.getGlobals().at("io").isNil());
  EXPECT_EQ(CLuaState::fromLuaState(state.getState()), &state);
}

// ---------------------------------------------------------------------------------------------
// Bounds on scripts that come with data

class LuaLimitTest : public LuaStateTest {
 protected:
  void SetUp() override {
    LuaStateTest::SetUp();
    state->openStandardLibraries();
  }

  // Runs the script inside a scope with the given bounds; returns the error text ("" when it
  // succeeds) and the scope's account of the overrun.
  std::pair<std::string, std::string> runLimited(const std::string& script, uint64_t budget,
                                                 size_t cap,
                                                 std::chrono::milliseconds timeLimit = Unhurried) {
    CLuaLimitScope limits(*state, budget, cap, timeLimit);
    const std::string error = runScript(script);
    return {error, limits.describeOverrun()};
  }

  // A time limit the tests' scripts never meet unless the bound they test fails.
  static constexpr std::chrono::milliseconds Unhurried = std::chrono::seconds(10);
};

TEST_F(LuaLimitTest, ScriptsPastTheirBoundsFailAndTheStateRunsOn) {
  constexpr uint64_t Budget = 2000000;
  constexpr size_t Cap = size_t(1) << 20;
  // Every case is stopped by a count (its instructions, its memory, what it made), never by the
  // clock, which only stands far behind as a net.
  struct Case {
    const char* name;
    const char* script;
    const char* overrun;  // the bound the scope names
  } cases[] = {
      {"loop", "while true do end", "instructions"},
      {"loop catching its error", "while true do pcall(function() while true do end end) end",
       "instructions"},
      {"loop in a coroutine", "coroutine.wrap(function() while true do end end)()", "instructions"},
      {"loop in a loaded chunk", "load('while true do end')()", "instructions"},
      {"huge string", "s = string.rep('x', 1500000000)", "memory"},
      {"growing table", "t = {} for i = 1, 1e9 do t[i] = i end", "memory"},
      {"memory error caught in a loop", "while true do pcall(string.rep, 'x', 1e9) end",
       "instructions"},
      // A stop is final: the message handler of an xpcall is not run for it, and nothing
      // catches it.
      {"message handler looping after a stop",
       "xpcall(function() while true do end end, function() while true do end end)",
       "instructions"},
      {"message handler linking tables after a stop",
       "xpcall(function() while true do end end, "
       "function() local t = {} while true do t = {t} end end)",
       "instructions"},
      {"message handler looping after an error", "xpcall(error, function() while true do end end)",
       "instructions"},
      {"stops caught by resuming coroutines",
       "while true do coroutine.resume(coroutine.create(function() while true do end end)) end",
       "instructions"},
      // The string library's own work: each call below would run for seconds to hours.
      {"repetitions of nothing", "for i = 1, 100 do string.rep('', 2^31 - 1) end", "instructions"},
      {"repetitions counted as the library reads them", "string.rep('', -2147483649)",
       "instructions"},
      // next walks past an emptied part in one call.
      {"walks over an emptied array",
       "local t = {} for i = 1, 30000 do t[i] = i end for i = 1, 30000 do t[i] = nil end "
       "while true do next(t) end",
       "instructions"},
      {"backtracking pattern", "local s = string.rep('a', 1000) while true do s:find('.-.-b') end",
       "instructions"},
      {"plain search comparing everywhere",
       "local s, p = string.rep('a', 1000), string.rep('a', 500) .. 'b' "
       "while true do s:find(p, 1, true) end",
       "instructions"},
      {"replacements of a long subject",
       "local s = string.rep('ab', 500) for i = 1, 1e9 do s:gsub('a', '%0') end", "instructions"},
      // Compiling, and the collection the interpreter runs after each refused block.
      {"chunks compiled in a loop",
       "local s = string.rep(';', 1000) while true do load(s, '=s') end", "instructions"},
      {"a reader handing the same comment for ever",
       "local c = '--' .. ('x'):rep(1000) .. '\\n' load(function() return c end)", "instructions"},
      {"memory errors caught over a full heap",
       "t = {} for i = 1, 8000 do t[i] = {} end while true do pcall(string.rep, 'x', 1e6) end",
       "instructions"},
      // Small blocks are granted past the cap and the script is stopped soon after, for good.
      {"small blocks kept, errors caught",
       "t = {} while true do pcall(function() for i = 1, 1e9 do t[#t + 1] = {} end end) end",
       "memory"},
      // Copies that take one instruction each.
      {"joining a large string",
       "local s = string.rep('x', 1000) for i = 1, 1e9 do local c = s .. i end", "instructions"},
      // The interpreter's own work on a string is one instruction however long the string is:
      // strings are kept short, so that it is as long as a few others.
      {"a string past its cap", "local s = string.rep('x', 1024) .. 'x' while s <= s do end",
       "a string"},
      {"a large string past its cap, the refusal caught",
       "while true do pcall(string.rep, 'x', 20000) end", "instructions"},
      {"long strings compared", "local a, b = ('x'):rep(1024), ('x'):rep(1024) while a == b do end",
       "instructions"},
      {"long strings ordered", "local a = ('\\0'):rep(128) .. ('x'):rep(896) while a <= a do end",
       "instructions"},
      {"long strings read as numbers", "local s = (' '):rep(1023) .. '1' while s + 0 == 1 do end",
       "instructions"},
      {"long strings read by tonumber", "local s = (' '):rep(1023) .. '1' while tonumber(s) do end",
       "instructions"},
      // What would make a single instruction long is stopped once it is made.
      {"a string of many zero bytes", "local a = ('\\0'):rep(1024) while a <= a do end",
       "zero bytes"},
      {"lookups through long keys that collide",
       "local t, s = {}, ('x'):rep(1021) "
       "for i = 1, 1000 do t[s .. string.char(i % 256, math.floor(i / 256)) .. 'x'] = i end",
       "crowd one place"},
      {"numbers that take one place",
       "local t = {} for j = 1, 1e5 do t[2 * (1 + (j * 2^32 + 2^31 - j) * 2^-52) - 1] = true end",
       "crowd one place"},
      {"numbers spread until the table grows",
       "local t, m = {}, 2^13 - 1 "
       "for j = 1, 4097 do t[2 * (1 + (1000 + j * m) * 2^-52) - 1] = true end",
       "whose growth would put together"},
      {"strings of 32 bytes the hash cannot tell apart",
       "local t = {} for i = 1, 1000 do "
       "t[i] = ('x'):rep(28) .. string.char(65 + i % 26) .. 'x' .. "
       "string.char(65 + math.floor(i / 26) % 60) .. 'x' end",
       "strings of 32 to 40 bytes alike"},
  };
  for (const Case& c : cases) {
    const auto [error, overrun] = runLimited(c.script, Budget, Cap);
    EXPECT_NE(error, "") << c.name;
    EXPECT_NE(overrun.find(c.overrun), std::string::npos) << c.name << ": " << overrun;
    state->executeChunk("s = nil t = nil collectgarbage()", "cleanup");
    // Bounds end with their scope, and a new scope starts afresh.
    EXPECT_EQ(runScript("local n = 0 for i = 1, 3000000 do n = n + 1 end"), "") << c.name;
    EXPECT_EQ(runLimited("local n = 0 for i = 1, 1000 do n = n + 1 end", Budget, Cap).first, "")
        << c.name;
  }
}

// Native code that reads a script's values (a material's fields, a shader's "setup" method)
// runs the script's metamethods: under the bounds in force, whatever wrapper reads.
TEST_F(LuaLimitTest, NativeReadsOfScriptValuesRunUnderTheBounds) {
  const char* const Looping = "{__index = function() while true do end end}";
  const char* const Filling =
      "{__index = function() local t = {} for i = 1, 1e9 do t[i] = i end end}";
  const char* const LoopingWrite = "{__newindex = function() while true do end end}";
  struct Case {
    const char* name;
    const char* metatable;
    std::function<void(CLuaObject&)> read;
    const char* overrun;
  } cases[] = {
      {"typed field", Looping,
       [](CLuaObject& t) {
         t.push();
         t.getLuaState()->getNumberField("specularity", 1);
       },
       "instructions"},
      {"typed field filling memory", Filling,
       [](CLuaObject& t) {
         t.push();
         t.getLuaState()->getBoolField("lighted", true);
       },
       "memory"},
      {"typed field through a chain of tables",
       "{__index = setmetatable({}, {__index = function() while true do end end})}",
       [](CLuaObject& t) {
         t.push();
         t.getLuaState()->getStringField("name", "");
       },
       "instructions"},
      {"object field", Looping, [](CLuaObject& t) { t.at("diffuse"); }, "instructions"},
      {"method looked up", Looping, [](CLuaObject& t) { t.callMethod("setup", 0, 0); },
       "instructions"},
      {"field written", LoopingWrite, [](CLuaObject& t) { t.setBool("lighted", true); },
       "instructions"},
  };
  for (const Case& c : cases) {
    state->executeChunk(std::string("t = setmetatable({}, ") + c.metatable + ")", "make");
    CLuaObject table = state->getGlobals().at("t");
    const int top = state->getTop();
    {
      CLuaLimitScope limits(*state, 2000000, size_t(1) << 20, Unhurried);
      EXPECT_NE(luaErrorOf([&] { c.read(table); }), "") << c.name;
      EXPECT_NE(limits.describeOverrun().find(c.overrun), std::string::npos)
          << c.name << ": " << limits.describeOverrun();
    }
    state->setTop(top);
    state->executeChunk("t = nil collectgarbage()", "cleanup");
    EXPECT_EQ(runScript("local n = 0 for i = 1, 3000000 do n = n + 1 end"), "") << c.name;
  }
}

// A sandbox's scripts (a scene's) see their own globals only: nothing of the state's, no way to
// change what the state's other scripts share, no finalizer and no switch of the collector.
TEST_F(LuaLimitTest, ASandboxsScriptsReachNothingBeyondIt) {
  registerLuaMathAPI(*state);
  state->executeChunk("secret = 'the program' function writeFile() end", "program");
  CLuaSandbox box(*state, size_t(8) << 20);
  box.importGlobal("CVector");
  struct Case {
    const char* name;
    const char* script;
    const char* error;  // "" when it runs
  } cases[] = {
      {"the state's globals", "assert(secret == nil and writeFile == nil and _G.secret == nil)",
       ""},
      {"globals of loaded chunks",
       "assert(load('return _G')() == _G and loadstring('return secret')() == nil)", ""},
      {"its own libraries", "string.rep = nil math.floor = nil coroutine.wrap = nil", ""},
      {"shared metatables", "assert(getmetatable('') == nil and getmetatable(CVector()) == nil)",
       ""},
      {"a shared class", "CVector.norm = function() return 0 end", "cannot be changed here"},
      {"a class's objects", "assert(CVector(3, 0, 4):norm() == 5)", ""},
      {"a finalizer", "setmetatable({}, {__gc = function() while true do end end})",
       "finalizer ('__gc')"},
      {"a finalizer set to come", "setmetatable({}, {__gc = false})", "finalizer ('__gc')"},
      {"a metatable without one", "assert(getmetatable(setmetatable({}, {__index = {}})))", ""},
      {"a misused function named", "setmetatable(1, {})", "bad argument #1 to 'setmetatable'"},
      {"the collector stopped", "collectgarbage('stop')", "'stop' is not allowed here"},
      {"the collector slowed", "collectgarbage('setpause', 1e9)", "'setpause' is not allowed"},
      {"the collector run",
       "collectgarbage() collectgarbage('step') assert(collectgarbage('count'))", ""},
      // Each collection walks the heap, seconds for a large one: the budget pays for the walk.
      {"the collector run for ever",
       "local kept = {} for i = 1, 1e4 do kept[i] = {} end while true do collectgarbage() end",
       "instruction budget exceeded"},
  };
  for (const Case& c : cases) {
    CLuaLimitScope limits(*state, 2000000, size_t(8) << 20, Unhurried);
    const std::string error = luaErrorOf([&] { box.executeChunk(c.script, "box"); });
    if (*c.error)
      EXPECT_NE(error.find(c.error), std::string::npos) << c.name << ": " << error;
    else
      EXPECT_EQ(error, "") << c.name;
  }
  // The state's own scripts still find what the box's scripts replaced or tried to change.
  EXPECT_EQ(runScript("assert(string.rep('a', 2) == 'aa' and math.floor(1.5) == 1 and "
                      "coroutine.wrap and CVector(3, 0, 4):norm() == 5 and "
                      "getmetatable('').__index == string)"),
            "");
}

// What a sandbox's scripts hold counts against one cap for as long as the box lives: what one
// run keeps lowers what the next may take, and so do the pixels a bitmap of theirs loaded.
TEST_F(LuaLimitTest, ASandboxsCapHoldsOverAllItsRuns) {
  registerLuaMathAPI(*state);
  const std::string picture = ::testing::TempDir() + "qarvel_sandbox_cap.bmp";
  CBitmap pixels;
  pixels.init(512, 512, CBitmap::FormatRGBA);
  pixels.saveBMP(picture.c_str());
  constexpr size_t Cap = size_t(8) << 20;
  CLuaSandbox box(*state, Cap);
  box.importGlobal("CBitmap");
  box.executeChunk("kept = {}", "box");
  struct Case {
    const char* name;
    std::string run;  // 1 MB kept by each run, or none
    bool keeps;
  } cases[] = {
      {"strings kept", "for i = 1, 1000 do kept[#kept + 1] = string.rep('x', 1000) .. #kept end",
       true},
      {"pixels kept",
       "local b = CBitmap() assert(b:loadFromFile('" + picture +
           "')) "
           "kept[#kept + 1] = b",
       true},
      // Never the cap: what is not kept is collected however much of it there is.
      {"garbage", "local t = {} for i = 1, 5000 do t[i] = string.rep('x', 1000) .. i end", false},
  };
  for (const Case& c : cases) {
    int runs = 0;
    std::string error;
    std::string overrun;
    for (; runs < 20 && error.empty(); ++runs) {
      CLuaLimitScope limits(*state, 100000000, Cap, Unhurried);
      error = luaErrorOf([&] { box.executeChunk(c.run, "run"); });
      overrun = limits.describeOverrun();
    }
    if (!c.keeps) {
      EXPECT_EQ(error, "") << c.name;
    } else {
      // Eight megabytes hold no more than eight of the runs' megabytes, with the box's own.
      EXPECT_LE(runs, 9) << c.name;
      EXPECT_GE(runs, 6) << c.name;
      EXPECT_NE(overrun.find("memory"), std::string::npos) << c.name << ": " << overrun;
    }
    box.executeChunk("kept = {}", "box");
    state->setGCThreshold(0);
  }
  std::remove(picture.c_str());
}

TEST_F(LuaLimitTest, WorkWithinTheBoundsIsUntouched) {
  const auto [error, overrun] = runLimited(
      "local t = {} for i = 1, 10000 do t[i] = string.rep('x', 100) end "
      "local s = 0 for i = 1, 100000 do s = s + i end assert(s == 5000050000) "
      // Strings as long as a bounded run may make them, joined, compared and read as numbers,
      // zero bytes in them, keys of them.
      "local a, b = ('x'):rep(1024), ('x'):rep(1023) .. 'x' assert(a == b and a <= b) "
      "assert(('y'):rep(512):rep(2) == ('y'):rep(1024)) "
      "assert(tonumber((' '):rep(1023) .. '7') == 7) "
      "assert(('\\0'):rep(128) < ('\\0'):rep(128) .. 'x') "
      "local keys = {} for i = 1, 10000 do "
      "keys['textures/level_03/walls/stone_wall_' .. i .. '.dds'] = i keys[i * 0.5] = i "
      "keys[tostring(i):rep(8)] = i keys[('k'):rep(1000) .. (i % 10)] = i end "
      "assert(keys['textures/level_03/walls/stone_wall_77.dds'] == 77) "
      // A back reference to a position capture matches nothing, as in the library.
      "assert(('ab'):find('()%1') == nil and ('aa'):find('(a)%1') == 1) "
      "assert(select('#', ('x'):rep(9):byte(1, -1)) == 9 and tonumber('ff', 16) == 255) "
      "local n = 0 for k, v in pairs({1, 2, x = 3}) do n = n + v end assert(n == 6) "
      "assert(pairs({}) == next and not next({}))",
      20000000, size_t(32) << 20);
  EXPECT_EQ(error, "");
  EXPECT_EQ(overrun, "");
}

// Once a bound stops a script, none of its code runs again before the call that began it
// returns: whatever would catch the stop passes it on.
TEST_F(LuaLimitTest, AStopIsFinal) {
  const std::string loop = "function() while true do end end";
  const std::pair<const char*, std::string> cases[] = {
      {"pcall", "pcall(" + loop + ")"},
      {"xpcall", "xpcall(" + loop + ", function(m) ran = true return m end)"},
      {"coroutine.resume", "coroutine.resume(coroutine.create(" + loop + "))"},
      {"coroutine.wrap", "pcall(coroutine.wrap(" + loop + "))"},
      {"a metamethod", "pcall(function() return setmetatable({}, {__index = " + loop + "}).x end)"},
      {"load's reader", "load(" + loop + ")"},
      {"a yield inside pcall",
       "local co = coroutine.wrap(function() pcall(function() coroutine.yield() "
       "while true do end end) end) co() co()"},
  };
  for (const auto& [name, script] : cases) {
    state->executeChunk("ran = nil", "reset");
    const auto [error, overrun] = runLimited(script + " ran = true", 100000, size_t(1) << 20);
    EXPECT_NE(error.find("instruction budget exceeded"), std::string::npos)
        << name << ": " << error;
    EXPECT_NE(overrun.find("instructions"), std::string::npos) << name;
    EXPECT_TRUE(state->getGlobals().at("ran").isNil()) << name;
  }
  // Outside a bound every one of them catches as the library's own.
  EXPECT_EQ(runScript("assert(not pcall(error, 'x')) "
                      "assert(select(2, xpcall(error, function(m) return 'handled' end)) == "
                      "'handled') "
                      "assert(not coroutine.resume(coroutine.create(error))) "
                      "local co = coroutine.wrap(function() return pcall(coroutine.yield, 1) end) "
                      "assert(co() == 1) local ok, v = co(2) assert(ok and v == 2)"),
            "");
}

// A refusal the script caught is not why it failed later.
TEST_F(LuaLimitTest, ACaughtRefusalIsNotTheReasonOfALaterError) {
  for (const char* refusal :
       {"pcall(string.rep, 'x', 70000)", "pcall(string.rep, 'x', 1e9)",
        "xpcall(string.rep, function(m) return m end, 'x', 70000)",
        "coroutine.resume(coroutine.create(function() return ('x'):rep(70000) end))"}) {
    const auto [error, overrun] =
        runLimited(std::string(refusal) + " error('the real error')", 2000000, size_t(1) << 20);
    EXPECT_NE(error.find("the real error"), std::string::npos) << refusal << ": " << error;
    EXPECT_EQ(overrun, "") << refusal;
  }
}

TEST_F(LuaLimitTest, NativeCodeOutsideTheScriptsCallsIsNeverRefusedMemory) {
  CLuaLimitScope limits(*state, 1000000, 1000, Unhurried);
  // Unprotected: a refusal here would end the program.
  state->pushString(std::string(1 << 20, 'x'));
  state->newTable();
  state->pop(2);
  EXPECT_NE(runScript("x = string.rep('a', 1000000)"), "");
  EXPECT_NE(limits.describeOverrun().find("memory"), std::string::npos);
}

// A native function called past a bound is never left by a jump over its C++ frames: its own
// small blocks are granted, and the script stops once it has returned.
TEST_F(LuaLimitTest, NativeFunctionsCalledPastABoundReturnBeforeTheScriptStops) {
  int calls = 0;
  int finished = 0;
  struct CFinishing {
    int& finished;
    ~CFinishing() { ++finished; }
  };
  nativeBody() = [&calls, &finished](CLuaState& s) {
    ++calls;
    CFinishing alive{finished};
    s.pushString(std::string(1000, 'x'));
    s.newTable();
    s.pop(1);
    return 1;
  };
  for (const uint64_t budget : {uint64_t(100000000), uint64_t(20000)}) {
    calls = 0;
    finished = 0;
    const auto [error, overrun] =
        runLimited("t = {} for i = 1, 1e9 do t[#t + 1] = f() end", budget, size_t(1) << 20);
    EXPECT_NE(error, "") << budget;
    EXPECT_NE(overrun, "") << budget;
    EXPECT_GT(calls, 0) << budget;
    EXPECT_EQ(finished, calls) << budget;
    state->executeChunk("t = nil collectgarbage()", "cleanup");
  }
}

TEST_F(LuaLimitTest, AnInnerScopeKeepsTheOuterBounds) {
  CLuaLimitScope outer(*state, 100000, size_t(8) << 20, Unhurried);
  {
    CLuaLimitScope inner(*state, 1000000000, size_t(8) << 20, Unhurried);
    EXPECT_NE(runScript("while true do end"), "");
    EXPECT_EQ(inner.describeOverrun(), "");
  }
  EXPECT_NE(outer.describeOverrun().find("instructions"), std::string::npos);
}

// A batch of calls under one scope, each call under a scope of its own inside it: each call is
// bounded and named as if it had the scope alone, and what it ran comes off the batch's budget.
TEST_F(LuaLimitTest, ACallsScopeInsideAnOpenOneBoundsTheCallAlone) {
  constexpr uint64_t CallBudget = 100000;
  const char* const Short = "local x = 0 for i = 1, 10000 do x = x + i end";
  CLuaLimitScope batch(*state, 1000000, size_t(8) << 20, Unhurried);
  uint64_t left = batch.getInstructionsLeft();
  struct Case {
    const char* name;
    const char* script;
    const char* overrun;  // the bound the call's scope names; "" for none
    uint64_t budget = CallBudget;
  } cases[] = {
      {"short", Short, ""},
      {"loop", "while true do end", "budget of 100000 Lua instructions"},
      // The stop before is forgotten: the next call runs to its end.
      {"short after a stop", Short, ""},
      {"loop caught", "while true do pcall(function() while true do end end) end",
       "budget of 100000 Lua instructions"},
      {"memory past the batch's cap", "s = string.rep('x', 64 * 1024 * 1024)", "8388608 bytes"},
      {"short after a memory stop", Short, ""},
      // A call's budget is no more than the batch has left.
      {"budget past the batch's", "while true do end", "Lua instructions", 1000000000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uint64_t spent = 0;
    {
      CLuaLimitScope call(batch, c.budget, Unhurried);
      EXPECT_FALSE(call.isNested());
      EXPECT_EQ(call.getInstructionsLeft(), std::min(c.budget, left));
      const std::string error = runScript(c.script);
      EXPECT_EQ(error.empty(), *c.overrun == 0) << error;
      if (*c.overrun)
        EXPECT_NE(call.describeOverrun().find(c.overrun), std::string::npos)
            << call.describeOverrun();
      else
        EXPECT_EQ(call.describeOverrun(), "");
      spent = std::min(c.budget, left) - call.getInstructionsLeft();
    }
    EXPECT_EQ(batch.getInstructionsLeft(), left - spent);
    left = batch.getInstructionsLeft();
  }
  EXPECT_EQ(left, 0u);
  // The batch's budget is spent: a call has none.
  CLuaLimitScope call(batch, CallBudget, Unhurried);
  EXPECT_NE(runScript(Short), "");
}

// Inside a batch the count hook is not restarted for each call: each of its calls charges the call
// then running with all that ran since the one before. A call is stopped at its budget to the
// instruction whatever the hook's phase, the batch pays exactly what its calls were charged, and
// neither a stop nor an error leaves anything to the next call.
TEST_F(LuaLimitTest, ACallsChargesInsideABatchComeFromTheCountHookAndAddUp) {
  constexpr uint64_t HookCount = 1000;  // instructions between two calls of the hook, small heap
  const char* const Short = "local x = 0 for i = 1, 10000 do x = x + i end";
  CLuaLimitScope batch(*state, 100000000, size_t(8) << 20, Unhurried);
  uint64_t left = batch.getInstructionsLeft();
  // Runs the script under a call's scope; what it was charged and how it ended.
  const auto call = [&](const char* script, uint64_t budget) {
    CLuaLimitScope scope(batch, budget, Unhurried);
    const std::string error = runScript(script);
    const uint64_t charged = budget - scope.getInstructionsLeft();
    const std::string overrun = scope.describeOverrun();
    return std::tuple{error, overrun, charged};
  };
  struct Case {
    const char* name;
    const char* script;
    uint64_t budget;
    const char* error;  // what the error holds; "" when the call succeeds
    bool stopped;       // by its budget, charged the whole of it
  } cases[] = {
      {"stopped at once", "while true do end", 1, "instruction budget exceeded", true},
      {"short after a stop", Short, 1000000, "", false},
      {"stopped just before a count", "while true do end", 999, "budget exceeded", true},
      {"stopped at a count", "while true do end", 1000, "budget exceeded", true},
      {"stopped just after a count", "while true do end", 1001, "budget exceeded", true},
      {"stopped after counts, with a short call's tail before it", "while true do end", 3001,
       "budget exceeded", true},
      {"error between two counts", "for i = 1, 500 do end error('mid-count')", 1000000, "mid-count",
       false},
      {"short after an error", Short, 1000000, "", false},
      {"stopped while a caught error unwinds",
       "while true do pcall(function() for i = 1, 300 do end error('x') end) end", 50000,
       "budget exceeded", true},
      {"short after a caught stop", Short, 1000000, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto [error, overrun, charged] = call(c.script, c.budget);
    if (*c.error)
      EXPECT_NE(error.find(c.error), std::string::npos) << error;
    else
      EXPECT_EQ(error, "");
    EXPECT_EQ(overrun.empty(), !c.stopped) << overrun;
    if (c.stopped) {
      EXPECT_EQ(charged, c.budget);
      EXPECT_NE(overrun.find("budget of " + std::to_string(c.budget) + " Lua"), std::string::npos);
    } else if (!*c.error) {
      // Charged whole counts of the hook, the count restored after a stop (which counts every
      // instruction); a loop of 10,000 rounds runs some 20,000 instructions.
      EXPECT_EQ(charged % HookCount, 0u) << charged;
      EXPECT_GE(charged, 19000u);
      EXPECT_LE(charged, 22000u);
    }
    EXPECT_EQ(batch.getInstructionsLeft(), left - charged);
    left = batch.getInstructionsLeft();
  }
  // Many calls of a few instructions each: few of them are charged, all together pay what ran.
  uint64_t charged = 0;
  int chargedCalls = 0;
  for (int i = 0; i < 2000; ++i) {
    const auto [error, overrun, spent] = call("local y = 1 + 2", 100000);
    EXPECT_EQ(error, "");
    charged += spent;
    chargedCalls += spent >= HookCount;
  }
  EXPECT_EQ(batch.getInstructionsLeft(), left - charged);
  EXPECT_GT(chargedCalls, 0);
  EXPECT_LT(chargedCalls, 1000);
}

TEST_F(LuaLimitTest, ACallsScopeInsideABoundedCallOrANestedScopeAddsNothing) {
  CLuaLimitScope batch(*state, 1000000, size_t(8) << 20, Unhurried);
  {
    // Made by native code that a bounded call runs: the running call's bounds hold.
    bool nested = false;
    uint64_t innerLeft = 0;
    nativeBody() = [&](CLuaState&) {
      CLuaLimitScope inner(batch, 10, Unhurried);
      nested = inner.isNested();
      innerLeft = inner.getInstructionsLeft();
      return 0;
    };
    CLuaLimitScope call(batch, 200000, Unhurried);
    EXPECT_EQ(runScript("f() for i = 1, 10000 do end f()"), "");
    EXPECT_TRUE(nested);
    EXPECT_GT(innerLeft, 10u);
    EXPECT_EQ(call.describeOverrun(), "");
  }
  {
    CLuaLimitScope nestedBatch(*state, 100, size_t(8) << 20, Unhurried);
    ASSERT_TRUE(nestedBatch.isNested());
    CLuaLimitScope call(nestedBatch, 10, Unhurried);
    EXPECT_TRUE(call.isNested());
    EXPECT_EQ(runScript("for i = 1, 10000 do end"), "");
  }
}

// Writes to the pipe whenever a reader waits on it, so that a reader that should never have
// opened it is freed (and seen) rather than hanging the test.
class CPipeWatcher {
 public:
  explicit CPipeWatcher(const std::string& path)
      : thread([this, path] {
          while (!done) {
            const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) {
              readerWaited = true;
              ::close(fd);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
          }
        }) {}
  ~CPipeWatcher() { stop(); }
  bool stop() {
    done = true;
    if (thread.joinable()) thread.join();
    return readerWaited;
  }

 private:
  std::atomic<bool> done{false};
  std::atomic<bool> readerWaited{false};
  std::thread thread;
};

TEST_F(LuaLimitTest, FileLoadersOpenOnlyRegularFiles) {
  std::string dir = ::testing::TempDir() + "qarvel_fifo_XXXXXX";
  ASSERT_NE(mkdtemp(dir.data()), nullptr);
  const std::string fifo = dir + "/pipe.lua";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  CPipeWatcher watcher(fifo);
  const std::string quoted = "'" + fifo + "'";
  EXPECT_NE(runScript("dofile(" + quoted + ")").find("is not a regular file"), std::string::npos);
  EXPECT_NE(runScript("dofile('/dev/zero')").find("is not a regular file"), std::string::npos);
  // No name would read standard input.
  EXPECT_NE(runScript("dofile()").find("standard input"), std::string::npos);
  state->executeChunk("f1, e1 = loadfile(" + quoted + ") f2, e2 = loadfile()", "loaders");
  EXPECT_TRUE(state->getGlobals().at("f1").isNil());
  EXPECT_NE(globalString("e1").find("is not a regular file"), std::string::npos);
  EXPECT_TRUE(state->getGlobals().at("f2").isNil());
  EXPECT_NE(globalString("e2").find("standard input"), std::string::npos);
  EXPECT_FALSE(watcher.stop()) << "a loader opened the pipe";
  std::remove(fifo.c_str());
  ::rmdir(dir.c_str());
}

// Files are charged as they are read: a file of /proc says its size is 0.
// Text the box compiles inside a bounded run's scope (a scene's material file, its expression)
// is bounded as a script's own `load` is: each byte charged, the strings it writes out within
// their cap.
TEST_F(LuaLimitTest, TextTheBoxCompilesWithinABoundIsBoundedAsALoad) {
  CLuaSandbox box(*state, size_t(8) << 20);
  struct Case {
    const char* name;
    std::string text;
    uint64_t budget;
    const char* overrun;  // "" when it runs
  } cases[] = {
      {"a short text", "x = 1", 1000, ""},
      {"a text past the budget", "x = 1" + std::string(5000, ' '), 1000, "instructions"},
      {"a string written out past its cap",
       "x = '" + std::string(2000, 'x') + "' while true do end", 1000000, "a string"},
      {"a large string written out past its cap", "x = '" + std::string(20000, 'x') + "'", 1000000,
       "a string"},
  };
  for (const Case& c : cases) {
    CLuaLimitScope limits(*state, c.budget, size_t(1) << 20, Unhurried);
    const std::string error = luaErrorOf([&] { box.executeChunk(c.text, "materials.lua"); });
    EXPECT_EQ(error.empty(), !*c.overrun) << c.name << ": " << error;
    EXPECT_NE(limits.describeOverrun().find(c.overrun), std::string::npos)
        << c.name << ": " << limits.describeOverrun();
  }
  // Outside a bound the box compiles any text, as the state does.
  EXPECT_EQ(luaErrorOf([&] { box.executeChunk("x = '" + std::string(20000, 'x') + "'", "m"); }),
            "");
}

// A watcher is told how bounded runs go, now and then, wherever the run spends its time (its
// instructions, a pattern's steps), and may give them up: the run stops at once, named given up,
// and so does every later run at its first count until they are taken back.
TEST_F(LuaLimitTest, AWatcherIsToldHowRunsGoAndMayGiveThemUp) {
  struct CWatcher : CLuaRunWatcher {
    int told = 0;
    int giveUpAt = 3;
    bool keepRunning() override { return ++told < giveUpAt; }
  } watcher;
  state->setRunWatcher(&watcher);
  for (const char* loop :
       {"while true do end", "local s = ('a'):rep(1000) while true do s:find('.-.-b') end"}) {
    watcher.told = 0;
    const auto started = std::chrono::steady_clock::now();
    const auto [error, overrun] = runLimited(loop, UINT64_MAX / 2, size_t(1) << 20);
    EXPECT_EQ(watcher.told, 3) << loop;
    EXPECT_EQ(overrun, "it was given up") << loop;
    EXPECT_NE(error.find("the runs were given up"), std::string::npos) << loop << ": " << error;
    // Told every tenth of a second, the third time after about two tenths.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5)) << loop;
    EXPECT_TRUE(state->areRunsGivenUp());
    // A later run stops at its first count; one too short to reach it ends as it would.
    EXPECT_EQ(runLimited("for i = 1, 1e6 do end", 10000000, size_t(1) << 20).second,
              "it was given up");
    EXPECT_EQ(runLimited("local x = 1", 10000000, size_t(1) << 20).first, "");
    state->takeRunsBack();
    EXPECT_EQ(runLimited("for i = 1, 1e6 do end", 10000000, size_t(1) << 20).first, "");
  }
  state->setRunWatcher(nullptr);
}

// next is charged the slots it walks, as the interpreter lays the table out: the call, and an
// instruction for every four slots from the key given to the entry it finds (a key the table
// lacks, every slot). The same walk costs the same, however busy the machine.
TEST_F(LuaLimitTest, NextIsChargedTheSlotsItWalks) {
  ASSERT_TRUE(isLuaTableShapeKnown());
  ASSERT_EQ(
      runScript("function array(n) local t = {} for i = 1, n do t[i] = i end return t end "
                "full = array(100) "
                "emptied = array(100) for i = 1, 99 do emptied[i] = nil end "
                "holes = array(64) for i = 2, 63 do holes[i] = nil end "
                "empty = {} "
                "hashed = {} for i = 1, 30 do hashed['k' .. i] = i end "
                "function count(t) local n = 0 for k in pairs(t) do n = n + 1 end return n end"),
      "");
  // A call made once already: its frames and stack are there, and none of its charges are for
  // memory. The collector waits: a cycle ending inside the call would charge what it remakes.
  const auto chargeOf = [&](const std::string& call) {
    runScript(call);
    lua_gc(state->getState(), LUA_GCSTOP, 0);
    CLuaLimitScope limits(*state, 1000000, size_t(1) << 20, Unhurried);
    EXPECT_EQ(runScript(call), "") << call;
    lua_gc(state->getState(), LUA_GCRESTART, 0);
    // The script's own instructions, under a thousand, reach no call of the count hook.
    return 1000000 - limits.getInstructionsLeft();
  };
  // array(100) holds 128 array slots and one empty node, array(64) 64 and one, {} one node.
  struct Case {
    const char* call;
    uint64_t charged;
  } cases[] = {
      {"next(full)", 1},                   // the first slot holds a value
      {"next(full, 50)", 1},               // so does the one after 50
      {"next(emptied)", 1 + 100 / 4},      // 99 empty slots, then the last value
      {"next(emptied, 100)", 1 + 30 / 4},  // 28 empty array slots and the node, to the end
      {"next(holes, 1)", 1 + 63 / 4},      // 62 holes, then 64
      {"next(holes, 64)", 1},              // the node, to the end
      {"next(empty)", 1},
      // The walks of a whole traversal add up to the slots and its end, wherever the keys lie.
      {"count(hashed)", 31 + 33 / 4},
  };
  for (const Case& c : cases) EXPECT_EQ(chargeOf(c.call), c.charged) << c.call;
  // A key the table lacks is charged a walk of every slot: 130 here, 2 in the empty table.
  EXPECT_EQ(chargeOf("pcall(next, full, 'absent')") - chargeOf("pcall(next, empty, 'absent')"),
            130 / 4 - 2 / 4);
}

// The interpreter's tables are read as this library lays them out: an old or changed library is
// told by the check, not misread.
TEST(LuaTableShapeTest, TheLibrarysTablesAreReadAsItLaysThemOut) {
  EXPECT_TRUE(isLuaTableShapeKnown());
}

TEST_F(LuaLimitTest, FileLoadersChargeWhatTheyRead) {
  for (const char* script : {"dofile('/proc/self/status')", "loadfile('/proc/self/status')"}) {
    const auto [error, overrun] = runLimited(script, 300, size_t(1) << 20);
    EXPECT_NE(overrun.find("instructions"), std::string::npos) << script << ": " << error;
  }
  // What the library's own loader skips: a byte order mark, a first line starting with '#'
  // (its line still counted).
  const std::string file = ::testing::TempDir() + "qarvel_loader_" + std::to_string(getpid());
  std::FILE* out = std::fopen(file.c_str(), "wb");
  ASSERT_NE(out, nullptr);
  std::fputs("\xEF\xBB\xBF#!/usr/bin/env lua\nlocal x = ...\nreturn 6 * 7\n", out);
  std::fclose(out);
  EXPECT_EQ(runScript("assert(dofile('" + file +
                      "') == 42) "
                      "assert(loadfile('" +
                      file + "', 'b', {})() == 42)"),
            "");
  out = std::fopen(file.c_str(), "wb");
  std::fputs("#x\nerror('here')\n", out);
  std::fclose(out);
  EXPECT_NE(runScript("dofile('" + file + "')").find(":2: here"), std::string::npos);
  EXPECT_NE(runScript("assert(loadfile('" + file + "x'))").find("cannot open"), std::string::npos);
  std::remove(file.c_str());
}

}  // namespace
