// The demo viewer run headless: its frames on the test scene, its panel driving them, its keys,
// its camera file, its start-up check, its override materials and its entry.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "brindlemoor_fixture.h"
#include "demo/app_icon.h"
#include "demo/entry.h"
#include "demo/frame_grab.h"
#include "demo/shader_param_scale_depth.h"
#include "driver3d/render_target_pool.h"
#include "platform/system/window.h"
#include "sl/shader_params.h"
#include "sl/tex_coord_gen.h"
#include "util/image/bitmap.h"
#include "viewer/viewer_keys.h"

namespace DemoTest {
namespace {

using Demo::CBrindlemoor;
using Demo::CDemoPanel;
using Pixels = std::vector<Util::CRGBA>;

// Takes the integer mean of the three colour channels, rounded down, and leaves alpha out. An even
// grey comes back unchanged (230, 230, 230 gives 230), while pure red gives 85.
int grey(Util::CRGBA colour) { return (colour.r + colour.g + colour.b) / 3; }

// The helpers are public because the check functions of CControlCase reach them through a plain
// BrindlemoorRunTest reference, not through their own test object.
class BrindlemoorRunTest : public BrindlemoorFixture {
 public:
  // The world point goes through the viewer's user camera as it stands at the call, so the pixel
  // matches a drawn frame only while the camera has not moved since that frame.
  CPixel openFloor(CTestBrindlemoor& v) { return pixelOf(v, Util::CVector(-60, 0, 170)); }
  CPixel floorBesideBox(CTestBrindlemoor& v) { return pixelOf(v, Util::CVector(37, 0, 275)); }
  // Mean grey of the floor along the crease with the wall.
  int creaseGrey(CTestBrindlemoor& v, const Pixels& pixels) {
    // Steps of 10 from -150 to -50, both ends included, give 11 samples, and the mean is rounded
    // down. The float steps are whole numbers, so the last sample is not lost to rounding.
    int sum = 0, count = 0;
    for (float x = -150; x <= -50; x += 10, ++count)
      sum += grey(at(pixels, pixelOf(v, Util::CVector(x, 0, 396))));
    return sum / count;
  }
  // How much neighbouring pixels differ along the floor in front of the crease: noise that the
  // blur did not smooth away.
  int roughness(CTestBrindlemoor& v, const Pixels& pixels) {
    // Only the row of the left point is scanned, and the right point just supplies the column to
    // stop at. The sum is not divided by the length, so two results compare only when both use the
    // same camera.
    const CPixel left = pixelOf(v, Util::CVector(-150, 0, 380));
    const CPixel right = pixelOf(v, Util::CVector(-50, 0, 380));
    int sum = 0;
    for (int x = left.x; x < right.x; ++x)
      sum += std::abs(grey(at(pixels, {x + 1, left.y})) - grey(at(pixels, {x, left.y})));
    return sum;
  }
};

// Three frames are drawn and nothing is changed between them, so both the pixels and the pool's
// list of targets can be compared across the run.
TEST_F(BrindlemoorRunTest, DrawsTheOcclusionOfTheSceneTheSameEveryFrame) {
  CTestBrindlemoor viewer;
  viewer.framesToRun = 3;
  std::vector<Driver3D::CTexture*> afterFirst, afterLast;
  viewer.afterFrame = [&](CTestBrindlemoor& v) {
    // The frame counter is raised before this hook is called, so it reads 1 after the first frame.
    // Frames 2 and 3 both write the second list, which is cleared each time and so ends up holding
    // the state after frame 3.
    auto& list = v.frames == 1 ? afterFirst : afterLast;
    list.clear();
    v.getRenderContext().getRenderTargetPool().getAllRenderTargets(list);
  };
  ASSERT_EQ(0, run(viewer));
  ASSERT_EQ(3u, viewer.drawn.size());
  const Pixels& frame = viewer.drawn[0];
  // "Occlusion Only" at start: the open floor white, the crease darker.
  EXPECT_GE(grey(at(frame, openFloor(viewer))), 250);
  EXPECT_LT(creaseGrey(viewer, frame), 235);
  // The far wall right above the box: the box is far in front of it and casts nothing.
  CPixel aboveBox = pixelOf(viewer, Util::CVector(65, 75, 300));
  // Rows count from the top, so subtracting 3 moves the sample up, off the top edge of the box and
  // onto the wall behind it.
  aboveBox.y -= 3;
  EXPECT_GE(grey(at(frame, aboveBox)), 250);
  // Normal mapping is on: all four prepasses.
  EXPECT_EQ(4u, viewer.prepassesDrawn.size());
  // The noise is the same every frame, and no frame after the first makes a target.
  EXPECT_TRUE(viewer.drawn[1] == viewer.drawn[0]);
  EXPECT_TRUE(viewer.drawn[2] == viewer.drawn[0]);
  // The lists hold pointers and are compared in order, so an added target or a changed order after
  // the first frame fails here. The run is over by now, and the pointers must not be followed.
  EXPECT_EQ(afterFirst, afterLast);
}

// Each case changes one panel control before the first frame and checks the frame against the
// frame of the panel's initial values.
struct CControlCase {
  // Shown through SCOPED_TRACE, so a failed check tells which control it belongs to.
  const char* name;
  // Called from beforeMainLoop, when the panel already exists and no frame has been drawn.
  std::function<void(gui::Dialog&)> change;
  // Called after the run has ended, when the panel is gone. It can rely only on what the viewer
  // recorded, such as drawn, rayText and prepassesDrawn, and on its camera.
  std::function<void(BrindlemoorRunTest&, CTestBrindlemoor&, const Pixels& initial)> check;
};

// A run with untouched controls gives the reference frame, then each case gets a run of its own.
// Frames of separate runs can be compared because the test viewer seeds the random generator
// before its first frame.
TEST_F(BrindlemoorRunTest, EveryPanelControlDrivesTheFrame) {
  CTestBrindlemoor initialRun;
  initialRun.framesToRun = 1;
  ASSERT_EQ(0, run(initialRun));
  // Several checks below capture this frame and its crease value by reference, so both have to
  // stay alive until the loop over the cases has finished.
  const Pixels initial = initialRun.drawn.at(0);
  const int initialCrease = creaseGrey(initialRun, initial);

  const CControlCase cases[] = {
      {"darkening 0: no darkening at all",
       [](gui::Dialog& d) { d.getSlider(Demo::DarkeningSlider)->setValue(0); },
       [](BrindlemoorRunTest&, CTestBrindlemoor&, const Pixels& frame) {
         int darkest = 255;
         for (const Util::CRGBA& pixel : frame) darkest = std::min(darkest, grey(pixel));
         // The darkest pixel of the whole frame counts here, not a sample, and one level of
         // rounding below full white is allowed.
         EXPECT_GE(darkest, 254);
       }},
      {"darkening 2: the crease twice as dark",
       [](gui::Dialog& d) { d.getSlider(Demo::DarkeningSlider)->setValue(2000); },
       [&](BrindlemoorRunTest& t, CTestBrindlemoor& v, const Pixels& frame) {
         // The distance from white should double. With an initial crease of 225 the darkening is
         // 30, so 255 - 2 * 30 = 195 is expected, give or take 4 for rounding in the frame and in
         // the mean.
         EXPECT_NEAR(255 - 2 * (255 - initialCrease), t.creaseGrey(v, frame), 4);
       }},
      {"a short occlusion distance: the crease nearly open",
       [](gui::Dialog& d) { d.getSlider(Demo::OcclusionDistanceSlider)->setValue(10); },
       [&](BrindlemoorRunTest& t, CTestBrindlemoor& v, const Pixels& frame) {
         EXPECT_GT(t.creaseGrey(v, frame), initialCrease + 10);
       }},
      {"two rays: another frame",
       [](gui::Dialog& d) { d.getSlider(Demo::RayCountSlider)->setValue(1); },
       [&](BrindlemoorRunTest&, CTestBrindlemoor& v, const Pixels& frame) {
         EXPECT_FALSE(frame == initial);
         // The slider's position is not the ray count itself: position 1 shows as two rays. The
         // text was copied during postFrame, since the dialog can no longer be asked.
         EXPECT_EQ(L"2 rays", v.rayText);
       }},
      {"no blur: the noise stays",
       [](gui::Dialog& d) { d.getSlider(Demo::BlurScaleSlider)->setValue(0); },
       [&](BrindlemoorRunTest& t, CTestBrindlemoor& v, const Pixels& frame) {
         // Both frames are measured with the same viewer's camera, which is valid because no case
         // moves the camera. The scanned row and its length are then equal.
         EXPECT_GT(t.roughness(v, frame), t.roughness(v, initial));
       }},
      {"no bumpiness: the local normals no longer count",
       [](gui::Dialog& d) { d.getSlider(Demo::BumpinessSlider)->setValue(0); },
       [&](BrindlemoorRunTest&, CTestBrindlemoor&, const Pixels& frame) {
         // This works because tiltedLocalNormals is true by default in the test viewer. The local
         // normals prepass then draws the tilted output, which gives the bumpiness something to
         // scale.
         EXPECT_FALSE(frame == initial);
       }},
      {"no normal mapping: two prepasses",
       [](gui::Dialog& d) { d.getCheckBox(Demo::NormalMappedCheckBox)->setChecked(false); },
       [&](BrindlemoorRunTest& t, CTestBrindlemoor& v, const Pixels& frame) {
         // The list is cleared at the start of each renderFrame, so this is the count for one
         // frame, against four with normal mapping on.
         EXPECT_EQ(2u, v.prepassesDrawn.size());
         EXPECT_GE(grey(at(frame, t.openFloor(v))), 250);
       }},
      {"diffuse bleeding: the floor beside the red box turns red",
       [](gui::Dialog& d) { d.getCheckBox(Demo::DiffuseBleedingCheckBox)->setChecked(true); },
       [&](BrindlemoorRunTest& t, CTestBrindlemoor& v, const Pixels& frame) {
         const Util::CRGBA tinted = at(frame, t.floorBesideBox(v));
         EXPECT_GT(tinted.r, tinted.g + 3);
         EXPECT_GT(tinted.r, tinted.b + 3);
         const Util::CRGBA plain = at(initial, t.floorBesideBox(v));
         // The same pixel of the reference frame has to be almost neutral, which ties the red
         // found above to the bleeding and not to the scene.
         EXPECT_LE(std::abs(plain.r - plain.g), 2);
       }},
      {"real distances: another permutation",
       [](gui::Dialog& d) { d.getComboBox(Demo::DepthModeCombo)->setSelectedByIndex(1); },
       [&](BrindlemoorRunTest&, CTestBrindlemoor&, const Pixels& frame) {
         EXPECT_FALSE(frame == initial);
       }},
      {"scene only: the scene's colours",
       [](gui::Dialog& d) { d.getComboBox(Demo::ViewModeCombo)->setSelectedByIndex(2); },
       [&](BrindlemoorRunTest& t, CTestBrindlemoor& v, const Pixels& frame) {
         EXPECT_EQ(Util::CRGBA(230, 230, 230, 255), at(frame, t.openFloor(v)));
         // The scene-only view asks for no prepass at all, so the list stays as empty as
         // renderFrame left it.
         EXPECT_TRUE(v.prepassesDrawn.empty());
       }},
      {"scene + occlusion: the scene times the occlusion",
       [](gui::Dialog& d) { d.getComboBox(Demo::ViewModeCombo)->setSelectedByIndex(0); },
       [&](BrindlemoorRunTest& t, CTestBrindlemoor& v, const Pixels& frame) {
         for (float x = -150; x <= -50; x += 25) {
           const CPixel crease = t.pixelOf(v, Util::CVector(x, 0, 396));
           // The occlusion comes from the reference frame, which shows occlusion only. A crease
           // pixel of 200 gives 230 * 200 / 255 = 180, and the tolerance of 2 absorbs the rounding
           // of the two frames.
           EXPECT_NEAR(230 * grey(at(initial, crease)) / 255, grey(at(frame, crease)), 2) << x;
         }
       }},
  };
  for (const CControlCase& controlCase : cases) {
    SCOPED_TRACE(controlCase.name);
    // A new viewer for each case keeps one case's control settings from reaching the next.
    CTestBrindlemoor viewer;
    viewer.framesToRun = 1;
    viewer.beforeMainLoop = [&](CTestBrindlemoor& v) {
      controlCase.change(v.getPanel()->getDialog());
    };
    // A failed run leaves the whole test at this point, so the cases after it are not tried.
    ASSERT_EQ(0, run(viewer));
    const Pixels& frame = viewer.drawn.at(0);
    controlCase.check(*this, viewer, frame);
  }
}

// After a resize the frame is the one a run started at the new size draws: the back buffer,
// the screen-sized targets and the pool's leases all follow the window.
TEST_F(BrindlemoorRunTest, AfterAResizeTheFrameIsTheOneDrawnAtTheNewSize) {
  // This gives 192 by 144, which keeps the 4:3 shape of the 256 by 192 start size.
  const int width = RunWidth * 3 / 4, height = RunHeight * 3 / 4;
  CTestBrindlemoor resized;
  resized.framesToRun = 3;
  resized.afterFrame = [&](CTestBrindlemoor& v) {
    // The size changes once, after the first frame, so frame 1 has the old size and the later ones
    // the new. Only the last frames are compared.
    if (v.frames == 1)
      v.windowRecord->window->handleSdlWindowEvent(SDL_WINDOWEVENT_SIZE_CHANGED, width, height);
  };
  ASSERT_EQ(0, run(resized));
  CTestBrindlemoor started;
  started.framesToRun = 3;
  // The preset already sets both sizes, and the test relies on the later assignments taking
  // effect. The check of the pixel count after the run would catch it if they did not.
  started.setPresetConfig(std::string(TestViewerConfig) + "; windowWidth = " +
                          std::to_string(width) + "; windowHeight = " + std::to_string(height));
  ASSERT_EQ(0, run(started));
  ASSERT_EQ(3u, resized.drawn.size());
  ASSERT_EQ(size_t(width * height), started.drawn.back().size());
  ASSERT_EQ(size_t(width * height), resized.drawn.back().size());
  int differing = 0;
  // Both sizes were asserted just before, so one index is valid for both frames. Counting first
  // gives a single failure with a number instead of one for each pixel.
  for (size_t i = 0; i < started.drawn.back().size(); ++i)
    if (started.drawn.back()[i] != resized.drawn.back()[i]) ++differing;
  EXPECT_EQ(0, differing);
}

TEST_F(BrindlemoorRunTest, HoldingF2FlipsThePanelOnce) {
  CTestBrindlemoor viewer;
  viewer.framesToRun = 5;
  viewer.afterFrame = [](CTestBrindlemoor& v) {
    if (v.frames == 1) ViewerTest::sendKey(v, SDL_SCANCODE_F2, true);
    if (v.frames == 2 || v.frames == 3) ViewerTest::sendKey(v, SDL_SCANCODE_F2, true, true);
    if (v.frames == 4) ViewerTest::sendKey(v, SDL_SCANCODE_F2, false);
  };
  ASSERT_EQ(0, run(viewer));
  EXPECT_FALSE(viewer.isGuiVisible());
}

// A tap that begins and ends between two frames flips the panel all the same, once per tap.
TEST_F(BrindlemoorRunTest, EveryTapOfF2FlipsThePanel) {
  CTestBrindlemoor viewer;
  viewer.framesToRun = 4;
  std::vector<bool> visible;
  viewer.afterFrame = [&](CTestBrindlemoor& v) {
    // Visibility is noted before the taps are sent, so each entry shows the effect of the previous
    // frame's taps. An even number cancels out: one tap hides the panel, two leave it hidden,
    // three show it again.
    visible.push_back(v.isGuiVisible());
    for (int tap = 0; tap < v.frames; ++tap) ViewerTest::tapKey(v, SDL_SCANCODE_F2);
  };
  ASSERT_EQ(0, run(viewer));
  // One tap after the first frame, two after the second, three after the third.
  EXPECT_EQ(visible, (std::vector<bool>{true, false, false, true}));
}

TEST_F(BrindlemoorRunTest, TheFrameRateTextWaitsForTenMeasuredFrames) {
  CTestBrindlemoor viewer;
  viewer.framesToRun = 11;
  std::vector<std::wstring> texts;
  viewer.afterFrame = [&](CTestBrindlemoor& v) {
    texts.push_back(v.getPanel()->getDialog().getStatic(Demo::FrameRateText)->text());
  };
  ASSERT_EQ(0, run(viewer));
  ASSERT_EQ(11u, texts.size());
  for (int frame = 0; frame < 10; ++frame) EXPECT_EQ(L"MS = ?? FPS = ??", texts[frame]) << frame;
  // A result of 0 means the text begins with this prefix. The placeholder begins the same way, so
  // the next check, that no question marks remain, is what shows that figures have arrived.
  EXPECT_EQ(0u, texts[10].find(L"MS = ")) << gui::narrow(texts[10]);
  EXPECT_EQ(std::wstring::npos, texts[10].find(L"??"));
}

TEST_F(BrindlemoorRunTest, TheCameraFileGivesTheStartView) {
  struct CCase {
    size_t bytes;
    bool placed;
  };
  // Six floats, eye then target, take 24 bytes. A longer file of 28 bytes is still accepted with
  // its last value unused, while 20 bytes hold only five floats and the file is passed over.
  for (const CCase& fileCase : {CCase{24, true}, CCase{28, true}, CCase{20, false}}) {
    SCOPED_TRACE(fileCase.bytes);
    const float values[7] = {10, 20, 30, 10, 20, 40, 99};
    {
      // The relative name lands in the test's own folder, which is the current directory.
      // Truncating drops the previous case's bytes, and the enclosing block closes the stream
      // before the viewer starts.
      std::ofstream out("cam_pos.bin", std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(values),
                static_cast<std::streamsize>(fileCase.bytes));
    }
    CTestBrindlemoor viewer;
    viewer.framesToRun = 1;
    ASSERT_EQ(0, run(viewer));
    const Util::CMatrix34& placement = viewer.getUserCamera().getMatrix();
    if (fileCase.placed) {
      EXPECT_FLOAT_EQ(10, placement.t.x);
      EXPECT_FLOAT_EQ(20, placement.t.y);
      EXPECT_FLOAT_EQ(30, placement.t.z);
      // Looking along +z, which the eye-to-target direction is.
      const Util::CVector forward = placement.m * Util::CVector(0, 0, 1);
      // The eye (10, 20, 30) and the target (10, 20, 40) differ by (0, 0, 10), which normalises to
      // (0, 0, 1).
      EXPECT_NEAR(1, forward.z, 1e-5);
      const Util::CVector up = placement.m * Util::CVector(0, 1, 0);
      EXPECT_NEAR(1, up.y, 1e-5);
    } else {
      // The start view of the viewer's own set-up.
      EXPECT_FLOAT_EQ(0, placement.t.x);
      EXPECT_FLOAT_EQ(-10, placement.t.z);
    }
    // A file that is too short is not reported either: the viewer starts from its own view without
    // a message box.
    EXPECT_TRUE(messages().empty());
  }
}

// Home gives back the start view the camera file placed, however the camera moved and turned.
TEST_F(BrindlemoorRunTest, HomeGivesBackTheStartView) {
  const float values[6] = {10, 20, 30, 10, 20, 40};
  // The stream is a temporary, destroyed at the end of this statement, so the file is written and
  // closed before the viewer is run.
  std::ofstream("cam_pos.bin", std::ios::binary)
      .write(reinterpret_cast<const char*>(values), sizeof(values));
  CTestBrindlemoor viewer;
  viewer.framesToRun = 3;
  std::vector<Util::CMatrix34> placements;
  viewer.beforeMainLoop = [](CTestBrindlemoor& v) { v.guiVisible = false; };
  viewer.afterFrame = [&](CTestBrindlemoor& v) {
    // Recorded before any input is sent, so entry 0 is the start view, entry 1 the view after
    // moving and turning, and entry 2 the view after Home.
    placements.push_back(v.getUserCamera().getMatrix());
    if (v.frames == 1) {
      // Forward, and a drag that turns the view.
      ViewerTest::sendKey(v, SDL_SCANCODE_W, true);
      v.routeMessage(nullptr, sys::MessageId::LButtonDown, sys::MouseKeyLButton,
                     sys::makeLParam(100, 100));
      v.routeMessage(nullptr, sys::MessageId::MouseMove, sys::MouseKeyLButton,
                     sys::makeLParam(160, 130));
      v.routeMessage(nullptr, sys::MessageId::LButtonUp, 0, sys::makeLParam(160, 130));
    }
    if (v.frames == 2) {
      // W is released before Home is tapped. If it were still held, the camera could move again
      // during frame 3 and miss the start view.
      ViewerTest::sendKey(v, SDL_SCANCODE_W, false);
      ViewerTest::tapKey(v, SDL_SCANCODE_HOME);
    }
  };
  ASSERT_EQ(0, run(viewer));
  ASSERT_EQ(placements.size(), 3u);
  // The position and all three axes are compared exactly, without a tolerance, so Home has to
  // restore the very same placement and not one close to it.
  auto same = [](const Util::CMatrix34& a, const Util::CMatrix34& b) {
    return a.t == b.t && a.m.getI() == b.m.getI() && a.m.getJ() == b.m.getJ() &&
           a.m.getK() == b.m.getK();
  };
  EXPECT_FALSE(same(placements[1], placements[0])) << "moved and turned";
  // The check above would pass on movement alone, so the third axis is compared separately to
  // prove that the drag turned the view.
  EXPECT_NE(placements[1].m.getK(), placements[0].m.getK()) << "turned";
  EXPECT_TRUE(same(placements[2], placements[0])) << "back at the start";
  EXPECT_FLOAT_EQ(placements[2].t.z, 30);
}

// Escape closes the list of controls first, and a second Escape ends the demo.
TEST_F(BrindlemoorRunTest, EscapeClosesTheListOfControlsBeforeItEndsTheDemo) {
  CTestBrindlemoor viewer;
  // An upper limit only. The second Escape, sent after frame 3, lets frame 4 finish and then ends
  // the run, so four entries are expected where a missed Escape would leave ten.
  viewer.framesToRun = 10;
  std::vector<bool> listed;
  viewer.afterFrame = [&](CTestBrindlemoor& v) {
    listed.push_back(v.getControlsHelp()->isShown());
    if (v.frames == 1) ViewerTest::tapKey(v, SDL_SCANCODE_F1);
    if (v.frames == 2 || v.frames == 3) ViewerTest::tapKey(v, SDL_SCANCODE_ESCAPE);
  };
  ASSERT_EQ(0, run(viewer));
  EXPECT_EQ(listed, (std::vector<bool>{false, true, false, false}));
}

TEST_F(BrindlemoorRunTest, TheBannerOpensTheMakersAddress) {
  CTestBrindlemoor viewer;
  viewer.framesToRun = 1;
  viewer.afterFrame = [](CTestBrindlemoor& v) {
    const sys::LParam onBanner =
        sys::makeLParam(Demo::PanelLeft + 50, Demo::PanelTop + Demo::StatusRowsShift + 290);
    // Press and release fall on the same point, given relative to the panel's corner. The test
    // viewer records the address in openedAddresses instead of opening it.
    v.routeMessage(nullptr, sys::MessageId::LButtonDown, sys::MouseKeyLButton, onBanner);
    v.routeMessage(nullptr, sys::MessageId::LButtonUp, 0, onBanner);
  };
  ASSERT_EQ(0, run(viewer));
  ASSERT_EQ(1u, viewer.openedAddresses.size());
  EXPECT_EQ(CDemoPanel::getMakerAddress(), viewer.openedAddresses[0]);
}

TEST(Brindlemoor, PixelShader3IsRequired) {
  Driver3D::CDriverCaps caps;
  for (uint32_t major : {0u, 1u, 2u}) {
    caps.pixelShaderMajor = major;
    EXPECT_FALSE(Demo::supportsPixelShader3(caps)) << major;
  }
  caps.pixelShaderMajor = 3;
  EXPECT_TRUE(Demo::supportsPixelShader3(caps));
}

TEST(Brindlemoor, NoPanelTakesNoMessages) {
  // The viewer is built but not run, so there is no panel yet, and a message arriving this early
  // has to return 0 without touching one.
  CBrindlemoor viewer;
  EXPECT_EQ(nullptr, viewer.getPanel());
  EXPECT_EQ(0, viewer.msgProc(nullptr, sys::MessageId::LButtonDown, 0, sys::makeLParam(50, 290)));
}

// The generator of the first node below that has one.
const SL::CTexCoordGenStd* findGenerator(const SL::CNode* node) {
  // The search goes depth first and looks at a node before its inputs. It stops at the first node
  // with a generator, so a generator of another type yields null without its inputs being
  // searched. The node tree keeps ownership of the result.
  if (!node) return nullptr;
  if (node->generator) return dynamic_cast<const SL::CTexCoordGenStd*>(node->generator.get());
  for (const SL::CNodeOperand& input : node->inputs)
    if (const SL::CTexCoordGenStd* found = findGenerator(input.node.get())) return found;
  return nullptr;
}

TEST(Brindlemoor, OverrideMaterialsReadTheirVertexData) {
  Demo::COcclusionMaterials materials;
  materials.build();
  struct CCase {
    const Engine::CMaterial* material;
    unsigned mode;
    Util::CClassId matrix;
  };
  // Each row gives the generator mode and the class of matrix parameter that the material's
  // diffuse tree must contain. Depth has a matrix class of its own, while normals and tangents
  // share the model-view one.
  const CCase cases[] = {
      {materials.depth.get(), 0, Demo::CShaderParamScaleDepth::ClassId},
      {materials.normals.get(), 9, SL::CShaderParamModelView3x4::ClassId},
      {materials.tangents.get(), 10, SL::CShaderParamModelView3x4::ClassId},
  };
  for (const CCase& materialCase : cases) {
    SCOPED_TRACE(materialCase.mode);
    ASSERT_NE(nullptr, materialCase.material);
    EXPECT_FALSE(materialCase.material->desc.lighted);
    const SL::CTexCoordGenStd* generator = findGenerator(materialCase.material->desc.diffuse.get());
    ASSERT_NE(nullptr, generator);
    EXPECT_EQ(materialCase.mode, generator->mode);
    EXPECT_EQ(0, generator->index);
    ASSERT_TRUE(generator->matrix);
    EXPECT_EQ(materialCase.matrix, generator->matrix->getClassId());
  }
  ASSERT_NE(nullptr, materials.normalMap.get());
  EXPECT_FALSE(materials.normalMap->desc.lighted);
  // The normal map material is the exception: no standard generator may be found in its diffuse
  // tree.
  EXPECT_EQ(nullptr, findGenerator(materials.normalMap->desc.diffuse.get()));
}

TEST_F(BrindlemoorFixture, TheEntryReportsAnErrorUnderItsCaptionAndFails) {
  const int status =
      Demo::runEntry([] { return std::make_unique<CTestBrindlemoor>(); }, nullptr, "missing.scn");
  EXPECT_NE(0, status);
  ASSERT_FALSE(messages().empty());
  EXPECT_EQ(Demo::StartFailureCaption, messages().back().caption);
  EXPECT_NE(std::string::npos, messages().back().text.find("missing.scn"))
      << messages().back().text;
}

// A failed start-up step has said why, under the caption of a start that failed: the entry adds
// no box of its own.
TEST_F(BrindlemoorFixture, AFailedStartUpStepIsTheOneMessageAndFailsTheEntry) {
  const int status = Demo::runEntry(
      [] {
        auto viewer = std::make_unique<CTestBrindlemoor>();
        viewer->setPresetConfig(std::string(TestViewerConfig) + "; windowWidth = 0");
        return viewer;
      },
      nullptr, sceneFile);
  EXPECT_EQ(1, status);
  ASSERT_EQ(1u, messages().size());
  EXPECT_EQ(Demo::StartFailureCaption, messages()[0].caption);
  // Position 0 means the text has to begin with the setting that was refused, not merely mention
  // it.
  EXPECT_EQ(0u, messages()[0].text.find("Error reading config file : windowWidth = 0 "))
      << messages()[0].text;
}

TEST_F(BrindlemoorFixture, TheEntryEndsWellAfterANormalRunUnderItsIcon) {
  const sys::Icon* shown[2] = {};
  const int status = Demo::runEntry(
      [&] {
        auto viewer = std::make_unique<CTestBrindlemoor>();
        viewer->framesToRun = 1;
        viewer->afterFrame = [&](CTestBrindlemoor& v) {
          // The icons are taken while the window is open, because the entry owns the viewer and
          // returns only after the run. Later only the pointers are compared, which relies on
          // loadIcon giving the same object for the same resource.
          shown[0] = v.windowRecord->window->icon(sys::IconSize::Small);
          shown[1] = v.windowRecord->window->icon(sys::IconSize::Big);
        };
        return viewer;
      },
      nullptr, sceneFile);
  EXPECT_EQ(0, status);
  EXPECT_TRUE(messages().empty());
  const sys::Icon* icon = sys::loadIcon(Demo::AppIconResource);
  ASSERT_NE(icon, nullptr);
  EXPECT_EQ(shown[0], icon);
  EXPECT_EQ(shown[1], icon);
  // The picture: the ball's lit upper left is brighter than its lower right, the floor right
  // under it darker than the open floor, and the corners above the floor see through.
  auto at = [&](int x, int y) { return &icon->pixels[std::size_t(y * icon->width + x) * 4]; };
  EXPECT_GT(at(11, 8)[0], at(21, 18)[0]);
  EXPECT_LT(at(16, 24)[0], at(2, 30)[0]);
  EXPECT_EQ(at(0, 0)[3], 0);
  EXPECT_EQ(at(2, 30)[3], 255);
}

TEST_F(BrindlemoorFixture, AFrameErrorNamesTheUnsetConstantAndFailsTheRun) {
  // Held here so that the shader outlives the whole run, as the edge detection states are handed
  // only a raw pointer.
  Util::CSmartPtr<Driver3D::CPixelShader> greedy = makeGreedyEdgeShader();
  int framesDrawn = 0;
  const int status = Demo::runEntry(
      [&] {
        auto viewer = std::make_unique<CTestBrindlemoor>();
        viewer->framesToRun = 3;
        viewer->beforeMainLoop = [&](CTestBrindlemoor&) {
          // Set after start-up has succeeded, so the failure comes from drawing a frame and is
          // reported under the caption for a run, not for a start.
          Demo::g_edgeDetectionStates.setPixelShader(greedy.get());
        };
        viewer->afterFrame = [&](CTestBrindlemoor&) { ++framesDrawn; };
        return viewer;
      },
      nullptr, sceneFile);
  EXPECT_EQ(1, status);
  // The counter is raised in afterFrame, so 0 shows that the error ended the run before the first
  // frame was completed.
  EXPECT_EQ(0, framesDrawn);
  ASSERT_EQ(1u, messages().size());
  // Started, then stopped: the caption says which.
  EXPECT_EQ(Demo::RunFailureCaption, messages()[0].caption);
  EXPECT_NE(std::string::npos, messages()[0].text.find("EdgeBoost")) << messages()[0].text;
}

// The grabbing run on the ray-cast test scene.
class CTestGrab : public Demo::CBrindlemoorGrab {
 public:
  // The flag is passed on by reference, so the caller's variable has to live until the run is
  // over.
  CTestGrab(int frameCount, int mode, const std::string& bmpFile, bool& savedFlag,
            const std::string& extraConfig = "")
      : CBrindlemoorGrab(frameCount, mode, bmpFile, savedFlag) {
    setPresetConfig(std::string(TestViewerConfig) + "\n" + extraConfig);
  }
  void drawPrepass(EPrepass prepass) override {
    // The prepasses use the untilted local normals here, unlike the default of CTestBrindlemoor.
    testScene.draw(*getDriver(), camera(), prepassOutput(prepass, false));
  }

