// The OpenGL calls of one frame of the demo on its own scene, its panel shown: at most one call
// in twenty sets a state to the value OpenGL already holds.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "anim/track.h"
#include "demo/brindlemoor.h"
#include "demo/demo_panel.h"
#include "demo/occlusion_settings.h"
#include "platform/gfx/gl_call_tally.h"

namespace DemoTest {
namespace {

struct CFrameVariant {
  const char* name;
  int viewMode;
  bool normalMapped;
  bool bleeding;
};

struct CFrameCalls {
  uint64_t calls = 0;
  uint64_t restating = 0;
  std::string restatingText;
};

class CCountedBrindlemoor : public Demo::CBrindlemoor {
 public:
  CCountedBrindlemoor(const std::string& config, const CFrameVariant& frameVariant)
      : variant(frameVariant) {
    setPresetConfig(config);
  }

  CFrameCalls counted;

 protected:
  int mainLoop() override {
    gui::Dialog& dialog = getPanel()->getDialog();
    dialog.getComboBox(Demo::ViewModeCombo)->setSelectedByIndex(variant.viewMode);
    dialog.getCheckBox(Demo::NormalMappedCheckBox)->setChecked(variant.normalMapped);
    dialog.getCheckBox(Demo::DiffuseBleedingCheckBox)->setChecked(variant.bleeding);
    // The first frames compile the programs and lease the targets.
    for (int i = 0; i < 3; ++i) runOnePass();
    {
      gltally::CTally tally;
      // A frame to learn what OpenGL holds, then the frame counted.
      runOnePass();
      tally.resetCounts();
      runOnePass();
      counted = {tally.calls, tally.restating, tally.restatingText()};
    }
    shutdown();
    return 0;
  }

 private:
  CFrameVariant variant;
};

class DemoGlCallsTest : public ::testing::TestWithParam<CFrameVariant> {};

TEST_P(DemoGlCallsTest, AtMostOneCallInTwentyRestatesAState) {
  const std::filesystem::path data(QARVEL_DEMO_RUN_DIR);
  std::ifstream file(data / "scene_view_config.lua");
  const std::string config((std::istreambuf_iterator<char>(file)),
                           std::istreambuf_iterator<char>());
  if (config.empty() || !std::filesystem::exists(data / Demo::DefaultSceneFile))
    GTEST_SKIP() << "the demo's data is not made in " << data;
  // The count is of the layer's state cache: a run with it switched off restates by design.
  const char* cacheSwitch = std::getenv("QARVEL_GFX_STATE_CACHE");
  const std::string cacheWas = cacheSwitch ? cacheSwitch : "";
  setenv("QARVEL_GFX_STATE_CACHE", "1", 1);
  const std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(data);
  Anim::registerTrackClasses();
  CCountedBrindlemoor demo(
      config + "\nwindowWidth = 320; windowHeight = 240; writeShaderCache = false\n", GetParam());
  demo.run(nullptr, Demo::DefaultSceneFile);
  std::filesystem::current_path(previous);
  if (cacheSwitch)
    setenv("QARVEL_GFX_STATE_CACHE", cacheWas.c_str(), 1);
  else
    unsetenv("QARVEL_GFX_STATE_CACHE");

  const CFrameCalls& frame = demo.counted;
  ASSERT_GT(frame.calls, 100u);
  EXPECT_LE(frame.restating * 20, frame.calls)
      << frame.restating << " of " << frame.calls << " calls restate: " << frame.restatingText;
  std::cout << GetParam().name << ": " << frame.calls << " OpenGL calls, " << frame.restating
            << " restating (" << frame.restatingText << ")\n";
}

INSTANTIATE_TEST_SUITE_P(
    Views, DemoGlCallsTest,
    ::testing::Values(CFrameVariant{"OcclusionOnly", Demo::OcclusionOnly, true, false},
                      CFrameVariant{"SceneAndOcclusionBleeding", Demo::SceneAndOcclusion, true,
                                    true},
                      CFrameVariant{"SceneOnly", Demo::SceneOnly, false, false}),
    [](const ::testing::TestParamInfo<CFrameVariant>& param) { return param.param.name; });

}  // namespace
}  // namespace DemoTest
