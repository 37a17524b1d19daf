#include <gtest/gtest.h>

#include <future>
#include <memory>

#include "util/seven_zip/buffers.h"
#include "util/seven_zip/tasks.h"

// A large buffer's room is made ready ahead of its writes by other threads, which write into it
// as they do: the writer must find each piece it reaches made, take a piece no thread has taken
// yet itself, and find nothing it wrote changed afterwards; room outside what was asked for is
// never touched.
namespace {

constexpr size_t Piece = Util::CRoomAhead::Piece;
constexpr uint8_t Untouched = 0xab, Written = 0x5c;

// Bytes at the start of every page of [from, to) a helper made ready (it writes a zero there).
bool pagesMade(const uint8_t* bytes, size_t from, size_t to) {
  for (size_t at = from; at < to; at += 4096)
    if (bytes[at] != 0) return false;
  return true;
}

bool allAre(const uint8_t* bytes, size_t from, size_t to, uint8_t value) {
  for (size_t at = from; at < to; ++at)
    if (bytes[at] != value) return false;
  return true;
}

// The tasks' one helper thread is held busy until release(): queued pieces wait for the writer.
class CBusyHelper {
 public:
  explicit CBusyHelper(Util::CSevenZipTasks& tasks) {
    // Shared with the job, which may still be inside set_value when the wait below returns.
    auto started = std::make_shared<std::promise<void>>();
    std::future<void> running = started->get_future();
    std::shared_future<void> go = held.get_future().share();
    tasks.queueJob([started, go] {
      started->set_value();
      go.wait();
    });
    running.wait();
  }
  ~CBusyHelper() { release(); }
  void release() {
    if (!released) held.set_value();
    released = true;
  }

 private:
  std::promise<void> held;
  bool released = false;
};

}  // namespace

TEST(SevenZipRoomAhead, TheWriterTakesThePiecesItReachesAndNoHelperWritesAfterIt) {
  // Room from an odd place, past bytes already written, ending inside its third piece.
  const size_t from = 12345, end = from + 2 * Piece + 777, size = end + 4096;
  std::unique_ptr<uint8_t[]> bytes(new uint8_t[size]);
  std::fill(bytes.get(), bytes.get() + size, Untouched);
  Util::CSevenZipTasks tasks(2);
  CBusyHelper busy(tasks);
  {
    Util::CRoomAhead room(tasks);
    room.start(bytes.get(), from, end);
    room.queueUntil(from + Piece + 1);  // two pieces
    EXPECT_EQ(room.queuedEnd(), from + 2 * Piece);
    // The helper is busy: the writer makes the first piece itself, and that one alone.
    room.waitFor(from + 100);
    EXPECT_TRUE(pagesMade(bytes.get(), from, from + Piece));
    EXPECT_TRUE(allAre(bytes.get(), from + Piece, from + Piece + 4096, Untouched));
    std::fill(bytes.get() + from, bytes.get() + from + Piece, Written);
    // A wait reaching into the second piece makes it; the first stays as written.
    room.waitFor(from + Piece + 1);
    EXPECT_TRUE(pagesMade(bytes.get(), from + Piece, from + 2 * Piece));
    EXPECT_TRUE(allAre(bytes.get(), from, from + Piece, Written));
    std::fill(bytes.get() + from + Piece, bytes.get() + from + 2 * Piece, Written);
    // The rest is queued, and may be taken by the helper once it is free: the room is all made
    // by the time it is gone.
    room.queueUntil(size);
    EXPECT_EQ(room.queuedEnd(), end);
    busy.release();
  }
  EXPECT_TRUE(pagesMade(bytes.get(), from + 2 * Piece, end));
  EXPECT_TRUE(allAre(bytes.get(), from, from + 2 * Piece, Written));
  EXPECT_TRUE(allAre(bytes.get(), 0, from, Untouched));
  EXPECT_TRUE(allAre(bytes.get(), end, size, Untouched));
}

// Waits for what was never queued, or before the room starts, return at once; a room never
// started touches nothing.
TEST(SevenZipRoomAhead, WaitsBeyondWhatWasQueuedDoNotBlock) {
  std::unique_ptr<uint8_t[]> bytes(new uint8_t[Piece + 8192]);
  std::fill(bytes.get(), bytes.get() + Piece + 8192, Untouched);
  Util::CSevenZipTasks tasks(2);
  CBusyHelper busy(tasks);
  {
    Util::CRoomAhead never(tasks);
    never.queueUntil(Piece);
    never.waitFor(Piece);
    EXPECT_EQ(never.queuedEnd(), 0u);
  }
  Util::CRoomAhead room(tasks);
  room.start(bytes.get(), 8192, 8192 + Piece);
  room.waitFor(8192 + Piece);  // nothing queued: nothing made
  room.waitFor(100);
  EXPECT_TRUE(allAre(bytes.get(), 0, Piece + 8192, Untouched));
  busy.release();
}

// A room started again first makes what is still queued of the earlier one: no helper is left
// with a piece of it, to write there or to mark it made, once the new room is under way.
TEST(SevenZipRoomAhead, StartingAgainFinishesTheEarlierRoomFirst) {
  const size_t size = 2 * Piece;
  std::unique_ptr<uint8_t[]> earlier(new uint8_t[size]), later(new uint8_t[size]);
  std::fill(earlier.get(), earlier.get() + size, Untouched);
  std::fill(later.get(), later.get() + size, Untouched);
  Util::CSevenZipTasks tasks(2);
  CBusyHelper busy(tasks);
  Util::CRoomAhead room(tasks);
  room.start(earlier.get(), 0, size);
  room.queueUntil(size);
  room.start(later.get(), 0, size);
  EXPECT_TRUE(pagesMade(earlier.get(), 0, size));
  EXPECT_TRUE(allAre(later.get(), 0, size, Untouched));
  room.queueUntil(Piece);
  room.waitFor(Piece);
  EXPECT_TRUE(pagesMade(later.get(), 0, Piece));
  EXPECT_TRUE(allAre(later.get(), Piece, size, Untouched));
  busy.release();
}
