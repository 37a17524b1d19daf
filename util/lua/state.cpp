#include "util/lua/state.h"

#include "util/files/disk.h"
#include "util/lua/guarded_base.h"
#include "util/lua/heap.h"
#include "util/lua/hidden_work.h"
#include "util/lua/metered_strings.h"
#include "util/lua/object.h"

#include <lua.hpp>
#include <luabind/detail/class_rep.hpp>
#include <luabind/detail/object_rep.hpp>
#include <luabind/make_function.hpp>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cxxabi.h>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <typeinfo>
#include <utility>

namespace Util {

namespace {

// Lua places user data 8 bytes past a 16-byte boundary (its header is 40 bytes long), but the
// binding library keeps objects there that need 16. Every block Lua gets is therefore moved
// by the same shift, measured once, that brings user data onto a 16-byte boundary.
constexpr size_t UserDataAlignment = 16;

// The interpreter answers a refused block with a full collection, then asks for the block again.
// Refused again, the collection walked the whole heap for nothing: the script's budget pays for
// that walk, as for one it asks for (a script catching the error in a loop would otherwise walk
// the heap at every instruction).
bool refuseBlock(CLuaHeap& heap, void* block, size_t newSize) {
  if (heap.refusedBlock != block || heap.refusedSize != newSize) {
    heap.refusedBlock = block;
    heap.refusedSize = newSize;
    return true;
  }
  heap.refusedSize = 0;
  chargeHeapWalk(heap);
  return true;
}

// Only growth is refused, and only inside a bounded call: the interpreter counts on shrinking to
// succeed, and native code has no protected call to land in. Growth spends the budget too, as
// the copy that fills it does: joining two huge strings is one instruction of the script. Past
// a bound, a small block is granted and the count hook stops the script (see LargeBlock).
bool refuseGrowth(CLuaHeap& heap, void* block, size_t growth, size_t newSize) {
  if (!heap.bounded()) return false;
  const bool large = growth >= LargeBlock;
  if (growth > heap.memoryLeft()) {
    if (!large) {
      heap.overruns.memoryPending = true;
      return false;
    }
    heap.overruns.memory = true;
    return refuseBlock(heap, block, newSize);
  }
  return !heap.spend(growth / BytesPerInstruction) && large;
}

// A string's block holds its header, its bytes and a terminating zero. Past the cap, a large one
// is refused at once (a refusal the script may catch); a smaller one may be native code's (a
// message a bound library builds), which a refusal would leave by a jump over its C++ frames:
// it is made, and the count hook stops the script at its next call.
bool refuseString(CLuaHeap& heap, size_t blockSize) {
  if (!heap.bounded() || blockSize <= heap.stringHeader + MaxScriptString + 1) return false;
  if (blockSize < LargeBlock) {
    if (!heap.overruns.made) {
      heap.overruns.made = true;
      heap.madeOverrun =
          "it made a string longer than its cap of " + std::to_string(MaxScriptString) + " bytes";
    }
    return false;
  }
  heap.overruns.string = true;
  return refuseBlock(heap, nullptr, blockSize);
}

// The watch of what scripts make (heap.work) keeps a word of its own before each block.
uint64_t& watchWordOf(char* base, const CLuaHeap& heap) {
  return *reinterpret_cast<uint64_t*>(base + heap.shift - sizeof(uint64_t));
}

void* allocateShifted(void* data, void* block, size_t oldSize, size_t newSize) {
  CLuaHeap& heap = *static_cast<CLuaHeap*>(data);
  CLuaHiddenWork* const work = heap.work.get();
  if (work) work->settle(heap);
  // Without a block, the old size is the kind of object being made.
  const size_t held = block ? oldSize : 0;
  char* base = block ? static_cast<char*>(block) - heap.shift : nullptr;
  if (newSize == 0) {
    if (work && block) work->freed(watchWordOf(base, heap));
    std::free(base);
    heap.used -= held;
    return nullptr;
  }
  if (!block && oldSize == LUA_TSTRING && refuseString(heap, newSize)) return nullptr;
  if (!block && work && !work->mayMake(heap, oldSize, newSize)) {
    refuseBlock(heap, block, newSize);
    return nullptr;
  }
  if (newSize > held && refuseGrowth(heap, block, newSize - held, newSize)) return nullptr;
  // A block that grows or shrinks is no hash part (the interpreter makes those anew): one taken
  // for one by its first size is watched no longer.
  if (block && work) {
    work->freed(watchWordOf(base, heap));
    watchWordOf(base, heap) = 0;
  }
  char* grown = static_cast<char*>(std::realloc(base, newSize + heap.shift));
  if (!grown) return nullptr;
  heap.used = heap.used - held + newSize;
  // A block granted after a collection: the next refusal is a new one.
  if (newSize > held) heap.refusedSize = 0;
  if (!block && work) work->made(heap, grown + heap.shift, oldSize, newSize);
  return grown + heap.shift;
}

// The watch of what scripts make keeps a word before each block: a shift of at least a word.
size_t measureUserDataShift() {
  CLuaHeap none;
  lua_State* probe = lua_newstate(allocateShifted, &none);
  if (!probe) return 0;
  const auto address = reinterpret_cast<uintptr_t>(lua_newuserdata(probe, 1));
  lua_close(probe);
  const size_t shift = (UserDataAlignment - address % UserDataAlignment) % UserDataAlignment;
  return shift >= sizeof(uint64_t) ? shift : shift + UserDataAlignment;
}

size_t measureStringHeader() {
  CLuaHeap none;
  lua_State* probe = lua_newstate(allocateShifted, &none);
  if (!probe) return 0;
  // No collection may free anything between the two counts.
  lua_gc(probe, LUA_GCSTOP, 0);
  const size_t before = none.used;
  const char text[] = "a string long enough to be made as a block of its own, never shared";
  lua_pushlstring(probe, text, sizeof text - 1);
  const size_t header = none.used - before - sizeof text;
  lua_close(probe);
  return header;
}

}  // namespace

CLuaHeap& heapOf(lua_State* L) {
  void* data = nullptr;
  lua_getallocf(L, &data);
  return *static_cast<CLuaHeap*>(data);
}

namespace {

// A small block took what scripts hold past the cap: unless a collection brings it back under,
// the script stops, and every instruction fails from there on (a script that catches the error
// would otherwise grow a little more at each catch).
void stopPastMemoryCap(lua_State* L, CLuaHeap& heap) {
  heap.overruns.memoryPending = false;
  if (!heap.overruns.memoryStopped) {
    if (heap.total() <= heap.memoryLimit) return;
    lua_gc(L, LUA_GCCOLLECT, 0);
    if (heap.total() <= heap.memoryLimit) return;
    heap.overruns.memory = true;
    heap.overruns.memoryStopped = true;
  }
  lua_sethook(L, countInstructions, LUA_MASKCOUNT, 1);
  luaL_error(L, "not enough memory");
}

}  // namespace

void stopScript(lua_State* L, const char* message) {
  lua_sethook(L, countInstructions, LUA_MASKCOUNT, 1);
  luaL_error(L, "%s", message);
}

void settleCaughtError(lua_State* L) {
  CLuaHeap& heap = heapOf(L);
  if (!heap.bounded()) return;
  if (!heap.stopped()) {
    heap.forgetRefusals();
    return;
  }
  lua_sethook(L, countInstructions, LUA_MASKCOUNT, 1);
  lua_error(L);
}

void countInstructions(lua_State* L, lua_Debug*) {
  CLuaHeap& heap = heapOf(L);
  // Threads made inside a scope keep the hook after it: they run unbounded again.
  if (!heap.bounded()) return;
  if (heap.overruns.memoryPending || heap.overruns.memoryStopped) stopPastMemoryCap(L, heap);
  if (heap.work) heap.work->audit(heap, L);
  if (heap.overruns.made) {
    stopScript(L, heap.madeOverrun.c_str());
    return;
  }
  if ((heap.watcher || heap.givenUp) && !keepsRunning(heap)) {
    stopScript(L, "the runs were given up");
    return;
  }
  // Each thread runs with the count it was given; coroutines inherit theirs.
  const uint64_t counted = uint64_t(lua_gethookcount(L));
  if (!heap.spend(counted)) {
    stopScript(L, "instruction budget exceeded");
    return;
  }
  if (pastDeadline(heap)) {
    stopScript(L, "time limit exceeded");
    return;
  }
  const int interval = hookInterval(heap);
  if (uint64_t(interval) != counted) lua_sethook(L, countInstructions, LUA_MASKCOUNT, interval);
}

namespace {

int reportPanic(lua_State* L) {
  const char* message = lua_tostring(L, -1);
  std::fprintf(stderr, "PANIC: unprotected error in call to Lua API (%s)\n",
               message ? message : "error object is not a string");
  return 0;
}

lua_State* newAlignedLuaState(CLuaHeap& heap) {
  // malloc's blocks are 16-byte aligned, so one shift serves every block.
  static size_t shift = measureUserDataShift();
  static size_t stringHeader = measureStringHeader();
  heap.shift = shift;
  heap.stringHeader = stringHeader;
  lua_State* state = lua_newstate(allocateShifted, &heap);
  if (state) lua_atpanic(state, reportPanic);
  return state;
}

const char* const RefCounterClassName = "CRefCounter";

// What an engine object a script holds (a shade node with its operands, a texture's record, a
// shader value) keeps alive outside the Lua heap, counted against the memory cap of the script's
// runs: the user data holding it is only a pointer.
constexpr size_t HeldBytesPerObject = 256;

// Largest error text a native function can hand to Lua; longer texts are cut.
constexpr size_t MaxNativeErrorText = 8192;

struct CChunkReader {
  const std::string* source;
  bool done;
};

const char* readWholeChunk(lua_State*, void* data, size_t* size) {
  CChunkReader* reader = static_cast<CChunkReader*>(data);
  if (reader->done) {
    *size = 0;
    return nullptr;
  }
  reader->done = true;
  *size = reader->source->size();
  return reader->source->data();
}

int getTableThunk(lua_State* L) {
  lua_gettable(L, 1);
  return 1;
}

int setTableThunk(lua_State* L) {
  lua_settable(L, 1);
  return 0;
}

// Only a plain table can be indexed without any chance of a script error.
bool isPlainTable(lua_State* L, int i) {
  if (!lua_istable(L, i)) return false;
  if (!lua_getmetatable(L, i)) return true;
  lua_pop(L, 1);
  return false;
}

// Compiling is native work of a few nanoseconds for each byte of text, comments and blanks
// included, whatever the chunk: a bounded run pays an instruction per byte.
void chargeCompiling(lua_State* L, int64_t textBytes) {
  if (textBytes > 0) chargeScriptWork(L, uint64_t(textBytes));
}

// The base library's loaders with their mode argument forced to text: compiled chunks skip
// the compiler's checks and the interpreter has no verifier. Upvalue 1 is the original
// function, upvalue 2 the position of its mode argument.
int loadTextOnly(lua_State* L) {
  const int modeArgument = int(lua_tointeger(L, lua_upvalueindex(2)));
  if (lua_gettop(L) < modeArgument) lua_settop(L, modeArgument);
  lua_pushliteral(L, "t");
  lua_replace(L, modeArgument);
  lua_pushvalue(L, lua_upvalueindex(1));
  lua_insert(L, 1);
  lua_call(L, lua_gettop(L) - 1, LUA_MULTRET);
  return lua_gettop(L);
}

// A reader function's piece, charged as the compiler reads it: a reader may hand the same
// short string back for ever. Upvalue: the script's reader.
int chargedPiece(lua_State* L) {
  lua_settop(L, 0);
  lua_pushvalue(L, lua_upvalueindex(1));
  lua_call(L, 0, 1);
  const int type = lua_type(L, 1);
  if (type == LUA_TSTRING || type == LUA_TNUMBER) {
    size_t length = 0;
    lua_tolstring(L, 1, &length);
    chargeCompiling(L, int64_t(length));
  }
  return 1;
}

// load and loadstring.
int loadStringTextOnly(lua_State* L) {
  if (lua_type(L, 1) == LUA_TSTRING) {
    chargeCompiling(L, int64_t(lua_rawlen(L, 1)));
  } else if (lua_type(L, 1) == LUA_TFUNCTION) {
    lua_pushvalue(L, 1);
    lua_pushcclosure(L, chargedPiece, 1);
    lua_replace(L, 1);
  }
  const int results = loadTextOnly(L);
  // The compiler catches what its reader raised, a stop included.
  if (results == 2 && lua_isnil(L, -2)) settleCaughtError(L);
  return results;
}

// Scripts come with data: a name that is a pipe or a device (standard input when none is
// given) would hold the program up until someone writes to it.
void checkRegularFileArgument(lua_State* L, const char* functionName) {
  const char* fileName = lua_tostring(L, 1);
  if (!fileName)
    luaL_error(L, "%s: a file name is needed (standard input is not read)", functionName);
  if (isSpecialFile(fileName))
    luaL_error(L, "%s: '%s' is not a regular file", functionName, fileName);
}

// A file's text read piece by piece, each piece charged as the compiler takes it: a file's size
// says nothing of what it holds (those of /proc say 0). As the interpreter's own loader, a byte
// order mark is skipped and a first line starting with '#' is read as an empty line.
struct CFileReader {
  std::FILE* file = nullptr;
  bool first = true;
  bool skippingLine = false;
  char buffer[16384];
};

const char* readFilePiece(lua_State* L, void* data, size_t* size) {
  CFileReader& reader = *static_cast<CFileReader*>(data);
  for (;;) {
    size_t length = std::fread(reader.buffer, 1, sizeof reader.buffer, reader.file);
    if (length == 0) {
      *size = 0;
      return nullptr;
    }
    chargeCompiling(L, int64_t(length));
    const char* piece = reader.buffer;
    if (reader.first) {
      reader.first = false;
      if (length >= 3 && std::memcmp(piece, "\xEF\xBB\xBF", 3) == 0) {
        piece += 3;
        length -= 3;
      }
      reader.skippingLine = length > 0 && *piece == '#';
    }
    if (reader.skippingLine) {
      const char* end = static_cast<const char*>(std::memchr(piece, '\n', length));
      if (!end) continue;
      reader.skippingLine = false;
      length -= size_t(end - piece);
      piece = end;
    }
    if (length == 0) continue;
    *size = length;
    return piece;
  }
}

// Compiles the file as text, leaving the function, or the error's message, on top.
int loadTextFile(lua_State* L, const char* fileName) {
  lua_pushfstring(L, "@%s", fileName);
  CFileReader reader;
  reader.file = std::fopen(fileName, "r");
  if (!reader.file) {
    lua_pushfstring(L, "cannot open %s: %s", fileName, std::strerror(errno));
    lua_remove(L, -2);
    return LUA_ERRFILE;
  }
  int status = lua_load(L, readFilePiece, &reader, lua_tostring(L, -1), "t");
  const bool readFailed = std::ferror(reader.file) != 0;
  std::fclose(reader.file);
  if (readFailed && status == LUA_OK) {
    lua_pop(L, 1);
    lua_pushfstring(L, "cannot read %s", fileName);
    status = LUA_ERRFILE;
  }
  lua_remove(L, -2);
  return status;
}

int doFileTextOnly(lua_State* L) {
  checkRegularFileArgument(L, "dofile");
  lua_settop(L, 1);
  if (loadTextFile(L, lua_tostring(L, 1)) != LUA_OK) {
    settleCaughtError(L);
    return lua_error(L);
  }
  lua_call(L, 0, LUA_MULTRET);
  return lua_gettop(L) - 1;
}

// As the base library's loadfile (file name, mode, environment), text only: a file refused
// gives nil and the message.
int loadFileTextOnly(lua_State* L) {
  const char* fileName = lua_tostring(L, 1);
  if (!fileName || isSpecialFile(fileName)) {
    lua_pushnil(L);
    if (fileName)
      lua_pushfstring(L, "loadfile: '%s' is not a regular file", fileName);
    else
      lua_pushliteral(L, "loadfile: a file name is needed (standard input is not read)");
    return 2;
  }
  const bool environment = !lua_isnone(L, 3);
  if (loadTextFile(L, fileName) != LUA_OK) {
    settleCaughtError(L);
    lua_pushnil(L);
    lua_insert(L, -2);
    return 2;
  }
  if (environment) {
    lua_pushvalue(L, 3);
    if (!lua_setupvalue(L, -2, 1)) lua_pop(L, 1);
  }
  return 1;
}

void restrictLoaderToText(lua_State* L, const char* name, int modeArgument, lua_CFunction wrapper) {
  lua_getglobal(L, name);
  if (!lua_isfunction(L, -1)) {
    lua_pop(L, 1);
    return;
  }
  lua_pushinteger(L, modeArgument);
  lua_pushcclosure(L, wrapper, 2);
  lua_setglobal(L, name);
}

// Longest argument text quoted in a binding error, and how many arguments are listed.
constexpr size_t MaxQuotedText = 40;
constexpr int MaxListedArguments = 8;

// Replaces the value on top of the stack with a short text for an error message.
void replaceWithArgumentText(lua_State* L) {
  switch (lua_type(L, -1)) {
    case LUA_TSTRING: {
      size_t length = 0;
      const char* text = lua_tolstring(L, -1, &length);
      lua_pushliteral(L, "'");
      lua_pushlstring(L, text, std::min(length, MaxQuotedText));
      lua_pushstring(L, length > MaxQuotedText ? "...'" : "'");
      lua_concat(L, 3);
      break;
    }
    case LUA_TNUMBER:
      lua_pushvalue(L, -1);
      lua_tostring(L, -1);
      break;
    case LUA_TBOOLEAN:
      lua_pushstring(L, lua_toboolean(L, -1) ? "true" : "false");
      break;
    case LUA_TUSERDATA: {
      // Objects of bound classes are named by their class.
      luabind::detail::object_rep* object = luabind::detail::get_instance(L, -1);
      if (object && object->crep())
        lua_pushstring(L, object->crep()->name());
      else
        lua_pushstring(L, luaL_typename(L, -1));
      break;
    }
    default:
      lua_pushstring(L, luaL_typename(L, -1));
      break;
  }
  lua_remove(L, -2);
}

// Message handler of the wrapper's protected calls. The binding layer's functions raise their
// errors (no overload matches the arguments, an engine exception) without the script position
// or the values passed; both are added so that a script author finds the faulty call. Errors
// from anywhere else pass unchanged: they carry their own position or were raised on purpose.
int describeBindingError(lua_State* L) {
  lua_Debug raiser;
  if (lua_type(L, 1) != LUA_TSTRING || !lua_getstack(L, 1, &raiser) ||
      !lua_getinfo(L, "f", &raiser))
    return 1;
  const bool fromBinding = luabind::detail::is_luabind_function(L, -1);
  lua_pop(L, 1);
  if (!fromBinding || !lua_checkstack(L, 2 * MaxListedArguments + 8)) return 1;

  const int base = lua_gettop(L);
  lua_Debug caller;
  for (int level = 2; lua_getstack(L, level, &caller); ++level)
    if (lua_getinfo(L, "Sl", &caller) && caller.currentline > 0) {
      lua_pushfstring(L, "%s:%d: ", caller.short_src, caller.currentline);
      break;
    }
  lua_pushvalue(L, 1);
  lua_pushliteral(L, "\nArguments: (");
  for (int n = 1; n <= MaxListedArguments && lua_getlocal(L, &raiser, n); ++n) {
    replaceWithArgumentText(L);
    if (n > 1) {
      lua_pushliteral(L, ", ");
      lua_insert(L, -2);
    }
  }
  lua_pushliteral(L, ")");
  lua_concat(L, lua_gettop(L) - base);
  return 1;
}

const void* metatableIdentity(lua_State* L, int i) {
  if (lua_type(L, i) != LUA_TUSERDATA || !lua_getmetatable(L, i)) return nullptr;
  const void* identity = lua_topointer(L, -1);
  lua_pop(L, 1);
  return identity;
}

}  // namespace

int CLuaState::nativeTrampoline(lua_State* L) {
  const CNativeBinding& binding =
      *static_cast<const CNativeBinding*>(lua_touserdata(L, lua_upvalueindex(1)));
  return callNative(binding.function, *binding.state, L);
}

void CLuaState::keepNativeFailure() noexcept {
  char* const text = m_nativeFailure.get();
  try {
    throw;
  } catch (const std::exception& e) {
    std::strncpy(text, e.what(), MaxNativeErrorText - 1);
    text[MaxNativeErrorText - 1] = '\0';
  } catch (...) {
    // Unknown exceptions must not cross the interpreter's C frames either.
    std::strcpy(text, "unknown native exception");
  }
}

// The text is copied off the state first: the push may run a collection, whose finalizers may
// call native functions that fail in turn and keep their own text there.
void CLuaState::raiseNativeFailure(lua_State* L, CLuaState& state, bool threw, int results) {
  char text[MaxNativeErrorText];
  if (threw) {
    std::memcpy(text, state.m_nativeFailure.get(), MaxNativeErrorText);
  } else {
    std::snprintf(text, MaxNativeErrorText,
                  "native function returned %d results with %d values on the stack", results,
                  lua_gettop(L));
  }
  // The error discards the whole frame anyway; emptying it first leaves room for the message
  // even when the function failed for want of stack.
  lua_settop(L, 0);
  lua_pushstring(L, text);
  lua_error(L);
  std::abort();  // lua_error does not return
}

// "__gc" of ref-counted user data: drops the reference the user data holds, once. It runs on
// whichever thread (coroutine) the collector happens to work in.
int CLuaState::releaseRefCounter(lua_State* L) {
  CLuaState* state = CLuaState::fromLuaState(L);
  // A script may call the metamethod by hand with anything: only our own boxes are touched.
  if (!state || metatableIdentity(L, 1) != state->m_refCounterClass) return 0;
  CRefCounter** box = static_cast<CRefCounter**>(lua_touserdata(L, 1));
  CRefCounter* object = *box;
  if (object) {
    *box = nullptr;
    state->releaseForScripts(HeldBytesPerObject);
    object->release();
  }
  return 0;
}

CLuaState::CLuaState() : m_heap(new CLuaHeap), m_nativeFailure(new char[MaxNativeErrorText]) {
  m_heap->owner = this;
  m_heap->work = std::make_unique<CLuaHiddenWork>();
  m_state = newAlignedLuaState(*m_heap);
  if (!m_state) throw ELuaException("Not enough memory to create a lua state");
  // registry[this] = { classes = {} }
  lua_pushlightuserdata(m_state, this);
  lua_newtable(m_state);
  lua_pushstring(m_state, "classes");
  lua_newtable(m_state);
  lua_rawset(m_state, -3);
  lua_rawset(m_state, LUA_REGISTRYINDEX);
  // registry[lua_State] = this
  lua_pushlightuserdata(m_state, m_state);
  lua_pushlightuserdata(m_state, this);
  lua_rawset(m_state, LUA_REGISTRYINDEX);

  m_refCounterClass = registerClassTable(RefCounterClassName);
  pushClassTable(m_refCounterClass);
  lua_pushstring(m_state, "__gc");
  lua_pushcfunction(m_state, releaseRefCounter);
  lua_rawset(m_state, -3);
  lua_pop(m_state, 1);

  reserveReferences();
  addSlots();

  // The name of the metatable field read on every field of a script's table that has one.
  lua_pushliteral(m_state, "__index");
  m_indexName = luaL_ref(m_state, LUA_REGISTRYINDEX);

  lua_pushglobaltable(m_state);
  m_globals.reset(new CLuaObject(this, ""));
  lua_pushvalue(m_state, LUA_REGISTRYINDEX);
  m_registry.reset(new CLuaObject(this, "registry"));
}

CLuaState::~CLuaState() { close(); }

// The names of fields read, and the references of native code using the interpreter's own
// calls, are registry references, pushed on every use of the value. The registry finds the integer
// keys of its array part by indexing, and others by hashing: its array part is grown once here, by
// taking a run of references and giving them back, so that the references taken later reuse those
// keys. (Keys given back hold the links of the list of free references: they stay in the array
// part.)
void CLuaState::reserveReferences() {
  constexpr int Reserved = 256;
  // The keys a reference would take next: those past the registry's array.
  const int first = int(lua_rawlen(m_state, LUA_REGISTRYINDEX)) + 1;
  for (int ref = first; ref < first + Reserved; ++ref) {
    lua_pushboolean(m_state, 1);
    lua_rawseti(m_state, LUA_REGISTRYINDEX, ref);
  }
  // Given back from the last, so that the first taken again is the lowest.
  for (int ref = first + Reserved - 1; ref >= first; --ref)
    luaL_unref(m_state, LUA_REGISTRYINDEX, ref);
}

void CLuaState::close() {
  m_globals.reset();
  m_registry.reset();
  if (m_state) {
    lua_State* state = m_state;
    lua_close(state);
    m_state = nullptr;
  }
  for (CFieldName& name : m_fieldNames) name = CFieldName();
  for (uint8_t& way : m_fieldNameOlder) way = 0;
  m_stores.clear();
  m_freeSlots.clear();
  m_slotCount = 0;
  m_storeTop = 0;
  while (m_idBlocks) {
    void* const block = m_idBlocks;
    m_idBlocks = *static_cast<void**>(block);
    ::operator delete(block);
  }
}

void CLuaState::openStandardLibraries() {
  CLuaStackRestore restore(*this, getTop());
  ensureRoom(4);
  luaL_requiref(m_state, "_G", luaopen_base, 1);
  restrictLoaderToText(m_state, "load", 3, loadStringTextOnly);
  // The compatibility alias of load, present when the interpreter was built with it.
  restrictLoaderToText(m_state, "loadstring", 3, loadStringTextOnly);
  lua_pushcfunction(m_state, loadFileTextOnly);
  lua_setglobal(m_state, "loadfile");
  lua_pushcfunction(m_state, doFileTextOnly);
  lua_setglobal(m_state, "dofile");
  luaL_requiref(m_state, LUA_COLIBNAME, luaopen_coroutine, 1);
  luaL_requiref(m_state, LUA_STRLIBNAME, luaopen_string, 1);
  lua_settop(m_state, restore.getTop());
  guardBaseLibrary(m_state);
  meterStringLibrary(m_state);

  // The math library makes a new table: fields registered before it (math.fromHex) are
  // carried over into it.
  lua_getglobal(m_state, LUA_MATHLIBNAME);
  const int previous = getTop();
  luaL_requiref(m_state, LUA_MATHLIBNAME, luaopen_math, 1);
  if (!lua_istable(m_state, previous)) return;
  lua_pushnil(m_state);
  while (lua_next(m_state, previous)) {
    lua_pushvalue(m_state, -2);
    lua_rawget(m_state, previous + 1);
    const bool taken = !lua_isnil(m_state, -1);
    lua_pop(m_state, 1);
    if (taken) {
      lua_pop(m_state, 1);
      continue;
    }
    lua_pushvalue(m_state, -2);
    lua_insert(m_state, -2);
    lua_rawset(m_state, previous + 1);
  }
}

int CLuaState::getRegistryIndex() { return LUA_REGISTRYINDEX; }

int CLuaState::getUpvalueIndex(int n) {
  // A function with upvalues is always a closure: the trampoline's own upvalue comes first.
  return lua_upvalueindex(n + 1);
}

CLuaState* CLuaState::fromLuaState(lua_State* L) {
  // Coroutines share the registry; the mapping is kept for the main thread.
  lua_rawgeti(L, LUA_REGISTRYINDEX, LUA_RIDX_MAINTHREAD);
  lua_State* mainThread = lua_tothread(L, -1);
  lua_pop(L, 1);
  lua_pushlightuserdata(L, mainThread);
  lua_rawget(L, LUA_REGISTRYINDEX);
  CLuaState* state = static_cast<CLuaState*>(lua_touserdata(L, -1));
  lua_pop(L, 1);
  return state;
}

// ---------------------------------------------------------------------------------------------
// Chunks

int CLuaState::loadChunk(const std::string& source, const char* chunkName) {
  ensureRoom();
  CChunkReader reader{&source, false};
  // Text only: compiled chunks bypass the compiler's checks and the interpreter has no verifier.
  const int status = lua_load(m_state, readWholeChunk, &reader, chunkName, "t");
  if (status != LUA_OK) throw ELuaParseError(popErrorMessage());
  return status;
}

void CLuaState::executeChunk(const std::string& source, const char* chunkName) {
  loadChunk(source, chunkName);
  if (callProtected(0, LUA_MULTRET) != LUA_OK) throw ELuaParseError(popErrorMessage());
}

int CLuaState::callProtected(int nArgs, int nResults) {
  ensureRoom();
  const int handler = getTop() - nArgs;
  lua_pushcfunction(m_state, describeBindingError);
  lua_insert(m_state, handler);
  const int status = pcall(nArgs, nResults, handler);
  lua_remove(m_state, handler);
  return status;
}

// ---------------------------------------------------------------------------------------------
// CLuaObject's reads and calls

// Stores are filled in blocks of places: a block is nils pushed on the last store, which a new
// store follows once full. A store takes its whole stack when made: the collector, which shrinks
// a stack larger than its use, never moves it (so never makes memory in a bounded run), and no
// read made on it asks for room. Room for every slot is kept in the list, so giving one back never
// allocates.
void CLuaState::addSlots() {
  constexpr int Block = 64;
  if (m_stores.empty() || m_storeTop + Block > StorePlaces) {
    ensureRoom();
    m_stores.reserve(m_stores.size() + 1);
    lua_State* const store = lua_newthread(m_state);
    luaL_ref(m_state, LUA_REGISTRYINDEX);
    if (!lua_checkstack(store, StorePlaces + StoreRoom)) throwStackOverflow();
    // The first store's first places keep the field names.
    m_storeTop = m_stores.empty() ? int(FieldNameSlots) : 0;
    lua_settop(store, m_storeTop);
    m_stores.push_back(store);
  }
  lua_State* const store = m_stores.back();
  lua_settop(store, m_storeTop + Block);
  m_freeSlots.reserve(m_slotCount + Block);
  const int first = int(m_stores.size() - 1) << StoreBits | m_storeTop;
  // The lowest is taken first.
  for (int slot = first + Block; slot > first; --slot) m_freeSlots.push_back(slot);
  m_storeTop += Block;
  m_slotCount += Block;
}

int CLuaState::pushFieldOf(int type, const char* key, size_t length) {
  lua_State* const L = m_state;
  if (type == LUA_TTABLE) {
    // The table's own field, when it has one, is what the interpreter reads whatever its
    // metatable holds: one raw read, the metatable asked for only when the field is nil.
    pushFieldName(L, key, length);
    lua_rawget(L, -2);
    const int field = lua_type(L, -1);
    if (field != LUA_TNIL || !lua_getmetatable(L, -2)) return field;
    lua_pop(L, 2);
  }
  const int pushed = pushFieldOfTop(key, length);
  if (pushed > 1) {
    lua_replace(L, -pushed);
    lua_pop(L, pushed - 2);
  }
  return lua_type(L, -1);
}

// Inline: a table's method is read here at draw time, for every scripted shader.
inline bool CLuaState::readHeldMethod(int ref, const char* name, size_t length) {
  lua_State* const store = storeOf(ref);
  const int place = placeOf(ref);
  lua_pushcfunction(store, messageHandler);
  const int kept = pushFieldName(store, name, length);
  lua_rawget(store, place);
  int type = lua_type(store, -1);
  // An object made from a class has none of its methods of its own.
  if (type == LUA_TNIL) type = readInheritedField(store, place, name, length, kept);
  if (type != LUA_TFUNCTION) {
    lua_settop(store, -3);
    return false;
  }
  lua_pushvalue(store, place);
  return true;
}

// Raw reads along the chain, as the interpreter's own for tables: a metatable's __index table
// is read as the table was, down to a value that is not nil; a table without a metatable, or
// whose metatable has no __index, ends the read with nil. The chain's tables take one place
// above the nil's, which the value takes. Where the chain goes on otherwise (an __index that is
// a function, or a value of another type) or further than the interpreter follows it, the
// interpreter's read is needed, which also gives the errors.
int CLuaState::readInheritedField(lua_State* store, int holder, const char* name, size_t length,
                                  int kept) {
  const int found = lua_gettop(store);
  // The table's own field was the chain's first read.
  for (int depth = 1; depth < MaxIndexChain; ++depth) {
    // holder, metatable, __index, field
    int index = LUA_TNIL;
    if (lua_getmetatable(store, holder)) {
      lua_rawgeti(store, LUA_REGISTRYINDEX, m_indexName);
      lua_rawget(store, -2);
      index = lua_type(store, -1);
    }
    if (index != LUA_TTABLE) {
      lua_settop(store, found);
      return index == LUA_TNIL ? LUA_TNIL : LUA_TNONE;
    }
    if (kept != LUA_NOREF) {
      pushName(store, kept);
    } else {
      lua_pushlstring(store, name, length);
    }
    lua_rawget(store, -2);
    const int type = lua_type(store, -1);
    if (type != LUA_TNIL) {
      lua_replace(store, found);
      lua_settop(store, found);
      return type;
    }
    lua_pop(store, 1);
    lua_replace(store, found + 1);
    lua_settop(store, found + 1);
    holder = found + 1;
  }
  // A chain longer than the interpreter follows: its read refuses it.
  lua_settop(store, found);
  return LUA_TNONE;
}

// Called at draw time for every scripted shader. A table's method (its own, or its class's) is
// read where the table is held, and the handler, the method and the table are made ready there; the
// arguments go up to the store and come back above them, two moves of them in all. Otherwise the
// handler is pushed first, then the object and its method are read above it, and the three go under
// the arguments in three shifts of them. No argument is copied, and the results need no moving.
int CLuaState::callMethodHeld(int ref, int type, const char* name, int nArgs, int nResults) {
  lua_State* const L = m_state;
  const size_t length = std::strlen(name);
  if (type == LUA_TTABLE && nResults != PushOnly && nArgs <= StoreRoom - 3) {
    ensureRoom(3);
    if (readHeldMethod(ref, name, length)) {
      lua_State* const store = storeOf(ref);
      lua_xmove(L, store, nArgs);
      // handler, method, object, arguments
      lua_xmove(store, L, nArgs + 3);
      return callAboveHandler(nArgs + 1, nResults);
    }
  }
  ensureRoom(FieldReadRoom + 2);
  lua_pushcfunction(L, messageHandler);
  pushSlot(ref);
  int method;
  try {
    method = pushFieldOf(type, name, length);
  } catch (const ELuaException&) {
    lua_settop(L, -(nArgs + 3));
    throw;
  }
  if (method != LUA_TFUNCTION) return NotAFunction - method;
  if (nResults == PushOnly) return method;
  // arguments, handler, object, method
  lua_insert(L, -(nArgs + 3));
  // method, arguments, handler, object
  lua_insert(L, -(nArgs + 2));
  // method, object, arguments, handler
  lua_insert(L, -(nArgs + 3));
  // handler, method, object, arguments
  return callAboveHandler(nArgs + 1, nResults);
}

// The room is made before anything is read, so that nothing is left to take back when it cannot
// be; the interpreter keeps what was asked for while the running function lasts.
bool CLuaState::pushHeldMethodCall(int ref, const char* name, int nArgs) {
  ensureRoom(nArgs + 3);
  if (!readHeldMethod(ref, name, std::strlen(name))) return false;
  lua_xmove(storeOf(ref), m_state, 3);
  return true;
}

int CLuaState::messageHandler(lua_State* L) { return describeBindingError(L); }

std::string CLuaState::popErrorMessage() {
  const char* text = lua_tostring(m_state, -1);
  std::string message =
      text ? text : std::string("(error object is a ") + luaL_typename(m_state, -1) + " value)";
  lua_pop(m_state, 1);
  return message;
}

// ---------------------------------------------------------------------------------------------
// Stack

void CLuaState::throwStackOverflow() { throw ELuaException("Lua stack overflow"); }

void CLuaState::pushValue(int i) {
  ensureRoom();
  lua_pushvalue(m_state, i);
}

void CLuaState::pushNil() {
  ensureRoom();
  lua_pushnil(m_state);
}

void CLuaState::pushBoolean(bool value) {
  ensureRoom();
  lua_pushboolean(m_state, value ? 1 : 0);
}

void CLuaState::pushString(const char* text) {
  ensureRoom();
  lua_pushstring(m_state, text);
}

void CLuaState::pushString(const std::string& text) {
  ensureRoom();
  lua_pushlstring(m_state, text.data(), text.size());
}

void CLuaState::pushLightUserData(void* data) {
  ensureRoom();
  lua_pushlightuserdata(m_state, data);
}

void CLuaState::pushCFunction(TLuaFunction function) { pushClosure(function, 0); }

void CLuaState::pushCFunction(int (*function)(lua_State*)) {
  ensureRoom();
  lua_pushcclosure(m_state, function, 0);
}

void CLuaState::newTable() {
  ensureRoom();
  lua_newtable(m_state);
}

void CLuaState::getTable(int i) { lua_gettable(m_state, i); }
void CLuaState::setTable(int i) { lua_settable(m_state, i); }

// The interpreter reads object[key] by walking raw reads: the table's own field, else its
// metatable's __index, itself a table to read the same way, or a function called with the table
// and the key; past MAXTAGLOOP tables (100) it raises its loop error. The walk does the same with
// raw reads, which run no script code and raise no error, so that the one call into a script's
// __index function is the protected call itself, with no native frame between it and the script.
// A value that is not a table, an __index that is neither a table nor a function, or a chain
// deeper than MaxIndexChain are left to the interpreter's own read from the start: false, with
// whatever the walk pushed above the key. True with the value on top, other values under it.
__attribute__((always_inline)) inline bool CLuaState::pushIndexedByWalk(int object, int key,
                                                                        int depth) {
  lua_State* const L = m_state;
  int holder = depth == 0 ? object : key + 1;
  for (; depth < MaxIndexChain; ++depth) {
    if (lua_type(L, holder) != LUA_TTABLE) return false;
    if (!lua_getmetatable(L, holder)) {
      lua_pushvalue(L, key);
      lua_rawget(L, holder);
      return true;
    }
    // metatable, raw field (the first table is read from below the key: its metatable comes
    // straight above the key; later ones take the slot there, their metatable goes above them)
    const int metatable = depth == 0 ? key + 1 : key + 2;
    lua_pushvalue(L, key);
    lua_rawget(L, holder);
    if (lua_type(L, -1) != LUA_TNIL) return true;
    lua_rawgeti(L, LUA_REGISTRYINDEX, m_indexName);
    lua_rawget(L, metatable);
    // metatable, nil, __index: no __index leaves its nil on top
    const int index = lua_type(L, -1);
    if (index == LUA_TNIL) return true;
    if (index == LUA_TFUNCTION) {
      lua_pushvalue(L, holder);
      lua_pushvalue(L, key);
      // A metamethod is a script's code, under the bounds in force.
      if (pcall(2, 1, 0) != LUA_OK) {
        std::string message = popErrorMessage();
        lua_settop(L, key - 1);
        throw ELuaException(message);
      }
      return true;
    }
    if (index != LUA_TTABLE) return false;
    // The next table of the chain takes the slot above the key: the stack does not grow.
    lua_replace(L, key + 1);
    lua_settop(L, key + 1);
    holder = key + 1;
  }
  return false;
}

void CLuaState::protectedGetTable(int i) {
  const int table = lua_absindex(m_state, i);
  const int key = lua_gettop(m_state);
  if (!lua_checkstack(m_state, IndexWalkRoom)) {
    lua_settop(m_state, key - 1);
    throwStackOverflow();
  }
  if (pushIndexedByWalk(table, key, 0)) {
    lua_replace(m_state, key);
    lua_settop(m_state, key);
    return;
  }
  lua_settop(m_state, key);
  getThroughThunk(table);
}

// The interpreter's own read of a field, made in a native function called under the wrapper's
// protected call: for the shapes the walk leaves, those where indexing can raise an error
// without running a script's function first.
void CLuaState::getThroughThunk(int table) {
  lua_pushcfunction(m_state, getTableThunk);
  lua_pushvalue(m_state, table);
  lua_pushvalue(m_state, -3);
  // Through the wrapper's call: a metamethod is a script's code, under the bounds in force.
  if (pcall(2, 1, 0) != LUA_OK) {
    std::string message = popErrorMessage();
    lua_pop(m_state, 1);
    throw ELuaException(message);
  }
  lua_remove(m_state, -2);
}

namespace {

template <class T>
T loadBytes(const char* bytes) {
  T value;
  std::memcpy(&value, bytes, sizeof(T));
  return value;
}

// Names are mostly shorter than 16 bytes: compared here, not in a library call; from 4 bytes on
// in two words that overlap in the middle (every byte read lies within both texts).
__attribute__((always_inline)) inline bool isSameText(const char* a, const char* b, size_t length) {
  if (length < 4) {
    for (size_t i = 0; i < length; ++i)
      if (a[i] != b[i]) return false;
    return true;
  }
  if (length < 8)
    return loadBytes<uint32_t>(a) == loadBytes<uint32_t>(b) &&
           loadBytes<uint32_t>(a + length - 4) == loadBytes<uint32_t>(b + length - 4);
  if (length < 16)
    return loadBytes<uint64_t>(a) == loadBytes<uint64_t>(b) &&
           loadBytes<uint64_t>(a + length - 8) == loadBytes<uint64_t>(b + length - 8);
  return std::memcmp(a, b, length) == 0;
}

// Keys are mostly a few bytes: copied here, not in a library call, in the same overlapping words.
__attribute__((always_inline)) inline void copyText(char* to, const char* from, size_t length) {
  if (length < 4) {
    for (size_t i = 0; i < length; ++i) to[i] = from[i];
  } else if (length < 8) {
    const auto head = loadBytes<uint32_t>(from), tail = loadBytes<uint32_t>(from + length - 4);
    std::memcpy(to, &head, 4);
    std::memcpy(to + length - 4, &tail, 4);
  } else if (length < 16) {
    const auto head = loadBytes<uint64_t>(from), tail = loadBytes<uint64_t>(from + length - 8);
    std::memcpy(to, &head, 8);
    std::memcpy(to + length - 8, &tail, 8);
  } else {
    std::memcpy(to, from, length);
  }
}

// A path's text with its dots made the zero bytes that end its keys: from 8 bytes on a word at a
// time, the last word overlapping the one before (a byte done twice comes out the same).
__attribute__((always_inline)) inline void copyPathText(char* to, const char* from, size_t length) {
  if (length < 8) {
    for (size_t i = 0; i < length; ++i) to[i] = from[i] == '.' ? '\0' : from[i];
    return;
  }
  const auto undot = [](uint64_t word) {
    constexpr uint64_t Dots = 0x2e2e2e2e2e2e2e2eull, Low = 0x7f7f7f7f7f7f7f7full;
    const uint64_t dotless = word ^ Dots;
    // 0x80 in each byte that held a dot, and in no other: no carry crosses a byte.
    const uint64_t dots = ~(((dotless & Low) + Low) | dotless | Low);
    return word & ~((dots >> 7) * 0xff);
  };
  size_t i = 0;
  for (; i + 8 <= length; i += 8) {
    const uint64_t word = undot(loadBytes<uint64_t>(from + i));
    std::memcpy(to + i, &word, 8);
  }
  if (i < length) {
    const uint64_t word = undot(loadBytes<uint64_t>(from + length - 8));
    std::memcpy(to + length - 8, &word, 8);
  }
}

}  // namespace

// Interning a key (hashing it, finding it among the interpreter's strings) costs as much as the
// rest of a field read. The names a program reads are few and mostly literals: the last few are
// kept as strings in the first store, found again by their text. A set of places is picked by
// the address of the text, and a place taken only when its text is the same, so a buffer reused
// for another name never finds the old one.
inline int CLuaState::pushFieldName(lua_State* L, const char* key, size_t length) {
  return pushFieldNameAt(L, key, length, fieldNameSet(key));
}

inline int CLuaState::pushFieldNameAt(lua_State* L, const char* key, size_t length, size_t set) {
  const CFieldName* const ways = &m_fieldNames[set * FieldNameWays];
  for (size_t way = 0; way < FieldNameWays; ++way) {
    const CFieldName& slot = ways[way];
    if (slot.ref != LUA_NOREF && slot.length == length && isSameText(slot.text, key, length)) {
      pushName(L, slot.ref);
      return slot.ref;
    }
  }
  return pushNewFieldName(L, key, length, set);
}

// The key is read no further than its terminator: a byte of key is compared only after those
// before it matched bytes of the name, none of them zero.
inline int CLuaState::findShortFieldName(const char* key, size_t& length) const {
  const CFieldName* const ways = &m_fieldNames[fieldNameSet(key) * FieldNameWays];
  for (size_t way = 0; way < FieldNameWays; ++way) {
    const CFieldName& slot = ways[way];
    const size_t nameLength = slot.length;
    if (slot.ref == LUA_NOREF || nameLength >= ShortFieldName) continue;
    size_t i = 0;
    while (i <= nameLength && key[i] == slot.text[i]) ++i;
    if (i > nameLength) {
      length = nameLength;
      return slot.ref;
    }
  }
  return LUA_NOREF;
}

inline int CLuaState::measureFieldName(const char* key, size_t& length) const {
  const int name = findShortFieldName(key, length);
  if (name == LUA_NOREF) length = std::strlen(key);
  return name;
}

int CLuaState::pushNewFieldName(lua_State* L, const char* key, size_t length, size_t set) {
  uint8_t& older = m_fieldNameOlder[set];
  const size_t index = set * FieldNameWays + older;
  CFieldName& slot = m_fieldNames[index];
  lua_pushlstring(L, key, length);
  if (length >= sizeof(slot.text) || std::memchr(key, 0, length)) return LUA_NOREF;
  older = uint8_t((older + 1) % FieldNameWays);
  lua_pushvalue(L, -1);
  lua_State* const names = m_stores.front();
  lua_xmove(L, names, 1);
  slot.ref = int(index) + 1;
  lua_replace(names, slot.ref);
  std::memcpy(slot.text, key, length);
  slot.text[length] = '\0';
  slot.length = length;
  return slot.ref;
}

// The typed field reads run at draw time, where each call into the interpreter costs more than
// the work it does: the first table of the walk is read here with the fewest calls, relative to
// the top so that the caller need not ask where the top is. Its metatable's __index is read
// before its own field (both raw reads, so the order shows nowhere), which leaves __index right
// under the slot the raw field takes; a nil there becomes the table, and with the key above it
// the call is ready without moving anything. A chain of __index tables goes on in the walk.
int CLuaState::pushFieldOfTop(const char* key, size_t length) {
  lua_State* const L = m_state;
  ensureRoom(IndexWalkRoom + 1);
  if (lua_type(L, -1) == LUA_TTABLE) {
    if (!lua_getmetatable(L, -1)) {
      pushFieldName(L, key, length);
      lua_rawget(L, -2);
      return 1;
    }
    // table, metatable, __index
    lua_rawgeti(L, LUA_REGISTRYINDEX, m_indexName);
    lua_rawget(L, -2);
    const int index = lua_type(L, -1);
    if (index == LUA_TNIL || index == LUA_TFUNCTION) {
      const int name = pushFieldName(L, key, length);
      lua_rawget(L, -4);
      if (index == LUA_TNIL || lua_type(L, -1) != LUA_TNIL) return 3;
      lua_copy(L, -4, -1);
      if (name != LUA_NOREF) {
        pushName(L, name);
      } else {
        lua_pushlstring(L, key, length);
      }
      // A metamethod is a script's code, under the bounds in force.
      if (pcall(2, 1, 0) != LUA_OK) {
        std::string message = popErrorMessage();
        lua_pop(L, 1);
        throw ELuaException(message);
      }
      return 2;
    }
    if (index == LUA_TTABLE) {
      // Once the table's own field is known to be nil: table, key, __index, as the walk takes
      // the next table, from the slot above the key.
      pushFieldName(L, key, length);
      lua_pushvalue(L, -1);
      lua_rawget(L, -5);
      if (lua_type(L, -1) != LUA_TNIL) return 4;
      lua_pop(L, 1);
      lua_replace(L, -3);
      const int object = lua_gettop(L) - 2;
      if (pushIndexedByWalk(object, object + 1, 1)) return lua_gettop(L) - object;
      lua_settop(L, object);
    } else {
      lua_pop(L, 2);
    }
  }
  const int object = lua_gettop(L);
  pushFieldName(L, key, length);
  if (!pushIndexedByWalk(object, object + 1, 0)) {
    lua_settop(L, object + 1);
    getThroughThunk(object);
  }
  return lua_gettop(L) - object;
}

void CLuaState::protectedSetTable(int i) {
  if (isPlainTable(m_state, i)) {
    lua_settable(m_state, i);
    return;
  }
  const int table = lua_absindex(m_state, i);
  ensureRoom(3);
  lua_pushcfunction(m_state, setTableThunk);
  lua_insert(m_state, -3);
  lua_pushvalue(m_state, table);
  lua_insert(m_state, -3);
  if (pcall(3, 0, 0) != LUA_OK) throw ELuaException(popErrorMessage());
}
void CLuaState::insert(int i) { lua_insert(m_state, i); }
void CLuaState::remove(int i) { lua_remove(m_state, i); }
int CLuaState::getType(int i) const { return lua_type(m_state, i); }
const char* CLuaState::getTypeName(int luaType) const { return lua_typename(m_state, luaType); }
bool CLuaState::isNil(int i) const { return lua_type(m_state, i) == LUA_TNIL; }
bool CLuaState::isBoolean(int i) const { return lua_type(m_state, i) == LUA_TBOOLEAN; }
bool CLuaState::isTable(int i) const { return lua_type(m_state, i) == LUA_TTABLE; }
bool CLuaState::isFunction(int i) const { return lua_type(m_state, i) == LUA_TFUNCTION; }
bool CLuaState::isNumber(int i) const { return lua_isnumber(m_state, i) != 0; }
bool CLuaState::isString(int i) const { return lua_isstring(m_state, i) != 0; }
bool CLuaState::isUserData(int i) const { return lua_isuserdata(m_state, i) != 0; }
bool CLuaState::toBoolean(int i) const { return lua_toboolean(m_state, i) != 0; }
const char* CLuaState::toString(int i) const { return lua_tostring(m_state, i); }
void* CLuaState::toUserData(int i) const { return lua_touserdata(m_state, i); }
bool CLuaState::rawEqual(int i, int j) const { return lua_rawequal(m_state, i, j) != 0; }

// ---------------------------------------------------------------------------------------------
// Garbage collector. The incremental collector has no threshold of its own: a threshold at
// or below the heap in use asks for a full collection, as the old collector did.

int CLuaState::getGCCount() const { return lua_gc(m_state, LUA_GCCOUNT, 0); }

int CLuaState::getGCThreshold() const {
  return m_gcThreshold >= 0 ? m_gcThreshold : 2 * getGCCount();
}

void CLuaState::setGCThreshold(int kb) {
  m_gcThreshold = kb;
  if (kb <= getGCCount()) {
    lua_gc(m_state, LUA_GCCOLLECT, 0);
    m_gcThreshold = -1;
  }
}

// ---------------------------------------------------------------------------------------------
// Typed fields

bool CLuaState::getBoolField(const char* key, bool defaultValue, const char* errText) {
  const CLuaStackPop pop(*this, pushFieldOfTop(key, std::strlen(key)));
  if (isNil(-1)) return defaultValue;
  if (isBoolean(-1)) return toBoolean(-1);
  throw ELuaBadType(errText ? errText : formatString("Bad type for '%s', boolean expected", key));
}

std::string CLuaState::getStringField(const char* key, const char* defaultValue,
                                      const char* errText) {
  const CLuaStackPop pop(*this, pushFieldOfTop(key, std::strlen(key)));
  if (isNil(-1)) return defaultValue ? defaultValue : "";
  if (isString(-1)) {
    size_t length = 0;
    const char* text = lua_tolstring(m_state, -1, &length);
    return std::string(text, length);
  }
  throw ELuaBadType(errText ? errText : formatString("Bad type for '%s', string expected", key));
}

double CLuaState::getNumberField(const char* key, double defaultValue, const char* errText) {
  const CLuaStackPop pop(*this, pushFieldOfTop(key, std::strlen(key)));
  int numeric = 0;
  const double value = lua_tonumberx(m_state, -1, &numeric);
  if (numeric) return value;
  if (isNil(-1)) return defaultValue;
  throw ELuaBadType(errText ? errText : formatString("Bad type for '%s', number expected", key));
}

void CLuaState::getStringArrayField(const char* key, std::vector<std::string>& out,
                                    const char* errText) {
  CLuaStackRestore restore(*this, getTop());
  pushString(key);
  protectedGetTable(-2);
  if (isNil(-1)) {
    out.clear();
    return;
  }
  if (!isTable(-1))
    throw ELuaBadType(errText ? errText
                              : formatString("Bad type for '%s', string array expected", key));

  CLuaObject table(this, key);
  std::vector<std::string> values;
  int n = 0;
  for (CLuaEnumerator it(table); it.hasCurrent(); it.next(), ++n) {
    if (std::strcmp(it.key().getTypeName(), "number") != 0 || it.key().toNumber() != n + 1)
      throw ELuaBadType(
          errText ? errText
                  : formatString("Bad type for %s, string array expected, indices are not "
                                 "those of an array",
                                 key));
    if (!it.value().isString())
      throw ELuaBadType(
          errText ? errText
                  : formatString("Bad type for %s, string expected, element %d has type %s", key, n,
                                 it.value().getTypeName()));
    values.push_back(it.value().toString());
  }
  out.swap(values);
}

// ---------------------------------------------------------------------------------------------
// Argument checks

int CLuaState::checkArgCount(int n) {
  const int count = getTop();
  if (count != n)
    throw ELuaBadArgCount(
        formatString("Bad number of arguments '%s', function expect exactly %d arguments, "
                     "%d arguments found instead",
                     describeCFunction().c_str(), n, count));
  return count;
}

int CLuaState::checkArgCountRange(int min, int max) {
  const int count = getTop();
  if (count < min || count > max)
    throw ELuaBadArgCount(
        formatString("Bad number of arguments for function '%s', function expect from %d "
                     "to %d arguments, %d arguments found instead",
                     describeCFunction().c_str(), min, max, count));
  return count;
}

void CLuaState::checkArgIndex(int i) {
  const int count = getTop();
  if (count < i)
    throwBadArgType(
        i, formatString("<bad arg index '%d', '%d' argument were supplied>", i, count).c_str());
}

void CLuaState::checkArgType(int i, int luaType) {
  checkArgIndex(i);
  if (getType(i) != luaType) throwBadArgType(i, getTypeName(luaType));
}

void CLuaState::checkNil(int i) { checkArgType(i, LUA_TNIL); }
void CLuaState::checkBoolean(int i) { checkArgType(i, LUA_TBOOLEAN); }
void CLuaState::checkNumber(int i) { checkArgType(i, LUA_TNUMBER); }
void CLuaState::checkString(int i) { checkArgType(i, LUA_TSTRING); }
void CLuaState::checkTable(int i) { checkArgType(i, LUA_TTABLE); }
void CLuaState::checkFunction(int i) { checkArgType(i, LUA_TFUNCTION); }

void CLuaState::checkEnum(int i, int count) {
  checkNumber(i);
  const double value = toNumber(i);
  // Written so that NaN fails too.
  if (!(value >= 0 && value < count)) throwBadArgType(i, "enum value");
}

void CLuaState::checkRefCounter(int i) {
  const int count = getTop();
  if (count < i)
    throwBadArgType(
        i, formatString("<bad arg index '%d', '%d' arguments were supplied>", i, count).c_str());
  if (!isRefCounter(i)) throwBadArgType(i, RefCounterClassName);
}

std::string CLuaState::getValueText(int i) {
  if (i < 1 || i > getTop()) return "<bad index>";
  // Converting a copy keeps a number argument a number for the caller.
  ensureRoom();
  lua_pushvalue(m_state, i);
  size_t length = 0;
  const char* text = lua_tolstring(m_state, -1, &length);
  std::string result = text ? std::string(text, length) : std::string("<NULL>");
  lua_pop(m_state, 1);
  return result;
}

void CLuaState::throwBadArgType(int i, const char* expectedType) {
  const char* foundType =
      (i >= 1 && i <= getTop()) ? luaL_typename(m_state, i) : getTypeName(LUA_TNONE);
  throw ELuaBadType(formatString(
      "Bad type for argument %d of function '%s', expectedType is %s, argument of "
      "type '%s' found instead, with value = %s.",
      i, describeCFunction().c_str(), expectedType, foundType, getValueText(i).c_str()));
}

void CLuaState::throwError(const char* text) {
  throw ELuaException(formatString("(in %s ) : %s", describeCFunction().c_str(), text));
}

bool CLuaState::getStackInfo(int level, lua_Debug& info) {
  if (!lua_getstack(m_state, level, &info)) return false;
  return lua_getinfo(m_state, "nlS", &info) != 0;
}

std::string CLuaState::describeCFunction() {
  lua_Debug running;
  lua_Debug caller;
  if (!getStackInfo(0, running) || !getStackInfo(1, caller)) return "<unknown function>";
  return formatString("In C function '%s' called from '%s' at line %d",
                      running.name ? running.name : "?", caller.name ? caller.name : "?",
                      caller.currentline);
}

std::string CLuaState::getCallStack() {
  std::string stack;
  lua_Debug info;
  for (int level = 0; getStackInfo(level, info); ++level)
    stack += formatString("level %u : func = %s, line = %u\n", unsigned(level + 1),
                          info.name ? info.name : "?", unsigned(info.currentline));
  return stack;
}

// ---------------------------------------------------------------------------------------------
// Native functions

void CLuaState::pushClosure(TLuaFunction function, int nUpvalues) {
  ensureRoom(1);
  const lua_CFunction slot = slotFunctionOf(function);
  if (slot && nUpvalues == 0) {
    lua_pushcfunction(m_state, slot);
    return;
  }
  // The first upvalue is the trampoline's, below the caller's ones. A slot's C function reads
  // nothing there: it holds no address. The others read the binding: function and state go
  // into one user data, a single upvalue to read. Scripts cannot reach a closure's upvalues (no
  // debug library), so the pointers cannot be changed from Lua.
  if (slot) {
    lua_pushlightuserdata(m_state, nullptr);
  } else {
    void* binding = lua_newuserdata(m_state, sizeof(CNativeBinding));
    new (binding) CNativeBinding{function, this};
  }
  lua_insert(m_state, -(nUpvalues + 1));
  lua_pushcclosure(m_state, slot ? slot : nativeTrampoline, nUpvalues + 1);
}

lua_CFunction CLuaState::slotFunctionOf(TLuaFunction function) {
  static constexpr std::array<lua_CFunction, NativeSlots> Trampolines =
      makeSlotTrampolines(std::make_index_sequence<NativeSlots>());
  // A walk over a few dozen slots, when a state is set up: less than the closure it saves.
  int slot = 0;
  while (slot < m_nativeSlotCount && m_nativeSlots[slot] != function) ++slot;
  if (slot == NativeSlots) return nullptr;
  if (slot == m_nativeSlotCount) {
    m_nativeSlots[slot] = function;
    ++m_nativeSlotCount;
  }
  return Trampolines[size_t(slot)];
}

void CLuaState::registerFunction(const char* name, TLuaFunction function) {
  pushClosure(function, 0);
  setGlobalToTop(name);
}

void CLuaState::registerCFunction(const char* name, lua_CFunction function) {
  pushCFunction(function);
  setGlobalToTop(name);
}

void CLuaState::setGlobalToTop(const char* name) {
  ensureRoom(3);
  lua_pushglobaltable(m_state);
  pushString(name);
  lua_pushvalue(m_state, -3);
  lua_settable(m_state, -3);
  lua_pop(m_state, 2);
}

// ---------------------------------------------------------------------------------------------
// Ref-counted objects

void CLuaState::pushClassesTable() {
  ensureRoom(2);
  lua_pushlightuserdata(m_state, this);
  lua_rawget(m_state, LUA_REGISTRYINDEX);
  lua_pushstring(m_state, "classes");
  lua_rawget(m_state, -2);
  lua_remove(m_state, -2);
}

const void* CLuaState::registerClassTable(const char* name) {
  CLuaStackRestore restore(*this, getTop());
  pushClassesTable();
  lua_pushstring(m_state, name);
  lua_rawget(m_state, -2);
  if (!lua_isnil(m_state, -1)) return nullptr;
  lua_pop(m_state, 1);
  lua_newtable(m_state);
  const void* identity = lua_topointer(m_state, -1);
  lua_pushstring(m_state, name);
  lua_pushvalue(m_state, -2);
  lua_rawset(m_state, -4);
  lua_pushlightuserdata(m_state, const_cast<void*>(identity));
  lua_pushvalue(m_state, -2);
  lua_rawset(m_state, LUA_REGISTRYINDEX);
  return identity;
}

const void* CLuaState::findClassTable(const char* name) {
  CLuaStackRestore restore(*this, getTop());
  pushClassesTable();
  lua_pushstring(m_state, name);
  lua_rawget(m_state, -2);
  return lua_istable(m_state, -1) ? lua_topointer(m_state, -1) : nullptr;
}

bool CLuaState::pushClassTable(const void* identity) {
  ensureRoom();
  lua_pushlightuserdata(m_state, const_cast<void*>(identity));
  lua_rawget(m_state, LUA_REGISTRYINDEX);
  if (lua_istable(m_state, -1)) return true;
  lua_pop(m_state, 1);
  return false;
}

void* CLuaState::newUserData(const void* identity, size_t size) {
  ensureRoom(2);
  void* data = lua_newuserdata(m_state, size);
  if (!data) return nullptr;
  if (pushClassTable(identity)) lua_setmetatable(m_state, -2);
  return data;
}

void CLuaState::pushRefCounter(CRefCounter* object) {
  if (!object) {
    pushNil();
    return;
  }
  // A whole pointer: the user data must hold all of its bytes on 64-bit systems.
  CRefCounter** box =
      static_cast<CRefCounter**>(newUserData(m_refCounterClass, sizeof(CRefCounter*)));
  *box = object;
  object->addRef();
  // Held from here: the box releases it with its reference, however the push ends.
  if (!holdForScripts(HeldBytesPerObject))
    throw ELuaException("not enough memory for the object a script asked for");
}

const void* CLuaState::getMetatableIdentity(int i) const { return metatableIdentity(m_state, i); }

bool CLuaState::isRefCounter(int i) const {
  return m_refCounterClass && getMetatableIdentity(i) == m_refCounterClass;
}

CRefCounter* CLuaState::toRefCounter(int i) const {
  if (!isRefCounter(i)) return nullptr;
  return *static_cast<CRefCounter**>(lua_touserdata(m_state, i));
}

std::string CLuaState::getRunTimeClassName(const CRefCounter& object) {
  const char* mangled = typeid(object).name();
  int status = 0;
  char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
  std::string name = (status == 0 && demangled) ? demangled : mangled;
  std::free(demangled);
  return name;
}

// ---------------------------------------------------------------------------------------------
// CLuaObject: the handle of a value the state keeps for native code. The state owns the handles
// of its globals and registry, and a handle works through the state's primitives: the two are
// one piece, built together here.

namespace {

bool isCallFailure(int status) {
  return status == LUA_ERRRUN || status == LUA_ERRMEM || status == LUA_ERRERR ||
         status == LUA_ERRGCMM;
}

// The base library's "next", for states that did not open it.
int nextOfTable(lua_State* L) {
  luaL_checktype(L, 1, LUA_TTABLE);
  lua_settop(L, 2);
  if (lua_next(L, 1)) return 2;
  lua_pushnil(L);
  return 1;
}

// A table, or a value whose metatable has a function under "__next": the value on top of the
// stack, of the given type, with room for two more above it.
bool isEnumerableOnTop(lua_State* L, int type) {
  if (type == LUA_TTABLE) return true;
  if (!lua_getmetatable(L, -1)) return false;
  lua_pushliteral(L, "__next");
  lua_rawget(L, -2);
  const bool enumerable = lua_isfunction(L, -1);
  lua_pop(L, 2);
  return enumerable;
}

// A path of one short name is looked through here, not in a library call.
bool hasDot(const char* keys, size_t length) {
  if (length >= 8) return std::memchr(keys, '.', length) != nullptr;
  for (size_t i = 0; i < length; ++i)
    if (keys[i] == '.') return true;
  return false;
}

// Where the key that starts at key ends: at the next dot of a dotted path, or at end.
const char* endOfKey(const char* key, const char* end, bool dotted) {
  if (!dotted) return end;
  while (key != end && *key != '.') ++key;
  return key;
}

}  // namespace

// One key: what readHeldField does for a path of one, with no walk.
inline int CLuaState::readHeldKey(int table, int into, const char* key, size_t length, int name) {
  lua_State* const store = storeOf(table);
  const int place = placeOf(table);
  int kept = name;
  if (name != LUA_NOREF) {
    pushName(store, name);
  } else {
    kept = pushFieldName(store, key, length);
  }
  lua_rawget(store, place);
  int type = lua_type(store, -1);
  // A field of the table's class.
  if (type == LUA_TNIL) type = readInheritedField(store, place, key, length, kept);
  if (type == LUA_TNONE) {
    lua_pop(store, 1);
    return LUA_TNONE;
  }
  lua_State* const target = storeOf(into);
  if (__builtin_expect(target != store, 0)) lua_xmove(store, target, 1);
  lua_replace(target, placeOf(into));
  return type;
}

// The tables of a path but its first are read on the store's top, each taking the place of the
// one before.
inline int CLuaState::readHeldField(int table, int into, const char* keys, size_t length,
                                    bool dotted, int name) {
  if (!dotted || !hasDot(keys, length)) return readHeldKey(table, into, keys, length, name);
  return readHeldPath(table, into, keys, length);
}

int CLuaState::readHeldPath(int table, int into, const char* keys, size_t length) {
  lua_State* const store = storeOf(table);
  const char* const end = keys + length;
  int holder = placeOf(table);
  // The names of a path take the cache's sets one after another from its text's, so that no
  // name of the path puts out another.
  size_t name = fieldNameSet(keys);
  for (;;) {
    const char* const keyEnd = endOfKey(keys, end, true);
    const size_t keyLength = size_t(keyEnd - keys);
    const int kept = pushFieldNameAt(store, keys, keyLength, name);
    lua_rawget(store, holder);
    int type = lua_type(store, -1);
    const bool last = keyEnd == end;
    if (type == LUA_TNIL) {
      const int read = holder < 0 ? lua_gettop(store) + holder + 1 : holder;
      type = readInheritedField(store, read, keys, keyLength, kept);
    }
    if (type == LUA_TNONE || (!last && type != LUA_TTABLE)) {
      // The interpreter's rules, or a value without fields on the way: the value, and the table
      // under it when it is the store's, go.
      lua_settop(store, -(2 + int(holder < 0)));
      return LUA_TNONE;
    }
    if (last) {
      lua_State* const target = storeOf(into);
      if (__builtin_expect(target != store, 0)) lua_xmove(store, target, 1);
      lua_replace(target, placeOf(into));
      if (holder < 0) lua_settop(store, -2);
      return type;
    }
    if (holder < 0) lua_replace(store, -2);
    holder = -2;
    keys = keyEnd + 1;
    name = (name + 1) % FieldNameSets;
  }
}

// ---------------------------------------------------------------------------------------------
// Ids

// The keys a value was read under (one, or those of a path), each ended by a zero byte, and the
// part of the value they were read from; a part without a parent holds a whole id. Values read
// from one value share its part, and parts become text only when an id is asked for (an error
// message names the value, or its owner asks), never on the way that reads fields or calls.
// Parts take blocks the state keeps for reuse; a value read from a temporary that alone holds its
// part adds its key to that part when the block has room.
class CLuaObject::CIdPart {
 public:
  __attribute__((always_inline)) static CIdPart* make(CLuaState* state, CIdPart* parent,
                                                      const char* keys, size_t length,
                                                      bool dotted) {
    const size_t size = sizeof(CIdPart) + length + 1;
    const bool pooled = state && size <= CLuaState::IdBlockSize;
    void* block = pooled ? state->takeIdBlock() : ::operator new(size);
    const size_t capacity = (pooled ? CLuaState::IdBlockSize : size) - sizeof(CIdPart);
    CIdPart* part = new (block) CIdPart(parent, uint32_t(capacity), pooled);
    part->put(keys, length, dotted);
    if (parent) ++parent->m_refs;
    return part;
  }

