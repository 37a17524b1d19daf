/*
 * Computes the constants of generated shader programs from per-draw state: getValue reads the
 * shading context and writes float4 registers into out. The shared base TShaderParam checks the
 * class id first and calls sameData only when it matches. Parameters found equal are merged onto
 * the first of them when a tree is built, so sameData has to cover whatever own data changes the
 * value. A few classes can instead be read from the vertex stream, and two combine the values of
 * other parameters. A class spanning several registers says so through getNumRows, which also
 * picks its HLSL type.
 */
#pragma once
// The shader parameters the shading library and the scene engine use.
#include <cstdint>

#include "sl/shader_param.h"
#include "sl/shading_context.h"
#include "util/math/rgba.h"

namespace SL {

// Parameters without own data: every object of the class is equal to every other.
#define SL_DATALESS_PARAM_MEMBERS(Name)             \
  static constexpr const char* StreamName = #Name;  \
  bool sameData(const Name&) const { return true; } \
  void getValue(const CShadingContext& ctx, Util::CVector4* out) const override

// A value held in the object itself. Two objects made separately as (1, 1, 1, 1) compare equal and
// end up in one register, so a tree may repeat a constant at no cost in registers.
class CShaderParamConstant : public TShaderParam<CShaderParamConstant, 0x035D7C76, 0x212B007C> {
 public:
  static constexpr const char* StreamName = "CShaderParamConstant";
  // Explicit, so that a vector passed where a parameter is expected does not silently become a new
  // one.
  explicit CShaderParamConstant(const Util::CVector4& v = Util::CVector4(0, 0, 0, 0)) : value(v) {}
  CShaderParamConstant(float x, float y, float z, float w) : value(x, y, z, w) {}
  // Reached only after equals has matched the class ids, which is what makes its cast of the other
  // object to this class valid.
  bool sameData(const CShaderParamConstant& o) const { return value == o.value; }
  void getValue(const CShadingContext& ctx, Util::CVector4* out) const override;
  void serial(Util::IMStream& stream) override;

  Util::CVector4 value;
};

// Blends two colours over time, optionally going back and forth and repeating.
class CShaderParamColorBlender
    : public TShaderParam<CShaderParamColorBlender, 0x4177572D, 0x288B6023> {
 public:
  static constexpr const char* StreamName = "CShaderParamColorBlender";
  CShaderParamColorBlender() = default;
  CShaderParamColorBlender(float speed, const Util::CVector4& colour0,
                           const Util::CVector4& colour1, bool pingPong, bool loop,
                           bool useLocalTime);
  // Has to take in the speed, both colours and the three flags: if one were left out, two
  // different blends could merge and the second would show the first one's colour.
  bool sameData(const CShaderParamColorBlender& o) const;
  void getValue(const CShadingContext& ctx, Util::CVector4* out) const override;
  void serial(Util::IMStream& stream) override;

  float speed = 1.0f;
  Util::CVector4 colour0;
  Util::CVector4 colour1;
  // The flags are bytes although the constructor takes bool. A byte can hold more than 0 and 1, so
  // test them for non-zero rather than for 1.
  uint8_t pingPong = 0;
  uint8_t loop = 0;
  uint8_t useLocalTime = 0;
};

// Fades from colour0 to colour1 at the start of LocalTime's range and back at its end.
class CShaderParamColorBlenderInOut
    : public TShaderParam<CShaderParamColorBlenderInOut, 784473243u, 701463339u> {
 public:
  static constexpr const char* StreamName = "CShaderParamColorBlenderInOut";
  CShaderParamColorBlenderInOut() = default;
  CShaderParamColorBlenderInOut(const Util::CVector4& colour0, const Util::CVector4& colour1,
                                float fadeIn, float fadeOut);
  bool sameData(const CShaderParamColorBlenderInOut& o) const;
  void getValue(const CShadingContext& ctx, Util::CVector4* out) const override;
  void serial(Util::IMStream& stream) override;

  Util::CVector4 colour0;
  Util::CVector4 colour1;
  // Both lengths start at 0, so a calculation that divides by either has to allow for that case.
  float fadeIn = 0.0f;
  float fadeOut = 0.0f;
};

// Has no own data, so several uses in one tree share a single register.
class CShaderParamLocalViewer
    : public TShaderParam<CShaderParamLocalViewer, 0x1D6F2C88, 0x7A3E5B19> {
 public:
  // The macro builds StreamName from the class name, so renaming the class also changes the name
  // it gives to streams. It only declares getValue; the body has to be defined separately for each
  // class.
  SL_DATALESS_PARAM_MEMBERS(CShaderParamLocalViewer);
  void serial(Util::IMStream& stream) override;
};

// One row of the model-view-projection matrix.
class CShaderParamMVPRow : public TShaderParam<CShaderParamMVPRow, 0x6C0B3D47, 0x31F2A8E5> {
 public:
  static constexpr const char* StreamName = "CShaderParamMVPRow";
  // The row is not checked here. CShaderParamMVPRow(4) is constructed without complaint and throws
  // only when getValue runs, so a wrong row shows up at the draw and not where it was made.
  explicit CShaderParamMVPRow(int r = 0) : row(r) {}
  // Different rows stay separate constants: a tree using rows 0 to 3 needs four registers, and a
  // second use of row 2 adds none.
  bool sameData(const CShaderParamMVPRow& o) const { return row == o.row; }
  // Throws std::out_of_range unless row is 0 to 3.
  void getValue(const CShadingContext& ctx, Util::CVector4* out) const override;
  void serial(Util::IMStream& stream) override;

