#pragma once
// The base and coroutine libraries' functions that catch errors or whose work the count hook
// cannot see, made fit for bounded runs. A stop by a bound is final: pcall, xpcall and
// coroutine.resume pass it on instead of handing it to the script, and xpcall's message
// handler is not called for it (the interpreter calls the handler before it unwinds, from
// inside the count hook where no hook runs: the handler would run unbounded). next (and pairs,
// which hands it out) charges the slots it walks, tonumber and select their work. Outside a bounded
// run they behave exactly as the libraries' own.

struct lua_State;

namespace Util {

// Replaces those functions among the globals and in the "coroutine" table. The base and
// coroutine libraries must be open.
void guardBaseLibrary(lua_State* L);

}  // namespace Util
