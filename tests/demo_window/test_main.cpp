// CTest takes a test program that ends with status 0 as passed, skipped tests and all, and its
// SKIP_REGULAR_EXPRESSION would take a failed run that also skipped as skipped. The program ends
// with the status CTest is told means skipped only when tests were skipped and none failed.
//
// Started as a web browser's stand-in (see fake_browser.h), the program is that and nothing else.
#include <gtest/gtest.h>

#include <cstring>

#include "demo_window/fake_browser.h"

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], DemoWindowTest::PretendBrowserArgument) == 0)
    return DemoWindowTest::pretendToBeAWebBrowser(argc >= 3 ? argv[2] : "");
  testing::InitGoogleTest(&argc, argv);
  const int result = RUN_ALL_TESTS();
  if (result == 0 && testing::UnitTest::GetInstance()->skipped_test_count() > 0)
    return QARVEL_SKIPPED_STATUS;
  return result;
}
