// The instance's side of its relations to lights.
#include <limits>

#include "engine/frustum.h"
#include "engine/instance.h"
#include "engine/layout.h"
#include "engine/light.h"
#include "engine/light_info.h"
#include "engine/scene.h"
#include "engine/scene_render_context.h"
#include "driver3d/driver.h"

namespace Engine {

namespace {

// Shared by every update; updates never run at the same time.
std::vector<CInstance*>& lightScratchList() {
  // The storage outlives each call, so its capacity is reused. It also keeps the pointers of the
  // last update, so a caller has to clear it first.
  static std::vector<CInstance*> list;
  return list;
}

}  // namespace

// Recurses through the whole subtree. The flag falls only when updateLightRelations runs to its
// end; its early return leaves it set.
void CInstance::markLightRelationsDirty() {
  lightRelationsDirty = 1;
  for (CInstance* child : children.get()) child->markLightRelationsDirty();
}

void CInstance::markRelatedLightsChanged() {
  for (CLightInfo* info = lightRelations; info; info = info->getNextOfInstance())
    info->getLight()->setLitInstancesChanged();
}

CLightInfo* CInstance::getIndirectLightInfo() const {
  for (CLightInfo* info = lightRelations; info; info = info->getNextOfInstance())
    if (info->hasIndirectLight()) return info;
  return nullptr;
}

void CInstance::clearLightInfoFlags() {
  for (CLightInfo* info = lightRelations; info; info = info->getNextOfInstance())
    info->clearFlags();
}

// Works by mark and sweep with two flags on the lights: wasRelated tells lights that already have
// a record here, stillTouching those that reach the box now. The last loops reset both, since the
// next instance's update reads the same flags.
void CInstance::updateLightRelations(CSceneRenderContext& context) {
  if (!isLightable() || !hasOpaquePart(context)) return;
  for (CLightInfo* info = lightRelations; info; info = info->getNextOfInstance()) {
    info->getLight()->setWasRelatedMark(true);
    info->clearFlags();
  }
  std::vector<CInstance*>& candidates = lightScratchList();
  candidates.clear();
  // The query appends and finds active, visible lights only, so the relation to a light that is
  // switched off ends below. The casts rely on this layout holding nothing but lights.
  if (scene && scene->getLightLayout())
    scene->getLightLayout()->getInstancesInBox(getAABBox(), candidates);
  for (CInstance* candidate : candidates) {
    CLight* light = static_cast<CLight*>(candidate);
    if (!light->intersects(getAABBox())) continue;
    if (!light->wasRelatedMark()) {
      CLightInfo* info = new CLightInfo;
      CLightInfo::link(info, this, light, lightRelations, light->getRelationsHead());
      if (!info->findLightMap() && light->isStatic() && isStatic()) {
        // Static pairs are lit through light maps only.
        info->unlink();
      } else {
        light->setLitInstancesChanged();
        light->onInstanceAdded(info);
      }
    }
    light->setStillTouchingMark(true);
  }
  for (CLightInfo* info = lightRelations; info;) {
    // Read before the record can be unlinked. Records made above are walked too, so a new light
    // gets onInstanceAdded and then onInstanceStillLit.
    CLightInfo* next = info->getNextOfInstance();
    CLight* light = info->getLight();
    if (!light->stillTouchingMark()) {
      light->onInstanceRemoved(info);
      info->unlink();
      light->setLitInstancesChanged();
    } else {
      light->onInstanceStillLit(info);
    }
    light->setWasRelatedMark(false);
    light->setStillTouchingMark(false);
    info = next;
  }
  // Lights whose new record was dropped at once still carry the mark of this pass.
  for (CInstance* candidate : candidates)
    static_cast<CLight*>(candidate)->setStillTouchingMark(false);
  lightRelationsDirty = 0;
}

bool CInstance::needsSilhouette(CSceneRenderContext& context) {
  if (!castsShadows()) return false;
  for (CLightInfo* info = lightRelations; info; info = info->getNextOfInstance()) {
    CLight* light = info->getLight();
    if (light->isVisibleInCurrentRender() &&
        CLight::isSilhouetteShadowMode(light->resolveShadowMode(context)))
      return true;
  }
  return false;
}

namespace {

struct CScreenBounds {
  // The bounds start inverted, so the first point added replaces all four.
  float minX = std::numeric_limits<float>::max(), minY = std::numeric_limits<float>::max();
  float maxX = -std::numeric_limits<float>::max(), maxY = -std::numeric_limits<float>::max();
  bool extended = false;

