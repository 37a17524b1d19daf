// Lua materials: descriptions read from script tables, failures shown with the error tree,
// reloads, equality and the stream record.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "driver3d/texture_proc.h"
#include "engine/lua_material.h"
#include "engine/scene_scripts.h"
#include "engine/script_limits.h"
#include "lua_script_fixture.h"
#include "sl/shader_texture.h"
#include "sl/shading_context.h"
#include "tests/util/base/trace_capture.h"
#include "util/stream/memory_stream.h"

namespace {

using Engine::CLuaMaterial;
using Engine::CMaterialDesc;

class LuaMaterialTest : public EngineTest::LuaScriptFixture {
 protected:
  // How a frame's calls are made: outside any pass, inside one, or inside a pass begun inside
  // another (a scene drawn for a probe), which adds nothing of its own.
  enum class Passes { None, One, Nested };

  // The description the expression yields over a file defining nothing.
  const CMaterialDesc& describe(const std::string& expression) {
    material = new CLuaMaterial(writeScript(""), expression);
    return material->getMaterialDesc(context);
  }

  // The first traced line holding the text, or "" (reading a file traces its name too).
  static std::string tracedLine(const TraceTest::CTraceCapture& trace, const std::string& text) {
    for (const std::string& line : trace.lines())
      if (line.find(text) != std::string::npos) return line;
    return "";
  }

  // A frame's calls at draw time share a counted account. A function the account cuts short is
  // said once, naming it and its material, gives its last value for the rest of the frame and runs
  // again in a later one; while frames run short the functions take turns, so every one of them
  // gives its value within a few frames; a frame whose scripts spend most of their account says so
  // once, naming the costliest material. The same frames give the same lines, counted.
  void framesShareAnAccountAndTakeTurns(Passes passes) {
    Engine::CSceneScriptBox& box = *Engine::CSceneScriptBox::of(*lua);
    const std::string file = writeScript(
        "function slow(n, k) return function(ctx) for i = 1, n do end "
        "return k, 2, 3, 4 end end\n");
    std::vector<Util::CSmartPtr<CLuaMaterial>> materials;
    std::vector<SL::CShaderParam*> values;
    for (int k = 1; k <= 16; ++k) {
      const int n = k == 16 ? 187500 : 75000;
      materials.push_back(new CLuaMaterial(
          file, "{ diffuse = color(slow(" + std::to_string(n) + ", " + std::to_string(k) + ")) }"));
      values.push_back(materials.back()->getMaterialDesc(context).diffuse->params.at(0).get());
    }
    SL::CShadingContext shading;
    std::vector<int> given(values.size(), 0);
    std::vector<std::string> lines;
    {
      TraceTest::CTraceCapture trace;
      for (int frame = 0; frame < 6; ++frame) {
        Engine::beginSceneScriptFrame(box);
        std::optional<Engine::CDrawScriptPass> pass, innerPass;
        if (passes != Passes::None) pass.emplace();
        if (passes == Passes::Nested) innerPass.emplace();
        for (size_t k = 0; k < values.size(); ++k) {
          Util::CVector4 out[1];
          values[k]->getValue(shading, out);
          given[k] += out[0].w == float(k + 1);
        }
      }
      Engine::beginSceneScriptFrame(box);
      for (const std::string& line : trace.lines())
        if (line.find("Lua ") == 0) lines.push_back(line);
    }
    // Three calls of 75,000 fill a frame: the fourth is cut short and the rest wait. Each next
    // frame runs the one cut short first, then the next two, and cuts the following one short;
    // the sixth runs the last, which takes 187,500 alone.
    for (size_t k = 0; k < given.size(); ++k) EXPECT_GE(given[k], 1) << k;
    const auto stopped = [&](int k) {
      return "' of Lua material '{ diffuse = color(slow(" +
             std::string(k == 16 ? "187500" : "75000") + ", " + std::to_string(k) +
             ")) }' of file '" + file +
             "' stopped: the scene's scripts ran past the 250000 instructions they may take "
             "together in a frame; it is called again in a later frame";
    };
    ASSERT_EQ(lines.size(), 6u);
    for (const auto& [line, k] : {std::pair{0, 4}, {2, 7}, {3, 10}, {4, 13}, {5, 16}}) {
      EXPECT_EQ(lines[line].rfind("Lua function 'color function (", 0), 0u) << lines[line];
      EXPECT_NE(lines[line].find(stopped(k)), std::string::npos) << lines[line];
    }
    EXPECT_EQ(lines[1],
              "Lua scripts took most of a frame: 250000 of the 250000 instructions a frame gives "
              "the scene's scripts, 75020 of them by Lua material '{ diffuse = color(slow(75000, "
              "1)) }' of file '" +
                  file + "'");
  }

