#include "util/lua/sandbox.h"

#include "util/lua/heap.h"
#include "util/lua/state.h"
#include "util/lua/table_library.h"

#include <lua.hpp>
#include <luabind/detail/class_rep.hpp>

#include <algorithm>
#include <cctype>
#include <cstring>

namespace Util {

namespace {

// The base library's functions that reach nothing beyond their arguments.
const char* const PlainBaseFunctions[] = {
    "assert", "error",  "ipairs",   "next",     "pairs", "pcall",  "rawequal", "rawget",  "rawlen",
    "rawset", "select", "tonumber", "tostring", "type",  "unpack", "xpcall",   "_VERSION"};

// The collector's options a box's script may use: the others stop it or slow it down.
const char* const CollectorOptions[] = {"collect", "count", "step", "isrunning"};

// Calls upvalue n with the arguments given, returning all its results. A C function of no
// upvalues of its own runs in this very frame, so that its argument errors name the function as
// the script called it.
int callOriginal(lua_State* L, int n) {
  const int original = lua_upvalueindex(n);
  if (lua_iscfunction(L, original)) {
    if (!lua_getupvalue(L, original, 1)) return lua_tocfunction(L, original)(L);
    lua_pop(L, 1);
  }
  lua_pushvalue(L, original);
  lua_insert(L, 1);
  lua_call(L, lua_gettop(L) - 1, LUA_MULTRET);
  return lua_gettop(L);
}

// Finalizers run with every hook off: a finalizer could run for ever at any allocation, or
// when the state closes. The interpreter marks a table for finalization only when it gets a
// metatable holding '__gc' (a field added later does nothing), so refusing such a metatable
// here leaves scripts of the box no finalizer at all.
int boxSetMetatable(lua_State* L) {
  if (lua_type(L, 2) == LUA_TTABLE) {
    lua_pushliteral(L, "__gc");
    lua_rawget(L, 2);
    const bool finalizer = !lua_isnil(L, -1);
    lua_pop(L, 1);
    if (finalizer) return luaL_error(L, "setmetatable: a finalizer ('__gc') cannot be given here");
  }
  return callOriginal(L, 1);
}

// Metatables of strings and of the engine's objects are shared with every script of the
// state: only a table's own metatable is handed out.
int boxGetMetatable(lua_State* L) {
  if (lua_type(L, 1) == LUA_TTABLE || lua_isnone(L, 1)) return callOriginal(L, 1);
  lua_pushnil(L);
  return 1;
}

// A collection walks all the heap: in a loop it would be seconds for each instruction of the
// script, so the budget is charged for a whole walk.
int boxCollectGarbage(lua_State* L) {
  const char* option = luaL_optstring(L, 1, "collect");
  for (const char* allowed : CollectorOptions) {
    if (std::strcmp(option, allowed) != 0) continue;
    if (std::strcmp(option, "collect") == 0 || std::strcmp(option, "step") == 0)
      chargeScriptWork(L, heapOf(L).used / BytesPerInstruction);
    return callOriginal(L, 1);
  }
  return luaL_error(L, "collectgarbage: '%s' is not allowed here", option);
}

// Upvalues: the state's loader (text only), the box's globals. Without an environment given,
// what is loaded gets the box's globals, never the state's.
int loadInBox(lua_State* L, int environmentArgument) {
  if (lua_gettop(L) < environmentArgument) {
    lua_settop(L, environmentArgument);
    lua_pushvalue(L, lua_upvalueindex(2));
    lua_replace(L, environmentArgument);
  }
  return callOriginal(L, 1);
}

int boxLoad(lua_State* L) { return loadInBox(L, 4); }
int boxLoadFile(lua_State* L) { return loadInBox(L, 3); }

// Upvalue: the box's loadfile.
int boxDoFile(lua_State* L) {
  lua_settop(L, 1);
  lua_pushvalue(L, lua_upvalueindex(1));
  lua_pushvalue(L, 1);
  lua_call(L, 1, 2);
  if (lua_isnil(L, -2)) return lua_error(L);
  lua_pop(L, 1);
  lua_call(L, 0, LUA_MULTRET);
  return lua_gettop(L) - 1;
}

// Upvalues: the box's dofile, the table of the names already run (lower-cased). A name runs
// once, whatever its letter case.
int boxRequire(lua_State* L) {
  size_t length = 0;
  const char* name = luaL_checklstring(L, 1, &length);
  lua_settop(L, 1);
  luaL_Buffer key;
  char* lower = luaL_buffinitsize(L, &key, length);
  for (size_t i = 0; i < length; ++i)
    lower[i] = char(std::tolower(static_cast<unsigned char>(name[i])));
  luaL_pushresultsize(&key, length);
  lua_pushvalue(L, 2);
  lua_rawget(L, lua_upvalueindex(2));
  if (lua_toboolean(L, -1)) return 0;
  lua_pop(L, 1);
  lua_pushvalue(L, lua_upvalueindex(1));
  lua_pushvalue(L, 1);
  lua_call(L, 1, 0);
  lua_pushvalue(L, 2);
  lua_pushboolean(L, 1);
  lua_rawset(L, lua_upvalueindex(2));
  return 0;
}

// A class's stand-in: calling it makes an object of the class; reading it reads the class.
// Upvalue: the class.
int constructThroughStandIn(lua_State* L) {
  lua_pushvalue(L, lua_upvalueindex(1));
  lua_replace(L, 1);
  lua_call(L, lua_gettop(L) - 1, LUA_MULTRET);
  return lua_gettop(L);
}

// Upvalue: the class's name.
int refuseClassChange(lua_State* L) {
  return luaL_error(L, "the class '%s' cannot be changed here",
                    lua_tostring(L, lua_upvalueindex(1)));
}

// The binding library's classes are user data whose metatable makes their objects when called.
bool isBoundClass(lua_State* L, int i) {
  if (lua_type(L, i) != LUA_TUSERDATA || !lua_getmetatable(L, i)) return false;
  lua_pushliteral(L, "__call");
  lua_rawget(L, -2);
  const bool bound = lua_tocfunction(L, -1) == &luabind::detail::class_rep::constructor_dispatcher;
  lua_pop(L, 2);
  return bound;
}

// Replaces the class on top of the stack with its stand-in.
void pushClassStandIn(lua_State* L, const char* name) {
  const int theClass = lua_gettop(L);
  lua_newtable(L);
  lua_newtable(L);
  lua_pushvalue(L, theClass);
  lua_pushcclosure(L, constructThroughStandIn, 1);
  lua_setfield(L, -2, "__call");
  lua_pushvalue(L, theClass);
  lua_setfield(L, -2, "__index");
  lua_pushstring(L, name);
  lua_pushcclosure(L, refuseClassChange, 1);
  lua_setfield(L, -2, "__newindex");
  lua_pushboolean(L, 0);
  lua_setfield(L, -2, "__metatable");
  lua_setmetatable(L, -2);
  lua_remove(L, theClass);
}

// Replaces the table on top of the stack with a copy of its fields.
void pushTableCopy(lua_State* L) {
  const int source = lua_gettop(L);
  lua_newtable(L);
  lua_pushnil(L);
  while (lua_next(L, source)) {
    lua_pushvalue(L, -2);
    lua_insert(L, -2);
    lua_rawset(L, -4);
  }
  lua_remove(L, source);
}

}  // namespace

CLuaSandbox* CLuaSandbox::of(const CLuaState& state) { return state.m_heap->sandbox; }

CLuaSandbox::CLuaSandbox(CLuaState& target, size_t cap) : state(&target), memoryCap(cap) {
  CLuaStackRestore restore(target, target.getTop());
  target.newTable();
  environment = CLuaObject(&target, "");
  openBaseLibrary();
  for (const char* library : {LUA_STRLIBNAME, LUA_MATHLIBNAME, LUA_COLIBNAME}) copyLibrary(library);
  openTableLibrary();
  CLuaHeap& heap = *target.m_heap;
  previousLimit = heap.sandboxLimit;
  previousCap = heap.sandboxCap;
  const size_t now = heap.total();
  heap.sandboxLimit = now + std::min(cap, SIZE_MAX - now);
  heap.sandboxCap = cap;
  previousBox = heap.sandbox;
  heap.sandbox = this;
}

CLuaSandbox::~CLuaSandbox() {
  if (state.isNull()) return;
  CLuaHeap& heap = *state->m_heap;
  heap.sandboxLimit = previousLimit;
  heap.sandboxCap = previousCap;
  heap.sandbox = previousBox;
}

void CLuaSandbox::openBaseLibrary() {
  for (const char* name : PlainBaseFunctions) importGlobal(name);
  lua_State* L = state->getState();
  environment.push();
  const int box = lua_gettop(L);
  lua_pushvalue(L, box);
  lua_setfield(L, box, "_G");
  setBoxFunction("setmetatable", boxSetMetatable, "setmetatable");
  setBoxFunction("getmetatable", boxGetMetatable, "getmetatable");
  setBoxFunction("collectgarbage", boxCollectGarbage, "collectgarbage");
  setBoxFunction("load", boxLoad, "load");
  setBoxFunction("loadstring", boxLoad, "loadstring");
  setBoxFunction("loadfile", boxLoadFile, "loadfile");
  lua_getfield(L, box, "loadfile");
  if (lua_isfunction(L, -1)) {
    lua_pushcclosure(L, boxDoFile, 1);
    lua_pushvalue(L, -1);
    lua_setfield(L, box, "dofile");
    lua_newtable(L);
    lua_pushcclosure(L, boxRequire, 2);
    lua_setfield(L, box, "require");
  } else {
    lua_pop(L, 1);
  }
  lua_settop(L, box - 1);
}

// Upvalues of the box's function: the state's function of that name, the box's globals.
void CLuaSandbox::setBoxFunction(const char* name, int (*function)(lua_State*),
                                 const char* original) {
  lua_State* L = state->getState();
  lua_getglobal(L, original);
  if (!lua_isfunction(L, -1)) {
    lua_pop(L, 1);
    return;
  }
  environment.push();
  lua_pushcclosure(L, function, 2);
  environment.push();
  lua_insert(L, -2);
  lua_setfield(L, -2, name);
  lua_pop(L, 1);
}

void CLuaSandbox::openTableLibrary() {
  lua_State* L = state->getState();
  CLuaStackRestore restore(*state, state->getTop());
  state->ensureRoom(3);
  environment.push();
  pushTableLibrary(L);
  lua_getfield(L, -1, "unpack");
  lua_setfield(L, -3, "unpack");
  lua_setfield(L, -2, LUA_TABLIBNAME);
}

void CLuaSandbox::copyLibrary(const char* name) {
  lua_State* L = state->getState();
  lua_getglobal(L, name);
  const bool library = lua_istable(L, -1);
  lua_pop(L, 1);
  if (library) importGlobal(name);
}

void CLuaSandbox::importGlobal(const char* name) {
  if (state.isNull() || !environment.isValid()) return;
  lua_State* L = state->getState();
  CLuaStackRestore restore(*state, state->getTop());
  state->ensureRoom(6);
  lua_getglobal(L, name);
  if (lua_isnil(L, -1)) return;
  if (lua_istable(L, -1))
    pushTableCopy(L);
  else if (isBoundClass(L, lua_gettop(L)))
    pushClassStandIn(L, name);
  environment.push();
  lua_insert(L, -2);
  lua_setfield(L, -2, name);
}

void CLuaSandbox::loadChunk(const std::string& source, const char* chunkName) {
  CLuaState& target = *state;
  CLuaHeap& heap = *target.m_heap;
  if (heap.limited) {
    // Inside a bounded run's scope, text the data names is compiled as a script's own `load`
    // compiles: a byte an instruction, and what the compiler makes (the strings the text writes
    // out) within the run's bounds. The compiler catches its own errors, refusals included.
    if (!target.chargeWork(source.size()))
      throw ELuaParseError(chunkName + std::string(": the text is past what the run may compile"));
    ++heap.protectedDepth;
    struct CDepth {
      CLuaHeap& heap;
      ~CDepth() { --heap.protectedDepth; }
    } depth{heap};
    target.loadChunk(source, chunkName);
  } else {
    target.loadChunk(source, chunkName);
  }
  // A main chunk's first upvalue is its globals.
  environment.push();
  if (!lua_setupvalue(target.getState(), -2, 1)) target.pop(1);
}

void CLuaSandbox::executeChunk(const std::string& source, const char* chunkName) {
  CLuaState& target = *state;
  loadChunk(source, chunkName);
  if (target.callProtected(0, 0) != LUA_OK) throw ELuaParseError(target.popErrorMessage());
}

}  // namespace Util
