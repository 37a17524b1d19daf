// The render context's Lua functions: shaders built from shade trees or scripted tables, and
// full-screen quads drawn with them, headless.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "driver3d/texture_fixture.h"
#include "engine/scene_render_context.h"
#include "engine/shader_lua.h"
#include "lua_shading_fixture.h"
#include "sl/shader.h"
#include "tests/util/base/trace_capture.h"
#include "util/lua/exception.h"
#include "util/lua/math.h"
#include "util/lua/state.h"

namespace {

using Engine::CSceneRenderContext;

// Ends in a slash because the tests append file names directly.
const std::string DataDir = std::string(QARVEL_TEST_DATA) + "/lua_shader/";

// Joins a headless driver, a Lua state and a render context. The tests act through Lua code and
// look at the globals it leaves, the error it raises or the pixels it draws.
class RenderContextLuaTest : public Driver3DTest::TextureFixture {
 protected:
  static constexpr uint32_t Size = 16;

  void SetUp() override {
    TextureFixture::SetUp();
    lua = std::make_unique<Util::CLuaState>();
    Util::registerLuaMathAPI(*lua);
    lua->openStandardLibraries();
    context.setDriver(driver.get());
    context.setPixelShaderModel(CSceneRenderContext::PixelShader20);
    // The state and the driver must be set before init, because init puts the shading functions,
    // such as color, on the state.
    context.setLuaState(lua.get());
    context.init();
  }
  void TearDown() override {
    // The context gives its resources back while both the driver and the Lua state still exist;
    // only then are these two taken away.
    context.release();
    context.setDriver(nullptr);
    lua.reset();
    TextureFixture::TearDown();
  }

  void run(const std::string& code) { lua->executeChunk(code, "test"); }

  // Returns the message of the error the code raises, or an empty string if it runs to its end.
  std::string errorOf(const std::string& code) {
    return EngineTest::luaErrorOf([&] { run(code); });
  }

  // Reads a global as a shader and leaves the Lua stack as it was. The result is null when the
  // global is nil or holds something else. The pointer is borrowed from Lua, so it is good only
  // while the script's value keeps the shader alive.
  SL::CShader* shaderGlobal(const char* name) {
    lua_getglobal(lua->getState(), name);
    auto* shader = dynamic_cast<SL::CShader*>(lua->toRefCounter(-1));
    lua->pop(1);
    return shader;
  }

  // Runs the code with a 16 x 16 target bound inside a scene and returns its pixels.
  std::vector<uint32_t> drawInto(const std::string& code) {
    // Each call makes a new target in place of the last. The pixels are returned as a copy, so a
    // test can draw twice and compare.
    target = driver->createRenderableTexture2D(1, Size, Size, "lua quad target", false);
    // Opaque black first, so that pixels the quad fails to reach are told apart from drawn ones.
    fillTarget(target, 0xFF000000u);
    driver->setRenderTarget(target, nullptr, 0);
    driver->beginScene();
    run(code);
    driver->endScene();
    driver->setRenderTarget(nullptr, nullptr, 0);
    return readTarget(target);
  }

