#include "util/lua/table_library.h"

#include "util/lua/heap.h"
#include "util/lua/state.h"

#include <lua.hpp>

#include <climits>
#include <cstdint>

// Errors are raised with luaL_error or a failed argument check, and order functions may raise
// theirs: jumps, so nothing below owns a C++ object with a destructor.

namespace Util {

namespace {

// What the library's steps cost in the plainest instructions' worth, as they take about as long:
// an element read and written, two values compared, a call of the order function (as calling a
// Lua function from native code costs), an element joined, a number turned into text to join.
constexpr uint64_t MoveInstructions = 2;
constexpr uint64_t CompareInstructions = 2;
constexpr uint64_t CallInstructions = 20;
constexpr uint64_t JoinInstructions = 4;
constexpr uint64_t NumberTextInstructions = 16;

void charge(lua_State* L, uint64_t work) { chargeScriptWork(L, work); }

// The list's length as the library reads it: through '__len' when the list has one.
int64_t lengthOf(lua_State* L) { return int64_t(luaL_len(L, 1)); }

// The last index a call covers: the argument given, or the list's length.
int64_t lastIndex(lua_State* L, int argument) {
  return lua_isnoneornil(L, argument) ? lengthOf(L) : int64_t(luaL_checkint(L, argument));
}

// One element of the list joined into the buffer; a list of other values cannot be joined.
void addElement(lua_State* L, luaL_Buffer& buffer, int64_t i) {
  lua_rawgeti(L, 1, int(i));
  if (!lua_isstring(L, -1))
    luaL_error(L, "invalid value (at index %d) in table for 'concat'", int(i));
  const bool number = lua_type(L, -1) == LUA_TNUMBER;
  size_t length = 0;
  lua_tolstring(L, -1, &length);
  charge(L,
         JoinInstructions + (number ? NumberTextInstructions : 0) + length / BytesPerInstruction);
  luaL_addvalue(&buffer);
}

int tableConcat(lua_State* L) {
  size_t separatorLength = 0;
  const char* separator = luaL_optlstring(L, 2, "", &separatorLength);
  luaL_checktype(L, 1, LUA_TTABLE);
  const int64_t first = luaL_optint(L, 3, 1);
  const int64_t last = lastIndex(L, 4);
  luaL_Buffer buffer;
  luaL_buffinit(L, &buffer);
  for (int64_t i = first; i <= last; ++i) {
    addElement(L, buffer, i);
    if (i == last) break;
    charge(L, separatorLength / BytesPerInstruction);
    luaL_addlstring(&buffer, separator, separatorLength);
  }
  luaL_pushresult(&buffer);
  return 1;
}

// Moves the elements of [from, to] one place towards `to` + 1 (up) or `from` - 1 (down).
void shiftUp(lua_State* L, int64_t from, int64_t to) {
  for (int64_t i = to; i >= from; --i) {
    lua_rawgeti(L, 1, int(i));
    lua_rawseti(L, 1, int(i + 1));
  }
}

void shiftDown(lua_State* L, int64_t from, int64_t to) {
  for (int64_t i = from; i <= to; ++i) {
    lua_rawgeti(L, 1, int(i));
    lua_rawseti(L, 1, int(i - 1));
  }
}

int tableInsert(lua_State* L) {
  luaL_checktype(L, 1, LUA_TTABLE);
  const int64_t end = lengthOf(L) + 1;
  int64_t position = end;
  switch (lua_gettop(L)) {
    case 2:
      break;
    case 3:
      position = luaL_checkint(L, 2);
      luaL_argcheck(L, 1 <= position && position <= end, 2, "position out of bounds");
      charge(L, uint64_t(end - position) * MoveInstructions);
      shiftUp(L, position, end - 1);
      break;
    default:
      return luaL_error(L, "wrong number of arguments to 'insert'");
  }
  lua_rawseti(L, 1, int(position));
  return 0;
}

int tableRemove(lua_State* L) {
  luaL_checktype(L, 1, LUA_TTABLE);
  const int64_t size = lengthOf(L);
  const int64_t position = luaL_optint(L, 2, int(size));
  // The last position is taken as it is, even of an empty list.
  if (position != size)
    luaL_argcheck(L, 1 <= position && position <= size + 1, 1, "position out of bounds");
  lua_rawgeti(L, 1, int(position));
  if (position < size) {
    charge(L, uint64_t(size - position) * MoveInstructions);
    shiftDown(L, position + 1, size);
  }
  lua_pushnil(L);
  lua_rawseti(L, 1, int(position < size ? size : position));
  return 1;
}

int tableUnpack(lua_State* L) {
  luaL_checktype(L, 1, LUA_TTABLE);
  const int64_t first = luaL_optint(L, 2, 1);
  const int64_t last = lastIndex(L, 3);
  if (first > last) return 0;
  const int64_t count = last - first + 1;
  if (count >= INT_MAX || !lua_checkstack(L, int(count)))
    return luaL_error(L, "too many results to unpack");
  if (count > MaxUnpackedValues && heapOf(L).bounded())
    return luaL_error(L, "too many results to unpack (at most %d here)", MaxUnpackedValues);
  // Each value handed back is a copy onto the stack.
  charge(L, uint64_t(count));
  for (int64_t i = first; i <= last; ++i) lua_rawgeti(L, 1, int(i));
  return int(count);
}

int tablePack(lua_State* L) {
  const int count = lua_gettop(L);
  charge(L, uint64_t(count));
  lua_createtable(L, count, 1);
  lua_insert(L, 1);
  for (int i = count; i >= 1; --i) lua_rawseti(L, 1, i);
  lua_pushinteger(L, count);
  lua_setfield(L, 1, "n");
  return 1;
}

// ---- sort: a heap sort over the list's raw elements 1..n ----

// Whether element a comes before element b, by the order function (argument 2) or by '<'.
bool comesBefore(lua_State* L, int64_t a, int64_t b) {
  const bool ordered = !lua_isnoneornil(L, 2);
  charge(L, CompareInstructions + (ordered ? CallInstructions : 0));
  if (ordered) lua_pushvalue(L, 2);
  lua_rawgeti(L, 1, int(a));
  lua_rawgeti(L, 1, int(b));
  if (ordered) {
    lua_call(L, 2, 1);
    const bool before = lua_toboolean(L, -1);
    lua_pop(L, 1);
    return before;
  }
  const bool before = lua_compare(L, -2, -1, LUA_OPLT);
  lua_pop(L, 2);
  return before;
}

void swapElements(lua_State* L, int64_t a, int64_t b) {
  charge(L, 2 * MoveInstructions);
  lua_rawgeti(L, 1, int(a));
  lua_rawgeti(L, 1, int(b));
  lua_rawseti(L, 1, int(a));
  lua_rawseti(L, 1, int(b));
}

// Moves the element at root down the heap of elements 1..last until no child comes after it.
void siftDown(lua_State* L, int64_t root, int64_t last) {
  for (int64_t child = 2 * root; child <= last; child = 2 * root) {
    if (child < last && comesBefore(L, child, child + 1)) ++child;
    if (!comesBefore(L, root, child)) return;
    swapElements(L, root, child);
    root = child;
  }
}

int tableSort(lua_State* L) {
  luaL_checktype(L, 1, LUA_TTABLE);
  const int64_t n = lengthOf(L);
  if (!lua_isnoneornil(L, 2)) luaL_checktype(L, 2, LUA_TFUNCTION);
  lua_settop(L, 2);
  for (int64_t root = n / 2; root >= 1; --root) siftDown(L, root, n);
  for (int64_t last = n; last > 1; --last) {
    swapElements(L, 1, last);
    siftDown(L, 1, last - 1);
  }
  return 0;
}

const luaL_Reg TableFunctions[] = {
    {"concat", tableConcat}, {"insert", tableInsert}, {"pack", tablePack}, {"remove", tableRemove},
    {"sort", tableSort},     {"unpack", tableUnpack}, {nullptr, nullptr}};

}  // namespace

void pushTableLibrary(lua_State* L) { luaL_newlib(L, TableFunctions); }

}  // namespace Util