  int32_t row;
};

// An element of the context's indexed values.
class CShaderParamByIndex : public TShaderParam<CShaderParamByIndex, 0x27A94E10, 0x4D8C1F66> {
 public:
  static constexpr const char* StreamName = "CShaderParamByIndex";
  // Accepts any index, even a negative one. How many values exist is known only from the context,
  // so the check waits for getValue.
  explicit CShaderParamByIndex(int i = 0) : index(i) {}
  bool sameData(const CShaderParamByIndex& o) const { return index == o.index; }
  // Throws std::out_of_range when the context holds no element index.
  void getValue(const CShadingContext& ctx, Util::CVector4* out) const override;
  void serial(Util::IMStream& stream) override;

  int32_t index;
};

// The light position; with per-vertex light data, read from the vertex stream.
class CShaderParamLightPos : public TShaderParam<CShaderParamLightPos, 0x3E85C2A1, 0x6F0D7B34> {
 public:
  SL_DATALESS_PARAM_MEMBERS(CShaderParamLightPos);
  // Decides, from the light data the program is built with, between a constant and vertex data.
  // When it returns true the vertex program uses the text of getVertexExpression, so the two
  // methods must agree on the same light.
  bool isVertexExpression(const CVertexLightInput& light) const override;
  // The text has to use the program's own numbering of coordinate sets: with the default
  // firstTexCoordSet of 1, vertex set 1 is TexCoord0, because set 0 carries the tangent.
  std::string& getVertexExpression(std::string& out, const CVertexLightInput& light,
                                   int firstTexCoordSet) const override;
};

// The object's scale along each axis over the light radius.
class CShaderParamLightAtten : public TShaderParam<CShaderParamLightAtten, 0x0F4B6D92, 0x58E1C03A> {
 public:
  SL_DATALESS_PARAM_MEMBERS(CShaderParamLightAtten);
  // The same choice as for the light position: a build whose light comes per vertex cannot take
  // this from one constant for the whole draw.
  bool isVertexExpression(const CVertexLightInput& light) const override;
  std::string& getVertexExpression(std::string& out, const CVertexLightInput& light,
                                   int firstTexCoordSet) const override;
};

// One register for one row, so a transform by several rows takes an object for each. Rows 0, 1 and
// 2 make three constants; another object with row 1 joins the existing one.
class CShaderParamNormalModelRow
    : public TShaderParam<CShaderParamNormalModelRow, 0x71C3E05B, 0x1A9F4426> {
 public:
  static constexpr const char* StreamName = "CShaderParamNormalModelRow";
  explicit CShaderParamNormalModelRow(int r = 0) : row(r) {}
  bool sameData(const CShaderParamNormalModelRow& o) const { return row == o.row; }
  void getValue(const CShadingContext& ctx, Util::CVector4* out) const override;
  void serial(Util::IMStream& stream) override;

  int32_t row;
};

// Holds the same kind of data as CShaderParamNormalModelRow but has its own class id, so row 1
// here and row 1 there are never merged.
class CShaderParamNormalModelViewRow
    : public TShaderParam<CShaderParamNormalModelViewRow, 0x4A02F97D, 0x2C6B8E13> {
 public:
  static constexpr const char* StreamName = "CShaderParamNormalModelViewRow";
  explicit CShaderParamNormalModelViewRow(int r = 0) : row(r) {}
  bool sameData(const CShaderParamNormalModelViewRow& o) const { return row == o.row; }
  void getValue(const CShadingContext& ctx, Util::CVector4* out) const override;
  void serial(Util::IMStream& stream) override;

  int32_t row;
};

// A whole matrix as one parameter, unlike the row classes above: its rows are uploaded together
// and merged as a unit.
class CShaderParamModelView3x4
    : public TShaderParam<CShaderParamModelView3x4, 0x6E37A1C9, 0x0B52D7F8> {
 public:
  SL_DATALESS_PARAM_MEMBERS(CShaderParamModelView3x4);
  // Three rows are declared as float3x4, so getValue needs room for three vectors in out.
  int getNumRows() const override { return 3; }
  void serial(Util::IMStream& stream) override;
};

// vector.x R0 + vector.y R1 + vector.z R2 + vector.w R3, Ri the values of four parameters.
class CShaderParamMatrixMultiply
    : public TShaderParam<CShaderParamMatrixMultiply, 0x19D5B3E2, 0x63A0C47F> {
 public:
  static constexpr const char* StreamName = "CShaderParamMatrixMultiply";
  CShaderParamMatrixMultiply() = default;
  // The vector weights the rows: (1, 0, 0, 1) gives R0 + R3, and (0, 2, 0, 0) gives 2 R1. The sum
  // is formed before upload and takes one register, as getNumRows stays at the inherited 1.
  CShaderParamMatrixMultiply(const Util::CVector4& v, CShaderParam* r0, CShaderParam* r1,
                             CShaderParam* r2, CShaderParam* r3);
  bool sameData(const CShaderParamMatrixMultiply& o) const;
  void getValue(const CShadingContext& ctx, Util::CVector4* out) const override;
  void serial(Util::IMStream& stream) override;

  Util::CVector4 vector;
  // Counted references, so the row parameters live as long as this object. They are null after
  // default construction, until serial or the caller fills them.
  Util::CSmartPtr<CShaderParam> rows[4];
};

// Component-wise product of two parameters' values.
class CShaderParamMultiply : public TShaderParam<CShaderParamMultiply, 0x52F8E6A4, 0x3D17B09C> {
 public:
  static constexpr const char* StreamName = "CShaderParamMultiply";
  CShaderParamMultiply() = default;
  // Takes a counted reference to each factor, so freshly created parameters can be passed
  // directly. Factors (2, 3, 4, 1) and (0.5, 1, 0, 1) give (1, 3, 0, 1), in one register instead
  // of two.
  CShaderParamMultiply(CShaderParam* first, CShaderParam* second) : a(first), b(second) {}
  // Equal also with the two factors crosswise.
  bool sameData(const CShaderParamMultiply& o) const;
  void getValue(const CShadingContext& ctx, Util::CVector4* out) const override;
  void serial(Util::IMStream& stream) override;

