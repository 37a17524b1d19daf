// Shaders written in HLSL files whose constants and samplers a Lua table binds, drawn headless.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "driver3d/vertex_format.h"
#include "engine/lua_shading.h"
#include "engine/shader_lua.h"
#include "sl/program_fixture.h"
#include "util/lua/math.h"
#include "util/lua/object.h"
#include "util/lua/state.h"

using testing::HasSubstr;

namespace {

// Ends with a slash because file names are appended to it directly.
const std::string DataDir = std::string(QARVEL_TEST_DATA) + "/lua_shader/";

// Can make the pixel program's first sampler appear on stage 2 as well, as a program that reads
// one sampler from two stages reports it.
class CSharedSamplerDriver : public SLTest::CProgramDriver {
 public:
  // Lets the base driver compile and alters the result only for a pixel profile while
  // shareFirstSampler is set; a failed compile is passed on as null.
  Driver3D::CCompiledShader* compileShader(const char* source, bool isFile,
                                           const Driver3D::TShaderMacros& macros,
                                           const std::string& profile, uint32_t flags,
                                           std::string& errors) override {
    Driver3D::CCompiledShader* compiled =
        CProgramDriver::compileShader(source, isFile, macros, profile, flags, errors);
    if (!compiled || !shareFirstSampler || profile.rfind("ps", 0) != 0) return compiled;
    // Works on a copy, so the result held by the base driver stays unchanged. The returned pointer
    // refers to this member, and the next edited compile overwrites what it points to.
    edited = *compiled;
    // Three entries make stage 2 exist; it then repeats stage 0, and stage 1 keeps what it had or
    // a default entry.
    edited.samplers.resize(3);
    edited.samplers[2] = edited.samplers[0];
    return &edited;
  }
  bool shareFirstSampler = false;
  Driver3D::CCompiledShader edited;
};

// Runs Lua-scripted shaders on a driver that records compiles, constant rows and applied state
// blocks. Each test builds a shader with makeShader, then calls compile or setup on it and
// inspects the records, the pixels or the error text.
class LuaShaderTest : public SLTest::ProgramFixture {
 protected:
  void SetUp() override {
    // The driver has to be replaced before anything is created on it, and sharing() relies on this
    // exact type for its static_cast.
    driver.reset(new CSharedSamplerDriver);
    programs().createDirect3D();
    driver->create(mode(), "lua shader test", false, 0);
    // Fills the rows of an identity matrix: each comparison gives 1 on the diagonal and 0
    // elsewhere.
    for (int i = 0; i < 4; ++i) context.MVPRows[i] = Util::CVector4(i == 0, i == 1, i == 2, i == 3);
    lua = std::make_unique<Util::CLuaState>();
    Util::registerLuaMathAPI(*lua);
    lua->openStandardLibraries();
    Engine::registerLuaShadingApi(*lua);
    // One texel of 255, 128, 0, 255, kept in the global base for the setup scripts to bind.
    lua->executeChunk(
        "base = tex_lua_2d(1, 1, function(u, v) return 255, 128, 0, 255 end, 'lua_shader_base')",
        "test");
  }

  CSharedSamplerDriver& sharing() { return static_cast<CSharedSamplerDriver&>(*driver); }

  // A shader over quad.vs and the pixel file, whose table's setup runs the body.
  Util::CSmartPtr<Engine::CShaderLua> makeShader(const std::string& setupBody,
                                                 const std::string& pixelFile = "quad.ps") {
    // The body becomes the table's setup function, where self and ctx are in reach. Nothing is
    // compiled here, so a broken pixel file shows its error only at compile or setup.
    lua->executeChunk("shader_table = { setup = function(self, ctx) " + setupBody + " end }",
                      "test");
    lua_getglobal(lua->getState(), "shader_table");
    Util::CLuaObject table(lua.get(), "shader_table");
    Util::CSmartPtr<Engine::CShaderLua> shader = new Engine::CShaderLua;
    shader->setDescription("quad", DataDir + "quad.vs", "vs_2_0", DataDir + pixelFile, "ps_2_0",
                           table);
    return shader;
  }

  // Gives the message of whatever setup throws, from the compiler or from Lua, and an empty string
  // when it succeeds.
  std::string setupError(Engine::CShaderLua& shader) {
    try {
      shader.setup(*driver, context);
    } catch (const std::exception& e) {
      return e.what();
    }
    return "";
  }

  std::string luaError(const std::string& code) {
    try {
      lua->executeChunk(code, "test");
    } catch (const std::exception& e) {
      return e.what();
    }
    return "";
  }

