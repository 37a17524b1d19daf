#pragma once
// The fixed pieces of the programs a shade tree compiles into, for the generator and for tools
// that want to compile a tree's expression text in the same surroundings.

namespace SL {

// toVector4 (three overloads), toVector3 and toPoint4, one line each.
const char* vertexUtilityFunctions();

// The helpers the node expressions call: toSeparateAlpha, the component-wise add, mul, sub,
// mad and cmp of every width, the toFloatN conversions and biasX2.
const char* pixelUtilityFunctions();

}  // namespace SL
