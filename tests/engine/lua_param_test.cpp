// Shader parameters made by Lua functions, and values Lua computes per draw.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>

#include "driver3d/texture_file.h"
#include "engine/shader_param_lua.h"
#include "lua_shading_fixture.h"
#include "sl/shader_params.h"
#include "sl/shading_context.h"
#include "tests/util/base/trace_capture.h"
#include "util/math/matrix3.h"

using EngineTest::luaErrorOf;
using EngineTest::LuaShadingFixture;
using testing::HasSubstr;
using Util::CVector4;

namespace {

// Compares consecutive rows from actual with the expected ones, so actual must point to at least
// as many rows as the list holds. The checks are EXPECT, not ASSERT, so one run reports every
// component that is off by more than 1e-5.
void expectRows(const CVector4* actual, std::initializer_list<CVector4> expected,
                const std::string& what) {
  int i = 0;
  for (const CVector4& row : expected) {
    EXPECT_NEAR(actual[i].x, row.x, 1e-5f) << what << " row " << i;
    EXPECT_NEAR(actual[i].y, row.y, 1e-5f) << what << " row " << i;
    EXPECT_NEAR(actual[i].z, row.z, 1e-5f) << what << " row " << i;
    EXPECT_NEAR(actual[i].w, row.w, 1e-5f) << what << " row " << i;
    ++i;
  }
}

// One case of the table: the Lua expression to evaluate, the class id and row count its parameter
// must report, a step that sets up the context, and the rows getValue must then write. The length
// of value, not rows, decides how many rows are compared.
struct ParamCase {
  const char* expression;
  Util::CClassId classId;
  int rows;
  std::function<void(SL::CShadingContext&)> prepare;
  std::vector<CVector4> value;
};

// Sets both clocks alike, so a case does not depend on which of the two its parameter reads.
void atTime(SL::CShadingContext& ctx, double time) { ctx.Time = ctx.LocalTime = time; }

TEST_F(LuaShadingFixture, ParameterMakersGiveTheirValues) {
  // The expected values follow from the arguments and the time. With texPanner(0.5, 0) at time 3
  // the offset is 0.5 * 3 = 1.5; by default only the fraction 0.5 remains, while false as third
  // argument keeps 1.5. The blenderInOut cases sample one period: 0.125 is halfway through the
  // first quarter (0.5), 0.5 lies between the fades (1), and 0.875 is halfway through the last
  // quarter (0.5 again).
  const ParamCase cases[] = {
      {"texPanner(0.5, 0)",
       {152916543u, 2110854950u},
       3,
       [](auto& c) { atTime(c, 3); },
       {{1, 0, 0, 0.5f}, {0, 1, 0, 0}, {0, 0, 1, 1}}},
      {"texPanner(0.5, 0, false)",
       {152916543u, 2110854950u},
       3,
       [](auto& c) { atTime(c, 3); },
       {{1, 0, 0, 1.5f}, {0, 1, 0, 0}, {0, 0, 1, 1}}},
      {"texPannerScaled(0.5, 0.25, 2, 3)",
       {936979506u, 1698892206u},
       3,
       [](auto& c) { atTime(c, 3); },
       {{2, 0, 0, 0.5f}, {0, 3, 0, 0.75f}, {0, 0, 1, 1}}},
      {"texScaler(1, 2, 3)",
       {162346061u, 2010539628u},
       3,
       [](auto&) {},
       {{1, 0, 0, 0}, {0, 2, 0, 0}, {0, 0, 3, 0}}},
      {"blenderInOut(CRGBA(0, 0, 0, 0), CRGBA(255, 255, 255, 255), 0.25, 0.25)",
       {784473243u, 701463339u},
       1,
       [](auto& c) { atTime(c, 0.125); },
       {{0.5f, 0.5f, 0.5f, 0.5f}}},
      {"blenderInOut(CRGBA(0, 0, 0, 0), CRGBA(255, 255, 255, 255), 0.25, 0.25)",
       {784473243u, 701463339u},
       1,
       [](auto& c) { atTime(c, 0.5); },
       {{1, 1, 1, 1}}},
      {"blenderInOut(CRGBA(0, 0, 0, 0), CRGBA(255, 255, 255, 255), 0.25, 0.25)",
       {784473243u, 701463339u},
       1,
       [](auto& c) { atTime(c, 0.875); },
       {{0.5f, 0.5f, 0.5f, 0.5f}}},
      {"pulseLightColor(1, 0, 1, 0)",
       {502531826u, 1010918317u},
       1,
       [](auto& c) {
         atTime(c, 0.25);
         // The light colour is not black here, so the zero expected below has to come from the
         // pulse and not from the light.
         c.LightColor = CVector4(1, 2, 3, 4);
       },
       {{0, 0, 0, 0}}},
      {"pulseLightColor(1, 0, 1, 0)",
       {502531826u, 1010918317u},
       1,
       [](auto& c) {
         atTime(c, 0.75);
         // At 0.75 the light colour must come through unscaled; four different components would
         // also reveal a swapped one.
         c.LightColor = CVector4(1, 2, 3, 4);
       },
       {{1, 2, 3, 4}}},
      {"sinusLightColor(1, 1, 3, 0)",
       {492251712u, 1348945344u},
       1,
       [](auto& c) {
         // The expected 2 is midway between the bounds 1 and 3, times a light colour of 1.
         atTime(c, 0.5);
         c.LightColor = CVector4(1, 1, 1, 1);
       },
       {{2, 2, 2, 2}}},
      {"blender(CRGBA(0, 0, 0, 0), CRGBA(255, 255, 255, 255))",
       SL::CShaderParamColorBlender::ClassId,
       1,
       [](auto& c) { atTime(c, 1.25); },
       {{0.25f, 0.25f, 0.25f, 0.25f}}},
      {"blender(CRGBA(0, 0, 0, 0), CRGBA(255, 255, 255, 255), 2)",
       SL::CShaderParamColorBlender::ClassId,
       1,
       [](auto& c) { atTime(c, 0.125); },
       {{0.25f, 0.25f, 0.25f, 0.25f}}},
      {"pulseColor(CRGBA(0, 0, 0, 0), CRGBA(255, 255, 255, 255), 1)",
       {1069486024u, 483409857u},
       1,
       [](auto& c) { atTime(c, 0); },
       {{126 / 255.0f, 126 / 255.0f, 126 / 255.0f, 126 / 255.0f}}},
      {"computeLocalLightMatrix()",
       {1916894183u, 779560430u},
       3,
       [](auto&) {},
       {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}}},
      {"buildLightSpinnerY(1)",
       {2047489057u, 548807003u},
       3,
       [](auto& c) { atTime(c, 0); },
       {{0.01f, 0, 0, 0}, {0, 0.01f, 0, 0}, {0, 0, 0.01f, 0}}},
  };
  for (const ParamCase& c : cases) {
    // The smart pointer holds the parameter for this iteration, so it does not depend on the
    // global result, which the next eval overwrites.
    Util::CSmartPtr<SL::CShaderParam> param = eval<SL::CShaderParam>(c.expression);
    // Stops the test rather than going on, because the lines below dereference the pointer.
    ASSERT_NE(param, nullptr) << c.expression;
    EXPECT_EQ(param->getClassId(), c.classId) << c.expression;
    EXPECT_EQ(param->getNumRows(), c.rows) << c.expression;
    SL::CShadingContext ctx;
    c.prepare(ctx);
    // Three rows are the most that a case in the table has; a maker with a larger result needs a
    // larger buffer here.
    CVector4 rows[3];
    param->getValue(ctx, rows);
    // Rows are passed one at a time, so a failure text reads "row 0" whichever row is wrong; the
    // expression in it tells the case.
    for (size_t i = 0; i < c.value.size(); ++i) expectRows(&rows[i], {c.value[i]}, c.expression);
    // A clone has to carry over all that equals compares, so a field that clone forgets shows up
    // here if equals looks at it.
    Util::CSmartPtr<SL::CShaderParam> copy = param->clone();
    EXPECT_TRUE(copy->equals(*param)) << c.expression;
  }
}

