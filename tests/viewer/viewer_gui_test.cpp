// The base viewer's dialog driven through window messages, and its overlay texts.
#include <memory>

#include "engine/camera.h"
#include "engine/scene.h"
#include "engine/scene_render_context.h"
#include "platform/gfx/device.h"
#include "platform/gui/dialog.h"
#include "platform/system/clipboard.h"
#include "platform/system/message.h"
#include "platform/system/window.h"
#include "util/files/disk.h"
#include "util/math/matrix34.h"
#include "viewer_test_util.h"

namespace {

using ViewerTest::CTestViewer;

// The dialog sits at (10, 10) in the window.
const int DialogX = 10, DialogY = 10;

// CTestViewer only records createGui and setupCamera; this class runs the base versions again, so
// that a real dialog and camera list exist. The using lines open the members that the tests read.
class CGuiViewer : public CTestViewer {
 public:
  using CSceneViewer::baseGui;
  using CSceneViewer::bloomPostScale;
  using CSceneViewer::bloomPostThreshold;
  using CSceneViewer::bloomPreScale;
  using CSceneViewer::bloomPreThreshold;
  using CSceneViewer::gizmo;

  // Bypasses CTestViewer's override, which reports success without building a dialog. The step is
  // still recorded, as that override would have done.
  bool createGui() override {
    steps.push_back("createGui");
    return CSceneViewer::createGui();
  }
  void setupCamera() override { CSceneViewer::setupCamera(); }

