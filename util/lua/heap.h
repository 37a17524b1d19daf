#pragma once
// The Lua bridge's own bookkeeping of a state: its allocator's counts and the bounds that limit
// scopes and a sandbox put on scripts. Shared by the files of the bridge, and read by the inline
// part of a call's limit scope (util/lua/state.h), which runs for every call at draw time.
#include <lua.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

namespace Util {

class CLuaHiddenWork;
class CLuaState;
class CLuaRunWatcher;
class CLuaSandbox;

struct CLuaHeap {
  CLuaState* owner = nullptr;  // the state whose interpreter allocates here
  size_t shift = 0;            // of every block, so that user data lie on 16-byte boundaries
  size_t used = 0;             // the interpreter's heap, garbage included
  size_t held = 0;             // what native code holds for scripts (CLuaHeldMemory)
  size_t stringHeader = 0;     // what a string's block holds besides its bytes and terminator
  // Protected calls under way through the wrapper; the bounds apply above activeDepth only.
  int protectedDepth = 0;
  bool limited = false;  // a limit scope is in force
  int activeDepth = 0;
  size_t memoryLimit = 0;  // what used + held may not pass in a bounded call
  size_t memoryCap = 0;    // the cap that set memoryLimit, for messages
  // A sandbox's cap on all its scripts hold, over all their runs: no scope lets them past it.
  size_t sandboxLimit = SIZE_MAX;
  size_t sandboxCap = 0;
  CLuaSandbox* sandbox = nullptr;  // the box living on the state, if any
  // What the scope in force may still run. Inside a call bounded in a batch's scope (see
  // CLuaLimitScope), that call's own budget and what it ran so far, charged with the batch's:
  // the count hook is not restarted for each call, so each of its calls charges the call then
  // running with all that ran since the one before.
  uint64_t instructionsLeft = 0;
  uint64_t callBudget = UINT64_MAX;
  uint64_t callSpent = 0;
  // The wall-clock bound of a bounded run, for the work its budget cannot see. The clock starts
  // at its first reading (the count hook's first call, a charge's): a short call, done before
  // then, never reads it.
  std::chrono::milliseconds timeLimit{0};
  std::chrono::steady_clock::time_point deadline;
  bool clockStarted = false;
  // Charged work since the clock was last read by a charge.
  uint64_t chargedSinceClock = 0;
  // Slots `next` walked and has not charged yet: carried from call to call, so that a whole
  // traversal costs what its slots do, wherever the table's hash put its keys.
  uint64_t walkCarry = 0;
  // What the run met.
  struct COverruns {
    bool memory = false;
    bool budget = false;
    bool time = false;
    bool string = false;  // a string past MaxScriptString was refused
    // A small block took what scripts hold past the cap: the count hook stops the script.
    bool memoryPending = false;
    // Every instruction fails from there on, as after the budget's overrun.
    bool memoryStopped = false;
    // The script made what the interpreter would walk too long in one instruction (keys that
    // collide, strings its hash cannot tell apart, many zero bytes): see CLuaHiddenWork.
    bool made = false;
    // The run's watcher asked it to stop (CLuaRunWatcher).
    bool givenUp = false;
    // Any of them: one read, as a call's scope asks it before every call of a batch.
    bool any() const {
      uint64_t bits;
      std::memcpy(&bits, this, sizeof bits);
      return bits != 0;
    }
  };
  static_assert(sizeof(COverruns) == sizeof(uint64_t), "read at once");
  COverruns overruns;
  // What native code was refused to hold for the script past the memory cap, when it said.
  std::string refusedHold;
  // What the script made that stopped it (overruns.made), as a sentence.
  std::string madeOverrun;
  // Watches what scripts make; null for a heap no script runs on bounded.
  std::unique_ptr<CLuaHiddenWork> work;
  // Told how bounded runs go, now and then (see CLuaRunWatcher); once it gives them up, every
  // bounded run stops at its next count until it takes them back.
  CLuaRunWatcher* watcher = nullptr;
  std::chrono::steady_clock::time_point watcherDue;
  bool givenUp = false;

  CLuaHeap();
  ~CLuaHeap();
  CLuaHeap(const CLuaHeap&) = delete;
  CLuaHeap& operator=(const CLuaHeap&) = delete;
  // The last block refused (the interpreter collects, then asks for it again); size 0 if none.
  void* refusedBlock = nullptr;
  size_t refusedSize = 0;

