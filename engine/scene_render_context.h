#pragma once
// Everything a render of a scene needs besides the scene itself.
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "driver3d/render_target_pool.h"
#include "driver3d/shader.h"
#include "driver3d/state_block.h"
#include "driver3d/texture.h"
#include "driver3d/vertex_data.h"
#include "engine/render_entry_store.h"
#include "sl/shading_context.h"
#include "util/base/obs_ptr.h"
#include "util/base/smart_ptr.h"
#include "util/lua/object.h"
#include "util/lua/sandbox.h"
#include "util/lua/state.h"
#include "util/math/rgba.h"
#include "util/math/vector.h"

namespace Driver3D {
class IDriver;
class IVertexBuffer;
class CTexture;
}  // namespace Driver3D

namespace Util {
class CLuaState;
}

namespace SL {
class CShader;
}

namespace Engine {

class CFrustum;
class CInstance;
class CLight;
class CLightInfo;
class CMaterialBase;
class CScene;

// Throws std::exception "Render target allocation failed !!" for a null target.
void checkRenderTarget(Driver3D::CTexture* target);

class CSceneRenderContext : public Util::CObsPtrTarget {
 public:
  enum EPixelShaderModel : int32_t { PixelShader14 = 0, PixelShader20 = 1, PixelShader30 = 2 };

  static constexpr uint32_t NumVolumetricVariants = 512;
  static constexpr uint32_t NumUtilityMaterials = 4;
  static constexpr uint32_t NumExtraMaterials = 5;
  enum EUtilityMaterial : uint32_t {
    DepthPrePassMaterial = 0,
    ViewSpaceCoordMaterial = 1,
    VolumeFogRampMaterial = 2,
    PackedSpotDepthMaterial = 3,
  };

  // What light passes draw for debugging.
  struct CDebugDisplayOptions {
    uint8_t lightDebug = 0;
    uint8_t switches[4] = {1, 1, 1, 1};
    Util::CRGBA colours[2] = {Util::CRGBA(255, 0, 0, 255), Util::CRGBA(0, 255, 0, 255)};
    uint8_t moreSwitches[2] = {0, 0};
    // While set, the application tunes the two colours itself every frame.
    uint8_t lightColourOverride = 0;
  };

  // The lists of one render of the traversal; lights and late draws reach them through the
  // context while the render runs.
  struct CRenderLists {
    std::vector<CInstance*> lights;
    std::vector<CInstance*> visible;
    std::vector<CInstance*> probeHolders;
    std::vector<CInstance*> viewSpace;
    std::vector<CInstance*> scratch;
    std::vector<CInstance*> drawnLast;
    std::vector<CInstance*> skipped;
    std::vector<CInstance*> lateQueue;
    CRenderEntryLists entries;

    // Probe holders and entry lists are managed apart.
    void clear();
  };
  static constexpr uint32_t MaxProbeDepth = 1;

  // The relations a light's pass sorts, by what is drawn for them; every light reuses them.
  struct CLightRelationSet {
    std::vector<CLightInfo*> baseOnly;   // base pass alone, before a stencil-shadowed light pass
    std::vector<CLightInfo*> combined;   // base pass and light in one shader
    std::vector<CLightInfo*> lightOnly;  // the light alone, additively
    std::vector<CLightInfo*> casters;
    std::vector<CLightInfo*> receivers;

    void clear() {
      baseOnly.clear();
      combined.clear();
      lightOnly.clear();
      casters.clear();
      receivers.clear();
    }
  };
  // A light-pass draw whose shadow term goes into destination alpha first: three sweeps over
  // the list draw it once the list is complete.
  struct CDeferredLightDraw {
    CLightInfo* relation = nullptr;
    uint32_t part = 0;
    SL::CShader* material = nullptr;
    bool firstDraw = false;
  };

  CSceneRenderContext();
  ~CSceneRenderContext() override;
  CSceneRenderContext(const CSceneRenderContext&) = delete;
  CSceneRenderContext& operator=(const CSceneRenderContext&) = delete;

  // Needs the driver (and, for the shading interface, the Lua state).
  void init();
  // Gives back every device resource; run before the driver goes.
  void release();

