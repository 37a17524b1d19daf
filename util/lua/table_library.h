#pragma once
// The table library for scripts that run in a box: concat, insert, pack, remove, sort and
// unpack with the library's arguments, results and messages, each charging the budget of a
// bounded run for the work it does (elements moved, compared or handed back, bytes joined) before
// or as it does it: one call of the stock functions may move or compare as many elements as a
// table's length says, which a '__len' metamethod may make as large as it likes. Elements are
// read and written raw, as the library does. sort is a heap sort: its comparisons stay within
// 2 n log2 n whatever the order function answers. Outside a bounded run nothing is charged.

struct lua_State;

namespace Util {

// Pushes a new table holding the six functions.
void pushTableLibrary(lua_State* L);

}  // namespace Util