  // A function a bound stops is said once and called again in later frames.
  void stoppedFunctionsRunAgainInLaterFrames(Passes passes) {
    const std::string file = writeScript("calls = 0\n");
    struct Case {
      const char* body;
      const char* bound;
    } cases[] = {
        {"while true do end", "it ran more than its budget of 250000 Lua instructions"},
        {"local s = string.rep('x', 1500000000)", "bytes of Lua memory"},
        {"xpcall(function() while true do end end, function() while true do end end)",
         "it ran more than its budget of 250000 Lua instructions"},
    };
    for (const Case& c : cases) {
      runInScene("calls = 0");
      const std::string expression =
          std::string("{ diffuse = color(function(ctx) calls = calls + 1 ") + c.body + " end) }";
      material = new CLuaMaterial(file, expression);
      SL::CShaderParam& param = *material->getMaterialDesc(context).diffuse->params.at(0);
      SL::CShadingContext shading;
      TraceTest::CTraceCapture trace;
      for (int frame = 0; frame < 3; ++frame) {
        Engine::beginSceneScriptFrame(*context.getSceneScripts());
        std::optional<Engine::CDrawScriptPass> pass, innerPass;
        if (passes != Passes::None) pass.emplace();
        if (passes == Passes::Nested) innerPass.emplace();
        for (int draw = 0; draw < 2; ++draw) {
          Util::CVector4 value;
          param.getValue(shading, &value);
          EXPECT_EQ(value, Util::CVector4(1, 0, 1, 1)) << c.body;
        }
      }
      std::vector<std::string> lines;
      for (const std::string& line : trace.lines())
        if (line.rfind("Lua function '", 0) == 0) lines.push_back(line);
      ASSERT_EQ(lines.size(), 1u) << c.body;
      EXPECT_THAT(lines[0], testing::HasSubstr("' of Lua material '" + expression + "' of file '" +
                                               file + "' stopped: "));
      EXPECT_THAT(lines[0], testing::HasSubstr(c.bound));
      runInScene("assert(calls == 3)");
      runInScene("collectgarbage()");
    }
  }

