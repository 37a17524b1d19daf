// The viewer's Lua state and the functions it gives scripts.
#include <cctype>
#include <cmath>

#include "util/base/string_util.h"
#include "util/base/timer.h"
#include "util/base/trace.h"
#include "util/files/disk.h"
#include "util/lua/math.h"
#include "util/lua/object.h"
#include "util/lua/sandbox.h"
#include "util/lua/state.h"
#include "util/stream/file_stream.h"
#include "platform/system/message_box.h"
#include "viewer/scene_viewer.h"

namespace Viewer {

// Each function registered with Lua takes its arguments from the state's stack and returns how
// many results it has pushed there; 0 gives the script nothing back. viewer, runFile and
// hasBmpExtension are helpers for the others and are not registered.
struct CViewerLuaFunctions {
  // Upvalue 1 is the `this` that initLua passes to registerAPI, so this works only inside a
  // function registered there. The cast is unchecked: the order of the upvalues in initLua must
  // stay in step with the index here.
  static CSceneViewer& viewer(Util::CLuaState& state) {
    return *static_cast<CSceneViewer*>(state.toUserData(Util::CLuaState::getUpvalueIndex(1)));
  }

  static int getDriverType(Util::CLuaState& state) {
    Driver3D::IDriver* driver = viewer(state).renderContext.getDriver();
    // Configuration scripts run before the driver exists.
    if (!driver) state.throwError("getDriverType : the driver is not created yet");
    state.pushString(Driver3D::driverTypeToString(driver->getCaps().driverType));
    return 1;
  }

  static int getPixelShaderModel(Util::CLuaState& state) {
    CSceneViewer& v = viewer(state);
    if (!v.renderContext.getDriver())
      state.throwError("getPixelShaderModel : the pixel shader model is not chosen yet");
    state.pushString(v.getPixelShaderModelName());
    return 1;
  }

  // A wrong number of parameters is only logged, so the script goes on without a dialog. toString
  // can give null, which is shown as an empty text.
  static int messageBox(Util::CLuaState& state) {
    if (state.getTop() != 3) {
      Util::debugLog("luaMessageBox requires 3 parameters");
      return 0;
    }
    const char* text = state.toString(1);
    const char* caption = state.toString(2);
    sys::messageBox(nullptr, text ? text : "", caption ? caption : "",
                    sys::MessageBoxOk | sys::MessageBoxIconExclamation);
    return 0;
  }

  // The text is run as a chunk: readFile only reads, so a name can never start a process.
  // A pipe or a device named by a scene's script would hold the program up.
  static void runFile(Util::CLuaState& state, const std::string& file) {
    if (Util::isSpecialFile(file)) state.throwError("'" + file + "' is not a regular file");
    std::string text;
    Util::readFile(file, text);
    state.executeChunk(text, file.c_str());
  }

  // Runs the file again at every call, unlike require, which remembers what it has loaded.
  static int doFile(Util::CLuaState& state) {
    state.checkArgCount(1);
    state.checkString(1);
    runFile(state, state.toString(1));
    return 0;
  }

  // Runs a file once per viewer. Nothing is pushed, so unlike Lua's standard require the call has
  // no value, and a package has to hand over its definitions through globals.
  static int require(Util::CLuaState& state) {
    state.checkArgCount(1);
    state.checkString(1);
    const std::string name = state.toString(1);
    // Only the key is lowered: "Math.lua" and "math.lua" count as one package, while the file is
    // opened under the name as written, which matters where file names are case-sensitive.
    std::string key = name;
    for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    CSceneViewer& v = viewer(state);
    if (v.loadedLuaPackages.count(key)) return 0;
    Util::debugLog("Loading lua package : %s", key.c_str());
    runFile(state, name);
    // Recorded after the run, so a name that runFile refuses with an error is not taken for
    // loaded, and a later call tries it again.
    v.loadedLuaPackages.insert(key);
    return 0;
  }

  static int isDevMode(Util::CLuaState& state) {
    state.pushBoolean(viewer(state).devMode);
    return 1;
  }

  static bool hasBmpExtension(const std::string& file) {
    const char* extension = Util::findExtension(file);
    if (!extension || !*extension) return false;
    std::string lower = extension;
    // tolower is undefined for negative values, which a plain char can hold for non-ASCII letters,
    // hence the cast to unsigned char.
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower == ".bmp" || lower == "bmp";
  }

