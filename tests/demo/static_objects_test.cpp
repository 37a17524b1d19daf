// The process-wide objects of the engine, the particle library and the demo: built before the
// program's entry, library after library, the demo's without a driver and with the noise
// texture holding one count; and a demo that ends through exit() with its driver still alive
// ends cleanly.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "brindlemoor_fixture.h"
#include "demo/occlusion_shaders.h"
#include "driver3d/state_block_expect.h"
#include "driver3d/static_shaders.h"
#include "engine/static_shaders.h"
#include "fxlib/ps_quad.h"
#include "fxlib/static_shaders.h"

namespace DemoTest {
namespace {

// Which libraries' objects are built when a probe is: two objects of the engine's, the
// particle library's and the demo's, the last one built among them. Storage of static duration
// holds zeros until its object's constructor runs, so a probe built between two libraries finds
// the first library's objects built and the second's still zero. Only objects without virtual
// functions are looked at: nothing is called through a pointer to a table not yet set.
struct CBuiltObjects {
  CBuiltObjects()
      : built{Engine::g_volumeFogRampStates.hasFlag(Driver3D::CStateBlock::FlagZTest),
              Engine::g_volumeFogColourStates.hasFlag(Driver3D::CStateBlock::FlagZTest),
              FXLIB::g_quadVertexData[0].getComponentOffset(Driver3D::ComponentPosition) == -1,
              FXLIB::g_quadVertexData[13].getComponentOffset(Driver3D::ComponentPosition) == -1,
              Demo::g_edgeDetectionStates.hasFlag(Driver3D::CStateBlock::FlagZTest),
              Demo::g_rayNoiseTexture.get() != nullptr} {}
  std::vector<bool> built;
};

CBuiltObjects beforeEngine QARVEL_BUILT_BEFORE_ENTRY(Driver3D::EngineStaticsPriority - 50);
CBuiltObjects afterEngine QARVEL_BUILT_BEFORE_ENTRY(Driver3D::EngineStaticsPriority + 50);
CBuiltObjects afterFXLIB QARVEL_BUILT_BEFORE_ENTRY(Driver3D::FXLIBStaticsPriority + 50);
CBuiltObjects afterDemo QARVEL_BUILT_BEFORE_ENTRY(Driver3D::DemoStaticsPriority + 50);

TEST(StaticObjectOrder, EachLibraryIsBuiltWholeInTheOrderOfTheLayers) {
  using B = std::vector<bool>;
  EXPECT_EQ(B({false, false, false, false, false, false}), beforeEngine.built);
  EXPECT_EQ(B({true, true, false, false, false, false}), afterEngine.built);
  EXPECT_EQ(B({true, true, true, true, false, false}), afterFXLIB.built);
  EXPECT_EQ(B({true, true, true, true, true, true}), afterDemo.built);
}

std::vector<Driver3D::CVertexShader*> demoShaders() {
  return {&Demo::g_occlusionVertexShader, &Demo::g_edgeDetectionVertexShader,
          &Demo::g_blurVertexShader};
}

// The demo's objects as they are when the program's entry starts: this is built after them,
// like any object of default priority, and before the entry.
struct CEntryState {
  CEntryState()
      : noiseCount(Demo::g_rayNoiseTexture->getRefCount()),
        noiseName(Demo::g_rayNoiseTexture->getShareName()),
        noiseWidth(Demo::g_rayNoiseTexture->getWidth()),
        noiseHeight(Demo::g_rayNoiseTexture->getHeight()),
        edgeStates(Demo::g_edgeDetectionStates) {
    for (const Driver3D::CVertexShader* shader : demoShaders()) {
      descs.push_back(shader->getDesc());
      withDrvInfo += shader->hasDrvInfo() ? 1 : 0;
    }
  }
  int32_t noiseCount;
  std::string noiseName;
  uint32_t noiseWidth, noiseHeight;
  Driver3D::CStateBlock edgeStates;
  std::vector<Driver3D::CShaderDesc> descs;
  int withDrvInfo = 0;
};

const CEntryState atEntry;

TEST(DemoStaticObjects, BuiltBeforeTheEntryWithoutADriver) {
  EXPECT_EQ(1, atEntry.noiseCount);
  EXPECT_EQ("RAY_NOISE_TEX", atEntry.noiseName);
  EXPECT_EQ(8u, atEntry.noiseWidth);
  EXPECT_EQ(128u, atEntry.noiseHeight);
  ASSERT_EQ(3u, atEntry.descs.size());
  for (const Driver3D::CShaderDesc& desc : atEntry.descs) {
    EXPECT_TRUE(desc.source.empty());
    EXPECT_FALSE(desc.isFile);
    EXPECT_EQ(Driver3D::ShaderAssembly, desc.language);
    EXPECT_TRUE(desc.profile.empty());
  }
  EXPECT_EQ(0, atEntry.withDrvInfo);
  Driver3DTest::expectDefaultStates(atEntry.edgeStates, "edge-detection states");
}

// Ends the run the way the demo's own shut-down may: through exit(), the driver never released.
class CExitingBrindlemoor : public CTestBrindlemoor {
 public:
  std::function<void()> beforeExit;
  void shutdown() override {
    if (beforeExit) beforeExit();
    std::exit(0);
  }
};

// The process-wide objects are destroyed at exit with the driver alive, after the driver's own
// function-local tables: the shaders and the noise texture delete their driver infos and the
// particle vertex data its buffer.
TEST_F(BrindlemoorFixture, EndingThroughExitWithTheDriverAliveIsClean) {
  // A process of its own, started afresh: no other test's driver in it.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        CExitingBrindlemoor viewer;
        viewer.framesToRun = 1;
        // Particle vertex data with a buffer on the device, as a scene with particles leaves it.
        viewer.afterFrame = [](CTestBrindlemoor& v) {
          FXLIB::CPSQuad::initVertexBufferPool(v.getDriver());
          FXLIB::CPSQuad::getPoolEntry(3)->activate(v.getDriver());
        };
        viewer.beforeExit = [this] {
          std::filesystem::current_path(previousDirectory);
          std::error_code ignored;
          std::filesystem::remove_all(dir, ignored);
        };
        run(viewer);
        std::exit(2);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace DemoTest
