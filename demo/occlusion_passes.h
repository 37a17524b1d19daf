#pragma once
// The occlusion frame after the base frame: prepasses that draw the scene again into normal,
// depth and (with normal mapping) tangent and local-normal targets, the back-buffer copy for
// diffuse bleeding, the occlusion pass, edge detection and the two bilateral blur passes, the
// last one writing into the back buffer. Every target is leased from the render-target pool for
// the frame and given back at its end.
#include <cstdint>

#include "demo/occlusion_settings.h"
#include "driver3d/render_target_pool.h"
#include "engine/frustum.h"

namespace Driver3D {
class CStateBlock;
class CShaderBase;
class CTexture;
class IDriver;
}  // namespace Driver3D

namespace Demo {

class COcclusionShaders;

// Draws the scene for a prepass into the target the frame has bound, cleared and begun a scene
// on, with the override material the prepass names.
class IOcclusionPrepasses {
 public:
  enum EPrepass {
    NormalsPrepass,       // view-space normal * 0.5 + 0.5
    DepthPrepass,         // view depth / far in the first channel
    TangentsPrepass,      // view-space vertex tangent * 0.5 + 0.5
    LocalNormalsPrepass,  // the part's own per-pixel normal * 0.5 + 0.5, its diffuse alpha
  };
  virtual void drawPrepass(EPrepass prepass) = 0;
  virtual ~IOcclusionPrepasses() = default;
};

// "invNear" and the frustum's four side bounds, from which the programs build view rays.
void setViewRayConstants(Driver3D::IDriver& driver, Driver3D::CShaderBase& shader,
                         const Engine::CFrustum::CParams& frustum);

// A full-screen quad in clip space, (-1, -1) to (1, 1), with the back buffer's half-texel
// offsets: the top-left corner reads (hu, hv), the bottom-right (1 + hu, 1 + hv), so that each
// pixel reads the texel centre of its own position. The current vertex shader places it.
void drawFullScreenRect(Driver3D::IDriver& driver);

class COcclusionPasses {
 public:
  // Render-target formats.
  static constexpr int ColourFormat = 1;       // A8R8G8B8
  static constexpr int CopyFormat = 8;         // R5G6B5
  static constexpr int HalfDepthFormat = 22;   // R16F
  static constexpr int FloatDepthFormat = 25;  // R32F

  COcclusionPasses(Driver3D::IDriver& driver, Driver3D::CRenderTargetPool& pool,
                   COcclusionShaders& shaders);

  // Everything after the base frame; `sceneSkipped` tells whether the base frame left the
  // scene out (then the first prepass clears depth and stencil too). False when the frame
  // stopped early because the pool could not give a target: the error is traced and the back
  // buffer keeps the base frame. Throws Driver3D::CShaderSetupException when a program declares
  // a constant or sampler its pass does not set.
  bool render(const COcclusionSettings& settings, const Engine::CFrustum::CParams& frustum,
              bool sceneSkipped, IOcclusionPrepasses& prepasses);

 private:
  static constexpr uint32_t MaxTerms = 3;

  struct CFrameTargets;

  void abandonFrame();
  bool lease(Driver3D::CRenderTargetLease& lease, int format, const char* what);
  bool leaseFrameTargets(CFrameTargets& targets);
  void drawPrepass(Driver3D::CTexture* target, uint32_t clearFlags, Util::CRGBA clearColour,
                   IOcclusionPrepasses::EPrepass prepass, IOcclusionPrepasses& prepasses);
  bool drawPrepasses(CFrameTargets& targets, bool sceneSkipped, IOcclusionPrepasses& prepasses);
  bool copyBackBuffer(CFrameTargets& targets);
  void setOcclusionVertexInputs();
  void setOcclusionPixelInputs(Driver3D::CStateBlock& block, CFrameTargets& targets);
  void drawOcclusion(CFrameTargets& targets);
  bool drawEdges(CFrameTargets& targets);
  void setBlurInputs(Driver3D::CStateBlock& block, Driver3D::CRenderTargetLease* terms,
                     CFrameTargets& targets, bool firstPass);
  void drawHorizontalBlur(CFrameTargets& targets);
  void drawVerticalBlur(CFrameTargets& targets);
  void bindColourTargets(Driver3D::CRenderTargetLease* targets);
  void drawScreenRect();
  void drawScreenQuad();

  Driver3D::IDriver& driver;
  Driver3D::CRenderTargetPool& pool;
  COcclusionShaders& shaders;
  // Of the frame being drawn.
  COcclusionSettings settings;
  Engine::CFrustum::CParams frustum;
  uint32_t width = 0;
  uint32_t height = 0;
  float halfTexelU = 0.0f;
  float halfTexelV = 0.0f;
};

}  // namespace Demo
