/*
 * Checks pointers that watch an object without owning it and read null once it dies. Observers of
 * one target share a counted proxy, reached through getObsProxy(); it appears with the first
 * observer and is detached from the target when the last one goes. Tests read the proxy's count to
 * see who holds it.
 */
#include "util/base/obs_ptr.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using Util::CObsPtr;
using Util::CObsPtrTarget;

struct CTarget : CObsPtrTarget {
  int value = 42;
};

// The observable base second, as textures have it.
struct CFirst {
  virtual ~CFirst() = default;
  int a = 1;
};
struct CSecondBaseTarget : CFirst, CObsPtrTarget {
  int value = 9;
};

TEST(ObsPtr, EmptyReadsNull) {
  CObsPtr<CTarget> p;
  EXPECT_TRUE(p.isNull());
  EXPECT_EQ(p.get(), nullptr);
  p = nullptr;
  EXPECT_TRUE(p.isNull());
}

TEST(ObsPtr, ObserversShareOneProxyAndReadNullAfterTheTargetDies) {
  auto target = std::make_unique<CTarget>();
  CObsPtr<CTarget> a;
  a = target.get();
  CObsPtr<CTarget> b(a);
  CObsPtr<CTarget> c;
  c = target.get();
  Util::CObsPtrProxy* proxy = target->getObsProxy();
  ASSERT_NE(proxy, nullptr);
  // One count for each of a, b and c: the target's own link to the proxy adds none.
  EXPECT_EQ(proxy->getRefCount(), 3);
  EXPECT_EQ(a->value, 42);
  EXPECT_EQ(c.get(), target.get());

  target.reset();
  EXPECT_TRUE(a.isNull());
  EXPECT_TRUE(b.isNull());
  EXPECT_EQ(c.get(), nullptr);
  // The observers release the proxy afterwards without touching the dead target
  // (a fault here shows under the address sanitizer or as a crash).
}

TEST(ObsPtr, LastObserverGoneLeavesTargetWithoutProxyAndReobservationMakesANewOne) {
  CTarget target;
  {
    CObsPtr<CTarget> a(&target);
    EXPECT_NE(target.getObsProxy(), nullptr);
  }
  EXPECT_EQ(target.getObsProxy(), nullptr);
  CObsPtr<CTarget> again(&target);
  ASSERT_NE(target.getObsProxy(), nullptr);
  EXPECT_EQ(target.getObsProxy()->getRefCount(), 1);
  EXPECT_EQ(again.get(), &target);
}

TEST(ObsPtr, ReassignmentMovesToTheOtherTarget) {
  CTarget one, two;
  CObsPtr<CTarget> p(&one);
  p = &two;
  EXPECT_EQ(one.getObsProxy(), nullptr);
  EXPECT_EQ(p.get(), &two);
  // Assigning the target already observed must leave the count at 1, not add a second.
  p = &two;
  EXPECT_EQ(two.getObsProxy()->getRefCount(), 1);
}

// CObsPtrTarget is the second base here, so its address differs from the object's and get() has to
// adjust the pointer back.
TEST(ObsPtr, ConvertsBackFromATargetBaseThatIsNotFirst) {
  auto target = std::make_unique<CSecondBaseTarget>();
  CObsPtr<CSecondBaseTarget> p(target.get());
  EXPECT_EQ(p.get(), target.get());
  EXPECT_EQ(p->value, 9);
  target.reset();
  EXPECT_EQ(p.get(), nullptr);
}

// A copy that took over the proxy pointer would have two targets claiming one proxy.
TEST(ObsPtr, CopiedTargetIsNotObserved) {
  CTarget original;
  CObsPtr<CTarget> p(&original);
  CTarget copy(original);
  EXPECT_EQ(copy.getObsProxy(), nullptr);
}

}  // namespace
