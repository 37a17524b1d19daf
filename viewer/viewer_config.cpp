// Configuration: the general script, the scene's own script, the keys they set and the
// command-line words.
#include <algorithm>
#include <cmath>
#include <exception>
#include <stdexcept>

#include "platform/system/process.h"
#include "util/stream/file_stream.h"
#include "util/files/disk.h"
#include "util/lua/object.h"
#include "util/lua/state.h"
#include "util/lua/stack_guard.h"
#include "util/base/timer.h"
#include "util/base/trace.h"
#include "viewer/scene_viewer.h"
#include "viewer/window_size.h"

namespace Viewer {

namespace {

const char* const ConfigFileName = "scene_view_config.lua";

// Numbers that fill integer members are truncated toward zero.
int toInt(double value) {
  // The negated test also catches NaN, which becomes 2147483647. Values too large for an int are
  // clamped, as converting them would be undefined; 800.9 becomes 800.
  if (!(std::fabs(value) < 2147483647.0)) return value < 0 ? -2147483647 : 2147483647;
  return static_cast<int>(value);
}

uint8_t colourComponent(double value) {
  const double scaled = std::trunc(value * 255.0);
  if (!(std::fabs(scaled) < 9.0e18)) return 0;
  return static_cast<uint8_t>(static_cast<int64_t>(scaled) & 0xFF);
}

std::string configDirectory() {
  std::string module = Util::getModulePath("scene_view.dlu");
  if (module.empty()) module = Util::getModulePath(nullptr);
  return Util::getDirectory(module);
}

}  // namespace

// Reads the keys from the global table on top of the Lua stack, in their fixed order.
struct CViewerConfigReader {
  CSceneViewer& v;
  Util::CLuaState& state;

  float number(const char* key, float current) {
    return static_cast<float>(state.getNumberField(key, current));
  }
  int integer(const char* key, int current) { return toInt(state.getNumberField(key, current)); }
  bool boolean(const char* key, bool current) { return state.getBoolField(key, current); }
  std::string text(const char* key, const std::string& current) {
    return state.getStringField(key, current.c_str());
  }

  // Overwrites only the components the script gives: `{G = 0}` over white leaves red, blue and
  // alpha at 255. A key that is missing or not a table leaves the whole colour alone, so callers
  // set their default beforehand.
  void colour(const char* key, Util::CRGBA& out) {
    // Takes the value and the table off the stack on every way out, leaving the global table on
    // top for the next key.
    Util::CLuaStackRestore restore(state, state.getTop());
    state.pushString(key);
    state.protectedGetTable(-2);
    if (!state.isTable(-1)) return;
    static const char* const fields[] = {"R", "G", "B", "A"};
    uint8_t* components[] = {&out.r, &out.g, &out.b, &out.a};
    for (int i = 0; i < 4; ++i) {
      state.pushString(fields[i]);
      state.protectedGetTable(-2);
      if (!state.isNil(-1)) {
        state.checkNumber(state.getTop());
        *components[i] = colourComponent(state.toNumber(-1));
      }
      // Brings the colour table back to the top, where the next field's lookup expects it.
      state.pop(1);
    }
  }

  // A window or screen size: a window of no size, a negative one or one past what a frame can
  // be drawn into is refused here, naming the key, rather than found out by the window system.
  int size(const char* key, int current) {
    // Checked as read, before toInt could truncate or clamp a bad value into a plausible one. The
    // exception ends up in readConfig, which shows its text.
    const double read = state.getNumberField(key, current);
    const std::string error = windowSizeError(key, read);
    if (!error.empty()) throw std::runtime_error(error);
    return toInt(read);
  }

