#pragma once
// The Lua shading interface: the global functions with which material, light-material and
// shader scripts build shade trees, shader textures and shader parameters, and the
// conversions between Lua values and shading objects that those functions share.
#include <string>
#include <vector>

#include "sl/node.h"

namespace Driver3D {
class CTexture;
}

namespace Util {
class CLuaState;
}

namespace SL {
class CShaderParam;
class CShaderTexture;
}  // namespace SL

namespace Engine {

// Installs every shading function, the constant setters and the class "ShadingContext" on the
// state. Done once per state: the global "CLuaMaterial" marks a state as done and is set last.
// The math value types (Util::registerLuaMathAPI) must be registered for the luabind setters.
void registerLuaShadingApi(Util::CLuaState& state);
// The names of the functions it installs: what scripts that do not run in the state's globals
// are given of it.
std::vector<const char*> getLuaShadingFunctionNames();

// Empty when the tree a script hands the engine is within SL::ScriptShadeTreeLimits, else what
// passes them: checked before anything native walks the tree.
std::string findScriptShadeTreeOverrun(const SL::CNode& root);

// The shade node at the stack index, or null.
SL::CNode* toShadeNode(Util::CLuaState& state, int index);
// The same; throws Util::ELuaBadCast when there is none.
SL::CNode* checkShadeNode(Util::CLuaState& state, int index);

// Fills operand from argument i: a scalar node is read by its w channel, any other by xyz.
void readOperand(Util::CLuaState& state, SL::CNodeOperand& operand, int i);

// The scale parameter of the screen-projection functions at argument i: (2, 1, 0, 0) when
// missing, (2, s, 0, 0) for a number s, or a shader parameter as it is.
SL::CShaderParam* toScreenProjectionScale(Util::CLuaState& state, int i);

// A driver texture, or the texture of a node over a fixed driver texture, at the stack index.
Driver3D::CTexture* toLuaTexture(Util::CLuaState& state, int index);

// The lookup functions: source from argument 1, coordinates from argument 2. conversion is the
// file conversion of Driver3D::CTexture2DFile. Pushes the node; returns 1.
int luaTexLookup(Util::CLuaState& state, unsigned conversion, bool bias, bool cube);

// Pushes a lookup of texture at the coordinates of argument 2 (a node for a dependent lookup, a
// set index or a generator table); returns 1.
int makeLookupNode(Util::CLuaState& state, SL::CShaderTexture* texture, bool bias);

// The coordinate generator described by the table on top of the stack.
Util::CSmartPtr<SL::CTexCoordGen> readTexCoordGen(Util::CLuaState& state);

// Pushes a new operator node over operandCount operands read from the first arguments;
// returns 1. Single-channel operators are scalar and accept single-channel operands only.
int luaOperator(Util::CLuaState& state, int operation, int operandCount, bool singleChannel,
                bool saturate);

// The parts of registerLuaShadingApi, each installing one group of functions.
void registerLuaNodeFunctions(Util::CLuaState& state);
void registerLuaOperatorFunctions(Util::CLuaState& state);
void registerLuaTextureFunctions(Util::CLuaState& state);
void registerLuaParamFunctions(Util::CLuaState& state);
void registerLuaShaderSetupFunctions(Util::CLuaState& state);
void registerLuaShadingContextClass(Util::CLuaState& state);
void appendLuaOperatorFunctionNames(std::vector<const char*>& names);
void appendLuaParamFunctionNames(std::vector<const char*>& names);

}  // namespace Engine
