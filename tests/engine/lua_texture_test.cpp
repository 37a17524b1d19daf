// Procedural textures whose texels come from Lua functions.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "driver3d/texture_proc.h"
#include "lua_shading_fixture.h"
#include "tests/util/base/trace_capture.h"
#include "util/image/bitmap.h"

using EngineTest::LuaShadingFixture;
using testing::HasSubstr;

namespace {

// Creates procedural textures from Lua functions, builds their texels from C++ and reads the
// bitmaps back. The script leaves the texture in a global, and its function is called when
// buildTexels asks for the colours, so the Lua state has to be open at that moment. If the state
// is closed or the function fails, the bitmap is filled with this magenta instead. Other tests
// cover argument checks, a build from inside a native call, and use of such a texture in a lookup.
const Util::CRGBA Magenta(255, 0, 255, 255);

class LuaTextureTest : public LuaShadingFixture {
 protected:
  Util::CRGBA texel(Util::CBitmap& bitmap, uint32_t x, uint32_t y) {
    return bitmap.getRGBA(int(x), int(y));
  }
};

// An 8 by 4 texture must call the function 32 times, with u in steps of 1/8 and v in steps of 1/4,
// both starting at 0.
TEST_F(LuaTextureTest, TheFunctionSeesEveryTexelCoordinate) {
  run("seen = {} t = tex_lua_2d(8, 4, function(u, v) seen[#seen + 1] = {u, v}"
      " return 10, 20, 30, 40 end, 'uv_probe')");
  auto* texture = global<Driver3D::CTexture2DProc>("t");
  ASSERT_NE(texture, nullptr);
  EXPECT_EQ(texture->getShareName(), "uv_probe");
  Util::CBitmap* bitmap = texture->buildTexels();
  ASSERT_NE(bitmap, nullptr);
  // The coordinates become table keys, so repeated values collapse and the number of keys is the
  // number of distinct coordinates.
  run("count = #seen us = {} vs = {}"
      " for _, p in ipairs(seen) do us[p[1]] = true vs[p[2]] = true end"
      " nu = 0 for k in pairs(us) do nu = nu + 1 end nv = 0 for k in pairs(vs) do nv = nv + 1 end");
  auto number = [&](const char* name) {
    lua_getglobal(lua->getState(), name);
    const double value = lua->toNumber(-1);
    // Popping the value leaves the stack as it was, so the helper can be called any number of
    // times.
    lua->pop(1);
    return value;
  };
  EXPECT_EQ(number("count"), 32);
  EXPECT_EQ(number("nu"), 8);
  EXPECT_EQ(number("nv"), 4);
  // Steps of 0.125 and 0.25 are exact in binary and fit the six decimals of to_string, so the text
  // parses back to the very key the texture passed. A size that is not a power of two would break
  // this lookup.
  for (double u = 0; u < 1; u += 0.125) {
    run("found = us[" + std::to_string(u) + "] == true");
    lua_getglobal(lua->getState(), "found");
    EXPECT_TRUE(lua->toBoolean(-1)) << "u = " << u;
    lua->pop(1);
  }
  for (double v = 0; v < 1; v += 0.25) {
    run("found = vs[" + std::to_string(v) + "] == true");
    lua_getglobal(lua->getState(), "found");
    EXPECT_TRUE(lua->toBoolean(-1)) << "v = " << v;
    lua->pop(1);
  }
  EXPECT_EQ(texel(*bitmap, 7, 3), Util::CRGBA(10, 20, 30, 40));
}

TEST_F(LuaTextureTest, ChannelsAreClampedTruncatedAndDefaulted) {
  run("t = tex_lua_2d(2, 2, function(u, v) return 300, -5, 128.7, nil end, 'clamp')");
  Util::CBitmap* bitmap = global<Driver3D::CTexture2DProc>("t")->buildTexels();
  EXPECT_EQ(texel(*bitmap, 1, 1), Util::CRGBA(255, 0, 128, 255));
  run("t2 = tex_lua_2d(1, 1, function(u, v) return nil, 'x', nil, 7 end, 'nils')");
  EXPECT_EQ(texel(*global<Driver3D::CTexture2DProc>("t2")->buildTexels(), 0, 0),
            Util::CRGBA(0, 0, 0, 7));
}

TEST_F(LuaTextureTest, AFailingFunctionTurnsTheTextureMagentaForGood) {
  const std::pair<const char*, const char*> failing[] = {
      {"function(u, v) return 1, 2, 3 end", "failed: its function returned 3 values, 4 expected"},
      {"function(u, v) error('no texel here') end", "failed: [string \"test\"]:1: no texel here"},
      {"function(u, v) return 1, 2, 3, 4, 5 end", "failed: its function returned 5 values"},
  };
  for (const auto& [function, logged] : failing) {
    // The wrapper counts the calls and passes on all the results of the inner function, so a wrong
    // number of values reaches the texture unchanged.
    run(std::string("calls = 0 t = tex_lua_2d(4, 2, function(u, v) calls = calls + 1 return (") +
        function + ")(u, v) end, 'bad')");
    auto* texture = global<Driver3D::CTexture2DProc>("t");
    // Capturing starts after the script has run, so only what the build itself logs is counted.
    TraceTest::CTraceCapture trace;
    Util::CBitmap* bitmap = texture->buildTexels();
    // Said once, naming the texture, with the script's own message.
    ASSERT_EQ(trace.lines().size(), 1u) << function;
    EXPECT_NE(trace.firstLine().find(std::string("Lua texture 'bad' ") + logged), std::string::npos)
        << trace.firstLine();
    for (uint32_t y = 0; y < 2; ++y)
      for (uint32_t x = 0; x < 4; ++x) EXPECT_EQ(texel(*bitmap, x, y), Magenta) << function;
    // Releasing and building again must not call the function a second time. The count stays at 1,
    // not 8, which also shows that the first failing texel ends the build.
    texture->releaseTexels();
    texture->buildTexels();
    lua_getglobal(lua->getState(), "calls");
    EXPECT_EQ(lua->toNumber(-1), 1) << function;
    lua->pop(1);
  }
}

TEST_F(LuaTextureTest, ATextureWhoseStateClosedIsMagenta) {
  run("t = tex_lua_2d(1, 1, function(u, v) return 1, 2, 3, 4 end, 'orphan')");
  // The test takes its own reference before the state is closed, so the texture outlives the
  // script that made it.
  Util::CSmartPtr<Driver3D::CTexture2DProc> texture = global<Driver3D::CTexture2DProc>("t");
  lua->close();
  EXPECT_EQ(texel(*texture->buildTexels(), 0, 0), Magenta);
}

// Stands for a script that draws the scene from inside a native call.
int buildInsideANativeCall(Util::CLuaState& state) {
  // These two values mark the stack of the calling function; they must still be in place when the
  // build returns.
  state.pushString("kept");
  state.pushNumber(12);
  const int top = state.getTop();
  lua_getglobal(state.getState(), "t");
  auto* texture = dynamic_cast<Driver3D::CTexture2DProc*>(state.toRefCounter(-1));
  state.pop(1);
  Util::CBitmap* bitmap = texture->buildTexels();
  // Both the height and the top value are compared, since a build that popped one value and pushed
  // another would leave the height right.
  const bool keptStack = state.getTop() == top && state.toNumber(-1) == 12;
  state.pushBoolean(keptStack && bitmap->getRGBA(0, 0) == Util::CRGBA(1, 2, 3, 4));
  return 1;
}

TEST_F(LuaTextureTest, ATextureBuiltInsideANativeCallKeepsTheCallersStack) {
  lua->registerFunction("build", buildInsideANativeCall);
  run("t = tex_lua_2d(2, 2, function(u, v) return 1, 2, 3, 4 end, 'inner') ok = build(1, 2)");
  lua_getglobal(lua->getState(), "ok");
  EXPECT_TRUE(lua->toBoolean(-1));
}

// The components run from -1 to 1, so (x + 1) * 100 maps them to 0 to 200. On face +X the red
// channel is therefore 200 in both corners read here.
TEST_F(LuaTextureTest, CubeTexelsGetTheFacePoint) {
  run("t = tex_lua_cube(2, function(x, y, z) return (x + 1) * 100, (y + 1) * 100,"
      " (z + 1) * 100, 255 end, 'cube')");
  auto* cube = global<Driver3D::CCubicTextureProc>("t");
  ASSERT_NE(cube, nullptr);
  EXPECT_EQ(cube->getShareName(), "cube");
  EXPECT_EQ(cube->getSize(), 2u);
  // Face +X: every point has x = 1.
  Util::CBitmap* face = cube->buildTexels(0);
  ASSERT_NE(face, nullptr);
  EXPECT_EQ(face->getRGBA(0, 0).r, 200);
  EXPECT_EQ(face->getRGBA(1, 1).r, 200);
}

// A width of 0.5 and one of -1 get the same message as 0. A size of 1e300 fails as a bad argument
// type, while 100000 passes that check and is refused as too large.
TEST_F(LuaTextureTest, BadArgumentsFailWithTheirMessages) {
  const std::pair<const char*, const char*> cases[] = {
      {"tex_lua_2d(0.5, 4, function() end, 'a')", "tex_lua_2d : width or height is 0"},
      {"tex_lua_2d(4, -1, function() end, 'a')", "tex_lua_2d : width or height is 0"},
      {"tex_lua_2d(4, 4, function() end, 'a', 5)",
       "4 arguments expected : width, height, color function, unique id"},
      {"tex_lua_2d(4, 4, 3, 'a')", "tex_lua_2d : function required for arg 3."},
      {"tex_lua_2d(4, 4, function() end, 5)", "tex_lua_2d : string required for arg 4."},
      {"tex_lua_2d(1e300, 4, function() end, 'a')", "Bad type for argument 1"},
      {"tex_lua_2d(100000, 4, function() end, 'a')", "tex_lua_2d : width or height is too large"},
      {"tex_lua_cube(0, function() end, 'c')", "Cube size is <= 0"},
      {"tex_lua_cube(4, function() end)", "function expect exactly 3 arguments"},
      {"tex_lua_cube(4, 5, 'c')", "expectedType is function"},
      {"tex_lua_cube(4, function() end, {})", "expectedType is string"},
  };
  for (const auto& c : cases) EXPECT_THAT(errorOf(c.first), HasSubstr(c.second)) << c.first;
}

// The lookup wraps the script's own texture, so a wrap mode set through the node shows on that
// texture.
TEST_F(LuaTextureTest, ALuaTextureIsASourceOfTheLookups) {
  run("t = tex_lua_2d(2, 2, function() return 0, 0, 0, 0 end, 'src') n = tex(t)"
      " set_wrap_u(t, 0) w = get_tex_w(nil)");
  auto* node = global<SL::CNode>("n");
  ASSERT_NE(node, nullptr);
  auto* fromPtr = dynamic_cast<SL::CShaderTextureFromPtr*>(node->texture.get());
  ASSERT_NE(fromPtr, nullptr);
  EXPECT_EQ(fromPtr->getTexture(), global<Driver3D::CTexture>("t"));
  EXPECT_EQ(fromPtr->getTexture()->getWrapU(), 0);
}

}  // namespace