  Util::CSmartPtr<CLuaMaterial> material;
};

TEST_F(LuaMaterialTest, EmptyTableGivesTheScriptDefaults) {
  TraceTest::CTraceCapture trace;
  const CMaterialDesc& d = describe("{}");
  EXPECT_TRUE(material->isEvaluated());
  EXPECT_EQ(tracedLine(trace, "expected"), "");
  EXPECT_TRUE(d.lighted);
  EXPECT_FALSE(d.transparent);
  EXPECT_EQ(d.specularity, 1.0f);
  EXPECT_EQ(d.src_blend, 1);
  EXPECT_EQ(d.dest_blend, 1);
  EXPECT_EQ(d.alpha_test_threshold, 128);
  EXPECT_EQ(d.diffuse.get(), nullptr);
  EXPECT_EQ(d.ambient.get(), nullptr);
  EXPECT_EQ(d.reflection.opacity, 1.0f);
  EXPECT_EQ(d.reflection.glossmode, 1);
  EXPECT_EQ(d.reflection.distortion, 0.0f);
  EXPECT_EQ(d.refraction.distortion, 1.0f);
  EXPECT_EQ(d.custom_envmap_gloss_mode, 1);
  EXPECT_EQ(d.aniso_tex.get(), nullptr);
}

TEST_F(LuaMaterialTest, KeysFillTheDescription) {
  const CMaterialDesc& d = describe(
      "{ lighted = false, transparent = true, src_blend = 5.7, dest_blend = 6, "
      "diffuse = color(1, 0, 0, 1), normal = color(0, 0, 1, 1), alpha_test = true, "
      "alpha_test_threshold = 300, reflection_on = true, reflection_opacity = 0.25, "
      "reflection_glossmode = 2, refraction_ior = 1.5, custom_envmap_gloss_mode = 0, "
      "chromatic_abberation = 0.1, aniso_tex = 'aniso.png' }");
  EXPECT_FALSE(d.lighted);
  EXPECT_TRUE(d.transparent);
  EXPECT_EQ(d.src_blend, 5);
  EXPECT_EQ(d.dest_blend, 6);
  EXPECT_NE(d.diffuse.get(), nullptr);
  EXPECT_NE(d.normal.get(), nullptr);
  EXPECT_TRUE(d.alpha_test);
  EXPECT_EQ(d.alpha_test_threshold, 44);
  EXPECT_TRUE(d.reflection.on);
  EXPECT_EQ(d.reflection.opacity, 0.25f);
  EXPECT_EQ(d.reflection.glossmode, 2);
  EXPECT_EQ(d.refraction.distortion, 1.5f);
  EXPECT_EQ(d.custom_envmap_gloss_mode, 0);
  EXPECT_FLOAT_EQ(d.chromatic_abberation, 0.1f);
  ASSERT_NE(d.aniso_tex.get(), nullptr);
  EXPECT_EQ(d.aniso_tex->getWrapU(), Driver3D::CTexture::AddressClamp);
  EXPECT_EQ(describe("{ alpha_test_threshold = 127.9 }").alpha_test_threshold, 127);
}

TEST_F(LuaMaterialTest, FailuresAreTracedAndShowTheErrorTree) {
  struct Case {
    const char* expression;
    const char* message;
  } cases[] = {
      {"3", "Table expected as a result of material lua function '3', number found instead"},
      {"{ lighted = 1 }", "Boolean expected for 'lighted' field of material"},
      {"{ specularity = 'x' }", "Number expected for 'specularity' field of material"},
      {"{ reflection_glossmode = {} }", "Enum expected for 'gloss_mode' field of material"},
      {"{ custom_envmap_gloss_mode = true }", "custom_envmap_gloss_mode' field of material"},
      {"{ alpha_test_threshold = 'a' }",
       "Number expected for 'alpha_test_threshold' field of material"},
      {"{ aniso_tex = {} }", "Filename expected for 'aniso_tex'"},
      {"{ diffuse = 4 }", "bad lua cast"},
      {"error('broken')", "broken"},
      {"{ ", "unexpected symbol"},
  };
  for (const Case& c : cases) {
    TraceTest::CTraceCapture trace;
    const CMaterialDesc& d = describe(c.expression);
    EXPECT_TRUE(material->isEvaluated()) << c.expression;
    EXPECT_NE(d.diffuse.get(), nullptr) << c.expression;
    EXPECT_NE(tracedLine(trace, c.message), "") << c.expression;
    EXPECT_EQ(lua->getTop(), 0);
  }
}

// A scene names its materials' script files: a device or a pipe there could hold the frame up
// waiting for a writer, so it is refused by name and shown as any other broken script.
TEST_F(LuaMaterialTest, AScriptPathThatIsNoRegularFileIsRefusedByName) {
  TraceTest::CTraceCapture trace;
  material = new CLuaMaterial("/dev/null", "{}");
  const CMaterialDesc& d = material->getMaterialDesc(context);
  EXPECT_NE(d.diffuse.get(), nullptr);
  EXPECT_NE(tracedLine(trace, "Lua material file is not a regular file: /dev/null"), "");
}

// A scene's expressions and the files they run are bounded: past a bound only that material
// fails, by name, and the state goes on evaluating the others.
TEST_F(LuaMaterialTest, ScriptsPastTheirBoundsFailTheirMaterialByName) {
  struct Case {
    const char* fileCode;
    const char* expression;
    const char* bound;
  } cases[] = {
      {"function loop() while true do end end", "loop()", "Lua instructions"},
      {"", "{ diffuse = string.rep('x', 1500000000) }", "bytes of Lua memory"},
      {"while true do end", "{}", "Lua instructions"},
      {"t = {} for i = 1, 1e9 do t[i] = {} end", "{}", "bytes of Lua memory"},
      // The table the reader reads runs the script's metamethods as the reader reads it.
      {"", "setmetatable({}, {__index = function() while true do end end})", "Lua instructions"},
      {"", "setmetatable({}, {__index = function() t = {} for i = 1, 1e9 do t[i] = i end end})",
       "bytes of Lua memory"},
      // The string library's own work.
      {"", "{ diffuse = string.rep('', 2^31 - 1) }", "Lua instructions"},
      {"", "(function() local s = string.rep('a', 1000) while true do s:find('.-.-b') end end)()",
       "Lua instructions"},
      {"", "(function() local s = string.rep(';', 1000) while true do load(s, '=s') end end)()",
       "Lua instructions"},
      {"", "{ diffuse = string.rep('', -2147483649) }", "Lua instructions"},
      {"",
       "(function() local c = '--' .. ('x'):rep(1000) .. '\\n' "
       "return load(function() return c end) end)()",
       "Lua instructions"},
      // A stop is final: the handler of an xpcall does not run after it.
      {"", "xpcall(function() while true do end end, function() while true do end end)",
       "Lua instructions"},
      // Strings stay short enough for the interpreter's uncounted work on them (comparisons,
      // reading them as numbers) to stay small.
      {"", "{ lighted = string.rep('x', 1e6) == string.rep('x', 1e6) }",
       "a string longer than its cap of 1024 bytes"},
      {"", "{ specularity = (string.rep(' ', 1e6) .. '1') + 0 }",
       "a string longer than its cap of 1024 bytes"},
  };
  for (const Case& c : cases) {
    TraceTest::CTraceCapture trace;
    const std::string file = writeScript(c.fileCode, "bounded.lua");
    CLuaMaterial::reloadAll(*lua);
    material = new CLuaMaterial(file, c.expression);
    const CMaterialDesc& d = material->getMaterialDesc(context);
    EXPECT_TRUE(material->isEvaluated()) << c.expression;
    EXPECT_NE(d.diffuse.get(), nullptr) << c.expression;
    const std::string named =
        std::string("Lua material '") + c.expression + "' of file '" + file + "' stopped: ";
    EXPECT_NE(tracedLine(trace, named + "it "), "") << c.expression;
    EXPECT_NE(tracedLine(trace, c.bound), "") << c.expression;
    runInScene("t = nil collectgarbage()");
    EXPECT_FALSE(describe("{ lighted = false }").lighted) << c.expression;
  }
}

// A tree a script returns is measured before anything walks it: past the limits only that
// material fails, by name, and draws the error tree.
TEST_F(LuaMaterialTest, ShadeTreesPastTheirLimitsFailTheirMaterialByName) {
  struct Case {
    const char* fileCode;
    const char* expression;
    const char* refusal;
  } cases[] = {
      {"function chain() local c = color(0.5, 0.5, 0.5, 1) local n = color(1, 1, 1, 1) "
       "for i = 1, 300000 do n = add(n, c) end return n end",
       "{ diffuse = chain() }", "its 'diffuse' field holds a shade tree deeper than 256 nodes"},
      {"function doubled() local n = color(1, 1, 1, 1) for i = 1, 64 do n = add(n, n) end "
       "return n end",
       "{ ambient = color(1, 0, 0, 1), normal = doubled() }",
       "its 'normal' field holds a shade tree written out as more than 1024 nodes"},
      {"function wide() local level = {} for i = 1, 1100 do level[i] = color(i, 0, 0, 1) end "
       "while #level > 1 do local up = {} for i = 1, #level - 1, 2 do "
       "up[#up + 1] = add(level[i], level[i + 1]) end "
       "if #level % 2 == 1 then up[#up + 1] = level[#level] end level = up end "
       "return level[1] end",
       "{ reflection_color = wide() }",
       "its 'reflection_color' field holds a shade tree of more than 1024 nodes"},
  };
  for (const Case& c : cases) {
    TraceTest::CTraceCapture trace;
    const std::string file = writeScript(c.fileCode, "trees.lua");
    CLuaMaterial::reloadAll(*lua);
    material = new CLuaMaterial(file, c.expression);
    const CMaterialDesc& d = material->getMaterialDesc(context);
    EXPECT_TRUE(material->isEvaluated()) << c.expression;
    EXPECT_NE(d.diffuse.get(), nullptr) << c.expression;  // the error tree
    const std::string named =
        std::string("Lua material '") + c.expression + "' of file '" + file + "' refused: ";
    EXPECT_NE(tracedLine(trace, named + c.refusal), "") << c.expression;
    EXPECT_EQ(lua->getTop(), 0);
  }
  // Within the limits a tree is taken as it is.
  CLuaMaterial::reloadAll(*lua);
  const std::string file = writeScript(
      "function doubled() local n = color(1, 1, 1, 1) for i = 1, 9 do n = add(n, n) end "
      "return n end",
      "trees.lua");
  material = new CLuaMaterial(file, "{ diffuse = doubled() }");
  const CMaterialDesc& d = material->getMaterialDesc(context);
  ASSERT_NE(d.diffuse.get(), nullptr);
  EXPECT_EQ(d.diffuse->operation, SL::OpAdd);
}

// A scene's scripts run in a box of their own: they see none of the state's globals, give no
// value a finalizer and cannot stop the collector, at evaluation as at draw time.
TEST_F(LuaMaterialTest, SceneScriptsReachOnlyTheirBox) {
  run("secret = true");
  struct Case {
    const char* fileCode;
    const char* expression;
    const char* traced;  // "" when the material evaluates
  } cases[] = {
      {"", "{ lighted = secret == nil and loaded_material_files == nil }", ""},
      {"", "{ lighted = load('return secret')() == nil }", ""},
      {"", "{ diffuse = create_shader(color(1, 1, 1, 1)) }", "global 'create_shader'"},
      {"setmetatable({}, {__gc = function() while true do end end})", "{}", "finalizer ('__gc')"},
      {"", "getmetatable(tex('a.bmp'))", "Table expected"},
      {"collectgarbage('stop')", "{}", "'stop' is not allowed here"},
  };
  for (const Case& c : cases) {
    TraceTest::CTraceCapture trace;
    CLuaMaterial::reloadAll(*lua);
    material = new CLuaMaterial(writeScript(c.fileCode, "box.lua"), c.expression);
    const CMaterialDesc& d = material->getMaterialDesc(context);
    if (*c.traced) {
      EXPECT_NE(tracedLine(trace, c.traced), "") << c.expression;
      EXPECT_NE(d.diffuse.get(), nullptr) << c.expression;
    } else {
      EXPECT_TRUE(d.lighted) << c.expression;
      EXPECT_EQ(d.diffuse.get(), nullptr) << c.expression;
    }
  }
}

// All a scene's scripts hold stays under one cap, over all their materials and calls: what one
// evaluation or draw keeps lowers what the next may take.
TEST_F(LuaMaterialTest, WhatTheScenesScriptsKeepStaysUnderOneCap) {
  const std::string file = writeScript(
      "kept = {}\n"
      "local piece = string.rep('x', 1000)\n"
      "function keep(megabytes) for i = 1, megabytes * 1000 do kept[#kept + 1] = piece .. i end "
      "end\n");
  std::vector<Util::CSmartPtr<CLuaMaterial>> materials;
  std::vector<std::string> failures;
  for (int i = 0; i < 5; ++i) {
    TraceTest::CTraceCapture trace;
    materials.push_back(new CLuaMaterial(file, "(function() keep(70) return {} end)()"));
    materials.back()->getMaterialDesc(context);
    failures.push_back(tracedLine(trace, "bytes of Lua memory"));
  }
  // Three of 70 MB fit in 256 MB; a fourth does not, and the fifth, of the same expression,
  // fails with it without running or saying it again.
  for (size_t i = 0; i < failures.size(); ++i) EXPECT_EQ(failures[i].empty(), i != 3) << i;
  EXPECT_NE(materials[4]->getMaterialDesc(context).diffuse.get(), nullptr);

  // A shader value's function that keeps 4 MB each draw (what a call may allocate is about 8 MB)
  // meets the same cap.
  runInScene("kept = {} collectgarbage()");
  TraceTest::CTraceCapture trace;
  material =
      new CLuaMaterial(file, "{ diffuse = color(function(ctx) keep(4) return 1, 1, 1, 1 end) }");
  SL::CShaderParam* value = material->getMaterialDesc(context).diffuse->params.at(0).get();
  SL::CShadingContext shading;
  Util::CVector4 out[1];
  int draws = 0;
  std::string error;
  for (; draws < 100 && error.empty(); ++draws) {
    Engine::beginSceneScriptFrame(*context.getSceneScripts());
    value->getValue(shading, out);
    error = tracedLine(trace, "' stopped: it asked for more than its cap");
  }
  EXPECT_GT(draws, 40);
  EXPECT_LT(draws, 80);
  EXPECT_NE(error.find("Lua function 'color function ("), std::string::npos) << error;
  runInScene("kept = nil collectgarbage()");
  EXPECT_FALSE(describe("{ lighted = false }").lighted);
}

// A Lua texture's build has its share of the scene's instructions by its texels, taken when the
// texture is made: the largest texture accepted builds with a constant function, a function past
// the share turns the texture magenta, said once naming it and its material, and a size past the
// largest is refused.
TEST_F(LuaMaterialTest, ALuaTextureBuildsWithinItsShare) {
  struct Case {
    const char* expression;
    const char* traced;  // null: built whole
  } cases[] = {
      {"tex_lua_2d(2048, 2048, function(u, v) return 1, 2, 3, 4 end, 'largest')", nullptr},
      {"tex_lua_cube(256, function(x, y, z) return 1, 2, 3, 4 end, 'all faces')", nullptr},
      {"tex_lua_2d(2048, 2048, function(u, v) local s = 0 for i = 1, 8 do s = s + i end "
       "return s, 2, 3, 4 end, 'busy')",
       "Lua texture 'busy' of Lua material '{ diffuse = tex(tex_lua_2d(2048, 2048, "},
      {"tex_lua_cube(512, function(x, y, z) local s = 0 for i = 1, 50 do s = s + i end "
       "return s, 2, 3, 4 end, 'busy faces')",
       "' stopped: it ran more than its share of 50331648 Lua instructions"},
      {"tex_lua_2d(4096, 16, function(u, v) return 1, 2, 3, 4 end, 'too wide')",
       "tex_lua_2d : width or height is too large"},
  };
  for (const Case& c : cases) {
    // Each texture is a scene's load of its own.
    Engine::beginSceneScriptLoad(*context.getSceneScripts());
    TraceTest::CTraceCapture trace;
    const CMaterialDesc& d = describe(std::string("{ diffuse = tex(") + c.expression + ") }");
    ASSERT_NE(d.diffuse.get(), nullptr) << c.expression;
    auto* source = dynamic_cast<SL::CShaderTextureFromPtr*>(d.diffuse->texture.get());
    if (!source) {
      EXPECT_NE(tracedLine(trace, c.traced ? c.traced : "?"), "") << c.expression;
      continue;
    }
    Driver3D::CTexture* texture = source->getTexture();
    Util::CBitmap* last = nullptr;
    if (auto* flat = dynamic_cast<Driver3D::CTexture2DProc*>(texture)) last = flat->buildTexels();
    if (auto* cube = dynamic_cast<Driver3D::CCubicTextureProc*>(texture))
      for (uint32_t face = 0; face < 6; ++face) last = cube->buildTexels(face);
    ASSERT_NE(last, nullptr) << c.expression;
    Util::CRGBA corner;
    std::memcpy(&corner, last->getPixels(0) + last->getLevel(0).pixels.size() - 4, 4);
    EXPECT_EQ(corner == Util::CRGBA(255, 0, 255, 255), c.traced != nullptr) << c.expression;
    if (c.traced) {
      EXPECT_NE(tracedLine(trace, c.traced), "") << c.expression;
    }
    EXPECT_EQ(tracedLine(trace, "stopped"), c.traced ? tracedLine(trace, c.traced) : "")
        << c.expression;
  }
}

// What decides whether a scene's script runs to its end is counted: its evaluations and Lua
// textures share the instructions the scene may take to load, however many there are. A texture
// takes its share when it is made, so that its material keeps it whatever runs after; a texture
// past what is left is refused by name; a reload fills the account again.
TEST_F(LuaMaterialTest, TheScenesLoadSharesOneCountedAccount) {
  Engine::CSceneScriptBox& box = *Engine::CSceneScriptBox::of(*lua);
  const std::string file = writeScript(
      "function spin(n) for i = 1, n do end return {} end\n"
      "function textured(name) return { diffuse = tex(tex_lua_2d(64, 64, "
      "function(u, v) return 1, 2, 3, 4 end, name)) } end\n");
  box.getAccount(Engine::SceneLoadRun).instructions = Engine::TextureMinimumInstructions + 3000000;
  TraceTest::CTraceCapture trace;
  Util::CSmartPtr<CLuaMaterial> textured = new CLuaMaterial(file, "textured('kept')");
  const CMaterialDesc& kept = textured->getMaterialDesc(context);
  std::vector<Util::CSmartPtr<CLuaMaterial>> spinners;
  for (int i = 0; i < 3; ++i) {
    spinners.push_back(new CLuaMaterial(file, "spin(2e6) or {" + std::to_string(i) + "}"));
    spinners.back()->getMaterialDesc(context);
  }
  const std::string pastTheAccount =
      " stopped: the scene's scripts ran past the 300000000 instructions they may take "
      "together to load";
  const auto spinning = [&](int i) {
    return "Lua material 'spin(2e6) or {" + std::to_string(i) + "}' of file '" + file + "'";
  };
  EXPECT_EQ(tracedLine(trace, spinning(0)), "");
  EXPECT_NE(tracedLine(trace, spinning(1) + pastTheAccount), "");
  EXPECT_NE(tracedLine(trace, spinning(2) + pastTheAccount), "");
  // Built after the account ran out, the texture made first has its share.
  auto* source = dynamic_cast<SL::CShaderTextureFromPtr*>(kept.diffuse->texture.get());
  ASSERT_NE(source, nullptr);
  Util::CBitmap* texels =
      static_cast<Driver3D::CTexture2DProc*>(source->getTexture())->buildTexels();
  Util::CRGBA first;
  std::memcpy(&first, texels->getPixels(0), 4);
  EXPECT_EQ(first, Util::CRGBA(1, 2, 3, 4));
  box.getAccount(Engine::SceneLoadRun).instructions = 5000000;
  material = new CLuaMaterial(file, "textured('late')");
  material->getMaterialDesc(context);
  EXPECT_NE(tracedLine(trace,
                       "Lua texture 'late' of 64 x 64 texels would take 8000000 "
                       "instructions to build, more than the "),
            "");

  CLuaMaterial::reloadAll(*lua);
  EXPECT_EQ(box.getAccount(Engine::SceneLoadRun).instructions, Engine::SceneLoadInstructions);
  for (const auto& m : spinners) EXPECT_EQ(m->getMaterialDesc(context).diffuse.get(), nullptr);
}

TEST_F(LuaMaterialTest, AFramesCallsShareOneCountedAccountAndTakeTurns) {
  framesShareAnAccountAndTakeTurns(Passes::None);
}

TEST_F(LuaMaterialTest, AFunctionStoppedByABoundIsCalledAgainInALaterFrame) {
  stoppedFunctionsRunAgainInLaterFrames(Passes::None);
}

// The calls of a pass share its scope, each bounded, charged and named as if it had its own.
TEST_F(LuaMaterialTest, CallsInsideAPassAreBoundedAndChargedAsAlone) {
  framesShareAnAccountAndTakeTurns(Passes::One);
  stoppedFunctionsRunAgainInLaterFrames(Passes::One);
}

// A pass begun inside another is part of it: its calls go as in the outer pass alone.
TEST_F(LuaMaterialTest, CallsInsideAPassBegunInAnotherAreBoundedAsInTheOuter) {
  framesShareAnAccountAndTakeTurns(Passes::Nested);
  stoppedFunctionsRunAgainInLaterFrames(Passes::Nested);
}

TEST_F(LuaMaterialTest, ExpressionsCannotReadPipes) {
  const std::string fifo = (dir / "pipe.lua").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& call : {std::string("dofile"), std::string("assert(loadfile")}) {
    TraceTest::CTraceCapture trace;
    const std::string close = call == "dofile" ? ")" : "))()";
    const CMaterialDesc& d = describe(call + "('" + fifo + "'" + close);
    EXPECT_NE(d.diffuse.get(), nullptr) << call;
    EXPECT_NE(tracedLine(trace, "is not a regular file"), "") << call;
  }
}

