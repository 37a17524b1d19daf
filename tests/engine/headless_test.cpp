// The engine against the headless driver: matrices loaded for drawing, screen rectangles, the
// static shaders and the frustum's debug lines.
#include <gtest/gtest.h>

#include "driver3d/driver_fixture.h"
#include "driver3d/shader.h"
#include "engine/frustum.h"
#include "engine/static_shaders.h"
#include "engine_test_util.h"

namespace {

using EngineTest::CBoxInstance;
using EngineTest::translation;

class EngineDriverTest : public Driver3DTest::DriverFixture {
 protected:
  void SetUp() override {
    DriverFixture::SetUp();
    EngineTest::installLayouts(scene);
    frustum.setParams(Engine::CFrustum::CParams());
    context.setDriver(driver.get());
    context.setFrustum(&frustum);
    driver->setProjectionMatrix(frustum.getParams().buildProjectionMatrix());
  }
  void TearDown() override {
    context.setDriver(nullptr);
    DriverFixture::TearDown();
  }

  CBoxInstance* add(const Util::CMatrix34& placement, float half) {
    auto* instance = new CBoxInstance("box", half);
    instance->setLocalMatrix(placement);
    scene.addInstance(instance);
    scene.updateWorldMatrices();
    return instance;
  }

  Engine::CScene scene;
  Engine::CFrustum frustum;
  Engine::CSceneRenderContext context;
};

TEST_F(EngineDriverTest, SetupModelMatricesLoadsDriverAndShadingContext) {
  frustum.setMatrix(translation(0, 0, -10));
  driver->setViewMatrix(frustum.getViewMatrix());
  Util::CMatrix34 world;
  world.m = Util::CMatrix3(0, -1, 0, 1, 0, 0, 0, 0, 1);
  world.t = Util::CVector(2, 3, 4);
  CBoxInstance* instance = add(world, 1.0f);
  instance->setupModelMatrices(context);

  Util::CMatrix34 model;
  driver->getModelMatrix(model);
  EXPECT_EQ(model, world);
  SL::CShadingContext& shading = context.getShadingContext();
  EXPECT_EQ(shading.ModelMatrix, world);
  EXPECT_EQ(shading.InvertedModelMatrix, world.inverted());
  EngineTest::expectRowsReadFromDriver(*driver, shading);
  // The camera at (0, 0, -10) seen from the object.
  const Util::CVector viewer = world.inverted() * Util::CVector(0, 0, -10);
  EXPECT_NEAR(shading.LocalViewer.x, viewer.x, 1e-5f);
  EXPECT_NEAR(shading.LocalViewer.y, viewer.y, 1e-5f);
  EXPECT_NEAR(shading.LocalViewer.z, viewer.z, 1e-5f);
}

TEST_F(EngineDriverTest, ScreenRectangles) {
  struct Case {
    const char* what;
    Util::CMatrix34 placement;
    float half;
    bool found;
    Util::CVector4 rect;
  };
  // The default frustum sees x/z and y/z in [-1, 1].
  const Case cases[] = {
      {"centred", translation(0, 0, 10), 1.0f, true,
       Util::CVector4(0.5f - 0.5f / 9, 0.5f - 0.5f / 9, 1.0f / 9, 1.0f / 9)},
      {"off to the right", translation(5, 0, 10), 1.0f, true,
       Util::CVector4(0.5f + 2.0f / 11, 0.5f - 0.5f / 9, 0.5f * (6.0f / 9 - 4.0f / 11), 1.0f / 9)},
      {"behind the camera", translation(0, 0, -10), 1.0f, false, Util::CVector4()},
  };
  for (const Case& c : cases) {
    CBoxInstance* instance = add(c.placement, c.half);
    Util::CVector4 rect(-1, -1, -1, -1);
    EXPECT_EQ(instance->computeScreenRect(context, rect), c.found) << c.what;
    if (c.found) {
      EXPECT_NEAR(rect.x, c.rect.x, 1e-3f) << c.what;
      EXPECT_NEAR(rect.y, c.rect.y, 1e-3f) << c.what;
      EXPECT_NEAR(rect.z, c.rect.z, 1e-3f) << c.what;
      EXPECT_NEAR(rect.w, c.rect.w, 1e-3f) << c.what;
    }
    scene.deleteInstance(instance);
  }
}

TEST_F(EngineDriverTest, ScreenRectangleAcrossTheNearPlaneUsesTheEdgeCuts) {
  // From z = -1 to z = 1 around the axis: only the far face is in front; the side edges are cut
  // at the near plane, where the box covers far more than the window.
  CBoxInstance* instance = add(translation(0.5f, 0, 0), 1.0f);
  Util::CVector4 rect;
  ASSERT_TRUE(instance->computeScreenRect(context, rect));
  // Corners at the near distance 0.1 with |x| up to 1.5 project to 15 window widths.
  EXPECT_NEAR(rect.x, 0.5f - 0.5f * 5.0f, 1e-2f);
  EXPECT_NEAR(rect.z, 0.5f * (15.0f + 5.0f), 1e-2f);
  EXPECT_NEAR(rect.y, 0.5f - 0.5f * 10.0f, 1e-2f);
  EXPECT_NEAR(rect.w, 10.0f, 1e-2f);
}

TEST_F(EngineDriverTest, StaticShadersGetDeviceShaders) {
  EXPECT_EQ(Engine::getStaticTransformShader().getDesc().source,
            "vs.1.1\ndcl_position v0\nm4x4   oPos, v0, c[0]\n");
  EXPECT_EQ(Engine::getStaticDepthShader().getDesc().source,
            "vs.1.1\ndcl_position v0\nm4x4   oPos, v0, c[0]\nmov    oT0.x, c[5].x\n"
            "dp4    oT0.y, c[4], v0\n");
  Engine::initStaticShaders(*driver);
  EXPECT_TRUE(Engine::getStaticTransformShader().hasDrvInfo());
  EXPECT_TRUE(Engine::getStaticDepthShader().hasDrvInfo());
}

TEST_F(EngineDriverTest, FrustumDebugLinesReachTheBackBuffer) {
  // A small frustum drawn from a camera that looks at it from the side.
  Engine::CFrustum shown;
  shown.setParams(-1, 1, 1, -1, 1, 2);
  shown.setMatrix(translation(0, 0, 5));
  frustum.setMatrix(Util::CMatrix34::Identity);
  driver->setViewMatrix(frustum.getViewMatrix());
  driver->clear(Driver3D::IDriver::ClearColour | Driver3D::IDriver::ClearDepth,
                Util::CRGBA(0, 0, 0, 255), 1.0f, 0);
  driver->beginScene();
  shown.drawDebug(*driver, Util::CRGBA(255, 0, 0, 255));
  driver->endScene();
  Util::CMatrix34 model;
  driver->getModelMatrix(model);
  EXPECT_EQ(model, shown.getMatrix());
  int red = 0;
  for (uint32_t pixel : readBackBuffer())
    if ((pixel & 0x00FF0000u) > 0x00800000u && (pixel & 0x0000FF00u) < 0x00008000u) ++red;
  EXPECT_GT(red, 20);
}

}  // namespace