  Util::CSmartPtr<CShaderParam> a;
  Util::CSmartPtr<CShaderParam> b;
};

// Texture-coordinate scroll over Time.
class CShaderParamTexPanner : public TShaderParam<CShaderParamTexPanner, 152916543u, 2110854950u> {
 public:
  // Differs from the class name. This string is what getClassName reports, so making it match the
  // class would change the name streams know it by.
  static constexpr const char* StreamName = "CShaderParamPanner";
  CShaderParamTexPanner() = default;
  CShaderParamTexPanner(float u, float v, bool wrap) : speedU(u), speedV(v), wrapped(wrap) {}
  bool sameData(const CShaderParamTexPanner& o) const;
  int getNumRows() const override { return 3; }
  void getValue(const CShadingContext& ctx, Util::CVector4* out) const override;
  void serial(Util::IMStream& stream) override;

  float speedU = 0.0f;
  float speedV = 0.0f;
  uint8_t wrapped = 0;
};

// The panner with a scale for each axis. Even at scale 1 it does not merge with a
// CShaderParamTexPanner of the same speeds, because the class ids differ; each then takes three
// registers.
class CShaderParamTexPannerScaled
    : public TShaderParam<CShaderParamTexPannerScaled, 936979506u, 1698892206u> {
 public:
  static constexpr const char* StreamName = "CShaderParamTexPannerScaled";
  CShaderParamTexPannerScaled() = default;
  CShaderParamTexPannerScaled(float u, float v, float su, float sv, bool wrap)
      : speedU(u), speedV(v), scaleU(su), scaleV(sv), wrapped(wrap) {}
  bool sameData(const CShaderParamTexPannerScaled& o) const;
  int getNumRows() const override { return 3; }
  void getValue(const CShadingContext& ctx, Util::CVector4* out) const override;
  void serial(Util::IMStream& stream) override;

  float speedU = 0.0f;
  float speedV = 0.0f;
  // Starts at 1, not 0: a zero scale would collapse that coordinate to a single value across the
  // surface.
  float scaleU = 1.0f;
  float scaleV = 1.0f;
  uint8_t wrapped = 0;
};

class CShaderParamTexScaler : public TShaderParam<CShaderParamTexScaler, 162346061u, 2010539628u> {
 public:
  static constexpr const char* StreamName = "CShaderParamTexScaler";
  // The default of 1 on each axis leaves coordinates at their size.
  explicit CShaderParamTexScaler(const Util::CVector& s = Util::CVector(1, 1, 1)) : scale(s) {}
  bool sameData(const CShaderParamTexScaler& o) const { return scale == o.scale; }
  int getNumRows() const override { return 3; }
  void getValue(const CShadingContext& ctx, Util::CVector4* out) const override;
  void serial(Util::IMStream& stream) override;

