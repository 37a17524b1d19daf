/*
 * Checks intrusive reference counting: the smart pointer, the counter it drives and the creator
 * that is told when use starts and ends. The count lives in the object, so copies of a pointer and
 * raw pointers assigned to new ones all act on the same number. Most tests hand the tracked
 * objects an int that rises on construction and falls on destruction, then compare it with the
 * count after each scope closes. Creator tests record or react to the callbacks made between
 * counts 1 and 2.
 */
#include "util/base/smart_ptr.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Util::CRefCounter;
using Util::CRefCounterCreator;
using Util::CSmartPtr;

// Counts live instances so that deletions can be observed.
struct CTracked : CRefCounter {
  explicit CTracked(int* counter) : live(counter) { ++*live; }
  ~CTracked() override { --*live; }
  int* live;
  CSmartPtr<CTracked> next;
};

// A class whose counter is not its first base, like models and pixel shaders.
struct CFirstBase {
  virtual ~CFirstBase() = default;
  int padding = 7;
};
// The counter is the second base, so deleting through it reaches the whole object only because of
// the virtual destructor.
struct CLaterCounted : CFirstBase, CRefCounter {
  explicit CLaterCounted(int* counter) : live(counter) { ++*live; }
  ~CLaterCounted() override { --*live; }
  int* live;
};

// Stores the count as seen inside the callback, which shows that it has already changed by then: 2
// on use, 1 on disuse.
struct CRecordingCreator : CRefCounterCreator {
  void onUnused(CRefCounter* object) override { events.push_back({'U', object->getRefCount()}); }
  void onUsed(CRefCounter* object) override { events.push_back({'S', object->getRefCount()}); }
  std::vector<std::pair<char, int>> events;
};

TEST(SmartPtr, LastHolderDeletesAndCopiesShareTheCount) {
  int live = 0;
  {
    CSmartPtr<CTracked> a(new CTracked(&live));
    EXPECT_EQ(a->getRefCount(), 1);
    {
      CSmartPtr<CTracked> b(a);
      CSmartPtr<CTracked> c;
      c = b;
      EXPECT_EQ(a->getRefCount(), 3);
    }
    EXPECT_EQ(a->getRefCount(), 1);
    EXPECT_EQ(live, 1);
  }
  EXPECT_EQ(live, 0);
}

TEST(SmartPtr, ActsOnTheCounterBaseWhereverItSits) {
  int live = 0;
  {
    CSmartPtr<CLaterCounted> p(new CLaterCounted(&live));
    CSmartPtr<CLaterCounted> q = p;
    EXPECT_EQ(p->getRefCount(), 2);
    EXPECT_EQ(p->padding, 7);
  }
  EXPECT_EQ(live, 0);
}

TEST(SmartPtr, SelfAssignmentChangesNothing) {
  int live = 0;
  CRecordingCreator creator;
  CSmartPtr<CTracked> p(new CTracked(&live));
  p->setCreator(&creator);
  // Adding a count and then dropping it would end at 1 too, but would pass through 2 and call the
  // creator. The empty event list rules that out.
  p = p;
  p = p.get();
  EXPECT_EQ(p->getRefCount(), 1);
  EXPECT_TRUE(creator.events.empty());
  p->setCreator(nullptr);
}

// The old object holds the only count on the new one: releasing first would free it.
TEST(SmartPtr, AssigningFromInsideTheHeldObjectIsSafe) {
  int live = 0;
  CSmartPtr<CTracked> p(new CTracked(&live));
  p->next = new CTracked(&live);
  p->next->next = new CTracked(&live);
  ASSERT_EQ(live, 3);
  CTracked* second = p->next;
  // The second object goes to 2, then the first is released and deleted, and its next member gives
  // one count back, leaving 1.
  p = p->next;
  EXPECT_EQ(p.get(), second);
  EXPECT_EQ(live, 2);
  EXPECT_EQ(p->getRefCount(), 1);
  p = p->next;
  EXPECT_EQ(live, 1);
  p = nullptr;
  EXPECT_EQ(live, 0);
}