  void addRef() { ++m_refs; }

  // Adds keys to a part that only the value giving it up holds, if they fit.
  __attribute__((always_inline)) bool tryAppend(const char* keys, size_t length, bool dotted) {
    if (m_refs != 1 || !m_parent || m_capacity - m_length < length + 1) return false;
    put(keys, length, dotted);
    return true;
  }

  // The last release lets the part go, and its hold on its parent with it; state is null once
  // the state is gone.
  static void release(CIdPart* part, CLuaState* state) {
    while (part && --part->m_refs == 0) {
      CIdPart* const parent = part->m_parent;
      const bool pooled = part->m_pooled;
      part->~CIdPart();
      if (pooled && state) {
        state->giveIdBlock(part);
      } else {
        ::operator delete(part);
      }
      part = parent;
    }
  }

  std::string makeId() const {
    const char* const text = getText();
    if (!m_parent) return std::string(text, m_length);
    std::string id = m_parent->makeId();
    for (const char* key = text; key != text + m_length; key += std::strlen(key) + 1)
      id = getChildId(id, key);
    return id;
  }

 private:
  CIdPart(CIdPart* parent, uint32_t capacity, bool pooled)
      : m_parent(parent), m_capacity(capacity), m_pooled(pooled) {}

  // Keys end with a zero byte each, the dots of a dotted path included; a part without a parent
  // keeps its text whole.
  __attribute__((always_inline)) void put(const char* keys, size_t length, bool dotted) {
    char* const text = getText() + m_length;
    if (dotted) {
      copyPathText(text, keys, length);
    } else {
      copyText(text, keys, length);
    }
    text[length] = '\0';
    m_length += uint32_t(length + (m_parent ? 1 : 0));
  }

