// The pixel-shader model chosen from the request and the card.
#include <gtest/gtest.h>

#include "viewer/shader_model.h"

namespace {

TEST(ShaderModelTest, TheRequestFallsToWhatTheCardRuns) {
  struct {
    int request;
    uint32_t major, minor;
    // The lower of the request and the card's best: request 2 on a 2.0 card gives 1, while request
    // 0 on a 3.0 card stays 0. Cards at 1.1 or 0.0 give -1, below even model 0.
    int expected;
  } cases[] = {
      {2, 3, 0, 2}, {2, 2, 0, 1}, {2, 1, 4, 0},  {1, 3, 0, 1},  {1, 1, 4, 0},
      {0, 3, 0, 0}, {0, 1, 4, 0}, {0, 1, 1, -1}, {2, 1, 1, -1}, {1, 0, 0, -1},
  };
  for (const auto& c : cases) {
    Driver3D::CDriverCaps caps;
    caps.pixelShaderMajor = c.major;
    caps.pixelShaderMinor = c.minor;
    EXPECT_EQ(Viewer::choosePixelShaderModel(c.request, caps), c.expected)
        << c.request << " on " << c.major << "." << c.minor;
  }
}

}  // namespace
