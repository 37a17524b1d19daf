// The indirect static light: its record and the refusal of grids that cannot be sampled, the
// grid matrices, the trilinear sampling and the six colours it hands to moving instances.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "engine/indirect_static_light.h"
#include "engine/light_info.h"
#include "engine/scene_render_context.h"
#include "engine_test_util.h"
#include "util/stream/memory_stream.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Engine::CIndirectStaticLight;
using EngineTest::CBoxInstance;
using EngineTest::translation;

constexpr int N = 2;

// Distinct colours: red counts the grid point, green the direction.
std::vector<Util::CRGBA> gridColours() {
  std::vector<Util::CRGBA> colours;
  for (int point = 0; point < N * N * N; ++point)
    for (int d = 0; d < 6; ++d)
      colours.push_back(Util::CRGBA(uint8_t(30 * point), uint8_t(40 * d), 255, 255));
  return colours;
}

Util::CVector colourOf(int i, int j, int k, int d) {
  const int point = i + j * N + k * N * N;
  return Util::CVector(30.0f * point, 40.0f * d, 255.0f) / 255.0f;
}

void expectNear(const Util::CVector& a, const Util::CVector& b, float tolerance = 1e-4f) {
  EXPECT_NEAR(a.x, b.x, tolerance);
  EXPECT_NEAR(a.y, b.y, tolerance);
  EXPECT_NEAR(a.z, b.z, tolerance);
}

class IndirectLightTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EngineTest::installLayouts(scene);
    light = new CIndirectStaticLight;
    light->setGrid(N, gridColours());
    light->setColorScale(Util::CVector(2, 3, 4));
    scene.addInstance(light);
  }

  CBoxInstance* addMover(const Util::CMatrix34& placement) {
    auto* instance = new CBoxInstance("mover", 0.1f);
    instance->setLocalMatrix(placement);
    instance->setAnimated(true);
    scene.addInstance(instance);
    return instance;
  }

  // The relation data after a light-side update.
  Engine::CLightInfo* relate(Engine::CInstance* instance) {
    scene.updateWorldMatrices();
    light->updateLitInstances(context);  // makes the relation
    light->updateLitInstances(context);  // refreshes what survives
    for (Engine::CLightInfo* info = light->getRelations(); info; info = info->getNextOfLight())
      if (info->getInstance() == instance) return info;
    return nullptr;
  }

  Engine::CScene scene;
  Engine::CSceneRenderContext context;
  CIndirectStaticLight* light = nullptr;
};

TEST_F(IndirectLightTest, GridMatricesAreDefinedFromConstruction) {
  CIndirectStaticLight fresh;
  // One grid point at the centre of the default box.
  expectNear(fresh.getWorldToGrid() * Util::CVector(0, 0, 0), Util::CVector(0, 0, 0));
  expectNear(fresh.getWorldToGrid() * Util::CVector(1, 1, 1), Util::CVector(0.5f, 0.5f, 0.5f));
  // A grid point's grid coordinates are its indices.
  scene.updateWorldMatrices();
  expectNear(light->getWorldToGrid() * Util::CVector(0.5f, -0.5f, 0.5f), Util::CVector(1, 0, 1));
  expectNear(light->getGridToWorld() * Util::CVector(0, 1, 1), Util::CVector(-0.5f, 0.5f, 0.5f));
}

TEST_F(IndirectLightTest, OnAGridPointTheSixColoursAreUnchanged) {
  Engine::CLightInfo* info = relate(addMover(translation(0.5f, -0.5f, 0.5f)));
  ASSERT_NE(info, nullptr);
  ASSERT_TRUE(info->hasIndirectLight());
  for (int d = 0; d < 6; ++d) expectNear(info->getIndirectColour(d), colourOf(1, 0, 1, d));
  EXPECT_EQ(info->getIndirectFactor(), Util::CVector(2, 3, 4));
}

TEST_F(IndirectLightTest, OutsideTheBoxTheBoundaryIsBlended) {
  // Beyond the box in x and y, half way between the grid points in z.
  Engine::CLightInfo* info = relate(addMover(translation(0.9f, 0.9f, 0.0f)));
  ASSERT_NE(info, nullptr);
  for (int d = 0; d < 6; ++d) {
    // The byte blend of the two boundary points at weight trunc(0.5 × 255).
    const Util::CVector low = colourOf(1, 1, 0, d) * 255.0f, high = colourOf(1, 1, 1, d) * 255.0f;
    const float w = 127.0f;
    const Util::CVector expected(std::floor((low.x * (256 - w) + high.x * w) / 256),
                                 std::floor((low.y * (256 - w) + high.y * w) / 256),
                                 std::floor((low.z * (256 - w) + high.z * w) / 256));
    expectNear(info->getIndirectColour(d) * 255.0f, expected, 1e-2f);
  }
  // Far beyond the light box there is no relation; indices beyond the grid are clamped.
  EXPECT_EQ(relate(addMover(translation(-1e30f, 1e30f, -1e9f))), nullptr);
  auto sample = light->getSample(-5, 7, 100);
  EXPECT_EQ(sample[2].r, uint8_t(30 * (0 + 1 * N + 1 * N * N)));
}

