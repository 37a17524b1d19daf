/*
 * Keeps a particle material's blend mode, depth test and texture stages in a single state block,
 * and saves or restores the first two. The state block is the only storage: the getters derive
 * their answers from it, and serialMaterial writes what they return and reads back through the
 * setters. Stage 0 multiplies texture by diffuse colour, and stage 1 is used for an optional
 * constant colour.
 */
#include "fxlib/ps_material.h"

#include "driver3d/texture_fn.h"
#include "driver3d/texture_proc.h"
#include "util/stream/stream.h"

namespace FXLIB {

namespace {

using Driver3D::CStateBlock;

class CWhiteTexFn : public Driver3D::I2DTexFn {
 public:
  // White is neutral in a modulate stage: the other argument passes through unchanged.
  Util::CRGBA getTexel(float, float) override { return Util::CRGBA::White; }
};

constexpr uint32_t MaterialStages = 4;

}  // namespace

CPSMaterial::CPSMaterial() {
  stateBlock.setBlend(true);
  stateBlock.setColorStage(0, Driver3D::TextureArgTexture, Driver3D::TextureArgDiffuse,
                           Driver3D::TextureOpModulate);
  stateBlock.setAlphaArg1(0, Driver3D::TextureArgTexture);
  stateBlock.setAlphaArg2(0, Driver3D::TextureArgDiffuse);
  stateBlock.setAlphaOp(0, Driver3D::TextureOpModulate);
  // Stage 1 stays off until setConstantColorModulation gives it an operation.
  stateBlock.setColorOp(1, Driver3D::TextureOpDisable);
  stateBlock.setAlphaOp(1, Driver3D::TextureOpDisable);
  setBlendMode(BlendAdd);
}

void CPSMaterial::setBlendMode(uint32_t mode) {
  switch (mode) {
    case BlendAdd:
      stateBlock.setBlend(true);
      stateBlock.setBlendFactors(Driver3D::BlendOne, Driver3D::BlendOne);
      // Blended particles leave the depth buffer alone, so they do not hide what is drawn behind
      // them later.
      stateBlock.setZWrite(false);
      break;
    case BlendModulate:
      stateBlock.setBlend(true);
      // The result is the destination multiplied by the source colour, so white leaves the
      // background as it was.
      stateBlock.setBlendFactors(Driver3D::BlendZero, Driver3D::BlendSrcColor);
      stateBlock.setZWrite(false);
      break;
    case BlendAlpha:
      stateBlock.setBlend(true);
      stateBlock.setBlendFactors(Driver3D::BlendSrcAlpha, Driver3D::BlendInvSrcAlpha);
      stateBlock.setZWrite(false);
      break;
    case BlendAlphaTest:
      stateBlock.setBlend(false);
      stateBlock.setZWrite(true);
      stateBlock.setAlphaTest(true);
      break;
    default:
      // An unknown mode, which a stream could supply, leaves the state block unchanged.
      break;
  }
}

uint32_t CPSMaterial::getBlendMode() const {
  if (!stateBlock.getBlend()) return BlendAlphaTest;
  const int src = stateBlock.getSrcBlend(), dst = stateBlock.getDstBlend();
  if (src == Driver3D::BlendOne && dst == Driver3D::BlendOne) return BlendAdd;
  if (src == Driver3D::BlendZero && dst == Driver3D::BlendSrcColor) return BlendModulate;
  if (src == Driver3D::BlendSrcAlpha && dst == Driver3D::BlendInvSrcAlpha) return BlendAlpha;
  return BlendAlphaTest;
}

void CPSMaterial::setDepthTest(bool on) {
  // Off means a comparison that always passes; isDepthTestOn accordingly reports any function
  // other than CompareLess as off.
  stateBlock.setZFunc(on ? Driver3D::CompareLess : Driver3D::CompareAlways);
}

bool CPSMaterial::isDepthTestOn() const { return stateBlock.zFunc == Driver3D::CompareLess; }

void CPSMaterial::setConstantColorModulation(bool on, Util::CRGBA colour) {
  if (on) {
    stateBlock.setTextureFactor(colour);
    stateBlock.setColorStage(1, Driver3D::TextureArgCurrent, Driver3D::TextureArgFactor,
                             Driver3D::TextureOpModulate);
    stateBlock.setAlphaArg1(1, Driver3D::TextureArgCurrent);
    stateBlock.setAlphaArg2(1, Driver3D::TextureArgFactor);
    stateBlock.setAlphaOp(1, Driver3D::TextureOpModulate);
    // Stage 1 combines only the current colour and the factor, but still gets a texture here. The
    // call also gives stage 0 one if it has none, and clears stages 2 and 3.
    forceTexturedMaterialStages(2);
  } else if (stateBlock.getTexture(1)) {
    stateBlock.setTexture(1, nullptr);
  }
}

void CPSMaterial::forceTexturedMaterialStages(uint32_t count) {
  Util::CSmartPtr<Driver3D::CTexture> white;
  for (uint32_t stage = 0; stage < MaterialStages; ++stage) {
    if (stage < count) {
      if (stateBlock.getTexture(stage)) continue;
      // Created at the first stage that needs it and reused for the others in the same call.
      if (!white) white = new Driver3D::CTexture2DProc(new CWhiteTexFn, 1, 1, "*1x1WhiteTex*");
      stateBlock.setTexture(stage, white.get());
    } else if (stateBlock.getTexture(stage)) {
      stateBlock.setTexture(stage, nullptr);
    }
  }
}

void CPSMaterial::serialMaterial(Util::IMStream& stream) {
  const uint32_t version = stream.serialVersion(StreamVersion);
  // Starting from the current value lets the same serial call write it or overwrite it.
  uint32_t mode = getBlendMode();
  stream.serial(mode);
  if (stream.isReading()) setBlendMode(mode);
  if (version == 2) {
    bool depthTest = isDepthTestOn();
    stream.serial(depthTest);
    if (stream.isReading()) setDepthTest(depthTest);
  }
  if (version >= 3) {
    // Bit 0 holds the depth test. Version 2 stored it as a bool, and version 1 has no such field,
    // so reading it leaves the depth test as it is.
    uint8_t flags = isDepthTestOn() ? 1 : 0;
    stream.serial(flags);
    if (stream.isReading()) {
      setDepthTest((flags & 1) != 0);
      // Bit 1 announces an extra float, which must be consumed to keep later reads aligned.
      // Writing never sets this bit.
      if (flags & 2) {
        float ignoredBias = 0.0f;
        stream.serial(ignoredBias);
      }
    }
  }
}

}  // namespace FXLIB
