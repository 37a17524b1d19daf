// Bones: their record, their world box and their wire box.
#include <gtest/gtest.h>

#include "driver3d/driver_fixture.h"
#include "engine/bone.h"
#include "engine/frustum.h"
#include "engine/register_classes.h"
#include "engine_test_util.h"
#include "util/base/class_registry.h"

namespace {

using EngineTest::translation;

TEST(Bone, RecordIsTheInstanceRecordThenTheLocalBox) {
  // Reading creates the object from the class name in the record, so the classes must be
  // registered first.
  Engine::registerClasses();
  Engine::CBone bone;
  bone.setName("Bip01 Spine.");
  bone.setLocalMatrix(translation(1, 2, 3));
  bone.setLocalBox(Util::CAABBox(Util::CVector(-1, -2, -3), Util::CVector(4, 5, 6)));

  Util::CMemoryStream instanceOnly(true);
  // The qualified call bypasses the bone's own serial and measures just the base part, so the
  // total can be checked whatever size the instance record has.
  bone.Engine::CInstance::serial(instanceOnly);
  Util::CMemoryStream out(true);
  Engine::CInstance* written = &bone;
  out.serialPtr(written);
  // Id, the class named (0, length, name), the instance record and six floats.
  EXPECT_EQ(out.getBuffer().size(), 1 + 2 + 5 + instanceOnly.getBuffer().size() + 24);

  Util::CMemoryStream in(false);
  in.setBuffer(out.getBuffer());
  Engine::CInstance* read = nullptr;
  in.serialPtr(read);
  // Ownership is taken before the checks, because a failing ASSERT leaves the function at once.
  std::unique_ptr<Engine::CInstance> owner(read);
  auto* back = dynamic_cast<Engine::CBone*>(read);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->getName(), "Bip01 Spine.");
  EXPECT_EQ(back->getMatrix(), bone.getMatrix());
  EXPECT_EQ(back->getLocalBox().min, Util::CVector(-1, -2, -3));
  EXPECT_EQ(back->getLocalBox().max, Util::CVector(4, 5, 6));
  EXPECT_EQ(in.getBytesLeft(), 0u);
}

TEST(Bone, WorldBoxFollowsTheWorldMatrixAndBonesTakeNoPart) {
  Engine::CScene scene;
  EngineTest::installLayouts(scene);
  auto* parent = new Engine::CBone;
  auto* bone = new Engine::CBone;
  parent->setLocalMatrix(translation(10, 0, 0));
  Util::CMatrix34 turn = translation(0, 1, 0);
  // The turn maps (x, y) to (-y, x). The later box from (0, 0) to (2, 1) therefore spans x -1 to 0
  // and y 0 to 2, and the world position (10, 1) moves it to x 9 to 10 and y 1 to 3.
  turn.m = Util::CMatrix3(0, -1, 0, 1, 0, 0, 0, 0, 1);  // a quarter turn about z
  bone->setLocalMatrix(turn);
  scene.addInstance(parent);
  scene.addInstance(bone);
  parent->addChild(bone);
  scene.updateWorldMatrices();

  // An empty box at the origin is a point at the bone's world position.
  EXPECT_EQ(bone->getAABBox().min, Util::CVector(10, 1, 0));
  EXPECT_EQ(bone->getAABBox().max, Util::CVector(10, 1, 0));

  // The box changes after the matrix update, and the next getAABBox has to show it without another
  // updateWorldMatrices.
  bone->setLocalBox(Util::CAABBox(Util::CVector(0, 0, 0), Util::CVector(2, 1, 1)));
  const Util::CAABBox& box = bone->getAABBox();
  EXPECT_NEAR(box.min.x, 9.0f, 1e-5f);
  EXPECT_NEAR(box.min.y, 1.0f, 1e-5f);
  EXPECT_NEAR(box.min.z, 0.0f, 1e-5f);
  EXPECT_NEAR(box.max.x, 10.0f, 1e-5f);
  EXPECT_NEAR(box.max.y, 3.0f, 1e-5f);
  EXPECT_NEAR(box.max.z, 1.0f, 1e-5f);

  EXPECT_FALSE(bone->isRenderable());
  EXPECT_FALSE(bone->isLightable());
}

class BoneDrawTest : public Driver3DTest::DriverFixture {};

TEST_F(BoneDrawTest, WireBoxIsGreenAtTheWorldPlacement) {
  Engine::CFrustum frustum;
  frustum.setParams(Engine::CFrustum::CParams());
  Engine::CSceneRenderContext context;
  context.setDriver(driver.get());
  context.setFrustum(&frustum);
  driver->setProjectionMatrix(frustum.getParams().buildProjectionMatrix());
  driver->setViewMatrix(frustum.getViewMatrix());

  Engine::CScene scene;
  EngineTest::installLayouts(scene);
  auto* bone = new Engine::CBone;
  bone->setLocalMatrix(translation(0, 0, 5));
  bone->setLocalBox(Util::CAABBox(Util::CVector(-1, -1, -1), Util::CVector(1, 1, 1)));
  scene.addInstance(bone);
  scene.updateWorldMatrices();

  driver->clear(Driver3D::IDriver::ClearColour | Driver3D::IDriver::ClearDepth,
                Util::CRGBA(0, 0, 0, 255), 1.0f, 0);
  driver->beginScene();
  bone->drawWireframe(context);
  driver->endScene();
  Util::CMatrix34 model;
  driver->getModelMatrix(model);
  // The wire box is placed by using the bone's world matrix as the model matrix, which stays set
  // on the driver after drawing.
  EXPECT_EQ(model, bone->getWorldMatrix());
  int green = 0, other = 0;
  for (uint32_t pixel : readBackBuffer()) {
    // Alpha is masked off so that cleared pixels are skipped. A green pixel needs its green byte
    // above 0x80 with red and blue at zero; a dimmer or mixed colour lands in other.
    if ((pixel & 0x00FFFFFFu) == 0) continue;
    if ((pixel & 0x0000FF00u) > 0x00008000u && (pixel & 0x00FF00FFu) == 0)
      ++green;
    else
      ++other;
  }
  EXPECT_GT(green, 20);
  EXPECT_EQ(other, 0);
  context.setDriver(nullptr);
}

}  // namespace
