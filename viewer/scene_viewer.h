#pragma once
// The application shell: owns the driver, the window, the Lua state and the scene, and runs the
// program through a fixed sequence of virtual steps that an application may override.
#include <cstdint>
#include <future>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "driver3d/driver.h"
#include "driver3d/font_query.h"
#include "driver3d/texture.h"
#include "driver3d/vertex_data.h"
#include "engine/frustum.h"
#include "engine/light.h"
#include "engine/material.h"
#include "engine/scene_render_context.h"
#include "platform/system/process.h"
#include "util/base/obs_ptr.h"
#include "util/base/smart_ptr.h"
#include "util/files/watch.h"
#include "util/image/perf_graph.h"
#include "util/math/rgba.h"
#include "viewer/renderer_info.h"
#include "viewer/still_frames.h"
#include "viewer/translation_gizmo.h"

namespace Anim {
class CTrackPlayer;
class CTrackSet;
}  // namespace Anim

namespace Engine {
class CMaterial;
class CScene;
struct CSceneScriptProgress;
}  // namespace Engine

namespace gui {
class Dialog;
class FirstPersonCamera;
}  // namespace gui

namespace sys {
struct Icon;
}  // namespace sys

namespace Util {
class CLuaState;
class CMatrix34;
class CRay;
class CVector;
class IMStream;
}  // namespace Util

namespace Viewer {

class CKeyboard;
class CDemoPlayer;
class CMovieRecorder;

// "Init error": raised by a run whose start-up failed, once the failed step has shown its cause.
class EInitError : public std::runtime_error {
 public:
  EInitError();
};

class CSceneViewer : public Util::CFileWatch::IWatcher {
 public:
  // Pixel-shader model requests, as the render context numbers them.
  enum : int { PixelShader14 = 0, PixelShader20 = 1, PixelShader30 = 2 };
  // The program's icon resource a shown window takes for each icon it was not given.
  static constexpr int ViewerIconResource = 3;

  CSceneViewer();
  CSceneViewer(const CSceneViewer&) = delete;
  CSceneViewer& operator=(const CSceneViewer&) = delete;

  // Virtual operations, in the order of the start-up and frame sequences.
  void onFileChanged(const std::string& path) override;
  ~CSceneViewer() override;
  virtual void shutdown();
  virtual bool canToggleViews() { return true; }
  virtual bool initLua();
  virtual bool readConfig(const std::string& sceneFile);
  virtual bool createDriver();
  virtual bool loadPackedData();
  virtual bool initGlobals();
  virtual bool initRenderTargets();
  virtual bool initKeyboard();
  virtual bool setupScene();
  virtual void setupCamera();
  virtual bool initFont();
  virtual bool initLightWidget();
  virtual void updateUserCamera();
  virtual bool createGui();
  virtual std::intptr_t msgProc(sys::Window* window, sys::MessageId message, std::uintptr_t wparam,
                                std::intptr_t lparam);
  virtual void showWindow();
  virtual void renderGui();
  virtual void setLayouts(Engine::CScene& scene);
  virtual void setTrackSet(Anim::CTrackSet* trackSet);
  virtual void onBeforeMainLoop() {}
  // Drawn over the frame after the GUI, whether or not the GUI shows.
  virtual void renderOverlay() {}
  // What the user asked for and the program could not do, said where the user looks: the
  // base viewer says it in the log.
  virtual void tellUser(const std::string& text);
  // Escape closes what is open over the frame (a list the GUI shows) before it ends the
  // program: true when it closed something.
  virtual bool closeOnEscape() { return false; }
  // Whether Escape would close something now rather than end the program (see closeOnEscape).
  virtual bool escapeClosesSomething() { return false; }
  // Opens the address in the user's web browser. The window is minimised once a browser window
  // shows (and only where it can be given back); when no browser opens, the user is told why
  // and the window stays as it is.
  virtual void openWebAddress(const std::string& address);
  // The finished frame, bloom and GUI included, just before it is presented: a program that
  // keeps pictures of its frames reads the back buffer here, where it holds what the screen
  // will show.
  virtual void onBeforePresent() {}
  virtual int mainLoop();
  virtual void updateGui();
  virtual void createCamera();
  virtual void renderFrame(bool skipScene);
  virtual void postFrame();
  virtual bool canPickLights() { return true; }
  virtual bool canUseSelectionKeys() { return true; }
  // The base GUI, the overlay and the light markers.
  virtual Engine::CFrustum* selectedCamera();
  virtual void layoutGui();
  virtual void showFrameTimes();
  virtual void showStatistics();
  virtual void drawLightMarker(const Util::CMatrix34& world, Util::CRGBA colour, bool wireframe,
                               bool showHidden);

