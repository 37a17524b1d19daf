/*
 * Checks the view frustum and the linear layout that is queried with it. The first tests fix the
 * conventions: corner order, outward planes, projection rows, mirroring and the narrower frustum
 * cut through a polygon. The fixture then puts small boxes into a scene and asks the scene's
 * instance layout which of them a frustum or a box reaches. Frustum space looks along +z, and the
 * default window makes the side planes |x| = z and |y| = z, from which most expected numbers
 * follow.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "engine/frustum.h"
#include "engine_test_util.h"

namespace {

using Engine::CFrustum;
using Engine::CInstance;
using EngineTest::CBoxInstance;
using EngineTest::translation;

// The tolerance is absolute and applies to each component, so callers choose it by the size of
// their coordinates.
void expectNear(const Util::CVector& a, const Util::CVector& b, float tolerance) {
  EXPECT_NEAR(a.x, b.x, tolerance);
  EXPECT_NEAR(a.y, b.y, tolerance);
  EXPECT_NEAR(a.z, b.z, tolerance);
}

// A frustum stays empty until it is given parameters, so tests that need a usable one start here.
CFrustum defaultFrustum() {
  CFrustum frustum;
  frustum.setParams(CFrustum::CParams());
  return frustum;
}

// Near corners come first, then far, each as left-top, left-bottom, right-bottom, right-top. The
// far corners are the near ones scaled by far / near: -0.1 * 1000 / 0.1 = -1000.
TEST(Frustum, DefaultsAndCornerOrder) {
  CFrustum frustum;
  EXPECT_TRUE(frustum.isEmpty());
  frustum.setParams(CFrustum::CParams());
  EXPECT_FLOAT_EQ(frustum.getLeft(), -0.1f);
  EXPECT_FLOAT_EQ(frustum.getFar(), 1000.0f);
  const std::vector<Util::CVector>& p = frustum.getVolume().getPoints();
  ASSERT_EQ(p.size(), 8u);
  const Util::CVector expected[8] = {
      {-0.1f, 0.1f, 0.1f}, {-0.1f, -0.1f, 0.1f}, {0.1f, -0.1f, 0.1f}, {0.1f, 0.1f, 0.1f},
      {-1000, 1000, 1000}, {-1000, -1000, 1000}, {1000, -1000, 1000}, {1000, 1000, 1000}};
  for (int i = 0; i < 8; ++i) expectNear(p[i], expected[i], 1e-2f);
}

TEST(Frustum, PlanesPointOutInTheirOrder) {
  CFrustum frustum;
  // The arguments are left, right, top, bottom, near, far. The window is lopsided so that swapped
  // sides would show: at z = 10 it spans x from -10 to 20 and y from -5 to 10.
  frustum.setParams(-1, 2, 1, -0.5f, 1, 100);
  const std::vector<Util::CPlane>& planes = frustum.getVolume().getPlanes();
  ASSERT_EQ(planes.size(), 6u);
  const Util::CVector inside(0.2f, 0.1f, 10);
  for (const Util::CPlane& plane : planes) EXPECT_LT(plane.distance(inside), 0.0f);
  // One point just beyond each plane, in plane order: near, far, top, bottom, left, right.
  const Util::CVector beyond[6] = {{0, 0, 0.5f}, {0, 0, 150},  {0, 20, 10},
                                   {0, -10, 10}, {-20, 0, 10}, {30, 0, 10}};
  // Each point must lie outside its own plane and inside the other five; this pins the plane order
  // as well as the direction of the normals.
  for (int i = 0; i < 6; ++i) {
    EXPECT_GT(planes[i].distance(beyond[i]), 0.0f) << i;
    for (int j = 0; j < 6; ++j) {
      if (j == i) continue;
      EXPECT_LT(planes[j].distance(beyond[i]), 0.0f) << i << " vs " << j;
    }
  }
}

TEST(Frustum, ProjectionRows) {
  const Util::CMatrix4 symmetric = CFrustum::CParams().buildProjectionMatrix();
  EXPECT_FLOAT_EQ(symmetric(0, 0), 1.0f);
  EXPECT_FLOAT_EQ(symmetric(0, 2), 0.0f);
  EXPECT_FLOAT_EQ(symmetric(1, 2), 0.0f);
  EXPECT_FLOAT_EQ(symmetric(3, 2), 1.0f);
  EXPECT_FLOAT_EQ(symmetric(3, 3), 0.0f);
  CFrustum::CParams p;
  // Width is 4 and height 3, so m(0, 0) = 2 * 1 / 4 and m(0, 2) = -(3 - 1) / 4. The depth row is
  // 11 / 10 and -11 / 10, which after division by z gives (1.1 - 1.1) / 1 = 0 and (12.1 - 1.1) /
  // 11 = 1.
  p.set(-1, 3, 2, -1, 1, 11);
  const Util::CMatrix4 m = p.buildProjectionMatrix();
  EXPECT_FLOAT_EQ(m(0, 0), 0.5f);
  EXPECT_FLOAT_EQ(m(0, 2), -0.5f);
  EXPECT_FLOAT_EQ(m(1, 1), 2.0f / 3.0f);
  EXPECT_FLOAT_EQ(m(1, 2), -1.0f / 3.0f);
  EXPECT_FLOAT_EQ(m(2, 2), 1.1f);
  EXPECT_FLOAT_EQ(m(2, 3), -1.1f);
  // Depth 0 on the near plane, 1 on the far plane.
  for (float z : {1.0f, 11.0f}) EXPECT_NEAR((m(2, 2) * z + m(2, 3)) / z, z == 1 ? 0 : 1, 1e-6f);
}

// The mirrored placement maps y to -y - 5, which is its own inverse, so the view translation is -5
// after the reflection just as it was before.
TEST(Frustum, ReflectMirrorsThePlacementAndViewMatrixFollows) {
  CFrustum frustum = defaultFrustum();
  frustum.setMatrix(translation(0, 5, 0));
  EXPECT_EQ(frustum.getViewMatrix().getTrans(), Util::CVector(0, -5, 0));
  frustum.reflect(Util::CPlane(Util::CVector(0, 1, 0), 0));
  EXPECT_EQ(frustum.getMatrix().getTrans(), Util::CVector(0, -5, 0));
  EXPECT_EQ(frustum.getMatrix().m(1, 1), -1.0f);
  EXPECT_EQ(frustum.getViewMatrix().getTrans(), Util::CVector(0, -5, 0));
}

// Four corners in order around a rectangle facing the z axis, at depth z in frustum space.
std::vector<Util::CVector> square(float x0, float x1, float y0, float y1, float z) {
  return {{x0, y0, z}, {x1, y0, z}, {x1, y1, z}, {x0, y1, z}};
}

// Seen from the eye, the square at z = 5 reaches 1 / 5 to each side, so the portal's cone is only
// 2 wide to each side at z = 10.
TEST(Frustum, PortalThroughAPolygon) {
  CFrustum source = defaultFrustum();
  source.setMatrix(translation(0, 0, -10));
  std::vector<Util::CVector> polygon = square(-1, 1, -1, 1, 5);
  // The portal keeps its own placement: here the source's.
  CFrustum portal;
  portal.setMatrix(source.getMatrix());
  Util::CPlane outPlane;
  portal.setFromPortal(source, polygon, outPlane);
  ASSERT_FALSE(portal.isEmpty());
  EXPECT_EQ(portal.getVolume().getPlanes().size(), 6u);
  EXPECT_EQ(portal.getVolume().getPoints().size(), 8u);
  EXPECT_FLOAT_EQ(portal.getFar(), 1000.0f);
  // The plane is carried into world space: z = 5 in frustum space is z = -5 in the world.
  EXPECT_NEAR(std::fabs(outPlane.distance(Util::CVector(3, 3, -5))), 0.0f, 1e-5f);
  Engine::CVolume& volume = portal.getVolume();
  // Boxes given in frustum space, tested in the world.
  const auto box = [](float x, float y, float z) {
    // The box is tiny and stands in for a point. The shift by -10 is the source's placement: z =
    // 10 in frustum space becomes z = 0 in the world.
    return Util::CAABBox(Util::CVector(x, y, z - 10),
                         Util::CVector(x + 0.01f, y + 0.01f, z - 10 + 0.01f));
  };
  EXPECT_TRUE(volume.intersectsBox(box(0, 0, 10)));     // behind the portal, in its cone
  EXPECT_FALSE(volume.intersectsBox(box(0, 0, 2)));     // between eye and portal
  EXPECT_FALSE(volume.intersectsBox(box(30, 0, 10)));   // beside the cone
  EXPECT_FALSE(volume.intersectsBox(box(0, 0, 1100)));  // beyond the far plane
}

TEST(Frustum, PortalOutsideTheSourceIsEmpty) {
  CFrustum source = defaultFrustum();
  // Starts out non-empty, so an empty result can only come from the call.
  CFrustum portal = defaultFrustum();
  Util::CPlane outPlane;
  // At z = 5 the source sees x only up to 5, so a polygon from 50 to 60 misses it.
  std::vector<Util::CVector> beside = square(50, 60, -1, 1, 5);
  portal.setFromPortal(source, beside, outPlane);
  EXPECT_TRUE(portal.isEmpty());
  std::vector<Util::CVector> behind = square(-1, 1, -1, 1, -5);
  Util::CVector4 rect;
  // Made usable again, since the previous case left it empty.
  portal = defaultFrustum();
  portal.setFromPortalWithMargin(source, behind, 0.1f, rect, outPlane);
  EXPECT_TRUE(portal.isEmpty());
  CFrustum emptySource;
  std::vector<Util::CVector> inside = square(-1, 1, -1, 1, 5);
  portal.setFromPortal(emptySource, inside, outPlane);
  EXPECT_TRUE(portal.isEmpty());
}

TEST(Frustum, PortalWithMarginCoversTheWidenedWindow) {
  CFrustum source = defaultFrustum();
  const float margin = 0.1f;
  // At z = 5 the polygon reaches far past the source's window, so the result is bounded by the
  // widened window and not by the polygon.
  std::vector<Util::CVector> whole = square(-100, 100, -100, 100, 5);
  CFrustum portal;
  Util::CVector4 rect;
  Util::CPlane outPlane;
  portal.setFromPortalWithMargin(source, whole, margin, rect, outPlane);
  ASSERT_FALSE(portal.isEmpty());
  // The rectangle is x, y, width, height as fractions of the source's window, with y counted down
  // from the top. The margin takes at least half its size off the left and top and adds at least
  // its whole size to the extent.
  EXPECT_LE(rect.x, -margin / 2);
  EXPECT_LE(rect.y, -margin / 2);
  EXPECT_GE(rect.z, 1 + margin);
  EXPECT_GE(rect.w, 1 + margin);
  EXPECT_FLOAT_EQ(portal.getLeft(), -0.1f * (1 + margin));

  // In x / z the source's window runs from -1 to 1, so x = (0 + 1) / 2 = 0.5, y = (1 - 0.1) / 2 =
  // 0.45 and both extents are 0.1 / 2 = 0.05.
  std::vector<Util::CVector> small = square(0, 1, 0, 1, 10);  // window [0, 0.1]^2
  portal.setFromPortalWithMargin(source, small, 0.0f, rect, outPlane);
  EXPECT_NEAR(rect.x, 0.5f, 1e-5f);
  EXPECT_NEAR(rect.y, 0.45f, 1e-5f);
  EXPECT_NEAR(rect.z, 0.05f, 1e-5f);
  EXPECT_NEAR(rect.w, 0.05f, 1e-5f);
}

// ---- layouts ----

class LayoutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EngineTest::installLayouts(scene);
    frustum.setParams(CFrustum::CParams());
  }
  // World matrices are refreshed after each add because the instance's box is built from its world
  // position. The returned pointer stays in the scene; tests don't delete it.
  CBoxInstance* add(const std::string& name, float x, float y, float z) {
    auto* instance = new CBoxInstance(name, 0.01f);
    instance->setLocalMatrix(translation(x, y, z));
    scene.addInstance(instance);
    scene.updateWorldMatrices();
    return instance;
  }
  // The list starts with a null entry that no expected result contains: a frustum query must
  // replace the old contents, whereas box queries append.
  std::vector<CInstance*> visible(bool sky) {
    std::vector<CInstance*> out{nullptr};
    EngineTest::instanceLayoutOf(scene).getVisibleInstances(frustum, out, sky);
    return out;
  }
  Engine::CScene scene;
  CFrustum frustum;
};

// At z = 10 the side planes stand at 10, so the four boxes at 100 each fail one of them. Results
// come in the order of adding.
TEST_F(LayoutTest, FrustumQueryForNormalAndSkyRenders) {
  auto* ahead = add("ahead", 0, 0, 10);
  auto* tooNear = add("near", 0, 0, 0.05f);
  auto* tooFar = add("far", 0, 0, 2000);
  add("right", 100, 0, 10);
  add("left", -100, 0, 10);
  add("top", 0, 100, 10);
  add("bottom", 0, -100, 10);
  EXPECT_EQ(visible(false), std::vector<CInstance*>{ahead});
  // A sky render tests every side plane and neither the near nor the far plane.
  EXPECT_EQ(visible(true), (std::vector<CInstance*>{ahead, tooNear, tooFar}));
  // One notification for each of the two queries that found it.
  EXPECT_EQ(ahead->visibleCalls, 2);
}

// Both instances stand at the same place inside the frustum, so only the active flag and the time
// can tell them apart.
TEST_F(LayoutTest, InactiveAndOutOfIntervalInstancesAreSkipped) {
  auto* inactive = add("inactive", 0, 0, 10);
  inactive->setActive(false);
  auto* timed = add("timed", 0, 0, 10);
  timed->setVisibilityIntervals({{100, 200}});
  const Util::CAABBox everything(Util::CVector(-50, -50, -50), Util::CVector(50, 50, 50));
  std::vector<CInstance*> out;
  EngineTest::instanceLayoutOf(scene).getInstancesInBox(everything, out);
  EXPECT_EQ(out, std::vector<CInstance*>{timed});  // time unset: every interval passes
  // 50 lies before the interval 100 to 200 and 150 within it. The query with no time set has to
  // come before this call.
  scene.setTime(50);
  EXPECT_TRUE(visible(false).empty());
  scene.setTime(150);
  EXPECT_EQ(visible(false), std::vector<CInstance*>{timed});
  EXPECT_EQ(inactive->visibleCalls, 0);
}

TEST_F(LayoutTest, BoxQueriesAppendAndRemovalTakesOneEntry) {
  auto* a = add("a", 0, 0, 0);
  add("b", 10, 0, 0);
  const Util::CAABBox box(Util::CVector(-1, -1, -1), Util::CVector(1, 1, 1));
  Engine::CLinearLayout& layout = EngineTest::instanceLayoutOf(scene);
  std::vector<CInstance*> out;
  layout.getInstancesInBox(box, out);
  layout.getInstancesInBox(box, out);
  EXPECT_EQ(out, (std::vector<CInstance*>{a, a}));
  // The scene has already put the instance into the layout, so this makes a second entry. A count
  // of 1 after one removal needs both the duplicate to be kept and a single entry to be taken;
  // otherwise 0 would remain.
  layout.addInstance(a);
  layout.removeInstance(a);
  EXPECT_EQ(std::count(layout.getInstances().begin(), layout.getInstances().end(), a), 1);
}

}  // namespace
