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
  static_assert(Util::StreamStorage::ThreadKeptBytes / Util::StreamStorage::KeptBytes == 3,
                "the kinds below fill the thread's total exactly");
  onNewThread([] {
    giveBackFullBlock<1>();
    giveBackFullBlock<2>();
    giveBackFullBlock<3>();
    // The kind a thread used last is the one its next stream uses: a read after a write.
    giveBackFullBlock<4>();
    // Taken up all at once: a vector gives its block back as it goes.
    TKind<1> first;
    TKind<2> second;
    TKind<3> third;
    TKind<4> fourth;
    EXPECT_TRUE(tookKeptBlock(fourth));
    // The kind kept longest gave way, the others stay.
    EXPECT_FALSE(tookKeptBlock(first));
    EXPECT_TRUE(tookKeptBlock(second));
    EXPECT_TRUE(tookKeptBlock(third));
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
