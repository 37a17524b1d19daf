#pragma once
// Screen text on the graphics device, drawn with the device's own shaders and states and
// leaving every state it touches as it found it.
#include <memory>
#include <string>

#include "platform/d3dx/font_face.h"
#include "platform/gfx/device.h"
#include "platform/gfx/resource.h"

namespace d3dx {

// DrawText format bits the engine uses.
struct DrawTextFormat {
  enum : uint32_t {
    Left = 0x0,
    Center = 0x1,
    Right = 0x2,
    NoClip = 0x100,
    CalcRect = 0x400,
  };
};

class Font : public gfx::Unknown {
 public:
  // Italic when `italic`; the face name as for FontFace (e.g. "ARIAL"). Null `*font` with
  // InvalidCall when the face cannot be loaded.
  static gfx::Result create(gfx::Device* device, int height, bool italic, const std::string& face,
                            Font** font);

  // Draws `text` (`count` bytes, or up to its end when negative) from the rectangle's top-left
  // corner in `argb`; returns the height of the text in pixels (0 on failure). With CalcRect
  // it only fits `rect` to the text.
  int drawText(const char* text, int count, gfx::Rect* rect, uint32_t format, uint32_t argb);

  // The glyph texture lives in the default pool: release it before a device reset and make it
  // again afterwards, as the device requires.
  void onLostDevice();
  void onResetDevice();

  const FontFace& face() const { return *face_; }

 private:
  Font(gfx::Device* device, std::unique_ptr<FontFace> face);
  ~Font() override;
  gfx::Result createDeviceObjects();
  gfx::Result createShaders();
  void drawQuads(const std::vector<GlyphQuad>& quads, uint32_t argb);

  gfx::Device* device_;
  std::unique_ptr<FontFace> face_;
  gfx::Texture* atlas_ = nullptr;
  gfx::VertexShader* vertexShader_ = nullptr;
  gfx::PixelShader* pixelShader_ = nullptr;
  gfx::VertexDeclaration* declaration_ = nullptr;
};

}  // namespace d3dx