TEST_F(IndirectLightTest, ARotatedLightTurnsTheColoursIntoTheInstancesAxes) {
  Util::CMatrix34 turned = Util::CMatrix34::Identity;
  // 90 degrees about Y: the light's +X axis points along world -Z, its +Z along world +X.
  turned.setRot(Util::CVector(0, 0, -1), Util::CVector(0, 1, 0), Util::CVector(1, 0, 0));
  light->setLocalMatrix(turned);
  // The grid point (1, 0, 1) of the light stands at local (0.5, -0.5, 0.5): world (0.5, -0.5,
  // -0.5).
  Engine::CLightInfo* info = relate(addMover(translation(0.5f, -0.5f, -0.5f)));
  ASSERT_NE(info, nullptr);
  // World +X is the light's +Z; world -Z is the light's +X.
  expectNear(info->getIndirectColour(0), colourOf(1, 0, 1, 4));
  expectNear(info->getIndirectColour(1), colourOf(1, 0, 1, 5));
  expectNear(info->getIndirectColour(2), colourOf(1, 0, 1, 2));
  expectNear(info->getIndirectColour(5), colourOf(1, 0, 1, 0));
}

TEST_F(IndirectLightTest, OnlyMovingInstancesAreCountedAndLit) {
  auto* still = new CBoxInstance("still", 0.1f);
  scene.addInstance(still);
  auto* mover = addMover(Util::CMatrix34::Identity);
  Engine::CLightInfo* stillInfo = relate(still);
  ASSERT_NE(stillInfo, nullptr);
  EXPECT_FALSE(stillInfo->hasIndirectLight());
  EXPECT_EQ(still->getIndirectLightCount(), 0u);
  EXPECT_EQ(mover->getIndirectLightCount(), 1u);
  EXPECT_EQ(mover->getIndirectLightInfo() != nullptr, true);
  // Leaving the box gives the count back.
  mover->setLocalMatrix(translation(10, 0, 0));
  relate(mover);
  EXPECT_EQ(mover->getIndirectLightCount(), 0u);
}

TEST(IndirectLightEvaluate, EachComponentTakesItsSignsColour) {
  const CIndirectStaticLight::TColours c = {Util::CVector(1, 0, 0), Util::CVector(2, 0, 0),
                                            Util::CVector(0, 1, 0), Util::CVector(0, 2, 0),
                                            Util::CVector(0, 0, 1), Util::CVector(0, 0, 2)};
  EXPECT_EQ(CIndirectStaticLight::evaluate(Util::CVector(0.5f, -0.25f, 0), c),
            Util::CVector(0.5f, 0.5f, 0));
  EXPECT_EQ(CIndirectStaticLight::evaluate(Util::CVector(0, 0, -1), c), Util::CVector(0, 0, 2));
}

TEST(IndirectLightRecord, RoundTripAndBadGridsAreRefused) {
  CIndirectStaticLight source;
  source.setName("bounce");
  source.setGrid(N, gridColours());
  source.setColorScale(Util::CVector(0.5f, 0.25f, 2));
  source.setBox(Util::CAABBox(Util::CVector(-2, 0, -1), Util::CVector(2, 4, 3)));
  const Bytes bytes = EngineTest::writeRecord(source);
  EXPECT_EQ(bytes[0], 0);  // the version, before the light base
  CIndirectStaticLight copy;
  EngineTest::readRecord(copy, bytes);
  EXPECT_EQ(EngineTest::writeRecord(copy), bytes);
  EXPECT_EQ(copy.getGridResolution(), N);
  EXPECT_EQ(copy.getBox().max, Util::CVector(2, 4, 3));
  EXPECT_EQ(copy.getSample(1, 1, 1)[3].r, source.getSample(1, 1, 1)[3].r);

  // The resolution follows the colours: count (4 bytes), colours, resolution.
  const size_t countAt = bytes.size() - 4 - 12 - 24 - gridColours().size() * 4 - 4;
  const size_t resolutionAt = bytes.size() - 4 - 12 - 24;
  struct Case {
    const char* what;
    size_t at;
    int32_t value;
  };
  for (const Case& c :
       {Case{"zero resolution", resolutionAt, 0}, Case{"negative resolution", resolutionAt, -2},
        Case{"huge resolution", resolutionAt, 1 << 30},
        Case{"resolution of other colours", resolutionAt, 3}}) {
    Bytes broken = bytes;
    std::memcpy(&broken[c.at], &c.value, 4);
    CIndirectStaticLight refused;
    EXPECT_THROW(EngineTest::readRecord(refused, broken), Util::EStreamFormatException) << c.what;
  }
  Bytes shortGrid = bytes;
  const uint32_t fewer = uint32_t(gridColours().size() - 1);
  std::memcpy(&shortGrid[countAt], &fewer, 4);
  shortGrid.erase(shortGrid.begin() + long(countAt + 4), shortGrid.begin() + long(countAt + 8));
  CIndirectStaticLight refused;
  EXPECT_THROW(EngineTest::readRecord(refused, shortGrid), Util::EStreamFormatException);
  Bytes flatBox = bytes;
  const float minusTwo = -2.0f;
  std::memcpy(&flatBox[bytes.size() - 12], &minusTwo, 4);  // max.x = min.x: no volume
  EXPECT_THROW(EngineTest::readRecord(refused, flatBox), Util::EStreamFormatException);
  Bytes newer = bytes;
  newer[0] = 1;
  EXPECT_THROW(EngineTest::readRecord(refused, newer), Util::EVersionException);
  EXPECT_THROW(source.setGrid(0, {}), std::invalid_argument);
}

}  // namespace
