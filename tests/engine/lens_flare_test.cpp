// Lens flares: the model record, per-view fade states driven by scripted query results, and the
// driver state late draws leave for occlusion tests.
#include <gtest/gtest.h>

#include <vector>

#include "driver3d/font_query.h"
#include "engine/lens_flare.h"
#include "scene_render_fixture.h"

namespace {

using Engine::CLensFlareInstance;
using EngineTest::CBytes;
using TState = CLensFlareInstance::CViewState;

class LensFlareTest : public EngineTest::SceneRenderFixture {};

// Stands in for a driver's query in the bookkeeping: only its presence matters there.
class CNoQuery : public Driver3D::IOcclusionQuery {
 public:
  void begin() override {}
  void end() override {}
  int getStatus(bool) override { return Pending; }
  uint32_t getVisiblePixelCount() override { return 0; }
};

// Runs frames first .. first + statuses.size() - 1, answering each poll with the next status;
// returns the intensity after each frame.
std::vector<float> runFrames(TState& state, int64_t first, const std::vector<int>& statuses,
                             float fadeTime, double elapsed, int* polls = nullptr) {
  static CNoQuery a, b;
  std::vector<float> out;
  size_t next = 0;
  for (int64_t frame = first; frame < first + int64_t(statuses.size()); ++frame) {
    // The issued query exists from the first frame on, as testOcclusion makes it.
    if (!state.queries[0] && !state.queries[1]) state.queries[0] = &a;
    if (!state.queries[0]) state.queries[0] = &b;
    const int status = statuses[next++];
    CLensFlareInstance::advanceFrame(
        state, frame,
        [&] {
          if (polls) ++*polls;
          return status;
        },
        fadeTime, elapsed);
    out.push_back(state.intensity);
  }
  return out;
}

constexpr int Pending = Driver3D::IOcclusionQuery::Pending;
constexpr int Hidden = Driver3D::IOcclusionQuery::Hidden;
constexpr int Visible = Driver3D::IOcclusionQuery::Visible;

TEST(LensFlareFade, RunsStartDarkAndFadeByFramesSinceTheResult) {
  // fadeTime 100 ms at 10 ms a frame: a step of 0.1 per frame with a result.
  TState state;
  int polls = 0;
  const std::vector<float> in =
      runFrames(state, 10, {Visible, Visible, Visible, Visible}, 100.0f, 10.0, &polls);
  // Frame 10 starts the run; frame 11 has no earlier query in this run; frame 12 reads one.
  EXPECT_EQ(in[0], 0.0f);
  EXPECT_EQ(in[1], 0.0f);
  EXPECT_FLOAT_EQ(in[2], 0.1f);
  EXPECT_FLOAT_EQ(in[3], 0.2f);
  EXPECT_EQ(polls, 2);

  // Two pending polls, then a result: three frames' steps at once, and no query issued while
  // one is pending.
  Driver3D::IOcclusionQuery* waiting = state.queries[1];
  std::vector<float> late = runFrames(state, 14, {Pending, Pending}, 100.0f, 10.0);
  EXPECT_FLOAT_EQ(late[0], 0.2f);
  EXPECT_FLOAT_EQ(late[1], 0.2f);
  EXPECT_EQ(state.queries[1], waiting);
  late.push_back(runFrames(state, 16, {Visible}, 100.0f, 10.0)[0]);
  EXPECT_FLOAT_EQ(late[2], 0.5f);
  EXPECT_EQ(state.framesSinceResult, 1);

  // Occluded: fades out and stops at 0.
  const std::vector<float> out = runFrames(state, 17, std::vector<int>(7, Hidden), 100.0f, 10.0);
  EXPECT_FLOAT_EQ(out[0], 0.4f);
  EXPECT_EQ(out.back(), 0.0f);

  // A skipped frame starts a new run: dark at once, and two frames before the next result.
  const std::vector<float> again = runFrames(state, 30, {Visible, Visible, Visible}, 0.0f, 10.0);
  EXPECT_EQ(again[0], 0.0f);
  EXPECT_EQ(again[1], 0.0f);
  EXPECT_EQ(again[2], 1.0f);  // fadeTime 0 switches at once
  runFrames(state, 33, {Hidden}, 0.0f, 10.0);
  EXPECT_EQ(state.intensity, 0.0f);
}

TEST(LensFlareFade, WithoutQueriesAFlareStaysDark) {
  TState state;
  int polls = 0;
  for (int64_t frame = 1; frame < 6; ++frame)
    CLensFlareInstance::advanceFrame(
        state, frame,
        [&] {
          ++polls;
          return Visible;
        },
        0.0f, 10.0);
  EXPECT_EQ(polls, 0);
  EXPECT_EQ(state.intensity, 0.0f);
}

TEST_F(LensFlareTest, ModelRecordIsByteExact) {
  Engine::CLensFlare flare("sun");
  flare.color = Util::CRGBA(10, 20, 30, 40);
  flare.fadeTime = 250.0f;
  flare.spread = 1.5f;
  flare.fadeWithScreenDistance = true;
  flare.maxScreenDistance = 0.75f;
  flare.auxColorEnabled = true;
  flare.auxColor = Util::CRGBA(1, 2, 3, 4);
  flare.auxValue = 9.0f;
  flare.blendSizeWithIntensity = true;
  flare.fadedSize = 0.25f;
  flare.rotationDegrees = 45.0f;
  flare.cameraFacing = false;
  flare.sizes[3] = 2.0f;

  CBytes expected;
  expected.u8(10).u8(20).u8(30).u8(40).f32(250.0f).f32(1.5f).u8(1).f32(0.75f).u8(0);
  for (int i = 0; i < Engine::CLensFlare::NumElements; ++i)
    expected.id(0).f32(i == 3 ? 2.0f : 1.0f).f32(float(i) * 0.1f);
  expected.u8(1).u8(1).u8(2).u8(3).u8(4).f32(9.0f).u8(1).f32(0.25f).f32(45.0f).u8(0).str("sun");
  const std::vector<uint8_t> bytes = EngineTest::writeRecord(flare);
  EXPECT_EQ(bytes, expected.bytes);

  Engine::CLensFlare back;
  EngineTest::readRecord(back, bytes);
  EXPECT_EQ(EngineTest::writeRecord(back), bytes);
  EXPECT_EQ(back.getKey(), "sun");

  // Without the optional fields the record is shorter by them.
  Engine::CLensFlare plain;
  EXPECT_EQ(EngineTest::writeRecord(plain).size(), bytes.size() - 4 - 8 - 3);
}

TEST_F(LensFlareTest, ViewsKeepApartAndResetLeavesIdentityWithoutShaders) {
  Util::CSmartPtr<Engine::CLensFlare> model = new Engine::CLensFlare;
  auto* flare = static_cast<CLensFlareInstance*>(model->createInstance());
  scene.addInstance(flare);
  EXPECT_TRUE(flare->isDrawnLast());
  flare->getViewState().intensity = 0.5f;
  const int main = scene.getCurrentViewId();
  const int mirror = scene.allocateViewId();
  scene.setCurrentViewId(mirror);
  EXPECT_EQ(flare->getViewState().intensity, 0.0f);
  EXPECT_EQ(flare->getViewState().runStartFrame, -2);
  scene.setCurrentViewId(main);
  EXPECT_EQ(flare->getViewState().intensity, 0.5f);
  EXPECT_EQ(flare->getViews().size(), 2u);

  driver->setModelMatrix(EngineTest::translation(1, 2, 3));
  CLensFlareInstance::resetDriverState(context);
  Util::CMatrix34 loaded;
  driver->getModelMatrix(loaded);
  EXPECT_EQ(loaded.getTrans(), Util::CVector(0, 0, 0));
}

TEST_F(LensFlareTest, AVisibleSourceLightsItsQuadFromTheThirdFrame) {
  Util::CSmartPtr<Driver3D::CTexture> white =
      driver->createRenderableTexture2D(1, 4, 4, "flare", false);
  ASSERT_NE(white, nullptr);
  fillTarget(white.get(), 0xFFFFFFFF);
  Util::CSmartPtr<Engine::CLensFlare> model = new Engine::CLensFlare;
  model->textures[0] = white;
  model->sizes[0] = 0.5f;
  model->fadeTime = 0.0f;
  model->color = Util::CRGBA(255, 128, 255, 255);
  auto* flare = static_cast<CLensFlareInstance*>(model->createInstance());
  flare->setLocalMatrix(EngineTest::translation(0, 0, 5));
  scene.addInstance(flare);

  std::vector<int> greens;
  for (int frame = 0; frame < 3; ++frame) {
    greens.push_back(EngineTest::green(pixelAt(renderFrame(), 0, 0)));
    driver->present();
  }
  EXPECT_EQ(greens[0], 0);
  EXPECT_EQ(greens[1], 0);
  EXPECT_NEAR(greens[2], 128, 2);  // the colour is the texture factor
}

}  // namespace