  // Program runs.
  int run(void* instance, const std::string& sceneFile);
  int runWithScene(void* instance, Engine::CScene* scene, Anim::CTrackSet* trackSet);
  // Plays a Lua-scripted demo through the demo player, optionally recording it as a movie.
  void runDemo(void* instance, const std::string& scriptFile, bool developerMode);

  void setKeepDriver(bool keep);
  void setPresetConfig(const std::string& text) { presetConfig = text; }
  void setCommandLine(const std::vector<std::string>& words) { commandLine = words; }
  // Where the word "dumpfiles" writes its list of the files read ("file_list.txt"): the folder
  // the viewer works in (its program's) unless another is given.
  void setFileListFolder(const std::string& folder) { fileListFolder = folder; }
  static constexpr const char* FileListName = "file_list.txt";
  void addMemoryFile(const std::string& path, const std::vector<uint8_t>& bytes);
  void togglePause() { pauseAnimation = !pauseAnimation; }
  // Paused, the loop draws the frame until it holds still, then rests (as while the window is
  // minimised) until something changes: input, a resize, a file reloaded, or what
  // keepsDrawing() says.
  void setRestWhenPaused(bool rest) { restWhenPaused = rest; }
  // Passes went by without a frame since the last one drawn.
  bool hasRestedSinceLastFrame() const { return restedSinceFrame; }
  // The window's icons, sent to it when it is shown; either may be null.
  void setIcons(const sys::Icon* small, const sys::Icon* big) {
    smallIcon = small;
    bigIcon = big;
  }
  void showMessage(const std::string& text);
  void loadScene(const std::string& file);
  void loadSkyScene();
  static Util::CMatrix34 frameFromAngles(const Util::CVector& position, float heading, float pitch);

  bool frameGate();
  void checkLuaHeap();
  void resizeRenderTargets(uint32_t width, uint32_t height);

  // What the rest of the program reads.
  Driver3D::IDriver* getDriver() const { return driver.get(); }
  Util::CLuaState* getLuaState() const { return luaState.get(); }
  Engine::CScene* getScene() const { return scene.get(); }
  Engine::CSceneRenderContext& getRenderContext() { return renderContext; }
  Engine::CFrustum& getUserFrustum() { return userFrustum; }
  const Driver3D::CDisplayMode& getWindowedMode() const { return windowedMode; }
  const Driver3D::CDisplayMode& getFullscreenMode() const { return fullscreenMode; }
  bool isDevMode() const { return devMode; }
  void setDevMode(bool on) { devMode = on; }
  bool isFullscreen() const { return fullscreen; }
  bool hasStartedUp() const { return startupSucceeded; }
  int getPixelShaderRequest() const { return pixelShaderRequest; }
  void requestQuit() { quitRequested = true; }
  double getFrameTime() const { return frameTime; }
  bool isAnimationPaused() const { return pauseAnimation; }
  // The camera's speed as the mouse wheel set it, a multiple of the settings' cameraSpeed (Shift
  // and Control, held, change it further while they are).
  float getCameraSpeedFactor() const;
  // What draws the frames, read when the driver was made.
  const CRendererInfo& getRendererInfo() const { return rendererInfo; }

