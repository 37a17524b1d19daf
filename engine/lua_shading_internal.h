#pragma once
// Helpers the files of the Lua shading interface share.

namespace SL {
class CNode;
}

namespace Util {
class CLuaState;
}

namespace Engine {

// A new node made by script (no source file), with the given kind and value type.
SL::CNode* newNode(int kind, int type);

// Argument i truncated toward zero; a number out of int's range (or NaN) fails with the
// argument-type error naming expected.
int truncateArg(Util::CLuaState& state, int i, const char* expected);

}  // namespace Engine