  // Binds the pixel constant, the sampler and the vertex matrix of the quad shader. Setup checks
  // for bindings that were left out, so tests that expect success use this whole set.
  const std::string bindAll =
      "set_ps_constant('Tint', 1, 0.5, 1, 1) set_sampler('Base', base)"
      " set_vs_constant_mvp('WorldViewProj')";
  std::unique_ptr<Util::CLuaState> lua;
};

TEST_F(LuaShaderTest, DrawsWithTheConstantAndTextureItsScriptBinds) {
  Util::CSmartPtr<Engine::CShaderLua> shader = makeShader(bindAll);
  shader->compile(*driver);
  const std::vector<uint32_t> pixels = drawFullScreen(*shader, Driver3D::VertexPosition);
  const uint32_t p = pixelAt(pixels, 20, 20);
  // The texel is multiplied by Tint: red 255 * 1 = 255, green 128 * 0.5 = 64, blue 0 * 1 = 0, with
  // 2 steps allowed for rounding.
  EXPECT_NEAR(SLTest::redOf(p), 255, 2);
  EXPECT_NEAR(SLTest::greenOf(p), 64, 2);
  EXPECT_NEAR(SLTest::blueOf(p), 0, 2);
  EXPECT_EQ(programs().boundVertexShader != nullptr, true);
}

TEST_F(LuaShaderTest, CompilesWithTheDriverAndModelMacros) {
  Util::CSmartPtr<Engine::CShaderLua> shader = makeShader(bindAll);
  shader->compile(*driver);
  // One compile per stage, the vertex program first. The macros of the vertex compile name the
  // models of both stages.
  ASSERT_EQ(programs().compiles.size(), 2u);
  const Driver3D::TShaderMacros expected = {{"DIRECT3D", "1"}, {"VS_2_0", "1"}, {"PS_2_0", "1"}};
  EXPECT_EQ(programs().compiles[0].macros, expected);
  EXPECT_EQ(programs().compiles[0].profile, "vs_2_0");
  EXPECT_EQ(programs().compiles[1].profile, "ps_2_0");
  EXPECT_EQ(programs().compiles[1].source, DataDir + "quad.ps");
  // Later calls only create the driver's shaders again.
  shader->compile(*driver);
  EXPECT_EQ(programs().compiles.size(), 2u);
}

TEST_F(LuaShaderTest, PixelConstantRowsReachTheirRegisters) {
  Util::CSmartPtr<Engine::CShaderLua> shader = makeShader(bindAll);
  // Drops rows recorded earlier, so that a match can only come from this setup.
  programs().rows.clear();
  // No compile call comes first: setup compiles the programs itself when that has not been done.
  shader->setup(*driver, context);
  bool found = false;
  for (const auto& row : programs().rows)
    if (row.pixel && row.values[0] == 1 && row.values[1] == 0.5f && row.values[2] == 1 &&
        row.values[3] == 1)
      found = true;
  EXPECT_TRUE(found);
}

TEST_F(LuaShaderTest, ASkippedConstantFailsAndLeavesNoSetup) {
  Util::CSmartPtr<Engine::CShaderLua> shader =
      makeShader("set_sampler('Base', base) set_vs_constant_mvp('WorldViewProj')");
  // The script leaves out Tint, which is noticed after it has run.
  EXPECT_EQ(setupError(*shader), "While setupping a lua shader, constant 'Tint' wasn't setupped");
  // The failed setup must not stay current. The binding functions are therefore called from a
  // plain chunk, where each has to refuse; a tex node takes another path than a texture object and
  // has its own message.
  EXPECT_THAT(luaError("set_sampler('Base', base)"),
              HasSubstr("Trying to set a sampler outside of shader setup"));
  EXPECT_THAT(luaError("set_ps_constant('Tint', 1)"),
              HasSubstr("Trying to set constant outside of shader setup"));
  EXPECT_THAT(luaError("set_sampler('Base', tex(base))"),
              HasSubstr("'set_sampler' called outside of shader setup!"));
  EXPECT_THAT(luaError("set_vs_constant_mvp('WorldViewProj')"),
              HasSubstr("called outside of shader setup"));
  Util::CSmartPtr<Engine::CShaderLua> noSampler =
      makeShader("set_ps_constant('Tint', 1, 1, 1, 1) set_vs_constant_mvp('WorldViewProj')");
  EXPECT_EQ(setupError(*noSampler), "While setupping a lua shader, sampler 'Base' wasn't setupped");
}

TEST_F(LuaShaderTest, BindingFailuresCarryTheirTexts) {
  // Each body makes a single bad call, whose own error must appear rather than the one about
  // missing bindings. A CMatrix34 has 3 rows, which fits neither Tint with 1 nor WorldViewProj
  // with 4.
  const std::pair<const char*, const char*> cases[] = {
      {"set_ps_constant('Nothing', 1)", "Couldn't find constant names 'Nothing' in shader 'quad'"},
      {"set_ps_constant('Tint', CMatrix34())",
       "Size mismatch for shader param 'Tint' in shader 'quad', expected number of rows is 1, "
       "given number was 3\n"},
      {"set_vs_constant('WorldViewProj', CMatrix34())",
       "Size mismatch for shader param 'WorldViewProj' in shader 'quad', expected number of rows "
       "is 4, given number was 3\n"},
      {"set_sampler('Nope', base)", "Trying to set unknown sampler 'Nope' in shader 'quad'\n"},
      {"set_sampler('Base', color())", "Texture object expected"},
      {"set_sampler('Base', 3)", "Bad type for argument 2"},
  };
  for (const auto& c : cases) {
    Util::CSmartPtr<Engine::CShaderLua> shader = makeShader(c.first);
    EXPECT_THAT(setupError(*shader), HasSubstr(c.second)) << c.first;
  }
}

TEST_F(LuaShaderTest, AnUnknownSamplerListsTheAvailableOnesSorted) {
  Util::CSmartPtr<Engine::CShaderLua> shader =
      makeShader("set_sampler('Nope', base)", "two_samplers.ps");
  EXPECT_THAT(setupError(*shader), HasSubstr("\n Available samplers are : \nAlpha\nZeta\n"));
}

TEST_F(LuaShaderTest, OneSamplerNameOnTwoStagesGetsTheTextureOnBoth) {
  // Has to be set before setup, because the sampler list is edited during the compile that setup
  // triggers.
  sharing().shareFirstSampler = true;
  Util::CSmartPtr<Engine::CShaderLua> shader = makeShader(bindAll);
  shader->setup(*driver, context);
  lua_getglobal(lua->getState(), "base");
  Driver3D::CTexture* base = dynamic_cast<Driver3D::CTexture*>(lua->toRefCounter(-1));
  // Both state blocks are checked, since the fog switch decides which one a draw applies.
  for (bool unfogged : {false, true}) {
    EXPECT_EQ(shader->getStateBlock(unfogged).getTexture(0), base);
    EXPECT_EQ(shader->getStateBlock(unfogged).getTexture(2), base);
  }
}

TEST_F(LuaShaderTest, TheFogSwitchChoosesTheStateBlock) {
  Util::CSmartPtr<Engine::CShaderLua> shader = makeShader(bindAll);
  driver->enableFog(true);
  shader->setup(*driver, context);
  // The argument of getStateBlock means unfogged, so fog switched on selects the block for false.
  EXPECT_EQ(programs().appliedBlock, &shader->getStateBlock(false));
  driver->enableFog(false);
  shader->setup(*driver, context);
  EXPECT_EQ(programs().appliedBlock, &shader->getStateBlock(true));
}

TEST_F(LuaShaderTest, ParseErrorsNameTheShaderAndTheNextCompileTriesAgain) {
  Util::CSmartPtr<Engine::CShaderLua> shader = makeShader(bindAll, "broken.ps");
  EXPECT_THAT(setupError(*shader),
              HasSubstr("Lua scripted shader  quad : pixel shader parse error : \n "));
  const size_t compiles = programs().compiles.size();
  EXPECT_NE(setupError(*shader), "");
  // A failed compile is not remembered as done: the second setup asks the compiler again, and the
  // count grows.
  EXPECT_GT(programs().compiles.size(), compiles);
  // Makes the vertex stage fail with this text, which must come back behind the shader's name and
  // the stage.
  programs().vertexFailure = "no vertex program today";
  Util::CSmartPtr<Engine::CShaderLua> other = makeShader(bindAll);
  EXPECT_EQ(setupError(*other),
            "Lua scripted shader  quad : vertex shader parse error : \n no vertex program today");
}

TEST_F(LuaShaderTest, ALuaErrorInSetupPassesOnAndClearsTheSetup) {
  Util::CSmartPtr<Engine::CShaderLua> shader = makeShader("error('setup broke')");
  EXPECT_THAT(setupError(*shader), HasSubstr("setup broke"));
  // The context must be cleared even when the script throws, or later binding calls would act on a
  // setup that has already ended.
  EXPECT_EQ(Engine::CShaderLua::getCurrentShadingContext(), nullptr);
}

}  // namespace
