// Environment probes: their records, the mirror rectangle, view ids, hidden users, and the
// viewport and render-target helpers their renders use.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver3d/driver.h"
#include "driver3d/render_targets_scope.h"
#include "engine/probe.h"
#include "engine/scene.h"
#include "scene_render_fixture.h"

namespace {

using EngineTest::CBytes;

class ProbeTest : public EngineTest::SceneRenderFixture {};

// The instance record of an unnamed instance at the identity, as CInstance writes it.
CBytes& instanceRecord(CBytes& bytes) {
  // Appends in place and returns the same buffer, so a caller can put its own tag in front and its
  // own fields behind, as the light mask flag is added below.
  bytes.text("tsni").text("mrfx").matrix(Util::CMatrix34::Identity).str("");
  return bytes.u8(0).u8(0).u32(0).matrix(Util::CMatrix34::Identity).u32(0);
}

TEST_F(ProbeTest, ModelRecordsAreByteExactAndReadBack) {
  Engine::CCubicProbe cubic("sphere");
  cubic.setPooled(true);
  cubic.setFaceSize(64);
  cubic.setBlurPasses(2);
  const std::vector<uint8_t> cubicBytes = EngineTest::writeRecord(cubic);
  // Comparing the bytes before reading them back matters: a field written and read in the same
  // wrong order would survive the round trip but not this check. The order is pooled flag, face
  // size, blur passes, key.
  EXPECT_EQ(cubicBytes, CBytes().u8(1).u32(64).u32(2).str("sphere").bytes);
  Engine::CCubicProbe cubicBack;
  EngineTest::readRecord(cubicBack, cubicBytes);
  EXPECT_TRUE(cubicBack.isPooled());
  EXPECT_EQ(cubicBack.getFaceSize(), 64);
  EXPECT_EQ(cubicBack.getBlurPasses(), 2);
  EXPECT_EQ(cubicBack.getKey(), "sphere");

  Engine::CPlanarProbe planar("mirror");
  planar.setSize(4.0f, 2.0f);
  const std::vector<uint8_t> planarBytes = EngineTest::writeRecord(planar);
  EXPECT_EQ(planarBytes, CBytes().f32(4.0f).f32(2.0f).str("mirror").bytes);
  // Held by a smart pointer rather than on the stack, because the instance made from it below
  // refers back to its model.
  Util::CSmartPtr<Engine::CPlanarProbe> planarBack = new Engine::CPlanarProbe;
  EngineTest::readRecord(*planarBack, planarBytes);
  EXPECT_EQ(planarBack->getWidth(), 4.0f);
  EXPECT_EQ(planarBack->getHeight(), 2.0f);

  // The instance made by the model spans half the extents either way.
  Engine::CInstance* made = planarBack->createInstance();
  // The scene gets the instance before the cast is asserted, so a failed assertion, which leaves
  // the test at once, does not leave the instance without a holder.
  scene.addInstance(made);
  auto* mirror = dynamic_cast<Engine::CPlanarProbeInstance*>(made);
  ASSERT_NE(mirror, nullptr);
  // Width 4 and height 2 give half extents 2 and 1: x runs from -2 to 2, z from 1 to -1, and y
  // stays 0. The corners are compared in order, going round the rectangle.
  const std::vector<Util::CVector> expected = {{-2, 0, 1}, {2, 0, 1}, {2, 0, -1}, {-2, 0, -1}};
  EXPECT_EQ(mirror->getCorners(), expected);
}

TEST_F(ProbeTest, CubicRecordWithAFaceSizeNoMapCanHaveIsRefused) {
  struct CCase {
    bool pooled;
    int32_t size;
    bool accepted;
  };
  // An unpooled size need only be positive, so 96 passes. A pooled one must also be a power of two
  // no larger than the pool takes: 96 and 2048 fail, 1024 and 1 pass.
  const CCase cases[] = {{false, 0, false}, {false, -128, false}, {false, 96, true},
                         {true, 96, false}, {true, 2048, false},  {true, 1024, true},
                         {true, 1, true}};
  for (const CCase& c : cases) {
    // The size is written as unsigned, so -128 goes out as its 32-bit pattern and the reader has
    // to see the sign again to refuse it.
    const std::vector<uint8_t> bytes =
        CBytes().u8(c.pooled).u32(uint32_t(c.size)).u32(0).str("").bytes;
    Engine::CCubicProbe probe;
    if (c.accepted) {
      EXPECT_NO_THROW(EngineTest::readRecord(probe, bytes)) << c.size;
    } else {
      EXPECT_THROW(EngineTest::readRecord(probe, bytes), Util::EStreamFormatException) << c.size;
    }
  }
}

TEST_F(ProbeTest, InstanceRecordsCarryTheirTagsAndTheLightMaskFlag) {
  Engine::CCubicProbeInstance cubic;
  cubic.setLightMaskEnabled(true);
  CBytes cubicExpected;
  cubicExpected.text("rpbc");
  // The instance record sits between the probe's tag and its flag. The cubic probe has no version
  // byte of its own here, unlike the planar one below.
  instanceRecord(cubicExpected).u8(1);
  const std::vector<uint8_t> cubicBytes = EngineTest::writeRecord(cubic);
  EXPECT_EQ(cubicBytes, cubicExpected.bytes);
  Engine::CCubicProbeInstance cubicBack;
  EngineTest::readRecord(cubicBack, cubicBytes);
  EXPECT_TRUE(cubicBack.isLightMaskEnabled());

  Engine::CPlanarProbeInstance planar;
  CBytes planarExpected;
  planarExpected.text("brpp").u8(0);
  instanceRecord(planarExpected).u8(0);
  EXPECT_EQ(EngineTest::writeRecord(planar), planarExpected.bytes);

  // A version above the one known is refused.
  std::vector<uint8_t> newer = planarExpected.bytes;
  // The tag takes bytes 0 to 3, so index 4 is the version byte that follows it.
  newer[4] = 1;
  Engine::CPlanarProbeInstance refused;
  EXPECT_ANY_THROW(EngineTest::readRecord(refused, newer));
}

TEST_F(ProbeTest, CubicExtraDataHoldsNoLightAsIdZero) {
  Engine::CCubicProbeInstance cubic;
  Util::CMemoryStream out(true);
  cubic.serialExtra(out);
  // The instance extra data (version 0, no links), version 1, then a null pointer.
  EXPECT_EQ(out.getBuffer(), CBytes().u8(0).u32(0).u8(1).id(0).bytes);
  // The constructor flag sets the direction, true for writing and false for reading, so the bytes
  // move to a second stream.
  Util::CMemoryStream in(false);
  in.setBuffer(out.getBuffer());
  Engine::CCubicProbeInstance back;
  back.serialExtra(in);
  EXPECT_EQ(back.getLight(), nullptr);
}

TEST_F(ProbeTest, ProbesArePointsHideTheirUsersAndKeepOneViewId) {
  Engine::CCubicProbeInstance* probe = new Engine::CCubicProbeInstance;
  scene.addInstance(probe);
  Util::CMatrix34 placed = Util::CMatrix34::Identity;
  placed.t = Util::CVector(1, 2, 3);
  probe->setLocalMatrix(placed);
  // The box is expected in world space, so the world matrix is brought up to date with the new
  // local one before the box is asked for.
  probe->updateWorldMatrix();
  Util::CAABBox box;
  probe->computeAABBox(box);
  // Minimum and maximum are the same point: a probe's box has a place but no extent.
  EXPECT_EQ(box.getMin(), Util::CVector(1, 2, 3));
  EXPECT_EQ(box.getMax(), Util::CVector(1, 2, 3));
  EXPECT_FALSE(probe->isRenderable());

  EngineTest::CQuadInstance* user = addQuad(EngineTest::unlitDesc(1, 1, 1));
  // The user list is filled by hand here. hideUsers goes by this list, and the same call with
  // false undoes the hiding.
  probe->getUsers().emplace_back(user, 0);
  probe->hideUsers(true);
  EXPECT_TRUE(user->isHidden());
  probe->hideUsers(false);
  EXPECT_FALSE(user->isHidden());

  auto* mirror = new Engine::CPlanarProbeInstance;
  scene.addInstance(mirror);
  const int32_t id = mirror->getViewId();
  EXPECT_NE(id, -1);
  EXPECT_NE(id, scene.getCurrentViewId());
  // The second call must return the id handed out first; a fresh id at each call would make one
  // mirror look like several views.
  EXPECT_EQ(mirror->getViewId(), id);
}

TEST(ViewportTest, EdgesGrowOverlapAndIntersect) {
  Driver3D::CViewport a;
  // The arguments are left, right, top, bottom, not a corner and a size.
  a.setEdges(0.25f, 0.75f, 0.5f, 1.0f);
  EXPECT_FLOAT_EQ(a.x, 0.25f);
  EXPECT_FLOAT_EQ(a.getRight(), 0.75f);
  EXPECT_FLOAT_EQ(a.y, 0.5f);
  EXPECT_FLOAT_EQ(a.getBottom(), 1.0f);
  // Each side moves out by the amount, so a size grows by twice that: the width goes from 0.5 to
  // 0.5 + 2 × 0.25 = 1. Nothing is clamped; the bottom edge ends at 1.25.
  a.grow(0.25f);
  EXPECT_FLOAT_EQ(a.x, 0.0f);
  EXPECT_FLOAT_EQ(a.width, 1.0f);
  EXPECT_FLOAT_EQ(a.y, 0.25f);
  EXPECT_FLOAT_EQ(a.height, 1.0f);

  Driver3D::CViewport whole, corner;
  corner.setEdges(0.5f, 2.0f, -1.0f, 0.25f);
  // A default viewport covers 0 to 1 both ways. The overlap with x 0.5 to 2 and y -1 to 0.25 is x
  // 0.5 to 1 and y 0 to 0.25, and it replaces the viewport the call is made on.
  ASSERT_TRUE(whole.intersect(corner));
  EXPECT_FLOAT_EQ(whole.x, 0.5f);
  EXPECT_FLOAT_EQ(whole.width, 0.5f);
  EXPECT_FLOAT_EQ(whole.y, 0.0f);
  EXPECT_FLOAT_EQ(whole.height, 0.25f);

  // Rectangles that only touch do not overlap, either way round, and stay as they were.
  Driver3D::CViewport left, right;
  left.setEdges(0.0f, 0.5f, 0.0f, 1.0f);
  right.setEdges(0.5f, 1.0f, 0.0f, 1.0f);
  EXPECT_FALSE(left.overlaps(right));
  EXPECT_FALSE(right.overlaps(left));
  EXPECT_FALSE(left.intersect(right));
  EXPECT_FLOAT_EQ(left.width, 0.5f);
}

TEST_F(ProbeTest, RenderTargetsScopeRestoresTheTargetsFound) {
  Driver3D::IDriver& device = *context.getDriver();
  Driver3D::CRenderTargets before;
  device.getRenderTargets(before);
  Driver3D::CRenderTargetPool& pool = context.getRenderTargetPool();
  Driver3D::CRenderTargetLease colour(&pool,
                                      pool.allocPow2RT2D(Driver3D::CTexture::ColorBuffer, 16));
  ASSERT_NE(colour.get(), nullptr);
  {
    // The scope has to start before the target is changed, since what it puts back at the closing
    // brace is what it found here.
    Driver3D::CRenderTargetsScope scope(device);
    device.setRenderTarget(colour.get(), nullptr, 0);
    Driver3D::CRenderTargets inside;
    device.getRenderTargets(inside);
    // Shows that the change took hold; otherwise the checks after the block would pass with
    // nothing restored.
    EXPECT_EQ(inside.colour[0].get(), colour.get());
  }
  Driver3D::CRenderTargets after;
  device.getRenderTargets(after);
  EXPECT_EQ(after.colour[0].get(), before.colour[0].get());
  EXPECT_EQ(after.depth.get(), before.depth.get());
}

}  // namespace
