/*
 * Checks how a resource manager tracks resources by key and caches the released ones within a
 * memory budget. Each test loads resources through the fixture, drops or retakes its smart
 * pointers, and then asks the manager and the set of live keys what became of them. A resource is
 * in use while a user holds it; after the last user lets go it is cached if it may be and fits,
 * and otherwise deleted. Log output is read through the scratch directory fixture.
 */
#include <gtest/gtest.h>

#include <set>

#include "tests/util/files/file_test_support.h"
#include "util/base/rsc_manager.h"

namespace {

// Size and cacheability are set by the test, so budget arithmetic needs no real data. The
// constructor and destructor keep the set of live keys up to date, which lets a test see a
// deletion without touching the deleted object.
class CTestRsc : public Util::CRsc<std::string> {
 public:
  CTestRsc(std::string name, uint32_t bytes, bool canCache = true)
      : key(std::move(name)), size(bytes), cacheable(canCache) {
    alive().insert(key);
  }
  ~CTestRsc() override { alive().erase(key); }
  const std::string& getKey() const override { return key; }
  uint32_t getMemorySize() const override { return size; }
  bool isCacheable() const override { return cacheable; }

  // A set holds a key once, so two live resources with the same key look like one, and the death
  // of either removes it. Tests that ask about survival use distinct keys.
  static std::set<std::string>& alive() {
    static std::set<std::string> keys;
    return keys;
  }

 private:
  std::string key;
  uint32_t size;
  bool cacheable;
};

using Manager = Util::CRscManager<CTestRsc>;
using Ptr = Util::CSmartPtr<CTestRsc>;

class RscManagerTest : public FileTest::CScratchDirTest {
 protected:
  void SetUp() override {
    CScratchDirTest::SetUp();
    // The set is static and outlasts each test, so it starts empty here whatever ran before.
    CTestRsc::alive().clear();
    manager = new Manager;
  }

  // Loads a resource the way a loader does: made, inserted, handed to the user.
  Ptr load(const std::string& key, uint32_t size, bool cacheable = true) {
    // The user's pointer takes its count before insert() adds the one of the in-use table, so a
    // loaded resource stands at 2 and falls to 1 when the user lets go.
    Ptr user(new CTestRsc(key, size, cacheable));
    manager->insert(user.get());
    return user;
  }

  bool alive(const std::string& key) const { return CTestRsc::alive().count(key) != 0; }

