// Picking a light with the mouse, selecting it and moving it with the gizmo.
#include <cmath>

#include "engine/light.h"
#include "engine/scene.h"
#include "platform/system/message.h"
#include "platform/system/window.h"
#include "util/files/disk.h"
#include "util/image/bitmap.h"
#include "util/math/matrix34.h"
#include "viewer_test_util.h"

namespace {

using ViewerTest::CTestViewer;

// Plays mouse input into a running viewer to check that lights can be hovered, selected and
// dragged with the gizmo. Each test hangs a script on onFrame: an early frame adds lights and
// queues mouse messages, and later frames read the outcome, since a queued message takes effect
// only after the callback that posted it. Results are copied into locals during the run and
// checked once it has ended. Lights stand on the view axis, so the middle of this window, pixel
// (80, 60), points straight at them.
const int Width = 160, Height = 120;

class CTestLight : public Engine::CLight {
 public:
  void computeAABBox(Util::CAABBox& box) override {
    // Both corners are the light's world position, so the box has no extent, whatever the light's
    // scale.
    box = Util::CAABBox(getWorldMatrix().t, getWorldMatrix().t);
  }
};

class CPickingViewer : public CTestViewer {
 public:
  using CSceneViewer::aspectRatio;
  using CSceneViewer::fov;
  using CSceneViewer::gizmo;
  using CSceneViewer::hoveredLight;
  using CSceneViewer::selectedLight;

  // The bloom combine writes the depth of its full-screen rectangle: without it the gizmo's
  // visible pass is what shows.
  void renderBloom(bool) override {}
  bool initLightWidget() override {
    steps.push_back("initLightWidget");
    return CSceneViewer::initLightWidget();
  }

  sys::Window* window() {
    return dynamic_cast<Driver3D::CDrvWndWin*>(getDriver()->getWindow())->window;
  }
  // Queues a mouse message with the position packed as y in the high 16 bits and x in the low 16:
  // (80, 60) becomes 0x003C0050. The masks keep a negative coordinate from spilling into the other
  // half. Only a button press carries the button flag; moves and releases send 0.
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
    // Works out the world matrix at once, so the light already stands in its place when this
    // returns, not only after a later frame.
    getScene()->updateWorldMatrices();
    return light;
  }
};

class LightPickingTest : public ViewerTest::CViewerRunTest {
 protected:
  void start(CTestViewer& viewer, const std::string& moreConfig = "") {
    runViewer(viewer, "windowWidth = " + std::to_string(Width) +
                          "; windowHeight = " + std::to_string(Height) + "; " + moreConfig);
  }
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
      // From the eye at z = -10 this light is 200 units away and the near one 60. Divided by its
      // scale of 4, the far distance shrinks to 50, less than 60, so comparing distances in each
      // light's own space would pick the wrong one. Adding it first also rules out simply taking
      // the first light hit.
      p.addLight(190.0f, 4.0f);
      nearLight = p.addLight(50.0f, 1.0f);
      p.mouse(sys::MessageId::MouseMove, Width / 2, Height / 2);
    } else if (p.frames == 3) {
      hovered = p.hoveredLight.get();
      p.mouse(sys::MessageId::LButtonDown, Width / 2, Height / 2);
      p.mouse(sys::MessageId::LButtonUp, Width / 2, Height / 2);
    } else if (p.frames == 5) {
      selected = p.selectedLight.get();
      // Row 3 of the matrix holds the translation, so this is the gizmo's z, which must equal the
      // selected light's 50.
      gizmoZ = p.gizmo.getWorldMatrix().m[3][2];
    }
  };
  start(viewer);
  ASSERT_NE(nearLight, nullptr);
  EXPECT_EQ(hovered, nearLight);
  EXPECT_EQ(selected, nearLight);
  EXPECT_FLOAT_EQ(gizmoZ, 50.0f);
}

