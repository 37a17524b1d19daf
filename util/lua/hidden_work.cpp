#include "util/lua/hidden_work.h"

#include "util/lua/heap.h"
#include "util/lua/table_shape.h"

#include <lua.hpp>

#include <algorithm>
#include <cstring>
#include <random>

namespace Util {

namespace {

// The allocator's word before every block: what the watch knows of it.
enum : uint64_t { NotWatched = 0, NodesWord = 1, StringWord = 2, WordTagBits = 3 };

uint64_t& headerOf(void* block) {
  return *reinterpret_cast<uint64_t*>(static_cast<char*>(block) - 8);
}

// The interpreter keeps strings up to 40 bytes once, hashed from every byte below 32 bytes and
// from every other byte from 32 on.
constexpr size_t FirstStepLength = 32;
constexpr size_t KeptStringLength = 40;
constexpr int HashStepShift = 5;

// A block of the size of a hash part of a watched number of nodes: their count, else 0.
uint32_t nodesIn(size_t size) {
  if (size % LuaNodeBytes != 0) return 0;
  const size_t count = size / LuaNodeBytes;
  if (count < CLuaHiddenWork::WatchedNodes || (count & (count - 1)) != 0 || count > UINT32_MAX)
    return 0;
  return uint32_t(count);
}

// A few stores per watched part at each call of the count hook: one instruction for every
// WatchedPerInstruction of them.
constexpr uint64_t WatchedPerInstruction = 16;

uint32_t keyWeight(const CLuaNodes& nodes, uint32_t i) {
  return 1 + uint32_t(nodes.longStringKeyLength(i) / CLuaHiddenWork::BytesPerKeyStep);
}

const char* const CrowdedPlace = "keys that crowd one place (keys made to collide)";

}  // namespace

CLuaHeap::CLuaHeap() = default;
CLuaHeap::~CLuaHeap() = default;

size_t CLuaHiddenWork::CSeededHash::operator()(const std::string& text) const {
  uint64_t h = seed;
  for (const unsigned char c : text) h = (h ^ c) * 0x100000001b3ull;
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdull;
  return size_t(h ^ (h >> 33));
}

CLuaHiddenWork::CLuaHiddenWork()
    : groups(16, CSeededHash{(uint64_t(std::random_device()()) << 32) | std::random_device()()}) {}

CLuaHiddenWork::~CLuaHiddenWork() = default;

void CLuaHiddenWork::settle(CLuaHeap& heap) {
  if (!pending) return;
  unsigned char* block = pending;
  pending = nullptr;
  readString(heap, block, pendingLength);
}

bool CLuaHiddenWork::mayMake(CLuaHeap& heap, size_t kind, size_t size) {
  const uint32_t count = kind == 0 ? nodesIn(size) : 0;
  if (count < 2 * WatchedNodes || !heap.bounded() || !isLuaTableShapeKnown()) return true;
  // A table grows at a key none of its nodes can take: the part it leaves is full, and at least
  // half the size of the new one, or larger (when its values were mostly taken out).
  uint64_t candidates = 0;
  for (CNodesWatched& part : watched) {
    if (part.count < count / 2) continue;
    ++candidates;
    if (!isFull(part) || !placesAlike(part, count)) continue;
    heap.overruns.made = true;
    heap.madeOverrun =
        std::string("it made a table whose growth would put together ") + CrowdedPlace;
    // A part this large is refused before the keys are moved into it; a smaller one is made,
    // and the count hook stops the script at its next call.
    return size < LargeBlock;
  }
  heap.spend(candidates / WatchedPerInstruction);
  return true;
}

void CLuaHiddenWork::made(CLuaHeap& heap, void* block, size_t kind, size_t size) {
  headerOf(block) = NotWatched;
  if (kind == LUA_TSTRING) {
    const size_t length = size - heap.stringHeader - 1;
    const bool alikeKept = length >= FirstStepLength && length <= KeptStringLength;
    if (heap.bounded() && (alikeKept || length > MaxZeroBytes)) {
      pending = static_cast<unsigned char*>(block);
      pendingLength = length;
    }
    return;
  }
  const uint32_t count = kind == 0 ? nodesIn(size) : 0;
  if (!count) return;
  watched.push_back({static_cast<const unsigned char*>(block), count, count, 0});
  headerOf(block) = (uint64_t(watched.size() - 1) << 2) | NodesWord;
}

void CLuaHiddenWork::freed(uint64_t header) {
  if ((header & WordTagBits) == NodesWord) {
    forgetNodes(uint32_t(header >> 2));
  } else if ((header & WordTagBits) == StringWord) {
    auto* entry = reinterpret_cast<TGroups::value_type*>(header & ~WordTagBits);
    if (--entry->second.count == 0) groups.erase(entry->first);
  }
}

void CLuaHiddenWork::forgetNodes(uint32_t index) {
  headerOf(const_cast<unsigned char*>(watched[index].nodes)) = NotWatched;
  if (index + 1 != watched.size()) {
    watched[index] = watched.back();
    headerOf(const_cast<unsigned char*>(watched[index].nodes)) = (uint64_t(index) << 2) | NodesWord;
  }
  watched.pop_back();
}

bool CLuaHiddenWork::isFull(CNodesWatched& part) const {
  const CLuaNodes nodes{part.nodes, part.count};
  // A node's key stays until the table grows: `keyed` only moves up.
  while (part.keyed < part.count && nodes.hasKey(part.keyed)) ++part.keyed;
  return part.keyed == part.count;
}

bool CLuaHiddenWork::placesAlike(CNodesWatched& part, uint32_t size) {
  // A full part's keys are the table's until it grows: where they fall is known once.
  if (part.placedIn == size) return part.placedAlike;
  const CLuaNodes nodes{part.nodes, part.count};
  placeWeights.assign(size, 0);
  bool alike = false;
  for (uint32_t i = 0; i < part.count && !alike; ++i) {
    uint32_t place = 0;
    // A key whose value was taken out is left behind as the table grows.
    if (!nodes.hasValue(i) || !nodes.findMainPosition(i, size, place)) continue;
    alike = (placeWeights[place] += keyWeight(nodes, i)) > MaxPlaceWeight;
  }
  part.placedIn = size;
  part.placedAlike = alike;
  return alike;
}

bool CLuaHiddenWork::auditNodes(CNodesWatched& part) {
  const CLuaNodes nodes{part.nodes, part.count};
  // Every node from `audited` on has a key, and a key is only ever put in a node that had
  // none: each new key lies below, and a table's chain grows by a new key put right after its
  // first node, so that the chain after the new key is the rest of it.
  while (part.audited > 0 && nodes.hasKey(part.audited - 1)) {
    uint32_t at = --part.audited;
    // The chain's first node, before the new key, weighs at least a step.
    uint32_t weight = 1 + keyWeight(nodes, at);
    for (;;) {
      const int64_t next = nodes.next(at);
      if (next == CLuaNodes::NoNext) break;
      // A link out of the block: it holds no hash part after all.
      if (next == CLuaNodes::BadNext) {
        part.audited = 0;
        part.keyed = part.count;
        part.count = 0;
        return true;
      }
      at = uint32_t(next);
      weight += keyWeight(nodes, at);
      if (weight > MaxPlaceWeight) return false;
    }
  }
  return true;
}

void CLuaHiddenWork::readString(CLuaHeap& heap, unsigned char* block, size_t length) {
  const unsigned char* bytes = block + heap.stringHeader;
  if (length > MaxZeroBytes) {
    size_t zeros = 0;
    for (const unsigned char* at = bytes; (at = static_cast<const unsigned char*>(std::memchr(
                                               at, 0, size_t(bytes + length - at)))) != nullptr;
         ++at)
      if (++zeros > MaxZeroBytes) break;
    if (zeros > MaxZeroBytes && !heap.overruns.made) {
      heap.overruns.made = true;
      heap.madeOverrun = "it made a string of more than " + std::to_string(MaxZeroBytes) +
                         " zero bytes (each a step when strings are ordered)";
    }
  }
  if (length < FirstStepLength || length > KeptStringLength) return;
  // The bytes the interpreter's hash reads, as it reads them, and the length.
  std::string read(1, char(length));
  const size_t step = (length >> HashStepShift) + 1;
  for (size_t l = length; l >= step; l -= step) read.push_back(char(bytes[l - 1]));
  auto& entry = *groups.try_emplace(read).first;
  headerOf(block) = reinterpret_cast<uint64_t>(&entry) | StringWord;
  if (++entry.second.count == MaxStringsAlike + 1) groupsPast.push_back(read);
}

bool CLuaHiddenWork::groupsStillPast() {
  std::vector<std::string> past;
  past.swap(groupsPast);
  return std::any_of(past.begin(), past.end(), [&](const std::string& read) {
    const auto found = groups.find(read);
    return found != groups.end() && found->second.count > MaxStringsAlike;
  });
}

void CLuaHiddenWork::audit(CLuaHeap& heap, lua_State* L) {
  settle(heap);
  heap.spend(watched.size() / WatchedPerInstruction);
  if (heap.overruns.made) return;
  if (isLuaTableShapeKnown()) {
    for (size_t i = 0; i < watched.size(); ++i) {
      if (auditNodes(watched[i])) continue;
      heap.overruns.made = true;
      heap.madeOverrun = std::string("it made a table of ") + CrowdedPlace;
      return;
    }
  }
  if (groupsPast.empty()) return;
  // Strings no longer held count until they are collected: a collection first, charged as the
  // walk of the heap it is.
  lua_gc(L, LUA_GCCOLLECT, 0);
  chargeHeapWalk(heap);
  if (!groupsStillPast()) return;
  heap.overruns.made = true;
  heap.madeOverrun = "it made more than " + std::to_string(MaxStringsAlike) +
                     " strings of 32 to 40 bytes alike in every byte the interpreter's hash reads";
}

}  // namespace Util