  Util::CSmartPtr<Manager> manager;
};

TEST_F(RscManagerTest, WithoutBudgetReleasedResourcesAreDeleted) {
  Ptr a = load("a", 1);
  EXPECT_TRUE(manager->isInUse("a"));
  EXPECT_EQ(manager->find("a"), a.get());
  a = nullptr;
  EXPECT_FALSE(alive("a"));
  EXPECT_EQ(manager->find("a"), nullptr);
}

TEST_F(RscManagerTest, CacheEvictsLeastRecentlyReleasedFirst) {
  manager->setMemoryBudget(10);
  Ptr a = load("a", 4), b = load("b", 4), c = load("c", 4);
  a = nullptr;
  b = nullptr;
  EXPECT_EQ(manager->getCachedSize(), 8u);
  c = nullptr;  // 4 + 4 + 4 > 10: a goes
  EXPECT_FALSE(alive("a"));
  EXPECT_TRUE(manager->isCached("b"));
  EXPECT_TRUE(manager->isCached("c"));
  EXPECT_EQ(manager->getCachedSize(), 8u);
}

TEST_F(RscManagerTest, UncacheableAndOversizedResourcesAreDeletedWithoutEvictingOthers) {
  manager->setMemoryBudget(10);
  Ptr kept = load("kept", 6);
  kept = nullptr;
  // At size 1 it would fit beside the 6 already cached, so only its flag gets it deleted. The next
  // one, at 11, exceeds the whole budget of 10, and evicting others could not make room.
  Ptr uncacheable = load("uncacheable", 1, false);
  Ptr huge = load("huge", 11);
  uncacheable = nullptr;
  huge = nullptr;
  EXPECT_FALSE(alive("uncacheable"));
  EXPECT_FALSE(alive("huge"));
  EXPECT_TRUE(manager->isCached("kept"));
  EXPECT_EQ(manager->getCachedSize(), 6u);
}

TEST_F(RscManagerTest, TakingACachedResourceMovesItBackInUse) {
  manager->setMemoryBudget(10);
  Ptr a = load("a", 4), b = load("b", 3);
  a = nullptr;
  b = nullptr;
  Ptr again = manager->find("a");
  EXPECT_TRUE(manager->isInUse("a"));
  EXPECT_FALSE(manager->isCached("a"));
  EXPECT_EQ(manager->getCachedSize(), 3u);
  EXPECT_EQ(again->getRefCount(), 2) << "the user and the in-use table";
  // Released again: now the most recently released, so b is evicted before it.
  again = nullptr;
  // The cache holds 3 for b and 4 for a. Dropping b leaves exactly 4, which is within the budget.
  manager->setMemoryBudget(4);
  EXPECT_FALSE(alive("b"));
  EXPECT_TRUE(manager->isCached("a"));
}

TEST_F(RscManagerTest, SecondInsertUnderAKeyIsLoggedAndIgnored) {
  Ptr first = load("dup", 1);
  CTestRsc* duplicate = new CTestRsc("dup", 1);
  // The ignored insert leaves ownership with the caller, so this holder is what frees the
  // duplicate.
  Ptr holder(duplicate);
  manager->insert(duplicate);
  EXPECT_EQ(manager->find("dup"), first.get());
  EXPECT_EQ(duplicate->getCreator(), nullptr);
  EXPECT_TRUE(logged("Resource inserted twice : dup"));
  EXPECT_TRUE(logged("===================="));
  EXPECT_TRUE(logged("Inserted resources : "));
  EXPECT_TRUE(logged("dup (in use)"));
}

TEST_F(RscManagerTest, DumpListsInUseThenCachedKeys) {
  manager->setMemoryBudget(5);
  Ptr b = load("b", 1), a = load("a", 1), c = load("c", 1);
  c = nullptr;
  manager->dump();
  // b was loaded before a, so the expected text also proves that keys are sorted.
  EXPECT_NE(log().find("a (in use)\nb (in use)\nc (cached)\n"), std::string::npos) << log();
}

TEST_F(RscManagerTest, LoweringTheBudgetEvictsOldestFirstRaisingEvictsNothing) {
  manager->setMemoryBudget(10);
  Ptr a = load("a", 3), b = load("b", 3), c = load("c", 3);
  a = nullptr;
  b = nullptr;
  c = nullptr;
  manager->setMemoryBudget(20);
  EXPECT_EQ(manager->getCachedSize(), 9u);
  // Evicting a leaves 6, still above 5, so b has to go as well.
  manager->setMemoryBudget(5);
  EXPECT_FALSE(alive("a"));
  EXPECT_FALSE(alive("b"));
  EXPECT_TRUE(alive("c"));
  EXPECT_EQ(manager->getCachedSize(), 3u);
}

TEST_F(RscManagerTest, ResourcesOutlivingTheManagerLoseTheirCreator) {
  manager->setMemoryBudget(10);
  Ptr held = load("held", 1);
  Ptr cachedOne = load("cached", 1);
  cachedOne = nullptr;
  // Destroying the manager deletes what only its cache holds, while a resource with a user just
  // loses the manager's count and its creator link.
  manager = nullptr;
  EXPECT_FALSE(alive("cached"));
  ASSERT_TRUE(alive("held"));
  EXPECT_EQ(held->getCreator(), nullptr);
  EXPECT_EQ(held->getRefCount(), 1);
  held = nullptr;  // must not call the dead manager
  EXPECT_FALSE(alive("held"));
}

TEST_F(RscManagerTest, EnumerationWalksInUseResourcesInKeyOrder) {
  manager->setMemoryBudget(10);
  Ptr b = load("b", 1), a = load("a", 1), c = load("c", 1);
  c = nullptr;
  Util::CEnumeration<CTestRsc> walk = Util::enumeratePtrTable(manager->getInUseTable());
  std::vector<std::string> keys;
  while (walk.hasMore()) keys.push_back(walk.next()->getKey());
  EXPECT_EQ(keys, (std::vector<std::string>{"a", "b"}));
}

}  // namespace