  // The text follows the part in its block.
  char* getText() { return reinterpret_cast<char*>(this + 1); }
  const char* getText() const { return reinterpret_cast<const char*>(this + 1); }

  CIdPart* m_parent;
  uint32_t m_length = 0;  // the keys' bytes, their zero bytes included
  uint32_t m_capacity;
  int m_refs = 1;
  bool m_pooled;
};

// A value named from outside gets a part of its own the first time a value is read from it, and
// keeps it for the values read later.
CLuaObject::CIdPart* CLuaObject::makeIdPart() const {
  m_idPart = CIdPart::make(m_state.get(), nullptr, m_id.data(), m_id.size(), false);
  return m_idPart;
}

const std::string& CLuaObject::getId() const {
  if (!m_idMade) {
    m_id = m_idPart->makeId();
    m_idMade = true;
  }
  return m_id;
}

void CLuaObject::releaseId() {
  CIdPart::release(m_idPart, m_state.get());
  m_idPart = nullptr;
  m_idMade = true;
}

std::string CLuaObject::getChildId(const std::string& parentId, const std::string& key) {
  const bool index = !key.empty() && std::isdigit(static_cast<unsigned char>(key[0]));
  if (index) return parentId + "[" + key + "]";
  return parentId.empty() ? key : parentId + "." + key;
}

// ---------------------------------------------------------------------------------------------
// Lifetime

// The value is held in a slot of the state's stores. Nil needs no slot: LUA_REFNIL stands for it.
static_assert(LUA_NOREF == -2 && LUA_TNONE == -1, "the defaults of CLuaObject's members");

CLuaObject::CLuaObject() = default;

CLuaObject::CLuaObject(CLuaState* state, const char* id) : m_id(id ? id : "") {
  takeTop(*state, lua_type(state->getState(), -1));
}

CLuaObject::CLuaObject(CLuaState* state, const std::string& id) : m_id(id) {
  takeTop(*state, lua_type(state->getState(), -1));
}

CLuaObject::CLuaObject(int type, const CLuaObject& parent, const char* keys, size_t length,
                       bool dotted)
    : m_state(parent.m_state),
      m_idPart(CIdPart::make(m_state.get(), parent.getIdPart(), keys, length, dotted)),
      m_idMade(false),
      m_type(type) {
  if (type == LUA_TNIL) {
    lua_settop(m_state->getState(), -2);
    m_ref = LUA_REFNIL;
  } else {
    m_ref = m_state->takeSlot();
  }
}

// Every hop of a chain of reads passes here: the common case, a part the temporary alone holds
// with room for the key, stays inline.
__attribute__((always_inline)) inline void CLuaObject::takeIdPartOf(CLuaObject& parent,
                                                                    const char* keys, size_t length,
                                                                    bool dotted) {
  CIdPart* const part = parent.m_idPart;
  if (__builtin_expect(part && part->tryAppend(keys, length, dotted), 1)) {
    m_idPart = part;
    parent.m_idPart = nullptr;
    return;
  }
  takeNewIdPartOf(parent, keys, length, dotted);
}

void CLuaObject::takeNewIdPartOf(CLuaObject& parent, const char* keys, size_t length, bool dotted) {
  CLuaState* const state = m_state.get();
  CIdPart* const part = parent.getIdPart();
  if (part->tryAppend(keys, length, dotted)) {
    m_idPart = part;
  } else {
    m_idPart = CIdPart::make(state, part, keys, length, dotted);
    CIdPart::release(part, state);
  }
  parent.m_idPart = nullptr;
}

inline void CLuaObject::leaveEmpty() {
  m_state = nullptr;
  m_id.clear();
  m_idPart = nullptr;
  m_idMade = true;
  m_type = LUA_TNONE;
  m_ref = LUA_NOREF;
}

// Read from a temporary, which is left holding nothing: its slot and, when it alone holds it, its
// id's part go to the value read.
CLuaObject::CLuaObject(int type, CLuaObject&& parent, const char* keys, size_t length, bool dotted)
    : m_state(parent.m_state), m_idMade(false), m_type(type) {
  CLuaState* const state = m_state.get();
  takeIdPartOf(parent, keys, length, dotted);
  if (type == LUA_TNIL) {
    lua_settop(state->getState(), -2);
    m_ref = LUA_REFNIL;
    parent.releaseValue();
  } else if (parent.m_ref >= 0) {
    state->putSlot(parent.m_ref);
    m_ref = parent.m_ref;
  } else {
    m_ref = state->takeSlot();
  }
  parent.leaveEmpty();
}

CLuaObject::CLuaObject(const CLuaObject& parent, NilRead)
    : m_state(parent.m_state), m_type(LUA_TNIL), m_ref(LUA_REFNIL) {}

inline CLuaObject::CLuaObject(int type, int slot, const CLuaObject& parent, const char* keys,
                              size_t length, bool dotted)
    : m_state(parent.m_state),
      m_idPart(CIdPart::make(m_state.get(), parent.getIdPart(), keys, length, dotted)),
      m_idMade(false),
      m_type(type) {
  if (type == LUA_TNIL) {
    m_ref = LUA_REFNIL;
  } else {
    m_state->claimSlot();
    m_ref = slot;
  }
}

inline CLuaObject::CLuaObject(int type, int slot, CLuaObject&& parent, const char* keys,
                              size_t length, bool dotted)
    : m_state(std::move(parent.m_state)), m_idMade(false), m_type(type) {
  CLuaState* const state = m_state.get();
  takeIdPartOf(parent, keys, length, dotted);
  if (type == LUA_TNIL) {
    // The slot already holds the nil read.
    state->m_freeSlots.push_back(slot);
    m_ref = LUA_REFNIL;
  } else {
    m_ref = slot;
  }
  parent.leaveEmpty();
}

CLuaObject::CLuaObject(const CLuaObject& other) { *this = other; }

CLuaObject& CLuaObject::operator=(const CLuaObject& other) {
  if (this == &other) return *this;
  releaseValue();
  releaseId();
  m_id = other.m_id;
  m_idMade = other.m_idMade;
  m_idPart = other.m_idPart;
  if (m_idPart) m_idPart->addRef();
  if (!other.isValid()) {
    m_state = nullptr;
    m_type = LUA_TNONE;
    return *this;
  }
  m_state = other.m_state;
  m_type = other.m_type;
  if (m_type == LUA_TNIL) {
    m_ref = LUA_REFNIL;
  } else {
    other.push();
    m_ref = m_state->takeSlot();
  }
  return *this;
}

CLuaObject::CLuaObject(CLuaObject&& other) noexcept { *this = std::move(other); }

CLuaObject& CLuaObject::operator=(CLuaObject&& other) noexcept {
  if (this == &other) return *this;
  releaseValue();
  releaseId();
  m_state = std::move(other.m_state);
  m_id.swap(other.m_id);
  m_idPart = other.m_idPart;
  m_idMade = other.m_idMade;
  m_type = other.m_type;
  m_ref = other.m_ref;
  other.m_state = nullptr;
  other.m_idPart = nullptr;
  other.m_idMade = true;
  other.m_type = LUA_TNONE;
  other.m_ref = LUA_NOREF;
  return *this;
}

void CLuaObject::releaseAll() {
  CLuaState* const state = m_state.get();
  // A closed interpreter has let every value go.
  if (m_ref >= 0 && state && state->getState()) state->freeSlot(m_ref, m_type);
  if (m_idPart) CIdPart::release(m_idPart, state);
}

void CLuaObject::takeTop(CLuaState& state, int type) {
  if (m_state.get() != &state) m_state = &state;
  m_type = type;
  if (type == LUA_TNIL) {
    lua_settop(state.getState(), -2);
    m_ref = LUA_REFNIL;
  } else {
    m_ref = state.takeSlot();
  }
}

void CLuaObject::takeField(int type, const CLuaObject& parent, const char* key, size_t length) {
  CIdPart* const part = CIdPart::make(parent.m_state.get(), parent.getIdPart(), key, length, false);
  releaseValue();
  releaseId();
  m_idPart = part;
  m_idMade = false;
  takeTop(*parent.m_state, type);
}

void CLuaObject::releaseValue() {
  const int ref = m_ref;
  m_ref = LUA_NOREF;
  if (ref < 0) return;
  // A closed interpreter has let every value go.
  CLuaState* const state = m_state.get();
  if (state && state->getState()) state->freeSlot(ref, m_type);
}

void CLuaObject::popValue(CLuaState* state, const char* id) {
  releaseValue();
  releaseId();
  m_id = id ? id : "";
  takeTop(*state, lua_type(state->getState(), -1));
}

bool CLuaObject::isValid() const {
  // A closed interpreter counts as gone, even while its owner object still exists.
  return !m_state.isNull() && m_state->getState() != nullptr;
}

void CLuaObject::push() const {
  CLuaState& state = *m_state;
  if (!lua_checkstack(state.getState(), 1)) throw ELuaException("Lua stack overflow");
  state.pushSlot(m_ref);
}

bool CLuaObject::operator==(const CLuaObject& other) const {
  if (!isValid() || !other.isValid() || getLuaState() != other.getLuaState()) return false;
  push();
  const CLuaStackPop popThis(*m_state, 1);
  other.push();
  const CLuaStackPop popOther(*m_state, 1);
  return m_state->rawEqual(-1, -2);
}

// ---------------------------------------------------------------------------------------------
// Tests and conversions: a value held never changes type, so only what the type leaves open
// needs the value pushed.

bool CLuaObject::isNil() const { return m_type == LUA_TNIL; }
bool CLuaObject::isFunction() const { return m_type == LUA_TFUNCTION; }
bool CLuaObject::isTable() const { return m_type == LUA_TTABLE; }
bool CLuaObject::isString() const { return m_type == LUA_TSTRING || m_type == LUA_TNUMBER; }

bool CLuaObject::isUserData() const {
  return m_type == LUA_TUSERDATA || m_type == LUA_TLIGHTUSERDATA;
}

// Read where the value is held: these conversions leave the value as it is (a string's number
// is made aside).
bool CLuaObject::isNumber() const {
  if (m_type != LUA_TSTRING) return m_type == LUA_TNUMBER;
  return lua_isnumber(m_state->storeOf(m_ref), CLuaState::placeOf(m_ref)) != 0;
}

bool CLuaObject::toBoolean() const {
  if (m_type != LUA_TBOOLEAN) return m_type != LUA_TNIL;
  return lua_toboolean(m_state->storeOf(m_ref), CLuaState::placeOf(m_ref)) != 0;
}

double CLuaObject::toNumber() const {
  if (m_type != LUA_TNUMBER && m_type != LUA_TSTRING) return 0;
  return lua_tonumber(m_state->storeOf(m_ref), CLuaState::placeOf(m_ref));
}

std::string CLuaObject::toString() const {
  if (m_type != LUA_TSTRING && m_type != LUA_TNUMBER) return std::string();
  push();
  const CLuaStackPop pop(*m_state, 1);
  size_t length = 0;
  const char* text = lua_tolstring(m_state->getState(), -1, &length);
  return std::string(text, length);
}

const char* CLuaObject::getTypeName() const { return m_state->getTypeName(m_type); }

bool CLuaObject::isEnumerable() const {
  if (m_type == LUA_TTABLE) return true;
  m_state->ensureRoom(3);
  push();
  const CLuaStackPop pop(*m_state, 1);
  return isEnumerableOnTop(m_state->getState(), m_type);
}

// ---------------------------------------------------------------------------------------------
// Tables

// The values of a path stay on the stack until its end, each read from the one under it, and go
// in one step.
int CLuaObject::pushRead(const char* keys, size_t length, bool dotted) const {
  CLuaState& state = *m_state;
  lua_State* const L = state.getState();
  const char* const end = keys + length;
  state.ensureRoom(CLuaState::FieldReadRoom + 1);
  state.pushSlot(m_ref);
  int type = m_type;
  for (int pushed = 1;; ++pushed) {
    const char* const keyEnd = endOfKey(keys, end, dotted);
    try {
      type = state.pushFieldOf(type, keys, size_t(keyEnd - keys));
    } catch (const ELuaException&) {
      lua_settop(L, -(pushed + 1));
      throw;
    }
    if (keyEnd == end) {
      // The value takes the place of the first, and the others go.
      lua_replace(L, -(pushed + 1));
      if (pushed > 1) lua_settop(L, -pushed);
      return type;
    }
    keys = keyEnd + 1;
    if (!isEnumerableOnTop(L, type)) {
      lua_settop(L, -(pushed + 2));
      return LUA_TNONE;
    }
    if (pushed % CLuaState::FieldReadRoom == 0) state.ensureRoom(CLuaState::FieldReadRoom + 1);
  }
}

// A table's own field, or any field of a table without a metatable, is read where the table is
// held, straight into the slot of the value read; other reads take the interpreter's rules on
// the running thread.
CLuaObject CLuaObject::at(const char* key) const& {
  size_t length;
  if (m_type == LUA_TTABLE) {
    const int name = m_state->measureFieldName(key, length);
    const int slot = m_state->nextFreeSlot();
    const int type = m_state->readHeldKey(m_ref, slot, key, length, name);
    if (type != LUA_TNONE) return CLuaObject(type, slot, *this, key, length, false);
  } else {
    length = std::strlen(key);
    if (!isEnumerable()) return CLuaObject(*this, NilRead());
  }
  return CLuaObject(pushRead(key, length, false), *this, key, length, false);
}

CLuaObject CLuaObject::at(const char* key) && {
  size_t length;
  if (m_type == LUA_TTABLE) {
    const int name = m_state->measureFieldName(key, length);
    const int type = m_state->readHeldKey(m_ref, m_ref, key, length, name);
    if (type != LUA_TNONE) return CLuaObject(type, m_ref, std::move(*this), key, length, false);
  } else {
    length = std::strlen(key);
    if (!isEnumerable()) return CLuaObject(*this, NilRead());
  }
  return CLuaObject(pushRead(key, length, false), std::move(*this), key, length, false);
}

CLuaObject CLuaObject::atPath(const char* path) const& {
  size_t length;
  if (m_type == LUA_TTABLE) {
    const int name = m_state->measureFieldName(path, length);
    const int slot = m_state->nextFreeSlot();
    const int type = m_state->readHeldField(m_ref, slot, path, length, true, name);
    if (type != LUA_TNONE) return CLuaObject(type, slot, *this, path, length, true);
  } else {
    length = std::strlen(path);
    if (!isEnumerable()) return CLuaObject(*this, NilRead());
  }
  const int type = pushRead(path, length, true);
  if (type == LUA_TNONE) return CLuaObject(*this, NilRead());
  return CLuaObject(type, *this, path, length, true);
}

CLuaObject CLuaObject::atPath(const char* path) && {
  size_t length;
  if (m_type == LUA_TTABLE) {
    const int name = m_state->measureFieldName(path, length);
    const int type = m_state->readHeldField(m_ref, m_ref, path, length, true, name);
    if (type != LUA_TNONE) return CLuaObject(type, m_ref, std::move(*this), path, length, true);
  } else {
    length = std::strlen(path);
    if (!isEnumerable()) return CLuaObject(*this, NilRead());
  }
  const int type = pushRead(path, length, true);
  if (type == LUA_TNONE) return CLuaObject(*this, NilRead());
  return CLuaObject(type, std::move(*this), path, length, true);
}

CLuaObject CLuaObject::atChecked(const char* key) const {
  if (!isEnumerable())
    throw ELuaNotATable(
        formatString("Can't get key '%s' in object '%s' because type is '%s', it is not a table.",
                     key, getId().c_str(), getTypeName()));
  return at(key);
}

CLuaObject CLuaObject::newTable(const char* key) {
  if (!isTable())
    throw ELuaNotATable(
        formatString("Trying to create a subtable '%s' on object '%s' of type %s (not a table).",
                     key, getId().c_str(), getTypeName()));
  CLuaStackRestore restore(*m_state, m_state->getTop());
  push();
  m_state->pushString(key);
  m_state->newTable();
  m_state->protectedSetTable(-3);
  return atChecked(key);
}

void CLuaObject::setNil(const char* key) {
  if (!isTable())
    throw ELuaNotATable(
        formatString("Trying to set a value 'nil' at key %s on object '%s' of type %s (not a "
                     "table).",
                     key, getId().c_str(), getTypeName()));
  CLuaStackRestore restore(*m_state, m_state->getTop());
  push();
  m_state->pushString(key);
  m_state->pushNil();
  m_state->protectedSetTable(-3);
}

void CLuaObject::setBool(const char* key, bool value) {
  if (!isTable())
    throw ELuaNotATable(
        formatString("Trying to set a value '%s' at key %s on object '%s' of type %s (not a "
                     "table).",
                     value ? "true" : "false", key, getId().c_str(), getTypeName()));
  CLuaStackRestore restore(*m_state, m_state->getTop());
  push();
  m_state->pushString(key);
  m_state->pushBoolean(value);
  m_state->protectedSetTable(-3);
}

void CLuaObject::setFunction(const char* key, TLuaFunction function, unsigned nUpvalues) {
  const int n = static_cast<int>(nUpvalues);
  if (!isTable()) {
    // The upvalues were handed over to be consumed, whatever the outcome.
    m_state->pop(n);
    throw ELuaNotATable(
        formatString("Trying to set a function value '%lxd' at key %s on object '%s' of type %s "
                     "(not a table).",
                     static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(function)), key,
                     getId().c_str(), getTypeName()));
  }
  // The upvalues sit on top of the stack: the closure takes them, then goes into the table.
  CLuaStackGuard guard(*m_state, -n);
  m_state->pushClosure(function, n);
  push();
  m_state->pushString(key);
  m_state->pushValue(-3);
  m_state->protectedSetTable(-3);
  m_state->pop(2);
}

