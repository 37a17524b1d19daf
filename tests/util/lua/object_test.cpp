/*
 * Exercises the handles native code holds on Lua values: reading fields and paths, calling
 * functions and methods, setting fields, enumerating tables, and the ids that name a value in
 * error messages. A handle made from a state takes the value on top of the stack and keeps it
 * alive, and arguments and results travel over that same stack. The tests therefore check the
 * stack height after successes and failures alike. Several of them let a script do the same read
 * or call first and take its outcome as the expected one.
 */
#include "util/lua/object.h"

#include "util/lua/state.h"
#include "tests/util/lua/lua_test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

using namespace Util;
using LuaTest::luaErrorOf;

namespace {

// Offers a new state filled with a few globals that the tests read by name. Handles are locals of
// the tests, so they go before the state, which the fixture destroys afterwards.
class LuaObjectTest : public ::testing::Test {
 protected:
  // materials mixes a named key with the list entry 1, fails raises an error with level 0 so that
  // no position is put before its text, and obj:add needs self to find base.
  void SetUp() override {
    state = LuaTest::makeState();
    state->executeChunk(
        "materials = { gold = { shine = 2 }, 'first' }\n"
        "three = { a = 1, b = 2, c = 3 }\n"
        "empty = {}\n"
        "number = 5\n"
        "word = 'text'\n"
        "function fails(a, b) error('failed with ' .. a .. b, 0) end\n"
        "function sum(a, b) return a + b end\n"
        "obj = { base = 10 }\n"
        "function obj:add(x) return self.base + x end\n",
        "setup");
  }

  // The handle's id starts as the bare name of the global, which the expected error texts rely on.
  CLuaObject global(const char* name) { return state->getGlobals().at(name); }

  // The numbers 0 to N - 1 given to callMethodWith.
  template <int... I>
  static int callMethodWithNumbers(CLuaObject object, const char* method, int nResults,
                                   std::integer_sequence<int, I...>) {
    // Expands the sequence into separate arguments: a sequence of three calls
    // callMethodWith(method, nResults, 0, 1, 2). This lets a test choose the argument count as a
    // template parameter.
    return object.callMethodWith(method, nResults, I...);
  }

