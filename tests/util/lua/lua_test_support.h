#pragma once
// Shared helpers of the Lua wrapper tests.

#include "util/lua/state.h"

#include <lua.hpp>

#include <functional>
#include <memory>

namespace LuaTest {

// Opens the libraries the viewer gives scripts that these tests rely on.
inline void openBaseAndString(Util::CLuaState& state) {
  lua_State* L = state.getState();
  luaL_requiref(L, "_G", luaopen_base, 1);
  luaL_requiref(L, "string", luaopen_string, 1);
  lua_pop(L, 2);
}

// A native function whose body a test sets; registered under the global "f".
inline std::function<int(Util::CLuaState&)>& nativeBody() {
  static std::function<int(Util::CLuaState&)> body;
  return body;
}

inline int callNativeBody(Util::CLuaState& state) { return nativeBody()(state); }

inline std::unique_ptr<Util::CLuaState> makeState() {
  auto state = std::make_unique<Util::CLuaState>();
  openBaseAndString(*state);
  state->registerFunction("f", callNativeBody);
  return state;
}

// The message of the ELuaException a call throws, or "" when it throws none.
template <class Call>
std::string luaErrorOf(Call call) {
  try {
    call();
  } catch (const Util::ELuaException& e) {
    return e.what();
  }
  return "";
}

}  // namespace LuaTest