void CLuaObject::registerAPI(unsigned count, const CLuaAPIEntry* entries, unsigned nUpvalues,
                             void* const* upvalues, bool set) {
  if (!isTable())
    throw ELuaNotATable("Tried to register an api into an object that is not a table");
  for (unsigned e = 0; e < count; ++e) {
    if (!set) {
      setNil(entries[e].name);
      continue;
    }
    for (unsigned u = 0; u < nUpvalues; ++u) m_state->pushLightUserData(upvalues[u]);
    setFunction(entries[e].name, entries[e].function, nUpvalues);
  }
}

// ---------------------------------------------------------------------------------------------
// Calls

void CLuaObject::throwNotAFunction(const char* key, int luaType) const {
  throw ELuaException(formatString("Calling a non function object (id = %s, type = %s)",
                                   key ? getChildId(getId(), key).c_str() : getId().c_str(),
                                   m_state->getTypeName(luaType)));
}

int CLuaObject::call(int nArgs, int nResults) {
  if (m_type != LUA_TFUNCTION) throwNotAFunction(nullptr, m_type);
  const int status = m_state->callHeld(m_ref, nArgs, nResults);
  // The error message took the place of the function and its arguments.
  if (status != LUA_OK && isCallFailure(status)) throw ELuaException(m_state->popErrorMessage());
  return status;
}