  void applyCamera();
  void restoreCamera() { applyCamera(); }
  // [0, split] for the scene, [split, 1] while the sky renders.
  void getDepthRange(float& minZ, float& maxZ) const;
  // Identity model matrix on the driver and in the shading context.
  void resetModelMatrices();
  // Reads the driver's model-view-projection and model-view matrices back into the shading
  // context, around its model-matrix refresh.
  void readBackModelMatrices();

  // Makes sure the targets the bloom pass leases exist before the first frame.
  void allocateBloomTargets(uint32_t size);
  void renderBloom(uint32_t size, float preThreshold, float preScale, float postThreshold,
                   float postScale, float modulateFactor, bool showBloomMap);

  // Moves the script functions "create_shader", "draw_quad" and "draw_quad_reverse" from the
  // state held to the new one, and makes the new state's box for scene scripts.
  void setLuaState(Util::CLuaState* state);
  // Script shaders draw over whatever is there: no culling, no depth, blended unless the factors
  // are (one, zero).
  static void setupScriptShaderStates(SL::CShader& shader, int sourceBlend, int destinationBlend);
  Util::CLuaState* getLuaState() const { return luaState.get(); }
  // The box the scene's scripts run in on that state (Engine::makeSceneScriptBox); null
  // without a state.
  Util::CLuaSandbox* getSceneScripts() const {
    return luaState.isNull() ? nullptr : sceneScripts.get();
  }

  CScene* getCurrentScene() const { return currentScene; }
  void setCurrentScene(CScene* scene) { currentScene = scene; }
  CRenderLists* getCurrentRenderLists() const { return currentRenderLists; }
  void setCurrentRenderLists(CRenderLists* lists) { currentRenderLists = lists; }
  // The record of a render at the context's probe depth, of the sky or of the scene.
  CRenderLists& getRenderLists(bool sky);
  Driver3D::IDriver* getDriver() const { return driver; }
  void setDriver(Driver3D::IDriver* newDriver);
  CFrustum* getFrustum() const { return frustum; }
  void setFrustum(CFrustum* cameraFrustum) { frustum = cameraFrustum; }
  SL::CShadingContext& getShadingContext() { return shadingContext; }

  // The frame clock in milliseconds: the time of the frame being drawn, and the time since the
  // previous frame (0 on the first frame and after the clock went back; never negative).
  void setCurrentTime(double milliseconds);
  double getCurrentTime() const { return currentTime; }
  double getElapsedTime() const { return elapsedTime; }

  int32_t getPixelShaderModel() const { return pixelShaderModel; }
  void setPixelShaderModel(int32_t model) { pixelShaderModel = model; }
  bool getHardwareShadowMaps() const { return hardwareShadowMaps != 0; }
  void setHardwareShadowMaps(bool enabled) { hardwareShadowMaps = enabled ? 1 : 0; }

  // The driver renders to A16B16G16R16F targets, runs pixel shaders 2.0 and the configured
  // model allows them.
  bool canUsePixelShader20() const;
  // As above with pixel shaders 3.0, the configured model ps_3_0, and R16F or R32F targets.
  bool canUsePixelShader30() const;

  Driver3D::CRenderTargetPool& getRenderTargetPool() { return renderTargetPool; }
  // Lighting textures made once and kept until the context is released, so that the lit
  // shaders' own copies find their device textures by share name. Setting a slot releases its
  // texture.
  static constexpr int NumSharedTextures = 4;
  Driver3D::CTexture* getSharedTexture(int slot) const { return sharedTextures.at(slot).get(); }
  void setSharedTexture(int slot, Driver3D::CTexture* texture) {
    sharedTextures.at(slot) = texture;
  }
  Driver3D::CVertexDataPool& getVertexDataPool() { return vertexDataPool; }
  CMaterialBase* getUtilityMaterial(uint32_t which) const;
  CMaterialBase* getSpotDepthMaterial() const;
  const Driver3D::CStateBlock& getInvisibleBlock() const { return invisibleBlock; }
  const Driver3D::CStateBlock& getAdditiveConstantColorBlock() const {
    return additiveConstantColorBlock;
  }
  const Driver3D::CStateBlock& getBloomCombineBlock() const { return bloomCombineBlock; }
  const Driver3D::CStateBlock& getCoordTexBlock() const { return coordTexBlock; }
  Driver3D::IVertexBuffer* getPointVertexBuffer() const { return pointVertexBuffer; }
  Driver3D::IVertexBuffer* getQuadVertexBuffer() const { return quadVertexBuffer; }
  Driver3D::CVertexData& getVolumetricVertexData() { return *vertexData; }
  // Variant i of the volumetric light pass; i is masked to the low nine bits.
  Driver3D::CVertexShader& getVolumetricShader(uint32_t i) {
    return volumetricShaders[i % NumVolumetricVariants];
  }
  Driver3D::CStateBlock& getVolumetricBlock(uint32_t i) {
    return volumetricBlocks[i % NumVolumetricVariants];
  }
  Driver3D::CVertexShader& getBackFaceShader() { return backFaceShader; }
  Driver3D::CStateBlock& getBackFaceBlock() { return backFaceBlock; }

