/*
 * Checks what scripts see of the vector, matrix, colour, bitmap, file and log bindings by running
 * small Lua chunks. The fixture registers the bindings in a state, run executes a chunk, and eval
 * stores an expression in a global and hands it back as a handle, so values can be compared inside
 * Lua with the bound operators and come back as one boolean or number. Native functions are
 * reached through the global f, whose body a test sets. The last two tests build states of their
 * own to check how libraries are opened and which chunks the loaders accept.
 */
#include "util/lua/math.h"

#include "util/files/disk.h"
#include "util/lua/object.h"
#include "util/lua/state.h"
#include "util/image/bitmap.h"
#include "platform/system/debug_output.h"
#include "tests/util/lua/lua_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>

using namespace Util;
using LuaTest::luaErrorOf;
using LuaTest::nativeBody;

namespace {

// Gives a test a fresh state with the bindings registered, since the test framework makes a new
// fixture object for each test. Globals set by one chunk stay for the later chunks of the same
// test.
class LuaMathTest : public ::testing::Test {
 protected:
  // Done once for the whole suite, because the image library's setup belongs to the process and
  // not to a state.
  static void SetUpTestSuite() { CBitmap::initFreeImage(); }

  void SetUp() override {
    // The viewer's order: bindings first, standard libraries last.
    registerLuaMathAPI(state);
    // Registered before openStandardLibraries, so a library opened later must not replace what the
    // bindings put into shared tables such as math.
    registerLuaFileAPI(state);
    registerLuaLogAPI(state);
    state.openStandardLibraries();
    state.registerFunction("f", LuaTest::callNativeBody);
  }
  // The body is a static shared by the tests of the process, and it may capture a test's locals by
  // reference. Resetting it keeps a later call from running with dead references.
  void TearDown() override { nativeBody() = nullptr; }

  // The chunk name becomes part of error texts, as in [string "math"]:2:, which the tests of
  // script errors compare.
  void run(const std::string& script) { state.executeChunk(script, "math"); }

  // Evaluates one Lua expression.
  CLuaObject eval(const std::string& expression) {
    // The global result is overwritten by the next evaluation; the handle returned from the
    // previous one still holds its own value.
    run("result = " + expression);
    return state.getGlobals().at("result");
  }
  bool isTrue(const std::string& expression) { return eval(expression).toBoolean(); }
  double number(const std::string& expression) { return eval(expression).toNumber(); }

