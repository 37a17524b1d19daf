#pragma once
// What the interpreter's tables hold inside, read (never written) by the bridge to count work the
// interpreter does inside one instruction, where the count hook cannot see it: `next` walking
// the empty slots between two entries, a lookup walking every key that shares its key's place.
// The layout is that of the Lua 5.2 library the program runs with (its tables, their slots, the
// places their keys take), checked against the library once, on first use: where the check
// fails, isLuaTableShapeKnown says so and nothing here may be used.
#include <cstddef>
#include <cstdint>

struct lua_State;

namespace Util {

// Whether the library's tables are laid out as this file reads them.
bool isLuaTableShapeKnown();

// The slots of a table: its array part (keys 1 to arraySize, in order), then its hash part.
struct CLuaTableSlots {
  const unsigned char* array = nullptr;
  uint32_t arraySize = 0;
  const unsigned char* nodes = nullptr;
  uint32_t nodeCount = 0;

  uint32_t count() const { return arraySize + nodeCount; }
};

// The slots of the table at index t.
CLuaTableSlots readTableSlots(lua_State* L, int t);
// Where the interpreter's `next` starts walking for the key at index k: the slot after the
// key's own, 0 for nil. False when the table has no such key (the interpreter then fails).
bool findSlotAfterKey(lua_State* L, const CLuaTableSlots& slots, int k, uint32_t& slot);
// The first slot from `from` on that holds a value; slots.count() when none does.
uint32_t findUsedSlot(const CLuaTableSlots& slots, uint32_t from);

// A hash part alone, as the block the interpreter makes for it: count nodes of LuaNodeBytes.
constexpr size_t LuaNodeBytes = 40;
struct CLuaNodes {
  const unsigned char* nodes;
  uint32_t count;

  // The node holds a key (a live entry, or one whose value was taken out since).
  bool hasKey(uint32_t i) const;
  bool hasValue(uint32_t i) const;
  // The node after i on its chain: its index, NoNext at the chain's end, BadNext when the link
  // leads out of the part (a block that is no hash part).
  static constexpr int64_t NoNext = -1;
  static constexpr int64_t BadNext = -2;
  int64_t next(uint32_t i) const;
  // The place the key of node i takes in a hash part of `size` nodes; false when its kind of key
  // is not one this file reads.
  bool findMainPosition(uint32_t i, uint32_t size, uint32_t& position) const;
  // The key of node i is a string longer than the interpreter keeps once (compared byte by byte
  // in every lookup that meets it): its length, else 0.
  size_t longStringKeyLength(uint32_t i) const;
};

}  // namespace Util