  Util::CSmartPtr<Driver3D::CTexture> viewSpaceCoordTex;
  Util::CSmartPtr<Driver3D::CTexture> viewBuffer;
  uint32_t probeDepth = 0;
  Util::CVector4 viewport{0.0f, 0.0f, 1.0f, 1.0f};
  Util::CLuaObject luaObject;
  uint8_t cullFlip = 0;
  uint8_t lightPassMark = 0;
  CDebugDisplayOptions debugDisplay;
  float depthSplit = 0.9f;
  uint32_t drawnInstanceCount = 0;
  uint32_t drawnPartCount = 0;
  CRenderEntryLists entryLists;
  std::vector<CLight*> lightScratch;
  uint8_t skyFlag = 0;
  uint8_t lateDraw = 1;
  // Probe passes read it: (2, 1 / (projection scale + 1), 1, 1).
  Util::CVector4 probeConstant{0.0f, 0.0f, 0.0f, 0.0f};
  // Live relations (moving instance or light) and baked ones (static shadows in light maps).
  CLightRelationSet liveLightSet;
  CLightRelationSet bakedLightSet;
  std::vector<CDeferredLightDraw> deferredLightDraws;
  // Set once a light's shadow volumes wrote the stencil buffer; the next light clears it first.
  uint8_t stencilDirty = 1;

 private:
  void initStateBlocks();
  void initVertexBuffers();
  void initUtilityMaterials();
  void initVolumetricPasses();
  void releaseVertexBuffers();
  void initLuaShading();
  void registerLuaFunctions();
  void clearLuaFunctions();

  CScene* currentScene = nullptr;
  Driver3D::IDriver* driver = nullptr;
  CFrustum* frustum = nullptr;
  double currentTime = 0.0;
  double elapsedTime = 0.0;
  bool clockStarted = false;
  Driver3D::CRenderTargetPool renderTargetPool;
  SL::CShadingContext shadingContext;
  int32_t pixelShaderModel = PixelShader14;
  uint8_t hardwareShadowMaps = 1;
  Driver3D::CVertexDataPool vertexDataPool;
  std::array<Util::CSmartPtr<Driver3D::CTexture>, NumSharedTextures> sharedTextures;
  Util::CSmartPtr<CMaterialBase> utilityMaterials[NumUtilityMaterials];
  Driver3D::CStateBlock invisibleBlock;
  Driver3D::CStateBlock additiveConstantColorBlock;
  Driver3D::CStateBlock bloomCombineBlock;
  Driver3D::CStateBlock coordTexBlock;
  Driver3D::IVertexBuffer* pointVertexBuffer = nullptr;
  Driver3D::IVertexBuffer* quadVertexBuffer = nullptr;
  Util::CObsPtr<Util::CLuaState> luaState;
  std::unique_ptr<Util::CLuaSandbox> sceneScripts;
  std::unique_ptr<Driver3D::CVertexData> vertexData;
  std::unique_ptr<Driver3D::CVertexShader[]> volumetricShaders;
  std::unique_ptr<Driver3D::CStateBlock[]> volumetricBlocks;
  Driver3D::CVertexShader backFaceShader;
  Driver3D::CStateBlock backFaceBlock;
  // The first holds the spot-depth material.
  Util::CSmartPtr<CMaterialBase> extraMaterials[NumExtraMaterials];
  CRenderLists renderLists[MaxProbeDepth + 1];
  CRenderLists skyRenderLists[MaxProbeDepth + 1];
  CRenderLists* currentRenderLists = nullptr;
};

}  // namespace Engine