TEST_F(LuaShadingFixture, ConstantMatrixHoldsItsRows) {
  // The translation ends up in the w component of each row, which gives 1, 2 and 3 in the rows
  // expected below.
  run("m = CMatrix34() m:setTrans(1, 2, 3) p = constant_matrix(m)");
  auto* param = global<SL::CShaderParamConstantMatrix34>("p");
  ASSERT_NE(param, nullptr);
  EXPECT_EQ(param->getClassId(), Util::CClassId(1729187119u, 1245906733u));
  std::string className;
  param->getClassName(className);
  EXPECT_EQ(className, "CShaderParamConstantMatrix34");
  CVector4 rows[3];
  param->getValue(SL::CShadingContext(), rows);
  expectRows(rows, {{1, 0, 0, 1}, {0, 1, 0, 2}, {0, 0, 1, 3}}, "constant matrix");
  // A vector is refused with a message that names the type the maker wants.
  EXPECT_THAT(errorOf("constant_matrix(CVector(1, 2, 3))"), HasSubstr("CMatrix34"));
}

TEST_F(LuaShadingFixture, MakersCheckTheirArguments) {
  // Both kinds of mistake are covered: a wrong number of arguments and a wrong type. errorOf gives
  // an empty string when nothing is raised, so a maker that accepts a bad call fails the check
  // too.
  const std::pair<const char*, const char*> cases[] = {
      {"texPanner(1)", "function expect from 2 to 3 arguments"},
      {"texPanner(1, 2, 3)", "expectedType is boolean"},
      {"blender(1, CRGBA())", "expectedType is CRGBA"},
      {"texScaler(1, 2, 'x')", "expectedType is number"},
      {"pulseColor(CRGBA(), CRGBA())", "function expect exactly 3 arguments"},
      {"computeLocalLightMatrix(1)", "function expect exactly 0 arguments"},
  };
  for (const auto& c : cases) EXPECT_THAT(errorOf(c.first), HasSubstr(c.second)) << c.first;
}

