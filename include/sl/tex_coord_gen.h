#pragma once
// Texture-coordinate generators: each writes the body of one vertex function
// `float4 f(VS_INPUT vertex)` whose value reaches the pixel program through one interpolator.
// The body reads its parameters as Param0, Param1, ... in list order.
#include <optional>
#include <string>

#include "sl/shader_param.h"
#include "sl/vertex_light_input.h"
#include "util/base/class_registry.h"
#include "util/base/smart_ptr.h"

namespace SL {

// The texture-coordinate channels of the vertex a program reads: TexCoord0 to TexCoord6.
constexpr int NumVertexTexCoordChannels = 7;

// Vertex fields a generator's code reads (getUsedVertexFields).
enum : uint32_t {
  VertexPosition = 1,
  VertexNormal = 2,
  VertexTangent = 4,
  VertexTexCoord0 = 8,  // set i is VertexTexCoord0 << i, i below NumVertexTexCoordChannels
};

class CTexCoordGen : public Util::CRefCounter, public Util::IStreamable {
 public:
  CTexCoordGen();
  CTexCoordGen(const CTexCoordGen&) = delete;
  CTexCoordGen& operator=(const CTexCoordGen&) = delete;
  ~CTexCoordGen() override;

  // Replaces out with the function body.
  virtual void emitHlsl(std::string& out) const = 0;
  virtual CTexCoordGen* clone() const = 0;

  // Appends four constant parameters from the 16 floats of a matrix, four floats each.
  void addConstantRows(const float* values);

  // Same object; or equal projective flags (unless ignored), bodies, parameters pair by pair and
  // matrices.
  bool equals(const CTexCoordGen& other, bool ignoreProjective) const;

  // The mask of vertex fields the vertex code reads, vertex expressions of the parameters
  // included.
  uint32_t getUsedVertexFields(const CVertexLightInput& light, int firstTexCoordSet) const;
  // The first texture-coordinate channel the vertex code reads that the vertex has not (a
  // generator read from a file, or made by a script, may name any); none when all are there.
  std::optional<long long> findChannelTheFormatLacks(const CVertexLightInput& light,
                                                     int firstTexCoordSet) const;

  void serial(Util::IMStream& stream) override;

  TParamList params;
  // When set, the interpolator is mul(matrix, f(vertex)).
  Util::CSmartPtr<CShaderParam> matrix;
  // The interpolator holds homogeneous coordinates that the pixel program divides.
  bool projective = false;

 private:
  // The body, and the vertex expressions of the parameters.
  std::string writeVertexCode(const CVertexLightInput& light, int firstTexCoordSet) const;
};

class CTexCoordGenStd : public CTexCoordGen {
 public:
  static constexpr unsigned NumModes = 37;

  explicit CTexCoordGenStd(unsigned mode = 0, int index = 0);

  void emitHlsl(std::string& out) const override;
  CTexCoordGen* clone() const override;
  void getClassName(std::string& name) const override { name = "CTexCoordGenStd"; }
  void serial(Util::IMStream& stream) override;

  unsigned mode;
  // The vertex texture-coordinate set read by the modes that read one.
  int index;
};

}  // namespace SL
