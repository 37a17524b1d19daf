/*
 * Builds and edits the packed state of a draw. Each texture stage is one 32-bit word of five-bit
 * fields, blending is one 16-bit word, and the on/off switches share a byte. Setters change one
 * field by clearing its bits and inserting the new value, while the presets combine several such
 * changes. Nothing here reaches the device.
 */
#include "driver3d/state_block.h"

#include <stdexcept>
#include <string>

#include "driver3d/shader.h"
#include "driver3d/texture.h"

namespace Driver3D {

namespace {

// The index is unsigned, so a negative value converted by the caller becomes huge and is refused
// too.
void checkIndex(uint32_t index, uint32_t count, const char* what) {
  if (index >= count)
    throw std::out_of_range(std::string("state block: ") + what + " index " +
                            std::to_string(index) + " is not below " + std::to_string(count));
}

}  // namespace

// The order of the arguments differs from that of the bits: both alpha arguments lie below the
// colour operation. Texture (3), diffuse (1), modulate (3) for colour and alpha alike packs to
// 0x6308C23.
uint32_t CStateBlock::packStage(int colorArg1, int colorArg2, int colorOp, int alphaArg1,
                                int alphaArg2, int alphaOp) {
  auto field = [](int value, uint32_t shift) {
    return (static_cast<uint32_t>(value) & StageFieldMask) << shift;
  };
  return field(colorArg1, ColorArg1Shift) | field(colorArg2, ColorArg2Shift) |
         field(colorOp, ColorOpShift) | field(alphaArg1, AlphaArg1Shift) |
         field(alphaArg2, AlphaArg2Shift) | field(alphaOp, AlphaOpShift);
}

CStateBlock::CStateBlock() : flags(FlagZWrite | FlagZTest) {
  stages[0] = packStage(TextureArgTexture, TextureArgDiffuse, TextureOpModulate, TextureArgTexture,
                        TextureArgDiffuse, TextureOpModulate);
  // Only stage 0 is active by default.
  for (uint32_t stage = 1; stage < NumStages; ++stage)
    stages[stage] = packStage(TextureArgCurrent, TextureArgDiffuse, TextureOpDisable,
                              TextureArgCurrent, TextureArgDiffuse, TextureOpDisable);
  // Packs to 4: source colour (2) shifted by one, with the enable bit clear, so blending starts
  // off.
  blend = static_cast<uint16_t>((BlendSrcColor << SrcBlendShift) | (BlendZero << DstBlendShift) |
                                (BlendOpAdd << BlendOpShift));
}

CStateBlock::CStateBlock(const CStateBlock& other) = default;

CStateBlock& CStateBlock::operator=(const CStateBlock& other) = default;

CStateBlock::~CStateBlock() {
  for (Util::CSmartPtr<CTexture>& texture : textures) texture = nullptr;
  pixelShader = nullptr;
}

void CStateBlock::setPixelShader(CPixelShader* shader) { pixelShader = shader; }

void CStateBlock::setTexture(uint32_t sampler, CTexture* texture) {
  checkIndex(sampler, NumSamplers, "sampler");
  textures[sampler] = texture;
}

CTexture* CStateBlock::getTexture(uint32_t sampler) const {
  checkIndex(sampler, NumSamplers, "sampler");
  return textures[sampler];
}

// A value above 31 is cut to its low five bits, 33 becoming 1, so it cannot spill into the
// neighbouring field.
void CStateBlock::setStageField(uint32_t stage, uint32_t shift, int value) {
  checkIndex(stage, NumStages, "stage");
  stages[stage] = (stages[stage] & ~(StageFieldMask << shift)) |
                  ((static_cast<uint32_t>(value) & StageFieldMask) << shift);
}

int CStateBlock::getStageField(uint32_t stage, uint32_t shift) const {
  checkIndex(stage, NumStages, "stage");
  return static_cast<int>((stages[stage] >> shift) & StageFieldMask);
}

void CStateBlock::setColorStage(uint32_t stage, int arg1, int arg2, int op) {
  setColorArg1(stage, arg1);
  setColorArg2(stage, arg2);
  setColorOp(stage, op);
}

// The mask is given unshifted. Setting the destination factor to BlendOne in the default word 4
// gives 4 | 1 << 5 = 36.
void CStateBlock::setBlendField(uint32_t shift, uint32_t mask, int value) {
  const uint32_t word =
      (blend & ~(mask << shift)) | ((static_cast<uint32_t>(value) & mask) << shift);
  blend = static_cast<uint16_t>(word);
}

void CStateBlock::setBlendFactors(int source, int destination) {
  setSrcBlend(source);
  setDstBlend(destination);
}

void CStateBlock::setBlend(bool on) {
  blend = static_cast<uint16_t>(on ? (blend | BlendEnableBit) : (blend & ~BlendEnableBit));
}

// The blend operation is left alone; with the constructor's BlendOpAdd the result is source plus
// destination, and the default word 4 becomes 35.
void CStateBlock::setAdditiveBlend() {
  setBlend(true);
  setBlendFactors(BlendOne, BlendOne);
}

// Selecting argument 1 makes the second arguments irrelevant, so they keep their old values.
void CStateBlock::setConstantColor(Util::CRGBA colour) {
  setColorArg1(0, TextureArgFactor);
  setAlphaArg1(0, TextureArgFactor);
  setColorOp(0, TextureOpSelectArg1);
  setAlphaOp(0, TextureOpSelectArg1);
  textureFactor = colour;
}

void CStateBlock::setModulatedConstantColor(int /*unused*/, Util::CRGBA colour) {
  setFlag(FlagLighting, false);
  // Replaces the whole stage word, so earlier arguments and operations of stage 0 are lost.
  stages[0] = packStage(TextureArgTexture, TextureArgFactor, TextureOpModulate, TextureArgTexture,
                        TextureArgFactor, TextureOpModulate);
  textureFactor = colour;
}

void CStateBlock::setFlag(uint8_t flag, bool on) {
  flags = static_cast<uint8_t>(on ? (flags | flag) : (flags & ~flag));
}

}  // namespace Driver3D