// ---- values Lua computes per draw ----

using SL::CNode;

// Evaluates Lua functions against one context that the whole test shares. As a member of the
// derived class, ctx is destroyed before the fixture's Lua state, so the context goes away while
// the state object still exists.
class LuaValueTest : public LuaShadingFixture {
 protected:
  // Wraps the function in a color node and reads that node's first parameter. The raw node pointer
  // stays valid because the global result still refers to the node until the next eval.
  CVector4 vectorOf(const std::string& function) {
    CNode* node = eval<CNode>("color(" + function + ")");
    CVector4 value;
    node->params[0]->getValue(ctx, &value);
    return value;
  }
  SL::CShadingContext ctx;
};

TEST_F(LuaValueTest, AVectorFunctionGivesAColourOrFourNumbersLastFirst) {
  // Colour bytes are scaled to the range 0 to 1: 51 / 255 is 0.2.
  EXPECT_EQ(vectorOf("function(ctx) return CRGBA(255, 0, 51, 255) end"), CVector4(1, 0, 0.2f, 1));
  // Four plain numbers arrive reversed: the first one returned becomes w and the last becomes x.
  EXPECT_EQ(vectorOf("function(ctx) return 1, 2, 3, 4 end"), CVector4(4, 3, 2, 1));
  ctx.Time = 7;
  // Time is the first number returned, so the 7 has to appear in w.
  EXPECT_EQ(vectorOf("function(ctx) return ctx.Time, 0, 0, 0 end"), CVector4(0, 0, 0, 7));
}

// A function that fails at draw time (its own error, results it cannot give) fails alone: logged
// once, naming it and where it was defined, with the script's message; it gives magenta from then
// on without being called again, and the draw goes on. (A bound's stop is not a failure of the
// function: see LuaMaterialTest.AFunctionStoppedByABoundIsCalledAgainInALaterFrame.)
TEST_F(LuaValueTest, AFailingFunctionFailsAloneOnceByName) {
  const CVector4 magenta(1, 0, 1, 1);
  // The stack height before any failure; each case must come back to it, or failing draws would
  // slowly fill the Lua stack.
  const int top = lua->getTop();
  struct Case {
    const char* body;
    const char* logged;
  } cases[] = {
      {"return CRGBA(), 1", "Bad type for argument"},
      {"return 1, 2, 3", "expectedType is number"},
      {"error('broken colour')", "broken colour"},
  };
  for (const Case& c : cases) {
    // Each case defines a new function and resets calls, which counts how often the body is really
    // entered.
    run("calls = 0 result = color(function(ctx) calls = calls + 1 " + std::string(c.body) +
        " end)");
    SL::CShaderParam& param = *global<CNode>("result")->params[0];
    // Capture starts after the node is made, so only lines traced by the draws are looked at.
    TraceTest::CTraceCapture trace;
    CVector4 value;
    // Three draws are needed to tell a function that is shut off after its first failure from one
    // that is called and logged again.
    for (int draw = 0; draw < 3; ++draw) {
      param.getValue(ctx, &value);
      EXPECT_EQ(value, magenta) << c.body;
    }
    // The exception class traces every error it carries; the failure is said once, by name.
    std::vector<std::string> lines;
    for (const std::string& line : trace.lines())
      if (line.find("Lua function '") != std::string::npos) lines.push_back(line);
    ASSERT_EQ(lines.size(), 1u) << c.body;
    EXPECT_THAT(lines[0], HasSubstr("Lua function 'color function ([string \"test\"]:1)'"))
        << c.body;
    EXPECT_THAT(lines[0], HasSubstr(c.logged)) << c.body;
    EXPECT_EQ(lua->getTop(), top) << c.body;
    // One call for three draws. If the count differs, the Lua assert raises an error, which leaves
    // run as an exception and fails the test.
    run("assert(calls == 1)");
  }
  // The next function starts afresh.
  EXPECT_EQ(vectorOf("function(ctx) local n = 0 for i = 1, 10000 do n = n + 1 end "
                     "return n, 0, 0, 0 end"),
            CVector4(0, 0, 0, 10000));
}

