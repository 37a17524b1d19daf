/*
 * Provides the fallback behaviour of shader parameters, along with helpers that name register
 * types, copy parameter lists and stream vectors.
 */
#include "sl/shader_param.h"

namespace SL {

CShaderParam::~CShaderParam() = default;

int CShaderParam::getUsedSize(const CShadingContext&) const { return 1; }

bool CShaderParam::isVertexExpression(const CVertexLightInput&) const { return false; }

std::string& CShaderParam::getVertexExpression(std::string& out, const CVertexLightInput&,
                                               int) const {
  // Clears whatever the caller's string held, so no stale expression survives.
  out.clear();
  return out;
}

const char* paramTypeName(int rows) {
  switch (rows) {
    case 1:
      return "float4";
    case 2:
      return "float2x4";
    case 3:
      return "float3x4";
    case 4:
      return "float4x4";
    // Row counts outside 1 to 4 yield an empty name, not an error.
    default:
      return "";
  }
}

void cloneParamList(const TParamList& source, TParamList& destination) {
  destination.resize(source.size());
  // A list read from a stream may hold null entries; they stay null.
  for (std::size_t i = 0; i < source.size(); ++i)
    destination[i] = source[i] ? source[i]->clone() : nullptr;
}

// The component order is part of the stream format.
void serialVector4(Util::IMStream& stream, Util::CVector4& v) {
  stream.serial(v.x);
  stream.serial(v.y);
  stream.serial(v.z);
  stream.serial(v.w);
}

}  // namespace SL
