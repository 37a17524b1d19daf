#pragma once
// The string library's functions whose work grows with their arguments (repetitions, pattern
// matching, copies), made to count that work against the instruction budget of a bounded run:
// the interpreter's count hook sees only instructions, and one call of these can run for
// minutes. Outside a bounded run they behave exactly as the library's own.

struct lua_State;

namespace Util {

// Replaces those functions in the state's "string" table, which strings' methods also use.
// The library must be open.
void meterStringLibrary(lua_State* L);

}  // namespace Util
