// CTest takes a test program that ends with status 0 as passed, skipped tests and all, and its
// SKIP_REGULAR_EXPRESSION would take a failed run that also skipped as skipped. The program ends
// with the status CTest is told means skipped only when tests were skipped and none failed.
#include <gtest/gtest.h>

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  const int result = RUN_ALL_TESTS();
  if (result == 0 && testing::UnitTest::GetInstance()->skipped_test_count() > 0)
    return QARVEL_SKIPPED_STATUS;
  return result;
}