// Called at draw time for every scripted shader: the method stays on the stack (no handle on it,
// no id for it) unless it cannot be called.
int CLuaObject::callMethod(const char* name, int nArgs, int nResults) {
  CLuaState& state = *m_state;
  if (m_type != LUA_TTABLE && m_type != LUA_TUSERDATA) {
    state.setTop(std::max(0, state.getTop() - nArgs));
    throw ELuaException(
        formatString("Can't call method : object is not a table (id = %s)", getId().c_str()));
  }
  const int status = state.callMethodHeld(m_ref, m_type, name, nArgs, nResults);
  if (status <= CLuaState::NotAFunction) {
    // The arguments, then the message handler, the object and what was read as the method.
    const CLuaStackPop pop(state, nArgs + 3);
    throwNotAFunction(name, CLuaState::NotAFunction - status);
  }
  if (status != LUA_OK && isCallFailure(status)) throw ELuaException(state.popErrorMessage());
  return status;
}

bool CLuaObject::callNoThrow(int nArgs, int nResults) {
  if (m_type != LUA_TFUNCTION) {
    debugLog("Calling a non function object (id = %s, type = %s)", getId().c_str(), getTypeName());
    m_state->pop(nArgs);
    return false;
  }
  const int status = m_state->callHeld(m_ref, nArgs, nResults);
  if (status != LUA_OK && isCallFailure(status)) debugLog(m_state->popErrorMessage());
  return status == LUA_OK;
}

