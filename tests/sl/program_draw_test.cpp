// Shade trees compiled through the driver draw the pixels their expressions describe.
#include <gtest/gtest.h>

#include "program_fixture.h"
#include "sl/node.h"
#include "sl/shader_build_options.h"
#include "sl/sl_util.h"

using namespace SL;
using SLTest::blueOf;
using SLTest::greenOf;
using SLTest::redOf;
using Util::CSmartPtr;

namespace {

// Turns a node tree into the pixels it draws: the tree is built into a shader, compiled on the
// fixture's driver and drawn over the whole target. A smart pointer takes the tree at once, so
// callers pass a newly made node and keep no raw pointer to it.
class ProgramDrawTest : public SLTest::ProgramFixture {
 protected:
  std::vector<uint32_t> draw(CNode* tree, const CShaderBuildOptions& options, uint32_t format,
                             const std::vector<std::vector<float>>& rest = {}) {
    CSmartPtr<CNode> root = tree;
    CSmartPtr<CShader> shader;
    EXPECT_TRUE(root->buildShader(shader, *driver, options));
    shader->compile(*driver);
    return drawFullScreen(*shader, format, rest);
  }
};

TEST_F(ProgramDrawTest, ConstantColour) {
  auto pixels =
      draw(constantNode(0.25f, 0.5f, 0.75f, 1), CShaderBuildOptions(), Driver3D::VertexPosition);
  uint32_t p = pixelAt(pixels, 10, 10);
  // 0.25, 0.5 and 0.75 of 255 are 63.75, 127.5 and 191.25, so a tolerance of 2 covers rounding.
  EXPECT_NEAR(redOf(p), 64, 2);
  EXPECT_NEAR(greenOf(p), 128, 2);
  EXPECT_NEAR(blueOf(p), 191, 2);
}

}  // namespace
