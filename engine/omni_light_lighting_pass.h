#pragma once
// One call of an omni or spot light's per-frame pass: the relations sorted into the context's
// live and baked sets, the screen rectangles that bound the work, the shadow technique of the
// resolved mode and the lit draws of each set.
#include <cstdint>
#include <vector>

#include "engine/omni_light.h"
#include "engine/scene_render_context.h"
#include "engine/screen_rect.h"
#include "util/math/aabbox.h"

namespace Driver3D {
class IDriver;
}

namespace Engine {

class CFrustum;
class CScene;

class CLightingPass {
 public:
  using CRelationSet = CSceneRenderContext::CLightRelationSet;

  CLightingPass(COmniLight& light, CSceneRenderContext& context, CScene& scene, int mode,
                bool shadowsOnly);

  // False (and nothing changed) when the light's sphere lies behind the near plane.
  bool placeInView();
  void sortRelations();
  void setupShadingContext();
  void setupSpot();
  void renderShadowsAndLighting();
  void lightUnshadowed();

  // The projection of a view-space box to a screen rectangle; empty behind the near plane.
  static CScreenRect projectBox(Driver3D::IDriver& driver, float cameraNear,
                                const Util::CAABBox& viewBox);
  const CScreenRect& getLightRect() const { return lightRect; }
  // The context's viewport: the whole screen area a render may draw.
  static CScreenRect screenRectOf(const CSceneRenderContext& context);
  CScreenRect getScreenRect() const { return screenRectOf(context); }

 private:
  void sortRelation(CLightInfo& info);
  void updateLocalLight(CLightInfo& info);
  CScreenRect receiverRect(const CRelationSet& set);
  Util::CAABBox lightViewBox() const;
  void setScissor(const CScreenRect& rect);
  void drawScissorRects(const CScreenRect& live, const CScreenRect& baked);

  void renderStencilMode(const CScreenRect& rectAll, const CScreenRect& rectLive);
  void renderWedgeMode(const CScreenRect& rectAll, const CScreenRect& rectLive);
  void renderShadowMapMode(const CScreenRect& rectAll, const CScreenRect& rectLive);
  // Modes that draw no shadows: traced once per light.
  void traceShadowMode(const char* why);

  // ---- lighting (omni_light_lighting_draw.cpp) ----
  struct CListOptions {
    bool basePass = false;
    bool lightPass = false;
    bool shadowed = false;
    bool stencilShadowed = false;
  };
  void lightSet(const CRelationSet& set, bool shadowed);
  void drawList(const std::vector<CLightInfo*>& list, const CListOptions& options);
  void drawRelation(CLightInfo& info, const CListOptions& options);
  // Static geometry: through the light map's or the instance's entries; true when handled.
  bool fileStaticEntries(CLightInfo& info, bool stencilShadowed);
  void drawDeferred();
  void drawDeferredBasePasses();
  void drawDeferredShadowTerms();
  void drawDeferredLighting();
  void loadRelation(const CLightInfo& info);
  void drawLightMapEntries(bool shadowed);

  COmniLight& light;
  CSceneRenderContext& context;
  CScene& scene;
  Driver3D::IDriver& driver;
  CFrustum& camera;
  const int mode;
  const bool shadowsOnly;
  CRelationSet& live;
  CRelationSet& baked;
  CScreenRect lightRect;
};

}  // namespace Engine