  // The window-message routing: runs before the driver's own handling; non-zero stops it.
  std::intptr_t routeMessage(sys::Window* window, sys::MessageId message, std::uintptr_t wparam,
                             std::intptr_t lparam);

 protected:
  // The engine's scene stream, scene render and material reload, each one call an application
  // may replace: the scene reads itself, draws itself into the base frame, and Lua materials
  // evaluate again on the viewer's Lua state. The start's scene is read on a thread of its own
  // while the device is made ready: a scene stream touches neither the driver nor the render
  // context (the scene is prepared for them once read) nor the Lua state.
  virtual void readSceneStream(Engine::CScene& scene, Util::IMStream& stream);
  virtual void drawScene(Engine::CScene& scene);
  virtual void reloadLuaMaterials();
  // The render context's share of the start-up and shut-down steps.
  virtual void attachLuaToRenderContext();
  // The scene's scripts tell the viewer how they go while they run (script_watch.cpp): a long
  // load shows its progress, and a user asking the program to end gives them up.
  void watchSceneScripts();
  bool isEndAsked();
  virtual void showScriptProgress(const Engine::CSceneScriptProgress& progress);
  virtual void initRenderContext();
  virtual void releaseRenderContext();
  virtual void renderBloom(bool showMap);
  // Screen size of the render-target pool, and whether it can lease the frame's targets at once.
  virtual bool prepareRenderTargetPool(uint32_t width, uint32_t height);

  // One pass of the main loop; false ends it.
  bool runOnePass();
  // Something the frame shows may have changed: paused frames are drawn again until they hold
  // still.
  void noteChange();
  // What changes the frame without any input: the base viewer's camera while a key or a drag
  // moves it.
  virtual bool keepsDrawing() const;
  bool mayRest();
  // A pass without a frame: the loop waits a little for input, still watching the files.
  bool restPass();
  // What became of the last address given to the browser, once it is known.
  void followWebAddressOpening();
  // The scripted demo's frames, until the script stops it or the window closes.
  void playDemoFrames(CMovieRecorder& recorder);

  friend struct CViewerLuaFunctions;
  friend struct CViewerConfigReader;
  friend struct CBaseGuiEvents;

