// Room reserved for the objects one thread makes in a row: which objects take it, and that the
// block lives exactly as long as its last object, whoever ends it and on whichever thread.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "engine/slot_reservation.h"

namespace {

using Engine::CSlotReservation;

template <size_t Size>
struct CSlotted {
  static void* operator new(size_t size) { return CSlotReservation::allocate(size); }
  static void operator delete(void* object) noexcept { CSlotReservation::release(object); }
  explicit CSlotted(uint8_t fill) {
    for (uint8_t& byte : bytes) byte = fill;
  }
  uint8_t bytes[Size];
};
using CSmall = CSlotted<40>;
using CLarge = CSlotted<200>;
constexpr size_t SlotSize = 64;

uintptr_t address(const void* object) { return reinterpret_cast<uintptr_t>(object); }

TEST(SlotReservation, ObjectsTakeTheRoomWhileItLastsAndTheHeapBeyond) {
  std::vector<std::unique_ptr<CSmall>> small;
  std::unique_ptr<CLarge> large;
  {
    const CSlotReservation room(SlotSize, 3);
    EXPECT_EQ(room.getRoomLeft(), 3u);
    small.emplace_back(new CSmall(1));
    small.emplace_back(new CSmall(2));
    EXPECT_EQ(room.getRoomLeft(), 1u);
    // Too large for a slot: from the heap, the room untouched.
    large.reset(new CLarge(9));
    EXPECT_EQ(room.getRoomLeft(), 1u);
    small.emplace_back(new CSmall(3));
    EXPECT_EQ(room.getRoomLeft(), 0u);
    small.emplace_back(new CSmall(4));  // past the room
  }
  small.emplace_back(new CSmall(5));  // no reservation open
  // The room's objects lie one after another, each slot the same distance on.
  const uintptr_t stride = address(small[1].get()) - address(small[0].get());
  EXPECT_GE(stride, SlotSize);
  EXPECT_EQ(address(small[2].get()) - address(small[1].get()), stride);
  for (size_t i = 0; i < small.size(); ++i) {
    EXPECT_EQ(address(small[i].get()) % alignof(std::max_align_t), 0u) << i;
    for (uint8_t byte : small[i]->bytes) ASSERT_EQ(byte, i + 1) << i;
  }
  for (uint8_t byte : large->bytes) ASSERT_EQ(byte, 9);
}

// The block goes when both the reservation has closed and its last object is deleted, in
// whichever order and on whichever thread those happen.
TEST(SlotReservation, TheBlockGoesWithItsLastObject) {
  enum class EEnd { BeforeClose, AfterClose, OnAnotherThread };
  struct CCase {
    const char* name;
    size_t made;
    std::vector<EEnd> ends;  // how each object made ends
  };
  const CCase cases[] = {
      {"nothing made", 0, {}},
      {"every object deleted while open",
       3,
       {EEnd::BeforeClose, EEnd::BeforeClose, EEnd::BeforeClose}},
      {"every object outlives the reservation", 2, {EEnd::AfterClose, EEnd::AfterClose}},
      {"some before, some after", 3, {EEnd::AfterClose, EEnd::BeforeClose, EEnd::AfterClose}},
      {"the last deleted on another thread", 2, {EEnd::BeforeClose, EEnd::OnAnotherThread}},
      {"the room filled",
       4,
       {EEnd::AfterClose, EEnd::AfterClose, EEnd::AfterClose, EEnd::AfterClose}},
  };
  for (const CCase& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t before = CSlotReservation::getBlocksHeld();
    std::vector<std::pair<CSmall*, EEnd>> kept;
    {
      const CSlotReservation room(SlotSize, 4);
      EXPECT_EQ(CSlotReservation::getBlocksHeld(), before + 1);
      for (size_t i = 0; i < c.made; ++i) {
        auto* object = new CSmall(uint8_t(i));
        if (c.ends[i] == EEnd::BeforeClose)
          delete object;
        else
          kept.emplace_back(object, c.ends[i]);
      }
    }
    EXPECT_EQ(CSlotReservation::getBlocksHeld(), before + (kept.empty() ? 0 : 1));
    for (const auto& [object, end] : kept) {
      EXPECT_EQ(CSlotReservation::getBlocksHeld(), before + 1);
      if (end == EEnd::OnAnotherThread)
        std::thread([object = object] { delete object; }).join();
      else
        delete object;
    }
    EXPECT_EQ(CSlotReservation::getBlocksHeld(), before);
  }
}

TEST(SlotReservation, OnlyTheOpeningThreadTakesTheRoomAndAnInnerOneStandsInForIt) {
  const CSlotReservation outer(SlotSize, 2);
  // Another thread makes from the heap; it may end its object while the room is open.
  std::thread([] { delete new CSmall(1); }).join();
  EXPECT_EQ(outer.getRoomLeft(), 2u);
  std::unique_ptr<CSmall> inInner, inOuter;
  {
    const CSlotReservation inner(SlotSize, 1);
    inInner.reset(new CSmall(2));
    EXPECT_EQ(inner.getRoomLeft(), 0u);
    EXPECT_EQ(outer.getRoomLeft(), 2u);
  }
  inOuter.reset(new CSmall(3));
  EXPECT_EQ(outer.getRoomLeft(), 1u);
}

}  // namespace
