#pragma once
// The occlusion demo: a scene viewer that draws its scene, then screen-space directional
// occlusion over it, with a panel of its own in place of the viewer's GUI.
#include <memory>
#include <optional>
#include <string>

#include "demo/camera_file.h"
#include "demo/controls_help.h"
#include "demo/demo_panel.h"
#include "demo/demo_panel_notice.h"
#include "demo/occlusion_materials.h"
#include "demo/occlusion_passes.h"
#include "demo/occlusion_shaders.h"
#include "viewer/scene_viewer.h"

namespace Driver3D {
struct CDriverCaps;
}

namespace Demo {

constexpr const char* DefaultSceneFile = "qarvel.scn";
constexpr const char* PixelShader3Message =
    "This demo requires a GPU supporting Pixel Shader 3.0 to run.";
// The captions of the demo's messages: a box says which program it comes from and whether the
// program could start at all.
constexpr const char* StartFailureCaption = "Brindlemoor cannot start";
constexpr const char* RunFailureCaption = "Brindlemoor stopped on an error";

// Pixel shader major version above 2.
bool supportsPixelShader3(const Driver3D::CDriverCaps& caps);

class CBrindlemoor : public Viewer::CSceneViewer, public IOcclusionPrepasses {
 public:
  CBrindlemoor();
  ~CBrindlemoor() override;

  void shutdown() override;
  // From here on a message is about the run, no longer about the start.
  int mainLoop() override;
  bool canToggleViews() override { return false; }
  bool readConfig(const std::string& sceneFile) override;
  bool createDriver() override;
  bool setupScene() override;
  bool createGui() override;
  std::intptr_t msgProc(sys::Window* window, sys::MessageId message, std::uintptr_t wparam,
                        std::intptr_t lparam) override;
  void updateGui() override;
  // The list of controls and any notice, over the frame whether or not the panel shows, and
  // the panel's status rows while the rest of it is hidden.
  void renderOverlay() override;
  // Over the frame for a while, and in the log and on standard error.
  void tellUser(const std::string& text) override;
  // The list of controls F1 shows (an open list of the panel is the panel's to close).
  bool closeOnEscape() override;
  bool escapeClosesSomething() override;
  // F12's picture, taken from the finished frame.
  void onBeforePresent() override;
  // A notice runs down, and a picture asked for is taken, only in frames drawn.
  bool keepsDrawing() const override;
  void renderFrame(bool skipScene) override;
  bool canPickLights() override { return false; }
  bool canUseSelectionKeys() override { return false; }

  // The command line's choices: the view to start with, the window's size and fullscreen
  // (over the settings file's), and the folder F12 saves pictures in.
  void setStartView(int viewMode) { startView = viewMode; }
  void setWindowOptions(std::optional<int> width, std::optional<int> height, bool fullscreen);
  void setPictureFolder(const std::string& folder) { pictureFolder = folder; }
  // Whether the frame time, the animation's state and the renderer stay over the frame when the
  // panel is hidden (a picture of the scene shows none of them).
  void setStatusRowsShown(bool shown) { statusRowsShown = shown; }
  const std::string& getPictureFolder() const { return pictureFolder; }
  // The file F12 saved last; empty before.
  const std::string& getLastPicture() const { return lastPicture; }

  // Draws the scene with the prepass's override material into the bound target.
  void drawPrepass(EPrepass prepass) override;

  CDemoPanel* getPanel() const { return panel.get(); }
  CControlsHelp* getControlsHelp() const { return controlsHelp.get(); }
  CNotice* getNotice() const { return notice.get(); }
  const COcclusionMaterials& getMaterials() const { return materials; }
  // The settings the panel gives this frame (the panel's initial values without a panel).
  COcclusionSettings readSettings() const;
  bool isGuiVisible() const { return guiVisible; }
  // A frame failed: the main loop showed the error and ended the run.
  bool hasFailedFrame() const { return failedFrame; }
  const Engine::CFrustum& getUserCamera() const { return userFrustum; }

 protected:
  // The scene drawn again with an override material (depth and stencil tests against the base
  // frame's depth).
  virtual void drawSceneWithMaterial(Engine::CMaterial& material);
  // The camera controller's view from the camera file: the eye looking at the point.
  virtual void placeCamera(const CCameraPlacement& placement);

 private:
  void renderOcclusionFrame();
  // The camera keeps inside the box of the scene's meshes, a near plane's reach from its faces.
  void keepCameraInRoom();
  void handleKeys();
  // Home: the camera back at the start view, as the camera file placed it.
  void resetView();
  std::string rendererText() const;
  void updatePanelTexts();
  void loadCameraFile();
  void releaseDemoObjects();

  std::unique_ptr<CDemoPanel> panel;
  std::unique_ptr<CControlsHelp> controlsHelp;
  std::unique_ptr<CNotice> notice;
  int startView = OcclusionOnly;
  std::optional<int> windowWidthOption, windowHeightOption;
  bool fullscreenOption = false;
  std::string pictureFolder = ".";
  std::string lastPicture;
  bool pictureRequested = false;
  CFrameRateText frameRateText;
  COcclusionMaterials materials;
  std::unique_ptr<COcclusionShaders> shaders;
  std::unique_ptr<COcclusionPasses> passes;
  bool failedFrame = false;
  bool cameraKeptInRoom = false;
  bool statusRowsShown = true;
  // Said before the notice could show it (at start-up): shown once it can.
  std::string pendingNotice;
};

}  // namespace Demo
