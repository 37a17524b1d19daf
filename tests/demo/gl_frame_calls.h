#pragma once
// The OpenGL calls of one frame of the demo on its own scene, its panel shown, counted with the
// layer's state cache on: how many, and how many set a state to the value OpenGL already holds.
// Shared by the test that bounds the restating share and the benchmark that prints it.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "anim/track.h"
#include "demo/brindlemoor.h"
#include "demo/demo_panel.h"
#include "demo/occlusion_settings.h"
#include "platform/gfx/gl_call_tally.h"

namespace DemoTest {

struct CFrameVariant {
  const char* name;
  int viewMode;
  bool normalMapped;
  bool bleeding;
};

// The views whose frames are counted.
inline const std::vector<CFrameVariant>& countedViews() {
  static const std::vector<CFrameVariant> views = {
      {"OcclusionOnly", Demo::OcclusionOnly, true, false},
      {"SceneAndOcclusionBleeding", Demo::SceneAndOcclusion, true, true},
      {"SceneOnly", Demo::SceneOnly, false, false},
  };
  return views;
}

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

// Runs the demo at 320 x 240 on its data in dataDir (the working directory meanwhile) and counts
// one frame of the view. False, with nothing counted, when the data is not made there. The
// count is of the layer's state cache: a run with it switched off restates by design, so it is
// switched on for the run and put back after.
inline bool countDemoFrameCalls(const std::filesystem::path& dataDir, const CFrameVariant& view,
                                CFrameCalls& out) {
  std::ifstream file(dataDir / "scene_view_config.lua");
  const std::string config((std::istreambuf_iterator<char>(file)),
                           std::istreambuf_iterator<char>());
  if (config.empty() || !std::filesystem::exists(dataDir / Demo::DefaultSceneFile)) return false;
  const char* cacheSwitch = std::getenv("QARVEL_GFX_STATE_CACHE");
  const std::string cacheWas = cacheSwitch ? cacheSwitch : "";
  setenv("QARVEL_GFX_STATE_CACHE", "1", 1);
  const std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(dataDir);
  Anim::registerTrackClasses();
  CCountedBrindlemoor demo(
      config + "\nwindowWidth = 320; windowHeight = 240; writeShaderCache = false\n", view);
  demo.run(nullptr, Demo::DefaultSceneFile);
  std::filesystem::current_path(previous);
  if (cacheSwitch)
    setenv("QARVEL_GFX_STATE_CACHE", cacheWas.c_str(), 1);
  else
    unsetenv("QARVEL_GFX_STATE_CACHE");
  out = demo.counted;
  return true;
}

}  // namespace DemoTest