  CLuaState state;
};

// Equality is tested inside Lua on exactly representable numbers, so no tolerance is needed.
// Ordering goes by x, then y, then z: (1, 2, 5) is less than (1, 3, 0) because y decides before z
// is looked at.
TEST_F(LuaMathTest, VectorArithmeticAndComparisons) {
  EXPECT_TRUE(isTrue("CVector(1, 2, 3) + CVector(1, 1, 1) == CVector(2, 3, 4)"));
  EXPECT_TRUE(isTrue("CVector(3, 3, 3) - CVector(1, 2, 3) == CVector(2, 1, 0)"));
  EXPECT_TRUE(isTrue("CVector(1, 2, 3) * 2 == CVector(2, 4, 6)"));
  EXPECT_TRUE(isTrue("2 * CVector(1, 2, 3) == CVector(2, 4, 6)"));
  EXPECT_TRUE(isTrue("CVector(2, 4, 6) / 2 == CVector(1, 2, 3)"));
  EXPECT_TRUE(isTrue("CVector(1, 5, 5) < CVector(2, 0, 0)"));
  EXPECT_TRUE(isTrue("CVector(1, 2, 5) < CVector(1, 3, 0)"));
  EXPECT_FALSE(isTrue("CVector(1, 2, 3) < CVector(1, 2, 3)"));
  EXPECT_EQ(number("CVector(3, 4, 0):norm()"), 5);
  EXPECT_EQ(number("CVector(3, 4, 0):norm2()"), 25);
  EXPECT_TRUE(isTrue("CVector(0, 0, 2):normed() == CVector(0, 0, 1)"));
  // A vector of length zero has no direction; it comes back as zero instead of as a division by
  // zero.
  EXPECT_TRUE(isTrue("CVector(0, 0, 0):normed() == CVector(0, 0, 0)"));
  // The blend goes a quarter of the way from the first vector to the second: 4 * 0.25 = 1 and 8 *
  // 0.25 = 2.
  EXPECT_TRUE(isTrue("CVector(0, 0, 0):blend(CVector(4, 8, 0), 0.25) == CVector(1, 2, 0)"));
}

TEST_F(LuaMathTest, VectorSettersIncludingAddThatSets) {
  run("v = CVector(1, 1, 1); v:add(5, 6, 7)");
  EXPECT_TRUE(isTrue("v == CVector(5, 6, 7)")) << "add sets the components";
  run("v:set(1, 2, 3)");
  EXPECT_TRUE(isTrue("v == CVector(1, 2, 3)"));
  run("v.y = 9");
  EXPECT_EQ(number("v.y"), 9);
  run("v:normalize()");
  EXPECT_NEAR(number("v:norm()"), 1, 1e-6);
  run("z = CVector(0, 0, 0); z:normalize()");
  EXPECT_TRUE(isTrue("z == CVector(0, 0, 0)"));

  // With one argument the vector is combined with its own components: the larger of (1, 5, 2) and
  // (3, 0, 2) is (3, 5, 2).
  run("a = CVector(1, 5, 2); a:setMax(CVector(3, 0, 2))");
  EXPECT_TRUE(isTrue("a == CVector(3, 5, 2)"));
  run("a:setMin(CVector(0, 1, 9))");
  EXPECT_TRUE(isTrue("a == CVector(0, 1, 2)"));
  // With two arguments the result is the component-wise maximum of both: (1, 2, 3) and (3, 2, 1)
  // give (3, 2, 3). setMin below gives (1, 2, 1) from the same pair.
  run("a:setMax(CVector(1, 2, 3), CVector(3, 2, 1))");
  EXPECT_TRUE(isTrue("a == CVector(3, 2, 3)"));
  run("a:setMin(CVector(1, 2, 3), CVector(3, 2, 1))");
  EXPECT_TRUE(isTrue("a == CVector(1, 2, 1)"));
}

// Leaving out the fourth argument gives w = 1. Equality looks at w while the ordering does not, so
// two vectors can be unequal with neither less than the other.
TEST_F(LuaMathTest, Vector4) {
  EXPECT_EQ(number("CVector4(1, 2, 3).w"), 1);
  EXPECT_TRUE(isTrue("CVector4(1, 2, 3, 4) * 2 == CVector4(2, 4, 6, 8)"));
  EXPECT_TRUE(isTrue("2 * CVector4(1, 2, 3, 4) == CVector4(2, 4, 6, 8)"));
  EXPECT_FALSE(isTrue("CVector4(1, 2, 3, 4) == CVector4(1, 2, 3, 5)"));
  EXPECT_FALSE(isTrue("CVector4(1, 2, 3, 0) < CVector4(1, 2, 3, 9)")) << "w is not compared";
  EXPECT_TRUE(isTrue("CVector4(1, 2, 3, 9) < CVector4(1, 2, 4, 0)"));
  run("q = CVector4(); q.w = 7");
  EXPECT_EQ(number("q.w"), 7);
}

TEST_F(LuaMathTest, Matrix3InverseNamesReturnTheInverseAndLeaveTheMatrix) {
  // inv receives what setIdentity returns, the inverse of the scale: 1 / 8 = 0.125 in the third
  // column, while m keeps its 2, 4 and 8.
  run("m = CMatrix3(); m:setScale(2, 4, 8); inv = m:setIdentity()");
  EXPECT_TRUE(isTrue("m:getI() == CVector(2, 0, 0)")) << "setIdentity does not change the matrix";
  EXPECT_TRUE(isTrue("inv:getK() == CVector(0, 0, 0.125)"));
  EXPECT_TRUE(isTrue("m:inverse():getJ() == CVector(0, 0.25, 0)"));
  EXPECT_TRUE(isTrue("m:inverted():getI() == CVector(0.5, 0, 0)"));
  // The determinant of the scale is 2 * 4 * 8 = 64, which also shows that the calls above left m
  // as it was.
  EXPECT_EQ(number("m:det()"), 64);

  // setI, setJ and setK fill columns, so multiplying by (1, 0, 0) gives back the first one, and
  // the first column of the transposed matrix collects the first components 1, 4 and 7.
  run("r = CMatrix3(); r:setI(1, 2, 3); r:setJ(CVector(4, 5, 6)); r:setK(7, 8, 9)");
  EXPECT_TRUE(isTrue("r:getJ() == CVector(4, 5, 6)"));
  EXPECT_TRUE(isTrue("r:transposed():getI() == CVector(1, 4, 7)"));
  EXPECT_TRUE(isTrue("(r * CVector(1, 0, 0)) == CVector(1, 2, 3)"));
  EXPECT_TRUE(isTrue("((r + r) * CVector(0, 1, 0)) == CVector(8, 10, 12)"));
  EXPECT_TRUE(isTrue("((r * 2 - r) * CVector(0, 0, 1)) == CVector(7, 8, 9)"));
  EXPECT_TRUE(isTrue("((2 * r / 2) * CVector(0, 0, 1)) == CVector(7, 8, 9)"));
  // Squaring the scale squares its factors: 2, 4 and 8 become 4, 16 and 64.
  EXPECT_TRUE(isTrue("((m * m) * CVector(1, 1, 1)) == CVector(4, 16, 64)"));
  run("r:setRot(CVector(0, 1, 0), CVector(1, 0, 0), CVector(0, 0, 1))");
  EXPECT_TRUE(isTrue("r:getI() == CVector(0, 1, 0)"));
  run("r:setScale(CVector(3, 3, 3))");
  EXPECT_EQ(number("r:det()"), 27);
}

TEST_F(LuaMathTest, RotationFunctions) {
  // The distances between matching columns are summed, so d is near zero only if the two rotations
  // agree in all three columns.
  run("a = 0.7\n"
      "e = eulerMatrix3(CVector(0, 0, a)); z = zRotation3(a)\n"
      "d = (e:getI() - z:getI()):norm() + (e:getJ() - z:getJ()):norm() + (e:getK() - "
      "z:getK()):norm()");
  EXPECT_LT(number("d"), 1e-6);
  // A quarter turn about z takes x to y, about y takes x to -z, and about x takes y to z. The
  // tolerance is needed because math.pi / 2 is rounded.
  EXPECT_NEAR(number("zRotation3(math.pi / 2):getI().y"), 1, 1e-6);
  EXPECT_NEAR(number("yRotation3(math.pi / 2):getI().z"), -1, 1e-6);
  EXPECT_NEAR(number("xRotation3(math.pi / 2):getJ().z"), 1, 1e-6);
  // With the first angle zero, the second turns the point from x to y; the first angle at a
  // quarter turn lifts the point onto z. The last argument is the distance.
  run("p = polarCoordsToVector3(0, math.pi / 2, 2)");
  EXPECT_NEAR(number("p.y"), 2, 1e-6);
  EXPECT_NEAR(number("polarCoordsToVector3(math.pi / 2, 0, 3).z"), 3, 1e-6);
}

TEST_F(LuaMathTest, Matrix34PropertiesAreCopies) {
  run("m = CMatrix34(); m:setIdentity(); m.t.x = 9");
  EXPECT_EQ(number("m.t.x"), 0) << "a property read hands out a copy";
  // To change a part, a script reads the property, alters the copy and assigns it back. The last
  // check then sees both parts: 2 * 1 + 9 = 11 in x and 2 in y and z.
  run("t = m.t; t.x = 9; m.t = t");
  EXPECT_EQ(number("m.t.x"), 9);
  run("r = m.m; r:setScale(2, 2, 2); m.m = r");
  EXPECT_TRUE(isTrue("(m * CVector(1, 1, 1)) == CVector(11, 2, 2)"));
}

TEST_F(LuaMathTest, Matrix34Transforms) {
  run("m = CMatrix34(); m:setIdentity(); m:setScale(2, 2, 2); m:setTrans(1, 2, 3)");
  EXPECT_TRUE(isTrue("m.t == CVector(1, 2, 3)")) << "setScale keeps the translation";
  // The matrix takes (5, 6, 7) to (11, 14, 17), twice each component plus the translation, and the
  // inverse brings it back exactly.
  EXPECT_TRUE(isTrue("(m:inverted() * (m * CVector(5, 6, 7))) == CVector(5, 6, 7)"));
  // For a rotation with a translation, transposed gives the inverse transform, so the product k
  // leaves a point where it was apart from rounding.
  run("n = CMatrix34(); n:setIdentity(); n:setRot(zRotation3(0.5)); n:setTrans(CVector(4, 0, 0))");
  run("k = n:transposed() * n");
  EXPECT_LT(number("(k * CVector(1, 2, 3) - CVector(1, 2, 3)):norm()"), 1e-5) << "rigid inverse";
  run("c = n; n:transpose(); n:transpose()");
  EXPECT_LT(number("(n * CVector(1, 0, 0) - c * CVector(1, 0, 0)):norm()"), 1e-5);
  // Unlike CMatrix3, whose inverse hands out a new matrix, this call changes s itself.
  run("s = CMatrix34(); s:setIdentity(); s:setTrans(1, 0, 0); s:inverse()");
  EXPECT_TRUE(isTrue("s.t == CVector(-1, 0, 0)")) << "inverse inverts in place";
  run("a = CMatrix34(); a:setIdentity(); a:setRot(CVector(1, 0, 0), CVector(0, 1, 0), CVector(0, "
      "0, 1))");
  EXPECT_TRUE(isTrue("((a + a) * CVector(1, 1, 1)) == CVector(2, 2, 2)"));
  EXPECT_TRUE(isTrue("((a * 3 - a) * CVector(1, 1, 1)) == CVector(2, 2, 2)"));
  EXPECT_TRUE(isTrue("((2 * a / 2) * CVector(1, 1, 1)) == CVector(1, 1, 1)"));
  // s is applied first and moves the origin to (-1, 0, 0); a is the identity and leaves it there.
  EXPECT_TRUE(isTrue("((a * s) * CVector(0, 0, 0)) == CVector(-1, 0, 0)"));
}

// Checks the kind of the result and that no error is raised, not the elements of the matrices.
TEST_F(LuaMathTest, Matrix4InvertsInPlaceOrByCopy) {
  EXPECT_EQ(eval("CMatrix4():inverse()").getTypeName(), std::string("userdata"));
  EXPECT_EQ(luaErrorOf([&] { run("m = CMatrix4(); m:invert()"); }), "");
}

TEST_F(LuaMathTest, BoundObjectsAndScriptClassesTakeMethodCalls) {
  // v is a bound native object and t an instance of a class written in the script; callMethod has
  // to reach the methods of both.
  run("v = CVector(3, 4, 0)\n"
      "class 'Texture'\n"
      "function Texture:__init() self.base = 5 end\n"
      "function Texture:get(x) return self.base + x end\n"
      "t = Texture()");
  EXPECT_EQ(state.getGlobals().at("v").callMethod("norm", 0, 1), 0);
  EXPECT_FLOAT_EQ(float(state.toNumber(-1)), 5.0f);
  state.pop(1);
  // Arguments are pushed before callMethod, which supplies self on its own: 5 + 2 = 7. The result
  // stays on the stack until it is popped.
  state.pushNumber(2);
  EXPECT_EQ(state.getGlobals().at("t").callMethod("get", 1, 1), 0);
  EXPECT_EQ(state.toNumber(-1), 7);
  state.pop(1);
}

TEST_F(LuaMathTest, ColourPropertiesAndBlend) {
  run("c = CRGBA(1, 2, 3, 4)");
  EXPECT_EQ(number("c.R"), 1);
  EXPECT_EQ(number("c.G"), 2);
  EXPECT_EQ(number("c.B"), 3);
  EXPECT_EQ(number("c.A"), 4);
  run("c.B = 200; c0 = CRGBA(10, 20, 30, 40); c1 = CRGBA(250, 240, 230, 220)");
  EXPECT_EQ(number("c.B"), 200);
  // The blend weight runs from 0 to 256: 0 gives the first colour and 256 the second, exactly and
  // in the four channels.
  run("c:blend(c0, c1, 0)");
  EXPECT_TRUE(isTrue("c.R == 10 and c.G == 20 and c.B == 30 and c.A == 40"));
  run("c:blend(c0, c1, 256)");
  EXPECT_TRUE(isTrue("c.R == 250 and c.G == 240 and c.B == 230 and c.A == 220"));
  run("c:set(5, 6, 7, 8)");
  EXPECT_TRUE(isTrue("c.R == 5 and c.A == 8"));
}

TEST_F(LuaMathTest, ColourArgumentsOfNativeFunctions) {
  CRGBA received;
  // The lambda writes into the local received, so it must not be called after this test; TearDown
  // drops it.
  nativeBody() = [&](CLuaState& s) {
    s.checkRGBA(1);
    received = s.toRGBA(1);
    return 0;
  };
  run("f(CRGBA(1, 2, 3, 4))");
  EXPECT_EQ(received, CRGBA(1, 2, 3, 4));
  EXPECT_EQ(received.b, 3) << "B is the blue byte";

  // A number, a bound object of another class and a missing argument are refused by checkRGBA. The
  // type that was expected is looked for in the first two messages and not in that of the missing
  // argument.
  for (const char* call : {"f(5)", "f(CVector(1, 2, 3))", "f()"}) {
    const std::string message = luaErrorOf([&] { run(call); });
    EXPECT_NE(message.find("Bad type for argument 1 of function 'In C function 'f'"),
              std::string::npos)
        << call << ": " << message;
    if (std::string(call) != "f()") {
      EXPECT_NE(message.find("expectedType is CRGBA"), std::string::npos) << message;
    }
  }
}

TEST_F(LuaMathTest, BitmapsReadImageFiles) {
  const std::string path = std::string(QARVEL_TEST_DATA) + "/bitmap_3x2_32.tga";
  run("b = CBitmap(); ok = b:loadFromFile('" + path + "')");
  EXPECT_TRUE(isTrue("ok"));
  EXPECT_EQ(number("b:getWidth(0)"), 3);
  EXPECT_EQ(number("b:getHeight(0)"), 2);
  // Coordinates outside the picture are clamped to its edge: in a 3x2 image (-5, 1000000) becomes
  // column 0, row 1.
  run("p = b:getRGBA(-5, 1000000)");
  EXPECT_TRUE(isTrue("p.R == 200 and p.G == 36 and p.B == 5 and p.A == 100")) << "pixel (0, 1)";

  // A file that cannot be loaded gives false to the script instead of an error.
  EXPECT_FALSE(isTrue("CBitmap():loadFromFile('missing.tga')"));
  EXPECT_FALSE(isTrue("CBitmap():loadFromFile('picture.png')"));
  EXPECT_TRUE(isTrue("CBitmap():getRGBA(0, 0).A == 0")) << "an empty bitmap reads as zero";
  EXPECT_NE(luaErrorOf([&] { run("CBitmap():getWidth(3)"); }), "")
      << "a missing level is a script error";
}

TEST_F(LuaMathTest, FromHexSurvivesTheMathLibrary) {
  EXPECT_EQ(number("math.fromHex('ff')"), 255);
  // math.fromHex was registered before the standard math library was opened, so finding both it
  // and math.sqrt shows that the two share one table.
  EXPECT_EQ(number("math.fromHex('')"), 0);
  EXPECT_TRUE(eval("math.sqrt").isFunction());

  struct CCase {
    const char* text;
    unsigned expected;
  };
  // Parsing skips leading spaces, accepts 0x and stops at the first character that is no hex
  // digit, so "7g" gives 7 and "zz" gives 0. More than 32 bits saturate at 0xFFFFFFFF, and "-1"
  // gives the same value.
  const CCase cases[] = {
      {"ff", 255},
      {"0x1F", 31},
      {"  a", 10},
      {"zz", 0},
      {"7g", 7},
      {"FFFFFFFF", 0xFFFFFFFF},
      {"123456789", 0xFFFFFFFF},
      {"-1", 0xFFFFFFFF},
      {"0x", 0},
  };
  for (const CCase& c : cases) EXPECT_EQ(parseHex(c.text), c.expected) << c.text;
}

TEST_F(LuaMathTest, FileFunctions) {
  EXPECT_EQ(eval("getCurrentDirectory()").toString(), getCurrentDirectory());
  EXPECT_EQ(eval("getDirectory('data/textures/wall.tga')").toString(), "data/textures/");
  EXPECT_FALSE(eval("getModulePath()").toString().empty());
  EXPECT_EQ(eval("getModulePath('no-such-module.so')").toString(), "");

  // The working directory belongs to the whole process, so it is remembered here and put back at
  // the end, or later tests would run in the temporary directory.
  const std::string before = getCurrentDirectory();
  const std::string target = removeTrailingSlashes(::testing::TempDir());
  EXPECT_TRUE(isTrue("setCurrentDirectory('" + target + "')"));
  EXPECT_FALSE(isTrue("setCurrentDirectory('/no/such/directory')"));
  setCurrentDirectory(before);
}

TEST_F(LuaMathTest, LogWritesTheTextAsItIs) {
  const std::string path = ::testing::TempDir() + "lua_log.txt";
  // A log left by an earlier run could already contain the text, so it is removed before tracing
  // starts.
  std::remove(path.c_str());
  ASSERT_TRUE(sys::setTraceFile(path));
  // The text holds percent signs, so a log call that used it as a format string would change it or
  // read arguments that are not there.
  run("log('100% done %s')");
  sys::setTraceFile("");
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  EXPECT_NE(text.str().find("100% done %s\n"), std::string::npos) << text.str();
  std::remove(path.c_str());
}

TEST_F(LuaMathTest, WrongArgumentsAreScriptErrorsNamingTheLineAndTheValues) {
  struct CCase {
    const char* script;
    const char* candidates;  // the binding layer's own text
    const char* arguments;
  };
  // In each script the failing statement stands on the last line, after x = 1, so that the
  // reported line number is tested too. An empty candidates text matches whatever the message
  // holds.
  const CCase cases[] = {
      {"x = 1\nCVector('a', 2, 3)", "__init(", "(CVector, 'a', 2, 3)"},
      {"x = 1\nCVector(1, 2, 3):set(1, 2)", "set(CVector&", "(CVector, 1, 2)"},
      {"x = 1\nCMatrix3():setI('x', true, nil, {})", "setI(CMatrix3&",
       "(CMatrix3, 'x', true, nil, table)"},
      {"x = 1\nlocal v = CVector(1, 2, 3) + 5", "__add(", "(CVector, 5)"},
      {"x = 1\nlocal v = CVector(1, 2, 3)\nv.x = 'q'", "", "(CVector, 'q')"},
      {"x = 1\nmath.fromHex(true)", "fromHex(", "(true)"},
      {"x = 1\nCBitmap():getWidth(3)", "No mip level 3 in a bitmap of 0 levels", "(CBitmap, 3)"},
      {"x = 1\nCVector(string.rep('x', 50))", "__init(",
       "(CVector, 'xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx...')"},
      // nil reaches text parameters as a null pointer.
      {"x = 1\nlog(nil)", "log expects a text, nil found", "(nil)"},
      {"x = 1\ngetDirectory(nil)", "getDirectory expects a text, nil found", "(nil)"},
      {"x = 1\nsetCurrentDirectory(nil)", "setCurrentDirectory expects a text, nil found", "(nil)"},
  };
  for (const CCase& c : cases) {
    SCOPED_TRACE(c.script);
    std::string message;
    try {
      // Only ELuaParseError is caught here; an exception of an unrelated type would escape and
      // fail the test.
      run(c.script);
    } catch (const ELuaParseError& e) {
      message = e.what();
    }
    // One newline in the script makes 1 + 1 = 2, the line of the failing statement.
    const int line = std::count(c.script, c.script + std::strlen(c.script), '\n') + 1;
    // rfind with position 0 can match only at the start, so this tests a prefix.
    EXPECT_EQ(message.rfind("[string \"math\"]:" + std::to_string(line) + ": ", 0), 0u) << message;
    EXPECT_NE(message.find(c.candidates), std::string::npos) << message;
    EXPECT_NE(message.find(std::string("\nArguments: ") + c.arguments), std::string::npos)
        << message;
    // A failed chunk must leave nothing on the stack, or the following cases would start on its
    // leftovers.
    EXPECT_EQ(state.getTop(), 0);
  }

  // Errors from elsewhere keep their own text, and a script's own pcall sees the bare message.
  EXPECT_EQ(luaErrorOf([&] { run("error('plain', 0)"); }), "plain");
  run("ok, message = pcall(CVector, 'a')");
  EXPECT_EQ(eval("message").toString().find("Arguments"), std::string::npos);

  // Calls made from native code through a handle get the same description.
  run("v = CVector(1, 2, 3)\nfunction apply(v) return v:set('nope') end");
  CLuaObject apply = state.getGlobals().at("apply");
  state.getGlobals().at("v").push();
  const std::string message = luaErrorOf([&] { apply.call(1, 1); });
  EXPECT_EQ(message.rfind("[string \"math\"]:2: ", 0), 0u) << message;
  EXPECT_NE(message.find("\nArguments: (CVector, 'nope')"), std::string::npos) << message;
  EXPECT_EQ(state.getTop(), 0);
}

// The second openLuaBind comes after classes were registered and must keep them, which the CVector
// call then shows. Libraries that reach files, processes or the interpreter's internals stay
// absent from the globals.
TEST(LuaMathSetupTest, BindingLayerOpensOnceAndStandardLibrariesStayLimited) {
  CLuaState state;
  openLuaBind(state);
  registerLuaMathAPI(state);
  openLuaBind(state);
  state.openStandardLibraries();
  state.executeChunk("v = CVector(1, 2, 3)", "again");
  for (const char* name : {"io", "os", "package", "debug"})
    EXPECT_TRUE(state.getGlobals().at(name).isNil()) << name;
  for (const char* name : {"coroutine", "string", "math", "print"})
    EXPECT_FALSE(state.getGlobals().at(name).isNil()) << name;
}

TEST(LuaMathSetupTest, ScriptLoadersRefuseCompiledChunks) {
  CLuaState state;
  state.openStandardLibraries();
  const std::string binaryPath = ::testing::TempDir() + "compiled_chunk.luac";
  const std::string textPath = ::testing::TempDir() + "text_chunk.lua";
  // The temporary stream is closed at the end of the statement, so the text is on disk before the
  // script reads it.
  std::ofstream(textPath) << "return 7";
  // string.dump gives the compiled form of a function, which load refuses with nil and a message
  // even when the mode 'b' asks for it. The loadstring line also gives nil where that function
  // does not exist. Source text still loads, and a given environment is used: x is 6.
  state.executeChunk(
      "compiled = string.dump(function() return 1 end)\n"
      "f1, e1 = load(compiled)\n"
      "f2, e2 = load(compiled, 'c', 'b')\n"
      "f3 = loadstring and loadstring(compiled)\n"
      "text = load('return 5')()\n"
      "withEnv = load('return x', 'e', 'bt', { x = 6 })()\n"
      "fromFile = dofile('" +
          textPath +
          "')\n"
          "viaLoadfile = loadfile('" +
          textPath + "')()",
      "loaders");
  CLuaObject& globals = state.getGlobals();
  EXPECT_TRUE(globals.at("f1").isNil());
  EXPECT_NE(globals.at("e1").toString().find("binary"), std::string::npos)
      << globals.at("e1").toString();
  EXPECT_TRUE(globals.at("f2").isNil());
  EXPECT_TRUE(globals.at("f3").isNil());
  EXPECT_EQ(globals.at("text").toNumber(), 5);
  EXPECT_EQ(globals.at("withEnv").toNumber(), 6);
  EXPECT_EQ(globals.at("fromFile").toNumber(), 7);
  EXPECT_EQ(globals.at("viaLoadfile").toNumber(), 7);

  // Binary mode keeps the bytes as they are on platforms that would translate line ends.
  std::ofstream(binaryPath, std::ios::binary) << globals.at("compiled").toString();
  // loadfile reports the refusal through its results, whereas dofile raises an error, hence the
  // pcall around it.
  state.executeChunk(
      "g, err = loadfile('" + binaryPath + "'); ok, derr = pcall(dofile, '" + binaryPath + "')",
      "files");
  EXPECT_TRUE(globals.at("g").isNil());
  EXPECT_NE(globals.at("err").toString().find("binary"), std::string::npos);
  EXPECT_FALSE(globals.at("ok").toBoolean());
  EXPECT_NE(globals.at("derr").toString().find("binary"), std::string::npos);
  std::remove(binaryPath.c_str());
  std::remove(textPath.c_str());
}

}  // namespace