  // Held by pointer because makeState builds the state and hands over its ownership.
  std::unique_ptr<CLuaState> state;
};

TEST(LuaObjectIdTest, ChildIdsJoinKeysWithDotsOrBrackets) {
  struct CCase {
    const char* parent;
    const char* key;
    const char* expected;
  };
  // A numeric key is put in brackets and another one is joined with a dot, which is left out when
  // the parent's id is empty. An empty key still gets its dot, so "a" and "" make "a.".
  const CCase cases[] = {
      {"materials", "gold", "materials.gold"},
      {"materials", "3", "materials[3]"},
      {"", "3", "[3]"},
      {"", "gold", "gold"},
      {"a", "", "a."},
  };
  for (const CCase& c : cases) EXPECT_EQ(CLuaObject::getChildId(c.parent, c.key), c.expected);
}

TEST_F(LuaObjectTest, AtReadsTableValuesWithReadableIds) {
  CLuaObject shine = global("materials").at("gold").at("shine");
  EXPECT_EQ(shine.getId(), "materials.gold.shine");
  EXPECT_EQ(shine.toNumber(), 2);

  // A number has no fields: at answers with nil and an empty id, while atChecked throws and names
  // the key, the object and its type.
  CLuaObject missing = global("number").at("x");
  EXPECT_TRUE(missing.isNil());
  EXPECT_EQ(missing.getId(), "");
  EXPECT_EQ(luaErrorOf([&] { global("number").atChecked("x"); }),
            "Can't get key 'x' in object 'number' because type is 'number', it is not a table.");
  // The failing reads must clean up after themselves as well as the successful one.
  EXPECT_EQ(state->getTop(), 0);
}

// A path read in one call gives what the chain of reads gives, value and id, whatever the keys
// and the values along the way.
TEST_F(LuaObjectTest, APathReadGivesWhatTheChainOfReadsGives) {
  // Sets up tables that strain a path: eleven keys in a row, an empty key, a digit string as a
  // key, a key longer than the others, and values that come from an __index function or table.
  state->executeChunk(
      "deep = { l1 = { l2 = { l3 = { l4 = { l5 = { l6 = { l7 = { l8 = { l9 = { l10 = 10 "
      "}}}}}}}}}}\n"
      "odd = { [''] = { x = 'empty key' }, ['3'] = { gold = 'digit key' }, n = 5,\n"
      "        viaIndex = setmetatable({}, { __index = function(t, k) return { k = k } end }),\n"
      "        viaTable = setmetatable({}, { __index = { inherited = { v = 'up' } } }) }\n"
      "deep.l1.l2.l3.l4.l5.l6.l7.l8.l9['averyveryverylongkeythatgoespastafewblocksofids'] = 'long'",
      "paths");
  struct CCase {
    const char* path;
    std::vector<const char*> keys;  // the same path as a chain
    const char* value;              // the value's text; nullptr for nil
    const char* id;
  };
  // materials.1 is nil because a path's keys are strings, and the string "1" is not the number 1
  // under which 'first' is stored. Its id is still written materials[1], as ids do not tell the
  // two apart.
  const CCase cases[] = {
      {"materials.gold.shine", {"materials", "gold", "shine"}, "2", "materials.gold.shine"},
      {"materials.1", {"materials", "1"}, nullptr, "materials[1]"},
      {"odd.3.gold", {"odd", "3", "gold"}, "digit key", "odd[3].gold"},
      {"odd..x", {"odd", "", "x"}, "empty key", "odd..x"},
      {"odd.viaIndex.any.k", {"odd", "viaIndex", "any", "k"}, "any", "odd.viaIndex.any.k"},
      {"odd.viaTable.inherited.v",
       {"odd", "viaTable", "inherited", "v"},
       "up",
       "odd.viaTable.inherited.v"},
      {"deep.l1.l2.l3.l4.l5.l6.l7.l8.l9.l10",
       {"deep", "l1", "l2", "l3", "l4", "l5", "l6", "l7", "l8", "l9", "l10"},
       "10",
       "deep.l1.l2.l3.l4.l5.l6.l7.l8.l9.l10"},
      {"deep.l1.l2.l3.l4.l5.l6.l7.l8.l9.averyveryverylongkeythatgoespastafewblocksofids",
       {"deep", "l1", "l2", "l3", "l4", "l5", "l6", "l7", "l8", "l9",
        "averyveryverylongkeythatgoespastafewblocksofids"},
       "long",
       "deep.l1.l2.l3.l4.l5.l6.l7.l8.l9.averyveryverylongkeythatgoespastafewblocksofids"},
      {"odd.missing", {"odd", "missing"}, nullptr, "odd.missing"},
      // A value without fields on the way: nil, with an empty id.
      {"odd.n.x", {"odd", "n", "x"}, nullptr, ""},
      {"odd.missing.x.y", {"odd", "missing", "x", "y"}, nullptr, ""},
      {"number", {"number"}, "5", "number"},
  };
  for (const CCase& c : cases) {
    SCOPED_TRACE(c.path);
    const CLuaObject read = state->getGlobals().atPath(c.path);
    CLuaObject kept = state->getGlobals();
    // Reads from a named handle, which stays usable during the read and is then replaced by the
    // result.
    for (const char* key : c.keys) kept = kept.at(key);
    // Read from temporaries, as a user chains the reads.
    CLuaObject chained = state->getGlobals().at(c.keys[0]);
    // std::move selects the read for temporaries, which may hand the old handle's slot on to the
    // result.
    for (size_t k = 1; k < c.keys.size(); ++k) chained = std::move(chained).at(c.keys[k]);
    // The casts give the three pointers one type, as the elements of a braced list must agree;
    // read is const and the other two are not.
    for (const CLuaObject* value :
         {&read, static_cast<const CLuaObject*>(&kept), static_cast<const CLuaObject*>(&chained)}) {
      EXPECT_EQ(value->isNil(), c.value == nullptr);
      // For nil the text is not compared; that it is nil was checked just above.
      if (c.value) {
        EXPECT_EQ(value->toString(), c.value);
      }
      EXPECT_EQ(value->getId(), c.id);
    }
    EXPECT_EQ(state->getTop(), 0);
  }
  // A path may also start at a value that has an id already, which the new keys are then appended
  // to, both for a temporary and for a copy of a handle.
  EXPECT_EQ(global("materials").at("gold").atPath("shine").getId(), "materials.gold.shine");
  EXPECT_EQ(CLuaObject(global("materials")).atPath("gold.shine").toNumber(), 2);
}

// A path's dots end its keys wherever they fall in the words its text is copied by: at a word's
// first and last byte, in the last word that overlaps the one before, one dot after another. The
// keys after the dots start with a digit, so that the id tells a key's end from a dot within it.
TEST_F(LuaObjectTest, APathsKeysEndAtItsDotsWhereverTheyFall) {
  // put splits the path at its dots and makes the nested tables, storing the path itself as the
  // final value. For "a.3cdefgh" this is dots.a["3cdefgh"] = "a.3cdefgh", so reading a wrong key
  // shows at once. Tables made for earlier paths are reused.
  state->executeChunk(
      "dots = {}\n"
      "function put(path)\n"
      "  local t, keys = dots, {}\n"
      "  for k in (path .. '.'):gmatch('([^.]*)%.') do keys[#keys + 1] = k end\n"
      "  for i = 1, #keys - 1 do t[keys[i]] = t[keys[i]] or {} t = t[keys[i]] end\n"
      "  t[keys[#keys]] = path\n"
      "end",
      "dots");
  // With words of eight bytes, the dot of "abcdefg.1" is the last byte of the first word and that
  // of "abcdefgh.2" the first byte of the second. The names of 15 and 16 letters do the same one
  // word later.
  const char* const paths[] = {
      "abcdefg.1",
      "abcdefgh.2",
      "a.3cdefgh",
      "ab.4d.5f.6h",
      "abcdefghijklmno.7",
      "abcdefghijklmnop.8",
      "abcdefgh.9jklmnopq",
      "a.1.c.2.e.3.g.4.i",
      "abcdefghijklmnopqrstuvw.5",
      "shade.6bcdefghijklmnopqrstuv.7.xyz",
  };
  for (const char* path : paths) {
    SCOPED_TRACE(path);
    state->executeChunk(std::string("put('") + path + "')", "put");
    std::string id = "dots";
    // Walks from dot to dot. The body sets dot to the end of the current key, and the step moves
    // on behind it; after the last key dot is null, which makes key null and ends the loop.
    for (const char *key = path, *dot; key; key = dot ? dot + 1 : nullptr) {
      dot = std::strchr(key, '.');
      // The expected id is joined key by key with getChildId, independently of how atPath builds
      // its own.
      id = CLuaObject::getChildId(id, dot ? std::string(key, dot) : std::string(key));
    }
    const CLuaObject value = global("dots").atPath(path);
    EXPECT_EQ(value.toString(), path);
    EXPECT_EQ(value.getId(), id);
  }
  EXPECT_EQ(state->getTop(), 0);
}

// A path of more names than the names cache keeps, its five names each met many times, reads
// its value and its id on every read: the first reads keep names, later ones find them.
TEST_F(LuaObjectTest, APathOfMoreNamesThanTheCacheKeepsReadsAgainAndAgain) {
  // Makes 149 nested tables under the names name1 to name4 and name0 in turn. The value goes under
  // name0, since 150 % 5 is 0, which makes 150 names below cycle.
  state->executeChunk(
      "cycle = {} local t = cycle\n"
      "for i = 1, 149 do local k = 'name' .. (i % 5) t[k] = {} t = t[k] end\n"
      "t.name0 = 'end'",
      "cycle");
  // Builds the same 150 names as a path, from i = 1 so that the order of the remainders matches
  // the script's loop.
  std::string path;
  for (int i = 1; i <= 150; ++i)
    path += (i > 1 ? "." : "") + std::string("name") + std::to_string(i % 5);
  // The first round meets the names afresh and the later ones meet them again, so an entry that
  // was replaced in between must not give a wrong key.
  for (int read = 0; read < 3; ++read) {
    SCOPED_TRACE(read);
    const CLuaObject value = global("cycle").atPath(path.c_str());
    EXPECT_EQ(value.toString(), "end");
    EXPECT_EQ(value.getId(), "cycle." + path);
  }
  EXPECT_EQ(state->getTop(), 0);
}

// A handle holds its value in a registry slot of its own: slots are reused, never shared with
// the registry's other references, and a value let go can be collected.
TEST_F(LuaObjectTest, HandlesReuseTheirSlotsAndLeaveOtherReferencesAlone) {
  lua_State* L = state->getState();
  // The raw length of the registry measures how many slots are in use at its list part, before the
  // handles below are made.
  const size_t registrySize = lua_rawlen(L, LUA_REGISTRYINDEX);
  // The handles of a round are gone before the next begins. If 10000 rounds each kept a slot, the
  // length would pass the margin of 200 many times over.
  for (int i = 0; i < 10000; ++i) {
    const CLuaObject shine = state->getGlobals().at("materials").at("gold").at("shine");
    ASSERT_EQ(shine.toNumber(), 2);
  }
  EXPECT_LT(lua_rawlen(L, LUA_REGISTRYINDEX), registrySize + 200) << "slots are reused";

  // Many handles at once, nil ones among them, between references the registry hands out.
  std::vector<CLuaObject> held;
  std::vector<int> refs;
  // Three users alternate: a handle on a number, one on nil, and a plain luaL_ref. Each handle
  // takes its value off the stack, which is why the height is zero at the end.
  for (int i = 0; i < 300; ++i) {
    state->pushNumber(i);
    held.emplace_back(state.get(), "held");
    state->pushNil();
    held.emplace_back(state.get(), "nil");
    lua_pushinteger(L, -i);
    refs.push_back(luaL_ref(L, LUA_REGISTRYINDEX));
    // Drops this round's number and keeps its nil, which leaves freed slots among those in use.
    // The erase moves the nil handle one place down, so moving within a vector is covered too.
    if (i % 3 == 0) held.erase(held.end() - 2);
  }
  int number = 0;
  for (const CLuaObject& object : held) {
    if (object.getId() == "nil") {
      EXPECT_TRUE(object.isNil());
      continue;
    }
    EXPECT_TRUE(object.isNumber());
    ++number;
  }
  // i % 3 is 0 for 100 of the 300 rounds, and those numbers were erased.
  EXPECT_EQ(number, 300 - 100);
  for (int i = 0; i < 300; ++i) {
    // The references made with luaL_ref must still give their own numbers, so no handle wrote into
    // a slot it did not own.
    lua_rawgeti(L, LUA_REGISTRYINDEX, refs[i]);
    EXPECT_EQ(lua_tointeger(L, -1), -i);
    lua_pop(L, 1);
  }
  EXPECT_EQ(state->getTop(), 0);
}

// Handles by the ten thousand: values held far apart are read into one another's places, a
// number string converts without changing what is held, and a value let go is collected.
TEST_F(LuaObjectTest, ManyHandlesKeepTheirValuesAndLetThemGo) {
  lua_State* L = state->getState();
  std::vector<CLuaObject> held;
  // Each table carries its own index in the field i, so a read that ends in another handle's slot
  // gives a wrong number.
  for (int i = 0; i < 10000; ++i) {
    lua_createtable(L, 0, 1);
    lua_pushinteger(L, i);
    lua_setfield(L, -2, "i");
    held.emplace_back(state.get(), "t");
  }
  // A second handle on the first table, read again in each round below to show that the other
  // reads do not disturb it.
  const CLuaObject early = held.front();
  for (int i = 0; i < 10000; i += 997) {
    // From a table held early into a new place, from a late one into its own.
    EXPECT_EQ(held[i].at("i").toNumber(), i);
    // The copy is a temporary, so its read may reuse the copy's slot; held[i] itself must keep its
    // table.
    EXPECT_EQ(CLuaObject(held[i]).at("i").toNumber(), i);
    EXPECT_EQ(early.atPath("i").toNumber(), 0);
  }
  state->pushString("12.5");
  const CLuaObject text(state.get(), "text");
  // The string can be read as a number. The text is asked for after toNumber, which shows that the
  // conversion did not alter it.
  EXPECT_TRUE(text.isNumber());
  EXPECT_EQ(text.toNumber(), 12.5);
  EXPECT_TRUE(text.isString());
  EXPECT_EQ(text.toString(), "12.5");

  // The table has weak keys, so an entry alone does not keep its key alive. The number of entries
  // after a full collection tells whether something else still holds the value.
  state->executeChunk("collected = setmetatable({}, { __mode = 'k' })", "weak");
  state->executeChunk("local t = {} collected[t] = true handOver = t", "weak");
  {
    const CLuaObject table = global("handOver");
    // Once handOver is cleared, the handle is the one thing left that holds the table, so the
    // count stays 1.
    state->executeChunk(
        "handOver = nil collectgarbage() n = 0 for _ in pairs(collected) do "
        "n = n + 1 end",
        "weak");
    EXPECT_EQ(global("n").toNumber(), 1) << "a held value stays";
  }
  // The handle went out of scope above; a collection now has to remove the entry.
  state->executeChunk("collectgarbage() n = 0 for _ in pairs(collected) do n = n + 1 end", "weak");
  EXPECT_EQ(global("n").toNumber(), 0) << "a value let go is collected";
  held.clear();
  EXPECT_EQ(state->getTop(), 0);
}

TEST_F(LuaObjectTest, AMovedHandleLeavesNothingBehind) {
  CLuaObject gold = global("materials").at("gold");
  CLuaObject moved(std::move(gold));
  // A moved-from handle is defined to be empty here, so asking it for isValid is allowed.
  EXPECT_FALSE(gold.isValid());
  EXPECT_EQ(moved.getId(), "materials.gold");
  // Calling at on an rvalue consumes the handle even though it has a name: moved is empty
  // afterwards.
  CLuaObject shine = std::move(moved).at("shine");
  EXPECT_FALSE(moved.isValid()) << "a read from a temporary takes its slot";
  EXPECT_EQ(shine.toNumber(), 2);
  EXPECT_EQ(shine.getId(), "materials.gold.shine");
  CLuaObject assigned;
  assigned = std::move(shine);
  EXPECT_EQ(assigned.toNumber(), 2);
  EXPECT_FALSE(shine.isValid());
  // Copies made before a move keep the value and the id.
  CLuaObject first = global("materials").at("gold");
  // copy shares its value and id with first. Consuming first in the next line must not change
  // either of them.
  CLuaObject copy = first;
  CLuaObject read = std::move(first).at("shine");
  EXPECT_EQ(copy.getId(), "materials.gold");
  EXPECT_EQ(copy.at("shine").getId(), "materials.gold.shine");
  EXPECT_EQ(read.getId(), "materials.gold.shine");
  // An emptied handle no longer refers to its state, while the result of the read does.
  EXPECT_EQ(first.getLuaState(), nullptr);
  EXPECT_EQ(read.getLuaState(), state.get());
  // A handle named from outside, moved into its first read.
  state->newTable();
  // This id was given by native code and not made by a read, so it takes another way into the id
  // of the child.
  CLuaObject root(state.get(), "root");
  root.setBool("flag", true);
  CLuaObject flag = std::move(root).at("flag");
  EXPECT_EQ(root.getLuaState(), nullptr);
  EXPECT_EQ(flag.getLuaState(), state.get());
  EXPECT_TRUE(flag.toBoolean());
  EXPECT_EQ(flag.getId(), "root.flag");
  CLuaObject& alias = flag;
  // Moving a handle onto itself must keep its value; releasing the target before taking over the
  // source would lose it.
  flag = std::move(alias);
  EXPECT_EQ(flag.getId(), "root.flag");
  EXPECT_EQ(state->getTop(), 0);
}

// Ids are made when asked for, from parts that outlive the values read from: a value's id is
// whole after those values and the state itself are gone.
TEST(LuaObjectIdTest, IdsOutliveTheValuesTheyWereReadFrom) {
  // Both handles are declared outside the block, so they live longer than the state.
  CLuaObject leaf;
  CLuaObject named;
  {
    CLuaState state;
    state.executeChunk("t = { ['7'] = { x = { y = 1 } } }", "ids");
    leaf = state.getGlobals().at("t").at("7").at("x").at("y");
    // The chunk's return value stays on the stack, where the handle named settings picks it up in
    // the next line.
    state.executeChunk("return { a = { b = 2 } }", "named");
    named = CLuaObject(&state, "settings").atPath("a.b");
    EXPECT_EQ(named.getId(), "settings.a.b");
  }
  // When the state goes, a handle that still refers to it becomes invalid. Its id can be built all
  // the same: t, then 7 in brackets, then x and y.
  EXPECT_FALSE(leaf.isValid());
  EXPECT_EQ(leaf.getId(), "t[7].x.y");
  EXPECT_EQ(named.getId(), "settings.a.b");
}

TEST_F(LuaObjectTest, MetamethodErrorsBecomeExceptions) {
  // The errors are raised with level 0, so the texts arrive without a position and can be compared
  // whole.
  state->executeChunk(
      "guarded = setmetatable({}, { __index = function(t, k) error('no field ' .. k, 0) end,\n"
      "                               __newindex = function() error('read only', 0) end })\n"
      "proxy = setmetatable({}, { __index = { inherited = 4 } })",
      "meta");
  CLuaObject guarded = global("guarded");
  // The read runs the script's __index function, whose error must come out as an ELuaException and
  // not unwind past native code.
  EXPECT_EQ(luaErrorOf([&] { guarded.at("colour"); }), "no field colour");
  EXPECT_EQ(luaErrorOf([&] { guarded.setBool("flag", true); }), "read only");
  EXPECT_EQ(luaErrorOf([&] { guarded.newTable("sub"); }), "read only");
  EXPECT_EQ(global("proxy").at("inherited").toNumber(), 4);
  // A method read through a failing __index: its arguments go, what lies beneath them stays.
  state->pushString("beneath");
  state->pushNumber(1);
  state->pushNumber(2);
  EXPECT_EQ(luaErrorOf([&] { guarded.callMethod("setup", 2, 0); }), "no field setup");
  // The two numbers were arguments and are gone; the string below them was not part of the call
  // and remains.
  ASSERT_EQ(state->getTop(), 1);
  EXPECT_STREQ(state->toString(1), "beneath");
  state->pop(1);
  EXPECT_EQ(state->getTop(), 0);

  guarded.push();
  // The field getters read from the value on top of the stack, here guarded, whose __index raises
  // the error. The second argument is the value to give when there is no field.
  EXPECT_EQ(luaErrorOf([&] { state->getNumberField("size", 1, nullptr); }), "no field size");
  // With a number on top, the read of a field fails in the interpreter itself.
  state->pushNumber(3);
  EXPECT_NE(
      luaErrorOf([&] { state->getBoolField("flag", false, nullptr); }).find("attempt to index"),
      std::string::npos);
  // guarded and the number 3 are still there: a failed read removes nothing it did not push.
  EXPECT_EQ(state->getTop(), 2);
}

// Native reads of a script's table give what the script itself reads, whatever its metatable
// holds, and leave the stack as they found it; a method is found the same way and called with
// the object and the arguments, its results left in their place.
TEST_F(LuaObjectTest, FieldsAndMethodsAreReadAsTheScriptReadsThem) {
  struct Case {
    const char* name;
    const char* table;  // has a field 'size' or not
  } cases[] = {
      {"plain", "{ size = 3 }"},
      {"plain, no field", "{}"},
      {"own field beside an __index function",
       "setmetatable({ size = 3 }, "
       "{ __index = function() return 9 end })"},
      {"__index function",
       "setmetatable({}, { __index = function(t, k) "
       "return k == 'size' and 5 or nil end })"},
      {"__index function giving nothing", "setmetatable({}, { __index = function() end })"},
      {"a metatable without __index", "setmetatable({}, { __newindex = function() end })"},
      {"__index table", "setmetatable({}, { __index = { size = 6 } })"},
      {"__index chain",
       "setmetatable({}, { __index = setmetatable({}, "
       "{ __index = function() return 7 end }) })"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The script's own read gives the expected value, with -1 standing for a missing field. rawset
    // puts scale into the table without running a __newindex, which one of the cases has.
    state->executeChunk(std::string("t = ") + c.table +
                            "\nexpected = t.size or -1\n"
                            "rawset(t, 'scale', function(self, a, b) "
                            "return (self.size or -1) * a, b end)",
                        "make");
    const double expected = global("expected").toNumber();
    CLuaObject table = global("t");
    table.push();
    state->pushNumber(1);  // beneath, untouched
    table.push();
    // Here -1 is the default for a missing field and not a stack index, the same default the
    // script used for expected.
    EXPECT_EQ(state->getNumberField("size", -1), expected);
    EXPECT_EQ(state->getTop(), 3);
    state->pushNumber(2);
    state->pushString("b");
    // The two arguments are replaced by the two results, so the height stays at 5: the table, the
    // 1, the table again, then 2 * expected and "b".
    table.callMethod("scale", 2, 2);
    EXPECT_EQ(state->getTop(), 5);
    EXPECT_EQ(state->toNumber(-2), 2 * expected);
    EXPECT_STREQ(state->toString(-1), "b");
    EXPECT_EQ(state->toNumber(-4), 1);
    // Keeps the first table and the 1 beneath. callMethodWith pushes its arguments itself, so the
    // height grows by the two results.
    state->setTop(2);
    table.callMethodWith("scale", 2, 3, "c");
    EXPECT_EQ(state->getTop(), 4);
    EXPECT_EQ(state->toNumber(-2), 3 * expected);
    EXPECT_STREQ(state->toString(-1), "c");
    EXPECT_EQ(state->toNumber(-3), 1);
    state->setTop(0);
  }
}

TEST_F(LuaObjectTest, CopiesKeepTheValueAfterTheOriginalGoes) {
  // On the heap, so that this handle can be destroyed before the copies made from it.
  auto original = std::make_unique<CLuaObject>(global("materials"));
  CLuaObject copy(*original);
  CLuaObject assigned;
  assigned = *original;
  EXPECT_TRUE(copy == *original);
  original.reset();
  // After this the two copies are what keeps the table alive; a collection would otherwise free
  // it.
  state->executeChunk("materials = nil; collectgarbage()", "drop");
  EXPECT_TRUE(copy.isValid());
  EXPECT_TRUE(copy == assigned);
  EXPECT_EQ(copy.at("gold").at("shine").toNumber(), 2);
  // Handles are equal when they hold the same Lua value; another table is a different one.
  EXPECT_FALSE(copy == global("three"));

  // Copying or assigning an empty handle gives an empty one, and the assignment also lets go of
  // what the target held.
  CLuaObject empty;
  CLuaObject emptyCopy(empty);
  EXPECT_FALSE(emptyCopy.isValid());
  assigned = empty;
  EXPECT_FALSE(assigned.isValid());
}

// Reports its own destruction through a flag, which lets a test see when the collector frees the
// object. The flag belongs to the caller and must outlive the object.
class CTracked : public CRefCounter {
 public:
  explicit CTracked(bool* deleted) : m_deleted(deleted) {}
  ~CTracked() override { *m_deleted = true; }

 private:
  bool* m_deleted;
};

TEST_F(LuaObjectTest, DestroyingAnObjectLetsItsValueBeCollected) {
  bool deleted = false;
  // The state takes over the new object, and the handle below takes it off the stack, so no stack
  // slot keeps it alive.
  state->pushRefCounter(new CTracked(&deleted));
  {
    CLuaObject holder(state.get(), "holder");
    CLuaObject second(holder);
    // A full collection while both handles hold the object must not destroy it.
    lua_gc(state->getState(), LUA_GCCOLLECT, 0);
    EXPECT_FALSE(deleted);
  }
  // Both handles are gone now, so this collection has to run the destructor.
  lua_gc(state->getState(), LUA_GCCOLLECT, 0);
  EXPECT_TRUE(deleted);
}

TEST_F(LuaObjectTest, TestsAndConversions) {
  struct CCase {
    const char* name;
    const char* typeName;
    bool isNumber;
    bool isString;
    std::string text;
    double number;
    bool boolean;
  };
  state->executeChunk("numeric = '42' no = false yes = true", "numeric");
  // Tests follow Lua's conversions: a number counts as a string, and '42' counts as a number. What
  // cannot be converted gives 0 or an empty text, and just nil and false are false, so an empty
  // table is true. The global nothing is not defined and therefore nil.
  const CCase cases[] = {
      {"number", "number", true, true, "5", 5, true},
      {"numeric", "string", true, true, "42", 42, true},
      {"word", "string", false, true, "text", 0, true},
      {"empty", "table", false, false, "", 0, true},
      {"nothing", "nil", false, false, "", 0, false},
      {"no", "boolean", false, false, "", 0, false},
      {"yes", "boolean", false, false, "", 0, true},
  };
  for (const CCase& c : cases) {
    SCOPED_TRACE(c.name);
    CLuaObject object = global(c.name);
    EXPECT_STREQ(object.getTypeName(), c.typeName);
    EXPECT_EQ(object.isNumber(), c.isNumber);
    EXPECT_EQ(object.isString(), c.isString);
    EXPECT_EQ(object.toString(), c.text);
    EXPECT_EQ(object.toNumber(), c.number);
    EXPECT_EQ(object.toBoolean(), c.boolean);
    EXPECT_EQ(object.isNil(), std::string(c.typeName) == "nil");
  }
  // The handle takes the pointer off the stack, as the final height of zero confirms. Light
  // userdata counts as userdata.
  state->pushLightUserData(this);
  EXPECT_TRUE(CLuaObject(state.get(), "light").isUserData());
  EXPECT_TRUE(global("number").at("x").isNil());
  EXPECT_TRUE(global("sum").isFunction());
  EXPECT_TRUE(global("empty").isEnumerable());
  EXPECT_FALSE(global("word").isEnumerable());
  EXPECT_EQ(state->getTop(), 0);
}

TEST_F(LuaObjectTest, SettersWorkOnTablesAndNameTheValueOtherwise) {
  CLuaObject materials = global("materials");
  // newTable stores the table in its parent and returns a handle on it, so the flag set through
  // sub is visible when the script's global is read again.
  CLuaObject sub = materials.newTable("silver");
  EXPECT_EQ(sub.getId(), "materials.silver");
  EXPECT_TRUE(sub.isTable());
  sub.setBool("shiny", true);
  EXPECT_TRUE(global("materials").at("silver").at("shiny").toBoolean());
  materials.setNil("gold");
  EXPECT_TRUE(global("materials").at("gold").isNil());

  // A string is no table, so each setter has to throw; the message names the value, the key, the
  // object and its type.
  CLuaObject word = global("word");
  EXPECT_EQ(luaErrorOf([&] { word.setBool("k", true); }),
            "Trying to set a value 'true' at key k on object 'word' of type string (not a table).");
  EXPECT_EQ(
      luaErrorOf([&] { word.setBool("k", false); }),
      "Trying to set a value 'false' at key k on object 'word' of type string (not a table).");
  EXPECT_EQ(luaErrorOf([&] { word.setNil("k"); }),
            "Trying to set a value 'nil' at key k on object 'word' of type string (not a table).");
  EXPECT_EQ(luaErrorOf([&] { word.newTable("k"); }),
            "Trying to create a subtable 'k' on object 'word' of type string (not a table).");
  // Serves as the one upvalue setFunction is told to take. It must be removed from the stack even
  // though the call throws, which the height check at the end covers.
  state->pushLightUserData(nullptr);
  const std::string functionError =
      luaErrorOf([&] { word.setFunction("k", LuaTest::callNativeBody, 1); });
  // The start and the end of the message are compared; what stands between them identifies the
  // function and is left open.
  EXPECT_EQ(functionError.rfind("Trying to set a function value '", 0), 0u) << functionError;
  EXPECT_NE(functionError.find("d' at key k on object 'word' of type string (not a table)."),
            std::string::npos);
  EXPECT_EQ(luaErrorOf([&] {
              CLuaAPIEntry entry{"g", LuaTest::callNativeBody};
              word.registerAPI(1, &entry, 0, nullptr, true);
            }),
            "Tried to register an api into an object that is not a table");
  EXPECT_EQ(state->getTop(), 0);
}

// Reads the pointers bound to the function as upvalues 1 and 2 and pushes the integers they point
// to. These integers must live as long as the function can be called. The returned 2 tells the
// interpreter how many results were pushed.
int readUpvalues(CLuaState& state) {
  state.pushNumber(*static_cast<int*>(state.toUserData(CLuaState::getUpvalueIndex(1))));
  state.pushNumber(*static_cast<int*>(state.toUserData(CLuaState::getUpvalueIndex(2))));
  return 2;
}

TEST_F(LuaObjectTest, RegisteredApiCarriesItsUpvaluesAndCanBeRemoved) {
  int first = 11;
  int second = 22;
  void* upvalues[] = {&first, &second};
  const CLuaAPIEntry entries[] = {{"readA", readUpvalues}, {"readB", readUpvalues}};
  CLuaObject globals = state->getGlobals();
  // Both functions get the same two upvalues, so readA and readB see 11 first and 22 second; b1
  // takes just the first result.
  globals.registerAPI(2, entries, 2, upvalues, true);
  EXPECT_EQ(state->getTop(), 0);
  state->executeChunk("a1, a2 = readA(); b1 = readB()", "api");
  EXPECT_EQ(global("a1").toNumber(), 11);
  EXPECT_EQ(global("a2").toNumber(), 22);
  EXPECT_EQ(global("b1").toNumber(), 11);

  // With the last argument false the same entries are taken out of the table, and no upvalues are
  // needed.
  globals.registerAPI(2, entries, 0, nullptr, false);
  EXPECT_TRUE(global("readA").isNil());
  EXPECT_TRUE(global("readB").isNil());
}

TEST_F(LuaObjectTest, CallsReturnResultsOrThrowWithoutTheArguments) {
  // Lies below everything the calls push, so a call that removes too much would take it away.
  state->pushString("sentinel");
  CLuaObject sum = global("sum");
  state->pushNumber(2);
  state->pushNumber(3);
  // call returns a status, 0 for success; the result itself is left on the stack in place of the
  // two arguments.
  EXPECT_EQ(sum.call(2, 1), 0);
  EXPECT_EQ(state->toNumber(-1), 5);
  state->pop(1);

  state->pushString("x");
  state->pushString("y");
  EXPECT_EQ(luaErrorOf([&] { global("fails").call(2, 0); }), "failed with xy");
  // The arguments "x" and "y" are gone after the exception, and the sentinel is all that is left.
  EXPECT_EQ(state->getTop(), 1);
  EXPECT_STREQ(state->toString(1), "sentinel");

  EXPECT_EQ(luaErrorOf([&] { global("word").call(0, 0); }),
            "Calling a non function object (id = word, type = string)");

  state->pushString("x");
  state->pushString("y");
  // callNoThrow reports a failure as false, both for an error raised in the script and for a value
  // that is no function. It removes the arguments in both cases.
  EXPECT_FALSE(global("fails").callNoThrow(2, 0));
  EXPECT_EQ(state->getTop(), 1);
  state->pushNumber(1);
  EXPECT_FALSE(global("word").callNoThrow(1, 0));
  EXPECT_EQ(state->getTop(), 1);
}

TEST_F(LuaObjectTest, MethodsGetSelf) {
  state->pushNumber(5);
  // The call supplies obj as self, so base is found: 10 + 5 = 15.
  EXPECT_EQ(global("obj").callMethod("add", 1, 1), 0);
  EXPECT_EQ(state->toNumber(-1), 15);
  state->pop(1);

  state->pushNumber(5);
  // The argument was pushed before the object turned out to be no table, so the call has to remove
  // it before it throws.
  EXPECT_EQ(luaErrorOf([&] { global("number").callMethod("add", 1, 1); }),
            "Can't call method : object is not a table (id = number)");
  EXPECT_EQ(state->getTop(), 0);

  state->pushNumber(5);
  EXPECT_EQ(luaErrorOf([&] { global("obj").callMethod("missing", 1, 0); }),
            "Calling a non function object (id = obj.missing, type = nil)");
  EXPECT_EQ(state->getTop(), 0) << "neither self nor the arguments stay behind";

  // Here the argument is passed as a C++ value and pushed by the call: 10 + 7 = 17.
  EXPECT_EQ(global("obj").callMethodWith("add", 1, 7), 0);
  EXPECT_EQ(state->toNumber(-1), 17);
  state->pop(1);
  EXPECT_EQ(luaErrorOf([&] { global("number").callMethodWith("add", 1, 5); }),
            "Can't call method : object is not a table (id = number)");
  EXPECT_EQ(luaErrorOf([&] { global("obj").callMethodWith("missing", 0, 5); }),
            "Calling a non function object (id = obj.missing, type = nil)");
  EXPECT_EQ(state->getTop(), 0);

  // Fields that are no function, read as methods many times over: none stays held, and the
  // values held beside obj stay as they were.
  state->executeChunk(
      "seen = setmetatable({}, { __mode = 'k' })\n"
      "function obj:renew() self.notAMethod = {} seen[self.notAMethod] = true end",
      "renew");
  CLuaObject obj = global("obj");
  const CLuaObject beside = global("three");
  for (int i = 0; i < 100; ++i) {
    // Replaces the field, so the failing reads of this round meet a table that earlier rounds did
    // not see.
    obj.callMethod("renew", 0, 0);
    state->pushNumber(i);
    ASSERT_EQ(luaErrorOf([&] { obj.callMethod("notAMethod", 1, 1); }),
              "Calling a non function object (id = obj.notAMethod, type = table)");
    ASSERT_EQ(luaErrorOf([&] { obj.callMethodWith("notAMethod", 1, i); }),
              "Calling a non function object (id = obj.notAMethod, type = table)");
  }
  EXPECT_EQ(state->getTop(), 0);
  // Once the field is cleared, a table that survives the collection would be held by a failed
  // call.
  state->executeChunk(
      "obj.notAMethod = nil collectgarbage() n = 0 for _ in pairs(seen) do n = n + 1 end", "count");
  EXPECT_EQ(global("n").toNumber(), 0) << "what was read as a method is let go";
  EXPECT_EQ(beside.at("c").toNumber(), 3);
  // Takes many new slots after the failures. If one had been given out twice, some of these
  // handles would no longer read 2.
  std::vector<CLuaObject> later;
  for (int i = 0; i < 200; ++i) later.push_back(global("three").at("b"));
  for (const CLuaObject& value : later) EXPECT_EQ(value.toNumber(), 2);
  state->pushNumber(5);
  EXPECT_EQ(obj.callMethod("add", 1, 1), 0);
  EXPECT_EQ(state->toNumber(-1), 15);
}

// A method is read as the interpreter reads obj:m: the object's own field, else along its
// metatables' __index tables (its class, the class's base), through an __index function, up to
// as long a chain as the interpreter follows. Each way of calling gives what a script's call
// gives, or throws where the script's call fails, leaving what lies beneath as it was.
TEST_F(LuaObjectTest, MethodsAreFoundWhereTheInterpreterFindsThem) {
  // A tagged function returns its tag, which tells where it was found, and self.k + a, which shows
  // that self is the object and not the class. instance:m(10) gives 'class' and 2 + 10 = 12.
  // blocked has a number under m, which hides the class's function and makes the call fail.
  // chain(n) puts n tables before Class.
  state->executeChunk(
      "local function tagged(tag) return function(self, a) return tag, self.k + a end end\n"
      "Base = { m = tagged('base'), onlyBase = tagged('only base'),\n"
      "  inheritedUnderALongerNameThanKept = tagged('long') } Base.__index = Base\n"
      "Class = setmetatable({ m = tagged('class') }, Base) Class.__index = Class\n"
      "own = { k = 1, m = tagged('own') }\n"
      "instance = setmetatable({ k = 2 }, Class)\n"
      "shadowing = setmetatable({ k = 3, m = tagged('shadowing') }, Class)\n"
      "blocked = setmetatable({ k = 4, m = 7 }, Class)\n"
      "byFunction = setmetatable({ k = 5 }, { __index = function(t, key) return Class[key] end })\n"
      "throughFunction = setmetatable({ k = 6 }, { __index = setmetatable({}, "
      "{ __index = function(t, key) return Base[key] end }) })\n"
      "noIndex = setmetatable({ k = 7 }, {})\n"
      "emptyClass = setmetatable({ k = 8 }, { __index = {} })\n"
      "numberIndex = setmetatable({ k = 9 }, { __index = 5 })\n"
      "local function chain(n) local t = setmetatable({ k = 10 }, Class)\n"
      "  for i = 2, n do t = setmetatable({ k = 10 }, { __index = t }) end return t end\n"
      "chain98, chain99, chain100, chain101 = chain(98), chain(99), chain(100), chain(101)\n",
      "classes");
  const char* const objects[] = {"own",         "instance",        "shadowing", "blocked",
                                 "byFunction",  "throughFunction", "noIndex",   "emptyClass",
                                 "numberIndex", "chain98",         "chain99",   "chain100",
                                 "chain101"};
  for (const char* objectName : objects)
    for (const char* method : {"m", "onlyBase", "inheritedUnderALongerNameThanKept", "missing"}) {
      // The script makes the call first, inside a pcall, and its outcome becomes the expected one
      // for the native calls below.
      state->executeChunk(std::string("local ok, tag, value = pcall(function() return ") +
                              objectName + ":" + method +
                              "(10) end) script = { ok = ok, tag = tag, value = value }",
                          "script's call");
      const CLuaObject script = global("script");
      const bool scriptCalls = script.at("ok").toBoolean();
      const CLuaObject object = global(objectName);
      // The three forms are: arguments pushed before callMethod, the method pushed before its
      // arguments and run by callPushed, and arguments passed to callMethodWith.
      for (int form = 0; form < 3; ++form) {
        SCOPED_TRACE(testing::Message() << objectName << ":" << method << ", form " << form);
        state->pushString("beneath");
        const std::string error = luaErrorOf([&] {
          if (form == 0) {
            state->pushNumber(10);
            // The call is made on a temporary copy, so object remains usable for the other forms.
            CLuaObject(object).callMethod(method, 1, 2);
          } else if (form == 1) {
            object.pushMethodCall(method);
            state->pushNumber(10);
            // The count is 2 for one argument, because pushMethodCall has already pushed self.
            state->callPushed(2, 2);
          } else {
            CLuaObject(object).callMethodWith(method, 2, 10);
          }
        });
        // Where the script fails, native code must throw and leave just the string beneath. The
        // texts are not compared, since the two may word the error differently.
        if (!scriptCalls) {
          EXPECT_NE(error, "");
          ASSERT_EQ(state->getTop(), 1);
        } else {
          EXPECT_EQ(error, "");
          // The string beneath and two results make a height of 3; the tag is at 2 and the sum at
          // 3.
          ASSERT_EQ(state->getTop(), 3);
          EXPECT_EQ(std::string(state->toString(2)), script.at("tag").toString());
          EXPECT_EQ(state->toNumber(3), script.at("value").toNumber());
        }
        EXPECT_STREQ(state->toString(1), "beneath");
        state->setTop(0);
      }
    }
  // What the script's calls give, for the record: the chain the interpreter follows ends at
  // 100 tables.
  for (const char* calls : {"chain98:m(1)", "chain99:m(1)", "instance:onlyBase(1)"})
    EXPECT_EQ(luaErrorOf([&] { state->executeChunk(std::string("x = ") + calls, "call"); }), "")
        << calls;
  // Class is the table after the 100 of the chain, so its method is one table too far; with
  // chain99 it is the hundredth and still found.
  EXPECT_NE(luaErrorOf([&] { state->executeChunk("x = chain100:m(1)", "call"); }), "");
}

// A field is read as the interpreter reads obj.field, by a handle's read, a read on a
// temporary and path reads (from the globals, and through a table that holds the object): the
// object's own field, else along its metatables' __index tables, through an __index function,
// up to as long a chain as the interpreter follows; where the script's read fails, the read
// throws.
TEST_F(LuaObjectTest, FieldsAreReadWhereTheInterpreterReadsThem) {
  // The same shapes of objects as for methods, with plain values as fields. failing raises an
  // error from __index, and outer gives paths a table to pass through on the way to the object.
  state->executeChunk(
      "Base = { size = 1, onlyBase = 'base', inheritedUnderALongerNameThanKept = 'long' }\n"
      "Base.__index = Base\n"
      "Class = setmetatable({ size = 2 }, Base) Class.__index = Class\n"
      "own = { size = 3 }\n"
      "instance = setmetatable({ other = 0 }, Class)\n"
      "shadowing = setmetatable({ size = 4 }, Class)\n"
      "byFunction = setmetatable({}, { __index = function(t, key) return Class[key] end })\n"
      "throughFunction = setmetatable({}, { __index = setmetatable({}, "
      "{ __index = function(t, key) return Base[key] end }) })\n"
      "failing = setmetatable({}, { __index = function(t, key) error('no ' .. key) end })\n"
      "noIndex = setmetatable({}, {})\n"
      "emptyClass = setmetatable({}, { __index = {} })\n"
      "numberIndex = setmetatable({}, { __index = 5 })\n"
      "local function chain(n) local t = setmetatable({}, Class)\n"
      "  for i = 2, n do t = setmetatable({}, { __index = t }) end return t end\n"
      "chain98, chain99, chain100, chain101 = chain(98), chain(99), chain(100), chain(101)\n"
      "outer = {}\n",
      "classes");
  const char* const objects[] = {
      "own",     "instance", "shadowing",  "byFunction",  "throughFunction",
      "failing", "noIndex",  "emptyClass", "numberIndex", "chain98",
      "chain99", "chain100", "chain101"};
  for (const char* objectName : objects)
    for (const char* field : {"size", "onlyBase", "inheritedUnderALongerNameThanKept", "missing"}) {
      SCOPED_TRACE(testing::Message() << objectName << "." << field);
      // Stores the object in outer and records the script's own read as text, with nil becoming
      // "nil" through tostring.
      state->executeChunk(std::string("outer.object = ") + objectName +
                              " local ok, value = pcall(function() return " + objectName + "." +
                              field + " end) script = { ok = ok, text = tostring(value) }",
                          "script's read");
      const bool scriptReads = global("script").at("ok").toBoolean();
      const std::string expected = global("script").at("text").toString();
      const std::string path = std::string(objectName) + "." + field;
      const std::string outerPath = std::string("outer.object.") + field;
      // Five ways to the same field: a read on a temporary, one on a held handle, a path from the
      // globals, a path through outer, and a chain through outer. They are kept as functions so
      // that errors arise inside the check below.
      const auto reads = {
          std::function<CLuaObject()>([&] { return global(objectName).at(field); }),
          std::function<CLuaObject()>([&] {
            const CLuaObject object = global(objectName);
            return object.at(field);
          }),
          std::function<CLuaObject()>([&] { return state->getGlobals().atPath(path.c_str()); }),
          std::function<CLuaObject()>(
              [&] { return state->getGlobals().atPath(outerPath.c_str()); }),
          std::function<CLuaObject()>([&] { return global("outer").at("object").at(field); })};
      int form = 0;
      for (const std::function<CLuaObject()>& read : reads) {
        SCOPED_TRACE(form++);
        std::string text;
        const std::string error = luaErrorOf([&] {
          const CLuaObject value = read();
          // toString gives an empty text for nil, so nil is spelled out here to match the script's
          // tostring.
          text = value.isNil() ? "nil" : value.toString();
        });
        if (scriptReads) {
          EXPECT_EQ(error, "");
          EXPECT_EQ(text, expected);
        } else {
          // Checks that the read throws and not how the error is worded.
          EXPECT_NE(error, "");
        }
        EXPECT_EQ(state->getTop(), 0);
      }
    }
}

TEST_F(LuaObjectTest, ArgumentsGivenToAMethodArriveAsTheyAre) {
  // describe writes the type and value of each argument in order; for a table it writes the field
  // a, which is 1 in three. select('#', ...) counts the arguments even if some are nil.
  state->executeChunk(
      "function obj:describe(...) local text = tostring(self.base)\n"
      "  for i = 1, select('#', ...) do local v = select(i, ...)\n"
      "    text = text .. ' ' .. type(v) .. ':' .. tostring(type(v) == 'table' and v.a or v) end\n"
      "  return text end",
      "describe");
  // 4000000000 does not fit into a signed 32-bit integer, so a push that narrowed it would show a
  // different number.
  EXPECT_EQ(global("obj").callMethodWith("describe", 1, 1.5, -3, 4000000000LL, true, false,
                                         "literal", std::string("kept"), global("three")),
            0);
  EXPECT_STREQ(state->toString(-1),
               "10 number:1.5 number:-3 number:4000000000 boolean:true boolean:false "
               "string:literal string:kept table:1");
  state->pop(1);
  EXPECT_EQ(global("obj").callMethodWith("describe", 1, std::string("ab\0c", 4)), 0);
  // The text has a zero byte in the middle, so the length is compared instead of a C string: 12
  // bytes for "10 string:ab" and 2 more for the zero and the c.
  EXPECT_EQ(lua_rawlen(state->getState(), -1), std::string("10 string:ab").size() + 2);
  state->pop(1);
  EXPECT_EQ(state->getTop(), 0);
}

// A key is found by its text, its end included, never by the address it was given at: one
// buffer holds in turn longer and shorter names, names that differ in one byte, a key with a dot
// and a path, each read twice (the second read finds the name the first one kept) by at and atPath
// on a held table and on a temporary.
TEST_F(LuaObjectTest, KeysAreReadByTheirTextWhereverTheyLie) {
  state->executeChunk(
      "names = { a = 1, ab = 2, abc = 3, b = 4, ['a.b'] = 5, abcdefg = 6, abcdefgh = 7, "
      "abcdefh = 8, nested = { x = 9 } }",
      "names");
  // Turns a value into one comparable word: the number if it is one, otherwise the name of its
  // type.
  const auto describe = [](const CLuaObject& value) {
    return value.isNumber() ? std::to_string(int(value.toNumber())) : value.getTypeName();
  };
  struct CCase {
    const char* key;
    const char* at;
    const char* atPath;
  };
  // The rows are ordered so that a name follows a longer or shorter one in the same buffer. "a.b"
  // is one key for at, giving 5, but two keys for atPath, where a is the number 1 and has no field
  // b.
  const CCase cases[] = {
      {"a", "1", "1"},          {"ab", "2", "2"},         {"abc", "3", "3"},
      {"ab", "2", "2"},         {"a", "1", "1"},          {"b", "4", "4"},
      {"a.b", "5", "nil"},      {"a", "1", "1"},          {"", "nil", "nil"},
      {"abcdefg", "6", "6"},    {"abcdefgh", "7", "7"},   {"abcdefg", "6", "6"},
      {"abcdefh", "8", "8"},    {"nested.x", "nil", "9"}, {"nested", "table", "table"},
      {"nested.x", "nil", "9"}, {"abcdefgh", "7", "7"},   {"a", "1", "1"},
  };
  const CLuaObject names = global("names");
  char key[32];
  for (const CCase& c : cases) {
    SCOPED_TRACE(c.key);
    // Overwrites the buffer at the same address. A shorter key leaves bytes of the previous one
    // behind its end, which a read must not take in.
    std::strcpy(key, c.key);
    for (int read = 0; read < 2; ++read) {
      const CLuaObject value = names.at(key);
      EXPECT_EQ(describe(value), c.at);
      // The id is made from the key's text even when the value is nil.
      EXPECT_EQ(value.getId(), CLuaObject::getChildId("names", c.key));
      EXPECT_EQ(describe(global("names").at(key)), c.at);
      EXPECT_EQ(describe(names.atPath(key)), c.atPath);
      EXPECT_EQ(describe(global("names").atPath(key)), c.atPath);
    }
  }
  EXPECT_EQ(state->getTop(), 0);
}

// An argument native code pushes itself arrives where it stands among the others; when pushing
// it throws, the error reaches the caller and nothing of the call is left on the stack, whether
// the method was the table's own or read through __index.
TEST_F(LuaObjectTest, ArgumentsPushedByNativeCodeArriveInTheirPlace) {
  // inherits has no join of its own, so the calls on it go through __index. tostring makes a
  // missing argument visible as nil.
  state->executeChunk(
      "function obj:join(a, b, c) return tostring(a) .. ',' .. tostring(b) .. ',' .. tostring(c) "
      "end\n"
      "inherits = setmetatable({}, { __index = obj })",
      "join");
  // An argument that can be called with the state is not passed on as a value: it is run in its
  // turn and pushes the argument itself.
  const auto pushWord = [](CLuaState& on) { on.pushString("pushed"); };
  // Pushes a value before it throws, so the call has to remove this half-made argument along with
  // the method, self and the 1.
  const auto pushFails = [](CLuaState& on) {
    on.pushString("half");
    throw ELuaException("cannot push");
  };
  for (const char* name : {"obj", "inherits"}) {
    SCOPED_TRACE(name);
    CLuaObject table = global(name);
    state->pushString("beneath");
    EXPECT_EQ(table.callMethodWith("join", 1, 1, pushWord, "last"), 0);
    EXPECT_STREQ(state->toString(-1), "1,pushed,last");
    state->pop(1);
    EXPECT_EQ(luaErrorOf([&] { table.callMethodWith("join", 1, 1, pushFails, "last"); }),
              "cannot push");
    // Just the string from before the call is left, whatever had been pushed when the exception
    // came.
    ASSERT_EQ(state->getTop(), 1);
    EXPECT_STREQ(state->toString(-1), "beneath");
    EXPECT_EQ(table.callMethodWith("join", 1, pushWord), 0);
    EXPECT_STREQ(state->toString(-1), "pushed,nil,nil");
    state->setTop(0);
  }
}

// The room for the arguments is asked for before anything is pushed: on a stack that has room
// for the method, its table and the handler but not for them, the call is refused and the stack
// stays as it was.
TEST_F(LuaObjectTest, AMethodCallWithoutRoomForItsArgumentsPushesNothing) {
  lua_State* const L = state->getState();
  // Fills the stack in steps of 1000 and then one by one until the interpreter grants no further
  // slot.
  while (lua_checkstack(L, 1000))
    for (int i = 0; i < 1000; ++i) lua_pushboolean(L, 1);
  while (lua_checkstack(L, 1)) lua_pushboolean(L, 1);
  // Frees three slots: enough to read obj and to hold the method, its table and the handler, but
  // one short for a single argument.
  lua_pop(L, 3);
  const int top = state->getTop();
  CLuaObject obj = global("obj");
  for (int nArgs : {1, 3}) {
    SCOPED_TRACE(nArgs);
    const std::string error = luaErrorOf([&] {
      if (nArgs == 1) obj.callMethodWith("add", 1, 5);
      if (nArgs == 3) obj.callMethodWith("add", 1, 5, 6, 7);
    });
    // The refusal comes as an exception with this text, and the unchanged height shows that
    // nothing was pushed before it.
    EXPECT_EQ(error, "Lua stack overflow");
    EXPECT_EQ(state->getTop(), top);
  }
  // With the stack emptied the same handle works again, so the refused calls did it no harm.
  state->setTop(0);
  EXPECT_EQ(obj.callMethodWith("add", 1, 5), 0);
  EXPECT_EQ(state->toNumber(-1), 15);
}

// Whatever the counts of arguments and results, a method's results (or its error) take the
// place of its arguments, and what lies beneath them stays.
TEST_F(LuaObjectTest, AMethodsResultsTakeThePlaceOfItsArguments) {
  // m:f gives 17 results: self.k + its argument count + 1, + 2, ...
  std::string resultList;
  // Gives the text "k + 1, k + 2, ..., k + 17", with a comma before each term but the first.
  for (int i = 1; i <= 17; ++i) resultList += (i > 1 ? ", " : "") + ("k + " + std::to_string(i));
  state->executeChunk(
      "m = { k = 100 }\n"
      "function m:f(...) local k = self.k + select('#', ...) return " +
          resultList +
          " end\n"
          "function m:fail(a, b, c) local missing return missing[a or b or c or 0] "
          "end",
      "methods");
  // The pairs cover more results than arguments, fewer, equally many, none, and a count left open.
  // f always gives 17, so smaller counts are cut to what was asked for.
  struct Case {
    int nArgs;
    int nResults;
  } cases[] = {{0, 0}, {1, 1},   {2, 1},           {1, 3},  {0, 2},  {3, 3}, {3, 5},
               {8, 8}, {16, 16}, {2, LUA_MULTRET}, {29, 2}, {30, 2}, {40, 3}};
  // In one step, the arguments pushed first, or in two, the call asked for first.
  auto callWith = [&](bool twoSteps, const char* method, const Case& c) {
    const CLuaObject object = global("m");
    // In two steps the method and self are pushed first and the arguments above them, so
    // callPushed is told nArgs + 1. callMethod finds the arguments already there and counts them
    // without self.
    if (twoSteps) object.pushMethodCall(method);
    for (int i = 0; i < c.nArgs; ++i) state->pushNumber(i);
    return twoSteps ? state->callPushed(c.nArgs + 1, c.nResults)
                    : CLuaObject(object).callMethod(method, c.nArgs, c.nResults);
  };
  for (const bool twoSteps : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.nArgs << " arguments, " << c.nResults << " results"
                                      << (twoSteps ? ", in two steps" : ""));
      state->pushString("beneath");
      EXPECT_EQ(callWith(twoSteps, "f", c), 0);
      const int results = c.nResults == LUA_MULTRET ? 17 : c.nResults;
      ASSERT_EQ(state->getTop(), 1 + results);
      // Result i is 100 + argument count + i: with 3 arguments the first one is 104. The argument
      // count is part of the number, so a lost or surplus argument shows.
      for (int i = 1; i <= results; ++i) EXPECT_EQ(state->toNumber(1 + i), 100 + i + c.nArgs);
      EXPECT_STREQ(state->toString(1), "beneath");
      state->setTop(1);
      // fail indexes a nil local, so it raises an error whatever it is given. The arguments must
      // be gone afterwards, with no results in their place.
      const std::string error = luaErrorOf([&] { callWith(twoSteps, "fail", c); });
      EXPECT_NE(error.find("attempt to index local 'missing'"), std::string::npos) << error;
      ASSERT_EQ(state->getTop(), 1);
      EXPECT_STREQ(state->toString(1), "beneath");
      state->setTop(0);
    }
  }
  // Given to callMethodWith, through a table's own field and through __index, past the room a
  // stack starts with.
  state->executeChunk("inherits = setmetatable({ k = 100 }, { __index = m })", "inherits");
  for (const char* name : {"m", "inherits"}) {
    const CLuaObject object = global(name);
    // Takes an integer sequence, whose type carries the argument count, because callMethodWith
    // needs that count at compile time.
    auto check = [&](auto numbers, int nResults) {
      const int nArgs = int(numbers.size());
      SCOPED_TRACE(testing::Message() << name << ", " << nArgs << " arguments given");
      state->pushString("beneath");
      EXPECT_EQ(callMethodWithNumbers(object, "f", nResults, numbers), 0);
      ASSERT_EQ(state->getTop(), 1 + nResults);
      for (int i = 1; i <= nResults; ++i) EXPECT_EQ(state->toNumber(1 + i), 100 + i + nArgs);
      const std::string error =
          luaErrorOf([&] { callMethodWithNumbers(object, "fail", nResults, numbers); });
      EXPECT_NE(error.find("attempt to index local 'missing'"), std::string::npos) << error;
      // The results of the earlier successful call are still on the stack; the failing one must
      // not add to them or remove any.
      ASSERT_EQ(state->getTop(), 1 + nResults);
      EXPECT_STREQ(state->toString(1), "beneath");
      state->setTop(0);
    };
    check(std::make_integer_sequence<int, 0>(), 0);
    check(std::make_integer_sequence<int, 1>(), 1);
    check(std::make_integer_sequence<int, 16>(), 16);
    check(std::make_integer_sequence<int, 30>(), 2);
    // Ninety arguments are more than the 20 free slots Lua guarantees a C function, so the call
    // has to make room first.
    check(std::make_integer_sequence<int, 90>(), 3);
  }

