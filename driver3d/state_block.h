#pragma once
// The full fixed-function and output-merger state of one draw, packed small so that materials
// and effects can build it once and the driver can compare it with what the device holds.
// Enumerations are stored as small indices; the driver translates them into device values.
#include <cstdint>

#include "util/base/smart_ptr.h"
#include "util/math/rgba.h"

namespace Driver3D {

class CPixelShader;
class CTexture;

enum TTextureOp {
  TextureOpDisable,
  TextureOpSelectArg1,
  TextureOpSelectArg2,
  TextureOpModulate,
  TextureOpModulate2x,
  TextureOpModulate4x,
  TextureOpDisableAlias,  // also disables the stage
  TextureOpAdd,
  TextureOpAddSigned,
  TextureOpAddSigned2x,
  TextureOpBlendDiffuseAlpha,
  TextureOpBlendCurrentAlpha,
  TextureOpSubtract,
  TextureOpAddSmooth,
  TextureOpDotProduct3,
  TextureOpMultiplyAdd,
  TextureOpLerp,
  TextureOpBumpEnvMap,
  NumTextureOps
};

enum TTextureArg {
  TextureArgCurrent,
  TextureArgDiffuse,
  TextureArgSpecular,
  TextureArgTexture,
  TextureArgFactor,
  TextureArgTemp,
  NumTextureArgs
};

enum TBlendFactor {
  BlendZero,
  BlendOne,
  BlendSrcColor,
  BlendSrcAlpha,
  BlendInvSrcColor,
  BlendInvSrcAlpha,
  BlendDestColor,
  BlendDestAlpha,
  BlendInvDestColor,
  BlendInvDestAlpha,
  NumBlendFactors
};

enum TBlendOp {
  BlendOpAdd,
  BlendOpSubtract,
  BlendOpRevSubtract,
  BlendOpMin,
  BlendOpMax,
  NumBlendOps
};

enum TCompareFunc {
  CompareNever,
  CompareLess,
  CompareEqual,
  CompareLessEqual,
  CompareGreater,
  CompareNotEqual,
  CompareGreaterEqual,
  CompareAlways,
  NumCompareFuncs
};

enum TStencilOp {
  StencilKeep,
  StencilZero,
  StencilReplace,
  StencilIncrSat,
  StencilDecrSat,
  StencilInvert,
  StencilIncr,
  StencilDecr,
  NumStencilOps
};

// Windings as seen on screen.
enum TCullMode { CullClockwise, CullCounterClockwise, CullNone, NumCullModes };

enum TFillMode { FillSolid, FillWireframe, FillPoint, NumFillModes };

class CStateBlock {
 public:
  static constexpr uint32_t NumStages = 8;
  static constexpr uint32_t NumSamplers = 16;

  enum : uint8_t {
    FlagLighting = 0x1,
    FlagZWrite = 0x2,
    FlagZTest = 0x4,
    FlagStencil = 0x8,
    FlagReserved = 0x10,
    FlagAlphaTest = 0x20,
  };

  // Stage word fields: five bits each.
  enum : uint32_t {
    ColorArg1Shift = 0,
    ColorArg2Shift = 5,
    AlphaArg1Shift = 10,
    AlphaArg2Shift = 15,
    ColorOpShift = 20,
    AlphaOpShift = 25,
    StageFieldMask = 0x1F,
  };

  // Blend word fields.
  enum : uint16_t {
    BlendEnableBit = 0x1,
    SrcBlendShift = 1,
    DstBlendShift = 5,
    BlendOpShift = 9,
    BlendFactorMask = 0xF,
    BlendOpMask = 0x7,
  };

  CStateBlock();
  CStateBlock(const CStateBlock& other);
  CStateBlock& operator=(const CStateBlock& other);
  ~CStateBlock();