  // A press and a release at a point of the dialog, as the user's click arrives.
  void click(int dialogX, int dialogY) {
    sys::Window* window = dynamic_cast<Driver3D::CDrvWndWin*>(getDriver()->getWindow())->window;
    // A mouse message carries its point in one number, y in the high 16 bits and x in the low 16.
    // click(190, 200) therefore sends window point (200, 210), that is (210 << 16) | 200.
    const sys::LParam at = ((DialogY + dialogY) << 16) | (DialogX + dialogX);
    // The messages are posted, not handled here, so a caller inside onFrame sees the effect of its
    // click in a later frame.
    window->postMessage(sys::MessageId::MouseMove, 0, at);
    window->postMessage(sys::MessageId::LButtonDown, sys::MouseKeyLButton, at);
    window->postMessage(sys::MessageId::LButtonUp, 0, at);
  }
  std::string text(int id) const { return gui::narrow(baseGui->getStatic(id)->text()); }
};

class ViewerGuiTest : public ViewerTest::CViewerRunTest {
 protected:
  // The window must hold the whole dialog: its right edge is at 10 + 400 = 410, and the lowest
  // click used here lands at y = 10 + 344 = 354.
  void start(CTestViewer& viewer) { runViewer(viewer, "windowWidth = 480; windowHeight = 400"); }
};

// Each frame reads what the click of the frame before did, then posts the next click. The frames
// after the third give the last click time to be handled before the loop ends.
TEST_F(ViewerGuiTest, ClickingTheBloomControlsChangesTheBloomSettings) {
  CGuiViewer viewer;
  viewer.framesToRun = 6;
  // The starting values of -1 match none of the expected results, so a step that was not reached
  // fails the checks.
  int expectedThreshold = -1;
  float thresholdAfterClick = -1.0f, thresholdAfterReset = -1.0f;
  int sliderAfterReset = -1, scaleSliderAfterReset = -1;
  // Called from postFrame after the frame counter is raised, so the first call sees frames == 1.
  // The locals are captured by reference and are read once the run is over.
  viewer.onFrame = [&](CTestViewer& v) {
    CGuiViewer& g = static_cast<CGuiViewer&>(v);
    switch (g.frames) {
      case 1:
        // Half way along the pre-threshold slider (140..240 in the dialog).
        expectedThreshold = g.baseGui->getSlider(45)->valueAt(190);
        g.click(190, 200);
        break;
      case 2:
        thresholdAfterClick = g.bloomPreThreshold;
        g.click(280, 216);  // "Reset" of the pre settings
        break;
      case 3:
        thresholdAfterReset = g.bloomPreThreshold;
        sliderAfterReset = g.baseGui->getSlider(45)->value();
        scaleSliderAfterReset = g.baseGui->getSlider(46)->value();
        g.click(60, 344);  // "Copy params to clipboard"
        break;
      default:
        break;
    }
  };
  start(viewer);
  // A threshold of 0 is also what the reset gives, so only a positive value proves that the click
  // moved the slider.
  ASSERT_GT(expectedThreshold, 0);
  // The sliders count in thousandths: a position of 500 would mean 0.5, and the 1000 expected
  // below is a scale of 1.00.
  EXPECT_FLOAT_EQ(thresholdAfterClick, static_cast<float>(expectedThreshold) / 1000.0f);
  EXPECT_FLOAT_EQ(thresholdAfterReset, 0.0f);
  EXPECT_EQ(sliderAfterReset, 0);
  EXPECT_EQ(scaleSliderAfterReset, 1000);
  EXPECT_EQ(sys::clipboardText(),
            "bloom_filter_pre_threshold = 0.00 \nbloom_filter_pre_scale = 1.00 \n"
            "bloom_filter_post_threshold = 0.00 \nbloom_filter_post_scale = 1.00 \n"
            "bloom_modulate_factor = 1.00 \n");
}

TEST_F(ViewerGuiTest, TheDialogHasItsControlsAndThePostSlidersTheirOwnLabels) {
  CGuiViewer viewer;
  viewer.framesToRun = 2;
  std::string labels[4];
  std::string camera;
  viewer.onFrame = [&](CTestViewer& v) {
    CGuiViewer& g = static_cast<CGuiViewer&>(v);
    const int ids[] = {53, 54, 55, 56};
    // The texts are copied out during the run, so that the checks after it don't need the dialog.
    for (int i = 0; i < 4; ++i) labels[i] = g.text(ids[i]);
    camera = gui::narrow(g.baseGui->getComboBox(59)->itemText(0));
    EXPECT_EQ(g.selectedCamera(), &g.getUserFrustum());
    EXPECT_EQ(g.baseGui->x(), 10);
    EXPECT_EQ(g.baseGui->width(), 400);
  };
  start(viewer);
  EXPECT_EQ(labels[0], "Bloom pre threshold");
  EXPECT_EQ(labels[1], "Bloom pre scale");
  EXPECT_EQ(labels[2], "Bloom post threshold");
  EXPECT_EQ(labels[3], "Bloom post scale");
  EXPECT_EQ(camera, "User camera");
}

TEST_F(ViewerGuiTest, TheOverlayShowsFrameRateAndStatistics) {
  CGuiViewer viewer;
  viewer.framesToRun = 3;
  std::string fps, dt, drawCalls, triangles, meshes;
  viewer.onFrame = [&](CTestViewer& v) {
    CGuiViewer& g = static_cast<CGuiViewer&>(v);
    fps = g.text(0);
    dt = g.text(1);
    drawCalls = g.text(2);
    triangles = g.text(3);
    meshes = g.text(7);
  };
  start(viewer);
  // rfind with start position 0 can match only at the beginning, which makes it a prefix test. The
  // figures vary from run to run, so only the fixed wording is compared.
  EXPECT_EQ(fps.rfind("Fps = ", 0), 0u) << fps;
  EXPECT_EQ(dt.rfind("DT = ", 0), 0u) << dt;
  EXPECT_NE(dt.find(" ms"), std::string::npos) << dt;
  EXPECT_EQ(drawCalls.rfind("DP count = ", 0), 0u) << drawCalls;
  EXPECT_NE(triangles.find("tri / sec)"), std::string::npos) << triangles;
  EXPECT_EQ(meshes, "Num meshes = 1");  // the tiny scene's square, this frame only
}

TEST_F(ViewerGuiTest, ADeviceLossIsSurvivedWithTheDialogAndTheGizmo) {
  CGuiViewer viewer;
  viewer.framesToRun = 12;
  bool gizmoMeshesAfterReset = false;
  int dialogXAfterReset = 0;
  viewer.onFrame = [&](CTestViewer& v) {
    CGuiViewer& g = static_cast<CGuiViewer&>(v);
    // The loss comes in frame 3, which leaves nine frames to recover in before the state is read
    // in frame 12.
    if (g.frames == 3)
      dynamic_cast<Driver3D::CDrvWndWin*>(g.getDriver()->getWindow())->device->simulateDeviceLoss();
    if (g.frames == 12) {
      gizmoMeshesAfterReset = g.gizmo.hasDeviceObjects();
      dialogXAfterReset = g.baseGui->x();
    }
  };
  start(viewer);
  EXPECT_EQ(viewer.frames, 12);
  // A message box shown at any point of the run would be listed here, even if the loop had carried
  // on.
  EXPECT_TRUE(messages.texts().empty());
  EXPECT_TRUE(gizmoMeshesAfterReset);
  EXPECT_EQ(dialogXAfterReset, 10);
}

TEST_F(ViewerGuiTest, TheLightColourOverrideTakesItsRedAndGreenFromControls15And16) {
  // All eight components differ from the override's results, so colours left alone can be told
  // from colours written.
  const Util::CRGBA front0(1, 2, 3, 4), back0(5, 6, 7, 8);
  const Util::CRGBA fullRed(255, 0, 0, 255), fullGreen(0, 255, 0, 255);
  struct Case {
    const char* name;
    bool dialog;
    bool sliders;
    bool overrideOn;
    Util::CRGBA front, back;
  } cases[] = {
      {"sliders", true, true, true, Util::CRGBA(40, 0, 0, 255), Util::CRGBA(0, 90, 0, 255)},
      {"a dialog without them", true, false, true, fullRed, fullGreen},
      {"no dialog", false, false, true, fullRed, fullGreen},
      {"override off", true, true, false, front0, back0},
  };
  // Each case has a viewer and run of its own. Frame 1 sets the colours and adds the sliders,
  // frame 2 moves one, and frame 3 reads the result.
  for (const Case& c : cases) {
    // A plain CTestViewer builds no dialog, which gives the "no dialog" case.
    std::unique_ptr<CTestViewer> viewer;
    if (c.dialog)
      viewer = std::make_unique<CGuiViewer>();
    else
      viewer = std::make_unique<CTestViewer>();
    viewer->framesToRun = 3;
    Util::CRGBA front, back;
    viewer->onFrame = [&](CTestViewer& v) {
      Engine::CSceneRenderContext::CDebugDisplayOptions& debug = v.getRenderContext().debugDisplay;
      if (v.frames == 1) {
        debug.colours[0] = front0;
        debug.colours[1] = back0;
        debug.lightColourOverride = c.overrideOn ? 1 : 0;
        // The cast below is valid only for a CGuiViewer, so a case may set sliders only together
        // with dialog.
        if (c.sliders) {
          gui::Dialog& dialog = *static_cast<CGuiViewer&>(v).baseGui;
          // Control 15 starts at 10 and is moved to 40 in frame 2, so a front red of 40 shows that
          // the slider is read again. Control 16 stays at 90, the expected back green.
          dialog.addSlider(15, 250, 300, 100, 16, 0, 255, 10);
          dialog.addSlider(16, 250, 320, 100, 16, 0, 255, 90);
        }
      } else if (v.frames == 2 && c.sliders) {
        // A slider moved between two frames: the next frame follows it.
        static_cast<CGuiViewer&>(v).baseGui->getSlider(15)->setValue(40);
      } else if (v.frames == 3) {
        front = debug.colours[0];
        back = debug.colours[1];
      }
    };
    start(*viewer);
    EXPECT_EQ(front, c.front) << c.name;
    EXPECT_EQ(back, c.back) << c.name;
  }
}

// A scene camera 20 units up, looking along +z.
class CCameraListViewer : public CGuiViewer {
 public:
  using CSceneViewer::setCameraView;
  Engine::CCamera* camera = nullptr;