  state->pushString("beneath");
  // Asking for a method that cannot be called throws at this first step and leaves neither the
  // method nor self behind.
  EXPECT_EQ(luaErrorOf([&] { global("m").pushMethodCall("missing"); }),
            "Calling a non function object (id = m.missing, type = nil)");
  EXPECT_EQ(luaErrorOf([&] { global("number").pushMethodCall("f"); }),
            "Can't call method : object is not a table (id = number)");
  EXPECT_EQ(state->getTop(), 1);
}

// Whatever the counts of arguments and results, a call's results (or its error) take the place
// of its arguments, and what lies beneath them stays.
TEST_F(LuaObjectTest, ACallsResultsTakeThePlaceOfItsArguments) {
  // counted gives 17 results: 100 + its argument count + 1, + 2, ...
  std::string resultList;
  // Gives "n + 101, n + 102, ..., n + 117", where n is the argument count inside the function.
  for (int i = 1; i <= 17; ++i)
    resultList += (i > 1 ? ", " : "") + ("n + " + std::to_string(100 + i));
  state->executeChunk("function counted(...) local n = select('#', ...) return " + resultList +
                          " end\n"
                          "function failing(...) local missing return missing[...] end",
                      "calls");
  struct Case {
    int nArgs;
    int nResults;
  } cases[] = {{0, 0}, {1, 1}, {3, 3},           {8, 8},           {16, 16},        {2, 0},
               {0, 5}, {1, 0}, {1, LUA_MULTRET}, {0, LUA_MULTRET}, {4, LUA_MULTRET}};
  // In one step, the arguments pushed first, or in two, the call asked for first.
  auto callWith = [&](bool twoSteps, const CLuaObject& function, const Case& c) {
    // pushCall puts down what callPushed needs before the arguments. There is no self in a plain
    // call, so callPushed gets nArgs and not one more.
    if (twoSteps) function.pushCall();
    for (int i = 0; i < c.nArgs; ++i) state->pushNumber(i);
    return twoSteps ? state->callPushed(c.nArgs, c.nResults)
                    : CLuaObject(function).call(c.nArgs, c.nResults);
  };
  for (const bool twoSteps : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.nArgs << " arguments, " << c.nResults << " results"
                                      << (twoSteps ? ", in two steps" : ""));
      const CLuaObject counted = global("counted");
      const CLuaObject failing = global("failing");
      state->pushString("beneath");
      EXPECT_EQ(callWith(twoSteps, counted, c), 0);
      const int results = c.nResults == LUA_MULTRET ? 17 : c.nResults;
      ASSERT_EQ(state->getTop(), 1 + results);
      // With 3 arguments the first result is 100 + 3 + 1 = 104.
      for (int i = 1; i <= results; ++i) EXPECT_EQ(state->toNumber(1 + i), 100 + c.nArgs + i);
      EXPECT_STREQ(state->toString(1), "beneath");
      state->setTop(1);
      const std::string error = luaErrorOf([&] { callWith(twoSteps, failing, c); });
      EXPECT_NE(error.find("attempt to index local 'missing'"), std::string::npos) << error;
      ASSERT_EQ(state->getTop(), 1);
      // The failed call removed its arguments, so they are pushed again for the variant that
      // returns false instead of throwing.
      for (int i = 0; i < c.nArgs; ++i) state->pushNumber(i);
      EXPECT_FALSE(CLuaObject(failing).callNoThrow(c.nArgs, c.nResults));
      ASSERT_EQ(state->getTop(), 1);
      EXPECT_STREQ(state->toString(1), "beneath");
      state->setTop(0);
    }
  }
  state->pushString("beneath");
  // A string is refused at the first step, before arguments are pushed, and the stack keeps its
  // one value.
  EXPECT_EQ(luaErrorOf([&] { global("word").pushCall(); }),
            "Calling a non function object (id = word, type = string)");
  EXPECT_EQ(state->getTop(), 1);
}

