// Cameras: their record, their box, the frustum that follows them and the animated look-at.
#include <gtest/gtest.h>

#include <memory>

#include "engine/camera.h"
#include "engine/register_classes.h"
#include "engine_test_util.h"
#include "util/base/class_registry.h"

namespace {

using Engine::CCamera;
using EngineTest::CBytes;
using EngineTest::translation;

// The arguments run in the order of setFrustum, top before bottom, whereas the record stores
// bottom first.
void expectFrustum(CCamera& camera, float l, float r, float t, float b, float n, float f) {
  Engine::CFrustum& frustum = camera.getFrustum();
  EXPECT_EQ(frustum.getLeft(), l);
  EXPECT_EQ(frustum.getRight(), r);
  EXPECT_EQ(frustum.getTop(), t);
  EXPECT_EQ(frustum.getBottom(), b);
  EXPECT_EQ(frustum.getNear(), n);
  EXPECT_EQ(frustum.getFar(), f);
}

void expectNear(const Util::CVector& a, const Util::CVector& b) {
  EXPECT_NEAR(a.x, b.x, 1e-5f);
  EXPECT_NEAR(a.y, b.y, 1e-5f);
  EXPECT_NEAR(a.z, b.z, 1e-5f);
}

TEST(Camera, DefaultsAndRegistration) {
  CCamera camera;
  expectFrustum(camera, -1, 1, 1, -1, 1, 1000);
  EXPECT_FALSE(camera.isRenderable());
  EXPECT_FALSE(camera.isLightable());

  // The lookup by name needs the classes registered first, and the object made must give back the
  // name it was made from.
  Engine::registerClasses();
  std::unique_ptr<Util::IClassable> made(Util::createClassInstance("CCamera"));
  ASSERT_NE(dynamic_cast<CCamera*>(made.get()), nullptr);
  std::string name;
  made->getClassName(name);
  EXPECT_EQ(name, "CCamera");
}

TEST(Camera, RecordStoresBottomBeforeTopAfterTheInstanceRecord) {
  CCamera camera;
  camera.setLocalMatrix(translation(1, 2, 3));
  camera.setName("Camera01");
  // Top 1 and bottom -1 differ in sign, so swapping them on writing or on reading is caught by the
  // byte comparison or by the values read back.
  camera.setFrustum(-2, 2, 1, -1, 0.5f, 100);
  const std::vector<uint8_t> bytes = EngineTest::writeRecord(camera);

  CBytes expected;
  expected.text("tsni").text("mrfx").matrix(translation(1, 2, 3)).str("Camera01");
  expected.u8(0).u8(0).u32(0).matrix(Util::CMatrix34::Identity).u32(0);
  expected.text("emac").f32(-2).f32(2).f32(-1).f32(1).f32(0.5f).f32(100);
  EXPECT_EQ(bytes, expected.bytes);

  CCamera back;
  EngineTest::readRecord(back, bytes);
  expectFrustum(back, -2, 2, 1, -1, 0.5f, 100);
  EXPECT_EQ(back.getName(), "Camera01");
  // Writing the camera just read must give the same bytes, which also covers the fields not
  // compared one by one.
  EXPECT_EQ(EngineTest::writeRecord(back), bytes);
}

TEST(Camera, BoxIsItsWorldPositionAndTheFrustumFollowsTheWorldMatrix) {
  Engine::CScene scene;
  EngineTest::installLayouts(scene);
  auto* parent = new EngineTest::CBoxInstance("parent");
  auto* camera = new CCamera;
  parent->addChild(camera);
  scene.addInstance(parent);
  parent->setLocalMatrix(translation(10, 0, 0));
  camera->setLocalMatrix(translation(0, 2, 3));
  scene.updateWorldMatrices();

  // A camera has no extent, so both corners are its world position: (10, 0, 0) from the parent
  // plus (0, 2, 3) of its own. The frustum must take the same position.
  const Util::CAABBox& box = camera->getAABBox();
  expectNear(box.getMin(), Util::CVector(10, 2, 3));
  expectNear(box.getMax(), Util::CVector(10, 2, 3));
  expectNear(camera->getFrustum().getMatrix().getTrans(), Util::CVector(10, 2, 3));
}

TEST(Camera, AnimationAimsFromPosAtTargetPos) {
  struct Case {
    const char* what;
    Util::CVector pos, target;
    float roll;
    Util::CVector i, j, k;
  };
  // The third axis is the direction from pos to target: (4, 2, 3) - (1, 2, 3) scales to (1, 0, 0).
  // The first is up crossed with it: (0, 1, 0) x (1, 0, 0) = (0, 0, -1). Looking straight up, that
  // product is zero.
  const Case cases[] = {
      {"along +z", {0, 0, 0}, {0, 0, 5}, 0.0f, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
      {"along +x from elsewhere", {1, 2, 3}, {4, 2, 3}, 0.0f, {0, 0, -1}, {0, 1, 0}, {1, 0, 0}},
      // Straight up: the up vector gives no direction and the fallback takes over.
      {"straight up", {0, 0, 0}, {0, 7, 0}, 0.0f, {1, 0, 0}, {0, 0, -1}, {0, 1, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CCamera camera;
    camera.setAnimated(true);
    auto* animable = dynamic_cast<CCamera::CAnimCamera*>(camera.getAnimable());
    ASSERT_NE(animable, nullptr);
    animable->Pos.Value = c.pos;
    animable->TargetPos.Value = c.target;
    animable->Roll.Value = c.roll;
    animable->FOV.Value = 3.0f;  // bound, but the frustum keeps its values
    animable->applyValues();
    const Util::CMatrix34& m = camera.getMatrix();
    expectNear(m.getTrans(), c.pos);
    expectNear(m.getI(), c.i);
    expectNear(m.getJ(), c.j);
    expectNear(m.getK(), c.k);
    expectFrustum(camera, -1, 1, 1, -1, 1, 1000);
  }
}

TEST(Camera, RollTurnsTheOtherWay) {
  CCamera camera;
  camera.setAnimated(true);
  auto* animable = static_cast<CCamera::CAnimCamera*>(camera.getAnimable());
  animable->TargetPos.Value = Util::CVector(0, 0, 1);
  // A roll of 0.5 must match setLookAt with -0.5, since the animated value turns the opposite way
  // to the angle the matrix takes.
  animable->Roll.Value = 0.5f;
  animable->applyValues();
  Util::CMatrix34 expected;
  expected.setLookAt(Util::CVector(0, 0, 0), Util::CVector(0, 0, 1), -0.5f, Util::CVector(0, 1, 0),
                     Util::CVector(0, 0, 1));
  expectNear(camera.getMatrix().getI(), expected.getI());
  expectNear(camera.getMatrix().getJ(), expected.getJ());
  // The y part should be about sin 0.5 = 0.48 in size. Without this check, two matrices that both
  // ignored the roll would still pass.
  EXPECT_GT(std::abs(camera.getMatrix().getI().y), 0.1f);
}

}  // namespace