TEST_F(LuaMaterialTest, ReloadEvaluatesAgainAndRunsTheFileOnce) {
  const std::string file = writeScript(
      "runs = (runs or 0) + 1\n"
      "function mat() return { lighted = lit, aniso_tex = aniso } end\n");
  runInScene("lit = true; aniso = 'a.png'");
  CLuaMaterial a(file, "mat()"), b(file, "mat()");
  EXPECT_TRUE(a.getMaterialDesc(context).lighted);
  b.getMaterialDesc(context);
  Driver3D::CTexture* aniso = a.getMaterialDesc(context).aniso_tex.get();
  ASSERT_NE(aniso, nullptr);
  runInScene("assert(runs == 1); lit = false; aniso = nil");
  // Without a reload the description stays.
  EXPECT_TRUE(a.getMaterialDesc(context).lighted);

  CLuaMaterial::reloadAll(*lua);
  EXPECT_FALSE(a.getMaterialDesc(context).lighted);
  EXPECT_FALSE(b.getMaterialDesc(context).lighted);
  runInScene("assert(runs == 2)");
  // A script that stops naming the texture keeps the previous one.
  EXPECT_EQ(a.getMaterialDesc(context).aniso_tex.get(), aniso);
}

// A scene names one expression for many of its parts: a failing one runs and is said once, and
// every material of it shows the error tree, until a reload runs it again.
TEST_F(LuaMaterialTest, AFailingExpressionIsRunAndSaidOnceUntilAReload) {
  const std::string file = writeScript(
      "runs = runs or 0\n"
      "function bad() runs = runs + 1 error('bad part') end\n");
  auto countSaid = [](const TraceTest::CTraceCapture& trace) {
    int count = 0;
    for (const std::string& line : trace.lines())
      count += line.find("Lua material 'bad()' of file '") != std::string::npos &&
               line.find("bad part") != std::string::npos;
    return count;
  };
  TraceTest::CTraceCapture trace;
  CLuaMaterial a(file, "bad()"), b(file, "bad()"), c(file, "{ lighted = false }");
  for (CLuaMaterial* m : {&a, &b}) {
    EXPECT_NE(m->getMaterialDesc(context).diffuse.get(), nullptr);
    EXPECT_TRUE(m->isEvaluated());
  }
  EXPECT_FALSE(c.getMaterialDesc(context).lighted);
  runInScene("assert(runs == 1)");
  EXPECT_EQ(countSaid(trace), 1);
  CLuaMaterial::reloadAll(*lua);
  for (CLuaMaterial* m : {&a, &b}) m->getMaterialDesc(context);
  runInScene("assert(runs == 2)");
  EXPECT_EQ(countSaid(trace), 2);
}

