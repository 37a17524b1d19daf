#pragma once
// What building one lit shader of the omni light takes: the configuration record, the pass key
// that picks a cached shader, the build options and the shade-tree builder itself.
#include <cstdint>
#include <string>

#include "sl/node.h"
#include "sl/shader.h"
#include "sl/shader_build_options.h"
#include "util/base/smart_ptr.h"

namespace Driver3D {
class CTexture;
class CVertexData;
class IDriver;
}  // namespace Driver3D

namespace Engine {

class CLightMaterialBase;
class CMaterialBase;
class CSceneRenderContext;

struct CLitMaterialBuild {
  CMaterialBase* material = nullptr;
  CLightMaterialBase* lightMaterial = nullptr;
  std::string lightName;  // the light's, for what is said of its light material
  // The base terms, given only when the draw is the instance's first pass.
  Util::CSmartPtr<SL::CNode> lightMapNode;
  Util::CSmartPtr<SL::CNode> emissiveNode;
  // The geometry carries a tangent frame in set 0; without one, set 0 is free for other data,
  // such as light-map coordinates.
  bool hasTangentSpace = true;
  bool attenuationOn = true;
  bool hasIndirect = false;
  int32_t shadowMode = 1;
  Driver3D::CVertexData* vertexData = nullptr;
  int32_t spotMode = 0;
  int32_t skinVariant = 0;
  // Light-map passes: the light was worked out ahead of time and is read from a light map on
  // the geometry's light-map coordinates, so the pass needs neither the light's position nor
  // its colour. Without a light map (or coordinates) such a pass adds no light.
  bool lightFromLightMap = false;
  Driver3D::CTexture* lightMapTexture = nullptr;
  // Vertex-format sets of the light-map coordinates: one set gives (u, v); with two, u is the
  // first coordinate of the first set and v that of the second. Set 0 is read only without
  // tangent space.
  int32_t lightMapSets[2] = {-1, -1};
  uint32_t numLightMapSets = 0;
};

// Bits of the pass key; key and shadow mode together pick the slot of a lit-material record.
enum : uint32_t {
  LitKeyLightMap = 0x1,
  LitKeyBasePass = 0x2,
  LitKeySpotTexture = 0x10,
  LitKeyAttenuation = 0x20,
  LitKeyIndirect = 0x40,
  LitKeyNormalMapping = 0x80,
  LitKeySpecular = 0x100,
};

// Render flags of a scene render that the lit shaders obey.
enum : uint32_t {
  RenderNoSpecular = 0x4,
  RenderNoNormalMaps = 0x8,
  RenderNoLightMaps = 0x10,
};

// The pass variants of a multi-pass lit shader beside its two light variants: the shadow term
// alone (written into destination alpha) and the base terms (fogged and unfogged).
enum : int {
  LitShadowVariant = SL::CShaderShadeTree::Single,
  LitBaseVariantFogged = SL::CShaderShadeTree::AlternateFogged,
  LitBaseVariantUnfogged = SL::CShaderShadeTree::AlternateUnfogged,
};

// The first vertex-format texture-coordinate set the shade trees of lit shaders read: set 0
// carries the tangent.
constexpr int LitFirstTexCoordSet = 1;

// Whether a lit shader can read a vertex-format set: those from the first lit set on, and set 0
// when it carries no tangent frame (the vertex program takes it in as its tangent input).
constexpr bool litShaderReadsSet(int32_t set, bool hasTangentSpace) {
  return set >= LitFirstTexCoordSet || (set == 0 && !hasTangentSpace);
}

// Generator mode of the plain object-space vertex position.
constexpr unsigned PositionGeneratorMode = 0;

// Marks a node the lit builders made themselves ("omni_light_r200" and the line), so that
// compiler messages name where it came from. Returns the node.
SL::CNode* recordLitNode(SL::CNode* node, int line);

// The render flags of the scene the context is rendering; 0 outside a render.
uint32_t currentRenderFlags(CSceneRenderContext& context);

// The options every program of a lit shader is compiled with, the skinning code included.
SL::CShaderBuildOptions litBuildOptions(CSceneRenderContext& context,
                                        const CLitMaterialBuild& build);

// Double-sided materials are drawn from both sides; every lit pass leaves depth alone.
void setLitPassStates(Driver3D::CStateBlock& block, bool doubleSided);

// The shade tree of the build's material under the omni light, compiled into entry (fogged and
// unfogged light variants). False when it did not compile: entry then holds what the compiler
// made of it (its error material).
bool buildLitShader(Util::CSmartPtr<SL::CShader>& entry, CSceneRenderContext& context,
                    const CLitMaterialBuild& build);

// Compiles the root of a lit shade tree into entry. The default builds both light variants;
// tests put another in its place to see how a build that fails is handled.
using TLitTreeCompiler = bool (*)(SL::CNode& root, Util::CSmartPtr<SL::CShader>& entry,
                                  Driver3D::IDriver& driver, const SL::CShaderBuildOptions& options,
                                  const CLitMaterialBuild& build);
bool compileLitTree(SL::CNode& root, Util::CSmartPtr<SL::CShader>& entry, Driver3D::IDriver& driver,
                    const SL::CShaderBuildOptions& options, const CLitMaterialBuild& build);
// Returns the compiler that was in place.
TLitTreeCompiler setLitTreeCompiler(TLitTreeCompiler compiler);

}  // namespace Engine
