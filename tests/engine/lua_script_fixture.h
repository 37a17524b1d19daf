#pragma once
// A Lua state with the shading interface, a render context that uses it (with its box for the
// scene's scripts), and a scratch script file for the materials that name one.
#include <filesystem>
#include <fstream>
#include <string>

#include "engine/scene_render_context.h"
#include "lua_shading_fixture.h"

namespace EngineTest {

class LuaScriptFixture : public LuaShadingFixture {
 protected:
  void SetUp() override {
    LuaShadingFixture::SetUp();
    // Under the process's own folder: test programs run at once must not share a script.
    dir = std::filesystem::path(testing::TempDir()) / "qarvel_script";
    std::filesystem::create_directories(dir);
    context.setLuaState(lua.get());
  }
  void TearDown() override {
    context.setLuaState(nullptr);
    std::filesystem::remove_all(dir);
  }

  // Runs code in the box of the scene's scripts, where materials run theirs.
  void runInScene(const std::string& code) {
    context.getSceneScripts()->executeChunk(code, "scene test");
  }

  std::string writeScript(const std::string& code, const std::string& name = "script.lua") {
    const std::string path = (dir / name).string();
    std::ofstream(path) << code;
    return path;
  }

  std::filesystem::path dir;
  Engine::CSceneRenderContext context;
};

}  // namespace EngineTest
