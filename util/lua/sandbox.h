#pragma once
// The box that scripts coming with data run in (a scene's materials and the functions they hand
// the engine). Such scripts are not the program's: they must not reach the state's globals
// (the functions the program gives its own scripts, which write files or change the process),
// change what other scripts share (library tables, classes, metatables), give a value a
// finalizer (the interpreter runs finalizers with every hook off, so no budget could stop one),
// or stop the collector; and all they hold at once stays under one memory cap for as long as
// the box lives, whatever number of runs it takes them to get there. Their runs are made under
// a CLuaLimitScope, which adds the instruction budget and enforces the cap.
#include <cstddef>
#include <string>

#include "util/base/obs_ptr.h"
#include "util/lua/object.h"

struct lua_State;

namespace Util {

class CLuaState;

class CLuaSandbox {
 public:
  // The box's globals: the base library's functions that reach nothing outside the box; its
  // own getmetatable (tables only), setmetatable (refusing '__gc'), collectgarbage (no 'stop'
  // nor tuning), and load, loadstring, loadfile, dofile and require, which compile text only,
  // open regular files only and give what they load the box's globals; its own copies of the
  // string, math and coroutine tables; a table library of its own that charges its work
  // (util/lua/table_library.h) with its unpack as a global too; "_G", the box's globals
  // themselves; and what the owner imports. Made before any script of the box runs: what the state
  // holds then is not the box's, and its scripts may hold at most memoryCap bytes more (the state's
  // open libraries are copied from its globals as they are then). One box per state at a time.
  CLuaSandbox(CLuaState& state, size_t memoryCap);
  // Owners keep bookkeeping of their own beside the box (see Engine::CSceneScriptBox).
  virtual ~CLuaSandbox();
  CLuaSandbox(const CLuaSandbox&) = delete;
  CLuaSandbox& operator=(const CLuaSandbox&) = delete;

  // The box living on the state, or null.
  static CLuaSandbox* of(const CLuaState& state);

  CLuaState* getState() const { return state.get(); }
  // The table of the box's globals.
  const CLuaObject& getEnvironment() const { return environment; }
  size_t getMemoryCap() const { return memoryCap; }

  // Gives the box the state's global of that name, when it is not nil. A table comes as a copy
  // of its fields; a class of the binding library as a stand-in that makes the class's objects
  // and reads its members but cannot change the class, which every script of the state shares.
  void importGlobal(const char* name);

  // Compiles text (never a precompiled chunk) as a chunk of the box, leaving the function on
  // the stack; a chunk that does not compile throws ELuaParseError.
  void loadChunk(const std::string& source, const char* chunkName);
  // loadChunk, then a protected call that keeps no result; a failed call throws
  // ELuaParseError with the message.
  void executeChunk(const std::string& source, const char* chunkName);

 private:
  void openBaseLibrary();
  void openTableLibrary();
  void copyLibrary(const char* name);
  void setBoxFunction(const char* name, int (*function)(lua_State*), const char* original);

  CObsPtr<CLuaState> state;
  CLuaObject environment;
  size_t memoryCap;
  size_t previousLimit;
  size_t previousCap;
  CLuaSandbox* previousBox;
};

}  // namespace Util
