// The scene's index of instances by name: several instances under one name keep the order they
// were filed in through every removal, and a name leaves the index with its last instance.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/name_index.h"

namespace {

using Engine::CInstance;
using Engine::CNameIndex;

// Stand-ins: the index never looks into an instance.
CInstance* instance(int n) { return reinterpret_cast<CInstance*>(uintptr_t(n) * 16); }

std::vector<CInstance*> instances(std::initializer_list<int> ns) {
  std::vector<CInstance*> out;
  for (int n : ns) out.push_back(instance(n));
  return out;
}

struct CStep {
  bool files;  // file, or unfile
  const char* name;
  int who;
};

struct CCase {
  const char* what;
  std::vector<CStep> steps;
  std::vector<CInstance*> underA;
};

class NameIndexTest : public ::testing::TestWithParam<CCase> {};

TEST_P(NameIndexTest, KeepsTheOrderOfFiling) {
  CNameIndex index;
  for (const CStep& step : GetParam().steps) {
    if (step.files)
      index.file(step.name, instance(step.who));
    else
      index.unfile(step.name, instance(step.who));
  }
  std::vector<CInstance*> found{instance(99)};
  index.find("a", found);
  EXPECT_EQ(found, GetParam().underA) << GetParam().what;
  index.find("absent", found);
  EXPECT_TRUE(found.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, NameIndexTest,
    ::testing::Values(CCase{"one", {{true, "a", 1}}, instances({1})},
                      CCase{"three in order",
                            {{true, "a", 1}, {true, "a", 2}, {true, "a", 3}},
                            instances({1, 2, 3})},
                      CCase{"other names apart",
                            {{true, "b", 1}, {true, "a", 2}, {true, "ab", 3}},
                            instances({2})},
                      CCase{"the first removed",
                            {{true, "a", 1}, {true, "a", 2}, {true, "a", 3}, {false, "a", 1}},
                            instances({2, 3})},
                      CCase{"a middle one removed",
                            {{true, "a", 1}, {true, "a", 2}, {true, "a", 3}, {false, "a", 2}},
                            instances({1, 3})},
                      CCase{"the last removed, then filed again at the end",
                            {{true, "a", 1}, {true, "a", 2}, {false, "a", 1}, {true, "a", 1}},
                            instances({2, 1})},
                      CCase{"every filing of one instance goes",
                            {{true, "a", 1}, {true, "a", 2}, {true, "a", 1}, {false, "a", 1}},
                            instances({2})},
                      CCase{"all removed",
                            {{true, "a", 1}, {true, "a", 2}, {false, "a", 2}, {false, "a", 1}},
                            instances({})},
                      CCase{"removed under another name: stays",
                            {{true, "a", 1}, {false, "b", 1}, {false, "absent", 1}},
                            instances({1})},
                      CCase{"an instance not filed: nothing goes",
                            {{true, "a", 1}, {false, "a", 2}},
                            instances({1})}));

TEST(NameIndex, FindsTheFirstAcceptedAndClears) {
  CNameIndex index;
  index.reserve(4);
  for (int n : {1, 2, 3}) index.file("a", instance(n));
  const auto after = [](int n) { return [n](CInstance* i) { return i > instance(n); }; };
  EXPECT_EQ(index.findFirst("a", after(0)), instance(1));
  EXPECT_EQ(index.findFirst("a", after(1)), instance(2));
  EXPECT_EQ(index.findFirst("a", after(3)), nullptr);
  EXPECT_EQ(index.findFirst("b", after(0)), nullptr);
  index.clear();
  std::vector<CInstance*> found;
  index.find("a", found);
  EXPECT_TRUE(found.empty());
}

}  // namespace
