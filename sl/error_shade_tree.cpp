/*
 * Builds small shade trees that paint a repeated glyph across the screen, tinted from two colours
 * and laid over a fresnel term. The two fixed trees differ in pattern, colours and name, and both
 * go through the general builder. That builder makes a texture lookup node whose generator works
 * from the clip-space position and whose procedural texture reads its texels from a pattern
 * string, then multiplies the lookup by a colour-blending parameter. A pattern is 64 characters,
 * eight rows of eight.
 */
#include "sl/error_shade_tree.h"

#include <string>

#include "driver3d/texture_fn.h"
#include "driver3d/texture_proc.h"
#include "sl/shader_params.h"
#include "sl/sl_util.h"
#include "sl/tex_coord_gen.h"

namespace SL {

namespace {

const char* const NullPattern = "----------****---**---*--*-*--*--*--*-*--*---**---****----------";
const char* const ChevronPattern =
    "-----------*--------*--------*------*------*--------------------";

constexpr int GlyphSize = 8;

// The glyph as texels: white where the pattern has '*', black elsewhere.
class CTexContent : public Driver3D::I2DTexFn {
 public:
  explicit CTexContent(const char* p) : pattern(p ? p : "") {}

  Util::CRGBA getTexel(float u, float v) override {
    // Scaled by 7, not 8: texel column x shows pattern column int(7x / 8).
    const std::size_t index = std::size_t(int(u * 7) + GlyphSize * int(v * 7));
    // Even u = v = 1 gives index 7 + 8 * 7 = 63, the last character of a full pattern; the size
    // test makes a shorter pattern read as black past its end.
    if (index < pattern.size() && pattern[index] == '*') return Util::CRGBA(255, 255, 255, 255);
    return Util::CRGBA(0, 0, 0, 255);
  }

 private:
  std::string pattern;
};

// The colour's own alpha is dropped: the tint is opaque whatever the caller passes.
Util::CVector4 toFloat4(Util::CRGBA colour) {
  return Util::CVector4(colour.r / 255.0f, colour.g / 255.0f, colour.b / 255.0f, 1.0f);
}

// Clip-space position to 40 glyphs across and 40 down the screen, whatever the mesh.
CNode* screenGlyphLookup(const char* pattern, const char* name) {
  auto* generator = new CTexCoordGenStd(16, 0);
  generator->projective = true;
  // As rows against the clip position, the first gives 40x + 40w and the last two 2w, so the
  // projected u is 20 * x/w + 20: 0 at the left edge and 40 at the right. The second row negates
  // y, which puts v = 0 at the top of the screen.
  generator->params = {new CShaderParamConstant(40, 0, 0, 40),
                       new CShaderParamConstant(0, -40, 0, 40),
                       new CShaderParamConstant(0, 0, 0, 2), new CShaderParamConstant(0, 0, 0, 2)};
  CNode* lookup = new CNode(".\\sl_util", 170);
  lookup->kind = KindLookup;
  lookup->type = TypeFloat4;
  lookup->generator = generator;
  auto* glyph = new Driver3D::CTexture2DProc(new CTexContent(pattern), GlyphSize, GlyphSize,
                                             name ? name : "");
  lookup->texture = new CShaderTextureFromPtr(glyph);
  return lookup;
}

}  // namespace

CNode* buildErrorShadeTree(const char* pattern, Util::CRGBA colour0, Util::CRGBA colour1,
                           const char* name) {
  CNode* lookup = screenGlyphLookup(pattern, name);
  auto* tint =
      new CShaderParamColorBlender(2, toFloat4(colour0), toFloat4(colour1), true, false, false);
  // Black texels cancel the tint in the product, so between the glyphs only the fresnel term
  // shows.
  return add(fresnel(0.6f, 1, nullptr, 1), mul(lookup, paramNode(tint)));
}

CNode* buildNullShadeTree() {
  return buildErrorShadeTree(NullPattern, Util::CRGBA(255, 0, 0, 255),
                             Util::CRGBA(255, 0, 255, 255), "null shader");
}

CNode* buildResourcesExhaustedShadeTree() {
  return buildErrorShadeTree(ChevronPattern, Util::CRGBA(255, 255, 0, 255),
                             Util::CRGBA(0, 255, 0, 255), "complex shader");
}

}  // namespace SL
