/*
 * Chooses a font file for a requested face, has FreeType render its characters once, and from then
 * on answers text layout from stored numbers. FontFace::create finds the file, turns the requested
 * height into an em size and calls rasterise, which fills glyphs_ and the atlas. The FreeType face
 * is closed before create returns, so layout and measureWidth read only the glyph table and the
 * cell metrics. One FreeType library handle is shared by all faces.
 */
#include "platform/d3dx/font_face.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H

#include <algorithm>
#include <cctype>
#include <cmath>
#include <fstream>

namespace d3dx {
namespace {

const char* kFontDirectories[] = {"/usr/share/fonts/truetype/liberation2/",
                                  "/usr/share/fonts/truetype/liberation/"};

std::string lower(std::string text) {
  // std::tolower is undefined for negative values, which a plain char above 127 can be, hence the
  // cast through unsigned char.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Matches by substring on the lowered name, so "Courier New" with italic set gives
// "LiberationMono-Italic.ttf". A name that matches nothing stays with the sans family.
std::string familyFile(const std::string& face, bool italic) {
  const std::string name = lower(face);
  std::string family = "LiberationSans";
  if (name.find("times") != std::string::npos || name.find("serif") != std::string::npos)
    family = "LiberationSerif";
  else if (name.find("courier") != std::string::npos || name.find("mono") != std::string::npos)
    family = "LiberationMono";
  return family + (italic ? "-Italic.ttf" : "-Regular.ttf");
}

// The first directory in which the file opens wins; an empty string means that none had it.
std::string findFile(const std::string& file) {
  for (const char* directory : kFontDirectories) {
    const std::string path = std::string(directory) + file;
    if (std::ifstream(path).good()) return path;
  }
  return std::string();
}

struct Library {
  FT_Library handle = nullptr;
  Library() { FT_Init_FreeType(&handle); }
  ~Library() {
    if (handle) FT_Done_FreeType(handle);
  }
};

// The function-local static starts FreeType on first use and shuts it down at program exit. create
// treats a null handle as a failure.
FT_Library library() {
  static Library instance;
  return instance.handle;
}

}  // namespace

FontFace::~FontFace() = default;

std::unique_ptr<FontFace> FontFace::create(const std::string& face, int height, bool italic,
                                           std::string& error) {
  if (height == 0 || std::abs(height) > 512) {
    error = "font height out of range";
    return nullptr;
  }
  const std::string path = findFile(familyFile(face, italic));
  if (path.empty() || !library()) {
    error = "no font file for '" + face + "'";
    return nullptr;
  }
  FT_Face ftFace = nullptr;
  // From here to FT_Done_Face the face is owned by hand, so an early return added in between would
  // leak it.
  if (FT_New_Face(library(), path.c_str(), 0, &ftFace) != 0) {
    error = "cannot read font file " + path;
    return nullptr;
  }
  std::unique_ptr<FontFace> font(new FontFace);
  font->fileName_ = path;
  // Windows sizes a font by its cell (win ascent + win descent) for positive heights and by
  // its em for negative ones.
  const TT_OS2* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(ftFace, FT_SFNT_OS2));
  const double unitsAscent = os2 ? os2->usWinAscent : ftFace->ascender;
  // FreeType's descender is normally negative, so subtracting it adds the depth below the
  // baseline, whereas usWinDescent is added as it stands.
  const double unitsCell =
      os2 ? os2->usWinAscent + os2->usWinDescent : ftFace->ascender - ftFace->descender;
  // With 2048 units per em and a cell of 2288 units, height 32 gives an em of 32 * 2048 / 2288 =
  // 28.64 and a cell of 32 again. Height -32 gives an em of 32 and a cell of 35.75, rounded to 36.
  const double em = height > 0 ? height * ftFace->units_per_EM / unitsCell : -height;
  const double scale = em / ftFace->units_per_EM;
  font->cellHeight_ = static_cast<int>(std::lround(unitsCell * scale));
  font->ascent_ = static_cast<int>(std::lround(unitsAscent * scale));
  // Sizes are in 1/64 point, and at 72 dpi a point is a pixel, so an em of 28.64 is passed as
  // 1833.
  FT_Set_Char_Size(ftFace, 0, static_cast<FT_F26Dot6>(std::lround(em * 64)), 72, 72);
  const bool ok = font->rasterise(ftFace, error);
  FT_Done_Face(ftFace);
  // The conditional is not a plain local name, so the pointer has to be moved explicitly.
  return ok ? std::move(font) : nullptr;
}

// Every byte value the engine's ANSI texts can hold, as Latin-1, into one atlas.
bool FontFace::rasterise(void* facePointer, std::string& error) {
  FT_Face face = static_cast<FT_Face>(facePointer);
  atlasWidth_ = 512;
  // The pen starts at 1 and steps one texel past each glyph, which leaves an empty border that
  // keeps filtered sampling from picking up a neighbour.
  int penX = 1, penY = 1, rowHeight = 0;
  // Pixels wait here because the atlas height is known only after the last glyph is placed, and
  // the next FT_Load_Char overwrites the slot's bitmap.
  struct Pending {
    int code;
    std::vector<uint8_t> pixels;
  };
  std::vector<Pending> bitmaps;
  for (int code = 32; code < 256; ++code) {
    // Skipped codes, like those that fail to load, keep a zeroed Glyph: they draw nothing and do
    // not move the pen.
    if (code >= 127 && code < 160) continue;
    if (FT_Load_Char(face, static_cast<FT_ULong>(code), FT_LOAD_RENDER) != 0) continue;
    const FT_GlyphSlot slot = face->glyph;
    Glyph& glyph = glyphs_[code];
    glyph.width = static_cast<int>(slot->bitmap.width);
    glyph.height = static_cast<int>(slot->bitmap.rows);
    glyph.bearingX = slot->bitmap_left;
    glyph.bearingY = slot->bitmap_top;
    glyph.advance = slot->advance.x / 64.0f;
    // At penX 500 a glyph 12 wide needs 513 columns, so it starts a new row below the tallest
    // glyph of the current one.
    if (penX + glyph.width + 1 > atlasWidth_) {
      penX = 1;
      penY += rowHeight + 1;
      rowHeight = 0;
    }
    glyph.x = penX;
    glyph.y = penY;
    penX += glyph.width + 1;
    rowHeight = std::max(rowHeight, glyph.height);
    Pending pending{code, std::vector<uint8_t>(glyph.width * glyph.height)};
    // FreeType's rows may be padded to a pitch wider than the glyph, so they are packed row by
    // row.
    for (int row = 0; row < glyph.height; ++row)
      std::copy_n(slot->bitmap.buffer + row * slot->bitmap.pitch, glyph.width,
                  pending.pixels.begin() + row * glyph.width);
    bitmaps.push_back(std::move(pending));
  }
  if (bitmaps.empty()) {
    error = "font has no glyphs";
    return false;
  }
  // The height grows to a power of two: penY 61 with a row height of 20 needs 82 rows and gets
  // 128.
  atlasHeight_ = 1;
  while (atlasHeight_ < penY + rowHeight + 1) atlasHeight_ *= 2;
  atlas_.assign(static_cast<size_t>(atlasWidth_) * atlasHeight_, 0);
  for (const Pending& pending : bitmaps) {
    const Glyph& glyph = glyphs_[pending.code];
    for (int row = 0; row < glyph.height; ++row)
      std::copy_n(pending.pixels.begin() + row * glyph.width, glyph.width,
                  atlas_.begin() + (glyph.y + row) * atlasWidth_ + glyph.x);
  }
  return true;
}

// Appends to `quads` without clearing it, so several texts can share one list. A trailing '\n'
// counts as a further line in the returned height.
int FontFace::layout(const std::string& text, float x, float y,
                     std::vector<GlyphQuad>& quads) const {
  if (text.empty()) return 0;
  float penX = x;
  float lineTop = y;
  int lines = 1;
  for (unsigned char c : text) {
    if (c == '\n') {
      penX = x;
      lineTop += cellHeight_;
      ++lines;
      continue;
    }
    if (c == '\r') continue;
    const Glyph& glyph = glyphs_[c];
    if (glyph.width > 0 && glyph.height > 0) {
      GlyphQuad quad;
      // Only the drawn position is floored; penX keeps its fraction, so rounding does not add up
      // along the line. At penX 10.6 with a bearing of 1 the quad starts at 11.
      quad.left = std::floor(penX) + glyph.bearingX;
      // lineTop + ascent_ is the baseline, and bearingY counts upwards from it while y grows
      // downwards.
      quad.top = lineTop + ascent_ - glyph.bearingY;
      quad.right = quad.left + glyph.width;
      quad.bottom = quad.top + glyph.height;
      quad.u0 = static_cast<float>(glyph.x) / atlasWidth_;
      quad.v0 = static_cast<float>(glyph.y) / atlasHeight_;
      quad.u1 = static_cast<float>(glyph.x + glyph.width) / atlasWidth_;
      quad.v1 = static_cast<float>(glyph.y + glyph.height) / atlasHeight_;
      quads.push_back(quad);
    }
    // This stands outside the size test because a space has no pixels but still advances.
    penX += glyph.advance;
  }
  return lines * cellHeight_;
}

int FontFace::measureWidth(const std::string& text) const {
  float widest = 0, width = 0;
  for (unsigned char c : text) {
    if (c == '\n') {
      widest = std::max(widest, width);
      width = 0;
      continue;
    }
    // '\r' needs no test here: code 13 is never rasterised, so its advance is 0.
    width += glyphs_[c].advance;
  }
  // The last line has no '\n' to record it, so it is compared here. Rounding up keeps a fractional
  // width inside the result.
  return static_cast<int>(std::ceil(std::max(widest, width)));
}

}  // namespace d3dx
