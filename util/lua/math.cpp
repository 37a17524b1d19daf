/*
 * Publishes the math value types, a bitmap class, file helpers and a log function to Lua scripts
 * through luabind. The bind functions describe one class each, using small free functions where an
 * overload, a conversion or a check is needed. The register functions call openLuaBind first,
 * since luabind must be set up on a state before a module is added, and then install the
 * descriptions. The math registration ends by wrapping the operator metamethods, which needs the
 * classes to exist already. The colour accessors of CLuaState at the end read back values of the
 * CRGBA class bound here.
 */
#include "util/lua/math.h"

#include "util/base/trace.h"
#include "util/files/disk.h"
#include "util/image/bitmap.h"
#include "util/lua/state.h"
#include "util/math/math.h"

#include <lua.hpp>
#include <luabind/luabind.hpp>
#include <luabind/object.hpp>
#include <luabind/detail/class_registry.hpp>
#include <luabind/detail/class_rep.hpp>
#include <luabind/detail/object_rep.hpp>
#include <luabind/operator.hpp>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace Util {

namespace {

// Registry key under which openLuaBind records its work. The registry is separate from the
// globals, so a script variable of the same name does not collide with it.
const char* const LuaBindMarker = "qarvel.luabind.opened";

// --- CRGBA -----------------------------------------------------------------------------------

int getRed(const CRGBA& c) { return c.r; }
int getGreen(const CRGBA& c) { return c.g; }
int getBlue(const CRGBA& c) { return c.b; }
int getAlpha(const CRGBA& c) { return c.a; }
// The cast keeps the low eight bits, so values outside 0 to 255 wrap instead of clamping: 256
// stores 0 and -1 stores 255. The other channel setters and setColour narrow the same way.
void setRed(CRGBA& c, int v) { c.r = uint8_t(v); }
void setGreen(CRGBA& c, int v) { c.g = uint8_t(v); }
void setBlue(CRGBA& c, int v) { c.b = uint8_t(v); }
void setAlpha(CRGBA& c, int v) { c.a = uint8_t(v); }
void setColour(CRGBA& c, int r, int g, int b, int a) {
  c.set(uint8_t(r), uint8_t(g), uint8_t(b), uint8_t(a));
}
void blendColours(CRGBA& c, const CRGBA& c0, const CRGBA& c1, int f) {
  c.blend(c0, c1, uint32_t(f));
}

luabind::scope bindRGBA() {
  using namespace luabind;
  return class_<CRGBA>("CRGBA")
      .def(constructor<>())
      .def(constructor<uint8_t, uint8_t, uint8_t, uint8_t>())
      .property("R", &getRed, &setRed)
      .property("G", &getGreen, &setGreen)
      .property("B", &getBlue, &setBlue)
      .property("A", &getAlpha, &setAlpha)
      .def("blend", &blendColours)
      .def("set", &setColour);
}

// --- CVector ---------------------------------------------------------------------------------

// Scripts have always called "add" to set a vector; it never added anything.
void setVector(CVector& v, float x, float y, float z) { v.set(x, y, z); }

luabind::scope bindVector() {
  using namespace luabind;
  // setMax and setMin have a one-argument and a two-argument form, so the casts pick which address
  // is taken; luabind then chooses by the arguments of the call. Multiplication by a number is
  // declared in both orders because v * 2 and 2 * v are separate overloads.
  return class_<CVector>("CVector")
      .def(constructor<>())
      .def(constructor<float, float, float>())
      .def("norm", &CVector::norm)
      .def("norm2", &CVector::norm2)
      .def("normalize", &CVector::normalize)
      .def("normed", &CVector::normed)
      .def("blend", &CVector::blend)
      .def("set", &setVector)
      .def("add", &setVector)
      .def("setMax", static_cast<void (CVector::*)(const CVector&)>(&CVector::setMax))
      .def("setMin", static_cast<void (CVector::*)(const CVector&)>(&CVector::setMin))
      .def("setMax",
           static_cast<void (CVector::*)(const CVector&, const CVector&)>(&CVector::setMax))
      .def("setMin",
           static_cast<void (CVector::*)(const CVector&, const CVector&)>(&CVector::setMin))
      .def_readwrite("x", &CVector::x)
      .def_readwrite("y", &CVector::y)
      .def_readwrite("z", &CVector::z)
      .def(const_self + const_self)
      .def(const_self - const_self)
      .def(const_self == const_self)
      .def(const_self < const_self)
      .def(const_self * float())
      .def(float() * const_self)
      .def(const_self / float());
}

// --- CVector4 --------------------------------------------------------------------------------

luabind::scope bindVector4() {
  using namespace luabind;
  // Only scaling and comparison are bound here, so a script that adds two CVector4 values gets the
  // error guardOperator raises.
  return class_<CVector4>("CVector4")
      .def(constructor<>())
      .def(constructor<float, float, float>())
      .def(constructor<float, float, float, float>())
      .def_readwrite("x", &CVector4::x)
      .def_readwrite("y", &CVector4::y)
      .def_readwrite("z", &CVector4::z)
      .def_readwrite("w", &CVector4::w)
      .def(float() * const_self)
      .def(const_self * float())
      .def(const_self == const_self)
      .def(const_self < const_self);
}

// --- CMatrix3 --------------------------------------------------------------------------------

void setColumnI(CMatrix3& m, float x, float y, float z) { m.setI(CVector(x, y, z)); }
void setColumnJ(CMatrix3& m, float x, float y, float z) { m.setJ(CVector(x, y, z)); }
void setColumnK(CMatrix3& m, float x, float y, float z) { m.setK(CVector(x, y, z)); }
// CMatrix3::setScale is overloaded; one plainly named function per form gives the binding an
// unambiguous address.
void setScale3(CMatrix3& m, float x, float y, float z) { m.setScale(x, y, z); }
void setScale3v(CMatrix3& m, const CVector& v) { m.setScale(v); }
// "inverted", "inverse" and "setIdentity" all hand back the inverse and leave the matrix
// alone: scripts written against the bindings rely on it.
CMatrix3 inverse3(const CMatrix3& m) { return m.inverted(); }

luabind::scope bindMatrix3() {
  using namespace luabind;
  return class_<CMatrix3>("CMatrix3")
      .def(constructor<>())
      .def("getI", &CMatrix3::getI)
      .def("getJ", &CMatrix3::getJ)
      .def("getK", &CMatrix3::getK)
      .def("setI", &CMatrix3::setI)
      .def("setJ", &CMatrix3::setJ)
      .def("setK", &CMatrix3::setK)
      .def("setI", &setColumnI)
      .def("setJ", &setColumnJ)
      .def("setK", &setColumnK)
      .def("setRot", &CMatrix3::setRot)
      .def("transposed", &CMatrix3::transposed)
      .def("setScale", &setScale3v)
      .def("setScale", &setScale3)
      .def("det", &CMatrix3::det)
      .def("inverted", &inverse3)
      .def("inverse", &inverse3)
      .def("setIdentity", &inverse3)
      .def(const_self + const_self)
      .def(const_self - const_self)
      .def(const_self * const_self)
      .def(const_self * other<const CVector&>())
      .def(const_self * float())
      .def(float() * const_self)
      .def(const_self / float());
}

// --- CMatrix34 -------------------------------------------------------------------------------

// Class-typed properties hand scripts a copy, so "m.t.x = 1" cannot change the matrix.
CMatrix3 getRotation(const CMatrix34& m) { return m.m; }
// Assigning the property replaces the whole member. A script changes one element by reading the
// copy, altering it and writing it back.
void setRotation(CMatrix34& m, const CMatrix3& rot) { m.m = rot; }
CVector getTranslation(const CMatrix34& m) { return m.t; }
void setTranslation(CMatrix34& m, const CVector& t) { m.t = t; }
void setRotationMatrix(CMatrix34& m, const CMatrix3& rot) { m.setRot(rot); }
void setRotationAxes(CMatrix34& m, const CVector& i, const CVector& j, const CVector& k) {
  m.setRot(i, j, k);
}
void setTrans34v(CMatrix34& m, const CVector& v) { m.setTrans(v); }
void setTrans34(CMatrix34& m, float x, float y, float z) { m.setTrans(x, y, z); }
void setScale34v(CMatrix34& m, const CVector& v) { m.setScale(v); }
void setScale34(CMatrix34& m, float x, float y, float z) { m.setScale(x, y, z); }

luabind::scope bindMatrix34() {
  using namespace luabind;
  // Script names do not map alike in every matrix class: here "inverse" runs invert and "inverted"
  // runs inverted, while CMatrix4 binds "inverse" to inverted. Go by the binding, not the name.
  return class_<CMatrix34>("CMatrix34")
      .def(constructor<>())
      .property("m", &getRotation, &setRotation)
      .property("t", &getTranslation, &setTranslation)
      .def("setRot", &setRotationMatrix)
      .def("setRot", &setRotationAxes)
      .def("setTrans", &setTrans34v)
      .def("setTrans", &setTrans34)
      .def("inverted", &CMatrix34::inverted)
      .def("inverse", &CMatrix34::invert)
      .def("transposed", &CMatrix34::transposed)
      .def("transpose", &CMatrix34::transpose)
      .def("setScale", &setScale34v)
      .def("setScale", &setScale34)
      .def("setIdentity", &CMatrix34::setIdentity)
      .def(const_self + const_self)
      .def(const_self - const_self)
      .def(const_self * const_self)
      .def(const_self * other<const CVector&>())
      .def(const_self * float())
      .def(float() * const_self)
      .def(const_self / float());
}

// --- CMatrix4 and CBitmap --------------------------------------------------------------------

luabind::scope bindMatrix4() {
  using namespace luabind;
  return class_<CMatrix4>("CMatrix4")
      .def(constructor<>())
      .def("invert", &CMatrix4::invert)
      .def("inverse", &CMatrix4::inverted);
}

// A bitmap made by a script: the pixels it loads count against the memory cap of the script's
// runs for as long as it lives (the interpreter's heap sees only the object).
class CScriptBitmap : public CBitmap {
 public:
  CLuaHeldMemory pixels;
};

// Levels count from 0: a bitmap of 3 levels accepts 0 to 2, and one without levels refuses even 0.
// luabind turns the exception into a Lua error, so the script sees the text.
void checkLevel(const CBitmap& b, uint32_t level) {
  if (level >= b.getNumLevels())
    throw std::out_of_range(
        formatString("No mip level %u in a bitmap of %u levels", level, b.getNumLevels()));
}
uint32_t bitmapWidth(const CScriptBitmap& b, uint32_t level) {
  checkLevel(b, level);
  return b.getWidth(level);
}
uint32_t bitmapHeight(const CScriptBitmap& b, uint32_t level) {
  checkLevel(b, level);
  return b.getHeight(level);
}
CRGBA bitmapRGBA(const CScriptBitmap& b, int x, int y) { return b.getRGBA(x, y); }

// Sums the whole mip chain, not just the top level; a bitmap without levels gives 0.
size_t pixelBytes(const CBitmap& b) {
  size_t bytes = 0;
  for (uint32_t n = 0; n < b.getNumLevels(); ++n) bytes += b.getLevel(n).pixels.size();
  return bytes;
}

// Loaded aside first: pixels past the cap are refused before the bitmap lets its old ones go.
bool loadBitmap(CScriptBitmap& b, const char* path, lua_State* L) {
  CBitmap loaded;
  // A failed load leaves here with b and its held memory untouched.
  if (!loaded.loadFromFile(path)) return false;
  // luabind fills in the lua_State parameter itself, so scripts pass only the path. Without a
  // CLuaState behind L the hold is an empty one.
  CLuaState* state = CLuaState::fromLuaState(L);
  CLuaHeldMemory held = state ? CLuaHeldMemory(*state, pixelBytes(loaded)) : CLuaHeldMemory();
  // The cast limits the move to the CBitmap part and leaves pixels to the next line. Both come
  // after the new hold is made, so a refusal there leaves b as it was.
  static_cast<CBitmap&>(b) = std::move(loaded);
  b.pixels = std::move(held);
  return true;
}

luabind::scope bindBitmap() {
  using namespace luabind;
  return class_<CScriptBitmap>("CBitmap")
      .def(constructor<>())
      .def("getWidth", &bitmapWidth)
      .def("getHeight", &bitmapHeight)
      .def("getRGBA", &bitmapRGBA)
      .def("loadFromFile", &loadBitmap);
}

// --- free functions --------------------------------------------------------------------------

double fromHex(const char* text) { return parseHex(text); }
// A script that passes nil to "getModulePath" ends up in this same call, through modulePathOf.
std::string modulePathOfProgram() { return getModulePath(nullptr); }
std::string modulePathOf(const char* name) { return getModulePath(name); }
// The binding layer hands a nil argument to a text parameter as a null pointer.
std::string requireText(const char* text, const char* function) {
  // A std::string must not be built from a null pointer, so nil is refused first. The function
  // argument is the script-side name shown in the error.
  if (!text) throw std::invalid_argument(formatString("%s expects a text, nil found", function));
  return text;
}

std::string directoryOf(const char* path) {
  return getDirectory(requireText(path, "getDirectory"));
}
std::string currentDirectory() { return getCurrentDirectory(); }
bool changeCurrentDirectory(const char* path) {
  return setCurrentDirectory(requireText(path, "setCurrentDirectory"));
}
void logText(const char* text) { debugLog(requireText(text, "log")); }

// Gives -1 for anything but a digit, the terminator included, which lets parseHex stop at the end
// of the text without knowing its length. For 'f' the result is 5 + 10 = 15.
int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// Skips white space, one sign and an optional 0x, then reads digits up to the first other
// character: " 0x1Fz" gives 1 * 16 + 15 = 31.
unsigned parseHex(const char* text) {
  if (!text) return 0;
  while (std::isspace(static_cast<unsigned char>(*text))) ++text;
  const bool negative = *text == '-';
  if (*text == '-' || *text == '+') ++text;
  // The prefix is skipped only when a digit follows it: in "0xg" the 0 is read as the number and
  // the x ends it. The tests stop at the first mismatch, so a short text is not read past its
  // terminator.
  if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X') && hexDigit(text[2]) >= 0) text += 2;
  uint64_t value = 0;
  for (; hexDigit(*text) >= 0; ++text) {
    value = value * 16 + uint64_t(hexDigit(*text));
    // Testing after each digit keeps the 64-bit value from overflowing: it enters a step at no
    // more than 4294967295 and leaves it at no more than 68719476735. Saturation comes before the
    // sign is applied.
    if (value > UINT32_MAX) return UINT32_MAX;
  }
  // A minus sign negates modulo 2^32, so "-1" gives 4294967295.
  return negative ? unsigned(0u - unsigned(value)) : unsigned(value);
}

void openLuaBind(CLuaState& state) {
  lua_State* L = state.getState();
  lua_getfield(L, LUA_REGISTRYINDEX, LuaBindMarker);
  const bool opened = lua_toboolean(L, -1) != 0;
  lua_pop(L, 1);
  if (opened) return;
  luabind::open(L);
  // Marked only after luabind::open has returned, so an attempt that fails midway is not recorded
  // as done.
  lua_pushboolean(L, 1);
  lua_setfield(L, LUA_REGISTRYINDEX, LuaBindMarker);
}

namespace {

// The operator metamethods the binding library puts on every bound class, whether the class
// defines the operator or not.
const char* const OperatorNames[] = {"__add", "__sub",    "__mul", "__div", "__mod", "__pow",
                                     "__unm", "__concat", "__eq",  "__lt",  "__le"};

// Stands before the binding library's operator dispatch, which stops the process when neither
// operand is a bound object with the operator (1 - CRGBA(), 1 < CMatrix34()): a script error
// instead. Upvalues: the library's dispatch, the operator's name.
int guardOperator(lua_State* L) {
  const char* name = lua_tostring(L, lua_upvalueindex(2));
  const int operands = std::min(lua_gettop(L), 2);
  bool defined = false;
  for (int i = 1; i <= operands && !defined; ++i) {
    // A plain number or string, such as the 1 in 1 - CRGBA(), is no bound object and cannot supply
    // the operator.
    if (!luabind::detail::get_instance(L, i)) continue;
    lua_pushstring(L, name);
    // The lookup goes through the object rather than its metatable: the metatable has an entry for
    // the operator in any case, while the object only yields what its class defines.
    lua_gettable(L, i);
    defined = !lua_isnil(L, -1);
    lua_pop(L, 1);
  }
  if (!defined)
    return luaL_error(L, "no operator %s for %s and %s", name, luaL_typename(L, 1),
                      luaL_typename(L, operands >= 2 ? 2 : 1));
  // The dispatch is slipped under the operands and the count taken afterwards: two operands make a
  // top of 3, so 2 arguments are passed.
  lua_pushvalue(L, lua_upvalueindex(1));
  lua_insert(L, 1);
  lua_call(L, lua_gettop(L) - 1, 1);
  return 1;
}

// Visits the metatable of each registered class and replaces its operator entries by closures over
// guardOperator. The stack is level again after each class.
void guardOperators(lua_State* L) {
  for (const auto& entry : luabind::detail::class_registry::get_registry(L)->get_classes()) {
    if (!entry.second) continue;
    lua_rawgeti(L, LUA_REGISTRYINDEX, entry.second->metatable_ref());
    if (lua_istable(L, -1)) {
      for (const char* name : OperatorNames) {
        lua_pushstring(L, name);
        lua_rawget(L, -2);
        // An entry that is already the guard is left alone; a metatable met twice, or a second
        // run, would otherwise stack guard upon guard.
        const bool wrap = lua_iscfunction(L, -1) && lua_tocfunction(L, -1) != guardOperator;
        if (!wrap) {
          lua_pop(L, 1);
          continue;
        }
        // The library's function is still on the stack and becomes upvalue 1, the name pushed here
        // upvalue 2, the order guardOperator reads them in.
        lua_pushstring(L, name);
        lua_pushcclosure(L, guardOperator, 2);
        lua_pushstring(L, name);
        lua_insert(L, -2);
        lua_rawset(L, -3);
      }
    }
    lua_pop(L, 1);
  }
}

}  // namespace

void registerLuaMathAPI(CLuaState& state) {
  openLuaBind(state);
  lua_State* L = state.getState();
  luabind::module(
      L)[bindRGBA(), bindVector(), bindVector4(), bindMatrix3(), bindMatrix34(), bindMatrix4(),
         bindBitmap(), luabind::def("polarCoordsToVector3", &polarCoordsToVector3),
         luabind::def("eulerMatrix3", &eulerMatrix3), luabind::def("zRotation3", &zRotation3),
         luabind::def("yRotation3", &yRotation3), luabind::def("xRotation3", &xRotation3)];
  // fromHex returns a double, which holds every 32-bit value exactly, so even a saturated result
  // reaches the script unchanged.
  luabind::module(L, "math")[luabind::def("fromHex", &fromHex)];
  // Runs last because it walks the classes already in luabind's registry.
  guardOperators(L);
}

// Nothing ties this list to registerLuaMathAPI, so a global added there has to be added here by
// hand. The entries are string literals and stay valid after the vector is gone.
std::vector<const char*> getLuaMathApiNames() {
  return {"CRGBA",        "CVector",    "CVector4",   "CMatrix3",
          "CMatrix34",    "CMatrix4",   "CBitmap",    "polarCoordsToVector3",
          "eulerMatrix3", "zRotation3", "yRotation3", "xRotation3"};
}

void registerLuaFileAPI(CLuaState& state) {
  openLuaBind(state);
  luabind::module(state.getState())[luabind::def("getModulePath", &modulePathOfProgram),
                                    luabind::def("getModulePath", &modulePathOf),
                                    luabind::def("getDirectory", &directoryOf),
                                    luabind::def("getCurrentDirectory", &currentDirectory),
                                    luabind::def("setCurrentDirectory", &changeCurrentDirectory)];
}

void registerLuaLogAPI(CLuaState& state) {
  openLuaBind(state);
  luabind::module(state.getState())[luabind::def("log", &logText)];
}

// ---------------------------------------------------------------------------------------------
// Colour arguments of native functions

namespace {

bool castToRGBA(lua_State* L, int i, CRGBA& out) {
  // The object keeps a reference to the Lua value and drops it on return, before toRGBA reports a
  // bad type. The out parameter is written only on success.
  luabind::object value(luabind::from_stack(L, i));
  boost::optional<CRGBA> colour = luabind::object_cast_nothrow<CRGBA>(value);
  if (!colour) return false;
  out = *colour;
  return true;
}

}  // namespace

// Runs the full conversion and drops the colour, so it accepts exactly what toRGBA accepts.
void CLuaState::checkRGBA(int i) { toRGBA(i); }

CRGBA CLuaState::toRGBA(int i) {
  checkArgIndex(i);
  CRGBA colour;
  if (!castToRGBA(m_state, i, colour)) throwBadArgType(i, "CRGBA");
  return colour;
}

}  // namespace Util