  std::unique_ptr<Util::CLuaState> lua;
  CSceneRenderContext context;
  Util::CSmartPtr<Driver3D::CTexture> target;
};

TEST_F(RenderContextLuaTest, FunctionsFollowTheLuaState) {
  // init put the shading interface on the state.
  lua_getglobal(lua->getState(), "color");
  EXPECT_TRUE(lua->isFunction(-1));
  lua->pop(1);
  for (const char* name : {"create_shader", "draw_quad", "draw_quad_reverse"}) {
    lua_getglobal(lua->getState(), name);
    EXPECT_TRUE(lua->isFunction(-1)) << name;
    lua->pop(1);
  }
  // Taking the state away must also remove the functions from it, or a script could still call
  // into a context that no longer uses that state.
  context.setLuaState(nullptr);
  for (const char* name : {"create_shader", "draw_quad", "draw_quad_reverse"}) {
    lua_getglobal(lua->getState(), name);
    EXPECT_TRUE(lua->isNil(-1)) << name;
    lua->pop(1);
  }
  // Puts the state back, so that TearDown meets the context as SetUp left it.
  context.setLuaState(lua.get());
}

TEST_F(RenderContextLuaTest, ShadeTreeQuadFillsTheTarget) {
  const std::vector<uint32_t> pixels =
      drawInto("s = create_shader(color(1, 0, 0, 1)) draw_quad(s, 0, 0, 1, 1)");
  ASSERT_EQ(pixels.size(), size_t(Size * Size));
  // The mask drops alpha, and red is the third byte up. The rectangle from 0, 0 of size 1 by 1 is
  // the whole target, so all 16 × 16 pixels must be red.
  for (uint32_t pixel : pixels) EXPECT_EQ(pixel & 0xFFFFFF, 0xFF0000u);
}

// A tree past the limits of what a script may hand the engine is refused before it is built.
TEST_F(RenderContextLuaTest, AShadeTreePastItsLimitsIsRefusedBeforeItsBuild) {
  // n is both arguments of add, so each round doubles the tree when written out: after 64 rounds
  // there are few distinct nodes but 2^64 uses of the first colour. The limit has to count the
  // written-out size without walking it, or this test would not end.
  const std::string error = errorOf(
      "local n = color(1, 1, 1, 1) for i = 1, 64 do n = add(n, n) end s = create_shader(n)");
  EXPECT_NE(error.find("create_shader: a shade tree written out as more than 1024 nodes"),
            std::string::npos)
      << error;
  EXPECT_EQ(shaderGlobal("s"), nullptr);
}

// The vertex has texture-coordinate channels 0 to 6: a tree reading one of them compiles, one
// reading any other is refused where the script builds it, naming the channel, and nothing of
// a compiler reaches the log.
TEST_F(RenderContextLuaTest, TextureCoordinateChannelsTheVertexLacksAreRefusedByName) {
  for (const char* channel : {"0", "1", "2", "3", "4", "5", "6", "7", "8", "-1", "1000000"}) {
    SCOPED_TRACE(channel);
    // A new capture for each channel, so a line in the log belongs to the channel named by
    // SCOPED_TRACE.
    TraceTest::CTraceCapture trace;
    // s is cleared first. Without that, the shader made for channel 6 would still be in the global
    // when channel 7 is refused, and the null check below would fail.
    const std::string error =
        errorOf(std::string("s = nil s = create_shader(tex_coord(") + channel + "))");
    const bool present = std::stoll(channel) >= 0 && std::stoll(channel) <= 6;
    if (present) {
      EXPECT_EQ(error, "");
      EXPECT_NE(shaderGlobal("s"), nullptr);
    } else {
      EXPECT_NE(error.find(std::string("there is no texture-coordinate channel ") + channel +
                           ": the vertex has channels 0 to 6"),
                std::string::npos)
          << error;
      EXPECT_EQ(shaderGlobal("s"), nullptr);
    }
    // Checked for accepted and refused channels alike: the refusal has to come before a compiler
    // sees the shader.
    for (const std::string& line : trace.lines()) {
      EXPECT_EQ(line.find("TexCoord"), std::string::npos) << line;
      EXPECT_EQ(line.find("did not compile"), std::string::npos) << line;
    }
  }
}

TEST_F(RenderContextLuaTest, ReverseQuadFlipsV) {
  const std::vector<uint32_t> straight =
      drawInto("s = create_shader(tex_coord(0)) draw_quad(s, 0, 0, 1, 1)");
  const std::vector<uint32_t> reversed =
      drawInto("s = create_shader(tex_coord(0)) draw_quad_reverse(s, 0, 0, 1, 1)");
  ASSERT_EQ(straight.size(), size_t(Size * Size));
  ASSERT_EQ(reversed.size(), size_t(Size * Size));
  // The shader writes the texture coordinate as a colour, so green holds v. Index 0 is the first
  // row and (16 - 1) × 16 = 240 the start of the last one; v near 0 gives a low green and v near 1
  // a high one.
  auto green = [](uint32_t pixel) { return int((pixel >> 8) & 0xFF); };
  // v runs down the rectangle; the reverse form runs it up.
  EXPECT_LT(green(straight[0]), 32);
  EXPECT_GT(green(straight[(Size - 1) * Size]), 223);
  EXPECT_GT(green(reversed[0]), 223);
  EXPECT_LT(green(reversed[(Size - 1) * Size]), 32);
  // At every row the two forms sample v and 1 - v.
  for (uint32_t y = 0; y < Size; ++y)
    EXPECT_NEAR(green(straight[y * Size]) + green(reversed[y * Size]), 255, 3) << y;
}

TEST_F(RenderContextLuaTest, BlendFactorsReachBothStateBlocks) {
  // The two optional numbers are the source and destination blend factors: 2 comes back as
  // BlendSrcColor and 5 as BlendInvSrcAlpha. Left out, they leave blending off.
  run("plain = create_shader(color(1, 1, 1, 1)) blended = create_shader(color(1, 1, 1, 1), 2, 5)");
  SL::CShader* plain = shaderGlobal("plain");
  SL::CShader* blended = shaderGlobal("blended");
  ASSERT_NE(plain, nullptr);
  ASSERT_NE(blended, nullptr);
  // A shader keeps two state blocks, picked by this flag. A setting applied to only one of them
  // would be lost whenever the other is used, so both are checked.
  for (bool unfogged : {true, false}) {
    const Driver3D::CStateBlock& p = plain->getStateBlock(unfogged);
    EXPECT_FALSE(p.getBlend());
    EXPECT_EQ(p.cullMode, Driver3D::CullNone);
    EXPECT_FALSE(p.hasFlag(Driver3D::CStateBlock::FlagZWrite));
    EXPECT_FALSE(p.hasFlag(Driver3D::CStateBlock::FlagZTest));
    const Driver3D::CStateBlock& b = blended->getStateBlock(unfogged);
    EXPECT_TRUE(b.getBlend());
    EXPECT_EQ(b.getSrcBlend(), Driver3D::BlendSrcColor);
    EXPECT_EQ(b.getDstBlend(), Driver3D::BlendInvSrcAlpha);
  }
}

TEST_F(RenderContextLuaTest, ScriptedShaderTable) {
  // The fields common to both tables, kept as Lua source text, so that the two shaders differ in
  // nothing but Name.
  const std::string files = "VertexShader = '" + DataDir + "quad.vs', PixelShader = '" + DataDir +
                            "quad.ps', TargetVSModel = 'vs_2_0', TargetPSModel = 'ps_2_0'";
  run("named = create_shader{ Name = 'glow', " + files + " } unnamed = create_shader{ " + files +
      " }");
  // The table form makes a CShaderLua, so the cast also proves which of the two forms of
  // create_shader was taken.
  auto* named = dynamic_cast<Engine::CShaderLua*>(shaderGlobal("named"));
  auto* unnamed = dynamic_cast<Engine::CShaderLua*>(shaderGlobal("unnamed"));
  ASSERT_NE(named, nullptr);
  ASSERT_NE(unnamed, nullptr);
  EXPECT_EQ(named->getName(), "glow");
  // A table without a Name gets this fixed text, which is compared letter for letter.
  EXPECT_EQ(unnamed->getName(), "<unamed shader>");
}

TEST_F(RenderContextLuaTest, BadCallsGiveExactMessages) {
  struct Case {
    const char* code;
    const char* message;
  };
  // Numbers are refused where a string is wanted, although Lua would convert them: see
  // TargetPSModel = 12 and PixelShader = 3. 'a' and 'b' name no real shader files, so these
  // messages also show that the fields are checked before a file is opened.
  const Case cases[] = {
      {"create_shader(color(1, 1, 1, 1), 10)", "enum value"},
      {"create_shader(color(1, 1, 1, 1), 1, -1)", "enum value"},
      {"create_shader(12)", "'Shade tree' or 'lua scripted shader'"},
      {"create_shader{ TargetPSModel = 12, VertexShader = 'a', PixelShader = 'b' }",
       "String expected for'PixelShaderModel' field,  while parsing lua scripted shader.\n"
       "level 1"},
      {"create_shader{ TargetVSModel = {}, VertexShader = 'a', PixelShader = 'b' }",
       "String expected for'VertexShaderModel' field,  while parsing lua scripted shader.\n"
       "level 1"},
      {"create_shader{ PixelShader = 'b' }",
       "'Vertex Shader' field not found, or bad type  while parsing lua scripted shader.\n"
       "level 1"},
      {"create_shader{ VertexShader = 'a', PixelShader = 3 }",
       "'Pixel Shader' field not found, or bad type  while parsing lua scripted shader.\n"
       "level 1"},
      {"draw_quad(create_shader(color(1, 1, 1, 1)), 0, 0, 1)", ""},
      {"draw_quad(color(1, 1, 1, 1), 0, 0, 1, 1)", "Shader"},
      {"draw_quad_reverse(create_shader(color(1, 1, 1, 1)), 'x', 0, 1, 1)", ""},
  };
  for (const Case& c : cases) {
    const std::string message = errorOf(c.code);
    // The call must raise an error at all; the next check then looks for the expected part
    // anywhere in the message, as Lua may add a position around it.
    EXPECT_FALSE(message.empty()) << c.code;
    EXPECT_NE(message.find(c.message), std::string::npos) << c.code << "\n" << message;
  }
}

TEST_F(RenderContextLuaTest, PixelShader14RefusesOtherModels) {
  // Changed after init has run, so the test also shows that the model is looked up when a shader
  // is created.
  context.setPixelShaderModel(CSceneRenderContext::PixelShader14);
  EXPECT_NE(errorOf("create_shader{ VertexShader = 'a', PixelShader = 'b', TargetPSModel = "
                    "'ps_2_0' }")
                .find("ps_1_4 was selected, can't create a shader with model : ps_2_0"),
            std::string::npos);
  // The default model passes the check (and then fails on the missing files).
  EXPECT_EQ(errorOf("create_shader{ VertexShader = 'a', PixelShader = 'b' }").find("ps_1_4 was"),
            std::string::npos);
}

}  // namespace
