#pragma once
// Room for many objects that one thread makes one after another (a scene's instances as its
// file is read) in one allocation. A class opts in by routing its operator new and delete to
// allocate and release; each object is still ended by its own delete, on any thread, and the
// block goes with the last object made in it. Objects made with no reservation open on their
// thread, past its room, or larger than its slots come from the heap as before.
#include <cstddef>

namespace Engine {

class CSlotReservation {
 public:
  struct CBlock;

  // Opens on this thread room for count objects of at most slotSize bytes each; a reservation
  // opened while another is open on the thread stands in for it until it closes.
  CSlotReservation(size_t slotSize, size_t count);
  // Closes: the room not taken is given up; the objects made keep the block until their delete.
  ~CSlotReservation();
  CSlotReservation(const CSlotReservation&) = delete;
  CSlotReservation& operator=(const CSlotReservation&) = delete;

  size_t getRoomLeft() const;
  // The bytes the slots lie in (none when nothing was reserved): every object made in this
  // reservation's room lies there.
  const void* getRoomStart() const;
  size_t getRoomBytes() const;
  // Blocks not yet freed, on every thread: those open and those their objects keep.
  static size_t getBlocksHeld();

  static void* allocate(size_t size);
  static void release(void* object) noexcept;

 private:
  // The reservation open on this thread, if any.
  static thread_local CBlock* openBlock;
  CBlock* block = nullptr;
  CBlock* outer = nullptr;
};

}  // namespace Engine