TEST_F(LuaValueTest, AMatrixFunctionGivesRowsOrKeepsTheIdentity) {
  // The three generators return a matrix, a string and a number, since the two wrong types are not
  // treated alike: both give the identity, but the number is also checked for a trace line.
  run("gen = function(ctx) local m = CMatrix34() m:setTrans(4, 5, 6) return m end"
      " n = tex_coord({gen = gen}) s = tex_coord({gen = function(ctx) return 'no matrix' end})"
      " bad = tex_coord({gen = function(ctx) return 12 end})");
  CVector4 rows[3];
  global<CNode>("n")->generator->matrix->getValue(ctx, rows);
  expectRows(rows, {{1, 0, 0, 4}, {0, 1, 0, 5}, {0, 0, 1, 6}}, "matrix");
  // The buffer still holds the translation 4, 5, 6 from the call before, so this passes only if
  // the identity is really written.
  global<CNode>("s")->generator->matrix->getValue(ctx, rows);
  expectRows(rows, {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}}, "string result");
  // Opened just before the bad generator runs, so that the first captured line belongs to it.
  TraceTest::CTraceCapture trace;
  global<CNode>("bad")->generator->matrix->getValue(ctx, rows);
  expectRows(rows, {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}}, "no matrix");
  EXPECT_THAT(trace.firstLine(), HasSubstr("bad lua cast"));
  EXPECT_EQ(lua->getTop(), 0);
}

TEST_F(LuaValueTest, LuaParametersAreEqualWhenTheyHoldTheSameFunction) {
  // a and b share the function object f, while c gets a separate function with the same text.
  // Equality goes by the object and not by the source.
  run("f = function(ctx) return 1, 1, 1, 1 end a = color(f) b = color(f)"
      " c = color(function(ctx) return 1, 1, 1, 1 end)");
  SL::CShaderParam* a = global<CNode>("a")->params[0];
  SL::CShaderParam* b = global<CNode>("b")->params[0];
  SL::CShaderParam* c = global<CNode>("c")->params[0];
  EXPECT_TRUE(a->equals(*b));
  EXPECT_FALSE(a->equals(*c));
  Util::CSmartPtr<SL::CShaderParam> copy = a->clone();
  EXPECT_TRUE(copy->equals(*a));
  // The clone refers to the same Lua instance as its origin and does not make another one.
  EXPECT_EQ(static_cast<Engine::CShaderParamLuaVector*>(copy.get())->instance,
            static_cast<Engine::CShaderParamLuaVector*>(a)->instance);
  run("a = nil b = nil f = nil");
  // A threshold of 0 makes Lua collect at once. With the globals a, b and f cleared, the clone
  // alone has to keep the function alive, so the pointers a and b must not be used from here on.
  lua->setGCThreshold(0);
  CVector4 value;
  copy->getValue(ctx, &value);
  EXPECT_EQ(value, CVector4(1, 1, 1, 1));
  lua->close();
  // A parameter can outlive its state; asking it for a value then throws instead of touching the
  // closed state.
  EXPECT_THROW(copy->getValue(ctx, &value), Util::ELuaException);
}

// Pushes both globals, compares them by identity and pops both, so the stack is left as it was.
bool rawEqualGlobals(Util::CLuaState& lua, const char* a, const char* b) {
  lua_getglobal(lua.getState(), a);
  lua_getglobal(lua.getState(), b);
  const bool equal = lua.rawEqual(-1, -2);
  lua.pop(2);
  return equal;
}

