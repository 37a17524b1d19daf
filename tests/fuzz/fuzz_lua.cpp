// The Lua bridge on text chunks, with the libraries and math bindings scripts get. A script
// that loops or grows without end is stopped by a step and memory budget (a script error),
// so that only faults of the bridge show.
#include <cstdint>
#include <string>

#include "util/lua_math.h"
#include "util/lua_state.h"

namespace {

constexpr size_t MemoryBudget = size_t(64) << 20;
constexpr uint64_t StepBudget = 1000000;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string chunk(reinterpret_cast<const char*>(data), size);
  Util::CLuaState state;
  try {
    state.openStandardLibraries();
    Util::openLuaBind(state);
    Util::registerLuaMathAPI(state);
    // The bounds the engine puts on a scene's scripts: what the state holds already counts as
    // nothing, the budget is for the script.
    Util::CLuaLimitScope limits(state, StepBudget, MemoryBudget);
    state.executeChunk(chunk, "fuzz");
  } catch (const Util::ELuaException&) {
  }
  return 0;
}
