#pragma once
// Work the interpreter does inside one instruction, which the count hook cannot see, bounded by
// watching what scripts make. A lookup walks every key that shares its key's place in the table,
// comparing long strings byte by byte; making a string of 32 to 40 bytes walks every kept string
// that shares its place in the interpreter's list of strings, whose hash skips every other byte
// of such a string; ordering a string walks it between its zero bytes. A script that makes keys
// that take one place, strings the hash cannot tell apart, or strings of many zero bytes would
// make single instructions last milliseconds to seconds: it is stopped once it has made them,
// and a hash part that would take such keys as it grows is refused before they are moved into it.
// The allocator of a bounded state tells the watch of every block it makes and frees.
#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

struct lua_State;

namespace Util {

struct CLuaHeap;

class CLuaHiddenWork {
 public:
  // What the keys that take one place of a hash part may weigh together: a lookup there compares
  // each of them, a key as one step and a long string key (compared byte by byte) a step more for
  // every BytesPerKeyStep of it; a table growing moves each key past at most that much.
  static constexpr uint32_t MaxPlaceWeight = 256;
  static constexpr size_t BytesPerKeyStep = 64;
  // The most strings of 32 to 40 bytes alike in every byte the interpreter's hash reads.
  static constexpr uint32_t MaxStringsAlike = 512;
  // The most zero bytes in one string.
  static constexpr size_t MaxZeroBytes = 128;
  // Hash parts from this many nodes on are watched: a smaller one takes at most that many keys
  // at one place, and grows by moving at most half as many.
  static constexpr uint32_t WatchedNodes = 64;

  CLuaHiddenWork();
  ~CLuaHiddenWork();
  CLuaHiddenWork(const CLuaHiddenWork&) = delete;
  CLuaHiddenWork& operator=(const CLuaHiddenWork&) = delete;

  // The allocator's calls, in this order for each: settle, then for a new block mayMake (false:
  // refuse it), made; freed for a block given back (header, its word before the block).
  void settle(CLuaHeap& heap);
  bool mayMake(CLuaHeap& heap, size_t kind, size_t size);
  void made(CLuaHeap& heap, void* block, size_t kind, size_t size);
  void freed(uint64_t header);

  // At each call of the count hook of a bounded run: what was made since the last call is looked
  // at (charged to the run: the hash parts watched, an instruction for every 16); a script that
  // made what the interpreter would walk too long is recorded in the heap's overruns.
  void audit(CLuaHeap& heap, lua_State* L);

 private:
  struct CNodesWatched {
    const unsigned char* nodes;
    uint32_t count;
    // Nodes from `audited` on have had the chain after them measured; new keys come below.
    uint32_t audited;
    // Every node before `keyed` has a key: at count, the part is full, and grows at its next key.
    uint32_t keyed;
    // The last size the part's keys were placed in as the table would grow, and how they fell.
    uint32_t placedIn = 0;
    bool placedAlike = false;
  };
  struct CStringGroup {
    uint32_t count = 0;
  };
  struct CSeededHash {
    uint64_t seed;
    size_t operator()(const std::string& text) const;
  };
  using TGroups = std::unordered_map<std::string, CStringGroup, CSeededHash>;

  bool isFull(CNodesWatched& watched) const;
  // Whether the full part's keys would weigh more than MaxPlaceWeight at one place of a part of
  // size nodes.
  bool placesAlike(CNodesWatched& watched, uint32_t size);
  void forgetNodes(uint32_t index);
  // Measures the chains of the keys added below `audited`; false past the limit.
  bool auditNodes(CNodesWatched& watched);
  void readString(CLuaHeap& heap, unsigned char* block, size_t length);
  // Whether a group that passed its limit since the last audit still does.
  bool groupsStillPast();

  std::vector<CNodesWatched> watched;
  TGroups groups;
  // The string made by the allocator's last call: its bytes are written after the call returns.
  unsigned char* pending = nullptr;
  size_t pendingLength = 0;
  // Groups that passed their limit since the last audit.
  std::vector<std::string> groupsPast;
  std::vector<uint32_t> placeWeights;
};

}  // namespace Util
