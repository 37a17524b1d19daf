// The scene's index of instances by name: several instances under one name keep the order they
// were filed in through every removal, filed at once or queued and filed together, and a name
// leaves the index with its last instance.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "engine/name_index.h"
#include "engine_test_util.h"

namespace {

using Engine::CInstance;
using Engine::CNameIndex;

// File under the name at once, unfile, queue the filing, file what is queued.
enum EOp { File, Unfile, Queue, Flush };

// Runs short scripts of filing, unfiling, queueing and flushing against a name index and compares
// what it finds with the expected instances, in order. Each case is plain data: CIndexed::run
// carries out its steps on numbered box instances, and the parameterised test then looks up "a".
// Two further tests compare queued filing with immediate filing on a large set, and cover
// findFirst and clear. The index hands back pointers to the instances, so the tests compare
// identity as well as order.
struct CStep {
  EOp op;
  int who = 0;
  const char* name = "";  // the instance's name when it is filed or queued
};

struct CCase {
  const char* what;
  std::vector<CStep> steps;
  // Instance numbers expected under "a", in the order find must return them; empty when nothing
  // may be left.
  std::vector<int> underA;
};

// Instances 1 to 4, filed and unfiled as the steps say.
class CIndexed {
 public:
  // at() throws for a number outside 0 to 4, so a mistyped step fails instead of touching foreign
  // memory.
  CInstance* operator()(int n) { return &boxes.at(size_t(n)); }
  std::vector<CInstance*> operator()(const std::vector<int>& ns) {
    std::vector<CInstance*> out;
    for (int n : ns) out.push_back((*this)(n));
    return out;
  }
  // The name is set before the instance is handed to the index, which files by it. In the cases,
  // an instance takes a different name only after it has been unfiled.
  void run(const std::vector<CStep>& steps) {
    for (const CStep& step : steps) {
      if (step.op == File || step.op == Queue) (*this)(step.who)->setName(step.name);
      if (step.op == File) index.file((*this)(step.who));
      if (step.op == Queue) index.queueFiling((*this)(step.who));
      if (step.op == Unfile) index.unfile((*this)(step.who));
      if (step.op == Flush) index.flushFilings();
    }
  }

  CNameIndex index;

