#include "engine/slot_reservation.h"

#include <atomic>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#define QARVEL_SLOTS_POISONED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QARVEL_SLOTS_POISONED 1
#endif
#endif
#ifdef QARVEL_SLOTS_POISONED
#include <sanitizer/asan_interface.h>
#endif

namespace Engine {

struct CSlotReservation::CBlock {
  // Every slot counts as held from the start, and the open reservation once more: making an
  // object on the loading thread then touches no shared counter, and closing gives back the
  // slots not taken. The block is freed when the count reaches zero, on whichever thread.
  std::atomic<size_t> held;
  size_t objectSize;
  size_t stride;
  char* first;
  char* next;
  char* end;
};

thread_local CSlotReservation::CBlock* CSlotReservation::openBlock = nullptr;

namespace {

// Each object is preceded by the block it came from (null for the heap), padded so that the
// object keeps the alignment the heap would give it.
constexpr size_t Alignment = alignof(std::max_align_t);
constexpr size_t HeaderSize = Alignment;

constexpr size_t roundUp(size_t size) { return (size + Alignment - 1) / Alignment * Alignment; }

std::atomic<size_t> blocksHeld{0};

// Room not handed out, a slot's header and padding, and a slot handed back while its block still
// holds other objects, are out of reach: under the address sanitizer they are marked so, and a
// use after delete or past an object's end is still caught.
void markGone([[maybe_unused]] void* room, [[maybe_unused]] size_t size) {
#ifdef QARVEL_SLOTS_POISONED
  ASAN_POISON_MEMORY_REGION(room, size);
#endif
}

void markLive([[maybe_unused]] void* slot, [[maybe_unused]] size_t size) {
#ifdef QARVEL_SLOTS_POISONED
  ASAN_UNPOISON_MEMORY_REGION(slot, size);
#endif
}

void giveBack(CSlotReservation::CBlock* block, size_t count) {
  if (block->held.fetch_sub(count, std::memory_order_acq_rel) != count) return;
  block->~CBlock();
  ::operator delete(block);
  blocksHeld.fetch_sub(1, std::memory_order_relaxed);
}

}  // namespace

CSlotReservation::CSlotReservation(size_t slotSize, size_t count) : outer(openBlock) {
  if (count == 0) return;
  const size_t stride = HeaderSize + roundUp(slotSize);
  void* memory = ::operator new(roundUp(sizeof(CBlock)) + stride * count);
  char* first = static_cast<char*>(memory) + roundUp(sizeof(CBlock));
  block = new (memory) CBlock{{count + 1}, slotSize, stride, first, first, first + stride * count};
  blocksHeld.fetch_add(1, std::memory_order_relaxed);
  markGone(first, stride * count);
  openBlock = block;
}

CSlotReservation::~CSlotReservation() {
  if (!block) return;
  openBlock = outer;
  giveBack(block, getRoomLeft() + 1);
}

size_t CSlotReservation::getRoomLeft() const {
  return block ? size_t(block->end - block->next) / block->stride : 0;
}

const void* CSlotReservation::getRoomStart() const { return block ? block->first : nullptr; }

size_t CSlotReservation::getRoomBytes() const {
  return block ? size_t(block->end - block->first) : 0;
}

size_t CSlotReservation::getBlocksHeld() { return blocksHeld.load(std::memory_order_relaxed); }

void* CSlotReservation::allocate(size_t size) {
  CBlock* block = openBlock;
  char* slot;
  if (block && size <= block->objectSize && block->next != block->end) {
    slot = block->next;
    block->next += block->stride;
    markLive(slot, HeaderSize + size);
  } else {
    block = nullptr;
    slot = static_cast<char*>(::operator new(HeaderSize + size));
  }
  *reinterpret_cast<CBlock**>(slot) = block;
  // Reached by release alone: a write past the object before it is caught like one past the end.
  if (block) markGone(slot, HeaderSize);
  return slot + HeaderSize;
}

void CSlotReservation::release(void* object) noexcept {
  if (!object) return;
  char* slot = static_cast<char*>(object) - HeaderSize;
  markLive(slot, HeaderSize);
  CBlock* block = *reinterpret_cast<CBlock**>(slot);
  if (!block) {
    ::operator delete(slot);
    return;
  }
  markGone(slot, block->stride);
  giveBack(block, 1);
}

}  // namespace Engine