  Util::CVector scale;
};

// The drawn object's space to the light's space.
class CShaderParamLocalLightMatrix
    : public TShaderParam<CShaderParamLocalLightMatrix, 1916894183u, 779560430u> {
 public:
  SL_DATALESS_PARAM_MEMBERS(CShaderParamLocalLightMatrix);
  int getNumRows() const override { return 3; }
};

// The local light matrix, spun about Y over Time and scaled by 0.01.
class CShaderParamLightSpinnerY
    : public TShaderParam<CShaderParamLightSpinnerY, 2047489057u, 548807003u> {
 public:
  static constexpr const char* StreamName = "CShaderParamLightSpinnerY";
  // Speed 0 stops the spin but not the scaling by 0.01, so the result still differs from
  // CShaderParamLocalLightMatrix.
  explicit CShaderParamLightSpinnerY(float s = 0.0f) : speed(s) {}
  bool sameData(const CShaderParamLightSpinnerY& o) const { return speed == o.speed; }
  int getNumRows() const override { return 3; }
  void getValue(const CShadingContext& ctx, Util::CVector4* out) const override;
  void serial(Util::IMStream& stream) override;

  float speed;
};

// Frequency, two levels and a phase: what the light-colour modulators share.
struct CColorWave {
  // The order of these four fields matters: the modulators below fill the struct by brace
  // initialization in the order frequency, value0, value1, phase. As all are floats, swapping two
  // here would still compile and exchange their values. Adding a constructor or a virtual method
  // would end that form of initialization.
  float frequency = 0.0f;
  float value0 = 0.0f;
  float value1 = 0.0f;
  float phase = 0.0f;
  bool operator==(const CColorWave& o) const;
  void serial(Util::IMStream& stream);
};

// Stores the same wave as CShaderParamPulseLightColor, and only the class tells them apart. Equal
// waves in the two classes never merge, since equals rejects the differing id before it looks at
// the data.
class CShaderParamSinusLightColor
    : public TShaderParam<CShaderParamSinusLightColor, 492251712u, 1348945344u> {
 public:
  static constexpr const char* StreamName = "CShaderParamSinusLightColor";
  CShaderParamSinusLightColor() = default;
  CShaderParamSinusLightColor(float frequency, float value0, float value1, float phase)
      : wave{frequency, value0, value1, phase} {}
  bool sameData(const CShaderParamSinusLightColor& o) const { return wave == o.wave; }
  void getValue(const CShadingContext& ctx, Util::CVector4* out) const override;
  void serial(Util::IMStream& stream) override;

  CColorWave wave;
};

// A new wave shape follows this pattern: a class with its own id and getValue around a CColorWave,
// leaving comparison to the struct.
class CShaderParamPulseLightColor
    : public TShaderParam<CShaderParamPulseLightColor, 502531826u, 1010918317u> {
 public:
  static constexpr const char* StreamName = "CShaderParamPulseLightColor";
  CShaderParamPulseLightColor() = default;
  CShaderParamPulseLightColor(float frequency, float value0, float value1, float phase)
      : wave{frequency, value0, value1, phase} {}
  bool sameData(const CShaderParamPulseLightColor& o) const { return wave == o.wave; }
  void getValue(const CShadingContext& ctx, Util::CVector4* out) const override;
  void serial(Util::IMStream& stream) override;

  CColorWave wave;
};

// Unlike the two light-colour modulators it carries its own pair of colours and has no phase.
class CShaderParamPulseColor
    : public TShaderParam<CShaderParamPulseColor, 1069486024u, 483409857u> {
 public:
  static constexpr const char* StreamName = "CShaderParamPulseColor";
  CShaderParamPulseColor() = default;
  CShaderParamPulseColor(Util::CRGBA c0, Util::CRGBA c1, float f)
      : colour0(c0), colour1(c1), frequency(f) {}
  bool sameData(const CShaderParamPulseColor& o) const;
  void getValue(const CShadingContext& ctx, Util::CVector4* out) const override;
  void serial(Util::IMStream& stream) override;

  Util::CRGBA colour0;
  Util::CRGBA colour1;
  float frequency = 0.0f;
};

// Object space to the shadow map's texture space, depth packed in colour.
class CShaderParamLocalToSpotShadowMapRGB
    : public TShaderParam<CShaderParamLocalToSpotShadowMapRGB, 0x0C3D9A57, 0x5F71B2E8> {
 public:
  SL_DATALESS_PARAM_MEMBERS(CShaderParamLocalToSpotShadowMapRGB);
  // Four rows make a float4x4, so a transformed position keeps a fourth component, which a
  // projective lookup needs for its division.
  int getNumRows() const override { return 4; }
};

// Same shape as the RGB variant, but under its own id, so a program built for one kind of shadow
// map never picks up the other's matrix.
class CShaderParamLocalToSpotShadowMapHW
    : public TShaderParam<CShaderParamLocalToSpotShadowMapHW, 0x67B4E2D0, 0x18C53F9A> {
 public:
  SL_DATALESS_PARAM_MEMBERS(CShaderParamLocalToSpotShadowMapHW);
  int getNumRows() const override { return 4; }
};

class CShaderParamLocalToSpotCubeMap
    : public TShaderParam<CShaderParamLocalToSpotCubeMap, 0x2F8A61B5, 0x4C07D3E2> {
 public:
  SL_DATALESS_PARAM_MEMBERS(CShaderParamLocalToSpotCubeMap);
  // Three rows are enough here: a cube map is addressed by a direction of three components, with
  // no projective fourth.
  int getNumRows() const override { return 3; }
};

// A texel offset in the current shadow map, in texture coordinates.
class CShadowMapOffset : public TShaderParam<CShadowMapOffset, 0x7318F04C, 0x0D6E9B25> {
 public:
  static constexpr const char* StreamName = "CShadowMapOffset";
  // Offsets are whole texels, and the conversion depends on the map in use: one texel across a map
  // 1024 wide is 1/1024, about 0.00098. Keeping texels lets one object serve maps of different
  // sizes.
  explicit CShadowMapOffset(int x = 0, int y = 0) : offsetX(x), offsetY(y) {}
  bool sameData(const CShadowMapOffset& o) const;
  void getValue(const CShadingContext& ctx, Util::CVector4* out) const override;
  void serial(Util::IMStream& stream) override;

