// The render traversal, drawn headless: base passes, pre-pass, override renders, lights, probes,
// sky, fog, transparent parts, late draws and the render-entry store.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "engine/probe.h"
#include "scene_render_fixture.h"

namespace {

using EngineTest::ambientDesc;
using EngineTest::blue;
using EngineTest::CQuadInstance;
using EngineTest::green;
using EngineTest::red;
using EngineTest::translation;
using EngineTest::unlitDesc;

class SceneRenderTest : public EngineTest::SceneRenderFixture {};

TEST_F(SceneRenderTest, LightlessSceneShowsUnlitAndBasePassedParts) {
  addQuad(unlitDesc(1, 0, 0), -3, 0, 5);
  addQuad(ambientDesc(0, 0.5f, 0), 0, 0, 5);
  Engine::CMaterialDesc bare;
  bare.diffuse = SL::constantNode(1, 1, 1, 1);
  CQuadInstance* bareQuad = addQuad(bare, 3, 0, 5);
  Engine::CMaterialDesc glowing = bare;
  glowing.emissive = SL::constantNode(0, 0, 1, 1);
  addQuad(glowing, 0, 3, 5);

  const std::vector<uint32_t> pixels = renderFrame();
  EXPECT_EQ(pixelAt(pixels, -0.6f, 0) & 0xFFFFFF, 0xFF0000u);
  const uint32_t ambient = pixelAt(pixels, 0, 0);
  EXPECT_NEAR(green(ambient), 128, 2);
  EXPECT_EQ(red(ambient) + blue(ambient), 0);
  // A bare lit part only lays depth: the lights would draw it.
  EXPECT_EQ(pixelAt(pixels, 0.6f, 0) & 0xFFFFFF, 0u);
  EXPECT_EQ(bareQuad->renders, 1);  // the pre-pass
  EXPECT_GT(blue(pixelAt(pixels, 0, 0.6f)), 200);
  // Nothing is left published once the frame is done.
  EXPECT_EQ(context.getCurrentScene(), nullptr);
  EXPECT_EQ(context.getCurrentRenderLists(), nullptr);
  EXPECT_EQ(scene.getCurrentRenderContext(), nullptr);
  EXPECT_EQ(scene.getRenderCount(), 1u);
  EXPECT_EQ(scene.getFrameCount(), 1u);
  EXPECT_EQ(context.drawnInstanceCount, 4u);
  EXPECT_EQ(context.drawnPartCount, 4u);
}

}  // namespace
