#pragma once
// A font face rasterised with FreeType into a coverage atlas, with the text layout DrawText uses
// for left-aligned, unclipped text: lines break at '\n' and each line is one cell high.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace d3dx {

struct GlyphQuad {
  float left, top, right, bottom;  // pixels, y down
  float u0, v0, u1, v1;            // atlas coordinates 0..1
};

class FontFace {
 public:
  // `face` names a font family ("ARIAL" and unknown names map to Liberation Sans, "Times New
  // Roman" to Liberation Serif, "Courier New" to Liberation Mono); `height` is the cell height
  // in pixels (a negative value is the character height, as for CreateFont). Null with a reason
  // in `error` when no font file can be used.
  static std::unique_ptr<FontFace> create(const std::string& face, int height, bool italic,
                                          std::string& error);
  ~FontFace();

  int cellHeight() const { return cellHeight_; }
  int ascent() const { return ascent_; }
  const std::string& fileName() const { return fileName_; }

  // Quads for `text` with its top-left corner at (x, y); returns the text's height in pixels.
  int layout(const std::string& text, float x, float y, std::vector<GlyphQuad>& quads) const;
  // Width in pixels of the widest line.
  int measureWidth(const std::string& text) const;

  // 8-bit coverage, atlasWidth() x atlasHeight(), row 0 at the top.
  const std::vector<uint8_t>& atlas() const { return atlas_; }
  int atlasWidth() const { return atlasWidth_; }
  int atlasHeight() const { return atlasHeight_; }

 private:
  struct Glyph {
    int x = 0, y = 0, width = 0, height = 0;  // in the atlas
    int bearingX = 0, bearingY = 0;
    float advance = 0;
  };
  FontFace() = default;
  bool rasterise(void* face, std::string& error);

  std::string fileName_;
  int cellHeight_ = 0;
  int ascent_ = 0;
  Glyph glyphs_[256];
  std::vector<uint8_t> atlas_;
  int atlasWidth_ = 0;
  int atlasHeight_ = 0;
};

}  // namespace d3dx
