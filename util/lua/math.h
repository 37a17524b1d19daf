#pragma once
// The scripting modules: the math value types and bitmaps as Lua classes, a few free
// functions, "math.fromHex", the file functions and "log". The viewer registers them right
// after creating its Lua state, in the order of the declarations below, then opens the
// standard libraries (CLuaState::openStandardLibraries).

#include <vector>

namespace Util {

class CLuaState;

// luabind's own set-up on the state; done once per state, later calls do nothing.
void openLuaBind(CLuaState& state);

// "CRGBA", "CVector", "CVector4", "CMatrix3", "CMatrix34", "CMatrix4", "CBitmap", the free
// functions and "math.fromHex". Opens luabind first when needed. The pixels a script's bitmap
// loads are held for scripts (CLuaHeldMemory).
void registerLuaMathAPI(CLuaState& state);
// The globals registerLuaMathAPI installs (its classes and free functions; "math.fromHex" goes
// into the "math" table).
std::vector<const char*> getLuaMathApiNames();

// "getModulePath", "getDirectory", "getCurrentDirectory", "setCurrentDirectory".
void registerLuaFileAPI(CLuaState& state);

// "log" (text): writes the text to the program log.
void registerLuaLogAPI(CLuaState& state);

// The number a hexadecimal text denotes, as "%x" reads it; 0 without hexadecimal digits.
// Values past 32 bits saturate.
unsigned parseHex(const char* text);

}  // namespace Util