// Every material of a broken file fails with it: the file runs once and its error is said once,
// by the material that ran it, until a reload runs it again.
TEST_F(LuaMaterialTest, ABrokenFileIsRunAndItsErrorSaidOnceUntilAReload) {
  const std::string file = writeScript(
      "runs = (runs or 0) + 1\n"
      "gold = { lighted = false } + nil\n");
  // The lines that say the error (the Lua layer also traces each exception it throws).
  auto countTraced = [](const TraceTest::CTraceCapture& trace, const std::string& text) {
    int count = 0;
    for (const std::string& line : trace.lines()) count += line.rfind(text, 0) == 0;
    return count;
  };
  const std::string error = "Lua material 'gold' of file '" + file +
                            "' failed: [string \"(inline code)\"]:2: attempt to perform arithmetic";
  {
    TraceTest::CTraceCapture trace;
    CLuaMaterial a(file, "gold"), b(file, "gold"), c(file, "{}");
    for (CLuaMaterial* m : {&a, &b, &c}) {
      EXPECT_NE(m->getMaterialDesc(context).diffuse.get(), nullptr);
      EXPECT_TRUE(m->isEvaluated());
    }
    runInScene("assert(runs == 1)");
    EXPECT_EQ(countTraced(trace, error), 1);
    CLuaMaterial::reloadAll(*lua);
    for (CLuaMaterial* m : {&a, &b, &c}) m->getMaterialDesc(context);
    runInScene("assert(runs == 2)");
    EXPECT_EQ(countTraced(trace, error), 2);
  }
  // Mended, it runs again at the next reload and every material reads it.
  writeScript("gold = { lighted = false }\n");
  CLuaMaterial::reloadAll(*lua);
  CLuaMaterial d(file, "gold");
  EXPECT_FALSE(d.getMaterialDesc(context).lighted);
}