  void setZWrite(bool on) { setFlag(FlagZWrite, on); }
  void setZTest(bool on) { setFlag(FlagZTest, on); }
  void setStencilEnable(bool on) { setFlag(FlagStencil, on); }
  void setAlphaTest(bool on) { setFlag(FlagAlphaTest, on); }
  void setZFunc(int func) { zFunc = func; }
  void setAlphaFunc(int func) { alphaFunc = func; }
  void setStencilFunc(int func) { stencilFunc = func; }
  void setAlphaRef(uint8_t ref) { alphaRef = ref; }
  void setStencilRef(uint8_t ref) { stencilRef = ref; }
  void setCullMode(int mode) { cullMode = mode; }
  void setFillMode(int mode) { fillMode = mode; }
  void setColorWriteMask(int mask) { colorWriteMask = static_cast<uint32_t>(mask); }
  void setTextureFactor(Util::CRGBA colour) { textureFactor = colour; }
  void setPixelShader(CPixelShader* shader);

  // Samplers 0 to 15; any other index throws std::out_of_range.
  void setTexture(uint32_t sampler, CTexture* texture);
  CTexture* getTexture(uint32_t sampler) const;

  // Stages 0 to 7; any other index throws std::out_of_range.
  void setColorArg1(uint32_t stage, int arg) { setStageField(stage, ColorArg1Shift, arg); }
  void setColorArg2(uint32_t stage, int arg) { setStageField(stage, ColorArg2Shift, arg); }
  void setColorOp(uint32_t stage, int op) { setStageField(stage, ColorOpShift, op); }
  void setAlphaArg1(uint32_t stage, int arg) { setStageField(stage, AlphaArg1Shift, arg); }
  void setAlphaArg2(uint32_t stage, int arg) { setStageField(stage, AlphaArg2Shift, arg); }
  void setAlphaOp(uint32_t stage, int op) { setStageField(stage, AlphaOpShift, op); }
  void setColorStage(uint32_t stage, int arg1, int arg2, int op);
  int getStageField(uint32_t stage, uint32_t shift) const;

  void setSrcBlend(int factor) { setBlendField(SrcBlendShift, BlendFactorMask, factor); }
  void setDstBlend(int factor) { setBlendField(DstBlendShift, BlendFactorMask, factor); }
  void setBlendOp(int op) { setBlendField(BlendOpShift, BlendOpMask, op); }
  void setBlendFactors(int source, int destination);
  void setBlend(bool on);
  bool getBlend() const { return (blend & BlendEnableBit) != 0; }
  int getSrcBlend() const { return (blend >> SrcBlendShift) & BlendFactorMask; }
  int getDstBlend() const { return (blend >> DstBlendShift) & BlendFactorMask; }
  int getBlendOp() const { return (blend >> BlendOpShift) & BlendOpMask; }
  void setAdditiveBlend();

  // Stage 0 outputs the colour as it is.
  void setConstantColor(Util::CRGBA colour);
  // Stage 0 modulates the texture by the colour, unlit. The first argument is not read; it is
  // kept for the callers that pass one.
  void setModulatedConstantColor(int unused, Util::CRGBA colour);

  bool hasFlag(uint8_t flag) const { return (flags & flag) != 0; }

  uint8_t flags;
  float depthBias = 0.0f;
  uint8_t alphaRef = 127;
  int zFunc = CompareLessEqual;
  int alphaFunc = CompareLessEqual;
  int cullMode = CullCounterClockwise;
  Util::CSmartPtr<CPixelShader> pixelShader;
  Util::CSmartPtr<CTexture> textures[NumSamplers];
  uint32_t stages[NumStages];
  Util::CRGBA textureFactor{255, 255, 255, 255};
  uint16_t blend;
  // Lighting material; lighting draws the emissive colour (no lights are ever set).
  Util::CRGBA diffuse, specular, ambient, emissive;
  float specularPower = 0.0f;
  uint32_t colorWriteMask = 15;
  int stencilFailOp = StencilKeep;
  int stencilZFailOp = StencilKeep;
  int stencilPassOp = StencilKeep;
  int stencilFunc = CompareAlways;
  uint8_t stencilRef = 0;
  uint8_t stencilMask = 255;
  uint8_t stencilWriteMask = 255;
  int fillMode = FillSolid;

  static uint32_t packStage(int colorArg1, int colorArg2, int colorOp, int alphaArg1, int alphaArg2,
                            int alphaOp);

 private:
  void setFlag(uint8_t flag, bool on);
  void setStageField(uint32_t stage, uint32_t shift, int value);
  void setBlendField(uint32_t shift, uint32_t mask, int value);
};

}  // namespace Driver3D