  void readWindowModes() {
    v.windowedMode.width = size("windowWidth", 800);
    v.windowedMode.fullscreen = false;
    v.windowedMode.height = size("windowHeight", 600);
    v.fullscreenMode.width = size("fullScreenWidth", 1024);
    v.fullscreenMode.fullscreen = true;
    v.fullscreenMode.height = size("fullScreenHeight", 768);
    v.fullscreen = boolean("fullscreen", false);
    // One setting serves both modes.
    const int samples = integer("multiSampleCount", 0);
    v.windowedMode.multiSampleCount = samples;
    v.fullscreenMode.multiSampleCount = samples;
  }

  void readCamera() {
    v.aspectRatio = number("aspectRatio", 4.0f / 3.0f);
    v.cameraSpeed = number("cameraSpeed", 50.0f);
    // The script gives degrees and the member holds radians: the default 75 becomes about 1.309.
    v.fov = static_cast<float>(state.getNumberField("fov", 75.0) * M_PI / 180.0);
    v.zNear = number("ZNear", 1.0f);
    v.zFar = number("ZFar", 1000.0f);
    v.lightSelectorSize = number("lightSelectorSize", 10.0f);
    v.gizmoScreenScale = number("moveWidgetScale", 0.1f);
  }

  void readRendering() {
    colour("backgroundColor", v.backgroundColor);
    v.renderZColor = boolean("renderZColor", false);
    v.soundEnabled = boolean("soundEnabled", true);
    colour("zColor", v.zColor);
    v.skySceneFile = text("skyScene", "");
    v.packedDataFile = text("packedDataFile", "");
    // A missing key means 1_4 silently, while an unknown name is logged first. A command-line word
    // can still replace the choice in readConfig.
    const std::string model = text("PixelShaderModel", "1_4");
    if (model == "3_0") {
      v.pixelShaderRequest = CSceneViewer::PixelShader30;
    } else if (model == "2_0") {
      v.pixelShaderRequest = CSceneViewer::PixelShader20;
    } else {
      if (model != "1_4")
        Util::debugLog("Unknown shader model : %s, defaulting to 1_4", model.c_str());
      v.pixelShaderRequest = CSceneViewer::PixelShader14;
    }
    v.hardwareShadowMaps = boolean("HardwareShadowMapEnabled", true);
    std::vector<std::string> watched;
    state.getStringArrayField("MaterialFileWatchs", watched);
    for (const std::string& file : watched) v.fileWatch.addFile(file, &v);
  }

  void readBloomAndFog() {
    // A power of two has a single bit set: 256 & 255 is 0, while 300 & 299 is not. The test for
    // less than 1 is needed because 0 would pass the bit test. A refused size leaves the current
    // one in place.
    const int size = integer("bloom_filter_texture_size", v.bloomSize);
    if (size < 1 || (size & (size - 1)) != 0)
      Util::debugLog("Bloom filter texture size is invalid, defaulting to %d", v.bloomSize);
    else
      v.bloomSize = size;
    v.bloomPreThreshold = number("bloom_filter_pre_threshold", 0.0f);
    v.bloomPreScale = number("bloom_filter_pre_scale", 1.0f);
    v.bloomPostThreshold = number("bloom_filter_post_threshold", 0.0f);
    v.bloomPostScale = number("bloom_filter_post_scale", 1.0f);
    v.bloomModulateFactor = std::clamp(number("bloom_modulate_factor", 1.0f), 0.0f, 1.0f);
    v.fog.enabled = boolean("fog_enabled", false);
    // Set before the key is read, because colour() keeps whatever the script leaves out.
    v.fog.colour = Util::CRGBA(255, 255, 255, 255);
    colour("fog_color", v.fog.colour);
    v.fog.start = number("fog_start", 0.0f);
    v.fog.end = number("fog_end", 1000.0f);
  }

