#include "util/stream/storage.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <thread>

namespace {

// Kinds of bookkeeping, each with its own block kept per thread.
template <int>
struct CKindTag;
using TElement = uint64_t;
template <int kind>
using TKind = Util::CKeptVector<TElement, CKindTag<kind>>;

constexpr size_t KeptElements = Util::StreamStorage::KeptBytes / sizeof(TElement);
constexpr size_t TakenElements = TKind<0>::TakenBytes / sizeof(TElement);

// Grows a vector of the kind to a full kept block (address space only: nothing is written) and
// gives it back to the thread.
template <int kind>
void giveBackFullBlock() {
  TKind<kind> vector;
  vector.reserve(KeptElements);
  vector.giveBack();
}

// Whether a vector of the kind, grown past TakenBytes, took up the thread's block.
template <int kind>
bool tookKeptBlock(TKind<kind>& vector) {
  vector.reserve(TakenElements);
  return vector.capacity() == KeptElements;
}

// Each case runs on a thread of its own: what a thread keeps starts empty there.
template <class F>
void onNewThread(F run) {
  std::thread thread(run);
  thread.join();
}

TEST(StreamStorageTest, AKindGivenBackLastIsKeptWhenTheThreadsTotalIsFull) {
  static_assert(Util::StreamStorage::ThreadKeptBytes / Util::StreamStorage::KeptBytes == 2,
                "the kinds below fill the thread's total exactly");
  onNewThread([] {
    giveBackFullBlock<1>();
    giveBackFullBlock<2>();
    // The kind a thread used last is the one its next stream uses: a read after a write.
    giveBackFullBlock<3>();
    // Taken up all at once: a vector gives its block back as it goes.
    TKind<1> first;
    TKind<2> second;
    TKind<3> third;
    EXPECT_TRUE(tookKeptBlock(third));
    // The kind kept longest gave way, the other stays.
    EXPECT_FALSE(tookKeptBlock(first));
    EXPECT_TRUE(tookKeptBlock(second));
  });
}

// A read of some 1.6M objects records what it made in 40 bytes an object, in a block grown to
// 2^21 of them (80 MB), beside an id table of 2^21 entries of 32 bytes (64 MB). Kept whole, the
// next such read touches no fresh pages for either.
TEST(StreamStorageTest, TheBookkeepingOfALargeReadIsKeptWhole) {
  struct CRecord {
    uint64_t words[5];
  };
  struct CRecordTag;
  using TRecords = Util::CKeptVector<CRecord, CRecordTag>;
  using TTable = TKind<1>;
  static constexpr size_t records = size_t(1) << 21;
  static constexpr size_t entries = records * 32 / sizeof(TElement);
  onNewThread([] {
    {
      TTable table;
      table.reserve(entries);
      TRecords made;
      made.reserve(records);
    }
    TTable table;
    table.reserve(TakenElements);
    EXPECT_EQ(table.capacity(), entries);
    TRecords made;
    made.reserve(TRecords::TakenBytes / sizeof(CRecord) + 1);
    EXPECT_EQ(made.capacity(), records);
  });
}

TEST(StreamStorageTest, AKindTakesUpItsOwnBlockAgainAfterEveryUse) {
  onNewThread([] {
    for (int round = 0; round < 3; ++round) {
      giveBackFullBlock<1>();
      giveBackFullBlock<2>();
      giveBackFullBlock<3>();
      giveBackFullBlock<4>();
      TKind<4> fourth;
      EXPECT_TRUE(tookKeptBlock(fourth)) << "round " << round;
    }
  });
}

TEST(StreamStorageTest, ABlockTakenUpKeepsWhatTheVectorHeld) {
  onNewThread([] {
    giveBackFullBlock<1>();
    TKind<1> vector;
    for (TElement i = 0; i < TakenElements; ++i) vector.push_back(i * 3);
    ASSERT_EQ(vector.capacity(), KeptElements);
    for (TElement i = 0; i < TakenElements; ++i) ASSERT_EQ(vector[size_t(i)], i * 3);
  });
}

}  // namespace
