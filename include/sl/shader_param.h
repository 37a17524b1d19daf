#pragma once
// A shader constant of a generated program, evaluated per draw from the shading context. Equal
// parameters (same class, same own data) share one constant register when trees are built.
#include <string>
#include <vector>

#include "sl/vertex_light_input.h"
#include "util/base/class_registry.h"
#include "util/base/smart_ptr.h"
#include "util/math/vector.h"
#include "util/stream/stream.h"

namespace SL {

class CShadingContext;

class CShaderParam : public Util::CRefCounter, public Util::IStreamable {
 public:
  CShaderParam() = default;
  CShaderParam(const CShaderParam&) = default;
  CShaderParam& operator=(const CShaderParam&) = delete;
  ~CShaderParam() override;

  // float4 registers per element.
  virtual int getNumRows() const { return 1; }
  // Elements the shader declares.
  virtual int getArraySize() const { return 1; }
  // Elements filled for this draw.
  virtual int getUsedSize(const CShadingContext& ctx) const;
  // Writes getUsedSize(ctx) * getNumRows() registers; out has room for
  // getArraySize() * getNumRows().
  virtual void getValue(const CShadingContext& ctx, Util::CVector4* out) const = 0;
  virtual Util::CClassId getClassId() const = 0;
  // Same class id and the same own data.
  virtual bool equals(const CShaderParam& other) const = 0;
  // A new, unreferenced copy.
  virtual CShaderParam* clone() const = 0;
  // Whether the vertex program reads the value from the vertex stream instead of a constant.
  virtual bool isVertexExpression(const CVertexLightInput& light) const;
  virtual std::string& getVertexExpression(std::string& out, const CVertexLightInput& light,
                                           int firstTexCoordSet) const;
};

using TParamList = std::vector<Util::CSmartPtr<CShaderParam>>;

// The HLSL type of a parameter of `rows` rows: "float4", "float2x4", "float3x4", "float4x4",
// otherwise "".
const char* paramTypeName(int rows);

// destination[i] = source[i]->clone() for every i; destination takes the size of source.
void cloneParamList(const TParamList& source, TParamList& destination);

// x, y, z, w through the stream's 4-byte serial.
void serialVector4(Util::IMStream& stream, Util::CVector4& v);

// The class plumbing every concrete parameter shares: its identifier, its stream class name,
// equality by identifier then by TDerived::sameData, and clone by copy.
template <class TDerived, uint32_t IdLow, uint32_t IdHigh>
class TShaderParam : public CShaderParam {
 public:
  static constexpr Util::CClassId ClassId{IdLow, IdHigh};

  Util::CClassId getClassId() const override { return ClassId; }
  bool equals(const CShaderParam& other) const override {
    if (other.getClassId() != ClassId) return false;
    return self().sameData(static_cast<const TDerived&>(other));
  }
  CShaderParam* clone() const override { return new TDerived(self()); }
  void getClassName(std::string& name) const override { name = TDerived::StreamName; }

 private:
  const TDerived& self() const { return static_cast<const TDerived&>(*this); }
};

}  // namespace SL