  static int startPerfGraph(Util::CLuaState& state) {
    state.checkArgCount(5);
    state.checkString(1);
    for (int i = 2; i <= 5; ++i) state.checkNumber(i);
    const std::string file = state.toString(1);
    const double width = state.toNumber(2);
    const double height = state.toNumber(3);
    const double deltaTime = state.toNumber(4);
    const double maxValue = state.toNumber(5);
    // The conditions are negated as a whole so that NaN, for which every comparison is false, is
    // refused too. The limits also keep the later casts to int within range.
    if (!(width > 0 && width <= 10000)) state.throwError("Invalid width");
    if (!(height > 0 && height <= 10000)) state.throwError("Invalid height");
    if (!(deltaTime > 0)) state.throwError("Invalid delta time");
    if (!(maxValue > 0)) state.throwError("Invalid max value");
    if (!hasBmpExtension(file)) state.throwError("Perf bitmap can only be saved in bmp format!");
    viewer(state).startPerfGraph(file, static_cast<int>(width), static_cast<int>(height),
                                 static_cast<float>(deltaTime), static_cast<float>(maxValue));
    return 0;
  }
};

bool CSceneViewer::initLua() {
  luaState = std::make_unique<Util::CLuaState>();
  Util::CLuaState& state = *luaState;
  Util::CProfileClock clock("LuaRegister");
  Util::openLuaBind(state);
  Util::registerLuaMathAPI(state);
  Util::registerLuaFileAPI(state);
  Util::registerLuaLogAPI(state);
  state.openStandardLibraries();

  // The table's length is taken with sizeof, so a new function needs only its entry here. Scene
  // scripts don't see it unless attachLuaToRenderContext imports it as well.
  static const Util::CLuaAPIEntry functions[] = {
      {"getDriverType", &CViewerLuaFunctions::getDriverType},
      {"getPixelShaderModel", &CViewerLuaFunctions::getPixelShaderModel},
      {"messageBox", &CViewerLuaFunctions::messageBox},
      {"dofile", &CViewerLuaFunctions::doFile},
      {"require", &CViewerLuaFunctions::require},
      {"isDevMode", &CViewerLuaFunctions::isDevMode},
      {"startPerfGraph", &CViewerLuaFunctions::startPerfGraph},
  };
  void* const upvalues[] = {this};
  // Comes after openStandardLibraries because dofile and require are standard names too: opening
  // the libraries later would put Lua's own versions over these.
  state.getGlobals().registerAPI(sizeof(functions) / sizeof(functions[0]), functions, 1, upvalues,
                                 true);
  attachLuaToRenderContext();
  // The baseline is taken once everything is registered, so the first checkLuaHeap compares
  // against a heap that already holds the libraries.
  luaHeapAtLastCheck = static_cast<unsigned>(state.getGCCount());
  luaCollectionsSeen = 0;
  return true;
}

// The scene's scripts run in a box of their own (Engine::makeSceneScriptBox): of the viewer's
// functions they see only the two that tell what the machine draws with, by which a material
// may choose its shading. The others write files, change the current directory or stop the
// program with a dialog, which a scene's script must not do.
void CSceneViewer::attachLuaToRenderContext() {
  // The render context gets a plain pointer while the viewer keeps ownership, so this has to run
  // again whenever luaState is replaced. Imports go by global name, which is why initLua registers
  // the functions first.
  renderContext.setLuaState(luaState.get());
  if (Util::CLuaSandbox* sceneScripts = renderContext.getSceneScripts())
    for (const char* name : {"getDriverType", "getPixelShaderModel"})
      sceneScripts->importGlobal(name);
  watchSceneScripts();
}

// Any model other than 3.0 and 2.0 is reported as ps_1_4. The script function checks for a driver
// before asking, since the model is not settled earlier.
std::string CSceneViewer::getPixelShaderModelName() const {
  switch (renderContext.getPixelShaderModel()) {
    case PixelShader30:
      return "ps_3_0";
    case PixelShader20:
      return "ps_2_0";
    default:
      return "ps_1_4";
  }
}

// Keeps the settings and drops what an earlier graph had gathered, so a second call starts afresh;
// no file is written here. The ranges are checked by the script function, not here.
void CSceneViewer::startPerfGraph(const std::string& file, int width, int height, float deltaTime,
                                  float maxValue) {
  perfGraphFile = file;
  perfGraphWidth = width;
  perfGraphHeight = height;
  perfGraphDeltaTime = deltaTime;
  perfGraphMaxValue = maxValue;
  perfGraph.clear();
}

// Infers a collection from a heap smaller than at the previous check: 900 then 600 counts one, 600
// then 700 none. Several collections between two checks count as one, and one outgrown by new
// allocations goes unnoticed.
void CSceneViewer::checkLuaHeap() {
  if (!luaState) return;
  const unsigned now = static_cast<unsigned>(luaState->getGCCount());
  if (now < luaHeapAtLastCheck) {
    ++luaCollectionsSeen;
    Util::debugLog("*** Lua GC triggered !!! (#%u), %d kb / %d kb", luaCollectionsSeen,
                   static_cast<int>(now), luaState->getGCThreshold());
  }
  luaHeapAtLastCheck = now;
}

}  // namespace Viewer
