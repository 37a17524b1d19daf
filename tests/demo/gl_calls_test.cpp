// The OpenGL calls of one frame of the demo on its own scene, its panel shown: at most one call
// in twenty sets a state to the value OpenGL already holds.
#include <gtest/gtest.h>

#include <iostream>

#include "demo/gl_frame_calls.h"

namespace DemoTest {
namespace {

class DemoGlCallsTest : public ::testing::TestWithParam<CFrameVariant> {};

TEST_P(DemoGlCallsTest, AtMostOneCallInTwentyRestatesAState) {
  CFrameCalls frame;
  if (!countDemoFrameCalls(QARVEL_DEMO_RUN_DIR, GetParam(), frame))
    GTEST_SKIP() << "the demo's data is not made in " << QARVEL_DEMO_RUN_DIR;
  ASSERT_GT(frame.calls, 100u);
  EXPECT_LE(frame.restating * 20, frame.calls)
      << frame.restating << " of " << frame.calls << " calls restate: " << frame.restatingText;
  std::cout << GetParam().name << ": " << frame.calls << " OpenGL calls, " << frame.restating
            << " restating (" << frame.restatingText << ")\n";
}

INSTANTIATE_TEST_SUITE_P(Views, DemoGlCallsTest, ::testing::ValuesIn(countedViews()),
                         [](const ::testing::TestParamInfo<CFrameVariant>& param) {
                           return param.param.name;
                         });

}  // namespace
}  // namespace DemoTest
