// Configuration scripts, their keys and the command-line words.
#include <cmath>

#include "util/files/disk.h"
#include "viewer_test_util.h"

namespace {

using ViewerTest::CMessageCapture;
using ViewerTest::CTestViewer;

// Holds one viewer and the messages it raises. The capture is declared first, so it is built
// before the viewer and outlives it.
class ConfigTest : public ::testing::Test {
 protected:
  // Sets the preset text and command words before initLua and readConfig, the order the tests
  // depend on. An empty script is replaced by a Lua comment, so there is still a preset to run but
  // it sets no key. The result is that of readConfig, false when the settings are refused.
  bool configure(const std::string& script, const std::vector<std::string>& words = {},
                 const std::string& sceneFile = "") {
    viewer.setPresetConfig(script.empty() ? "-- empty" : script);
    viewer.setCommandLine(words);
    viewer.initLua();
    return viewer.readConfig(sceneFile);
  }

  CMessageCapture messages;
  CTestViewer viewer;
};

TEST_F(ConfigTest, DefaultsApplyWhenNoKeyIsSet) {
  ASSERT_TRUE(configure(""));
  EXPECT_EQ(viewer.getWindowedMode().width, 800);
  EXPECT_EQ(viewer.getWindowedMode().height, 600);
  EXPECT_FALSE(viewer.getWindowedMode().fullscreen);
  EXPECT_EQ(viewer.getFullscreenMode().width, 1024);
  EXPECT_EQ(viewer.getFullscreenMode().height, 768);
  EXPECT_TRUE(viewer.getFullscreenMode().fullscreen);
  // The angle is held in radians although the key is given in degrees: 75 becomes about 1.309.
  EXPECT_FLOAT_EQ(viewer.fov, static_cast<float>(75.0 * M_PI / 180.0));
  EXPECT_FLOAT_EQ(viewer.zNear, 1.0f);
  EXPECT_FLOAT_EQ(viewer.zFar, 1000.0f);
  EXPECT_EQ(viewer.getPixelShaderRequest(), Viewer::CSceneViewer::PixelShader14);
  EXPECT_TRUE(viewer.hardwareShadowMaps);
  EXPECT_TRUE(viewer.soundEnabled);
  EXPECT_EQ(viewer.bloomSize, 256);
  EXPECT_EQ(viewer.movieFile, "movie/movie.bmp");
  EXPECT_TRUE(messages.texts().empty());
}

// Pairs a script with a predicate that is asked about the viewer once the script has been read.
struct CKeyCase {
  const char* script;
  std::function<bool(CTestViewer&)> holds;
};

TEST_F(ConfigTest, KeysFillTheirMembers) {
  // Fractions are cut, not rounded: a height of 480.9 gives 480, and a colour channel of 0.5 gives
  // 127 out of 255. Bloom sizes of 300 and 0.9 both end at 256, while 512.7 is cut to 512 and
  // taken. The modulate factor is clamped to 0..1, so 3 gives 1 and -1 gives 0.
  const CKeyCase cases[] = {
      {"fov = 90", [](CTestViewer& v) { return std::fabs(v.fov - M_PI / 2) < 1e-6; }},
      {"windowWidth = '640'", [](CTestViewer& v) { return v.getWindowedMode().width == 640; }},
      {"windowHeight = 480.9", [](CTestViewer& v) { return v.getWindowedMode().height == 480; }},
      {"fullscreen = true", [](CTestViewer& v) { return v.fullscreen; }},
      {"multiSampleCount = 4",
       [](CTestViewer& v) {
         // One key has to reach both display modes.
         return v.getWindowedMode().multiSampleCount == 4 &&
                v.getFullscreenMode().multiSampleCount == 4;
       }},
      {"backgroundColor = {R = 1}",
       [](CTestViewer& v) {
         // Channels left out of the table keep their defaults, here 0 for green and blue and 255
         // for alpha.
         return v.backgroundColor.r == 255 && v.backgroundColor.g == 0 &&
                v.backgroundColor.b == 0 && v.backgroundColor.a == 255;
       }},
      {"backgroundColor = 3", [](CTestViewer& v) { return v.backgroundColor.r == 0; }},
      {"zColor = {G = 0.5, A = 0}",
       [](CTestViewer& v) { return v.zColor.g == 127 && v.zColor.r == 255 && v.zColor.a == 0; }},
      {"fog_color = {B = 0}; fog_enabled = true",
       [](CTestViewer& v) {
         // Red is not in the table, so it stays at its default of 255 while blue drops to 0.
         return v.fog.enabled && v.fog.colour.b == 0 && v.fog.colour.r == 255;
       }},
      {"bloom_filter_texture_size = 300", [](CTestViewer& v) { return v.bloomSize == 256; }},
      {"bloom_filter_texture_size = 0.9", [](CTestViewer& v) { return v.bloomSize == 256; }},
      {"bloom_filter_texture_size = 512.7", [](CTestViewer& v) { return v.bloomSize == 512; }},
      {"bloom_modulate_factor = 3", [](CTestViewer& v) { return v.bloomModulateFactor == 1.0f; }},
      {"bloom_modulate_factor = -1", [](CTestViewer& v) { return v.bloomModulateFactor == 0.0f; }},
      {"PixelShaderModel = '3_0'",
       [](CTestViewer& v) {
         return v.getPixelShaderRequest() == Viewer::CSceneViewer::PixelShader30;
       }},
      {"PixelShaderModel = '4_0'",
       [](CTestViewer& v) {
         // An unknown shader model is no error: the request stays at the default.
         return v.getPixelShaderRequest() == Viewer::CSceneViewer::PixelShader14;
       }},
      {"skyScene = 'sky.scn'; packedDataFile = 'data.7z'",
       [](CTestViewer& v) { return v.skySceneFile == "sky.scn" && v.packedDataFile == "data.7z"; }},
      {"BinoccularDist = 2.5", [](CTestViewer& v) { return v.binocularDistance == 2.5f; }},
  };
  for (const CKeyCase& c : cases) {
    // A new viewer for each case keeps a key set by one script from satisfying the check of
    // another.
    CTestViewer fresh;
    fresh.setPresetConfig(c.script);
    fresh.initLua();
    EXPECT_TRUE(fresh.readConfig("")) << c.script;
    EXPECT_TRUE(c.holds(fresh)) << c.script;
  }
}

// Conversion follows the content, not just the Lua type: '640' is taken as a width in the test
// above, but 'wide' cannot become a number and fails. Likewise a number in place of a colour table
// is ignored, whereas a channel of the wrong type inside the table is an error.
TEST_F(ConfigTest, AValueOfTheWrongTypeFailsWithTheConfigMessage) {
  const char* const scripts[] = {"fullscreen = 1", "windowWidth = 'wide'", "skyScene = {}",
                                 "MaterialFileWatchs = 3", "backgroundColor = {R = 'red'}"};
  for (const char* script : scripts) {
    // A capture per script makes the count start from zero, so exactly one message is expected
    // each time.
    CMessageCapture capture;
    CTestViewer fresh;
    fresh.setPresetConfig(script);
    fresh.initLua();
    EXPECT_FALSE(fresh.readConfig("")) << script;
    ASSERT_EQ(capture.texts().size(), 1u) << script;
    EXPECT_EQ(capture.texts()[0].rfind("Error reading config file : ", 0), 0u) << script;
  }
}

// A window or screen of no size, of a negative one or past what a frame can be drawn into is
// refused as the settings are read, naming the key and the sizes it may take.
TEST_F(ConfigTest, SizesOutOfTheirRangeAreRefusedByName) {
  struct CSizeCase {
    const char* script;
    const char* refused;  // null when taken
  };
  // The refused texts are prefixes, and their closing space makes sure the whole number was
  // matched. For 0 / 0 only the key is compared, since the printed form of a NaN varies between
  // platforms. The last case takes both limits, 16 and 16384, as valid sizes.
  const CSizeCase cases[] = {
      {"windowWidth = 0", "windowWidth = 0 "},
      {"windowHeight = -480", "windowHeight = -480 "},
      {"fullScreenWidth = 1", "fullScreenWidth = 1 "},
      {"fullScreenHeight = 16385", "fullScreenHeight = 16385 "},
      {"windowWidth = 15.9", "windowWidth = 15.9 "},
      {"windowHeight = 0 / 0", "windowHeight = "},
      {"windowWidth = 1e12", "windowWidth = 1e+12 "},
      {"windowWidth = 16; windowHeight = 16384; fullScreenWidth = 16; fullScreenHeight = 16384",
       nullptr},
  };
  for (const CSizeCase& c : cases) {
    CMessageCapture capture;
    CTestViewer fresh;
    fresh.setPresetConfig(c.script);
    fresh.initLua();
    // Reading must succeed exactly when the case names no refused key.
    EXPECT_EQ(fresh.readConfig(""), c.refused == nullptr) << c.script;
    if (!c.refused) {
      EXPECT_TRUE(capture.texts().empty()) << c.script;
      continue;
    }
    ASSERT_EQ(capture.texts().size(), 1u) << c.script;
    const std::string& text = capture.texts()[0];
    EXPECT_EQ(text.rfind(std::string("Error reading config file : ") + c.refused, 0), 0u) << text;
    EXPECT_NE(text.find("from 16 to 16384 pixels"), std::string::npos) << text;
  }
}

// The width is read before the fullscreen flag, and a failure does not roll back what was already
// stored. Changing the order in which keys are read would break this.
TEST_F(ConfigTest, KeysReadBeforeABadOneKeepTheirValues) {
  EXPECT_FALSE(configure("windowWidth = 320; fullscreen = 'yes'"));
  EXPECT_EQ(viewer.getWindowedMode().width, 320);
}

TEST_F(ConfigTest, AScriptErrorFailsWithTheConfigMessage) {
  EXPECT_FALSE(configure("this is not lua"));
  ASSERT_EQ(messages.texts().size(), 1u);
  EXPECT_EQ(messages.texts()[0].rfind("Error reading config file : ", 0), 0u);
}

// The words are applied after the script, so ps2_0 replaces the requested 3_0 and hwshadow_off
// beats the enabled key.
TEST_F(ConfigTest, CommandWordsOverrideTheKeys) {
  ASSERT_TRUE(configure("PixelShaderModel = '3_0'; HardwareShadowMapEnabled = true",
                        {"ps2_0", "hwshadow_off", "dumpfiles"}));
  EXPECT_EQ(viewer.getPixelShaderRequest(), Viewer::CSceneViewer::PixelShader20);
  EXPECT_FALSE(viewer.hardwareShadowMaps);
  EXPECT_TRUE(viewer.dumpFiles);
  viewer.dumpFiles = false;  // no file list from this viewer's shut-down
}

// Nothing after the unknown word takes effect: dumpfiles follows turbo, so its flag stays false.
// The message names only the offending word.
TEST_F(ConfigTest, AnUnknownCommandWordFails) {
  EXPECT_FALSE(configure("", {"ps1_4", "turbo", "dumpfiles"}));
  ASSERT_EQ(messages.texts().size(), 1u);
  EXPECT_EQ(messages.texts()[0], "Unknown command line parameter : turbo");
  EXPECT_FALSE(viewer.dumpFiles);
}

TEST_F(ConfigTest, ThePresetTextLeavesTheCurrentDirectory) {
  const std::string before = Util::getCurrentDirectory();
  ASSERT_TRUE(configure("windowWidth = 100"));
  EXPECT_EQ(Util::getCurrentDirectory(), before);
}

// The script's path comes from the scene's, with .scn replaced by .lua; room.scn itself is never
// written. The scene script replaces the width of 100 with 1234 and leaves the height of 200
// alone.
TEST_F(ConfigTest, TheSceneScriptRunsAfterTheGeneralOne) {
  ViewerTest::CScratchDir dir;
  ViewerTest::writeText(dir.file("room.lua"), "windowWidth = 1234");
  ASSERT_TRUE(configure("windowWidth = 100; windowHeight = 200", {}, dir.file("room.scn")));
  EXPECT_EQ(viewer.getWindowedMode().width, 1234);
  EXPECT_EQ(viewer.getWindowedMode().height, 200);
}

// The prefix differs from that of the general script, so a user can tell which of the two failed,
// and Lua's own error text follows it.
TEST_F(ConfigTest, ABrokenSceneScriptFailsWithItsOwnMessage) {
  ViewerTest::CScratchDir dir;
  ViewerTest::writeText(dir.file("room.lua"), "error('boom')");
  EXPECT_FALSE(configure("", {}, dir.file("room.scn")));
  ASSERT_EQ(messages.texts().size(), 1u);
  EXPECT_EQ(messages.texts()[0].rfind("Error reading scene specific config file : ", 0), 0u);
  EXPECT_NE(messages.texts()[0].find("boom"), std::string::npos);
}

// The scratch directory has no room.lua, and the scene script is optional, unlike the general one
// below.
TEST_F(ConfigTest, AMissingSceneScriptIsNoError) {
  ViewerTest::CScratchDir dir;
  EXPECT_TRUE(configure("", {}, dir.file("room.scn")));
}

TEST_F(ConfigTest, AMissingConfigFileFails) {
  // Without a preset the file is looked for next to the test program, where there is none.
  const std::string before = Util::getCurrentDirectory();
  // Calls initLua directly because configure would install a preset and the file would not be
  // looked for.
  viewer.initLua();
  EXPECT_FALSE(viewer.readConfig(""));
  Util::setCurrentDirectory(before);
  ASSERT_EQ(messages.texts().size(), 1u);
  EXPECT_EQ(messages.texts()[0].rfind("Error reading config file : ", 0), 0u);
}

}  // namespace