  bool bounded() const { return limited && protectedDepth > activeDepth; }
  // A bound stopped the run: the stop is final, no code of the script runs again before
  // control is back in native code (see raiseIfStopped).
  bool stopped() const {
    return overruns.budget || overruns.time || overruns.memoryStopped || overruns.made ||
           overruns.givenUp;
  }
  // A script caught a refusal (a string past its cap, a block or a hold past the memory cap)
  // and went on: a later failure is its own, not the refusal's.
  void forgetRefusals() {
    overruns.string = false;
    if (!overruns.memoryStopped) {
      overruns.memory = false;
      refusedHold.clear();
    }
  }
  // What a bounded run may still spend: the scope's budget, and the running call's.
  uint64_t spendable() const {
    const uint64_t callLeft = callBudget - callSpent;
    return callLeft < instructionsLeft ? callLeft : instructionsLeft;
  }
  // Spends the budgets; false, the overrun recorded, once one is spent.
  bool spend(uint64_t instructions) {
    const uint64_t left = spendable();
    const bool paid = instructions < left;
    const uint64_t taken = paid ? instructions : left;
    instructionsLeft -= taken;
    callSpent += taken;
    if (!paid) overruns.budget = true;
    return paid;
  }
  size_t total() const { return used + held; }
  size_t memoryLeft() const { return total() < memoryLimit ? memoryLimit - total() : 0; }
};

CLuaHeap& heapOf(lua_State* L);

// The count hook of bounded runs; raises the error of the budget once it is spent, of the time
// limit once it has passed.
void countInstructions(lua_State* L, lua_Debug* info);
// Raises a bound's error, and from there every instruction fails: a script that catches the
// error with pcall cannot go on either. A jump: does not return.
void stopScript(lua_State* L, const char* message);

// Work a native function does for the script that called it (copies, a pattern's matching
// steps), in instructions' worth, counted against the budget of a bounded run. Past the
// budget or the time limit it raises the Lua error of that bound: a jump, so the caller may
// own no C++ object with a destructor. Outside a bounded run it does nothing.
void chargeScriptWork(lua_State* L, uint64_t instructions);
// The bytes a bounded run may still take before its memory cap; SIZE_MAX outside one.
size_t getScriptMemoryLeft(lua_State* L);
// Where a script's code would go on after an error (a protected call, a resumed coroutine, a
// chunk whose reader failed): inside a bounded run that a bound stopped, raises the error on
// top of the stack again, so that the stop reaches native code; after any other error, the
// refusals the script caught are forgotten.
void settleCaughtError(lua_State* L);
// The longest time limit a scope takes: far beyond any run, near enough for the clock's arithmetic
// never to overflow.
constexpr std::chrono::milliseconds LongestTimeLimit = std::chrono::hours(24 * 365);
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
// The longest string a bounded run may make. The interpreter compares two strings (through the
// C library's collation, a call for each stretch between zero bytes, which CLuaHiddenWork keeps
// few), turns a string into a number (reading it whole, twice over) and compares keys that take
// one place byte by byte, each as one instruction however long the strings are: at this length
// each of these takes about a microsecond, as a call into the engine does.
constexpr size_t MaxScriptString = size_t(1) << 10;
// The most values `unpack` hands a bounded run at once: the interpreter copies a function's
// extra arguments whole at every call that passes them on, as one instruction.
constexpr int MaxUnpackedValues = 1024;
// One instruction may walk much of the heap without counting it (a lookup through long keys
// that collide, compared byte by byte): the count hook comes more often in a larger heap, so
// that the instructions between two of its calls walk at most this many bytes between them and
// a run cannot pass its time limit by much.
constexpr uint64_t HeapWalkPerHook = uint64_t(16) << 30;

// Charges the budget for a walk of the whole heap (a collection, native work the count hook never
// sees) without spending its last instruction: the count hook, a few instructions later, stops a
// script that goes on, and a refusal that ends the script is named as the memory cap's.
inline void chargeHeapWalk(CLuaHeap& heap) {
  const uint64_t walk = heap.used / BytesPerInstruction;
  const uint64_t left = heap.spendable();
  const uint64_t spendable = left ? left - 1 : 0;
  const uint64_t taken = walk < spendable ? walk : spendable;
  heap.instructionsLeft -= taken;
  heap.callSpent += taken;
}

// Whether the run may go on as its watcher sees it (asked at most every RunWatchPeriod), recording
// the overrun when it was given up.
bool keepsRunning(CLuaHeap& heap);

// Whether a bounded run has passed its time limit, recording the overrun.
inline bool pastDeadline(CLuaHeap& heap) {
  if (heap.overruns.time) return true;
  const auto now = std::chrono::steady_clock::now();
  if (!heap.clockStarted) {
    heap.clockStarted = true;
    heap.deadline = now + heap.timeLimit;
    return false;
  }
  if (now < heap.deadline) return false;
  heap.overruns.time = true;
  return true;
}

// Instructions from one call of the count hook to the next in a heap of that size.
inline int hookInterval(const CLuaHeap& heap) {
  const uint64_t interval = HeapWalkPerHook / (heap.used ? heap.used : 1);
  return interval < uint64_t(InstructionsPerHook) ? int(interval ? interval : 1)
                                                  : InstructionsPerHook;
}

}  // namespace Util
