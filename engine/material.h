#pragma once
// The material description every surface is drawn with, the abstract material that yields it,
// and the two fixed materials: one embedding a description, one drawing the null shade tree.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "driver3d/texture.h"
#include "sl/node.h"
#include "sl/shader.h"
#include "sl/shader_build_options.h"
#include "util/base/class_registry.h"
#include "util/base/obs_ptr.h"
#include "util/base/smart_ptr.h"
#include "util/stream/stream.h"

namespace Driver3D {
class CTexture;
}

namespace Engine {

class CLight;
class CProbeInstanceBase;
class CScene;
class CSceneRenderContext;

// A plain record; node and texture references are shared when copied.
class CMaterialDesc {
 public:
  // Terms a description can lend to a placeholder tree.
  enum : uint32_t {
    ProvidesDiffuseAlpha = 1,
    ProvidesDiffuse = 2,
    ProvidesAmbient = 4,
    ProvidesNormal = 8,
  };

  struct CEnvBlock {
    bool on = false;
    float opacity = 0.0f;
    int32_t glossmode = 0;  // 0 alpha blend, 1 additive by alpha, 2 multiply-add
    Util::CSmartPtr<SL::CNode> glossmap;
    Util::CSmartPtr<SL::CNode> color;
    float distortion = 0.0f;
  };

  CMaterialDesc();
  CMaterialDesc(const CMaterialDesc& other);
  CMaterialDesc& operator=(const CMaterialDesc& other);
  ~CMaterialDesc();

  uint32_t getProvidedTerms() const;
  float getMaxDistortion(bool withReflection, bool withRefraction) const;

  bool lighted = true;
  bool transparent = false;
  bool double_sided = false;
  bool force_z_write = false;
  bool alpha_test = false;
  uint8_t alpha_test_threshold = 128;
  uint8_t colorWriteMask = 15;  // 1 red, 2 green, 4 blue, 8 alpha
  int32_t src_blend = 1;
  int32_t dest_blend = 1;
  int32_t blendOp = 0;
  Util::CSmartPtr<SL::CNode> ambient;
  Util::CSmartPtr<SL::CNode> emissive;
  Util::CSmartPtr<SL::CNode> diffuse;
  Util::CSmartPtr<SL::CNode> lightmap_alpha_test;
  Util::CSmartPtr<SL::CNode> normal;
  Util::CSmartPtr<SL::CNode> dudv;
  bool specular_on = false;
  Util::CSmartPtr<SL::CNode> gloss;
  Util::CSmartPtr<SL::CNode> specularity_map;
  float specularity = 0.5f;
  Util::CSmartPtr<Driver3D::CTexture> aniso_tex;
  Util::CSmartPtr<SL::CNode> precomputed_ambient_factor;
  Util::CSmartPtr<SL::CNode> indirect_lighting_factor;
  Util::CSmartPtr<SL::CNode> direct_lighting_factor;
  CEnvBlock reflection;
  CEnvBlock refraction;
  Util::CSmartPtr<SL::CNode> custom_envmap;
  int32_t custom_envmap_gloss_mode = 0;
  float chromatic_abberation = 0.0f;
};

class CMaterialBase : public Util::CRefCounter, public Util::IStreamable, public SL::IProgramOwner {
 public:
  static constexpr uint32_t NumLightMaps = 3;

  CMaterialBase();
  CMaterialBase(const CMaterialBase&) = delete;
  CMaterialBase& operator=(const CMaterialBase&) = delete;
  ~CMaterialBase() override;

  virtual CMaterialBase* clone() const = 0;
  virtual void onHook() {}
  virtual const CMaterialDesc& getMaterialDesc(CSceneRenderContext& context) = 0;
  virtual bool equals(const CMaterialBase& other) const = 0;
  virtual Util::CClassId getClassId() const = 0;
  // How the log names the material: "Lua material 'stone' of file 'materials.lua'".
  virtual std::string describe() const;
  // A program of the material's passes was not built (the pass draws an error tree): said once,
  // naming the material, until its passes are built anew.
  void tellProgramRefused(const std::string& reason) override;

  // The 'matb' record.
  void serial(Util::IMStream& stream) override;

  void copyBaseFields(CMaterialBase& target) const;
  bool equalsBase(const CMaterialBase& other) const;

  Util::CObsPtr<CProbeInstanceBase>& getProbeInstance() { return *probeInstance; }

  // One compiled pass per bone mode: 0 for plain geometry, 1 for geometry skinned on the GPU.
  using TPassPair = Util::CSmartPtr<SL::CShader>[2];

  // The surface terms an override pass was instantiated over; identity, not equality, decides.
  struct CPassKey {
    SL::CNode* nodes[4] = {};  // diffuse alpha, diffuse, ambient, normal
    bool operator<(const CPassKey& other) const;
  };
  struct COverrideEntry {
    Util::CSmartPtr<SL::CNode> nodes[4];  // keeps the key's nodes alive
    TPassPair passes;
  };

  // The passes one light built for this material.
  class CLitMaterial : public Util::CRefCounter {
   public:
    static constexpr uint32_t NumConfigurations = 512;
    static constexpr uint32_t NumSubModes = 9;
    static constexpr uint32_t NumSlots = NumConfigurations * NumSubModes;
    Util::CObsPtr<CLight> light;
    Util::CSmartPtr<SL::CShader> slots[NumSlots];
  };

