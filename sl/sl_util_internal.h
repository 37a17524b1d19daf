#pragma once
// Pieces of the builders shared between their source files.
#include "sl/node.h"

namespace SL {

// The Fresnel result from its term f: f itself for scale and weight 1, otherwise
// scale (weight f + 1 - weight); without a normal a weight of 1 scales f by a plain product.
CNode* fresnelFromTerm(CNode* f, float scale, float weight, bool fromNormal);

}  // namespace SL