TEST_F(LuaMaterialTest, AnotherStateRebindsAndNoStateShowsTheErrorTree) {
  const std::string file = writeScript("");
  CLuaMaterial m(file, "{ lighted = false }");
  EXPECT_FALSE(m.getMaterialDesc(context).lighted);
  EXPECT_EQ(m.luaState.get(), lua.get());

  Engine::CSceneRenderContext bare;
  TraceTest::CTraceCapture trace;
  EXPECT_NE(m.getMaterialDesc(bare).diffuse.get(), nullptr);
  EXPECT_NE(tracedLine(trace, "No Lua state"), "");
}

TEST_F(LuaMaterialTest, EqualityCloneAndRecord) {
  CLuaMaterial a("f.lua", "m()"), b("f.lua", "m()"), c("f.lua", "n()");
  EXPECT_TRUE(a.equals(b));
  EXPECT_FALSE(a.equals(c));
  b.lightMapTexCoordSet = 2;
  EXPECT_FALSE(a.equals(b));
  EXPECT_FALSE(a.equals(Engine::CMaterial::getDefault()));

  a.probeName = "mirror";
  Util::CSmartPtr<Engine::CMaterialBase> copy(a.clone());
  EXPECT_TRUE(a.equals(*copy));
  EXPECT_EQ(copy->getClassId(), CLuaMaterial::ClassId);
  EXPECT_EQ(CLuaMaterial::ClassId, Util::CClassId(2025980516u, 897648591u));

  Util::CMemoryStream out(true);
  a.serial(out);
  const std::vector<uint8_t>& bytes = out.getBuffer();
  ASSERT_GE(bytes.size(), 8u);
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 8),
            (std::vector<uint8_t>{'a', 'm', 'u', 'l', 'b', 't', 'a', 'm'}));
  const std::vector<uint8_t> tail = {5,   0, 0, 0, 'f', '.', 'l', 'u',
                                     'a', 3, 0, 0, 0,   'm', '(', ')'};
  EXPECT_EQ(std::vector<uint8_t>(bytes.end() - tail.size(), bytes.end()), tail);

  CLuaMaterial back("", "");
  Util::CMemoryStream in(false);
  in.setBuffer(bytes);
  back.serial(in);
  EXPECT_TRUE(a.equals(back));
  Util::CMemoryStream again(true);
  back.serial(again);
  EXPECT_EQ(again.getBuffer(), bytes);
}

}  // namespace
