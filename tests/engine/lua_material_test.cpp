// Lua materials: descriptions read from script tables, failures shown with the error tree,
// reloads, equality and the stream record.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "engine/lua_material.h"
#include "lua_script_fixture.h"
#include "util/memory_stream.h"
#include "util/trace_capture.h"

namespace {

using Engine::CLuaMaterial;
using Engine::CMaterialDesc;

class LuaMaterialTest : public EngineTest::LuaScriptFixture {
 protected:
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
    run("t = nil collectgarbage()");
    EXPECT_FALSE(describe("{ lighted = false }").lighted) << c.expression;
  }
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
  run("lit = true; aniso = 'a.png'");
  CLuaMaterial a(file, "mat()"), b(file, "mat()");
  EXPECT_TRUE(a.getMaterialDesc(context).lighted);
  b.getMaterialDesc(context);
  Driver3D::CTexture* aniso = a.getMaterialDesc(context).aniso_tex.get();
  ASSERT_NE(aniso, nullptr);
  run("assert(runs == 1); lit = false; aniso = nil");
  // Without a reload the description stays.
  EXPECT_TRUE(a.getMaterialDesc(context).lighted);

  CLuaMaterial::reloadAll(*lua);
  EXPECT_FALSE(a.getMaterialDesc(context).lighted);
  EXPECT_FALSE(b.getMaterialDesc(context).lighted);
  run("assert(runs == 2)");
  // A script that stops naming the texture keeps the previous one.
  EXPECT_EQ(a.getMaterialDesc(context).aniso_tex.get(), aniso);
}

// Every material of a broken file fails with it: the file runs once and its error is said once,
// until a reload runs it again.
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
  const std::string error = "[string \"(inline code)\"]:2: attempt to perform arithmetic";
  {
    TraceTest::CTraceCapture trace;
    CLuaMaterial a(file, "gold"), b(file, "gold"), c(file, "{}");
    for (CLuaMaterial* m : {&a, &b, &c}) {
      EXPECT_NE(m->getMaterialDesc(context).diffuse.get(), nullptr);
      EXPECT_TRUE(m->isEvaluated());
    }
    run("assert(runs == 1)");
    EXPECT_EQ(countTraced(trace, error), 1);
    CLuaMaterial::reloadAll(*lua);
    for (CLuaMaterial* m : {&a, &b, &c}) m->getMaterialDesc(context);
    run("assert(runs == 2)");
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