  int32_t offsetX;
  int32_t offsetY;
};

// The drawn skinned mesh's bone matrices, three rows each.
class CShaderParamBoneArray : public TShaderParam<CShaderParamBoneArray, 0x49E6A07B, 0x3A2DC815> {
 public:
  SL_DATALESS_PARAM_MEMBERS(CShaderParamBoneArray);
  int getNumRows() const override { return 3; }
  // The declared size is fixed in the program, while getUsedSize may be smaller for a draw. With
  // 20 bones declared, out has room for 60 registers and a mesh of 12 bones fills 36.
  // CShaderShadeTree::ScratchSize allows 256 registers per parameter, so at three rows a bone no
  // more than 85 bones fit.
  int getArraySize() const override;
  // The context's bone count, at most the declared array size.
  int getUsedSize(const CShadingContext& ctx) const override;
};

class CShaderParamBiasedProjection
    : public TShaderParam<CShaderParamBiasedProjection, 0x15F9C36D, 0x62B8047A> {
 public:
  // getNumRows stays at the inherited 1, so the shader receives a single float4 here, not a
  // matrix.
  SL_DATALESS_PARAM_MEMBERS(CShaderParamBiasedProjection);
};

class CShaderParamLocalVolumeFogGradient
    : public TShaderParam<CShaderParamLocalVolumeFogGradient, 0x7AC05E93, 0x2947B1D0> {
 public:
  SL_DATALESS_PARAM_MEMBERS(CShaderParamLocalVolumeFogGradient);
  void serial(Util::IMStream& stream) override;
};

class CShaderParamInvSpotFarPlaneDist
    : public TShaderParam<CShaderParamInvSpotFarPlaneDist, 0x38E2147B, 0x5D09A6C3> {
 public:
  SL_DATALESS_PARAM_MEMBERS(CShaderParamInvSpotFarPlaneDist);
  void serial(Util::IMStream& stream) override;
};

class CShaderParamScreenProjectionScale
    : public TShaderParam<CShaderParamScreenProjectionScale, 0x04B7D8E6, 0x71A35C29> {
 public:
  SL_DATALESS_PARAM_MEMBERS(CShaderParamScreenProjectionScale);
  void serial(Util::IMStream& stream) override;
};

// One entry of the context's indirect light, by direction.
template <class TDerived, int Entry, uint32_t IdLow, uint32_t IdHigh>
class TShaderParamIndirectLight : public TShaderParam<TDerived, IdLow, IdHigh> {
 public:
  // The entry need not be compared: each direction is a class with its own id, so objects reaching
  // this point already share the same entry.
  bool sameData(const TDerived&) const { return true; }
  void getValue(const CShadingContext& ctx, Util::CVector4* out) const override {
    // Entry is fixed at compile time and not checked here, so the context's array must hold at
    // least six elements for the classes below, which use 0 to 5.
    out[0] = ctx.IndirectLight[Entry];
  }
  // The record is the tag alone, as there is no own data; the direction is carried by the class.
  void serial(Util::IMStream& stream) override { stream.serialTag(Util::makeTag("shpm")); }
};

// Entries run by axis, positive before negative: index = 2 * axis + (1 if negative), so X+ is 0
// and Z- is 2 * 2 + 1 = 5. A further class needs its own entry, id and StreamName; with a copied
// id, equals would accept an object of the other class and cast it wrongly.
class CShaderParamIndirectLightXPos
    : public TShaderParamIndirectLight<CShaderParamIndirectLightXPos, 0, 0x61D4A8F0, 0x0F3B2C77> {
 public:
  static constexpr const char* StreamName = "CShaderParamIndirectLightXPos";
};
class CShaderParamIndirectLightXNeg
    : public TShaderParamIndirectLight<CShaderParamIndirectLightXNeg, 1, 0x61D4A8F1, 0x0F3B2C78> {
 public:
  static constexpr const char* StreamName = "CShaderParamIndirectLightXNeg";
};
class CShaderParamIndirectLightYPos
    : public TShaderParamIndirectLight<CShaderParamIndirectLightYPos, 2, 0x61D4A8F2, 0x0F3B2C79> {
 public:
  static constexpr const char* StreamName = "CShaderParamIndirectLightYPos";
};
class CShaderParamIndirectLightYNeg
    : public TShaderParamIndirectLight<CShaderParamIndirectLightYNeg, 3, 0x61D4A8F3, 0x0F3B2C7A> {
 public:
  static constexpr const char* StreamName = "CShaderParamIndirectLightYNeg";
};
class CShaderParamIndirectLightZPos
    : public TShaderParamIndirectLight<CShaderParamIndirectLightZPos, 4, 0x61D4A8F4, 0x0F3B2C7B> {
 public:
  static constexpr const char* StreamName = "CShaderParamIndirectLightZPos";
};
class CShaderParamIndirectLightZNeg
    : public TShaderParamIndirectLight<CShaderParamIndirectLightZNeg, 5, 0x61D4A8F5, 0x0F3B2C7C> {
 public:
  static constexpr const char* StreamName = "CShaderParamIndirectLightZNeg";
};

// Separate from the six directions, so a tree that uses it spends one more register.
class CShaderParamIndirectLightFactor
    : public TShaderParam<CShaderParamIndirectLightFactor, 0x2D50E9B7, 0x46C1873E> {
 public:
  SL_DATALESS_PARAM_MEMBERS(CShaderParamIndirectLightFactor);
  void serial(Util::IMStream& stream) override;
};

// A fixed 3x4 matrix, one row per register.
class CShaderParamConstantMatrix34
    : public TShaderParam<CShaderParamConstantMatrix34, 1729187119u, 1245906733u> {
 public:
  static constexpr const char* StreamName = "CShaderParamConstantMatrix34";
  explicit CShaderParamConstantMatrix34(const Util::CMatrix34& m = Util::CMatrix34()) : matrix(m) {}
  bool sameData(const CShaderParamConstantMatrix34& o) const { return matrix == o.matrix; }
  // The twelve numbers fill three float4 registers, the same shape as the texture and light
  // matrices above.
  int getNumRows() const override { return 3; }
  void getValue(const CShadingContext& ctx, Util::CVector4* out) const override;

  Util::CMatrix34 matrix;
};

#undef SL_DATALESS_PARAM_MEMBERS

// wrap(x, m): x repeated into [0, m) (a negative whole multiple of m gives m).
double wrapValue(double x, double m);

}  // namespace SL
