// The scene's index of instances by name: several instances under one name keep the order they
// were filed in through every removal, and a name leaves the index with its last instance.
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

struct CStep {
  bool files;  // file under the name, or unfile
  int who;
  const char* name = "";  // the instance's name when it is filed
};

struct CCase {
  const char* what;
  std::vector<CStep> steps;
  std::vector<int> underA;
};

// Instances 1 to 4, filed and unfiled as the steps say.
class CIndexed {
 public:
  CInstance* operator()(int n) { return &boxes.at(size_t(n)); }
  std::vector<CInstance*> operator()(const std::vector<int>& ns) {
    std::vector<CInstance*> out;
    for (int n : ns) out.push_back((*this)(n));
    return out;
  }
  void run(const std::vector<CStep>& steps) {
    for (const CStep& step : steps) {
      if (step.files) {
        (*this)(step.who)->setName(step.name);
        index.file((*this)(step.who));
      } else {
        index.unfile((*this)(step.who));
      }
    }
  }

  CNameIndex index;

 private:
  std::array<EngineTest::CBoxInstance, 5> boxes;
};

class NameIndexTest : public ::testing::TestWithParam<CCase> {};

TEST_P(NameIndexTest, KeepsTheOrderOfFiling) {
  CIndexed indexed;
  indexed.run(GetParam().steps);
  std::vector<CInstance*> found{indexed(4)};
  indexed.index.find("a", found);
  EXPECT_EQ(found, indexed(GetParam().underA)) << GetParam().what;
  indexed.index.find("absent", found);
  EXPECT_TRUE(found.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, NameIndexTest,
    ::testing::Values(
        CCase{"one", {{true, 1, "a"}}, {1}},
        CCase{"three in order", {{true, 1, "a"}, {true, 2, "a"}, {true, 3, "a"}}, {1, 2, 3}},
        CCase{"other names apart", {{true, 1, "b"}, {true, 2, "a"}, {true, 3, "ab"}}, {2}},
        CCase{"the first removed",
              {{true, 1, "a"}, {true, 2, "a"}, {true, 3, "a"}, {false, 1}},
              {2, 3}},
        CCase{"a middle one removed",
              {{true, 1, "a"}, {true, 2, "a"}, {true, 3, "a"}, {false, 2}},
              {1, 3}},
        CCase{"the last removed, then another filed after the rest",
              {{true, 1, "a"}, {true, 2, "a"}, {true, 3, "a"}, {false, 3}, {true, 3, "a"}},
              {1, 2, 3}},
        CCase{"removed, then filed again at the end",
              {{true, 1, "a"}, {true, 2, "a"}, {false, 1}, {true, 1, "a"}},
              {2, 1}},
        CCase{"filed twice: once", {{true, 1, "a"}, {true, 2, "a"}, {true, 1, "a"}}, {1, 2}},
        CCase{"filed twice, removed once: gone",
              {{true, 1, "a"}, {true, 2, "a"}, {true, 1, "a"}, {false, 1}},
              {2}},
        CCase{"all removed", {{true, 1, "a"}, {true, 2, "a"}, {false, 2}, {false, 1}}, {}},
        CCase{"filed under another name first", {{true, 1, "b"}, {false, 1}, {true, 1, "a"}}, {1}},
        CCase{"an instance not filed: nothing goes", {{true, 1, "a"}, {false, 2}}, {1}}));

TEST(NameIndex, FindsTheFirstAcceptedAndClears) {
  CIndexed indexed;
  indexed.index.reserve(4);
  indexed.run({{true, 1, "a"}, {true, 2, "a"}, {true, 3, "a"}});
  const auto after = [&](int n) {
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
  indexed.index.clear();
  std::vector<CInstance*> found;
  indexed.index.find("a", found);
  EXPECT_TRUE(found.empty());
}

}  // namespace