  // Lua functions' back doors.
  std::string getPixelShaderModelName() const;
  void startPerfGraph(const std::string& file, int width, int height, float deltaTime,
                      float maxValue);
  void finishPerfGraph();
  void writeFileList();
  void createScene(std::unique_ptr<Engine::CScene>& out);
  // A scene and its tracks as read from their file, not yet the viewer's.
  struct CReadScene {
    std::unique_ptr<Engine::CScene> scene;
    std::unique_ptr<Anim::CTrackSet> trackSet;
  };
  CReadScene readScene(const std::string& file);
  void installScene(CReadScene read);
  // The start's scene: read on a worker beside the device-bound steps, taken once they are
  // done. Every way out of a start waits for the worker (it calls this viewer's
  // overrides).
  void startSceneRead(const std::string& file);
  void finishSceneRead(const std::string& file);
  void abandonSceneRead();
  static void registerClasses();
  bool runFirstSteps(const std::string& sceneFile);
  void prepareShaders();
  bool runLastSteps();
  // While a demo plays, the cursor hides in fullscreen and shows in a window.
  void handleCursor();
  // The window state the next frame gate compares with.
  void rememberWindowState(const Driver3D::CWindowState& state);
  void advanceShadingTime(double seconds);
  virtual void moveCamera(float seconds);
  // The mouse wheel turned by delta (120 a notch, positive away from the user): faster or
  // slower.
  void turnWheel(int delta);
  // The keyboard: polled once per frame, read by key code (DirectInput numbering). Keys that
  // act while held read whether they are down; keys that toggle something act once for each of
  // their presses since the poll before, however short the press and however slow the frames.
  virtual void pollKeyboard();
  virtual bool isKeyDown(int code);
  virtual int keyPresses(int code);
  // The GUI's share of the start-up, frame and shut-down steps.
  void initCameraController();
  // The camera controller looks from the eye at the point; the user frustum follows it.
  void setCameraView(const Util::CVector& eye, const Util::CVector& lookAt);
  void attachGuiDevice();
  void detachGuiDevice();
  void loseGuiDevice();
  void resetGuiDevice(bool beforeReset);
  void releaseGui();
  void followGuiControls();
  // The render context's light-colour override takes its red and green from the dialog.
  void followLightColourControls();
  void followGizmo();
  void onBaseGuiButton(int id);
  std::string bloomParamsText() const;
  // The frustum of a camera instance of the scene, or null for any other instance.
  virtual Engine::CFrustum* cameraFrustumOf(Engine::CInstance& instance);
  bool isBloomMapShown() const;
  void feedGizmo();
  bool pickOnButtonDown(sys::MessageId message);
  std::intptr_t routeToGizmoAndCamera(sys::Window* window, sys::MessageId message,
                                      std::uintptr_t wparam, std::intptr_t lparam);
  void handleCameraKeys();
  void selectNextCamera();
  bool computeMouseRay(Util::CRay& ray);
  void pickLights();
  // The anaglyph pair: both eyes into their own targets, then the red and cyan composite.
  void renderStereo();
  void renderEye(Driver3D::CTexture* target, const Util::CMatrix34& eye);
  void composeAnaglyph(Driver3D::CTexture* left, Driver3D::CTexture* right);
  void buildAnaglyphMaterial();
  // The display's closest 32-bit mode becomes the fullscreen mode (a line in the log says so
  // when it is not the size asked for); false when the display has no 32-bit mode.
  bool chooseFullscreenMode();
  // Whether the display can show the window fullscreen; when not, the user is told why.
  bool canShowFullscreen();
  // Alt-Enter: into the fullscreen mode, looked for now, or back into the window.
  void toggleFullscreen();
  // The windowed mode kept on the screen before the window opens (a line in the log when it
  // changes).
  void fitWindowToScreen();
  bool runConfigScripts(const std::string& sceneFile);
  bool choosePixelShaderModel();
  Driver3D::CTexture* createScreenTarget(int format, const char* name);
  bool createScreenTargets();
  void setUserFrustum();
  // The camera and its controller take the aspect ratio.
  void applyAspectRatio();