TEST_F(LuaValueTest, EachContextHasOneLuaObjectUntilItDies) {
  // pushShadingContext leaves the object on the stack, and lua_setglobal takes it off again.
  Engine::pushShadingContext(&ctx, *lua);
  lua_setglobal(lua->getState(), "first");
  Engine::pushShadingContext(&ctx, *lua);
  lua_setglobal(lua->getState(), "second");
  EXPECT_TRUE(rawEqualGlobals(*lua, "first", "second"));
  {
    // The context dies at the end of this block while the global dead still holds its Lua object.
    auto other = std::make_unique<SL::CShadingContext>();
    Engine::pushShadingContext(other.get(), *lua);
    lua_setglobal(lua->getState(), "dead");
  }
  // The allocator may give this context the address of the dead one. If objects were found by
  // address alone, without dropping the entry when a context dies, fresh would receive the old
  // object.
  auto fresh = std::make_unique<SL::CShadingContext>();
  Engine::pushShadingContext(fresh.get(), *lua);
  lua_setglobal(lua->getState(), "fresh");
  EXPECT_FALSE(rawEqualGlobals(*lua, "dead", "fresh"));
  // Another state gets an object of its own.
  Util::CLuaState otherState;
  Util::registerLuaMathAPI(otherState);
  Engine::registerLuaShadingApi(otherState);
  // ctx already has an object in the first state; here exactly one value must land on the other
  // state's empty stack.
  Engine::pushShadingContext(&ctx, otherState);
  EXPECT_EQ(otherState.getTop(), 1);
}

TEST_F(LuaValueTest, ScriptsReadTheContextButCannotChangeIt) {
  ctx.LocalTime = 0.5;
  ctx.LightRadius = 3;
  ctx.LocalLight = Util::CVector(1, 2, 3);
  Engine::pushShadingContext(&ctx, *lua);
  lua_setglobal(lua->getState(), "ctx");
  run("t = ctx.LocalTime r = ctx.LightRadius y = ctx.LocalLight.y");
  for (auto [name, value] : {std::pair<const char*, double>{"t", 0.5}, {"r", 3}, {"y", 2}}) {
    lua_getglobal(lua->getState(), name);
    EXPECT_EQ(lua->toNumber(-1), value) << name;
    lua->pop(1);
  }
  // The assignment has to raise an error and also leave the C++ field at its initial 0, which the
  // next line checks.
  EXPECT_NE(errorOf("ctx.Time = 5"), "");
  EXPECT_EQ(ctx.Time, 0);
  EXPECT_NE(errorOf("c = ShadingContext()"), "");
}

TEST_F(LuaValueTest, ALuaTextureObjectHandsOverItsTexture) {
  // tex accepts a table whose getTexture method is called with the table and the context. The
  // first source returns a node made during the call, the second a number, which is no texture.
  run("source = { getTexture = function(self, ctx) return tex('wall.tga') end }"
      " n = tex(source) wrong = tex({ getTexture = function(self, ctx) return 3 end })");
  SL::CShaderTexture* fromLua = global<CNode>("n")->texture;
  Driver3D::CTexture* texture = fromLua->getTexture(ctx);
  auto* file = dynamic_cast<Driver3D::CTexture2DFile*>(texture);
  ASSERT_NE(file, nullptr);
  EXPECT_STREQ(file->getFileName(), "wall.tga");
  // The node Lua made is garbage now; the texture stays alive until the next call.
  lua->setGCThreshold(0);
  // After the collection one reference remains, so the texture no longer depends on the node that
  // brought it.
  EXPECT_EQ(texture->getRefCount(), 1);
  TraceTest::CTraceCapture trace;
  EXPECT_EQ(global<CNode>("wrong")->texture->getTexture(ctx), nullptr);
  // The second call repeats the failure on purpose: it gives null again, but the count below
  // allows a single log line.
  EXPECT_EQ(global<CNode>("wrong")->texture->getTexture(ctx), nullptr);
  const std::vector<std::string> lines = trace.lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_THAT(lines.back(), HasSubstr("Lua function 'texture object:getTexture' failed: "));
  EXPECT_THAT(lines.back(), HasSubstr("Texture or Tex node"));
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& line) {
                            return line.find("Lua function '") != std::string::npos;
                          }),
            1);
  EXPECT_EQ(lua->getTop(), 0);
}

}  // namespace
