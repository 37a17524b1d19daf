#pragma once
// Draws Dear ImGui's draw data through the gfx device, as the dialog resource manager's helper:
// pre-transformed vertices, the font atlas texture (managed pool, so it survives a reset) and
// client-memory draws. Every device state the drawing touches is read first and put back after,
// so the application's frame goes on as if the GUI had not been drawn.
struct ImDrawData;

namespace gfx {
class Device;
class Texture;
}  // namespace gfx

namespace gui {

class DialogRenderer {
 public:
  // Fails (valid() false) when the device cannot make the font texture.
  DialogRenderer(gfx::Device& device, const unsigned char* fontPixelsRgba, int fontWidth,
                 int fontHeight);
  ~DialogRenderer();
  DialogRenderer(const DialogRenderer&) = delete;
  DialogRenderer& operator=(const DialogRenderer&) = delete;

  bool valid() const { return font_ != nullptr; }
  // The font texture as ImGui's draw commands name it.
  void* fontTextureId() const;

  // Size of the current render target, which the dialogs are laid out on.
  bool renderTargetSize(int& width, int& height) const;

  // Draws on a viewport of the draw data's display size. Returns false when the device
  // refused a draw.
  bool render(const ImDrawData& drawData);

 private:
  gfx::Device& device_;
  gfx::Texture* font_ = nullptr;
};

}  // namespace gui