void CLuaObject::pushCall() const {
  if (m_type != LUA_TFUNCTION) throwNotAFunction(nullptr, m_type);
  m_state->ensureRoom(2);
  lua_State* const L = m_state->getState();
  lua_pushcfunction(L, CLuaState::messageHandler);
  m_state->pushSlot(m_ref);
}

void CLuaObject::pushMethodCall(const char* name) const { pushMethodCall(name, 0); }

void CLuaObject::pushMethodCall(const char* name, int nArgs) const {
  CLuaState& state = *m_state;
  if (m_type == LUA_TTABLE && state.pushHeldMethodCall(m_ref, name, nArgs)) return;
  pushInterpretedMethodCall(name);
  if (!lua_checkstack(state.getState(), nArgs)) {
    state.pop(3);
    CLuaState::throwStackOverflow();
  }
}

void CLuaObject::pushInterpretedMethodCall(const char* name) const {
  CLuaState& state = *m_state;
  if (m_type != LUA_TTABLE && m_type != LUA_TUSERDATA)
    throw ELuaException(
        formatString("Can't call method : object is not a table (id = %s)", getId().c_str()));
  const int read = state.callMethodHeld(m_ref, m_type, name, 0, CLuaState::PushOnly);
  if (read <= CLuaState::NotAFunction) {
    state.pop(3);
    throwNotAFunction(name, CLuaState::NotAFunction - read);
  }
  // handler, object, method: the method goes under the object
  lua_insert(state.getState(), -2);
}