 private:
  // Five elements let the numbers 1 to 4 serve directly as indices; element 0 is a spare.
  std::array<EngineTest::CBoxInstance, 5> boxes;
};

class NameIndexTest : public ::testing::TestWithParam<CCase> {};

TEST_P(NameIndexTest, KeepsTheOrderOfFiling) {
  CIndexed indexed;
  indexed.run(GetParam().steps);
  // Instance 4 appears in no case, so it would show up in the comparison if find appended to the
  // vector instead of replacing its contents. The lookup of an absent name must likewise empty it.
  std::vector<CInstance*> found{indexed(4)};
  indexed.index.find("a", found);
  EXPECT_EQ(found, indexed(GetParam().underA)) << GetParam().what;
  indexed.index.find("absent", found);
  EXPECT_TRUE(found.empty());
}

// Names "b" and "ab" check that the whole name is matched, not its beginning. Order follows the
// moment of filing, not of queueing: with 2 filed, 1 queued, a flush and then 3 filed, the result
// is 2, 1, 3. An instance already filed keeps its place when it is filed or flushed again.
INSTANTIATE_TEST_SUITE_P(
    Sequences, NameIndexTest,
    ::testing::Values(
        CCase{"one", {{File, 1, "a"}}, {1}},
        CCase{"three in order", {{File, 1, "a"}, {File, 2, "a"}, {File, 3, "a"}}, {1, 2, 3}},
        CCase{"other names apart", {{File, 1, "b"}, {File, 2, "a"}, {File, 3, "ab"}}, {2}},
        CCase{"the first removed",
              {{File, 1, "a"}, {File, 2, "a"}, {File, 3, "a"}, {Unfile, 1}},
              {2, 3}},
        CCase{"a middle one removed",
              {{File, 1, "a"}, {File, 2, "a"}, {File, 3, "a"}, {Unfile, 2}},
              {1, 3}},
        CCase{"the last removed, then another filed after the rest",
              {{File, 1, "a"}, {File, 2, "a"}, {File, 3, "a"}, {Unfile, 3}, {File, 3, "a"}},
              {1, 2, 3}},
        CCase{"removed, then filed again at the end",
              {{File, 1, "a"}, {File, 2, "a"}, {Unfile, 1}, {File, 1, "a"}},
              {2, 1}},
        CCase{"filed twice: once", {{File, 1, "a"}, {File, 2, "a"}, {File, 1, "a"}}, {1, 2}},
        CCase{"filed twice, removed once: gone",
              {{File, 1, "a"}, {File, 2, "a"}, {File, 1, "a"}, {Unfile, 1}},
              {2}},
        CCase{"all removed", {{File, 1, "a"}, {File, 2, "a"}, {Unfile, 2}, {Unfile, 1}}, {}},
        CCase{"filed under another name first", {{File, 1, "b"}, {Unfile, 1}, {File, 1, "a"}}, {1}},
        CCase{"an instance not filed: nothing goes", {{File, 1, "a"}, {Unfile, 2}}, {1}},
        CCase{"queued: filed at the flush in their order",
              {{Queue, 1, "a"}, {Queue, 2, "b"}, {Queue, 3, "a"}, {Flush}},
              {1, 3}},
        CCase{"queued: nothing filed before the flush", {{Queue, 1, "a"}, {Queue, 2, "a"}}, {}},
        CCase{"queued after those filed at once",
              {{File, 2, "a"}, {Queue, 1, "a"}, {Flush}, {File, 3, "a"}},
              {2, 1, 3}},
        CCase{"queued, then unfiled: never filed",
              {{Queue, 1, "a"}, {Queue, 2, "a"}, {Unfile, 1}, {Flush}},
              {2}},
        CCase{"queued, unfiled, then filed at once: filed",
              {{Queue, 1, "a"}, {Unfile, 1}, {File, 1, "a"}, {Flush}},
              {1}},
        CCase{"queued, then filed at once: filed once",
              {{Queue, 1, "a"}, {Queue, 2, "a"}, {File, 1, "a"}, {Flush}},
              {1, 2}},
        CCase{"queued while filed: filed once",
              {{File, 1, "a"}, {Queue, 1, "a"}, {Queue, 2, "a"}, {Flush}},
              {1, 2}}));

// Many filings queued and flushed at once, into a table that grows on the way, find what
// filing them one by one finds: each name's instances in the order they were queued.
TEST(NameIndex, QueuedFilingsFindWhatFilingsOneByOneFind) {
  constexpr int Count = 1000;
  // Both vectors get their full size here and are not resized later, so the pointers given to the
  // indexes stay valid.
  std::vector<EngineTest::CBoxInstance> oneByOne(Count), queued(Count);
  CNameIndex filedIndex, queuedIndex;
  // 151 is prime and does not divide 7919, so any 151 consecutive numbers produce every name once,
  // in scattered order: 0, 67, 134, 50 and so on. A thousand instances give each name six or
  // seven.
  auto nameOf = [](int n) { return "n" + std::to_string((n * 7919) % 151); };
  for (int n = 0; n < Count; ++n) {
    oneByOne[size_t(n)].setName(nameOf(n));
    queued[size_t(n)].setName(nameOf(n));
    filedIndex.file(&oneByOne[size_t(n)]);
    queuedIndex.queueFiling(&queued[size_t(n)]);
  }
  queuedIndex.flushFilings();
  // The two indexes point into different vectors, so pointers are turned into element positions
  // before comparing. Name n0 should give 0, 151, 302 and so on up to 906. The casts make the
  // subtraction count whole box instances.
  auto positions = [](const std::vector<CInstance*>& found, const CInstance* first) {
    std::vector<std::ptrdiff_t> out;
    for (const CInstance* instance : found)
      out.push_back(static_cast<const EngineTest::CBoxInstance*>(instance) -
                    static_cast<const EngineTest::CBoxInstance*>(first));
    return out;
  };
  for (int name = 0; name < 151; ++name) {
    std::vector<CInstance*> expected, found;
    filedIndex.find("n" + std::to_string(name), expected);
    queuedIndex.find("n" + std::to_string(name), found);
    // Two empty results would compare equal, so this makes sure there was something to compare.
    EXPECT_FALSE(found.empty());
    EXPECT_EQ(positions(found, queued.data()), positions(expected, oneByOne.data())) << name;
  }
}

TEST(NameIndex, FindsTheFirstAcceptedAndClears) {
  CIndexed indexed;
  indexed.index.reserve(4);
  indexed.run({{File, 1, "a"}, {File, 2, "a"}, {File, 3, "a"}});
  // Builds a filter that refuses instances 1 to n: after(0) accepts the first one filed, after(1)
  // moves on to the second, and after(3) refuses all three, so findFirst returns null.
  const auto after = [&](int n) {
    // n is captured by value because it is gone once the outer lambda returns.
    return [&indexed, n](CInstance* i) {
      for (int k = 1; k <= n; ++k)
        if (i == indexed(k)) return false;
      return true;
    };
  };
  EXPECT_EQ(indexed.index.findFirst("a", after(0)), indexed(1));
  EXPECT_EQ(indexed.index.findFirst("a", after(1)), indexed(2));
  EXPECT_EQ(indexed.index.findFirst("a", after(3)), nullptr);
  EXPECT_EQ(indexed.index.findFirst("b", after(0)), nullptr);
  indexed(4)->setName("a");
  // Left in the queue on purpose, so that clear meets both filed and waiting instances.
  indexed.index.queueFiling(indexed(4));
  indexed.index.clear();
  // What was queued goes with the rest.
  indexed.index.flushFilings();
  std::vector<CInstance*> found;
  indexed.index.find("a", found);
  EXPECT_TRUE(found.empty());
}

}  // namespace