  void readProcessAndMovie() {
    // Priority is only ever lowered here; a false value does not raise it again.
    if (boolean("LowPriority", false)) sys::setPriorityClass(sys::PriorityClass::BelowNormal);
    v.movieRecordingEnabled = boolean("MovieRecordingEnabled", false);
    v.movieFile = text("MovieRecordingFilename", "movie/movie.bmp");
    v.movieFrameTime = number("MovieRecordingDT", 1.0f / 24.0f);
    v.stereo = boolean("Stereo", false);
    v.binocularDistance = number("BinoccularDist", 1.0f);
  }

  // A refused window size throws out of the first group, so the groups after it are then not read.
  void readKeys() {
    readWindowModes();
    readCamera();
    readRendering();
    readBloomAndFog();
    readProcessAndMovie();
  }
};

// Both scripts run in the same Lua state, the scene's last, so a global it sets replaces the
// general one. The keys are read only after both have run. A failure is shown to the user before
// false is returned.
bool CSceneViewer::runConfigScripts(const std::string& sceneFile) {
  Util::CLuaState& state = *luaState;
  try {
    // A preset text takes the place of the settings file, and the current directory is then left
    // unchanged.
    std::string text = presetConfig;
    if (text.empty()) {
      // The change outlasts this call: relative names used afterwards, the scene's script among
      // them, are looked up from here.
      Util::setCurrentDirectory(configDirectory());
      Util::readFile(ConfigFileName, text);
    }
    state.executeChunk(text, ConfigFileName);
  } catch (const std::exception& e) {
    // The message's own log line carries the text: no trace of it besides.
    std::string message = std::string("Error reading config file : ") + e.what();
    // The hint is added only when the file was really needed, that is, without a preset text.
    if (presetConfig.empty() && !Util::fileExists(ConfigFileName))
      message += Util::formatString("\nThe settings file %s is missing from %s.", ConfigFileName,
                                    Util::getCurrentDirectory().c_str());
    showMessage(message);
    return false;
  }

  if (!sceneFile.empty()) {
    std::string script = sceneFile;
    // A scene "room.scn" has its settings in "room.lua" beside it. Having no such script is not an
    // error.
    Util::setExtension(script, "lua");
    if (Util::fileExists(script)) {
      try {
        std::string text;
        Util::readFile(script, text);
        state.executeChunk(text, script.c_str());
      } catch (const std::exception& e) {
        showMessage(std::string("Error reading scene specific config file : ") + e.what());
        return false;
      }
    }
  }
  return true;
}

bool CSceneViewer::readConfig(const std::string& sceneFile) {
  // An application's initLua that failed leaves no state to run the scripts in.
  if (!luaState) return false;
  Util::CLuaState& state = *luaState;
  // Removes the global table pushed below, on the early returns too.
  Util::CLuaStackRestore restore(state, state.getTop());
  {
    // The block ends the timing before the keys are read, so only the scripts are measured.
    Util::CProfileClock clock("ExecuteConfigFile");
    if (!runConfigScripts(sceneFile)) return false;
  }

  try {
    // The reader looks keys up relative to the top of the stack, so the global table has to be
    // pushed just before it.
    state.getGlobals().push();
    CViewerConfigReader{*this, state}.readKeys();
  } catch (const std::exception& e) {
    showMessage(std::string("Error reading config file : ") + e.what());
    return false;
  }

  // Handled after the scripts' keys so that the command line wins: "ps2_0" replaces a configured
  // "3_0". Among words that conflict the last one counts. An unknown word fails the whole call,
  // though the words before it have already taken effect.
  for (const std::string& word : commandLine) {
    if (word == "ps1_4") {
      pixelShaderRequest = PixelShader14;
    } else if (word == "ps2_0") {
      pixelShaderRequest = PixelShader20;
    } else if (word == "hwshadow_on") {
      hardwareShadowMaps = true;
    } else if (word == "hwshadow_off") {
      hardwareShadowMaps = false;
    } else if (word == "dumpfiles") {
      dumpFiles = true;
    } else {
      showMessage("Unknown command line parameter : " + word);
      return false;
    }
  }
  return true;
}

}  // namespace Viewer
