#include "platform/gui/dialog_resource_manager.h"

#include <imgui.h>

#include "platform/gui/dialog.h"
#include "platform/gui/dialog_painter.h"
#include "platform/gui/dialog_renderer.h"
#include "platform/system/debug_output.h"
#include "platform/system/file_system.h"

namespace gui {

namespace {

// Liberation Sans has Arial's metrics, the framework's default dialog font; ImGui's own font
// stands in when the font package is missing.
constexpr const char* kFontFile =
    "/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf";
constexpr float kFontPixels = 15.0f;

bool isFile(const char* path) {
  sys::FileStatus status;
  return sys::fileStatus(path, status) && !status.isDirectory;
}

// Makes a context current for the lifetime of the guard and puts the previous one back, so the
// GUI does not disturb other ImGui users in the process.
class ContextScope {
 public:
  explicit ContextScope(ImGuiContext* context) : previous_(ImGui::GetCurrentContext()) {
    ImGui::SetCurrentContext(context);
  }
  ~ContextScope() { ImGui::SetCurrentContext(previous_); }

 private:
  ImGuiContext* previous_;
};

}  // namespace

DialogResourceManager::DialogResourceManager() {
  ImGuiContext* previous = ImGui::GetCurrentContext();
  context_ = ImGui::CreateContext();
  ImGui::SetCurrentContext(context_);
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;  // dialogs are laid out by the program, nothing to save
  io.LogFilename = nullptr;
  io.DisplaySize = ImVec2(800.0f, 600.0f);
  io.BackendRendererName = "qarvel_gfx";
  io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
  ImFont* font = nullptr;
  if (isFile(kFontFile)) font = io.Fonts->AddFontFromFileTTF(kFontFile, kFontPixels);
  if (!font) {
    sys::outputDebugString("gui: dialog font not found, using the built-in one\n");
    io.Fonts->AddFontDefault();
  }
  io.Fonts->Build();
  ImGui::StyleColorsDark();
  ImGui::SetCurrentContext(previous);
}

DialogResourceManager::~DialogResourceManager() {
  renderer_.reset();
  ImGui::DestroyContext(context_);
}

void DialogResourceManager::onDeviceCreated(gfx::Device* device) {
  if (device_ && device_ != device) onDeviceDestroyed();
  device_ = device;
  if (!device_ || renderer_) return;
  ContextScope scope(context_);
  unsigned char* pixels = nullptr;
  int width = 0, height = 0;
  ImGui::GetIO().Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
  renderer_ = std::make_unique<DialogRenderer>(*device_, pixels, width, height);
  ImGui::GetIO().Fonts->SetTexID(renderer_->fontTextureId());
}

void DialogResourceManager::onDeviceReset() { reset_ = device_ != nullptr; }

void DialogResourceManager::onDeviceLost() { reset_ = false; }

void DialogResourceManager::onDeviceDestroyed() {
  // The application may skip "lost" before "destroyed" at shut-down.
  reset_ = false;
  renderer_.reset();
  device_ = nullptr;
}

bool DialogResourceManager::isReady() const { return reset_ && renderer_ && renderer_->valid(); }

bool DialogResourceManager::renderDialog(const Dialog& dialog, float elapsedSeconds) {
  if (!isReady()) return false;
  int width = 0, height = 0;
  if (!renderer_->renderTargetSize(width, height)) return false;

  ContextScope scope(context_);
  ImGuiIO& io = ImGui::GetIO();
  io.DisplaySize = ImVec2(static_cast<float>(width), static_cast<float>(height));
  // ImGui refuses a zero or negative step; the first frame passes 0.
  io.DeltaTime = elapsedSeconds > 0.0f ? elapsedSeconds : 1.0f / 60.0f;
  ImGui::NewFrame();
  paintDialog(dialog, *ImGui::GetBackgroundDrawList());
  ImGui::Render();
  const ImDrawData* data = ImGui::GetDrawData();
  return data ? renderer_->render(*data) : false;
}

const ImFont* DialogResourceManager::dialogFont() const {
  ContextScope scope(context_);
  const ImFontAtlas& fonts = *ImGui::GetIO().Fonts;
  return fonts.Fonts.empty() ? nullptr : fonts.Fonts[0];
}

Rect DialogResourceManager::paintedBounds(const Dialog& dialog) const {
  const ImFont* font = dialogFont();
  return font ? gui::paintedBounds(dialog, *font, font->FontSize) : Rect{};
}

Rect DialogResourceManager::paintedBounds(const Control& control) const {
  const ImFont* font = dialogFont();
  return font ? gui::paintedBounds(control, *font, font->FontSize) : Rect{};
}

DialogResourceManager& dialogResourceManager() {
  // Never destroyed: programs may end with exit() while the device is still alive (or already
  // gone), and releasing the font texture from a static destructor would touch it then.
  static DialogResourceManager* const manager = new DialogResourceManager;
  return *manager;
}

namespace {
gfx::Device* g_stateDevice = nullptr;
}

void setStateDevice(gfx::Device* device) { g_stateDevice = device; }
gfx::Device* stateDevice() { return g_stateDevice; }

}  // namespace gui
