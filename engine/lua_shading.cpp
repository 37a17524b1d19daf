/*
 * Gives Lua scripts the functions that build shade nodes, textures and shader parameters. Each
 * function checks its arguments, builds its object and pushes it as a reference-counted value,
 * returning the number of results. Texture lookups run from a texLookup instance to luaTexLookup,
 * which makes a shader texture of argument 1, and on to makeLookupNode, which reads the
 * coordinates from argument 2. registerLuaShadingApi installs the functions and marks the state
 * with a global, so later calls on that state return at once. Much of the code counts on
 * throwError and throwBadArgType not returning.
 */
#include "engine/lua_shading.h"

#include <cmath>
#include <limits>

#include "driver3d/texture.h"
#include "driver3d/texture_composite.h"
#include "driver3d/texture_file.h"
#include "engine/lua_shading_internal.h"
#include "engine/shader_param_lua.h"
#include "sl/shader_params.h"
#include "sl/shade_tree_limits.h"
#include "sl/shader_texture.h"
#include "sl/sl_util.h"
#include "sl/tex_coord_gen.h"
#include "util/lua/object.h"
#include "util/lua/state.h"

namespace Engine {

namespace {

const char* const RegisteredMarker = "CLuaMaterial";

// The type of the global is what counts, not its value: an unset global is nil and reads as not
// registered.
bool isRegistered(Util::CLuaState& state) {
  lua_getglobal(state.getState(), RegisteredMarker);
  const bool registered = state.isBoolean(-1);
  state.pop(1);
  return registered;
}

// Compares the actual type, because Lua's own string test also accepts numbers, and a number is
// not meant as a file name here.
bool isStringArg(Util::CLuaState& state, int i) { return state.getType(i) == LUA_TSTRING; }

// A node whose coordinates come from a standard generator over vertex set `index`.
SL::CTexCoordGen* standardGenerator(int index) { return new SL::CTexCoordGenStd(1, index); }

// A channel the vertex lacks would only fail in the compiler, with the program's text: the
// script is told, naming the channel.
int channelOf(Util::CLuaState& state, double value) {
  // Truncation comes before the range test, so 1.7 means channel 1 and -0.5 means channel 0. The
  // test is written as a negation so that NaN, which fails both comparisons, is refused before the
  // cast to int.
  const double channel = std::trunc(value);
  if (!(channel >= 0 && channel < SL::NumVertexTexCoordChannels))
    state.throwError(Util::formatString(
        "there is no texture-coordinate channel %.15g: the vertex has channels 0 to %d", channel,
        SL::NumVertexTexCoordChannels - 1));
  return int(channel);
}

// ---- cube faces from file names ----

Driver3D::CTexture* fileTexture(const char* name, unsigned conversion) {
  return new Driver3D::CTexture2DFile(name, conversion);
}

// The six faces listed by the table at argument 1.
Driver3D::CCubicTextureComposite* cubeFromFaceList(Util::CLuaState& state, unsigned conversion) {
  state.pushValue(1);
  Util::CLuaObject list(&state, "cube map sides");
  // The faces are held by smart pointers while the list is read, and the cube is created after the
  // last check, so an error midway leaves no half-filled cube behind.
  Util::CSmartPtr<Driver3D::CTexture> faces[Driver3D::NumCubeFaces];
  unsigned count = 0;
  for (Util::CLuaEnumerator it = list.enumerate(); !it.isFinished(); it.next()) {
    // Tested before the store below, so a seventh entry cannot write past the end of faces.
    if (count == Driver3D::NumCubeFaces)
      state.throwError("More than 6 textures found for cube map sides");
    // Keys have to arrive as 1, 2, 3 and so on: with two faces read, count + 1 is 3, and a key of
    // 4 or "left" is refused. The order of the list is thus the order of the faces.
    if (it.key().getTypeName() != std::string("number") || it.key().toNumber() != count + 1)
      state.throwError("Plain list expected for cube map sides");
    if (it.value().getTypeName() != std::string("string"))
      state.throwError("String expected for cube map face filename");
    faces[count++] = fileTexture(it.value().toString().c_str(), conversion);
  }
  if (count < Driver3D::NumCubeFaces) state.throwError("6 textures expected for cube map sides");
  auto* cube = new Driver3D::CCubicTextureComposite;
  for (unsigned f = 0; f < Driver3D::NumCubeFaces; ++f) cube->setFace(f, faces[f]);
  return cube;
}

// Without cube, argument 1 is one file name. With it, a table lists six faces, and a single name
// is loaded as one texture object that all six faces share.
Driver3D::CTexture* textureFromNames(Util::CLuaState& state, unsigned conversion, bool cube) {
  if (!cube) return fileTexture(state.toString(1), conversion);
  if (state.isTable(1)) return cubeFromFaceList(state, conversion);
  Util::CSmartPtr<Driver3D::CTexture> face = fileTexture(state.toString(1), conversion);
  auto* composite = new Driver3D::CCubicTextureComposite;
  for (unsigned f = 0; f < Driver3D::NumCubeFaces; ++f) composite->setFace(f, face);
  return composite;
}

// ---- node functions ----

int vertexColor0(Util::CLuaState& state) {
  state.checkArgCount(0);
  state.pushRefCounter(SL::vertexColor0());
  return 1;
}

int vertexColor1(Util::CLuaState& state) {
  state.checkArgCount(0);
  state.pushRefCounter(SL::vertexColor1());
  return 1;
}

// The variant is fixed by template arguments because a function registered with Lua receives the
// state and nothing else; the script cannot pass the conversion or the bias.
template <unsigned Conversion, bool Bias, bool Cube>
int texLookup(Util::CLuaState& state) {
  return luaTexLookup(state, Conversion, Bias, Cube);
}

int texCoord(Util::CLuaState& state) {
  const int n = state.checkArgCountRange(0, 1);
  Util::CSmartPtr<SL::CNode> node = newNode(SL::KindInterpolant, SL::TypeFloat3);
  if (n == 0) {
    node->generator = standardGenerator(0);
  } else if (state.isNumber(1)) {
    node->generator = standardGenerator(channelOf(state, state.toNumber(1)));
  } else if (state.isTable(1)) {
    // readTexCoordGen reads the table on top of the stack and leaves it there, hence the copy
    // before the call and the pop after it.
    state.pushValue(1);
    node->generator = readTexCoordGen(state);
    state.pop(1);
  } else {
    state.throwBadArgType(1, "tex. coord. index or tex coord. gen");
  }
  state.pushRefCounter(node);
  return 1;
}

int mix(Util::CLuaState& state) {
  const int n = state.checkArgCountRange(0, 4);
  Util::CSmartPtr<SL::CNode> node = newNode(SL::KindVector, SL::TypeFloat4);
  for (int i = 1; i <= n; ++i) {
    SL::CNodeOperand operand;
    // A nil keeps its place in the order: mix(a, nil, b) makes three inputs, the second with no
    // node assigned and an automatic swizzle.
    if (state.isNil(i)) {
      operand.swizzle = SL::SwizzleAuto;
    } else {
      readOperand(state, operand, i);
    }
    node->inputs.push_back(operand);
  }
  state.pushRefCounter(node);
  return 1;
}

// The node at argument i, refused with the argument-type error when it is something else.
SL::CNode* nodeArg(Util::CLuaState& state, int i) {
  SL::CNode* node = toShadeNode(state, i);
  if (!node) state.throwBadArgType(i, "Shade node");
  return node;
}

int separateAlpha(Util::CLuaState& state) {
  state.checkArgCount(2);
  state.pushRefCounter(SL::separateAlpha(nodeArg(state, 1), nodeArg(state, 2)));
  return 1;
}

// Taking the builder as a template argument lets one body serve complement, red, green, blue and
// alpha.
template <SL::CNode* (*Builder)(SL::CNode*)>
int unaryNodeFunction(Util::CLuaState& state) {
  state.checkArgCount(1);
  state.pushRefCounter(Builder(nodeArg(state, 1)));
  return 1;
}

// Sets the flag on the node it was given and returns that same node, not a copy, so other places
// in the script that use the node are affected too.
int biasX2(Util::CLuaState& state) {
  state.checkArgCount(1);
  SL::CNode* node = checkShadeNode(state, 1);
  node->biasX2 = true;
  state.pushRefCounter(node);
  return 1;
}

// A single argument may be a function, which becomes a parameter backed by Lua, or an existing
// shader parameter, which is returned as it is. A single argument of another kind falls through to
// the number loop, where checkNumber tests it.
SL::CShaderParam* colourParam(Util::CLuaState& state, int n) {
  if (n == 1 && state.isFunction(1)) {
    state.pushValue(1);
    return new CShaderParamLuaVector(state);
  }
  if (n == 1) {
    if (auto* param = dynamic_cast<SL::CShaderParam*>(state.toRefCounter(1))) return param;
  }
  // Components not given stay 1: color(0.5) gives (0.5, 1, 1, 1), and color() gives four ones.
  float rgba[4] = {1, 1, 1, 1};
  for (int i = 1; i <= n; ++i) {
    state.checkNumber(i);
    rgba[i - 1] = float(state.toNumber(i));
  }
  return new SL::CShaderParamConstant(rgba[0], rgba[1], rgba[2], rgba[3]);
}

int color(Util::CLuaState& state) {
  const int n = state.checkArgCountRange(0, 4);
  Util::CSmartPtr<SL::CShaderParam> param = colourParam(state, n);
  Util::CSmartPtr<SL::CNode> node = newNode(SL::KindParam, SL::TypeFloat4);
  node->params.push_back(param);
  state.pushRefCounter(node);
  return 1;
}

int fresnel(Util::CLuaState& state) {
  const int n = state.checkArgCountRange(2, 4);
  // A nil third argument counts as no normal, so a script can set the bumpiness alone, as in
  // fresnel(a, b, nil, 0.5).
  SL::CNode* normal = (n >= 3 && !state.isNil(3)) ? checkShadeNode(state, 3) : nullptr;
  const float bumpiness = n >= 4 ? float(state.toNumber(4)) : 1.0f;
  state.pushRefCounter(
      SL::fresnel(float(state.toNumber(1)), float(state.toNumber(2)), normal, bumpiness));
  return 1;
}

int screenProjectTexCoord(Util::CLuaState& state) {
  state.checkArgCountRange(0, 1);
  Util::CSmartPtr<SL::CShaderParam> scale = toScreenProjectionScale(state, 1);
  state.pushRefCounter(SL::screenProjectTexCoord(scale));
  return 1;
}

int screenProjectTex(Util::CLuaState& state) {
  state.checkArgCountRange(1, 2);
  Util::CRefCounter* source = state.toRefCounter(1);
  Util::CSmartPtr<SL::CShaderParam> scale = toScreenProjectionScale(state, 2);
  // Lua hands back a bare CRefCounter, so the casts find out which overload of screenProjectTex
  // applies.
  if (auto* texture = dynamic_cast<Driver3D::CTexture*>(source)) {
    state.pushRefCounter(SL::screenProjectTex(texture, scale));
  } else if (auto* shaderTexture = dynamic_cast<SL::CShaderTexture*>(source)) {
    state.pushRefCounter(SL::screenProjectTex(shaderTexture, scale));
  } else {
    state.throwBadArgType(1, "texture / shader texture");
  }
  return 1;
}

int probeProjectionScale(Util::CLuaState& state) {
  state.checkArgCount(0);
  state.pushRefCounter(new SL::CShaderParamScreenProjectionScale);
  return 1;
}

template <class TShaderTexture, int Type>
int probeTexture(Util::CLuaState& state) {
  state.checkArgCount(0);
  state.pushRefCounter(new TShaderTexture(Type));
  return 1;
}

// ---- texture settings ----

template <void (Driver3D::CTexture::*Setter)(int32_t)>
int setWrap(Util::CLuaState& state) {
  state.checkArgCount(2);
  state.checkRefCounter(1);
  state.checkNumber(2);
  const double mode = state.toNumber(2);
  // Checked before truncation, unlike a channel number: 3.9 passes and becomes 3, while -0.5 is
  // refused. The negated form refuses NaN as well.
  if (!(mode >= 0 && mode < 4)) state.throwError("Bad wrap mode");
  (toLuaTexture(state, 1)->*Setter)(int32_t(mode));
  return 0;
}

int setCompressionFlag(Util::CLuaState& state) {
  state.checkArgCount(2);
  state.checkRefCounter(1);
  state.checkBoolean(2);
  toLuaTexture(state, 1)->setCompressible(state.toBoolean(2));
  return 0;
}

template <bool Width>
int getTextureSize(Util::CLuaState& state) {
  state.checkArgCount(1);
  // A nil texture has size 0 instead of raising an error, so a script can ask before the texture
  // exists.
  if (state.isNil(1)) {
    state.pushNumber(0);
    return 1;
  }
  auto* renderable = dynamic_cast<Driver3D::CTexture2DRenderable*>(toLuaTexture(state, 1));
  if (!renderable) state.throwError("Dimension can be only querried from a renderable texture");
  state.pushNumber(Width ? renderable->getWidth() : renderable->getHeight());
  return 1;
}

// Works on the texture behind the node, not on the node, so other nodes that share the texture get
// the setting too. A lookup whose shader texture is not a CShaderTextureFromPtr, or holds no
// texture, is refused.
int enableMipmaps(Util::CLuaState& state) {
  state.checkArgCount(2);
  SL::CNode* node = toShadeNode(state, 1);
  if (!node || !node->texture) state.throwBadArgType(1, "Tex node");
  auto* fromPtr = dynamic_cast<SL::CShaderTextureFromPtr*>(node->texture.get());
  if (!fromPtr || !fromPtr->getTexture())
    state.throwError("Only accessible from SL::CShaderTextureFromPtr");
  fromPtr->getTexture()->setMipMapOn(state.toBoolean(2));
  return 0;
}

}  // namespace

// ---- shared conversions ----

SL::CNode* newNode(int kind, int type) {
  // The new node has no owner yet. The callers here put it in a smart pointer at once, so that an
  // argument error raised later still releases it.
  auto* node = new SL::CNode("", 0);
  node->kind = kind;
  node->type = type;
  return node;
}

int truncateArg(Util::CLuaState& state, int i, const char* expected) {
  // Truncating first lets 2147483647.5 pass as 2147483647, the largest int. NaN fails the negated
  // range test and is refused.
  const double value = std::trunc(state.toNumber(i));
  // Casting a value out of int's range is undefined: such a number is no index or size.
  if (!(value >= std::numeric_limits<int>::min() && value <= std::numeric_limits<int>::max()))
    state.throwBadArgType(i, expected);
  return int(value);
}

std::string findScriptShadeTreeOverrun(const SL::CNode& root) {
  return SL::findShadeTreeOverrun(root, SL::ScriptShadeTreeLimits);
}

// Returns null for an object of another class and leaves the error to the caller: nodeArg and
// readOperand name the argument, while checkShadeNode throws a bad cast.
SL::CNode* toShadeNode(Util::CLuaState& state, int index) {
  return dynamic_cast<SL::CNode*>(state.toRefCounter(index));
}

SL::CNode* checkShadeNode(Util::CLuaState& state, int index) {
  SL::CNode* node = toShadeNode(state, index);
  if (!node) throw Util::ELuaBadCast();
  return node;
}

void readOperand(Util::CLuaState& state, SL::CNodeOperand& operand, int i) {
  if (state.getTop() < i) state.throwError("Bad number of arguments for operator.");
  SL::CNode* node = toShadeNode(state, i);
  if (!node) state.throwBadArgType(i, "Shade node");
  operand.node = node;
  // A scalar node is read through its W component and every other type through XYZ, so a
  // four-component lookup used as an operand does not bring its fourth component along.
  operand.swizzle = node->type == SL::TypeScalar ? SL::SwizzleW : SL::SwizzleXYZ;
}

// Leaving the argument out means the same as passing 1: both give (2, 1, 0, 0), and a number s
// gives (2, s, 0, 0). An existing shader parameter is used as it is, so the scale can vary.
SL::CShaderParam* toScreenProjectionScale(Util::CLuaState& state, int i) {
  if (state.getTop() < i) return new SL::CShaderParamConstant(2, 1, 0, 0);
  if (state.getType(i) == LUA_TNUMBER)
    return new SL::CShaderParamConstant(2, float(state.toNumber(i)), 0, 0);
  if (auto* param = dynamic_cast<SL::CShaderParam*>(state.toRefCounter(i))) return param;
  state.throwBadArgType(i, "number or shader param");
}

// Accepts a texture or a lookup node that wraps one, so that settings such as the wrap mode can be
// applied to the result of a lookup function directly.
Driver3D::CTexture* toLuaTexture(Util::CLuaState& state, int index) {
  Util::CRefCounter* object = state.toRefCounter(index);
  if (auto* texture = dynamic_cast<Driver3D::CTexture*>(object)) return texture;
  auto* node = dynamic_cast<SL::CNode*>(object);
  if (!node || !node->texture) state.throwBadArgType(index, "Texture or Tex node");
  auto* fromPtr = dynamic_cast<SL::CShaderTextureFromPtr*>(node->texture.get());
  if (!fromPtr || !fromPtr->getTexture())
    state.throwError("Only accessible from SL::CShaderTextureFromPtr");
  return fromPtr->getTexture();
}

int luaTexLookup(Util::CLuaState& state, unsigned conversion, bool bias, bool cube) {
  const int n = state.checkArgCountRange(1, 2);
  Util::CSmartPtr<SL::CShaderTexture> source;
  if (isStringArg(state, 1) || (cube && state.isTable(n))) {
    source = new SL::CShaderTextureFromPtr(textureFromNames(state, conversion, cube));
  } else if (state.isTable(1)) {
    // The texture object is built from the value on top of the stack, so the table at argument 1
    // is copied there first.
    state.pushValue(1);
    source =
        new CShaderTextureFromLua(Util::CLuaObject(&state, "texture object"), SL::TextureType2D);
  } else {
    Util::CRefCounter* object = state.toRefCounter(1);
    if (auto* texture = dynamic_cast<Driver3D::CTexture*>(object))
      source = new SL::CShaderTextureFromPtr(texture);
    else if (auto* shaderTexture = dynamic_cast<SL::CShaderTexture*>(object))
      source = shaderTexture;
    else
      state.throwBadArgType(1, "filename or texture");
  }
  // makeLookupNode counts the arguments again and reads number 2, so at this point the stack has
  // to hold just what the script passed.
  return makeLookupNode(state, source, bias);
}

int makeLookupNode(Util::CLuaState& state, SL::CShaderTexture* texture, bool bias) {
  const int n = state.checkArgCountRange(0, 2);
  // Holds a reference while argument 2 is read: a bad channel throws before node->texture has
  // taken the texture.
  Util::CSmartPtr<SL::CShaderTexture> holder = texture;
  Util::CSmartPtr<SL::CNode> node;
  // A shade node as argument 2 supplies computed coordinates and makes a dependent lookup, which
  // needs no generator. A number picks a vertex channel, a table describes a generator, and
  // without either the lookup uses channel 0.
  if (n == 2 && toShadeNode(state, 2)) {
    node = newNode(SL::KindDependentLookup, SL::TypeFloat4);
    SL::CNodeOperand operand;
    readOperand(state, operand, 2);
    node->inputs.push_back(operand);
  } else {
    node = newNode(SL::KindLookup, SL::TypeFloat4);
    int index = 0;
    if (n == 2 && state.getType(2) == LUA_TNUMBER) {
      index = channelOf(state, state.toNumber(2));
    } else if (n == 2 && state.isTable(2)) {
      state.pushValue(2);
      node->generator = readTexCoordGen(state);
      state.pop(1);
    }
    if (!node->generator) node->generator = standardGenerator(index);
  }
  node->texture = texture;
  node->biasX2 = bias;
  state.pushRefCounter(node);
  return 1;
}

Util::CSmartPtr<SL::CTexCoordGen> readTexCoordGen(Util::CLuaState& state) {
  Util::CSmartPtr<SL::CTexCoordGenStd> generator = new SL::CTexCoordGenStd(1, 0);
  // A missing mode means 1, and 7.9 means 7. A negative, too large or NaN mode becomes NumModes,
  // which also keeps the cast to unsigned within range.
  const double mode = std::trunc(state.getNumberField("mode", 1));
  // A mode the generator does not know emits no code; it is kept as given, within range.
  generator->mode = (mode >= 0 && mode <= double(SL::CTexCoordGenStd::NumModes))
                        ? unsigned(mode)
                        : SL::CTexCoordGenStd::NumModes;
  generator->index = 0;
  SL::TParamList& params = generator->params;
  // Fills in the parameters that go with the mode. Modes 5 and 6 get the light position and then
  // the viewer; mode 21 gets four, the viewer followed by normal rows 0, 1 and 2; mode 1 gets none
  // but is the one that reads texCoordIndex.
  switch (generator->mode) {
    case 1: {
      generator->index = channelOf(state, state.getNumberField("texCoordIndex", 0));
      break;
    }
    case 3:
    case 4:
      params.push_back(new SL::CShaderParamLightPos);
      break;
    case 5:
    case 6:
      params.push_back(new SL::CShaderParamLightPos);
      params.push_back(new SL::CShaderParamLocalViewer);
      break;
    case 21:
      params.push_back(new SL::CShaderParamLocalViewer);
      for (int row = 0; row < 3; ++row) params.push_back(new SL::CShaderParamNormalModelRow(row));
      break;
    case 25:
    case 28:
      params.push_back(new SL::CShaderParamLocalViewer);
      break;
    default:
      break;
  }
  state.pushString("gen");
  state.protectedGetTable(-2);
  if (state.isFunction(-1)) {
    // This branch has no pop of its own: it relies on the constructor to take the function off the
    // stack, so that the caller's table is on top again, as it is after the pop in the other
    // branch.
    generator->matrix = new CShaderParamLuaMatrix(state);
  } else {
    if (auto* param = dynamic_cast<SL::CShaderParam*>(state.toRefCounter(-1)))
      generator->matrix = param;
    state.pop(1);
  }
  // The returned smart pointer takes its reference before the local one lets go, so the generator
  // survives the return.
  return generator.get();
}

namespace {

using Driver3D::CTexture2DFile;

// Serves both registration and the list of names, so a row added here appears in both. It stands
// after the functions because its rows take their addresses.
const Util::CLuaAPIEntry NodeFunctions[] = {
    {"vertex_color0", vertexColor0},
    {"vertex_color1", vertexColor1},
    {"tex", texLookup<CTexture2DFile::ConvertRGBA, false, false>},
    {"tex_dudv", texLookup<CTexture2DFile::ConvertDUDVPackedAsRGBA, true, false>},
    {"tex_dudv_normalized",
     texLookup<CTexture2DFile::ConvertDUDVPackedAsRGBANormalized, true, false>},
    {"tex_normal", texLookup<CTexture2DFile::ConvertNormalMap, true, false>},
    {"tex_cube", texLookup<CTexture2DFile::ConvertRGBA, false, true>},
    {"tex_cube_dudv", texLookup<CTexture2DFile::ConvertDUDVPackedAsRGBA, true, true>},
    {"tex_cube_normal", texLookup<CTexture2DFile::ConvertNormalMap, true, true>},
    {"set_wrap_u", setWrap<&Driver3D::CTexture::setWrapU>},
    {"set_wrap_v", setWrap<&Driver3D::CTexture::setWrapV>},
    {"set_wrap_w", setWrap<&Driver3D::CTexture::setWrapW>},
    {"set_compression_flag", setCompressionFlag},
    {"get_tex_w", getTextureSize<true>},
    {"get_tex_h", getTextureSize<false>},
    {"enable_mipmaps", enableMipmaps},
    {"tex_reflect_2d", probeTexture<SL::CShaderTextureReflect, SL::TextureType2D>},
    {"tex_refract_2d", probeTexture<SL::CShaderTextureRefract, SL::TextureType2D>},
    {"tex_reflect_cube", probeTexture<SL::CShaderTextureReflect, SL::TextureTypeCube>},
    {"tex_refract_cube", probeTexture<SL::CShaderTextureRefract, SL::TextureTypeCube>},
    {"probe_projection_scale", probeProjectionScale},
    {"mix", mix},
    {"complement", unaryNodeFunction<SL::complement>},
    {"separate_alpha", separateAlpha},
    {"color", color},
    {"tex_coord", texCoord},
    {"red", unaryNodeFunction<SL::red>},
    {"green", unaryNodeFunction<SL::green>},
    {"blue", unaryNodeFunction<SL::blue>},
    {"alpha", unaryNodeFunction<SL::alpha>},
    {"biasx2", biasX2},
    {"fresnel", fresnel},
    {"screen_project_tex", screenProjectTex},
    {"screen_project_tex_coord", screenProjectTexCoord},
};

}  // namespace

void registerLuaNodeFunctions(Util::CLuaState& state) {
  for (const Util::CLuaAPIEntry& entry : NodeFunctions)
    state.registerFunction(entry.name, entry.function);
}

std::vector<const char*> getLuaShadingFunctionNames() {
  std::vector<const char*> names;
  for (const Util::CLuaAPIEntry& entry : NodeFunctions) names.push_back(entry.name);
  appendLuaOperatorFunctionNames(names);
  appendLuaParamFunctionNames(names);
  // These names have no row in NodeFunctions and are spelled out by hand, so renaming one where it
  // is registered means changing it here too. The list holds bare pointers, which stay valid
  // because string literals last as long as the program.
  for (const char* name : {"tex_lua_2d", "tex_lua_cube", "set_sampler", "set_ps_constant",
                           "set_vs_constant", "set_vs_constant_mvp"})
    names.push_back(name);
  return names;
}

void registerLuaShadingApi(Util::CLuaState& state) {
  if (isRegistered(state)) return;
  registerLuaNodeFunctions(state);
  registerLuaTextureFunctions(state);
  registerLuaOperatorFunctions(state);
  registerLuaParamFunctions(state);
  registerLuaShaderSetupFunctions(state);
  // The marker is set last: if a registration throws, the state stays unmarked and the next call
  // registers everything again.
  state.pushBoolean(true);
  lua_setglobal(state.getState(), RegisteredMarker);
}

}  // namespace Engine
