#pragma once

#include "util/base/obs_ptr.h"
#include "util/base/smart_ptr.h"
#include "util/base/trace.h"
#include "util/lua/exception.h"
#include "util/lua/heap.h"
#include "util/lua/object.h"
#include "util/lua/stack_guard.h"
#include "util/math/rgba.h"

#include <lua.hpp>

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace Util {

class CLuaState;
class CLuaObject;
struct CLuaHeap;

// A native function callable from Lua: reads its arguments from the state's stack and returns
// the number of results it pushed. Exceptions it throws become Lua errors in the caller.
typedef int (*TLuaFunction)(CLuaState& state);

// Owns one Lua interpreter: every exchange with scripts goes through it.
class CLuaState : public CObsPtrTarget {
 public:
  CLuaState();
  ~CLuaState() override;
  CLuaState(const CLuaState&) = delete;
  CLuaState& operator=(const CLuaState&) = delete;

  void close();

  // Opens the standard libraries scripts get: base, coroutine, string and math. Fields
  // already put into the global "math" table (math.fromHex) are kept. The base library's
  // load (and its alias loadstring), loadfile and dofile accept text chunks only, as
  // loadChunk does; loadfile and dofile open regular files only, and never standard input.
  void openStandardLibraries();

  // The raw interpreter, for binding libraries that need it.
  lua_State* getState() const { return m_state; }
  CLuaObject& getGlobals() { return *m_globals; }
  CLuaObject& getRegistry() { return *m_registry; }

  // The pseudo-index of the registry.
  static int getRegistryIndex();
  // The pseudo-index of the n-th value (from 1) given to pushClosure, inside the called function.
  static int getUpvalueIndex(int n);

  // Chunks: text only, compiled ones are refused.
  int loadChunk(const std::string& source, const char* chunkName);
  void executeChunk(const std::string& source, const char* chunkName);
  int pcall(int nArgs, int nResults, int errFunc);
  // pcall of the function below the nArgs arguments on top, through a message handler that
  // puts the script line and the values passed in front of the binding layer's errors
  // (other errors pass unchanged). Returns the Lua status.
  int callProtected(int nArgs, int nResults);
  // Calls what CLuaObject::pushCall or pushMethodCall pushed with the nArgs arguments pushed
  // since (the object of a method call counts as one): the results take the place of all of
  // them. When the call fails, they are all gone and ELuaException carries the message.
  int callPushed(int nArgs, int nResults);
  // Pops the error object a failed load or call left on top and returns its text.
  std::string popErrorMessage();

  // Stack.
  int getTop() const { return lua_gettop(m_state); }
  void setTop(int n) { lua_settop(m_state, n); }
  void pop(int n) { lua_settop(m_state, -n - 1); }
  void pushValue(int i);
  void pushNil();
  void pushBoolean(bool value);
  void pushNumber(double value) {
    ensureRoom();
    lua_pushnumber(m_state, value);
  }
  void pushString(const char* text);
  void pushString(const std::string& text);
  void pushLightUserData(void* data);
  // Through the trampoline, so the function's exceptions become Lua errors.
  void pushCFunction(TLuaFunction function);
  // A plain interpreter function, pushed as it is.
  void pushCFunction(int (*function)(lua_State*));
  void newTable();
  void getTable(int i);
  void setTable(int i);
  // As getTable and setTable, but an error raised while indexing (a metamethod's, or
  // indexing a value that has no fields) becomes an ELuaException instead of a jump. A read
  // that throws has taken its key off the stack.
  void protectedGetTable(int i);
  void protectedSetTable(int i);
  void insert(int i);
  void remove(int i);
  int getType(int i) const;
  const char* getTypeName(int luaType) const;
  bool isNil(int i) const;
  bool isBoolean(int i) const;
  bool isTable(int i) const;
  bool isFunction(int i) const;
  bool isNumber(int i) const;
  bool isString(int i) const;
  bool isUserData(int i) const;
  bool toBoolean(int i) const;
  double toNumber(int i) const { return lua_tonumber(m_state, i); }
  const char* toString(int i) const;
  // The address held by a user data or light user data (upvalues of native functions).
  void* toUserData(int i) const;
  bool rawEqual(int i, int j) const;

  // Garbage collector, in kilobytes. Setting a threshold at or below the heap in use collects.
  int getGCCount() const;
  int getGCThreshold() const;
  void setGCThreshold(int kb);

  // Typed fields of the table on top of the stack; errText, when given, replaces the message.
  bool getBoolField(const char* key, bool defaultValue, const char* errText = nullptr);
  std::string getStringField(const char* key, const char* defaultValue,
                             const char* errText = nullptr);
  double getNumberField(const char* key, double defaultValue, const char* errText = nullptr);
  void getStringArrayField(const char* key, std::vector<std::string>& out,
                           const char* errText = nullptr);

  // Argument checks of a native function (argument i is stack index i).
  int checkArgCount(int n);
  int checkArgCountRange(int min, int max);
  void checkArgIndex(int i);
  void checkArgType(int i, int luaType);
  void checkNil(int i);
  void checkBoolean(int i);
  void checkNumber(int i);
  void checkString(int i);
  void checkTable(int i);
  void checkFunction(int i);
  void checkEnum(int i, int count);
  void checkRefCounter(int i);
  void checkRGBA(int i);
  CRGBA toRGBA(int i);

  // The ref-counted object at i as a T. Values that are not ref-counted objects count as
  // missing: an error when notNull is set, else null.
  template <class T>
  void getObjectArg(T*& out, int i, const char* expected, bool notNull);

  [[noreturn]] void throwBadArgType(int i, const char* expectedType);
  [[noreturn]] void throwError(const char* text);
  [[noreturn]] void throwError(const std::string& text) { throwError(text.c_str()); }
  std::string describeCFunction();
  bool getStackInfo(int level, lua_Debug& info);
  std::string getCallStack();

  // Native functions for scripts. The nUpvalues values on top become the function's upvalues,
  // read at getUpvalueIndex(1) and on. Each of the first NativeSlots distinct functions a state
  // is given takes a slot of the state, whose own C function a call reaches it through, with no
  // binding to read. Without upvalues it is pushed as that C function, so that the same function
  // pushed again is the same value; with upvalues, as a closure of it. The others are called
  // through the binding their closure holds.
  static constexpr int NativeSlots = 128;
  void pushClosure(TLuaFunction function, int nUpvalues);
  void registerFunction(const char* name, TLuaFunction function);
  // The same for a function known when the program is built: Lua calls it as it calls its own C
  // functions, with no binding to look up. It has no upvalues.
  template <TLuaFunction Function>
  void registerFunction(const char* name) {
    registerCFunction(name, &fixedTrampoline<Function>);
  }

  // Ref-counted objects held by Lua values.
  const void* registerClassTable(const char* name);
  const void* findClassTable(const char* name);
  bool pushClassTable(const void* identity);
  void* newUserData(const void* identity, size_t size);
  void pushRefCounter(CRefCounter* object);
  const void* getMetatableIdentity(int i) const;
  bool isRefCounter(int i) const;
  CRefCounter* toRefCounter(int i) const;

  // The CLuaState that owns a raw interpreter, or null.
  static CLuaState* fromLuaState(lua_State* state);

  // Native code's own work for scripts inside a limit scope (a texture's texels called one by
  // one), counted against its budget: false, the overrun recorded, once the budget is spent or
  // the time limit has passed.
  bool chargeWork(uint64_t instructions);

  // The watcher told how bounded runs go (null: none); it must outlive its place here.
  void setRunWatcher(CLuaRunWatcher* watcher);
  // Whether the watcher gave the runs up, and taking them back.
  bool areRunsGivenUp() const;
  void takeRunsBack();

 private:
  friend class CLuaLimitScope;
  friend class CLuaHeldMemory;
  friend class CLuaSandbox;
  friend class CLuaObject;

  // ---- what CLuaObject's reads and calls are made of

  // The room a field read takes on the stack above the value read from.
  static constexpr int FieldReadRoom = 8;
  // A held value lives on the stack of a store: a thread of the interpreter's that never runs,
  // anchored in the registry. A slot names a store and a place on its stack. Reading a field of a
  // held table, converting a held number and letting a value go are done there, with no stack
  // room to ask for on the running thread and no registry write.
  static constexpr int StoreBits = 12;
  static constexpr int StorePlaces = (1 << StoreBits) - 1;  // places 1 to StorePlaces
  // The room kept free above a store's places for the reads made there, and for the arguments of
  // a method call, set up there.
  static constexpr int StoreRoom = 32;
  lua_State* storeOf(int slot) const { return m_stores[size_t(slot) >> StoreBits]; }
  static int placeOf(int slot) { return slot & StorePlaces; }
  // The slot takeSlot or claimSlot gives next; it holds nil, or a value the collector never frees.
  int nextFreeSlot() {
    if (__builtin_expect(m_freeSlots.empty(), 0)) addSlots();
    return m_freeSlots.back();
  }
  void claimSlot() { m_freeSlots.pop_back(); }
  // Pops the value on top of the running thread into a free slot, and returns the slot.
  int takeSlot() {
    const int slot = nextFreeSlot();
    claimSlot();
    putSlot(slot);
    return slot;
  }
  // Pops the value on top of the running thread into slot.
  void putSlot(int slot) {
    lua_State* const store = storeOf(slot);
    lua_xmove(m_state, store, 1);
    lua_replace(store, placeOf(slot));
  }
  // Pushes the value of slot (nil for a slot below 0) on the running thread, which has room.
  void pushSlot(int slot) {
    if (slot < 0) {
      lua_pushnil(m_state);
      return;
    }
    lua_State* const store = storeOf(slot);
    lua_pushvalue(store, placeOf(slot));
    lua_xmove(store, m_state, 1);
  }
  // Lets the value in a slot go, of the given type. (Room for every slot is kept in the list: this
  // never allocates.) A value the collector never frees (a number, a boolean, an address) is left
  // where it is: a free slot keeps nothing alive, and a number read and dropped costs no write.
  void freeSlot(int slot, int type) {
    if (type != LUA_TNUMBER && type != LUA_TBOOLEAN && type != LUA_TLIGHTUSERDATA) {
      lua_State* const store = storeOf(slot);
      lua_pushnil(store);
      lua_replace(store, placeOf(slot));
    }
    m_freeSlots.push_back(slot);
  }
  void addSlots();
  // Reads on the store the field at keys (a path of keys joined by dots when dotted) of the
  // table in slot table into slot into (table's own, or a free one), when raw reads give what
  // the interpreter reads: each field is its table's own, or comes from the chain of the
  // table's metatables' __index tables, and the values on the way are tables. Returns the
  // field's type; LUA_TNONE, having written nothing, when the interpreter's read is needed.
  // name is the key's place in the names cache, as measureFieldName gives it (or LUA_NOREF).
  __attribute__((always_inline)) int readHeldField(int table, int into, const char* keys,
                                                   size_t length, bool dotted, int name);
  __attribute__((always_inline)) int readHeldKey(int table, int into, const char* key,
                                                 size_t length, int name);
  int readHeldPath(int table, int into, const char* keys, size_t length);
  // Blocks of IdBlockSize bytes for the ids of CLuaObjects, reused while the state lives: a
  // block holds the keys of a path of 72 bytes, or of a chain of reads as long.
  static constexpr size_t IdBlockSize = 96;
  void* takeIdBlock() {
    if (__builtin_expect(!m_idBlocks, 0)) return ::operator new(IdBlockSize);
    void* const block = m_idBlocks;
    m_idBlocks = *static_cast<void**>(block);
    return block;
  }
  void giveIdBlock(void* block) {
    *static_cast<void**>(block) = m_idBlocks;
    m_idBlocks = block;
  }
  // Pushes value[key] as the interpreter reads it (metamethods included), the value, of the given
  // type, being on top with FieldReadRoom above it; the value stays. Returns the field's type.
  // When it throws, it has pushed nothing.
  int pushFieldOf(int type, const char* key, size_t length);
  // Calls the function held in slot ref with the nArgs arguments on top, through
  // callProtected's message handler. The results take the place of the arguments; when the call
  // fails, the error message does. Returns the Lua status.
  int callHeld(int ref, int nArgs, int nResults);
  // Calls the method name of the value held under ref, of the given type (a table or a user
  // data), with the nArgs arguments on top, through the same handler: the results (or the error
  // message) take the place of the arguments; returns the Lua status. A method that is not a
  // function is not called: NotAFunction minus its type is returned, the handler, the value and
  // what was read left above the arguments. When reading the method throws, the arguments are
  // gone too.
  static constexpr int NotAFunction = -100;
  // As nResults, asks callMethodHeld to push and call nothing: it returns the type read.
  static constexpr int PushOnly = -1000;
  int callMethodHeld(int ref, int type, const char* name, int nArgs, int nResults);
  // When the table held under ref has a function under name (length bytes), its own or its
  // class's (a table of the chain of its metatables' __index tables, as the interpreter reads
  // it), leaves the message handler, that function and the table on the top of the store
  // holding the table and returns true; otherwise returns false, the store as it was.
  bool readHeldMethod(int ref, const char* name, size_t length);
  // The read of a field of the table at holder on the store whose own field is nil, the nil on
  // top of the store: the value the chain of its metatables' __index tables gives takes the
  // nil's place, and its type is returned; LUA_TNONE, the nil left, where the interpreter's read
  // is needed. kept: the name's place in the names cache, or LUA_NOREF.
  int readInheritedField(lua_State* store, int holder, const char* name, size_t length, int kept);
  // Pushes the handler, the method and the table as readHeldMethod finds them, with room for
  // nArgs more values above them, and returns true; false, having pushed nothing, when the
  // interpreter's read of the method is needed.
  bool pushHeldMethodCall(int ref, const char* name, int nArgs);
  // The arguments of CLuaObject::callMethodWith, pushed where room was made for them.
  template <class T>
  void pushArgument(const T& value) {
    if constexpr (std::is_invocable<const T&, CLuaState&>::value) {
      value(*this);
    } else {
      static_assert(std::is_arithmetic<T>::value,
                    "a number, a boolean, a string, a held value or a function that pushes one");
      lua_pushnumber(m_state, lua_Number(value));
    }
  }
  void pushArgument(bool value) { lua_pushboolean(m_state, value ? 1 : 0); }
  void pushArgument(const char* text) { lua_pushstring(m_state, text); }
  void pushArgument(const std::string& text) { lua_pushlstring(m_state, text.data(), text.size()); }
  void pushArgument(const CLuaObject& value) { value.push(); }
  // Calls the function at -(nArgs + 1), the message handler right under it. The results (or the
  // error message) take the place of the handler, the function and the arguments.
  int callAboveHandler(int nArgs, int nResults);

  // What the trampoline of a native function needs, held by the closure.
  struct CNativeBinding {
    TLuaFunction function;
    CLuaState* state;
  };

  static int nativeTrampoline(lua_State* L);
  template <TLuaFunction Function>
  static int fixedTrampoline(lua_State* L) {
    void* heap = nullptr;
    lua_getallocf(L, &heap);
    return callNative(Function, *static_cast<CLuaHeap*>(heap)->owner, L);
  }
  // The C function of slot Slot: the state is found as fixedTrampoline finds it, on whichever
  // thread calls, so one set of them serves every state.
  template <int Slot>
  static int slotTrampoline(lua_State* L) {
    void* heap = nullptr;
    lua_getallocf(L, &heap);
    CLuaState& state = *static_cast<CLuaHeap*>(heap)->owner;
    return callNative(state.m_nativeSlots[Slot], state, L);
  }
  template <size_t... Slots>
  static constexpr std::array<lua_CFunction, sizeof...(Slots)> makeSlotTrampolines(
      std::index_sequence<Slots...>) {
    return {{&slotTrampoline<int(Slots)>...}};
  }
  // The C function of function's slot, taking a free slot when it has none; null when it has
  // none and none is free.
  lua_CFunction slotFunctionOf(TLuaFunction function);
  // Calls a native function for Lua on the thread L. A C++ exception, or a result count the stack
  // cannot hold, is raised as the Lua error once every C++ object of the call is gone, since the
  // raise is a longjmp that would skip their destructors.
  __attribute__((always_inline)) static int callNative(TLuaFunction function, CLuaState& state,
                                                       lua_State* L) {
    // A coroutine calls with its own stack: the function must read and push there.
    lua_State* const previous = state.m_state;
    state.m_state = L;
    int results;
    bool threw = false;
    try {
      results = function(state);
    } catch (...) {
      state.keepNativeFailure();
      threw = true;
      results = -1;
    }
    state.m_state = previous;
    // A count the stack cannot hold would make the interpreter return values from below the call
    // (or, negative, be taken for the error signal).
    if (__builtin_expect(!threw && results >= 0 && results <= lua_gettop(L), 1)) return results;
    raiseNativeFailure(L, state, threw, results);
  }
  // Keeps the text of the exception being handled, for raiseNativeFailure.
  void keepNativeFailure() noexcept;
  [[noreturn]] __attribute__((cold, noinline)) static void raiseNativeFailure(lua_State* L,
                                                                              CLuaState& state,
                                                                              bool threw,
                                                                              int results);
  void registerCFunction(const char* name, lua_CFunction function);
  // Sets the global name to the value on the top, which it pops.
  void setGlobalToTop(const char* name);
  // callProtected's message handler.
  static int messageHandler(lua_State* L);
  static int releaseRefCounter(lua_State* L);
  // Counts bytes as held for scripts; inside a bounded run, when what scripts hold would pass
  // the memory cap even after a collection, records the overrun and returns false.
  bool holdForScripts(size_t bytes);
  void releaseForScripts(size_t bytes);
  // Numbers cross the bridge on every native call: these stay inline. The interpreter gives
  // every native function, and the host on a thread's base, LUA_MINSTACK places above the
  // function whatever it was given, and keeps them while it runs: pushes that stay among them
  // need no asking (the asking costs more than the push).
  void ensureRoom(int n = 1) {
    if (n <= LUA_MINSTACK - lua_gettop(m_state)) return;
    if (__builtin_expect(!lua_checkstack(m_state, n), 0)) throwStackOverflow();
  }
  [[noreturn]] __attribute__((cold, noinline)) static void throwStackOverflow();
  void pushClassesTable();
  void reserveReferences();
  // The interpreter's read of the value at table with the key on top, through a native function
  // under a protected call: the key is replaced by the value.
  void getThroughThunk(int table);
  // Walks from depth 0, at object, or further down a chain whose next table is above the key.
  bool pushIndexedByWalk(int object, int key, int depth);
  // Pushes the field key (of length bytes) of the value on top, as protectedGetTable reads it,
  // and returns how many values it pushed: the value is on top, others under it for the caller
  // to clear. When it throws, it has pushed nothing.
  int pushFieldOfTop(const char* key, size_t length);
  // Pushes key (of length bytes) as a Lua string, from the names cache when it holds it; returns
  // the name's place in the first store, or LUA_NOREF when it is not kept.
  __attribute__((always_inline)) int pushFieldName(lua_State* L, const char* key, size_t length);
  // The same, the name looked for in the cache's set.
  __attribute__((always_inline)) int pushFieldNameAt(lua_State* L, const char* key, size_t length,
                                                     size_t set);
  // The place in the first store of the name key when the cache holds it and it is short, its
  // length then in length; LUA_NOREF otherwise, length unset. The name is compared with key up to
  // its terminator, so that a short name costs no strlen.
  __attribute__((always_inline)) int findShortFieldName(const char* key, size_t& length) const;
  // The same, with key's length in length either way: measured when the cache does not give it.
  __attribute__((always_inline)) int measureFieldName(const char* key, size_t& length) const;
  static size_t fieldNameSet(const char* key) {
    // Every bit of the address counts: names a few bytes apart (the names of one text) and names
    // at the same offset of different pages or blocks spread alike.
    const uint64_t address = reinterpret_cast<uintptr_t>(key);
    return size_t((address * 0x9E3779B97F4A7C15ull) >> (64 - FieldNameSetBits));
  }
  // A name not in the cache, put in its set in place of the older of the set's names.
  __attribute__((noinline)) int pushNewFieldName(lua_State* L, const char* key, size_t length,
                                                 size_t set);
  // Pushes the name kept at place of the first store.
  void pushName(lua_State* L, int place) {
    lua_State* const names = m_stores.front();
    lua_pushvalue(names, place);
    // A small program's values are all held on the first store, where the names are.
    if (L != names) lua_xmove(names, L, 1);
  }
  std::string getValueText(int i);
  static std::string getRunTimeClassName(const CRefCounter& object);

  std::unique_ptr<CLuaHeap> m_heap;  // the allocator's data: outlives the interpreter
  // The text of the exception a native function threw, kept until it is raised in Lua.
  std::unique_ptr<char[]> m_nativeFailure;
  lua_State* m_state = nullptr;
  std::unique_ptr<CLuaObject> m_globals;
  std::unique_ptr<CLuaObject> m_registry;
  const void* m_refCounterClass = nullptr;
  int m_gcThreshold = -1;
  int m_indexName = LUA_NOREF;  // registry[m_indexName] = "__index"

  // The deepest chain of __index tables the interpreter follows (its MAXTAGLOOP), and the stack
  // the walk through it takes above the key: metatable, raw field, __index, then the table and
  // the key of a call.
  static constexpr int MaxIndexChain = 100;
  static constexpr int IndexWalkRoom = 6;
  // A frame's draw-time reads name a few dozen fields, and a path a few: a name's address picks
  // a set of two places, so that two names that meet in a set are both kept (three in one set of
  // 64 are rare), rather than putting each other out on every read.
  static constexpr int FieldNameSetBits = 6;
  static constexpr size_t FieldNameSets = size_t(1) << FieldNameSetBits;
  static constexpr size_t FieldNameWays = 2;
  static constexpr size_t FieldNameSlots = FieldNameSets * FieldNameWays;
  // Names shorter than this are found in the cache byte by byte; longer ones by their length.
  static constexpr size_t ShortFieldName = 8;
  // Field names read lately, held at place ref of the first store; none holds a zero byte.
  struct CFieldName {
    char text[24] = {};
    size_t length = 0;
    int ref = LUA_NOREF;
  };
  CFieldName m_fieldNames[FieldNameSlots];       // set by set, each set's ways together
  uint8_t m_fieldNameOlder[FieldNameSets] = {};  // of each set, the way a new name takes
  // The stores, the slots free for CLuaObject's values, how many the state has taken in all and
  // how many places of the last store are taken.
  std::vector<lua_State*> m_stores;
  std::vector<int> m_freeSlots;
  size_t m_slotCount = 0;
  int m_storeTop = 0;
  void* m_idBlocks = nullptr;  // the free blocks, each holding the next
  // The functions of the slots taken, in the order they were taken. A slot is never given back:
  // its C function may be held anywhere in the interpreter. Last: what the wrapper reads on
  // every call stays together above.
  TLuaFunction m_nativeSlots[NativeSlots] = {};
  int m_nativeSlotCount = 0;
};

// Told how the bounded runs of a state go while they run, from the count hook and native work's
// charges, at most every RunWatchPeriod of the wall clock: a program shows there what its long
// runs are doing, and lets its user give them up. The clock decides only when the watcher is
// told, never what a run is charged. It is told on the running thread, inside the interpreter:
// it may not call into the state, and may not throw.
class CLuaRunWatcher {
 public:
  virtual ~CLuaRunWatcher() = default;
  // False gives the runs up: the running one stops at once (its scope names it given up), and
  // so does every later one at its first count, until CLuaState::takeRunsBack.
  virtual bool keepRunning() = 0;
};
constexpr std::chrono::milliseconds RunWatchPeriod{100};

// Every call native code makes into scripts goes through here: inline. A native function that
// leaves by a Lua error raised inside a coroutine (a longjmp, not an exception) never sets the
// interpreter of the running thread back; the protected call it lands in does, so native code
// after the call never works on a dead coroutine's stack.
inline int CLuaState::pcall(int nArgs, int nResults, int errFunc) {
  lua_State* const caller = m_state;
  ++m_heap->protectedDepth;
  const int status = lua_pcall(m_state, nArgs, nResults, errFunc);
  --m_heap->protectedDepth;
  m_state = caller;
  return status;
}

// Bounds what the scripts run while it lives may use: data files carry scripts (a scene's
// material expressions and the functions they hand the engine) that must not hang or exhaust
// the program. Protected calls begun inside the scope through the wrapper (CLuaState::pcall
// and every call of the bridge made with it) fail with a Lua error once they have run more
// than the instruction budget between them (the work of the string library, the chunks they
// compile, the bytes their allocations take and the collections their refused blocks cost count
// as instructions), once the time limit has passed (a backstop for the work the interpreter
// does uncounted in one instruction, counted from the count hook's first call: it should lie
// far above what the budget takes), when what scripts hold (the interpreter's heap, garbage
// included, and what native code holds for them) would grow more than the memory cap above what it
// was when the scope began, or past the cap of the state's sandbox if it has one, or when they make
// a string longer than 64 KB. Native code that runs outside such a call is never refused memory:
// its allocations are not protected. Scopes nest: an inner one leaves the outer one's bounds in
// force. The bounds live with the wrapper's own allocator: it must not be replaced
// (lua_setallocf).
class CLuaLimitScope {
 public:
  CLuaLimitScope(CLuaState& state, uint64_t instructionBudget, size_t memoryCap,
                 std::chrono::milliseconds timeLimit);
  // One call's own bounds inside an open scope (one opened for a batch of calls, such as the
  // calls a draw makes into scripts): its budget, no more than outer has left, and its time
  // limit, under outer's memory cap, the overruns of earlier calls forgotten; entryCharge is
  // taken from the budget at once (the native work of making the call: see isEntryPaid). What
  // the call runs is taken from its budget and outer's together. It sets a few fields, where a
  // scope of its own saves and installs the count hook and sets the memory limits; the hook's
  // count runs on from call to call, so the instructions counted at each of its calls (every
  // InstructionsPerHook in a small heap) go to the call then running, those since the last one
  // included: a call is stopped at the first count that reaches its budget, charged its budget,
  // and what a short call is charged depends on the calls before it in the batch, never on the
  // clock. Made inside a call that outer already bounds, or from a nested outer, it is nested:
  // it adds nothing. Outer must outlive it.
  CLuaLimitScope(CLuaLimitScope& outer, uint64_t instructionBudget,
                 std::chrono::milliseconds timeLimit, uint64_t entryCharge = 0);
  ~CLuaLimitScope() {
    if (thread) end();
  }
  CLuaLimitScope(const CLuaLimitScope&) = delete;
  CLuaLimitScope& operator=(const CLuaLimitScope&) = delete;

  // Which bound stopped a call since the scope began, as a sentence; empty when none did.
  std::string describeOverrun() const;
  bool isOverrun() const { return !describeOverrun().empty(); }
  // What is left of the budget; a nested scope tells the outer one's.
  uint64_t getInstructionsLeft() const;
  // What is left of the time limit, as getInstructionsLeft.
  std::chrono::milliseconds getTimeLeft() const;
  // The time runs took since the clock started (the first call of the count hook or of a
  // charge: a short call never reads the clock, and took none); 0 for a nested scope.
  std::chrono::milliseconds getTimeTaken() const;
  // Made while another scope was in force: the outer one's bounds hold, this one adds none.
  bool isNested() const { return thread == nullptr; }
  // The entry charge of a call's scope was paid (false: the budget could not pay it, and the
  // overrun is recorded).
  bool isEntryPaid() const { return entryPaid; }

 private:
  // The state bounded (outer's, for a call's scope); null once it is gone.
  CLuaState* getTarget() const { return outer ? outer->state.get() : state.get(); }

  CObsPtr<CLuaState> state;     // unset in a call's scope: outer's holds
  lua_State* thread = nullptr;  // whose hook was replaced; null for a nested scope
  CLuaHeap* heap = nullptr;     // the state's, while thread is set
  // The hook replaced, set (and read) only by a scope that installed its own.
  lua_Hook previousHook;
  int previousMask;
  int previousCount;
  uint64_t budget = 0;
  std::chrono::milliseconds timeLimit;
  CLuaLimitScope* outer = nullptr;  // set in a call's scope inside outer
  bool entryPaid = true;

  // A call's scope in the cases its inline part leaves: nested, or after an overrun.
  void beginCall(CLuaLimitScope& outerScope, uint64_t entryCharge);
  void endCall() {
    heap->callBudget = UINT64_MAX;
    heap->callSpent = 0;
    heap->timeLimit = outer->timeLimit;
    heap->clockStarted = false;
    heap->chargedSinceClock = 0;
  }
  void end() {
    if (!outer) {
      endOwn();
    } else if (!outer->state.isNull()) {
      // What the call ran was taken from outer's budget as it ran. Outer's clock starts afresh:
      // its calls each have their own, and it runs nothing of its own between them.
      endCall();
    }
  }
  void endOwn();
};

// Runs for every call a draw makes into scripts: a few stores, the count hook left as it is.
inline CLuaLimitScope::CLuaLimitScope(CLuaLimitScope& outerScope, uint64_t instructionBudget,
                                      std::chrono::milliseconds limit, uint64_t entryCharge)
    : budget(instructionBudget), timeLimit(limit) {
  // Outer installed the count hook itself (it is no call's scope and not nested), its state is
  // still there, no call it bounds is running, the call is on outer's thread and no call before
  // met a bound (a hold refused is one of them).
  CLuaHeap* const bounds = outerScope.heap;
  // (Outer's scope holds the state limited while it lives: a call runs when the protected calls
  // under way are more than when it began.)
  if (__builtin_expect(!bounds || outerScope.outer || outerScope.state.isNull() ||
                           bounds->protectedDepth > bounds->activeDepth ||
                           outerScope.state->m_state != outerScope.thread ||
                           bounds->overruns.any() || limit.count() < 0 ||
                           limit > LongestTimeLimit || entryCharge >= instructionBudget,
                       0)) {
    beginCall(outerScope, entryCharge);
    return;
  }
  outer = &outerScope;
  thread = outerScope.thread;
  heap = bounds;
  if (budget > bounds->instructionsLeft) budget = bounds->instructionsLeft;
  bounds->callBudget = budget;
  bounds->timeLimit = limit;
  bounds->clockStarted = false;
  bounds->chargedSinceClock = 0;
  if (__builtin_expect(entryCharge < budget, 1)) {
    bounds->callSpent = entryCharge;
    bounds->instructionsLeft -= entryCharge;
  } else {
    bounds->callSpent = 0;
    entryPaid = bounds->spend(entryCharge);
  }
}

// Memory that native code holds for scripts (the pixels of a bitmap a script loaded, the texels
// of a texture it made): counted with the interpreter's heap against the memory caps of bounded
// runs for as long as it is held, so that scripts cannot grow the program past them through the
// engine.
class CLuaHeldMemory {
 public:
  CLuaHeldMemory() = default;
  // Inside a bounded run, bytes that would take what scripts hold past the cap (after a
  // collection) are refused: ELuaException, the run's memory overrun recorded. what names what
  // the bytes are for ("Lua texture 'sky' of 1024 x 1024 texels"), in the refusal and in the
  // scope's description of the overrun.
  CLuaHeldMemory(CLuaState& state, size_t bytes, const std::string& what = std::string());
  ~CLuaHeldMemory() { release(); }
  CLuaHeldMemory(CLuaHeldMemory&& other) noexcept;
  CLuaHeldMemory& operator=(CLuaHeldMemory&& other) noexcept;
  CLuaHeldMemory(const CLuaHeldMemory&) = delete;
  CLuaHeldMemory& operator=(const CLuaHeldMemory&) = delete;

  size_t getBytes() const { return bytes; }
  void release();

 private:
  CObsPtr<CLuaState> state;
  size_t bytes = 0;
};

inline int CLuaState::callPushed(int nArgs, int nResults) {
  const int status = callAboveHandler(nArgs, nResults);
  if (__builtin_expect(status != LUA_OK, 0)) throw ELuaException(popErrorMessage());
  return status;
}

// Calls made for CLuaObject: inline, so that a call is one function of the wrapper's between
// the caller and the interpreter. The arguments are pushed before the call is asked for: the
// handler, then the function, go under them, each in one shift of the arguments.
inline int CLuaState::callHeld(int ref, int nArgs, int nResults) {
  lua_State* const L = m_state;
  ensureRoom(2);
  if (nArgs == 1) {
    // The handler and the function are set up on the function's store and come back with the
    // argument above them: one call less than shifting the two under it here. A value moved
    // costs more than a value shifted: from two arguments on, the shifts cost less.
    lua_State* const store = storeOf(ref);
    lua_pushcfunction(store, messageHandler);
    lua_pushvalue(store, placeOf(ref));
    lua_xmove(L, store, 1);
    lua_xmove(store, L, 3);
    return callAboveHandler(1, nResults);
  }
  lua_pushcfunction(L, messageHandler);
  pushSlot(ref);
  if (nArgs > 0) {
    lua_insert(L, -(nArgs + 2));
    lua_insert(L, -(nArgs + 2));
  }
  return callAboveHandler(nArgs, nResults);
}

inline int CLuaState::callAboveHandler(int nArgs, int nResults) {
  lua_State* const L = m_state;
  // Where the handler is is asked for only when the results may be any number.
  const int handler = nResults == LUA_MULTRET ? lua_gettop(L) - nArgs - 1 : 0;
  const int status = pcall(nArgs, nResults, -(nArgs + 2));
  if (__builtin_expect(status != LUA_OK, 0)) {
    lua_remove(L, -2);
  } else if (nResults == LUA_MULTRET) {
    lua_remove(L, handler);
  } else {
    lua_remove(L, -(nResults + 1));
  }
  return status;
}

template <class... TArgs>
int CLuaObject::callMethodWith(const char* name, int nResults, const TArgs&... args) {
  constexpr int nArgs = int(sizeof...(TArgs));
  CLuaState& state = *m_state;
  if constexpr ((std::is_invocable<const TArgs&, CLuaState&>::value || ...)) {
    // Native code that pushes an argument may throw: what the call had pushed goes with it.
    const int base = state.getTop();
    pushMethodCall(name, nArgs);
    try {
      (state.pushArgument(args), ...);
    } catch (...) {
      state.setTop(base);
      throw;
    }
  } else {
    pushMethodCall(name, nArgs);
    (state.pushArgument(args), ...);
  }
  return state.callPushed(nArgs + 1, nResults);
}

inline CLuaStackGuard::CLuaStackGuard(CLuaState& state, int offset)
    : m_state(state), m_top(state.getTop() + offset) {}

inline CLuaStackGuard::~CLuaStackGuard() {
  if (ELuaException::getLiveCount() > 0) m_state.setTop(m_top);
}

inline CLuaStackRestore::CLuaStackRestore(CLuaState& state, int top) : m_top(top), m_state(state) {}

inline CLuaStackRestore::~CLuaStackRestore() { m_state.setTop(m_top); }

inline CLuaStackPop::CLuaStackPop(CLuaState& state, int count) : m_state(state), m_count(count) {}

inline CLuaStackPop::~CLuaStackPop() { m_state.pop(m_count); }

template <class T>
void CLuaState::getObjectArg(T*& out, int i, const char* expected, bool notNull) {
  CRefCounter* object = (i >= 1 && i <= getTop()) ? toRefCounter(i) : nullptr;
  if (!object) {
    if (notNull) throwBadArgType(i, expected ? expected : "'not NULL'");
    out = nullptr;
    return;
  }
  T* typed = dynamic_cast<T*>(object);
  if (!typed)
    throwError(formatString("Bad type for argument %d, %s type found instead, %s expected", i,
                            getRunTimeClassName(*object).c_str(),
                            expected ? expected : "<not specified by implementor>"));
  out = typed;
}

}  // namespace Util