  SL::CShader* getUnlitPass(CSceneRenderContext& context, uint32_t vertexFormat, int boneMode,
                            CMaterialBase* surface);
  SL::CShader* getAmbientPass(CSceneRenderContext& context, uint32_t vertexFormat, int boneMode);
  SL::CShader* getEmissivePass(CSceneRenderContext& context, uint32_t vertexFormat, int boneMode);
  SL::CShader* getIndirectLitPass(CSceneRenderContext& context, uint32_t vertexFormat, int boneMode,
                                  bool supportsNormalMapping, bool normalMapping);
  SL::CShader* getTransparentPass(CSceneRenderContext& context, uint32_t vertexFormat,
                                  int boneMode);
  // Null when the current reflection (refraction) texture is missing or of no usable kind.
  SL::CShader* getReflectionPass(CSceneRenderContext& context, uint32_t vertexFormat, int boneMode);
  SL::CShader* getRefractionPass(CSceneRenderContext& context, uint32_t vertexFormat, int boneMode);
  SL::CShader* getCustomEnvMapPass(CSceneRenderContext& context, uint32_t vertexFormat,
                                   int boneMode);
  // The probe instance named by probeName, looked up in the scene once.
  CProbeInstanceBase* getProbeInstance(CScene* scene);
  void prepare(CSceneRenderContext& context, uint32_t vertexFormat, int boneMode);
  bool needsBasePass(CSceneRenderContext& context);
  SL::CNode* buildLightMapNode(CSceneRenderContext& context);
  SL::CNode* buildNormalNode(CSceneRenderContext& context, bool supportsNormalMapping,
                             bool normalMapping);
  // Drops every cached pass and lit-material record, so that new terms show everywhere.
  void clearPassCaches();
  bool hasToldProgramRefused() const { return programRefusalTold; }

  std::vector<Util::CSmartPtr<CLitMaterial>> litMaterials[2];

 private:
  // Builds the unlit pass into its slot: over the surface's terms when they are given (the
  // placeholders of the diffuse tree filled from the nodes key took of them), of the material
  // alone otherwise.
  SL::CShader* buildUnlitPass(CSceneRenderContext& context, uint32_t vertexFormat, int boneMode,
                              Util::CSmartPtr<SL::CShader>& slot, const CMaterialDesc* terms,
                              const CPassKey* key);
  void buildEnvMapPass(Util::CSmartPtr<SL::CShader>& slot, CSceneRenderContext& context,
                       uint32_t vertexFormat, int boneMode, bool refraction);
  SL::CNode* buildCubeEnvMapNode(const CMaterialDesc& desc, SL::CShaderTexture* texture,
                                 bool refraction);
  SL::CNode* buildPlanarEnvMapNode(CSceneRenderContext& context, const CMaterialDesc& desc,
                                   SL::CShaderTexture* texture, bool refraction);

 public:
  TPassPair unlitPasses;
  TPassPair basePasses;
  TPassPair emissivePasses;
  TPassPair indirectPasses;
  TPassPair transparentPasses;
  std::map<CPassKey, COverrideEntry> overridePasses;
  // The placeholders of the diffuse tree last asked about: override renders ask for every
  // draw, and the tree changes only when the description does.
  Util::CSmartPtr<SL::CNode> placeholderTree;
  uint32_t placeholderMask = 0;
  TPassPair reflectionPasses;
  TPassPair refractionPasses;
  TPassPair customEnvMapPasses;

  std::string probeName;
  bool probeLookedUp = false;
  Util::CSmartPtr<Driver3D::CTexture> lightMaskMap;
  int32_t lightMaskTexCoordSet = -1;
  Util::CSmartPtr<Driver3D::CTexture> lightMaps[NumLightMaps];
  int32_t lightMapTexCoordSet = -1;  // -1: no light map
  int32_t firstFreeTexCoord = 1;

 private:
  // Kept in its own cell so that the material's layout does not depend on the probe classes.
  std::unique_ptr<Util::CObsPtr<CProbeInstanceBase>> probeInstance;
  bool programRefusalTold = false;
};

class CMaterial : public CMaterialBase {
 public:
  static constexpr Util::CClassId ClassId{0x4D41544C, 0x1F3E5A71};

  CMaterial() = default;
  explicit CMaterial(const CMaterialDesc& description) : desc(description) {}

  CMaterialBase* clone() const override;
  const CMaterialDesc& getMaterialDesc(CSceneRenderContext&) override { return desc; }
  // A fixed material never reports equality, not even with itself: two fixed materials are
  // never merged.
  bool equals(const CMaterialBase& other) const override;
  Util::CClassId getClassId() const override { return ClassId; }
  void getClassName(std::string& name) const override { name = "CMaterial"; }
  // 'matl', then the base record; the description is not stored.
  void serial(Util::IMStream& stream) override;

  CMaterialDesc desc;

  // Stands for every part that has no material of its own.
  static CMaterial& getDefault();
};

class CNullMaterial : public CMaterial {
 public:
  static constexpr Util::CClassId ClassId{0x4E554C4D, 0x62C0D39B};

  CNullMaterial();

  CMaterialBase* clone() const override { return new CNullMaterial; }
  bool equals(const CMaterialBase& other) const override;
  Util::CClassId getClassId() const override { return ClassId; }
  void getClassName(std::string& name) const override { name = "CNullMaterial"; }
  // The base record alone.
  void serial(Util::IMStream& stream) override;
};

void registerMaterialClasses();

}  // namespace Engine