TEST(SmartPtr, ConvertsFromDerivedAndComparesAsPointers) {
  int live = 0;
  struct CDerived : CTracked {
    using CTracked::CTracked;
  };
  CSmartPtr<CDerived> d(new CDerived(&live));
  // The base pointer shares the count inside the object, so the two pointer types together make 2.
  CSmartPtr<CTracked> base = d;
  EXPECT_EQ(d->getRefCount(), 2);
  EXPECT_TRUE(base == d.get());
  CSmartPtr<CTracked> empty;
  EXPECT_TRUE(empty == nullptr);
  EXPECT_FALSE(empty);
}

// The creator keeps one count for itself, so going from 1 to 2 means a first user and going back
// to 1 means the last one has left.
TEST(RefCounterCreator, ToldAtTwoAndBackAtOneOnly) {
  int live = 0;
  CRecordingCreator creator;
  CSmartPtr<CTracked> own(new CTracked(&live));  // the creator's own holder: no call at 1
  own->setCreator(&creator);
  EXPECT_TRUE(creator.events.empty());
  {
    CSmartPtr<CTracked> user1 = own;  // 2: onUsed
    {
      CSmartPtr<CTracked> user2 = own;  // 3: nothing
    }                                   // back to 2: nothing
    ASSERT_EQ(creator.events.size(), 1u);
    EXPECT_EQ(creator.events[0], std::make_pair('S', 2));
  }  // 1: onUnused
  ASSERT_EQ(creator.events.size(), 2u);
  EXPECT_EQ(creator.events[1], std::make_pair('U', 1));
  own->setCreator(nullptr);
}

TEST(RefCounterCreator, WithoutCreatorNothingIsCalledAndTheObjectDies) {
  int live = 0;
  {
    CSmartPtr<CTracked> a(new CTracked(&live));
    CSmartPtr<CTracked> b = a;
  }
  EXPECT_EQ(live, 0);
}

// A manager may drop its own entry from inside onUnused, deleting the object there.
TEST(RefCounterCreator, CreatorMayDeleteTheObjectInsideOnUnused) {
  struct CDroppingCreator : CRefCounterCreator {
    // Runs while the user's release is still in progress: the count drops from 1 to 0 and the
    // object is deleted here. The release therefore must not touch the object once this callback
    // returns.
    void onUnused(CRefCounter*) override { table = nullptr; }
    void onUsed(CRefCounter*) override {}
    CSmartPtr<CTracked> table;
  };
  int live = 0;
  CDroppingCreator creator;
  creator.table = new CTracked(&live);
  creator.table->setCreator(&creator);
  { CSmartPtr<CTracked> user = creator.table.get(); }
  EXPECT_EQ(live, 0);
  EXPECT_EQ(creator.table.get(), nullptr);
}

TEST(RefCounter, CopyStartsUnheldWithoutCreator) {
  int live = 0;
  CRecordingCreator creator;
  CSmartPtr<CTracked> a(new CTracked(&live));
  a->setCreator(&creator);
  // The count belongs to the holders of one object, and nobody holds the copy yet. A copied count
  // would never be released.
  CTracked copy(*a);
  EXPECT_EQ(copy.getRefCount(), 0);
  EXPECT_EQ(copy.getCreator(), nullptr);
  a->setCreator(nullptr);
}

}  // namespace

namespace {

TEST(RefCounter, DestroyingAHeldObjectIsReported) {
  testing::internal::CaptureStderr();
  {
    Util::CRefCounter held;
    // A count taken by hand and never given back, so the destructor runs at 1 and writes its
    // message to stderr.
    held.addRef();
  }
  std::string out = testing::internal::GetCapturedStderr();
  EXPECT_NE(out.find("still held (count 1)"), std::string::npos) << out;

  // Reading the captured text ended the first capture, so the silent case needs its own.
  testing::internal::CaptureStderr();
  { Util::CRefCounter unheld; }
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

}  // namespace