 protected:
  void readSceneStream(Engine::CScene&, Util::IMStream& stream) override {
    // Takes only the tag from the stream and throws if it is wrong. The track set that the fixture
    // wrote behind the tag is left unread here.
    readTestSceneTag(stream);
  }
  void drawScene(Engine::CScene&) override { testScene.draw(*getDriver(), camera(), SceneColour); }
  void shutdown() override {
    // The test scene lets go of its data first, before the base class shuts the viewer down.
    testScene.release();
    CBrindlemoorGrab::shutdown();
  }

 private:
  Engine::CFrustum::CParams camera() { return getRenderContext().getFrustum()->getParams(); }
  CTestScene testScene;
};

// The grab saves the frame as the window shows it: after the viewer's bloom, which with its
// starting values brightens the floor (230) and with a zero post scale leaves it as drawn.
TEST_F(BrindlemoorFixture, TheGrabSavesTheLastFrameOfItsViewMode) {
  struct CCase {
    int viewMode;
    const char* config;
    int openFloorGrey;
  };
  const char* const neutralBloom = "bloom_filter_post_scale = 0";
  for (const CCase& grabCase :
       {CCase{Demo::SceneOnly, neutralBloom, 230}, CCase{Demo::OcclusionOnly, neutralBloom, 255},
        CCase{Demo::SceneOnly, "", 253}}) {
    SCOPED_TRACE(std::to_string(grabCase.viewMode) + " " + grabCase.config);
    const std::string file = (dir / "grab.bmp").string();
    // Reset for every case, so a flag left over from an earlier grab cannot pass the check below.
    bool saved = false;
    const int status = Demo::runEntry(
        [&] {
          return std::make_unique<CTestGrab>(3, grabCase.viewMode, file, saved, grabCase.config);
        },
        nullptr, sceneFile);
    ASSERT_EQ(0, status);
    EXPECT_TRUE(saved);
    Util::CBitmap picture;
    picture.loadBMP(file.c_str());
    ASSERT_EQ(uint32_t(RunWidth), picture.getWidth());
    // The frustum of the test viewers' settings.
    Engine::CFrustum::CParams camera;
    // The viewer is gone by now, so its frustum is written out. Half the field of view is about
    // 20.55 degrees, whose tangent is 0.375 at distance 1, and 0.375 * 256 / 192 = 0.5 gives the
    // half width.
    camera.set(-0.5f, 0.5f, 0.375f, -0.375f, 1.0f, 1000.0f);
    const CPixel floor = testScenePixelOf({-60, 0, 170}, camera, RunWidth, RunHeight);
    // The file holds its rows bottom-up.
    const Util::CRGBA pixel =
        picture.getPixel(uint32_t(floor.x), uint32_t(RunHeight - 1 - floor.y));
    EXPECT_NEAR(grabCase.openFloorGrey, grey(pixel), 2);
  }
}

TEST(BrindlemoorGrab, RefusesArgumentsItCannotUse) {
  struct CCase {
    std::vector<std::string> words;
  };
  // The first two rows lack arguments. The others have all four words but ask for zero frames, or
  // for a view mode just outside the range 0 to 2.
  const CCase cases[] = {
      {{"grab"}},
      {{"grab", "3", "0"}},
      {{"grab", "0", "0", "out.bmp"}},
      {{"grab", "3", "3", "out.bmp"}},
      {{"grab", "3", "-1", "out.bmp"}},
  };
  for (const CCase& grabCase : cases) {
    std::vector<char*> argv;
    // The pointers lead into the strings of the case itself, which outlive the call. The list has
    // no closing null, so the count alone marks its end.
    for (const std::string& word : grabCase.words) argv.push_back(const_cast<char*>(word.c_str()));
    // Status 2 marks unusable arguments, apart from the 1 that a failed start or run returns.
    EXPECT_EQ(2, Demo::grabMain(static_cast<int>(argv.size()), argv.data()))
        << grabCase.words.size();
  }
}

}  // namespace
}  // namespace DemoTest
