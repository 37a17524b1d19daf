#include "util/lua/table_shape.h"

#include <lua.hpp>

#include <cmath>
#include <cstring>
#include <string>

namespace Util {

namespace {

// ---------------------------------------------------------------------------------------------
// The library's layout (Lua 5.2 on a 64-bit machine, numbers as doubles)

// A value: 8 bytes of payload, then its tag.
constexpr size_t ValueBytes = 16;
constexpr size_t TagOffset = 8;
// A table: the log2 of its node count, its array's size, then the two parts.
constexpr size_t TableNodeLog = 11;
constexpr size_t TableArraySize = 12;
constexpr size_t TableArray = 16;
constexpr size_t TableNodes = 24;
// A node: its value, its key, then the next node of its chain.
constexpr size_t NodeKey = 16;
constexpr size_t NodeNext = 32;
// A string: whether its hash is made yet, its hash, its length, then its bytes.
constexpr size_t StringHashMade = 10;
constexpr size_t StringHash = 12;
constexpr size_t StringLength = 16;
constexpr size_t StringHeader = 24;
// A full user data: the header before the block scripts see.
constexpr size_t UserDataHeader = 40;
// Tags, with the variants and the mark of a collectable value.
constexpr int TagMask = 0x3F;
constexpr int Collectable = 1 << 6;
constexpr int ShortString = LUA_TSTRING;
constexpr int LongString = LUA_TSTRING | (1 << 4);
constexpr int LightFunction = LUA_TFUNCTION | (1 << 4);
constexpr int DeadKey = LUA_NUMTAGS + 1;
// Strings up to this length are kept once; their hash is made from their bytes by steps.
constexpr size_t ShortStringMax = 40;
constexpr int HashStepShift = 5;

template <class T>
T readAt(const unsigned char* base, size_t offset) {
  T value;
  std::memcpy(&value, base + offset, sizeof value);
  return value;
}

int tagAt(const unsigned char* value) { return readAt<int>(value, TagOffset); }

// A key as the library stores it: its tag and its payload.
struct CKey {
  int tag = LUA_TNIL;
  uint64_t bits = 0;
};

const unsigned char* stringOf(uint64_t bits) {
  return reinterpret_cast<const unsigned char*>(static_cast<uintptr_t>(bits));
}

uint32_t hashOfLongString(const unsigned char* string) {
  const auto hash = readAt<uint32_t>(string, StringHash);
  if (readAt<unsigned char>(string, StringHashMade)) return hash;
  // Not made yet: its field holds the seed it is made from.
  const auto length = readAt<size_t>(string, StringLength);
  const unsigned char* bytes = string + StringHeader;
  uint32_t h = hash ^ uint32_t(length);
  const size_t step = (length >> HashStepShift) + 1;
  for (size_t l = length; l >= step; l -= step) h = h ^ ((h << 5) + (h >> 2) + bytes[l - 1]);
  return h;
}

uint32_t hashOfNumber(uint64_t bits) {
  double number;
  std::memcpy(&number, &bits, sizeof number);
  const double shifted = number + 1.0;  // -0 and 0 alike
  uint32_t halves[2];
  std::memcpy(halves, &shifted, sizeof halves);
  auto i = int32_t(halves[0] + halves[1]);
  if (i < 0) i = (uint32_t(i) == 0x80000000u) ? 0 : -i;
  return uint32_t(i);
}

bool findPlace(const CKey& key, uint32_t size, uint32_t& position) {
  const uint32_t pow2 = size - 1;
  const uint32_t odd = (size - 1) | 1;
  switch (key.tag & TagMask) {
    case LUA_TNUMBER:
      position = hashOfNumber(key.bits) % odd;
      return true;
    case ShortString:
      position = readAt<uint32_t>(stringOf(key.bits), StringHash) & pow2;
      return true;
    case LongString:
      position = hashOfLongString(stringOf(key.bits)) & pow2;
      return true;
    case LUA_TBOOLEAN:
      position = uint32_t(key.bits) & pow2;
      return true;
    case LUA_TLIGHTUSERDATA:
    case LightFunction:
    case LUA_TTABLE:
    case LUA_TFUNCTION:
    case LUA_TFUNCTION | (2 << 4):
    case LUA_TUSERDATA:
    case LUA_TTHREAD:
      position = uint32_t(key.bits) % odd;
      return true;
    default:
      return false;
  }
}

bool sameLongString(uint64_t a, uint64_t b) {
  if (a == b) return true;
  const auto length = readAt<size_t>(stringOf(a), StringLength);
  return length == readAt<size_t>(stringOf(b), StringLength) &&
         std::memcmp(stringOf(a) + StringHeader, stringOf(b) + StringHeader, length) == 0;
}

// As the library's `next` finds the key it is given: a key taken out since it was handed out
// still stands for its collectable value.
bool keyMatches(const CKey& stored, const CKey& key) {
  if (stored.tag == DeadKey) return (key.tag & Collectable) && stored.bits == key.bits;
  if (stored.tag != key.tag) return false;
  switch (key.tag & TagMask) {
    case LUA_TNUMBER: {
      double a, b;
      std::memcpy(&a, &stored.bits, sizeof a);
      std::memcpy(&b, &key.bits, sizeof b);
      return a == b;
    }
    case LUA_TBOOLEAN:
      return uint32_t(stored.bits) == uint32_t(key.bits);
    case LongString:
      return sameLongString(stored.bits, key.bits);
    default:
      return stored.bits == key.bits;
  }
}

// The key at index k as the library would store it.
bool readKey(lua_State* L, int k, CKey& key) {
  k = lua_absindex(L, k);
  switch (lua_type(L, k)) {
    case LUA_TNUMBER: {
      const lua_Number number = lua_tonumber(L, k);
      key.tag = LUA_TNUMBER;
      std::memcpy(&key.bits, &number, sizeof number);
      return true;
    }
    case LUA_TBOOLEAN:
      key.tag = LUA_TBOOLEAN;
      key.bits = uint64_t(lua_toboolean(L, k));
      return true;
    case LUA_TLIGHTUSERDATA:
      key.tag = LUA_TLIGHTUSERDATA;
      key.bits = uint64_t(reinterpret_cast<uintptr_t>(lua_touserdata(L, k)));
      return true;
    case LUA_TSTRING: {
      size_t length = 0;
      const char* bytes = lua_tolstring(L, k, &length);
      key.tag = (length <= ShortStringMax ? ShortString : LongString) | Collectable;
      key.bits = uint64_t(reinterpret_cast<uintptr_t>(bytes) - StringHeader);
      return true;
    }
    case LUA_TUSERDATA:
      key.tag = LUA_TUSERDATA | Collectable;
      key.bits = uint64_t(reinterpret_cast<uintptr_t>(lua_touserdata(L, k)) - UserDataHeader);
      return true;
    case LUA_TFUNCTION: {
      // A C function without upvalues is stored as the function itself, not collectable.
      const bool light = lua_iscfunction(L, k) && !lua_getupvalue(L, k, 1);
      if (!light && lua_iscfunction(L, k)) lua_pop(L, 1);
      key.tag = light ? LightFunction : (LUA_TFUNCTION | Collectable);
      key.bits = uint64_t(reinterpret_cast<uintptr_t>(lua_topointer(L, k)));
      return true;
    }
    case LUA_TTABLE:
    case LUA_TTHREAD:
      key.tag = lua_type(L, k) | Collectable;
      key.bits = uint64_t(reinterpret_cast<uintptr_t>(lua_topointer(L, k)));
      return true;
    default:
      return false;
  }
}

CKey keyOfNode(const unsigned char* node) {
  CKey key;
  key.bits = readAt<uint64_t>(node, NodeKey);
  key.tag = tagAt(node + NodeKey);
  return key;
}

// For function keys the library tells a Lua closure from a C closure by the variant; the
// payload alone already tells them apart, so the walk compares the base kind.
CKey comparable(CKey key) {
  if ((key.tag & TagMask & 0x0F) == LUA_TFUNCTION && key.tag != LightFunction)
    key.tag = LUA_TFUNCTION | Collectable;
  return key;
}

bool findSlotAfterKeyRaw(lua_State* L, const CLuaTableSlots& slots, int k, uint32_t& slot) {
  if (lua_isnil(L, k)) {
    slot = 0;
    return true;
  }
  CKey key;
  if (!readKey(L, k, key)) return false;
  if (key.tag == LUA_TNUMBER) {
    const lua_Number number = lua_tonumber(L, k);
    if (number >= 1 && number <= double(slots.arraySize) && number == std::floor(number)) {
      slot = uint32_t(number);
      return true;
    }
  }
  const CLuaNodes nodes{slots.nodes, slots.nodeCount};
  uint32_t i = 0;
  if (!findPlace(key, slots.nodeCount, i)) return false;
  const CKey wanted = comparable(key);
  for (uint32_t steps = 0; steps <= slots.nodeCount; ++steps) {
    if (keyMatches(comparable(keyOfNode(slots.nodes + i * LuaNodeBytes)), wanted)) {
      slot = slots.arraySize + i + 1;
      return true;
    }
    const int64_t next = nodes.next(i);
    if (next < 0) return false;
    i = uint32_t(next);
  }
  return false;
}

// ---------------------------------------------------------------------------------------------
// The check against the library at hand

int lightFunction(lua_State*) { return 0; }

// Every kind of key, in both parts: each found where `next` finds it, at a place its chain
// starts from, and the walk over the slots giving what `next` gives.
bool checkShape() {
  lua_State* L = luaL_newstate();
  if (!L) return false;
  bool sound = true;
  lua_createtable(L, 3, 5);
  const int t = lua_gettop(L);
  CLuaTableSlots slots = readTableSlots(L, t);
  sound = sound && slots.arraySize == 3 && slots.nodeCount == 8 && slots.array && slots.nodes;
  const std::string longKey(60, 'k');
  int marker = 0;
  const auto set = [&](auto pushKey) {
    pushKey();
    lua_pushboolean(L, 1);
    lua_rawset(L, t);
  };
  for (int i = 1; i <= 3; ++i) set([&] { lua_pushinteger(L, i); });
  for (double n : {0.5, -7.0, 1e300, 1099511627776.0, 4.0}) set([&] { lua_pushnumber(L, n); });
  set([&] { lua_pushliteral(L, "short"); });
  set([&] { lua_pushlstring(L, longKey.data(), longKey.size()); });
  set([&] { lua_pushboolean(L, 1); });
  set([&] { lua_pushboolean(L, 0); });
  set([&] { lua_pushlightuserdata(L, &marker); });
  set([&] { lua_newtable(L); });
  set([&] { luaL_loadstring(L, "return 1"); });
  set([&] { lua_pushcfunction(L, lightFunction); });
  set([&] {
    lua_pushinteger(L, 1);
    lua_pushcclosure(L, lightFunction, 1);
  });
  set([&] { lua_newuserdata(L, 8); });
  set([&] { lua_newthread(L); });
  slots = readTableSlots(L, t);
  // Walked with `next`, and with the slots.
  uint32_t expected = 0, entries = 0;
  lua_pushnil(L);
  while (sound && lua_next(L, t)) {
    lua_pop(L, 1);
    uint32_t after = 0;
    sound = findSlotAfterKeyRaw(L, slots, -1, after) && after == findUsedSlot(slots, expected) + 1;
    expected = after;
    ++entries;
  }
  sound = sound && entries == 19 && findUsedSlot(slots, expected) == slots.count();
  // Every key found from the place its kind gives it.
  const CLuaNodes nodes{slots.nodes, slots.nodeCount};
  for (uint32_t i = 0; sound && i < nodes.count; ++i) {
    if (!nodes.hasKey(i)) continue;
    uint32_t at = 0;
    sound = nodes.findMainPosition(i, nodes.count, at);
    for (uint32_t steps = 0; sound && at != i && steps < nodes.count; ++steps) {
      const int64_t next = nodes.next(at);
      sound = next >= 0;
      at = uint32_t(next);
    }
    sound = sound && at == i;
  }
  // A long string of the same bytes whose own hash is not made yet finds the key.
  lua_pushlstring(L, longKey.data(), longKey.size());
  uint32_t after = 0;
  sound = sound && findSlotAfterKeyRaw(L, slots, -1, after) && after > slots.arraySize &&
          nodes.longStringKeyLength(after - slots.arraySize - 1) == longKey.size();
  lua_close(L);
  return sound;
}

}  // namespace

bool isLuaTableShapeKnown() {
  static const bool known = checkShape();
  return known;
}

CLuaTableSlots readTableSlots(lua_State* L, int t) {
  const auto* table = static_cast<const unsigned char*>(lua_topointer(L, t));
  CLuaTableSlots slots;
  slots.array = readAt<const unsigned char*>(table, TableArray);
  slots.arraySize = uint32_t(readAt<int>(table, TableArraySize));
  slots.nodes = readAt<const unsigned char*>(table, TableNodes);
  slots.nodeCount = uint32_t(1) << readAt<unsigned char>(table, TableNodeLog);
  return slots;
}

bool findSlotAfterKey(lua_State* L, const CLuaTableSlots& slots, int k, uint32_t& slot) {
  return findSlotAfterKeyRaw(L, slots, k, slot);
}

uint32_t findUsedSlot(const CLuaTableSlots& slots, uint32_t from) {
  for (uint32_t i = from; i < slots.arraySize; ++i)
    if (tagAt(slots.array + i * ValueBytes) != LUA_TNIL) return i;
  for (uint32_t i = from > slots.arraySize ? from - slots.arraySize : 0; i < slots.nodeCount; ++i)
    if (tagAt(slots.nodes + i * LuaNodeBytes) != LUA_TNIL) return slots.arraySize + i;
  return slots.count();
}

bool CLuaNodes::hasKey(uint32_t i) const {
  return tagAt(nodes + i * LuaNodeBytes + NodeKey) != LUA_TNIL;
}

bool CLuaNodes::hasValue(uint32_t i) const { return tagAt(nodes + i * LuaNodeBytes) != LUA_TNIL; }

int64_t CLuaNodes::next(uint32_t i) const {
  const auto* link = readAt<const unsigned char*>(nodes + i * LuaNodeBytes, NodeNext);
  if (!link) return NoNext;
  if (link < nodes || link >= nodes + size_t(count) * LuaNodeBytes) return BadNext;
  const auto offset = size_t(link - nodes);
  if (offset % LuaNodeBytes != 0) return BadNext;
  return int64_t(offset / LuaNodeBytes);
}

bool CLuaNodes::findMainPosition(uint32_t i, uint32_t size, uint32_t& position) const {
  return findPlace(keyOfNode(nodes + i * LuaNodeBytes), size, position);
}

size_t CLuaNodes::longStringKeyLength(uint32_t i) const {
  const CKey key = keyOfNode(nodes + i * LuaNodeBytes);
  if (key.tag != (LongString | Collectable)) return 0;
  return readAt<size_t>(stringOf(key.bits), StringLength);
}

}  // namespace Util
