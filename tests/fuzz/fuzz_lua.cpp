// The Lua bridge on text chunks, with the libraries and math bindings scripts get. A script
// that loops or grows without end is stopped by a step and memory budget (a script error),
// so that only faults of the bridge show.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "util/lua_math.h"
#include "util/lua_state.h"

namespace {

constexpr int64_t MemoryBudget = 64 << 20;
constexpr int StepBudget = 1000000;

struct CBudget {
  lua_Alloc allocate;
  void* allocatorData;
  int64_t used;  // may go below zero: blocks made before the budget are freed through it
};

void* allocateWithinBudget(void* data, void* block, size_t oldSize, size_t newSize) {
  auto* budget = static_cast<CBudget*>(data);
  const int64_t change = int64_t(newSize) - int64_t(block ? oldSize : 0);
  if (change > 0 && budget->used + change > MemoryBudget) return nullptr;
  void* result = budget->allocate(budget->allocatorData, block, oldSize, newSize);
  if (result || newSize == 0) budget->used += change;
  return result;
}

void stopAfterBudget(lua_State* L, lua_Debug*) { luaL_error(L, "step budget spent"); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string chunk(reinterpret_cast<const char*>(data), size);
  // Outlives the state, whose last blocks are freed through it.
  CBudget budget{nullptr, nullptr, 0};
  Util::CLuaState state;
  budget.allocate = lua_getallocf(state.getState(), &budget.allocatorData);
  // What the state holds already counts as nothing: the budget is for the script.
  lua_setallocf(state.getState(), allocateWithinBudget, &budget);
  lua_sethook(state.getState(), stopAfterBudget, LUA_MASKCOUNT, StepBudget);
  try {
    state.openStandardLibraries();
    Util::openLuaBind(state);
    Util::registerLuaMathAPI(state);
    state.executeChunk(chunk, "fuzz");
  } catch (const Util::ELuaException&) {
  }
  return 0;
}