  void add(const Util::CVector& p) {
    minX = std::min(minX, p.x);
    minY = std::min(minY, p.y);
    maxX = std::max(maxX, p.x);
    maxY = std::max(maxY, p.y);
    extended = true;
  }
};

// Corner indices hold x in bit 4, y in bit 2 and z in bit 1. The ends of an edge differ in one
// bit: 1 and 3 differ by 2, an edge along y.
constexpr int BoxEdges[12][2] = {{0, 1}, {1, 3}, {3, 2}, {2, 0}, {0, 4}, {1, 5},
                                 {3, 7}, {2, 6}, {4, 5}, {5, 7}, {7, 6}, {6, 4}};

}  // namespace

// Clips the box's edges at the near plane and bounds the projected points. On false, rect is left
// untouched; on true, it is not clamped to the window.
bool CInstance::computeScreenRect(CSceneRenderContext& context, Util::CVector4& rect) {
  CFrustum* frustum = context.getFrustum();
  Driver3D::IDriver* driver = context.getDriver();
  if (!frustum || !driver) return false;
  const Util::CAABBox& box = getAABBox();
  const Util::CMatrix34& view = frustum->getViewMatrix();
  const float nearDist = frustum->getNear();
  Util::CVector viewCorners[8], projected[8];
  bool inFront[8];
  bool anyInFront = false;
  for (int i = 0; i < 8; ++i) {
    const Util::CVector corner((i & 4) ? box.max.x : box.min.x, (i & 2) ? box.max.y : box.min.y,
                               (i & 1) ? box.max.z : box.min.z);
    viewCorners[i] = view * corner;
    inFront[i] = viewCorners[i].z > nearDist;
    if (inFront[i]) {
      // Corners at or behind the near plane are never projected; their entries stay unread.
      driver->project(viewCorners[i], projected[i]);
      anyInFront = true;
    }
  }
  if (!anyInFront) return false;
  CScreenBounds bounds;
  for (const auto& edge : BoxEdges) {
    const int a = edge[0], b = edge[1];
    if (inFront[a] && inFront[b]) {
      bounds.add(projected[a]);
      bounds.add(projected[b]);
    } else if (inFront[a] != inFront[b]) {
      const Util::CVector& p = viewCorners[a];
      const Util::CVector& q = viewCorners[b];
      // The ends lie on different sides of the plane, so the divisor is never zero, whichever end
      // is in front. With near 1, p.z 3 and q.z -1, the factor is 2 / 4 = 0.5 and the cut lies at
      // z 1.
      const Util::CVector cut = p + (q - p) * ((p.z - nearDist) / (p.z - q.z));
      Util::CVector cutProjected;
      driver->project(cut, cutProjected);
      bounds.add(cutProjected);
      bounds.add(inFront[a] ? projected[a] : projected[b]);
    }
  }
  if (!bounds.extended) return false;
  // Maps -1..1 to 0..1, then flips y: bounds of 0 to 1 in y become 0.5 to 1, giving a top of 0 and
  // a height of 0.5.
  const float minX = 0.5f * bounds.minX + 0.5f, maxX = 0.5f * bounds.maxX + 0.5f;
  const float minY = 0.5f * bounds.minY + 0.5f, maxY = 0.5f * bounds.maxY + 0.5f;
  rect.set(minX, 1.0f - maxY, maxX - minX, maxY - minY);
  return true;
}

}  // namespace Engine
