// The bounds on scripts that come with data: limit scopes, work charged by native code, and the
// memory native code holds for scripts.
#include "util/lua/heap.h"
#include "util/lua/state.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>

namespace Util {

namespace {

// Native work charged in many small pieces reads the clock once per hook's worth of them.
bool clockDue(CLuaHeap& heap, uint64_t instructions) {
  heap.chargedSinceClock += instructions;
  if (heap.chargedSinceClock < uint64_t(InstructionsPerHook)) return false;
  heap.chargedSinceClock = 0;
  return true;
}

std::string describeDuration(std::chrono::milliseconds duration) {
  const auto ms = duration.count();
  if (ms % 1000 == 0) return std::to_string(ms / 1000) + " seconds";
  return std::to_string(ms) + " milliseconds";
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Limit scopes

namespace {

// What a call met that the next one must not inherit.
void forgetOverruns(CLuaHeap& heap) {
  heap.overruns = CLuaHeap::COverruns();
  heap.refusedHold.clear();
  heap.madeOverrun.clear();
}

// A call begins under a scope of its own: its budget and clock of its own, nothing it meets held
// against it from an earlier call.
void beginOwnRun(CLuaHeap& heap, uint64_t instructionBudget, std::chrono::milliseconds timeLimit) {
  heap.instructionsLeft = instructionBudget;
  heap.callBudget = UINT64_MAX;
  heap.callSpent = 0;
  heap.timeLimit = timeLimit;
  heap.clockStarted = false;
  heap.chargedSinceClock = 0;
  heap.walkCarry = 0;
  forgetOverruns(heap);
}

}  // namespace

CLuaLimitScope::CLuaLimitScope(CLuaState& target, uint64_t instructionBudget, size_t memoryCap,
                               std::chrono::milliseconds limit)
    : state(&target),
      budget(instructionBudget),
      timeLimit(std::clamp(limit, std::chrono::milliseconds(0), LongestTimeLimit)) {
  CLuaHeap& bounds = *target.m_heap;
  if (bounds.limited || !target.m_state) return;
  bounds.limited = true;
  bounds.activeDepth = bounds.protectedDepth;
  beginOwnRun(bounds, instructionBudget, timeLimit);
  const size_t now = bounds.total();
  bounds.memoryLimit = now + std::min(memoryCap, SIZE_MAX - now);
  bounds.memoryCap = memoryCap;
  if (bounds.sandboxLimit < bounds.memoryLimit) {
    bounds.memoryLimit = bounds.sandboxLimit;
    bounds.memoryCap = bounds.sandboxCap;
  }
  // The running thread: a coroutine when a script's native call asked for the scope.
  thread = target.m_state;
  heap = &bounds;
  previousHook = lua_gethook(thread);
  previousMask = lua_gethookmask(thread);
  previousCount = lua_gethookcount(thread);
  lua_sethook(thread, countInstructions, LUA_MASKCOUNT, hookInterval(bounds));
}

void CLuaLimitScope::beginCall(CLuaLimitScope& outerScope, uint64_t entryCharge) {
  CLuaState* const target = outerScope.getTarget();
  // Nested: whatever bounds the state now pays the entry charge, as other native work.
  const auto nested = [&] {
    state = target;
    if (target && entryCharge) entryPaid = target->chargeWork(entryCharge);
  };
  if (!target || !outerScope.thread || outerScope.outer) return nested();
  CLuaHeap& bounds = *outerScope.heap;
  // Inside a bounded call, or on another thread than outer's: the running call's bounds hold.
  if (bounds.bounded() || target->m_state != outerScope.thread) return nested();
  outer = &outerScope;
  thread = outerScope.thread;
  heap = &bounds;
  // A stop left the hook called at every instruction: the count goes back to its interval.
  if (bounds.stopped()) lua_sethook(thread, countInstructions, LUA_MASKCOUNT, hookInterval(bounds));
  forgetOverruns(bounds);
  timeLimit = std::clamp(timeLimit, std::chrono::milliseconds(0), LongestTimeLimit);
  budget = std::min(budget, bounds.instructionsLeft);
  bounds.callBudget = budget;
  bounds.callSpent = 0;
  bounds.timeLimit = timeLimit;
  bounds.clockStarted = false;
  bounds.chargedSinceClock = 0;
  if (entryCharge) entryPaid = bounds.spend(entryCharge);
}

void CLuaLimitScope::endOwn() {
  if (state.isNull()) return;
  heap->limited = false;
  if (state->m_state) lua_sethook(thread, previousHook, previousMask, previousCount);
}

std::string CLuaLimitScope::describeOverrun() const {
  const CLuaState* const target = getTarget();
  if (!thread || !target) return std::string();
  const CLuaHeap& bounds = *target->m_heap;
  if (bounds.overruns.budget)
    return "it ran more than its budget of " + std::to_string(budget) + " Lua instructions";
  if (bounds.overruns.time)
    return "it ran longer than its time limit of " + describeDuration(timeLimit);
  if (bounds.overruns.made) return bounds.madeOverrun;
  if (bounds.overruns.givenUp) return "it was given up";
  if (bounds.overruns.memory && !bounds.refusedHold.empty())
    return "it asked the engine to hold " + bounds.refusedHold + " past the cap of " +
           std::to_string(bounds.memoryCap) + " bytes on what the scripts hold";
  if (bounds.overruns.memory)
    return "it asked for more than its cap of " + std::to_string(bounds.memoryCap) +
           " bytes of Lua memory";
  if (bounds.overruns.string)
    return "it made a string longer than its cap of " + std::to_string(MaxScriptString) + " bytes";
  return std::string();
}

uint64_t CLuaLimitScope::getInstructionsLeft() const {
  const CLuaState* const target = getTarget();
  if (!target) return 0;
  return target->m_heap->limited ? target->m_heap->spendable() : 0;
}

std::chrono::milliseconds CLuaLimitScope::getTimeLeft() const {
  using std::chrono::milliseconds;
  const CLuaState* const target = getTarget();
  if (!target || !target->m_heap->limited) return milliseconds(0);
  const CLuaHeap& bounds = *target->m_heap;
  if (bounds.overruns.time) return milliseconds(0);
  if (!bounds.clockStarted) return bounds.timeLimit;
  const auto left = bounds.deadline - std::chrono::steady_clock::now();
  return std::max(milliseconds(0), std::chrono::duration_cast<milliseconds>(left));
}

std::chrono::milliseconds CLuaLimitScope::getTimeTaken() const {
  using std::chrono::milliseconds;
  const CLuaState* const target = getTarget();
  if (!thread || !target || !target->m_heap->limited) return milliseconds(0);
  const CLuaHeap& bounds = *target->m_heap;
  if (!bounds.clockStarted) return milliseconds(0);
  const auto started = bounds.deadline - bounds.timeLimit;
  return std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - started);
}

// ---------------------------------------------------------------------------------------------
// Work and memory native code spends for scripts

void chargeScriptWork(lua_State* L, uint64_t instructions) {
  CLuaHeap& heap = heapOf(L);
  if (!heap.bounded()) return;
  if (!heap.spend(instructions)) stopScript(L, "instruction budget exceeded");
  if (!clockDue(heap, instructions)) return;
  if (pastDeadline(heap)) stopScript(L, "time limit exceeded");
  if (!keepsRunning(heap)) stopScript(L, "the runs were given up");
}

size_t getScriptMemoryLeft(lua_State* L) {
  const CLuaHeap& heap = heapOf(L);
  return heap.bounded() ? heap.memoryLeft() : SIZE_MAX;
}

bool CLuaState::chargeWork(uint64_t instructions) {
  CLuaHeap& heap = *m_heap;
  if (!heap.limited) return true;
  if (!heap.spend(instructions)) return false;
  return !clockDue(heap, instructions) || (!pastDeadline(heap) && keepsRunning(heap));
}

bool keepsRunning(CLuaHeap& heap) {
  if (!heap.givenUp && heap.watcher) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= heap.watcherDue) {
      heap.watcherDue = now + RunWatchPeriod;
      heap.givenUp = !heap.watcher->keepRunning();
    }
  }
  if (heap.givenUp) heap.overruns.givenUp = true;
  return !heap.givenUp;
}

