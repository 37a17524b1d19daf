#pragma once
// Shade trees drawn where a material has no usable program: an 8x8 glyph tiled over the screen,
// tinted by a colour that fades in, plus a Fresnel rim. Impossible to miss on purpose.
#include "sl/node.h"
#include "util/math/rgba.h"

namespace SL {

// pattern: 64 characters, eight rows of eight from the top, '*' for a set texel. The tint runs
// from colour0 to colour1 (their alpha unused); name names the glyph texture. Each call makes
// new objects throughout. Returns the root with reference count 0.
CNode* buildErrorShadeTree(const char* pattern, Util::CRGBA colour0, Util::CRGBA colour1,
                           const char* name);

// A slashed circle from red to magenta, "null shader": materials without a shade tree.
CNode* buildNullShadeTree();
// A chevron from yellow to green, "complex shader": programs the compiler rejected for lack
// of resources.
CNode* buildResourcesExhaustedShadeTree();

}  // namespace SL
