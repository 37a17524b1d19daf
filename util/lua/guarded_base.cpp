#include "util/lua/guarded_base.h"

#include "util/lua/heap.h"
#include "util/lua/table_shape.h"

#include <lua.hpp>

#include <cstdint>

// Errors are raised with lua_error or luaL_error, jumps: nothing below owns a C++ object with
// a destructor.

namespace Util {

namespace {

// What a protected call of the script gives back, as the base library's pcall does; a stop
// goes on to native code instead.
int finishGuardedCall(lua_State* L, bool succeeded) {
  if (!succeeded) settleCaughtError(L);
  if (!lua_checkstack(L, 1)) {
    lua_settop(L, 0);
    lua_pushboolean(L, 0);
    lua_pushliteral(L, "stack overflow");
    return 2;
  }
  lua_pushboolean(L, succeeded);
  lua_replace(L, 1);
  return lua_gettop(L);
}

// The call went on after a yield inside it.
int continueGuardedCall(lua_State* L) {
  return finishGuardedCall(L, lua_getctx(L, nullptr) == LUA_YIELD);
}

int guardedPcall(lua_State* L) {
  luaL_checkany(L, 1);
  lua_pushnil(L);
  lua_insert(L, 1);
  const int status = lua_pcallk(L, lua_gettop(L) - 2, LUA_MULTRET, 0, 0, continueGuardedCall);
  return finishGuardedCall(L, status == LUA_OK);
}

// Stands between xpcall and the script's message handler (upvalue 1): a stop passes
// unchanged, without running any of the script's code.
int guardedMessageHandler(lua_State* L) {
  const CLuaHeap& heap = heapOf(L);
  if (heap.bounded() && heap.stopped()) return 1;
  lua_pushvalue(L, lua_upvalueindex(1));
  lua_insert(L, 1);
  lua_call(L, lua_gettop(L) - 1, 1);
  return 1;
}

int guardedXpcall(lua_State* L) {
  const int n = lua_gettop(L);
  luaL_argcheck(L, n >= 2, 2, "value expected");
  lua_pushvalue(L, 2);
  lua_pushcclosure(L, guardedMessageHandler, 1);
  lua_pushvalue(L, 1);
  lua_replace(L, 2);
  lua_replace(L, 1);
  const int status = lua_pcallk(L, n - 2, LUA_MULTRET, 1, 0, continueGuardedCall);
  return finishGuardedCall(L, status == LUA_OK);
}

// Upvalue: the library's resume, called in this very frame so that its argument errors name
// the function as the script called it. A coroutine that died of an error left false and the
// message on top.
int guardedResume(lua_State* L) {
  const int results = lua_tocfunction(L, lua_upvalueindex(1))(L);
  if (results == 2 && !lua_toboolean(L, -2)) settleCaughtError(L);
  return results;
}

// next walks a table's slots from the key given to the next one that holds a value: past a part
// emptied, that is a long walk in one call. The walk is counted from the table's parts as the
// library lays them out: the call, and an instruction for every SlotsPerInstruction slots walked,
// those left over carried to the next call. A key the table lacks is charged a walk of every slot
// (the library then fails the call).
constexpr uint64_t SlotsPerInstruction = 4;

void chargeWalk(lua_State* L) {
  if (!isLuaTableShapeKnown())
    luaL_error(L, "next: the tables of this Lua library cannot be walked within a bound");
  const CLuaTableSlots slots = readTableSlots(L, 1);
  uint32_t from = 0;
  uint64_t walked = uint64_t(slots.count()) + 1;
  if (findSlotAfterKey(L, slots, 2, from)) walked = findUsedSlot(slots, from) - from + 1;
  CLuaHeap& heap = heapOf(L);
  heap.walkCarry += walked;
  const uint64_t charged = heap.walkCarry / SlotsPerInstruction;
  heap.walkCarry %= SlotsPerInstruction;
  chargeScriptWork(L, 1 + charged);
}

int meteredNext(lua_State* L) {
  luaL_checktype(L, 1, LUA_TTABLE);
  lua_settop(L, 2);
  if (heapOf(L).bounded()) chargeWalk(L);
  if (lua_next(L, 1)) return 2;
  lua_pushnil(L);
  return 1;
}

// Upvalue: the metered next, which a table without '__pairs' is walked with.
int meteredPairs(lua_State* L) {
  if (!luaL_getmetafield(L, 1, "__pairs")) {
    luaL_checktype(L, 1, LUA_TTABLE);
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_pushvalue(L, 1);
    lua_pushnil(L);
    return 3;
  }
  lua_pushvalue(L, 1);
  lua_call(L, 1, 3);
  return 3;
}

// tonumber reads its text whole, as many bytes as a copy of it would move.
uint64_t numberTextCost(lua_State* L) {
  return lua_type(L, 1) == LUA_TSTRING ? lua_rawlen(L, 1) / BytesPerInstruction : 0;
}

// select hands back every value past the one chosen.
uint64_t selectionCost(lua_State* L) { return uint64_t(lua_gettop(L)); }

// Upvalue: the library's function, called in this very frame.
template <uint64_t (*Cost)(lua_State*)>
int chargedCall(lua_State* L) {
  chargeScriptWork(L, Cost(L));
  return lua_tocfunction(L, lua_upvalueindex(1))(L);
}

// Replaces table[name] with the function, given the original as its upvalue when it takes one.
void replaceField(lua_State* L, int table, const char* name, lua_CFunction function,
                  bool takesOriginal) {
  lua_getfield(L, table, name);
  if (!lua_iscfunction(L, -1)) {
    lua_pop(L, 1);
    return;
  }
  if (takesOriginal) {
    lua_pushcclosure(L, function, 1);
  } else {
    lua_pop(L, 1);
    lua_pushcfunction(L, function);
  }
  lua_setfield(L, table, name);
}

}  // namespace

void guardBaseLibrary(lua_State* L) {
  lua_pushglobaltable(L);
  const int globals = lua_gettop(L);
  replaceField(L, globals, "pcall", guardedPcall, false);
  replaceField(L, globals, "xpcall", guardedXpcall, false);
  replaceField(L, globals, "next", meteredNext, false);
  replaceField(L, globals, "tonumber", chargedCall<numberTextCost>, true);
  replaceField(L, globals, "select", chargedCall<selectionCost>, true);
  lua_getfield(L, globals, "pairs");
  if (lua_iscfunction(L, -1)) {
    // pairs hands out the very function the global next is.
    lua_getfield(L, globals, "next");
    lua_pushcclosure(L, meteredPairs, 1);
    lua_setfield(L, globals, "pairs");
  }
  lua_pop(L, 1);
  lua_getfield(L, globals, LUA_COLIBNAME);
  if (lua_istable(L, -1)) replaceField(L, lua_gettop(L), "resume", guardedResume, true);
  lua_settop(L, globals - 1);
}

}  // namespace Util