void CLuaState::setRunWatcher(CLuaRunWatcher* watcher) {
  m_heap->watcher = watcher;
  m_heap->watcherDue = std::chrono::steady_clock::now() + RunWatchPeriod;
}

bool CLuaState::areRunsGivenUp() const { return m_heap->givenUp; }

void CLuaState::takeRunsBack() { m_heap->givenUp = false; }

bool CLuaState::holdForScripts(size_t bytes) {
  CLuaHeap& heap = *m_heap;
  heap.held += bytes;
  if (!heap.bounded() || heap.total() <= heap.memoryLimit) return true;
  // Garbage the collector has not reached yet may be holding the room: finalizers give back
  // what the objects they free held.
  lua_gc(m_state, LUA_GCCOLLECT, 0);
  if (heap.total() <= heap.memoryLimit) return true;
  // A walk of the heap for nothing, which a script catching the refusal could ask for again and
  // again.
  chargeHeapWalk(heap);
  heap.overruns.memory = true;
  return false;
}

void CLuaState::releaseForScripts(size_t bytes) {
  CLuaHeap& heap = *m_heap;
  heap.held -= std::min(bytes, heap.held);
}

CLuaHeldMemory::CLuaHeldMemory(CLuaState& target, size_t size, const std::string& what) {
  const std::string held = what.empty() ? std::to_string(size) + " bytes" : what;
  // What is held was made for a script first (a bitmap's file decoded, each decoding as long as
  // the file is large): past its time limit the script gets no more.
  if (target.m_heap->limited && pastDeadline(*target.m_heap))
    throw ELuaException("time limit exceeded: a script asked the engine to hold " + held);
  if (!target.holdForScripts(size)) {
    target.releaseForScripts(size);
    if (!what.empty()) target.m_heap->refusedHold = what;
    throw ELuaException("not enough memory: a script asked the engine to hold " + held +
                        " past its cap");
  }
  state = &target;
  bytes = size;
}

CLuaHeldMemory::CLuaHeldMemory(CLuaHeldMemory&& other) noexcept
    : state(other.state), bytes(other.bytes) {
  other.state = nullptr;
  other.bytes = 0;
}

CLuaHeldMemory& CLuaHeldMemory::operator=(CLuaHeldMemory&& other) noexcept {
  if (this == &other) return *this;
  release();
  state = other.state;
  bytes = other.bytes;
  other.state = nullptr;
  other.bytes = 0;
  return *this;
}

void CLuaHeldMemory::release() {
  if (!state.isNull() && bytes) state->releaseForScripts(bytes);
  state = nullptr;
  bytes = 0;
}

}  // namespace Util
