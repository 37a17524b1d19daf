// Light materials: held and scripted shade trees, their switches, equality and stream records.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/light.h"
#include "engine/light_material.h"
#include "engine/scene_render_context.h"
#include "lua_script_fixture.h"
#include "tests/util/base/trace_capture.h"
#include "util/base/class_registry.h"
#include "util/lua/exception.h"
#include "util/stream/memory_stream.h"

namespace {

using Engine::CLight;
using Engine::CLightMaterial;
using Engine::CLightMaterialLua;

// The range starts below zero and runs past the highest shadow-map mode, so values outside both
// groups are tried too: -1, 0, 3, 9 and 10 must answer false to both predicates.
TEST(ShadowModeTest, PredicatesCoverTheirRanges) {
  for (int mode = -1; mode <= 10; ++mode) {
    EXPECT_EQ(CLight::isShadowMapMode(mode), mode >= 4 && mode <= 8) << mode;
    EXPECT_EQ(CLight::isSilhouetteShadowMode(mode), mode == 1 || mode == 2) << mode;
  }
}

using LightMaterialLuaTest = EngineTest::LuaScriptFixture;

TEST_F(LightMaterialLuaTest, TablesGiveSwitchesAndNode) {
  const std::string file = writeScript(
      "runs = (runs or 0) + 1\n"
      "function empty() return {} end\n"
      "function dim() return { color_on = false, shader = color(1, 0, 0, 1) } end\n"
      "function flat() return { attenuation_on = false } end\n");
  // A field missing from the table leaves its switch on: empty() keeps both, dim() turns only
  // colour off and flat() only attenuation. Without a shader field the node is null.
  struct Case {
    const char* expression;
    bool colorOn, attenuationOn, hasNode;
  } cases[] = {
      {"empty()", true, true, false},
      {"dim()", false, true, true},
      {"flat()", true, false, false},
  };
  for (const Case& c : cases) {
    Util::CSmartPtr<CLightMaterialLua> material(new CLightMaterialLua(file, c.expression));
    SL::CNode* node = material->getShadeNode(context);
    EXPECT_EQ(material->colorOn, c.colorOn) << c.expression;
    EXPECT_EQ(material->attenuationOn, c.attenuationOn) << c.expression;
    EXPECT_EQ(node != nullptr, c.hasNode) << c.expression;
    // Evaluated once: a second call returns the same node without running anything.
    EXPECT_EQ(material->getShadeNode(context), node);
  }
  // Three materials with two calls each still leave runs at 1, so the file body ran once for all
  // of them; otherwise the assert raises in Lua.
  runInScene("assert(runs == 1)");
}

// A script that fails fails its light material alone: its message is logged once, naming the
// light material, and the light goes on without a node rather than paying for it every frame.
TEST_F(LightMaterialLuaTest, AFailingExpressionFailsAloneOnceByName) {
  // late() counts to a million before it raises, and its own message must arrive, so a long but
  // finite run has to fit the budget. doubled() makes each sum refer twice to the one before: 64
  // steps make few nodes but 2^64 paths down to the first colour, more than a plain walk of the
  // tree could finish.
  const std::string file = writeScript(
      "function boom() error('no') end\n"
      "function late() for i = 1, 1e6 do end error('late and said') end\n"
      "function loop() while true do end end\n"
      "function doubled() local n = color(1, 1, 1, 1) for i = 1, 64 do n = add(n, n) end "
      "return n end\n");
  // The message need only occur somewhere in the logged line. A color_on of 1 is refused although
  // Lua takes it as true in a condition. In xpcall(loop, loop) the error handler loops as well, so
  // the budget must hold even where a script catches errors itself.
  struct Case {
    const char* expression;
    const char* message;
  } cases[] = {
      {"3", "Table expected as a result, number found instead"},
      {"boom()", "failed: [string \"(inline code)\"]:1: no"},
      {"late()", "late and said"},
      {"{ color_on = 1 }", "Boolean expected for 'color_on' field of light material"},
      {"{ attenuation_on = 'x' }", "Boolean expected for 'attenuation_on' field of light material"},
      {"{ shader = 5 }", "bad lua cast"},
      {"{ ", "unexpected symbol"},
      {"loop()", "stopped: it ran more than its budget"},
      {"{ shader = string.rep('x', 1500000000) }", "stopped: it asked for more than its cap"},
      {"xpcall(loop, loop)", "stopped: it ran more than its budget"},
      // Measured before the light walks it.
      {"{ shader = doubled() }", "' refused: its 'shader' field holds a shade tree"},
  };
  for (const Case& c : cases) {
    CLightMaterialLua material(file, c.expression);
    TraceTest::CTraceCapture trace;
    EXPECT_EQ(material.getShadeNode(context), nullptr) << c.expression;
    // A failure counts as evaluated too; otherwise the next call would run the script again and
    // log a second line.
    EXPECT_TRUE(material.isEvaluated()) << c.expression;
    EXPECT_EQ(material.getShadeNode(context), nullptr) << c.expression;
    // The exception class traces every error it carries; the failure is said once, by name.
    std::vector<std::string> lines;
    for (const std::string& line : trace.lines())
      if (line.find("Lua light material '") != std::string::npos) lines.push_back(line);
    ASSERT_EQ(lines.size(), 1u) << c.expression;
    EXPECT_NE(lines[0].find(std::string("Lua light material '") + c.expression + "' of file '" +
                            file + "'"),
              std::string::npos)
        << lines[0];
    EXPECT_NE(lines[0].find(c.message), std::string::npos) << c.expression << ": " << lines[0];
    // A failed run must leave nothing on the Lua stack, or leftovers would pile up over the cases,
    // which share one state.
    EXPECT_EQ(lua->getTop(), 0);
  }
}

TEST_F(LightMaterialLuaTest, DeadStateRebindsToTheContextState) {
  // Only the fixture's state holds the table the expression names.
  const std::string file = writeScript("function lit() return lit_table end\n");
  CLightMaterialLua material(file, "lit()");
  {
    Util::CLuaState early;
    context.setLuaState(&early);
    // In this state lit() finds no lit_table and returns nil, which is not a table, so there is no
    // node.
    EXPECT_EQ(material.getShadeNode(context), nullptr);
    ASSERT_EQ(material.luaState.get(), &early);
    // Detaches the context while early still exists. The end of the block then destroys early,
    // which leaves the material bound to a dead state.
    context.setLuaState(nullptr);
  }
  context.setLuaState(lua.get());
  ASSERT_EQ(context.getLuaState(), lua.get());
  runInScene("lit_table = { color_on = false }");
  material.getShadeNode(context);
  EXPECT_TRUE(material.isEvaluated());
  // Colour is on by default and only the table in the fixture's state turns it off, so false
  // proves that the expression was evaluated again there.
  EXPECT_FALSE(material.colorOn);
  EXPECT_EQ(material.luaState.get(), lua.get());
}

TEST(LightMaterialTest, Equality) {
  Util::CSmartPtr<SL::CNode> node(new SL::CNode);
  CLightMaterial a(node.get(), true, true), b(node.get(), true, true);
  // Held materials do not compare equal even with the same node and switches, nor with themselves.
  // Lua materials compare by file name, expression and switches.
  EXPECT_FALSE(a.equals(b));
  EXPECT_FALSE(a.equals(a));
  CLightMaterialLua l1("f.lua", "x"), l2("f.lua", "x"), l3("f.lua", "y");
  EXPECT_TRUE(l1.equals(l2));
  EXPECT_FALSE(l1.equals(l3));
  l2.colorOn = false;
  EXPECT_FALSE(l1.equals(l2));
  CLightMaterial held(nullptr, true, true);
  EXPECT_FALSE(l1.equals(held));
  EXPECT_EQ(CLightMaterial::ClassId, Util::CClassId(407264829u, 1101141958u));
  EXPECT_EQ(CLightMaterialLua::ClassId, Util::CClassId(1170891910u, 1557687363u));
}

TEST(LightMaterialTest, LuaRecordIsByteExact) {
  CLightMaterialLua material("a.lua", "f()");
  material.colorOn = false;
  Util::CMemoryStream out(true);
  material.serial(out);
  // Four tag letters, one byte each for attenuation (1) and colour (0), then both strings, each
  // behind a four-byte length with its low byte first: 4 + 2 + 4 + 5 + 4 + 3 = 22 bytes.
  const std::vector<uint8_t> expected = {'l', 't', 'm', 'l', 1, 0, 5, 0, 0,   0,   'a',
                                         '.', 'l', 'u', 'a', 3, 0, 0, 0, 'f', '(', ')'};
  EXPECT_EQ(out.getBuffer(), expected);

  // Built with values that differ from the record, so the file name, the expression and the colour
  // switch checked below must come from the stream.
  CLightMaterialLua back("", "");
  Util::CMemoryStream in(false);
  in.setBuffer(out.getBuffer());
  back.serial(in);
  EXPECT_FALSE(back.colorOn);
  EXPECT_TRUE(back.attenuationOn);
  EXPECT_EQ(back.fileName, "a.lua");
  EXPECT_EQ(back.expression, "f()");
  EXPECT_TRUE(material.equals(back));
}

TEST(LightMaterialTest, HeldRecordStoresSwitchesThenNode) {
  CLightMaterial material(nullptr, true, false);
  Util::CMemoryStream out(true);
  material.serial(out);
  const std::vector<uint8_t>& bytes = out.getBuffer();
  ASSERT_GE(bytes.size(), 6u);
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 6),
            (std::vector<uint8_t>{'l', 't', 'm', 'l', 0, 1}));
  // Attenuation starts on here, so the false found after reading comes from the record, where its
  // byte stands before the one for colour.
  CLightMaterial back(nullptr, true, true);
  Util::CMemoryStream in(false);
  in.setBuffer(bytes);
  back.serial(in);
  EXPECT_FALSE(back.attenuationOn);
  EXPECT_TRUE(back.colorOn);
  EXPECT_EQ(back.node.get(), nullptr);
}

}  // namespace