TEST_F(LuaObjectTest, UserDataFindMethodsThroughTheirMetatable) {
  // The returned pointer identifies the class: it is used to fetch the class table and to give new
  // userdata that class.
  const void* boxClass = state->registerClassTable("Box");
  state->pushClassTable(boxClass);
  state->pushString("__index");
  // The chunk leaves its table on the stack above the key "__index", so setTable(-3) stores it in
  // the class table, which then is popped.
  state->executeChunk("return { add = function(self, x) return 40 + x end }", "methods");
  state->setTable(-3);
  state->pop(1);
  state->newUserData(boxClass, sizeof(void*));
  CLuaObject box(state.get(), "box");

  state->pushNumber(2);
  // The method is found through the metatable, and 40 + 2 = 42 shows that the argument came after
  // self.
  EXPECT_EQ(box.callMethod("add", 1, 1), 0);
  EXPECT_EQ(state->toNumber(-1), 42);
  state->pop(1);
  EXPECT_TRUE(box.at("add").isNil()) << "plain reads still need something enumerable";
}

TEST_F(LuaObjectTest, EnumerationVisitsEveryPair) {
  int count = 0;
  double total = 0;
  // The order of the visits is not fixed by Lua, so the test counts the pairs and sums their
  // values: 1 + 2 + 3 = 6.
  for (CLuaEnumerator it = global("three").enumerate(); it.hasCurrent(); it.next()) {
    ++count;
    total += it.value().toNumber();
    EXPECT_EQ(it.value().getId(), "three." + it.key().toString());
  }
  EXPECT_EQ(count, 3);
  EXPECT_EQ(total, 6);

  CLuaEnumerator empty = global("empty").enumerate();
  // An empty table has no current pair from the start, so key and value must not be asked for
  // before hasCurrent.
  EXPECT_FALSE(empty.hasCurrent());
  EXPECT_TRUE(empty.isFinished());

  CLuaEnumerator list = global("materials").enumerate();
  while (list.hasCurrent() && list.key().toString() != "1") list.next();
  ASSERT_TRUE(list.hasCurrent());
  EXPECT_EQ(list.value().getId(), "materials[1]");

  EXPECT_NE(luaErrorOf([&] {
              // Enumerating something that is no table throws at once, before a first pair is
              // asked for.
              global("number").enumerate();
            }).find("Object is 'number' with type 'number'"),
            std::string::npos);
  EXPECT_EQ(state->getTop(), 0);
}

TEST(LuaEnumeratorTest, StatesWithoutTheBaseLibraryStillEnumerate) {
  // No library is opened in this state, so enumeration cannot depend on globals such as pairs or
  // next.
  CLuaState bare;
  bare.executeChunk("t = { list = { 'a', 'b' }, three = { x = 1, y = 2, z = 3 } }", "bare");
  int count = 0;
  for (CLuaEnumerator it = bare.getGlobals().at("t").at("three").enumerate(); it.hasCurrent();
       it.next())
    ++count;
  EXPECT_EQ(count, 3);

  bare.getGlobals().at("t").push();
  std::vector<std::string> list;
  // Reads the field of the table on top of the stack and appends its strings in list order; the
  // table stays there and is popped below.
  bare.getStringArrayField("list", list);
  EXPECT_EQ(list, (std::vector<std::string>{"a", "b"}));
  bare.pop(1);
  EXPECT_EQ(bare.getTop(), 0);
}

}  // namespace
