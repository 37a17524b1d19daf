// The demo viewer on a scene of engine instances built in code: the base frame and the
// prepasses go through the engine's scene render with the override materials.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "box_scene.h"
#include "brindlemoor_fixture.h"
#include "platform/gui/first_person_camera.h"

namespace DemoTest {
namespace {

using Pixels = std::vector<Util::CRGBA>;

int grey(Util::CRGBA colour) { return (colour.r + colour.g + colour.b) / 3; }

// The test scene's room made of boxes: a floor, a wall on its left half, a red box on its right
// half; the clear colour (white) is the far background.
class CEngineSceneBrindlemoor : public CTestBrindlemoor {
 public:
  CEngineSceneBrindlemoor() {
    setPresetConfig(
        "windowWidth = 256; windowHeight = 192; fov = 41.109608; ZNear = 1; "
        "ZFar = 1000; writeShaderCache = false; "
        "backgroundColor = { R = 1, G = 1, B = 1, A = 1 }");
  }
  void drawPrepass(EPrepass prepass) override {
    prepassesDrawn.push_back(prepass);
    CBrindlemoor::drawPrepass(prepass);
  }
  gui::Vector3 eye() const { return cameraController->eyePt(); }
  void place(const Demo::CCameraPlacement& view) { placeCamera(view); }

 protected:
  void readSceneStream(Engine::CScene& target, Util::IMStream& stream) override {
    CTestBrindlemoor::readSceneStream(target, stream);
    boxes = addBoxRoom(target);
  }
  void drawScene(Engine::CScene& target) override { CBrindlemoor::drawScene(target); }
  bool setupScene() override {
    if (!CBrindlemoor::setupScene()) return false;
    // The test scene's camera: 100 above the floor, looking along +z, pitched down 20 degrees.
    const float pitch = 0.34906585f;
    Demo::CCameraPlacement view{{0, 100, 0},
                                {0, 100 - 100 * std::sin(pitch), 100 * std::cos(pitch)}};
    placeCamera(view);
    return true;
  }
  void shutdown() override {
    for (CBoxInstance* box : boxes) box->releaseDeviceData();
    boxes.clear();
    CTestBrindlemoor::shutdown();
  }

 private:
  std::vector<CBoxInstance*> boxes;
};

class BrindlemoorSceneTest : public BrindlemoorFixture {
 protected:
  Pixels frameWith(int viewMode, bool bleeding) {
    CEngineSceneBrindlemoor viewer;
    viewer.framesToRun = 1;
    viewer.beforeMainLoop = [&](CTestBrindlemoor& v) {
      gui::Dialog& dialog = v.getPanel()->getDialog();
      dialog.getComboBox(Demo::ViewModeCombo)->setSelectedByIndex(viewMode);
      dialog.getCheckBox(Demo::DiffuseBleedingCheckBox)->setChecked(bleeding);
      // The room is 100 units high: occlusion reaches 40 of them.
      dialog.getSlider(Demo::OcclusionDistanceSlider)->setValue(1000);
    };
    EXPECT_EQ(0, run(viewer));
    if (viewer.drawn.empty()) return Pixels(RunWidth * RunHeight);
    frustum = viewer.getUserCamera().getParams();
    prepasses = viewer.prepassesDrawn.size();
    return viewer.drawn.back();
  }
  CPixel pixelOf(const CVector& world) const {
    return testScenePixelOf(world, frustum, RunWidth, RunHeight);
  }
  Util::CRGBA at(const Pixels& pixels, const CVector& world) const {
    return BrindlemoorFixture::at(pixels, pixelOf(world));
  }

  Engine::CFrustum::CParams frustum;
  size_t prepasses = 0;
};

TEST_F(BrindlemoorSceneTest, TheSceneLiesWhereTheChecksLook) {
  const Pixels scene = frameWith(Demo::SceneOnly, false);
  EXPECT_EQ(Util::CRGBA(230, 230, 230, 255), at(scene, {-60, 0, 170}));
  EXPECT_EQ(Util::CRGBA(204, 204, 204, 255), at(scene, {-100, 100, 400}));
  EXPECT_EQ(Util::CRGBA(255, 0, 0, 255), at(scene, {65, 40, 250}));
  EXPECT_EQ(Util::CRGBA(255, 255, 255, 255), at(scene, {200, 100, 900}));
}

TEST_F(BrindlemoorSceneTest, OcclusionDarkensTheCreaseAndNothingElse) {
  const Pixels occlusion = frameWith(Demo::OcclusionOnly, false);
  EXPECT_EQ(4u, prepasses);
  EXPECT_GE(grey(at(occlusion, {-60, 0, 170})), 250) << "open floor";
  int crease = 0, count = 0;
  for (float x = -150; x <= -50; x += 10, ++count) crease += grey(at(occlusion, {x, 0, 396}));
  EXPECT_LT(crease / count, 235) << "floor along the wall";
  CPixel aboveBox = pixelOf({65, 75, 300});
  aboveBox.y -= 3;
  EXPECT_GE(grey(BrindlemoorFixture::at(occlusion, aboveBox)), 250) << "background above the box";

  const Pixels scene = frameWith(Demo::SceneOnly, false);
  const Pixels both = frameWith(Demo::SceneAndOcclusion, false);
  for (float x = -150; x <= -50; x += 25) {
    const CVector floor(x, 0, 396);
    EXPECT_NEAR(grey(at(scene, floor)) * grey(at(occlusion, floor)) / 255, grey(at(both, floor)), 2)
        << x;
  }
}

TEST_F(BrindlemoorSceneTest, DiffuseBleedingTintsTheFloorBesideTheRedBox) {
  const CVector besideBox(37, 0, 275);
  const Util::CRGBA plain = at(frameWith(Demo::OcclusionOnly, false), besideBox);
  EXPECT_LE(std::abs(plain.r - plain.g), 2);
  const Util::CRGBA tinted = at(frameWith(Demo::OcclusionOnly, true), besideBox);
  EXPECT_GT(tinted.r, tinted.g + 3);
  EXPECT_GT(tinted.r, tinted.b + 3);
}

// Once the room's boxes are known the camera keeps inside them, a near plane's reach (2 units
// here) from the floor and the walls: placed below the floor and past a wall, it is back in
// the room for the next frame.
TEST_F(BrindlemoorSceneTest, TheCameraStaysInsideTheRoom) {
  CEngineSceneBrindlemoor viewer;
  viewer.framesToRun = 3;
  std::vector<gui::Vector3> eyes;
  viewer.afterFrame = [&](CTestBrindlemoor&) {
    eyes.push_back(viewer.eye());
    if (eyes.size() == 1) viewer.place({{1000, -50, 100}, {1000, -50, 200}});
  };
  ASSERT_EQ(0, run(viewer));
  ASSERT_EQ(eyes.size(), 3u);
  EXPECT_FLOAT_EQ(eyes[0].y, 100.0f);
  for (size_t i = 1; i < eyes.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_FLOAT_EQ(eyes[i].x, 398.0f);
    EXPECT_FLOAT_EQ(eyes[i].y, 0.0f);
    EXPECT_FLOAT_EQ(eyes[i].z, 100.0f);
  }
}

}  // namespace
}  // namespace DemoTest
