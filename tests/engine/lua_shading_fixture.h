#pragma once
// A Lua state with the math types and the shading interface, and ways to run snippets on it.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/lua_shading.h"
#include "tests/util/lua/lua_test_support.h"
#include "util/lua/exception.h"
#include "util/lua/math.h"
#include "util/lua/state.h"

namespace EngineTest {

class LuaShadingFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    lua = std::make_unique<Util::CLuaState>();
    Util::registerLuaMathAPI(*lua);
    lua->openStandardLibraries();
    Engine::registerLuaShadingApi(*lua);
  }

  void run(const std::string& code) { lua->executeChunk(code, "test"); }

  // The object a global holds, as a T (null when it holds something else).
  template <class T>
  T* global(const char* name) {
    lua_getglobal(lua->getState(), name);
    T* object = dynamic_cast<T*>(lua->toRefCounter(-1));
    lua->pop(1);
    return object;
  }

  // The object the expression yields.
  template <class T>
  T* eval(const std::string& expression) {
    run("result = " + expression);
    return global<T>("result");
  }

  // The message of the Lua error the code raises; "" when it raises none.
  std::string errorOf(const std::string& code) {
    try {
      run(code);
    } catch (const Util::ELuaException& e) {
      return e.what();
    }
    return "";
  }

  std::unique_ptr<Util::CLuaState> lua;
};

using LuaTest::luaErrorOf;

}  // namespace EngineTest
