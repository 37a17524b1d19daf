// Device-side resources of the render context: made once per driver, given back before it goes.
#include <string>

#include "driver3d/driver.h"
#include "driver3d/vertex_buffer.h"
#include "driver3d/vertex_format.h"
#include "engine/light_ramp_textures.h"
#include "engine/material.h"
#include "engine/scene_render_context.h"
#include "sl/shader_params.h"
#include "sl/shader_texture.h"
#include "sl/sl_util.h"

namespace Engine {

namespace {

const char* const SourceFile = "scene_render_context";

// colour = 4 (c0.x texel + c0.y), alpha = c0.z
const char* const BloomCombineProgram =
    "ps.1.4\t\t\t\t\n"
    "\ttexld  r0, t0\t\t\t\n"
    "\tmad_x4\t   r0.rgb, c0.x, r0, c0.y\t\n"
    "\t+mov\t   r0.a, c0.z\t\t\n";

const Util::CRGBA White(255, 255, 255, 255);

// Stamps a shading node with its origin and returns the same node, so calls can be nested. The
// line is a number the caller passes in, so moving code does not change it.
SL::CNode* recorded(SL::CNode* node, int line) {
  node->sourceFile = SourceFile;
  node->sourceLine = line;
  return node;
}

// A null texture is passed on as no texture at all, which is what the interpolant nodes use;
// lookups get theirs wrapped as a shader texture.
SL::CNode* generated(int line, int kind, int type, Driver3D::CTexture* texture, unsigned mode,
                     SL::CShaderParam* param) {
  SL::CShaderTexture* wrapped = texture ? new SL::CShaderTextureFromPtr(texture) : nullptr;
  return recorded(SL::generatorNode(line, kind, type, wrapped, mode, 0, {param}), line);
}

CMaterial* unlitMaterial(SL::CNode* diffuse) {
  CMaterialDesc desc;
  desc.lighted = false;
  desc.diffuse = diffuse;
  return new CMaterial(desc);
}

Driver3D::CPixelShader* hlslPixelShader(const char* file, uint32_t flags,
                                        const Driver3D::TShaderMacros& macros) {
  auto* shader = new Driver3D::CPixelShader(file, true);
  shader->setLanguage(Driver3D::ShaderHLSL);
  shader->setProfile("ps_3_0");
  shader->setCompileFlags(flags);
  shader->setMacros(macros);
  return shader;
}

// Fills in an existing shader, because the vertex shaders are elements of an array or members of
// the context, while pixel shaders are allocated and handed to a state block.
void describeHlslVertexShader(Driver3D::CVertexShader& shader, const char* file,
                              const Driver3D::TShaderMacros& macros) {
  shader.setSource(file);
  shader.setIsFile(true);
  shader.setLanguage(Driver3D::ShaderHLSL);
  shader.setProfile("vs_3_0");
  shader.setMacros(macros);
}

// Turns the bits of a variant index into shader macros. Index 0x1A1 gives ATTEN_MODE 1 from the
// low three bits, NUM_STEPS 16 from bits 5 and 6 (0x20 >> 5 = 1), SHADOW_MAP_ENABLED from bit 7
// and GOBO_ENABLED from bit 8. Whoever picks a variant through getVolumetricShader or
// getVolumetricBlock must build the index with this layout.
Driver3D::TShaderMacros volumetricLightMacros(uint32_t variant) {
  Driver3D::TShaderMacros macros;
  const uint32_t attenuation = variant & 7;
  // Values 5 to 7 leave ATTEN_MODE undefined.
  if (attenuation <= 4) macros.emplace_back("ATTEN_MODE", std::to_string(attenuation));
  if (variant & 0x100) macros.emplace_back("GOBO_ENABLED", "1");
  if (variant & 0x80) macros.emplace_back("SHADOW_MAP_ENABLED", "1");
  if (variant & 8) macros.emplace_back("DYNAMIC_BREAK", "1");
  if (variant & 8) macros.emplace_back("HW_SHADOW_MAP", "1");
  static const char* const Steps[] = {"8", "16", "32", "64"};
  // Two masked bits give 0 to 3, so the index stays inside the four entries.
  macros.emplace_back("NUM_STEPS", Steps[(variant & 0x60) >> 5]);
  return macros;
}

}  // namespace

// Set the driver and the pixel shader model first: the model starts at PixelShader14, and with
// that the volumetric part is skipped.
void CSceneRenderContext::init() {
  initStateBlocks();
  initVertexBuffers();
  vertexDataPool.init(1, 100000);
  initUtilityMaterials();
  initLuaShading();
  // Past this return the volumetric shaders and blocks stay in their default state and the
  // spot-depth material stays null.
  if (!canUsePixelShader30()) return;
  vertexData->init(1, 3, 0, false);
  initVolumetricPasses();
}

void CSceneRenderContext::initStateBlocks() {
  invisibleBlock.setConstantColor(White);
  invisibleBlock.setZWrite(false);
  // With depth writes off too, a draw with this block changes neither colour nor depth.
  invisibleBlock.setColorWriteMask(0);

  additiveConstantColorBlock.setAdditiveBlend();
  additiveConstantColorBlock.setModulatedConstantColor(0, White);
  additiveConstantColorBlock.setZWrite(false);
  additiveConstantColorBlock.setZFunc(Driver3D::CompareAlways);
  additiveConstantColorBlock.setCullMode(Driver3D::CullNone);

  // The result is bloom (1 - frame) + frame alpha, where the shader's alpha is modulateFactor.
  // Bloom 0.5 over frame 0.8 with factor 1 gives 0.1 + 0.8 = 0.9, so bright areas approach white
  // without clipping.
  bloomCombineBlock.setBlendFactors(Driver3D::BlendInvDestColor, Driver3D::BlendSrcAlpha);
  bloomCombineBlock.setBlend(true);
  bloomCombineBlock.setCullMode(Driver3D::CullNone);
  bloomCombineBlock.setPixelShader(new Driver3D::CPixelShader(BloomCombineProgram, false));

  coordTexBlock.setPixelShader(new Driver3D::CPixelShader("coord_tex.ps", true));
  coordTexBlock.setZWrite(false);
  // Less-or-equal lets a surface already in the depth buffer pass when it is drawn again at the
  // same depth.
  coordTexBlock.setZFunc(Driver3D::CompareLessEqual);
}

void CSceneRenderContext::initVertexBuffers() {
  if (!driver) return;
  // Frees the buffers of an earlier init, which the assignments below would otherwise leak.
  releaseVertexBuffers();
  pointVertexBuffer = driver->createVertexBuffer(Driver3D::VertexPosition, 1, 0);
  const uint32_t texturedFormat =
      Driver3D::VertexPosition | Driver3D::texCoordSetCount(1) | Driver3D::texCoordFormat(0, 2);
  // Six vertices make two separate triangles, each vertex with a position and one two-component
  // texture coordinate.
  quadVertexBuffer = driver->createVertexBuffer(texturedFormat, 6, 0);
}

void CSceneRenderContext::initUtilityMaterials() {
  using namespace SL;
  CMaterial* depthPrePass =
      unlitMaterial(separateAlpha(constantNode(0, 0, 0, 1), diffuseAlphaPlaceholder()));
  // Colour writes are off, so the pass leaves only depth behind.
  depthPrePass->desc.colorWriteMask = 0;
  utilityMaterials[DepthPrePassMaterial] = depthPrePass;

  CNode* viewPosition =
      generated(122, KindInterpolant, TypeFloat3, nullptr, 0, new CShaderParamModelView3x4);
  utilityMaterials[ViewSpaceCoordMaterial] =
      unlitMaterial(separateAlpha(viewPosition, diffuseAlphaPlaceholder()));

  // Mask 8 is the alpha bit alone; red, green and blue are 1, 2 and 4.
  CMaterial* fogRamp = unlitMaterial(generated(137, KindLookup, TypeScalar, buildVolumeFogRampTex(),
                                               33, new CShaderParamLocalVolumeFogGradient));
  // The fog measures its thickness in the frame's alpha; the surfaces keep their colour.
  fogRamp->desc.colorWriteMask = 8;
  utilityMaterials[VolumeFogRampMaterial] = fogRamp;

  // The lookup coordinate comes from the inverse of the spot's far distance, and the ramp texture
  // turns it into a packed colour. The spot-depth material of the volumetric passes uses the same
  // parameter but writes the value without a texture.
  CNode* packedDepth = generated(153, KindLookup, TypeScalar, buildZRampRGBPackedTex(), 34,
                                 new CShaderParamInvSpotFarPlaneDist);
  utilityMaterials[PackedSpotDepthMaterial] =
      unlitMaterial(separateAlpha(packedDepth, diffuseAlphaPlaceholder()));
}

void CSceneRenderContext::initVolumetricPasses() {
  for (uint32_t i = 0; i < NumVolumetricVariants; ++i) {
    // Both stages of a variant get the same macros, since the vertex shader's outputs have to
    // match what the pixel shader reads.
    const Driver3D::TShaderMacros macros = volumetricLightMacros(i);
    describeHlslVertexShader(volumetricShaders[i], "volumetric_light.vs", macros);
    Driver3D::CStateBlock& block = volumetricBlocks[i];
    block.setBlend(true);
    // One plus one adds the light to what is already in the target, and with depth writes off the
    // volumes do not hide later draws.
    block.setBlendFactors(Driver3D::BlendOne, Driver3D::BlendOne);
    block.setPixelShader(hlslPixelShader("volumetric_light.ps", 1, macros));
    block.setZWrite(false);
  }

  describeHlslVertexShader(backFaceShader, "volumetric_light_back.vs", {});
  // Under Direct3D's default winding this drops the front faces, so the far side of the volume is
  // what gets drawn.
  backFaceBlock.setCullMode(Driver3D::CullClockwise);
  backFaceBlock.setPixelShader(hlslPixelShader("volumetric_light_back.ps", 0, {}));
  backFaceBlock.setZWrite(false);

  using namespace SL;
  CNode* depth =
      generated(264, KindInterpolant, TypeFloat3, nullptr, 34, new CShaderParamInvSpotFarPlaneDist);
  CNode* r = red(depth);
  // The same node feeds colour and alpha, so the depth value stands in all four channels.
  CMaterial* spotDepth = unlitMaterial(separateAlpha(r, r));
  extraMaterials[0] = spotDepth;
}

// Resets contents but keeps the arrays of shaders and blocks allocated, so references from the
// getters stay valid and init can fill them again.
void CSceneRenderContext::release() {
  for (uint32_t i = 0; i < NumVolumetricVariants; ++i) {
    volumetricShaders[i].releaseDrvInfo();
    volumetricBlocks[i] = Driver3D::CStateBlock();
  }
  backFaceShader.releaseDrvInfo();
  backFaceBlock = Driver3D::CStateBlock();
  // Replaced rather than dropped, because getVolumetricVertexData dereferences the pointer without
  // a check.
  vertexData.reset(new Driver3D::CVertexData);
  // Leaves no state held, so the destructor skips its own call.
  setLuaState(nullptr);
  luaObject = Util::CLuaObject();
  releaseVertexBuffers();
  renderTargetPool.clear();
  vertexDataPool.clear();
  for (auto& material : utilityMaterials) material = nullptr;
  extraMaterials[0] = nullptr;
  for (auto& texture : sharedTextures) texture = nullptr;
}

}  // namespace Engine