  // The camera is placed in the scene and the world matrices are updated before the base step
  // runs, so that this step finds the camera complete.
  void setupCamera() override {
    camera = new Engine::CCamera;
    camera->setName("overview");
    // The fifth value, 2, is the near distance that the user camera is later expected to take
    // over.
    camera->setFrustum(-2, 2, 1, -1, 2, 500);
    getScene()->addInstance(camera);
    Util::CMatrix34 placement;
    placement.t = Util::CVector(0, 20, 0);
    camera->setLocalMatrix(placement);
    getScene()->updateWorldMatrices();
    CGuiViewer::setupCamera();
  }
};

// The selection goes from the user camera to the scene camera with C, back with U, to the scene
// camera with C, and round to the user camera with the last C. Keys sent in one frame are judged
// in a later one.
TEST_F(ViewerGuiTest, TheCameraKeysWalkTheCameraListAndTheUserCameraTakesOverTheView) {
  CCameraListViewer viewer;
  viewer.framesToRun = 6;
  std::vector<std::string> names;
  Engine::CFrustum* afterC = nullptr;
  Engine::CFrustum* afterU = nullptr;
  Engine::CFrustum* afterSecondC = nullptr;
  const Engine::CFrustum* sceneFrustum = nullptr;  // the camera goes with the scene at exit
  Util::CVector userPosition, userDirection;
  float userNear = 0.0f;
  viewer.onFrame = [&](CTestViewer& v) {
    auto& c = static_cast<CCameraListViewer&>(v);
    gui::ComboBox* list = c.baseGui->getComboBox(59);
    switch (c.frames) {
      case 1:
        // Only the address is kept for comparison; it must not be dereferenced after the run.
        sceneFrustum = &c.camera->getFrustum();
        for (int i = 0; i < list->itemCount(); ++i) names.push_back(gui::narrow(list->itemText(i)));
        ViewerTest::tapKey(c, SDL_SCANCODE_C);
        break;
      case 2:
        afterC = c.selectedCamera();
        // U acts while it is held.
        ViewerTest::sendKey(c, SDL_SCANCODE_U, true);
        break;
      case 3:
        afterU = c.selectedCamera();
        // U has to be up before C is tapped, or it would go on choosing the user camera.
        ViewerTest::sendKey(c, SDL_SCANCODE_U, false);
        ViewerTest::tapKey(c, SDL_SCANCODE_C);
        break;
      case 4:
        afterSecondC = c.selectedCamera();
        // The list has two entries, so another step from the second one returns to the first.
        ViewerTest::tapKey(c, SDL_SCANCODE_C);
        break;
      case 6:
        userPosition = c.getUserFrustum().getMatrix().t;
        userDirection = c.getUserFrustum().getMatrix().getK();
        userNear = c.getUserFrustum().getNear();
        break;
      default:
        break;
    }
  };
  start(viewer);
  // An assertion that stops the test, because the next lines index both names.
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(names[0], "User camera");
  EXPECT_EQ(names[1], "overview");
  EXPECT_EQ(afterC, sceneFrustum);
  EXPECT_EQ(afterU, &viewer.getUserFrustum());
  EXPECT_EQ(afterSecondC, sceneFrustum);
  // Back on the user camera, it looks from where the scene camera was.
  EXPECT_NEAR(userPosition.y, 20.0f, 1e-3f);
  EXPECT_NEAR(userDirection.z, 1.0f, 1e-3f);
  EXPECT_FLOAT_EQ(userNear, 2.0f);
}

// Works without a window or a main loop: only the camera is created, and its frustum is read
// directly.
TEST(ViewerCameraTest, TheUserFrustumFollowsTheCameraController) {
  CCameraListViewer viewer;
  viewer.createCamera();
  viewer.setCameraView(Util::CVector(1, 2, 3), Util::CVector(1, 2, 13));
  const Util::CMatrix34& placement = viewer.getUserFrustum().getMatrix();
  EXPECT_NEAR(placement.t.x, 1.0f, 1e-5f);
  EXPECT_NEAR(placement.t.z, 3.0f, 1e-5f);
  EXPECT_NEAR(placement.getK().z, 1.0f, 1e-5f);
  EXPECT_NEAR(placement.getI().x, 1.0f, 1e-5f);
  EXPECT_NEAR(placement.getJ().y, 1.0f, 1e-5f);
}

}  // namespace