  std::vector<std::string> commandLine;
  bool devMode = false;
  bool keepDriver = false;
  bool dumpFiles = false;
  std::string fileListFolder;
  bool soundEnabled = true;
  std::string title = "Qarvel scene viewer";
  std::string errorCaption = "Scene viewer error";
  const sys::Icon* smallIcon = nullptr;
  const sys::Icon* bigIcon = nullptr;
  std::string presetConfig;
  void* applicationInstance = nullptr;
  Engine::CSceneRenderContext renderContext;
  Engine::CFrustum userFrustum;
  std::unique_ptr<Util::CLuaState> luaState;
  std::unique_ptr<Driver3D::IDriver> driver;
  CRendererInfo rendererInfo;
  Driver3D::CWindowState lastWindowState;
  bool fullscreen = false;
  Driver3D::CDisplayMode fullscreenMode;
  Driver3D::CDisplayMode windowedMode;
  Driver3D::CDrvWndWin* windowRecord = nullptr;
  std::unique_ptr<Driver3D::IFont> font;
  std::unique_ptr<Engine::CScene> scene;
  std::unique_ptr<Engine::CScene> skyScene;
  std::unique_ptr<Anim::CTrackSet> trackSet;
  std::unique_ptr<Anim::CTrackPlayer> trackPlayer;
  std::future<CReadScene> sceneRead;
  bool drawNormals = false;
  bool drawWireframe = false;
  bool pauseAnimation = false;
  bool restWhenPaused = false;
  bool restedSinceFrame = false;
  CStillFrames stillFrames;
  bool fullscreenToggleRequested = false;
  bool quitRequested = false;
  bool startupSucceeded = false;
  bool firstFramePresented = false;
  double frameTime = 0.0;
  double sceneRenderTime = 0.0;
  float aspectRatio = 0.75f;
  // The window's aspect ratio while fullscreen takes the screen's: the window gets it back.
  float windowAspectRatio = 0.75f;
  // The fullscreen size asked for was not the screen's: the one taken instead gives its shape.
  bool fullscreenSizeReplaced = false;
  float fov = 1.5707964f;
  float zFar = 1000.0f;
  float zNear = 1.0f;
  float cameraSpeed = 50.0f;
  int cameraSpeedStep = 0;
  int wheelTurn = 0;
  std::string skySceneFile;
  float lightSelectorSize = 10.0f;
  float gizmoScreenScale = 0.1f;
  Util::CObsPtr<Engine::CLight> hoveredLight;
  Util::CObsPtr<Engine::CLight> selectedLight;
  int mouseX = -1;
  int mouseY = -1;
  Util::CRGBA backgroundColor{0, 0, 0, 255};
  bool renderZColor = false;
  Util::CRGBA zColor{255, 255, 255, 255};
  int bloomSize = 256;
  float bloomPreThreshold = 0.0f;
  float bloomPreScale = 1.0f;
  float bloomPostThreshold = 0.0f;
  float bloomPostScale = 1.0f;
  float bloomModulateFactor = 1.0f;
  Driver3D::CFogDesc fog;
  int pixelShaderRequest = PixelShader14;
  bool hardwareShadowMaps = true;
  Util::CFileWatch fileWatch;
  Driver3D::CDriverStats driverStats;
  bool guiVisible = true;
  std::string packedDataFile;
  std::map<std::string, std::vector<uint8_t>> memoryFiles;
  Util::CPerfGraph perfGraph;
  std::string perfGraphFile;
  int perfGraphWidth = 0;
  int perfGraphHeight = 0;
  float perfGraphDeltaTime = 0.0f;
  float perfGraphMaxValue = 0.0f;
  std::set<std::string> loadedLuaPackages;
  unsigned luaHeapAtLastCheck = 0;
  unsigned luaCollectionsSeen = 0;
  bool movieRecordingEnabled = false;
  std::string movieFile = "movie/movie.bmp";
  float movieFrameTime = 1.0f / 24.0f;
  bool stereo = false;
  float binocularDistance = 1.0f;
  int64_t previousCount = 0;
  Util::CSmartPtr<Driver3D::CTexture> viewSpaceCoordTexture;
  Util::CSmartPtr<Driver3D::CTexture> vBufferTexture;
  std::unique_ptr<CKeyboard> keyboard;
  std::unique_ptr<gui::FirstPersonCamera> cameraController;
  std::unique_ptr<gui::Dialog> baseGui;
  Driver3D::CPositionMesh lightWidget;
  CTranslationGizmo gizmo;
  Util::CSmartPtr<Engine::CMaterial> anaglyphMaterial;

 public:
  // The eye images, set only while the stereo composite draws.
  Driver3D::CTexture* getEyeTexture(int eye) const { return eye == 0 ? leftEye : rightEye; }

 protected:
  Driver3D::CTexture* leftEye = nullptr;
  Driver3D::CTexture* rightEye = nullptr;
  std::unique_ptr<CDemoPlayer> demoPlayer;
  std::unique_ptr<sys::UrlOpening> webAddressOpening;
  std::string webAddressOpened;
};

// The hook given to the driver's window record, and the map it looks viewers up in.
std::intptr_t viewerMessageHook(sys::Window* window, sys::MessageId message, std::uintptr_t wparam,
                                std::intptr_t lparam);
void registerViewerWindow(sys::Window* window, CSceneViewer* viewer);

}  // namespace Viewer
