// The engine's process-wide objects: built before the program's entry without a driver, and
// holding nothing on the driver side once the driver is released, so that their destruction at
// exit deletes nothing there.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver3d/driver_fixture.h"
#include "driver3d/dx9/device_object.h"
#include "driver3d/shader.h"
#include "driver3d/state_block.h"
#include "driver3d/state_block_expect.h"
#include "driver3d/static_shaders.h"
#include "engine/static_shaders.h"

namespace {

std::vector<Driver3D::CVertexShader*> engineShaders() {
  return {&Engine::getStaticTransformShader(), &Engine::g_omniShadowVolumeVertexShader,
          &Engine::getStaticDepthShader()};
}

// The objects as they are when the program's entry starts: this is built after them, like any
// object of default priority, and before the entry.
struct CEntryState {
  CEntryState()
      : rampStates(Engine::g_volumeFogRampStates), colourStates(Engine::g_volumeFogColourStates) {
    for (const Driver3D::CVertexShader* shader : engineShaders()) {
      descs.push_back(shader->getDesc());
      withDrvInfo += shader->hasDrvInfo() ? 1 : 0;
    }
  }
  std::vector<Driver3D::CShaderDesc> descs;
  int withDrvInfo = 0;
  Driver3D::CStateBlock rampStates;
  Driver3D::CStateBlock colourStates;
};

const CEntryState atEntry;

TEST(EngineStaticObjects, BuiltBeforeTheEntryWithoutADriver) {
  const std::vector<std::string> texts = {
      "vs.1.1\ndcl_position v0\nm4x4   oPos, v0, c[0]\n", Driver3D::OmniShadowVolumeShaderText,
      "vs.1.1\ndcl_position v0\nm4x4   oPos, v0, c[0]\nmov    oT0.x, c[5].x\n"
      "dp4    oT0.y, c[4], v0\n"};
  ASSERT_EQ(texts.size(), atEntry.descs.size());
  for (size_t i = 0; i < texts.size(); ++i) {
    const Driver3D::CShaderDesc& desc = atEntry.descs[i];
    EXPECT_EQ(texts[i], desc.source) << i;
    EXPECT_FALSE(desc.isFile) << i;
    EXPECT_EQ(Driver3D::ShaderAssembly, desc.language) << i;
    EXPECT_TRUE(desc.profile.empty()) << i;
    EXPECT_TRUE(desc.macros.empty()) << i;
  }
  EXPECT_EQ(283u, atEntry.descs[1].source.size());
  EXPECT_EQ(0, atEntry.withDrvInfo);
  Driver3DTest::expectDefaultStates(atEntry.rampStates, "fog ramp states");
  Driver3DTest::expectDefaultStates(atEntry.colourStates, "fog colour states");
}

using EngineStaticShaderRelease = Driver3DTest::DriverFixture;

TEST_F(EngineStaticShaderRelease, TheDriversReleaseDeletesTheirDeviceShaders) {
  const int before = Driver3D::liveObjectCount(Driver3D::ELiveObject::VertexShaderDrvInfo);
  Engine::initStaticShaders(*driver);
  driver->createVertexShaderDrvInfo(Engine::g_omniShadowVolumeVertexShader);
  for (const Driver3D::CVertexShader* shader : engineShaders())
    EXPECT_TRUE(shader->hasDrvInfo()) << shader->getDesc().source;
  EXPECT_EQ(before + 3, Driver3D::liveObjectCount(Driver3D::ELiveObject::VertexShaderDrvInfo));

  driver->release();
  // Nothing left for the shaders' destructors to delete at exit.
  for (const Driver3D::CVertexShader* shader : engineShaders())
    EXPECT_FALSE(shader->hasDrvInfo()) << shader->getDesc().source;
  EXPECT_EQ(before, Driver3D::liveObjectCount(Driver3D::ELiveObject::VertexShaderDrvInfo));
}

}  // namespace
