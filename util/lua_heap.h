#pragma once
// The Lua bridge's own bookkeeping of a state: its allocator's counts and the bounds that limit
// scopes and a sandbox put on scripts. Shared by the files of the bridge only.
#include <lua.hpp>

#include <cstddef>
#include <cstdint>

namespace Util {

struct CLuaHeap {
  size_t shift = 0;  // of every block, so that user data lie on 16-byte boundaries
  size_t used = 0;   // the interpreter's heap, garbage included
  size_t held = 0;   // what native code holds for scripts (CLuaHeldMemory)
  // Protected calls under way through the wrapper; the bounds apply above activeDepth only.
  int protectedDepth = 0;
  bool limited = false;  // a limit scope is in force
  int activeDepth = 0;
  size_t memoryLimit = 0;  // what used + held may not pass in a bounded call
  size_t memoryCap = 0;    // the cap that set memoryLimit, for messages
  // A sandbox's cap on all its scripts hold, over all their runs: no scope lets them past it.
  size_t sandboxLimit = SIZE_MAX;
  size_t sandboxCap = 0;
  uint64_t instructionsLeft = 0;
  bool memoryOverrun = false;
  bool budgetOverrun = false;
  // A small block took what scripts hold past the cap: the count hook stops the script.
  bool memoryPending = false;
  // Every instruction fails from there on, as after the budget's overrun.
  bool memoryStopped = false;

  bool bounded() const { return limited && protectedDepth > activeDepth; }
  size_t total() const { return used + held; }
  size_t memoryLeft() const { return total() < memoryLimit ? memoryLimit - total() : 0; }
};

CLuaHeap& heapOf(lua_State* L);

// The count hook of bounded runs; raises the budget's error once the budget is spent.
void countInstructions(lua_State* L, lua_Debug* info);
// Instructions run between two calls of the count hook.
constexpr int InstructionsPerHook = 1000;
// Bytes that a script's allocations, or the copies of native work done for it, move for one
// instruction's worth of its budget.
constexpr uint64_t BytesPerInstruction = 32;
// Blocks from this size on are refused at once past a bound. Smaller ones never are: native
// functions called by scripts (the engine's, the binding library's) make small blocks, and a
// refusal would leave them by a jump over their C++ frames; the count hook stops the script
// instead, a thousand instructions later at most.
constexpr size_t LargeBlock = size_t(16) << 10;

}  // namespace Util
