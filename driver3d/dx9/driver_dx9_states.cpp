// State blocks: the cached translation of a block into device states, the render-state reset
// and the cull flip.
#include <utility>

#include "driver3d/dx9/driver_dx9.h"
#include "driver3d/dx9/vertex_buffer_dx9.h"
#include "driver3d/shader.h"
#include "platform/gfx/device.h"
#include "util/base/trace.h"

namespace Driver3D {

namespace {

using gfx::RenderState;

// Turns an index into a device value, using the fallback for an index outside the table. With 18
// entries, index 17 reads the last one, while 18 and -1 both give the fallback. T is deduced from
// the table and the fallback together, so both must have the same type.
template <class T, size_t N>
uint32_t lookUp(const T (&table)[N], int index, T fallback) {
  const T value = index >= 0 && static_cast<size_t>(index) < N ? table[index] : fallback;
  return static_cast<uint32_t>(value);
}

uint32_t textureOpValue(int index) {
  using Op = gfx::TextureOp;
  // Positions are the block's operation indices, so the order is fixed. Entries 0 and 6 both
  // translate to Disable; isDisableOp has to recognise the same indices, or a stage that is off on
  // the device would still be treated as active.
  static constexpr Op Table[NumTextureOps] = {
      Op::Disable,    Op::SelectArg1,  Op::SelectArg2,        Op::Modulate,
      Op::Modulate2x, Op::Modulate4x,  Op::Disable,           Op::Add,
      Op::AddSigned,  Op::AddSigned2x, Op::BlendDiffuseAlpha, Op::BlendCurrentAlpha,
      Op::Subtract,   Op::AddSmooth,   Op::DotProduct3,       Op::MultiplyAdd,
      Op::Lerp,       Op::BumpEnvMap};
  return lookUp(Table, index, Op::Disable);
}

bool isDisableOp(int index) { return index == TextureOpDisable || index == TextureOpDisableAlias; }

uint32_t textureArgValue(int index) {
  using Arg = gfx::TextureArg;
  static constexpr uint32_t Table[NumTextureArgs] = {Arg::Current, Arg::Diffuse, Arg::Specular,
                                                     Arg::Texture, Arg::TFactor, Arg::Temp};
  // The table holds plain integers, so the fallback is cast to the same type; without the cast,
  // lookUp could not deduce one T for both.
  return lookUp(Table, index, static_cast<uint32_t>(Arg::Current));
}

uint32_t blendFactorValue(int index) {
  using B = gfx::Blend;
  static constexpr B Table[NumBlendFactors] = {
      B::Zero,        B::One,       B::SrcColor,  B::SrcAlpha,     B::InvSrcColor,
      B::InvSrcAlpha, B::DestColor, B::DestAlpha, B::InvDestColor, B::InvDestAlpha};
  // An index past the table, such as 10, blends with factor One.
  return lookUp(Table, index, B::One);
}

uint32_t blendOpValue(int index) {
  using O = gfx::BlendOp;
  static constexpr O Table[NumBlendOps] = {O::Add, O::Subtract, O::RevSubtract, O::Min, O::Max};
  return lookUp(Table, index, O::Add);
}

uint32_t compareValue(int index) {
  using C = gfx::Compare;
  static constexpr C Table[NumCompareFuncs] = {C::Never,        C::Less,    C::Equal,
                                               C::LessEqual,    C::Greater, C::NotEqual,
                                               C::GreaterEqual, C::Always};
  // An unknown comparison passes everything, so a bad index leaves pixels visible instead of
  // hiding them.
  return lookUp(Table, index, C::Always);
}

uint32_t stencilOpValue(int index) {
  using S = gfx::StencilOp;
  static constexpr S Table[NumStencilOps] = {S::Keep,    S::Zero,   S::Replace, S::IncrSat,
                                             S::DecrSat, S::Invert, S::Incr,    S::Decr};
  return lookUp(Table, index, S::Keep);
}

// Flipping swaps the two winding modes and leaves None alone: index 0 gives Cw normally and Ccw
// when flipped, index 2 gives None either way.
uint32_t cullValue(int index, bool flipped) {
  using C = gfx::CullMode;
  static constexpr C Normal[NumCullModes] = {C::Cw, C::Ccw, C::None};
  static constexpr C Flipped[NumCullModes] = {C::Ccw, C::Cw, C::None};
  return flipped ? lookUp(Flipped, index, C::None) : lookUp(Normal, index, C::None);
}

uint32_t fillValue(int index) {
  using F = gfx::FillMode;
  static constexpr F Table[NumFillModes] = {F::Solid, F::Wireframe, F::Point};
  return lookUp(Table, index, F::Solid);
}

// Index 0 is point and 1 is linear; anything else becomes None, which is how a texture asks for no
// mip filtering.
uint32_t filterValue(int index) {
  using F = gfx::TextureFilter;
  static constexpr F Table[2] = {F::Point, F::Linear};
  return lookUp(Table, index, F::None);
}

uint32_t addressValue(int index) {
  using A = gfx::TextureAddress;
  static constexpr A Table[4] = {A::Clamp, A::Wrap, A::Mirror, A::MirrorOnce};
  return lookUp(Table, index, A::Wrap);
}

// Colours are stored red first, but the packed device colour takes alpha as its first argument.
uint32_t argb(const Util::CRGBA& colour) {
  return gfx::colorArgb(colour.a, colour.r, colour.g, colour.b);
}

// Maps bytes to the 0 to 1 range that materials use: 255 becomes 1.0 and 51 becomes 0.2.
gfx::ColorValue colourValue(const Util::CRGBA& colour) {
  return {colour.r / 255.0f, colour.g / 255.0f, colour.b / 255.0f, colour.a / 255.0f};
}

}  // namespace

// --- Sending ---

void CDriverDX9::logCall(CDeviceCall::EKind kind, uint32_t index, uint32_t state, uint32_t value) {
  if (deviceCallLog) deviceCallLog->push_back({kind, index, state, value});
}

// Sends without comparing and leaves stateCache untouched. A caller that tracks the state must
// update its cache entry itself, or later setups will compare with a value the device no longer
// holds.
void CDriverDX9::sendRenderState(gfx::RenderState state, uint32_t value) {
  if (!device) return;
  device->setRenderState(state, value);
  logCall(CDeviceCall::RenderState, 0, static_cast<uint32_t>(state), value);
}

void CDriverDX9::sendSamplerState(uint32_t sampler, gfx::SamplerState state, uint32_t value) {
  if (!device) return;
  device->setSamplerState(sampler, state, value);
  logCall(CDeviceCall::SamplerState, sampler, static_cast<uint32_t>(state), value);
}

void CDriverDX9::sendStageState(uint32_t stage, gfx::TextureStageState state, uint32_t value) {
  if (!device) return;
  device->setTextureStageState(stage, state, value);
  logCall(CDeviceCall::StageState, stage, static_cast<uint32_t>(state), value);
}

void CDriverDX9::sendTexture(uint32_t sampler, gfx::BaseTexture* texture) {
  if (!device) return;
  device->setTexture(sampler, texture);
  // The log keeps whether a texture was set, 1 or 0, not which one.
  logCall(CDeviceCall::Texture, sampler, 0, texture ? 1 : 0);
}

uint32_t CDriverDX9::getNumTextureStages() { return numTextureStages; }

// --- setupStateBlock ---

void CDriverDX9::setupStateBlock(const CStateBlock& block) {
  // Counted before the device check, so setups made without a device are included in the
  // statistics.
  if (statsEnabled) ++stats.stateBlockSetups;
  if (!device) return;
  if (block.pixelShader) {
    gfx::PixelShader* shader = devicePixelShader(*block.pixelShader);
    // The comparison is between device shaders, so two blocks whose shaders resolve to the same
    // device object cause no second call.
    if (shader != stateCache.pixelShader) {
      device->setPixelShader(shader);
      logCall(CDeviceCall::PixelShader, 0, 0, shader ? 1 : 0);
      stateCache.pixelShader = shader;
    }
  } else {
    if (stateCache.pixelShader) {
      device->setPixelShader(nullptr);
      logCall(CDeviceCall::PixelShader, 0, 0, 0);
      stateCache.pixelShader = nullptr;
    }
    setupStages(block);
  }
  setupBlending(block);
  setupLighting(block);
  if (block.cullMode != stateCache.cullMode) {
    // The cache is written before the send, unlike the neighbouring states, because sendCullMode
    // reads the mode from it.
    stateCache.cullMode = block.cullMode;
    sendCullMode();
  }
  setupDepth(block);
  if (block.colorWriteMask != stateCache.colorWriteMask) {
    // The device gets the masked value while the cache keeps the block's full mask. Blocks that
    // differ in bits outside the mask therefore cause a repeated send of the same device value.
    sendRenderState(RenderState::ColorWriteEnable, block.colorWriteMask & gfx::ColorWrite::All);
    stateCache.colorWriteMask = block.colorWriteMask;
  }
  setupAlphaAndStencil(block);
  // With a pixel shader set, the factor is neither sent nor cached. The cache still describes the
  // device, so the next fixed-function block sends its factor if it differs.
  if (!stateCache.pixelShader && block.textureFactor != stateCache.textureFactor) {
    sendRenderState(RenderState::TextureFactor, argb(block.textureFactor));
    stateCache.textureFactor = block.textureFactor;
  }
  if (block.fillMode != stateCache.fillMode) {
    sendRenderState(RenderState::FillMode, fillValue(block.fillMode));
    stateCache.fillMode = block.fillMode;
  }
  bindTextures(block);
  if (transform.fog.enabled) setFog(transform.fog);
}

// Translates the fixed-function stages up to the first disabled one. Direct3D ends the stage
// cascade there, so later stages can keep old values. With stage 0 modulating and stage 1
// disabled, stage 1 gets its colour operation and stage 2 is not touched.
void CDriverDX9::setupStages(const CStateBlock& block) {
  using S = gfx::TextureStageState;
  // Bounded by both the device's stages and the block's, since the cache and the block fields are
  // indexed with the same number.
  const uint32_t count = std::min<uint32_t>(numTextureStages, CStateBlock::NumStages);
  for (uint32_t stage = 0; stage < count; ++stage) {
    uint32_t* cached = stateCache.stages[stage];
    // The cache holds translated device values here, not block indices, so two indices with the
    // same translation cause no send. Code that fills stateCache.stages elsewhere must store
    // translated values too.
    auto set = [&](int entry, S state, uint32_t value) {
      if (cached[entry] == value) return;
      sendStageState(stage, state, value);
      cached[entry] = value;
    };
    const int colorOp = block.getStageField(stage, CStateBlock::ColorOpShift);
    set(CStateCache::ColorOp, S::ColorOp, textureOpValue(colorOp));
    // The disable itself has been sent by now; the arguments and the alpha operation have no
    // effect on a disabled stage, so they are skipped and their cache entries stay true to the
    // device.
    if (isDisableOp(colorOp)) return;
    set(CStateCache::ColorArg1, S::ColorArg1,
        textureArgValue(block.getStageField(stage, CStateBlock::ColorArg1Shift)));
    set(CStateCache::ColorArg2, S::ColorArg2,
        textureArgValue(block.getStageField(stage, CStateBlock::ColorArg2Shift)));
    set(CStateCache::AlphaOp, S::AlphaOp,
        textureOpValue(block.getStageField(stage, CStateBlock::AlphaOpShift)));
    set(CStateCache::AlphaArg1, S::AlphaArg1,
        textureArgValue(block.getStageField(stage, CStateBlock::AlphaArg1Shift)));
    set(CStateCache::AlphaArg2, S::AlphaArg2,
        textureArgValue(block.getStageField(stage, CStateBlock::AlphaArg2Shift)));
  }
}

void CDriverDX9::setupBlending(const CStateBlock& block) {
  const bool on = block.getBlend();
  if (on != stateCache.blendEnable) {
    sendRenderState(RenderState::AlphaBlendEnable, on ? 1 : 0);
    stateCache.blendEnable = on;
  }
  // With blending off, the factors and the operation are not sent. Their entries keep the last
  // values sent, so switching blending back on sends just those that changed.
  if (!on) return;
  auto set = [this](RenderState state, uint32_t& cached, uint32_t value) {
    if (cached == value) return;
    sendRenderState(state, value);
    cached = value;
  };
  set(RenderState::SrcBlend, stateCache.srcBlend, blendFactorValue(block.getSrcBlend()));
  set(RenderState::DestBlend, stateCache.dstBlend, blendFactorValue(block.getDstBlend()));
  set(RenderState::BlendOp, stateCache.blendOp, blendOpValue(block.getBlendOp()));
}

// The switch is cached but the material is not: while lighting is on, the material is sent on each
// setup. The device is used directly, so the caller must have checked it, as setupStateBlock does.
void CDriverDX9::setupLighting(const CStateBlock& block) {
  const bool on = block.hasFlag(CStateBlock::FlagLighting);
  if (on != stateCache.lighting) {
    sendRenderState(RenderState::Lighting, on ? 1 : 0);
    stateCache.lighting = on;
  }
  if (!on) return;
  const gfx::Material material{colourValue(block.diffuse), colourValue(block.ambient),
                               colourValue(block.specular), colourValue(block.emissive),
                               block.specularPower};
  device->setMaterial(&material);
  logCall(CDeviceCall::Material, 0, 0, 0);
}

// Tracks the test switch and the comparison separately. Going from a LessEqual test to no test
// sends Always; a following block that tests with Less finds Always cached, sends nothing for the
// switch, and then sends Less.
void CDriverDX9::setupDepth(const CStateBlock& block) {
  const bool write = block.hasFlag(CStateBlock::FlagZWrite);
  if (write != stateCache.zWrite) {
    sendRenderState(RenderState::ZWriteEnable, write ? 1 : 0);
    stateCache.zWrite = write;
  }
  // The depth test is never switched off on the device: "off" is a test that always passes, so
  // that depth writes keep working without it.
  const bool test = block.hasFlag(CStateBlock::FlagZTest);
  if (test != stateCache.zTest) {
    // Switched on, the device already holds "always" from the switch off.
    if (!test || stateCache.zFunc != CompareAlways)
      sendRenderState(RenderState::ZFunc, compareValue(CompareAlways));
    // Recording Always here makes the comparison below see what the device really holds, so a
    // tested block with another function is sent correctly.
    stateCache.zFunc = CompareAlways;
    stateCache.zTest = test;
  }
  // Without a test the depth bias is left as it was, in the device and in the cache, until a
  // tested block needs another one.
  if (!test) return;
  if (block.zFunc != stateCache.zFunc) {
    sendRenderState(RenderState::ZFunc, compareValue(block.zFunc));
    stateCache.zFunc = block.zFunc;
  }
  // Compares bit patterns because bits are what the device receives. A NaN bias equals itself this
  // way and is not sent again on each setup, while 0.0 and -0.0 count as different.
  if (gfx::floatBits(block.depthBias) != gfx::floatBits(stateCache.depthBias)) {
    sendRenderState(RenderState::DepthBias, gfx::floatBits(block.depthBias));
    stateCache.depthBias = block.depthBias;
  }
}

// Sends the alpha test and stencil switches, and their parameters while the matching switch is on.
// Parameters skipped while a switch is off stay in the cache as the device last received them.
void CDriverDX9::setupAlphaAndStencil(const CStateBlock& block) {
  // For states given as a block index: the index is compared and cached, the translated value is
  // sent. setValue below serves states whose block value goes to the device unchanged.
  auto setIndex = [this](RenderState state, int& cached, int index, uint32_t value) {
    if (cached == index) return;
    sendRenderState(state, value);
    cached = index;
  };
  auto setValue = [this](RenderState state, uint32_t& cached, uint32_t value) {
    if (cached == value) return;
    sendRenderState(state, value);
    cached = value;
  };
  const bool alphaTest = block.hasFlag(CStateBlock::FlagAlphaTest);
  if (alphaTest != stateCache.alphaTest) {
    sendRenderState(RenderState::AlphaTestEnable, alphaTest ? 1 : 0);
    stateCache.alphaTest = alphaTest;
  }
  if (alphaTest) {
    setValue(RenderState::AlphaRef, stateCache.alphaRef, block.alphaRef);
    setIndex(RenderState::AlphaFunc, stateCache.alphaFunc, block.alphaFunc,
             compareValue(block.alphaFunc));
  }
  const bool stencil = block.hasFlag(CStateBlock::FlagStencil);
  if (stencil != stateCache.stencil) {
    sendRenderState(RenderState::StencilEnable, stencil ? 1 : 0);
    stateCache.stencil = stencil;
  }
  if (!stencil) return;
  // The three entries of stencilOps are fail, depth fail and pass, in that order;
  // resetRenderStates fills them with the same index type.
  setIndex(RenderState::StencilFail, stateCache.stencilOps[0], block.stencilFailOp,
           stencilOpValue(block.stencilFailOp));
  setIndex(RenderState::StencilZFail, stateCache.stencilOps[1], block.stencilZFailOp,
           stencilOpValue(block.stencilZFailOp));
  setIndex(RenderState::StencilPass, stateCache.stencilOps[2], block.stencilPassOp,
           stencilOpValue(block.stencilPassOp));
  setIndex(RenderState::StencilFunc, stateCache.stencilFunc, block.stencilFunc,
           compareValue(block.stencilFunc));
  setValue(RenderState::StencilRef, stateCache.stencilRef, block.stencilRef);
  setValue(RenderState::StencilMask, stateCache.stencilMask, block.stencilMask);
  setValue(RenderState::StencilWriteMask, stateCache.stencilWriteMask, block.stencilWriteMask);
}

// --- Textures ---

void CDriverDX9::bindTextures(const CStateBlock& block) {
  const uint32_t count = std::min<uint32_t>(numSamplers, CStateBlock::NumSamplers);
  for (uint32_t sampler = 0; sampler < count; ++sampler) {
    // Fixed function stops at the first disabled stage, just as setupStages does; with a pixel
    // shader the loop covers the whole sampler range. The stage limit is tested first because
    // getStageField is meant for sampler numbers that are also stages.
    if (!stateCache.pixelShader &&
        (sampler >= CStateBlock::NumStages ||
         isDisableOp(block.getStageField(sampler, CStateBlock::ColorOpShift))))
      return;
    CTexture* texture = block.textures[sampler];
    if (texture != boundSamplerTexture(sampler)) {
      bindSamplerTexture(sampler, texture);
      continue;
    }
    if (!texture) continue;
    // Called for its effect and not its result: it uploads changing texels into a texture the
    // device already has bound.
    prepareSamplerTexture(texture, true);
    CSamplerSettings settings;
    getSamplerSettings(*texture, settings);
    // The dirty flags suffice here because this sampler already carries this texture's settings. A
    // fresh bind cannot rely on them, as the sampler may still hold another texture's settings.
    if (settings.filtersChanged) applySamplerFilters(sampler, settings);
    if (settings.addressingChanged) applySamplerAddressing(sampler, settings);
    applyStageTransform(sampler, settings.projected, settings.texCoordDimension);
  }
}

// Records the texture in both samplerTextures and stateCache, then sends it with its settings.
// Null clears the sampler and leaves its filters and addressing cached for the next texture.
void CDriverDX9::bindSamplerTexture(uint32_t sampler, CTexture* texture) {
  CStateCache::CSampler& cached = stateCache.samplers[sampler];
  samplerTextures[sampler] = texture;
  cached.texture = texture;
  if (!texture) {
    sendTexture(sampler, nullptr);
    return;
  }
  sendTexture(sampler, prepareSamplerTexture(texture, false));
  CSamplerSettings settings;
  getSamplerSettings(*texture, settings);
  applySamplerFilters(sampler, settings);
  applySamplerAddressing(sampler, settings);
  applyStageTransform(sampler, settings.projected, settings.texCoordDimension);
}

// A sampler counts as bound when its two records name the same texture. If they disagree the
// result is null, so a block that wants a texture there goes through a full bind.
CTexture* CDriverDX9::boundSamplerTexture(uint32_t sampler) const {
  CTexture* texture = stateCache.samplers[sampler].texture.get();
  return texture && texture == samplerTextures[sampler] ? texture : nullptr;
}

// The array order is a contract with the apply methods: filters are min, mag, mip and addressing
// is U, V, W, matching their States tables.
void CDriverDX9::getSamplerSettings(const CTexture& texture, CSamplerSettings& settings) {
  settings.filters[0] = texture.getMinFilter();
  settings.filters[1] = texture.getMagFilter();
  settings.filters[2] = texture.getMipFilter();
  settings.addressing[0] = texture.getWrapU();
  settings.addressing[1] = texture.getWrapV();
  settings.addressing[2] = texture.getWrapW();
  settings.projected = texture.isProjected();
  settings.texCoordDimension = texture.getTexCoordDimension();
  settings.filtersChanged = texture.isFilterDirty();
  settings.addressingChanged = texture.isAddressDirty();
}

void CDriverDX9::applySamplerFilters(uint32_t sampler, const CSamplerSettings& settings) {
  static constexpr gfx::SamplerState States[3] = {
      gfx::SamplerState::MinFilter, gfx::SamplerState::MagFilter, gfx::SamplerState::MipFilter};
  int* cached = stateCache.samplers[sampler].filters;
  for (int i = 0; i < 3; ++i) {
    // Values other than point and linear all mean "none": compare them as one.
    const uint32_t value = filterValue(settings.filters[i]);
    // Skipping leaves the old raw setting in the cache. That is harmless, since both translate
    // alike: a cached 5 and a new 7 both mean None.
    if (filterValue(cached[i]) == value) continue;
    sendSamplerState(sampler, States[i], value);
    cached[i] = settings.filters[i];
  }
}

void CDriverDX9::applySamplerAddressing(uint32_t sampler, const CSamplerSettings& settings) {
  static constexpr gfx::SamplerState States[3] = {
      gfx::SamplerState::AddressU, gfx::SamplerState::AddressV, gfx::SamplerState::AddressW};
  int* cached = stateCache.samplers[sampler].addressing;
  for (int i = 0; i < 3; ++i) {
    const uint32_t value = addressValue(settings.addressing[i]);
    // Unknown modes translate to Wrap, so a cached 9 and a new 1 count as equal and nothing is
    // sent.
    if (addressValue(cached[i]) == value) continue;
    sendSamplerState(sampler, States[i], value);
    cached[i] = settings.addressing[i];
  }
}

// Chooses how many texture coordinates a stage passes on and whether they are divided. Samplers
// without a stage, and stages under a pixel shader, are left alone together with their cache
// entry.
void CDriverDX9::applyStageTransform(uint32_t stage, bool projected, uint32_t dimension) {
  if (stage >= CStateBlock::NumStages || stateCache.pixelShader) return;
  CStateCache::CStageTransform& cached = stateCache.stageTransforms[stage];
  if (cached.projected == projected && cached.dimension == dimension) return;
  using T = gfx::TextureTransform;
  // Projection divides by the last coordinate, so it needs one more than the texture's dimension:
  // a projected 2D texture uses Count3 and a projected 3D one Count4. With a vertex shader no
  // count is given, just the projected flag. Other dimensions disable the transform.
  uint32_t flags = T::Disable;
  if (boundVertexShader)
    flags = projected ? T::Projected : T::Disable;
  else if (!projected)
    flags = dimension == 2 ? T::Count2 : dimension == 3 ? T::Count3 : T::Disable;
  else
    flags = dimension == 2   ? (T::Count3 | T::Projected)
            : dimension == 3 ? (T::Count4 | T::Projected)
                             : T::Disable;
  sendStageState(stage, gfx::TextureStageState::TextureTransformFlags, flags);
  cached.projected = projected;
  cached.dimension = dimension;
}

// Clears the device's samplers and both texture records. Records past numSamplers are cleared
// without a device call, since the device has no such sampler.
void CDriverDX9::unbindSamplerTextures() {
  for (uint32_t sampler = 0; sampler < CStateBlock::NumSamplers; ++sampler) {
    if (sampler < numSamplers) sendTexture(sampler, nullptr);
    stateCache.samplers[sampler].texture = nullptr;
    samplerTextures[sampler] = nullptr;
  }
  // The shader records go with the device objects: nothing may compare with them afterwards.
  forgetDeviceShaders();
}

// Drops records without telling the device. The next block or draw then compares with null, so a
// non-null shader is set again.
void CDriverDX9::forgetDeviceShaders() {
  stateCache.pixelShader = nullptr;
  selectedVertexShader = boundVertexShader = nullptr;
}

// --- Shader objects ---

gfx::PixelShader* CDriverDX9::devicePixelShader(CPixelShader& shader) {
  if (!shader.hasDrvInfo()) createPixelShaderDrvInfo(shader);
  auto* info = static_cast<CDX9ShaderDrvInfo*>(shader.drvInfo.get());
  CDX9ShaderRecord* record = info ? info->getRecord() : nullptr;
  return record ? static_cast<gfx::PixelShader*>(record->getDeviceShader()) : nullptr;
}

gfx::VertexShader* CDriverDX9::deviceVertexShader(CVertexShader& shader) {
  if (!shader.hasDrvInfo()) createVertexShaderDrvInfo(shader);
  auto* info = static_cast<CDX9ShaderDrvInfo*>(shader.drvInfo.get());
  CDX9ShaderRecord* record = info ? info->getRecord() : nullptr;
  return record ? static_cast<gfx::VertexShader*>(record->getDeviceShader()) : nullptr;
}

// Searches the records from device shader back to key, so the cost grows with their number. A null
// or unrecorded shader yields the placeholder text.
std::string CDriverDX9::vertexShaderCacheKey(gfx::VertexShader* shader) const {
  for (const auto& [key, record] : vertexShaderRecords)
    if (shader && record->getDeviceShader() == shader) return key;
  return "<unknown>";
}

// --- Culling ---

void CDriverDX9::sendCullMode() {
  sendRenderState(RenderState::CullMode, cullValue(stateCache.cullMode, cullFlip));
}

void CDriverDX9::setCullFlip(bool flip) {
  cullFlip = flip;
  // Sent even when the flip is unchanged, and at once, because the next block may have the same
  // cull mode and would not trigger a send.
  sendCullMode();
}

bool CDriverDX9::getCullFlip() { return cullFlip; }

// --- Reset ---

void CDriverDX9::resetRenderStates() {
  if (!device) return;
  using S = gfx::TextureStageState;
  const uint32_t texture = gfx::TextureArg::Texture, diffuse = gfx::TextureArg::Diffuse;
  const uint32_t stageCount = std::min<uint32_t>(numTextureStages, CStateBlock::NumStages);
  for (uint32_t stage = 0; stage < stageCount; ++stage) {
    uint32_t* cached = stateCache.stages[stage];
    // Stage 0's alpha operation is set too, so that the device and the cache agree after a reset.
    const uint32_t op = textureOpValue(stage == 0 ? TextureOpModulate : TextureOpDisable);
    const std::pair<int, uint32_t> entries[] = {
        {CStateCache::ColorOp, op},        {CStateCache::ColorArg1, texture},
        {CStateCache::ColorArg2, diffuse}, {CStateCache::AlphaOp, op},
        {CStateCache::AlphaArg1, texture}, {CStateCache::AlphaArg2, diffuse}};
    // Indexed by the cache entry number, so its order must follow the ColorOp to AlphaArg2
    // constants and not the order of the pairs above.
    static constexpr S States[CStateCache::NumStageEntries] = {
        S::ColorOp, S::ColorArg1, S::ColorArg2, S::AlphaOp, S::AlphaArg1, S::AlphaArg2};
    for (const auto& entry : entries) {
      sendStageState(stage, States[entry.first], entry.second);
      cached[entry.first] = entry.second;
    }
  }
  sendRenderState(RenderState::AlphaBlendEnable, 0);
  // Sent although blending is off: the first block that enables it compares its factors with these
  // cached values.
  sendRenderState(RenderState::SrcBlend, blendFactorValue(BlendOne));
  sendRenderState(RenderState::DestBlend, blendFactorValue(BlendOne));
  sendRenderState(RenderState::BlendOp, blendOpValue(BlendOpAdd));
  stateCache.blendEnable = false;
  stateCache.srcBlend = stateCache.dstBlend = blendFactorValue(BlendOne);
  stateCache.blendOp = blendOpValue(BlendOpAdd);

  for (uint32_t sampler = 0; sampler < CStateBlock::NumSamplers; ++sampler) {
    // Sampler slots the device lacks get their record cleared and no calls.
    if (sampler >= numSamplers) {
      stateCache.samplers[sampler].texture = nullptr;
      continue;
    }
    bindSamplerTexture(sampler, nullptr);
    CSamplerSettings pointWrap;
    pointWrap.filters[0] = pointWrap.filters[1] = pointWrap.filters[2] = 0;
    for (int i = 0; i < 3; ++i) {
      static constexpr gfx::SamplerState Filters[3] = {
          gfx::SamplerState::MinFilter, gfx::SamplerState::MagFilter, gfx::SamplerState::MipFilter};
      static constexpr gfx::SamplerState Address[3] = {
          gfx::SamplerState::AddressU, gfx::SamplerState::AddressV, gfx::SamplerState::AddressW};
      sendSamplerState(sampler, Filters[i], filterValue(0));
      sendSamplerState(sampler, Address[i], addressValue(1));
      // These caches hold raw settings, not device values: 0 is point filtering and 1 is wrap, the
      // same indices that were translated for the two sends above.
      stateCache.samplers[sampler].filters[i] = 0;
      stateCache.samplers[sampler].addressing[i] = 1;
    }
  }
  for (uint32_t stage = 0; stage < stageCount; ++stage) {
    stateCache.stageTransforms[stage] = CStateCache::CStageTransform();
    sendStageState(
        stage, S::TextureTransformFlags,
        boundVertexShader ? gfx::TextureTransform::Disable : gfx::TextureTransform::Count2);
  }

  for (uint32_t stream = 0; stream < numStreams; ++stream)
    device->setStreamSource(stream, nullptr, 0, 0);
  // Assigning the current size empties the stream records but keeps their number, whereas
  // resetCachedStates removes them.
  boundStreams.assign(boundStreams.size(), Util::CObsPtr<CDX9VertexBuffer>());
  numBoundStreams = 0;
  boundStreamBuffer = nullptr;
  streamsChanged = true;
  device->setIndices(nullptr);
  boundIndices = nullptr;
  boundIndexBuffer = nullptr;
  device->setPixelShader(nullptr);
  stateCache.pixelShader = nullptr;
  device->setVertexShader(nullptr);
  boundVertexShader = nullptr;
  device->setFVF(gfx::Fvf::Xyz);

  sendRenderState(RenderState::Lighting, 0);
  sendRenderState(RenderState::ZWriteEnable, 1);
  // Depth testing is enabled on the device once, here; setupDepth afterwards expresses a disabled
  // test through the comparison function.
  sendRenderState(RenderState::ZEnable, 1);
  sendRenderState(RenderState::ZFunc, compareValue(CompareAlways));
  sendRenderState(RenderState::AlphaFunc, compareValue(CompareAlways));
  sendRenderState(RenderState::AlphaTestEnable, 0);
  sendRenderState(RenderState::AlphaRef, 0);
  // Render states carry integers, so floats travel as their bit pattern.
  sendRenderState(RenderState::DepthBias, gfx::floatBits(0.0f));
  cullFlip = false;
  // Both the flip and the mode must be in place before sendCullMode, which combines them.
  stateCache.cullMode = CullCounterClockwise;
  sendCullMode();
  sendRenderState(RenderState::ColorWriteEnable, gfx::ColorWrite::All);
  sendRenderState(RenderState::StencilEnable, 0);
  sendRenderState(RenderState::StencilFail, stencilOpValue(StencilKeep));
  sendRenderState(RenderState::StencilZFail, stencilOpValue(StencilKeep));
  sendRenderState(RenderState::StencilPass, stencilOpValue(StencilKeep));
  sendRenderState(RenderState::StencilFunc, compareValue(CompareAlways));
  sendRenderState(RenderState::StencilRef, 0);
  sendRenderState(RenderState::StencilMask, 255);
  sendRenderState(RenderState::StencilWriteMask, 255);
  sendRenderState(RenderState::FillMode, fillValue(FillSolid));
  sendRenderState(RenderState::TextureFactor, argb(Util::CRGBA(255, 255, 255, 255)));
  stateCache.lighting = false;
  stateCache.zWrite = true;
  stateCache.zTest = true;
  stateCache.zFunc = CompareAlways;
  stateCache.alphaFunc = CompareAlways;
  stateCache.alphaTest = false;
  stateCache.alphaRef = 0;
  stateCache.depthBias = 0.0f;
  stateCache.colorWriteMask = 15;
  stateCache.stencil = false;
  stateCache.stencilOps[0] = stateCache.stencilOps[1] = stateCache.stencilOps[2] = StencilKeep;
  stateCache.stencilFunc = CompareAlways;
  stateCache.stencilRef = 0;
  stateCache.stencilMask = stateCache.stencilWriteMask = 255;
  stateCache.fillMode = FillSolid;
  stateCache.textureFactor = Util::CRGBA(255, 255, 255, 255);

  // The device's matrices and clip planes count as unknown after a reset, so they are marked for
  // resending. An explicit projection is marked unsent below, but not stale, because it was given
  // directly.
  transform.modelStale = transform.viewStale = transform.shaderMatricesStale = true;
  if (transform.projection != CTransformState::Explicit) transform.projectionStale = true;
  transform.worldSent = transform.viewSent = transform.projectionSent = false;
  transform.viewOrProjectionSet = transform.viewOrProjectionChanged = true;
  transform.allPlanesMarked = true;
  for (bool& changed : transform.planeChanged) changed = true;
  transform.enabledPlanesChanged = transform.planeSetChanged = true;

  sendRenderState(RenderState::ScissorTestEnable, 1);
  // Fog is replayed from the current transform settings instead of being set to a default, so fog
  // chosen earlier survives a reset.
  sendRenderState(RenderState::FogEnable, transform.fog.enabled ? 1 : 0);
  sendFogColour(transform.fog.colour, true);
  sendRenderState(RenderState::FogStart, gfx::floatBits(transform.fog.start));
  sendRenderState(RenderState::FogEnd, gfx::floatBits(transform.fog.end));
  sendRenderState(RenderState::RangeFogEnable, 0);
  sendRenderState(RenderState::FogTableMode, static_cast<uint32_t>(gfx::FogMode::Linear));
}

// Returns the driver's own records to their initial values without any device call. It goes
// further than resetRenderStates by also dropping transforms, fog, statistics and the draw limit.
void CDriverDX9::resetCachedStates() {
  // Bound textures stay recorded: the device of a later create starts without them anyway.
  Util::CObsPtr<CTexture> bound[CStateBlock::NumSamplers];
  // Copied out first because assigning a fresh CStateCache on the next line would wipe the texture
  // records.
  for (uint32_t i = 0; i < CStateBlock::NumSamplers; ++i) bound[i] = stateCache.samplers[i].texture;
  stateCache = CStateCache();
  for (uint32_t i = 0; i < CStateBlock::NumSamplers; ++i) stateCache.samplers[i].texture = bound[i];
  // The fresh cache already has no pixel shader, but the selected and bound vertex shaders live
  // outside it and are cleared here.
  forgetDeviceShaders();
  transform = CTransformState();
  cullFlip = false;
  statsEnabled = false;
  drawCallLimit = 0;
  selectedStream = nullptr;
  numSelectedStreams = numBoundStreams = 0;
  boundStreams.clear();
  boundStreamBuffer = nullptr;
  streamsChanged = false;
  boundIndices = nullptr;
  boundIndexBuffer = nullptr;
}

}  // namespace Driver3D
