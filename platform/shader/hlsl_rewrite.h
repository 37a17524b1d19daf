#pragma once
// Rewrites of HLSL text before glslang reads it, for Direct3D 9 forms glslang refuses or reads
// differently. Each keeps the lines where they were, so messages still point at the source.
#include <string>
#include <vector>

#include "platform/shader/hlsl_screen.h"

namespace shadercc {

// `tokens` are the tokens of `text` with its comments blanked (same offsets):
// - the `const` of a global declaration without an initialiser or `static` is blanked:
//   Direct3D 9 keeps such a constant in the constant table for the caller to set, where
//   glslang would make it a compile-time zero;
// - `unsigned int` becomes `uint`;
// - a swizzle of two or more matrix elements (`m._21_31_11_12`) becomes a vector built from
//   single elements, which glslang reads correctly;
// - a flat initialiser of numbers for an array, matrix array or struct is nested by element,
//   as Direct3D 9 fills one from a flat list;
// - each global matrix declaration without its own packing is given the packing in force
//   there (`rowMajorDefault`, then each `#pragma pack_matrix`), and the pragmas are blanked;
// - technique blocks, texture declarations and sampler_state initialisers, which only the
//   effect framework reads, are blanked;
// - an untyped global `sampler` read by tex3D or texCUBE is declared of that kind;
// - calls of `lit` and `normalize` go to functions computing them as Direct3D 9 does (also of
//   one component), whose HLSL is added to `helpers`.
std::string rewriteForFrontEnd(const std::string& text, const std::vector<Token>& tokens,
                               bool rowMajorDefault, std::string& helpers);

}  // namespace shadercc
