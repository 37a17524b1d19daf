// The particle library's process-wide objects: the quad particles' vertex data, one object per
// vertex layout in use, and the eight particle vertex shaders. Built before the program's entry
// without a driver; the library's driver release empties the vertex data again.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <set>
#include <vector>

#include "driver3d/dx9/device_object.h"
#include "driver3d/static_shaders.h"
#include "fxlib/ps_face_look_at.h"
#include "fxlib/register.h"
#include "fxlib/static_shaders.h"
#include "particle_draw_fixture.h"

namespace {

using FXLIB::g_quadVertexData;

std::vector<const Driver3D::CVertexShader*> particleShaders() {
  std::vector<const Driver3D::CVertexShader*> shaders;
  for (const Driver3D::CVertexShader& shader : FXLIB::g_constantColourVertexShaders)
    shaders.push_back(&shader);
  for (const Driver3D::CVertexShader& shader : FXLIB::g_vertexColourVertexShaders)
    shaders.push_back(&shader);
  return shaders;
}

bool isEmpty(const Driver3D::CVertexData& data) {
  return data.getFormat() == 0 && data.getNumVertices() == 0 && data.getUsage() == 0 &&
         data.getVertexSize() == 0 && !data.getVertexBuffer() && data.getLocalData().empty() &&
         data.getComponentOffset(Driver3D::ComponentPosition) == -1;
}

// The objects as they are when the program's entry starts: this is built after them, like any
// object of default priority, and before the entry.
struct CEntryState {
  CEntryState() {
    for (const Driver3D::CVertexData& data : g_quadVertexData) emptyData += isEmpty(data) ? 1 : 0;
    for (const Driver3D::CVertexShader* shader : particleShaders()) {
      descs.push_back(shader->getDesc());
      withDrvInfo += shader->hasDrvInfo() ? 1 : 0;
    }
  }
  int emptyData = 0;
  std::vector<Driver3D::CShaderDesc> descs;
  int withDrvInfo = 0;
};

const CEntryState atEntry;

TEST(FXLIBStaticObjects, BuiltBeforeTheEntryWithoutADriver) {
  EXPECT_EQ(int(FXLIB::NumQuadVertexData), atEntry.emptyData);
  ASSERT_EQ(8u, atEntry.descs.size());
  for (uint32_t i = 0; i < 8; ++i) {
    const Driver3D::CShaderDesc& desc = atEntry.descs[i];
    EXPECT_EQ(
        i < 4 ? Driver3D::ConstantColourShaderTexts[i] : Driver3D::VertexColourShaderTexts[i - 4],
        desc.source)
        << i;
    EXPECT_FALSE(desc.isFile) << i;
    EXPECT_EQ(Driver3D::ShaderAssembly, desc.language) << i;
    EXPECT_TRUE(desc.profile.empty()) << i;
  }
  EXPECT_EQ(0, atEntry.withDrvInfo);
}

TEST(FXLIBStaticObjects, LayoutKeysReachTheirObjectsInAscendingOrder) {
  const uint32_t keysInUse[] = {0, 1, 2, 3, 6, 7, 10, 11, 14, 15, 26, 27, 30, 31};
  std::set<uint32_t> inUse;
  for (uint32_t i = 0; i < FXLIB::NumQuadVertexData; ++i) {
    EXPECT_EQ(&g_quadVertexData[i], FXLIB::getQuadVertexData(keysInUse[i])) << keysInUse[i];
    EXPECT_EQ(&g_quadVertexData[i], FXLIB::CPSQuad::getPoolEntry(keysInUse[i])) << keysInUse[i];
    inUse.insert(keysInUse[i]);
  }
  for (uint32_t key = 0; key < 40; ++key) {
    if (inUse.count(key)) continue;
    EXPECT_EQ(nullptr, FXLIB::getQuadVertexData(key)) << key;
  }
  EXPECT_EQ(&FXLIB::g_constantColourVertexShaders[3], FXLIB::CPSQuad::getStaticShader(0, 3));
  EXPECT_EQ(&FXLIB::g_vertexColourVertexShaders[1], FXLIB::CPSQuad::getStaticShader(1, 1));
}

using FXLIBStaticRelease = FXLIBTest::ParticleDrawFixture;

TEST_F(FXLIBStaticRelease, ReleaseEmptiesTheVertexDataAndTheNextDrawFillsItAgain) {
  const std::vector<uint32_t> buffersBefore = Driver3D::liveVertexBufferNumbers();
  FXLIB::initDriverResources(driver.get());
  for (const Driver3D::CVertexShader* shader : particleShaders()) EXPECT_TRUE(shader->hasDrvInfo());
  auto* face = new FXLIB::CPSFaceLookAt(FXLIBTest::plainTexture(Util::CRGBA::White, "white"));
  located->bind(face);
  face->setSize(0.5f);
  face->setColor(Util::CRGBA(255, 128, 0, 255));
  addParticles(1, Util::CVector());
  drawFrame(*face);
  const Driver3D::CVertexData* drawn = FXLIB::getQuadVertexData(face->getQuadCode());
  ASSERT_NE(nullptr, drawn);
  EXPECT_NE(nullptr, drawn->getVertexBuffer());
  EXPECT_NE(buffersBefore, Driver3D::liveVertexBufferNumbers());

  FXLIB::releaseDriverResources();
  for (const Driver3D::CVertexData& data : g_quadVertexData) EXPECT_TRUE(isEmpty(data));
  EXPECT_EQ(buffersBefore, Driver3D::liveVertexBufferNumbers());

  drawFrame(*face);
  EXPECT_EQ(0xFFFF8000u, pixelAt(0, 0));
  EXPECT_NE(nullptr, drawn->getVertexBuffer());
}

TEST_F(FXLIBStaticRelease, TheDriversReleaseDeletesTheShadersDeviceShaders) {
  FXLIB::initDriverResources(driver.get());
  driver->release();
  // Nothing left for the shaders' destructors to delete at exit.
  for (const Driver3D::CVertexShader* shader : particleShaders())
    EXPECT_FALSE(shader->hasDrvInfo());
}

// A program that lets its driver go without the library's driver release: the vertex data
// keeps a buffer the released driver let go of, and deletes it at exit, after every table of
// the driver made while the program ran.
TEST(FXLIBStaticObjectsAtExit, VertexDataOutlivingItsDriverIsDeletedCleanly) {
  // A process of its own, started afresh: no other test's driver in it.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::unique_ptr<Driver3D::IDriver> driver(Driver3D::createDriver());
        driver->create(Driver3DTest::smallWindowedMode(), "exit test", false, 0);
        FXLIB::CPSQuad::initVertexBufferPool(driver.get());
        FXLIB::getQuadVertexData(3)->activate(driver.get());
        driver->release();
        driver.reset();
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
