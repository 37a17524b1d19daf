// Picking a light with the mouse, selecting it and moving it with the gizmo.
#include "engine/light.h"
#include "engine/scene.h"
#include "platform/system/message.h"
#include "platform/system/window.h"
#include "util/file_util.h"
#include "util/matrix34.h"
#include "viewer_test_util.h"

namespace {

using ViewerTest::CTestViewer;

const int Width = 160, Height = 120;

class CTestLight : public Engine::CLight {
 public:
  void computeAABBox(Util::CAABBox& box) override {
    box = Util::CAABBox(getWorldMatrix().t, getWorldMatrix().t);
  }
};

class CPickingViewer : public CTestViewer {
 public:
  using CSceneViewer::gizmo;
  using CSceneViewer::hoveredLight;
  using CSceneViewer::selectedLight;

  bool initLightWidget() override {
    steps.push_back("initLightWidget");
    return CSceneViewer::initLightWidget();
  }

  sys::Window* window() {
    return dynamic_cast<Driver3D::CDrvWndWin*>(getDriver()->getWindow())->window;
  }
  void mouse(sys::MessageId message, int x, int y) {
    window()->postMessage(
        message, message == sys::MessageId::LButtonDown ? sys::WParam{sys::MouseKeyLButton} : 0,
        (static_cast<sys::LParam>(y & 0xFFFF) << 16) | (x & 0xFFFF));
  }
  // A light placed on the view axis of the user camera (at z = -10, looking along +z).
  Engine::CLight* addLight(float z, float scale) {
    auto* light = new CTestLight;
    Util::CMatrix34 placement;
    placement.setScale(scale, scale, scale);
    placement.t = Util::CVector(0.0f, 0.0f, z);
    getScene()->addInstance(light);
    light->setLocalMatrix(placement);
    getScene()->updateWorldMatrices();
    return light;
  }
};

class LightPickingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previousDirectory = Util::getCurrentDirectory();
    Util::setCurrentDirectory(dir.path.string());
    sceneFile = dir.file("tiny.scn");
    ViewerTest::writeTinyScene(sceneFile);
  }
  void TearDown() override { Util::setCurrentDirectory(previousDirectory); }
  void start(CTestViewer& viewer) {
    viewer.setPresetConfig("windowWidth = " + std::to_string(Width) +
                           "; windowHeight = " + std::to_string(Height));
    ASSERT_EQ(viewer.run(nullptr, sceneFile), 0);
  }

  ViewerTest::CScratchDir dir;
  ViewerTest::CMessageCapture messages;
  std::string sceneFile;
  std::string previousDirectory;
};

// The far light is scaled up: measured in its own space its box is nearer than the near light's,
// but the mouse ray meets the near light first in the world.
TEST_F(LightPickingTest, TheNearerLightInTheWorldIsHoveredAndAClickSelectsIt) {
  CPickingViewer viewer;
  viewer.framesToRun = 5;
  Engine::CLight* nearLight = nullptr;
  Engine::CLight* hovered = nullptr;
  Engine::CLight* selected = nullptr;
  float gizmoZ = 0.0f;
  viewer.onFrame = [&](CTestViewer& v) {
    CPickingViewer& p = static_cast<CPickingViewer&>(v);
    if (p.frames == 1) {
      p.addLight(190.0f, 4.0f);
      nearLight = p.addLight(50.0f, 1.0f);
      p.mouse(sys::MessageId::MouseMove, Width / 2, Height / 2);
    } else if (p.frames == 3) {
      hovered = p.hoveredLight.get();
      p.mouse(sys::MessageId::LButtonDown, Width / 2, Height / 2);
      p.mouse(sys::MessageId::LButtonUp, Width / 2, Height / 2);
    } else if (p.frames == 5) {
      selected = p.selectedLight.get();
      gizmoZ = p.gizmo.getWorldMatrix().m[3][2];
    }
  };
  start(viewer);
  ASSERT_NE(nearLight, nullptr);
  EXPECT_EQ(hovered, nearLight);
  EXPECT_EQ(selected, nearLight);
  EXPECT_FLOAT_EQ(gizmoZ, 50.0f);
}

TEST_F(LightPickingTest, NoLightIsHoveredOutsideTheWindowNorPickedWithTheGuiHidden) {
  CPickingViewer viewer;
  viewer.framesToRun = 7;
  Engine::CLight* outside = nullptr;
  Engine::CLight* inside = nullptr;
  Engine::CLight* selected = nullptr;
  viewer.onFrame = [&](CTestViewer& v) {
    CPickingViewer& p = static_cast<CPickingViewer&>(v);
    if (p.frames == 1) {
      p.addLight(50.0f, 1.0f);
      p.mouse(sys::MessageId::MouseMove, Width + 5, Height / 2);
    } else if (p.frames == 3) {
      outside = p.hoveredLight.get();
      p.mouse(sys::MessageId::MouseMove, Width / 2, Height / 2);
    } else if (p.frames == 4) {
      inside = p.hoveredLight.get();
      p.heldKeys[0x3C] = 2;  // F2 hides the GUI
    } else if (p.frames == 5) {
      p.mouse(sys::MessageId::LButtonDown, Width / 2, Height / 2);
      p.mouse(sys::MessageId::LButtonUp, Width / 2, Height / 2);
    } else if (p.frames == 7) {
      selected = p.selectedLight.get();
    }
  };
  start(viewer);
  EXPECT_EQ(outside, nullptr);
  EXPECT_NE(inside, nullptr);
  EXPECT_EQ(selected, nullptr);
}

}  // namespace