TEST_F(LightPickingTest, DraggingTheGizmoMovesTheSelectedLightAlongThePickedAxisOnly) {
  CPickingViewer viewer;
  viewer.framesToRun = 8;
  Engine::CLight* light = nullptr;
  Util::CVector moved;
  viewer.onFrame = [&](CTestViewer& v) {
    CPickingViewer& p = static_cast<CPickingViewer&>(v);
    if (p.frames == 1) {
      light = p.addLight(50.0f, 1.0f);
      p.mouse(sys::MessageId::MouseMove, Width / 2, Height / 2);
    } else if (p.frames == 3) {
      // The click selects the light first; the gizmo must be on it before frame 5 can grab an
      // arrow.
      p.mouse(sys::MessageId::LButtonDown, Width / 2, Height / 2);
      p.mouse(sys::MessageId::LButtonUp, Width / 2, Height / 2);
    } else if (p.frames == 5) {
      // Half way along the X arrow: the gizmo is 0.1 x 60 units large at 60 units from the eye.
      const float t = std::tan(p.fov * 0.5f);
      // Half of the 6 unit arrow is 3 units. At depth 60 the view reaches 60 * t * aspectRatio
      // units to either side, so the quotient is the position from the centre (0) to the right
      // edge (1).
      const float ndcX = 3.0f / (60.0f * t * p.aspectRatio);
      // Maps -1..1 onto 0..Width: 0 gives pixel 80, 0.1 gives 88.
      const int x = static_cast<int>((ndcX + 1.0f) * 0.5f * Width);
      p.mouse(sys::MessageId::LButtonDown, x, Height / 2);
      // The drag also goes 15 pixels down, so that y staying at 0 proves the movement off the X
      // axis is dropped.
      p.mouse(sys::MessageId::MouseMove, x + 20, Height / 2 + 15);
      p.mouse(sys::MessageId::LButtonUp, x + 20, Height / 2 + 15);
    } else if (p.frames == 8) {
      // Copied while the viewer still runs, so the checks afterwards need not touch the light.
      moved = light->getMatrix().t;
    }
  };
  start(viewer);
  EXPECT_GT(moved.x, 1.0f);
  EXPECT_FLOAT_EQ(moved.y, 0.0f);
  EXPECT_FLOAT_EQ(moved.z, 50.0f);
}

TEST_F(LightPickingTest, TheSelectedLightShowsTheGizmoWithItsRedArrow) {
  CPickingViewer viewer;
  viewer.framesToRun = 7;
  Util::CBitmap frame;
  viewer.onFrame = [&](CTestViewer& v) {
    CPickingViewer& p = static_cast<CPickingViewer&>(v);
    if (p.frames == 1) {
      p.addLight(50.0f, 1.0f);
      p.mouse(sys::MessageId::MouseMove, Width / 2, Height / 2);
    } else if (p.frames == 3) {
      p.mouse(sys::MessageId::LButtonDown, Width / 2, Height / 2);
      p.mouse(sys::MessageId::LButtonUp, Width / 2, Height / 2);
      p.mouse(sys::MessageId::MouseMove, 2, 2);  // nothing hovered, nothing highlighted
    } else if (p.frames == 7) {
      p.getDriver()->grabBackBuffer(frame);
    }
  };
  start(viewer, "moveWidgetScale = 0.5");  // half the screen's half height
  // Stops here if no picture was grabbed, before pixels are read from an empty bitmap.
  ASSERT_EQ(frame.getWidth(), static_cast<uint32_t>(Width));
  int red = 0, other = 0;
  // The X arrow runs right from the centre along the middle row. The scan starts two pixels along
  // it to skip the point where the three axes meet.
  for (int x = Width / 2 + 2; x < Width; ++x) {
    const Util::CRGBA p = frame.getPixel(x, Height / 2);
    if (p.r > 150 && p.g < 100 && p.b < 100) ++red;
    if (p.g > 150 && p.r < 100) ++other;  // the Y arrow is yellow, Z blue: neither lies here
  }
  EXPECT_GT(red, 10);
  EXPECT_EQ(other, 0);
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
      // Five pixels past the right edge, yet level with the light, so only the horizontal position
      // is outside.
      p.mouse(sys::MessageId::MouseMove, Width + 5, Height / 2);
    } else if (p.frames == 3) {
      outside = p.hoveredLight.get();
      p.mouse(sys::MessageId::MouseMove, Width / 2, Height / 2);
    } else if (p.frames == 4) {
      // Shows that this light can be hovered at the very spot clicked next, so a missing selection
      // comes from the hidden GUI and not from a missed light.
      inside = p.hoveredLight.get();
      ViewerTest::tapKey(p, SDL_SCANCODE_F2);  // hides the GUI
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