// ---------------------------------------------------------------------------------------------
// Enumeration

CLuaEnumerator CLuaObject::enumerate() const {
  if (!isEnumerable())
    throw ELuaNotATable(
        formatString("Called CLuaObject::enumerate on an object that has no enumeration (not a "
                     "table or no '__next' method in the metatable). Object is '%s' with type "
                     "'%s'",
                     getId().c_str(), getTypeName()));
  return CLuaEnumerator(*this);
}

CLuaEnumerator::CLuaEnumerator(const CLuaObject& table) {
  CLuaState* state = table.getLuaState();
  m_next = state->getGlobals().at("next");
  if (!m_next.isFunction()) {
    // A state without the base library still walks its tables, with the same traversal.
    state->pushCFunction(nextOfTable);
    m_next.popValue(state, "next");
  }
  m_table = table;
  state->pushNil();
  CLuaObject noKey(state, "");
  step(noKey);
}

void CLuaEnumerator::next() {
  if (!m_hasCurrent) return;
  CLuaObject previousKey = m_key;
  step(previousKey);
}

void CLuaEnumerator::step(const CLuaObject& previousKey) {
  CLuaState& state = *m_table.getLuaState();
  m_hasCurrent = false;
  m_table.push();
  previousKey.push();
  if (!m_next.callNoThrow(2, 2)) return;
  // The value is named after the key's text (that of a copy of the key, converted), made into
  // an id only when asked for.
  lua_State* const L = state.getState();
  if (!lua_checkstack(L, 2)) throw ELuaException("Lua stack overflow");
  lua_pushvalue(L, -2);
  const char* keyText = lua_tostring(L, -1);
  lua_pushvalue(L, -2);
  m_value.takeField(lua_type(L, -1), m_table, keyText ? keyText : "",
                    keyText ? std::strlen(keyText) : 0);
  state.pop(2);
  m_key.popValue(&state, "");
  m_hasCurrent = !m_key.isNil();
}

}  // namespace Util
