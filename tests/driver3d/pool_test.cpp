// The render-target pool: sizes, leases and returns, limits, refused requests and the report.
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "driver3d/render_target_pool.h"
#include "driver3d/texture.h"
#include "driver_fixture.h"
#include "tests/util/base/trace_capture.h"

namespace Driver3DTest {
namespace {

using namespace Driver3D;

// Gives each test a pool tied to the fixture's driver. The order matters at both ends: the driver
// must exist before the pool is linked to it, and the pool must be emptied before the driver is
// released.
class PoolTest : public DriverFixture {
 protected:
  void SetUp() override {
    DriverFixture::SetUp();
    pool.setDriver(driver.get());
  }
  void TearDown() override {
    // Targets still held by the pool would keep device objects alive, and the base class fails the
    // test if the device outlives the driver's release.
    pool.clear();
    DriverFixture::TearDown();
  }

  CRenderTargetPool pool;
};

TEST_F(PoolTest, ScreenSizedTargetsFollowTheScreen) {
  EXPECT_EQ(pool.allocScreenSizedRT(1, 0, false), nullptr);  // no screen size yet
  pool.setScreenSize(1280, 720);
  // The second argument is a level that halves the screen size each time, 1280 × 720 to 640 × 360
  // at level 1. The third swaps the sides, so level 2 gives 180 × 320 instead of 320 × 180.
  CTexture* half = pool.allocScreenSizedRT(1, 1, false);
  ASSERT_NE(half, nullptr);
  EXPECT_EQ(half->getWidth(), 640u);
  EXPECT_EQ(half->getHeight(), 360u);
  CTexture* swapped = pool.allocScreenSizedRT(1, 2, true);
  ASSERT_NE(swapped, nullptr);
  EXPECT_EQ(swapped->getWidth(), 180u);
  EXPECT_EQ(swapped->getHeight(), 320u);
  // Level 40 is more than the 32 bits of a width can be shifted by; the size has to stop at 1 and
  // not wrap or reach 0.
  CTexture* tiny = pool.allocScreenSizedRT(1, 40, false);
  ASSERT_NE(tiny, nullptr);
  EXPECT_EQ(tiny->getWidth(), 1u);

  pool.setScreenSize(64, 32);
  // The leased target is resized in place: the same pointer now measures 64 / 2 by 32 / 2. Its old
  // picture is gone, which it has to report.
  EXPECT_EQ(half->getWidth(), 32u);
  EXPECT_EQ(half->getHeight(), 16u);
  EXPECT_TRUE(half->isContentLost(true));

  // A free target of another level is not handed out for this one.
  EXPECT_TRUE(pool.freeRT(half));
  CTexture* level0 = pool.allocScreenSizedRT(1, 0, false);
  EXPECT_NE(level0, half);
  EXPECT_EQ(pool.allocScreenSizedRT(1, 1, false), half);
}

// Reports pixel shader 1.4 whatever the device can do, so the pool takes its path for old
// hardware.
class CShaderModel14Driver : public CDriverDX9 {
 public:
  const CDriverCaps& getCaps() override {
    // Copied into a member because the method returns a reference, which must stay valid after the
    // call.
    caps = CDriverDX9::getCaps();
    caps.pixelShaderMajor = 1;
    caps.pixelShaderMinor = 4;
    return caps;
  }

 private:
  CDriverCaps caps;
};

TEST(PoolShaderModelTest, ShaderModel14TargetsAreSquarePowersOfTwo) {
  auto driver = std::make_unique<CShaderModel14Driver>();
  // This driver is built directly instead of through createDriver(), so Direct3D is set up by hand
  // before create.
  driver->createDirect3D();
  driver->create(smallWindowedMode(), "pool", false, 0);
  {
    CRenderTargetPool pool;
    pool.setDriver(driver.get());
    pool.setScreenSize(1280, 720);
    CTexture* target = pool.allocScreenSizedRT(1, 1, false);
    ASSERT_NE(target, nullptr);
    // Level 1 of 1280 × 720 is 640 × 360. Neither side is a power of two, and both become 512, the
    // largest one that fits in 640.
    EXPECT_EQ(target->getWidth(), 512u);
    EXPECT_EQ(target->getHeight(), 512u);
  }
  // The inner block has destroyed the pool by now, so its targets go before the driver does.
  driver->release();
}

TEST_F(PoolTest, LeasesUpToSixteenPerList) {
  std::vector<CTexture*> leased;
  for (int i = 0; i < 16; ++i) {
    leased.push_back(pool.allocPow2RT2D(1, 4));
    ASSERT_NE(leased.back(), nullptr) << i;
  }
  // The seventeenth request is answered with null, not an exception: a full list is an ordinary
  // outcome, unlike the invalid requests tested below.
  EXPECT_EQ(pool.allocPow2RT2D(1, 4), nullptr);
  EXPECT_NE(pool.allocPow2RT2D(1, 8), nullptr);  // another list
  EXPECT_TRUE(pool.freeRT(leased[7]));
  // With the list full, the one target given back is the only one that can be handed out.
  EXPECT_EQ(pool.allocPow2RT2D(1, 4), leased[7]);
  EXPECT_EQ(leased[0]->getWidth(), 4u);
  EXPECT_EQ(leased[0]->getBufferType(), 1);
}

TEST_F(PoolTest, GivingBackTwiceOrWhatThePoolDoesNotHold) {
  CTexture* target = pool.allocPow2RT2D(1, 16);
  ASSERT_NE(target, nullptr);
  EXPECT_TRUE(pool.freeRT(target));
  // Capturing starts after the first, valid return, so just the lines of the refused ones are
  // seen.
  TraceTest::CTraceCapture trace;
  EXPECT_FALSE(pool.freeRT(target));
  EXPECT_EQ(trace.lines(), std::vector<std::string>{"Tried to free a render target twice !!"});

  Util::CSmartPtr<CTexture> stranger = driver->createRenderableTexture2D(1, 16, 16, "", false);
  EXPECT_FALSE(pool.freeRT(stranger));
  EXPECT_FALSE(pool.freeRT(nullptr));
  // Still one line: a stranger and null are turned down silently, and only the double return is
  // reported.
  EXPECT_EQ(trace.lines().size(), 1u);
}

TEST_F(PoolTest, ReturnedTargetsAreClampedAndLinear) {
  CTexture* target = pool.allocPow2RT2D(1, 8);
  target->setWrapU(1);
  target->setWrapV(2);
  target->setWrapW(3);
  target->setNearestSampling();
  ASSERT_TRUE(pool.freeRT(target));
  EXPECT_EQ(target->getWrapU(), 0);
  EXPECT_EQ(target->getWrapV(), 0);
  // A 2D target has its U and V wrapping put back to 0, while W keeps what the last user set.
  EXPECT_EQ(target->getWrapW(), 3);
  EXPECT_EQ(target->getMinFilter(), 1);
  EXPECT_EQ(target->getMagFilter(), 1);
  EXPECT_EQ(target->getMipFilter(), 1);

  CTexture* cube = pool.allocPow2RTCubic(1, 8);
  ASSERT_NE(cube, nullptr);
  EXPECT_EQ(cube->getWrapU(), 0);
  EXPECT_EQ(cube->getWrapW(), 0);
  EXPECT_TRUE(pool.freeRT(cube));
  EXPECT_EQ(pool.allocPow2RTCubic(1, 8), cube);
}

TEST_F(PoolTest, SquareScreenSizedTargetsGoBackToTheirOwnList) {
  pool.setScreenSize(256, 256);
  CTexture* target = pool.allocScreenSizedRT(1, 0, false);
  ASSERT_NE(target, nullptr);
  EXPECT_EQ(target->getWidth(), 256u);
  EXPECT_TRUE(pool.freeRT(target));
  // A 256 × 256 screen target looks just like a power-of-two one. If its return were sorted by
  // size, it would land in the wrong list and this request would get another texture.
  EXPECT_EQ(pool.allocScreenSizedRT(1, 0, false), target);
}

TEST_F(PoolTest, RequestsOutsideTheLimitsAreRefused) {
  const struct {
    int format;
    uint32_t size;
  } refused[] = {{28, 4}, {-1, 4}, {1, 0}, {1, 3}, {1, 2048}, {1, 0x80000000u}};
  for (const auto& r : refused) {
    EXPECT_THROW(pool.allocPow2RT2D(r.format, r.size), std::invalid_argument) << r.format;
    EXPECT_THROW(pool.allocPow2RTCubic(r.format, r.size), std::invalid_argument) << r.format;
    EXPECT_THROW(pool.reservePow2RT2D(r.format, r.size, 1), std::invalid_argument);
  }
  // No screen size is set here, which would give null for a valid format; the bad format must
  // throw all the same.
  EXPECT_THROW(pool.allocScreenSizedRT(28, 0, false), std::invalid_argument);
  // The highest format and the largest size are themselves allowed.
  EXPECT_NE(pool.allocPow2RT2D(27, 1024), nullptr);
}

TEST_F(PoolTest, ReserveMakesTargetsAndLeavesThemFree) {
  pool.reservePow2RT2D(1, 32, 3);
  // Three exist already, so asking for 40 more stops at 16 in all.
  pool.reservePow2RT2D(1, 32, 40);  // up to the list limit
  std::vector<CTexture*> all;
  pool.getAllRenderTargets(all);
  EXPECT_EQ(all.size(), 16u);
  // freeRT refuses a target that is free already, so false here means that reserving did not leave
  // it leased.
  for (CTexture* target : all) EXPECT_FALSE(pool.freeRT(target));  // all free already
}

TEST_F(PoolTest, LeasesGiveTheirTargetsBack) {
  CTexture* target = pool.allocPow2RT2D(1, 2);
  {
    // The lease takes over a target that is already leased and returns it when it goes out of
    // scope.
    CRenderTargetLease lease(&pool, target);
    EXPECT_EQ(lease.get(), target);
  }
  EXPECT_EQ(pool.allocPow2RT2D(1, 2), target);  // given back by the lease
  CRenderTargetLease lease(&pool, target);
  CTexture* other = pool.allocPow2RT2D(1, 2);
  // Resetting gives the old target back before the lease carries on with the new one, so the next
  // request finds the old one free.
  lease.reset(other);
  EXPECT_EQ(pool.allocPow2RT2D(1, 2), target);
  lease.release();
  EXPECT_EQ(lease.get(), nullptr);
  EXPECT_EQ(pool.allocPow2RT2D(1, 2), other);

  // A lease outlives its pool safely.
  auto shortLived = std::make_unique<CRenderTargetPool>();
  shortLived->setDriver(driver.get());
  CRenderTargetLease orphan(shortLived.get(), shortLived->allocPow2RT2D(1, 2));
  shortLived.reset();
  // The pool is already destroyed. The lease has to know that and just forget its target.
  orphan.release();
  EXPECT_EQ(orphan.get(), nullptr);
}

TEST_F(PoolTest, ListsTargetsInOrderAndReportsThemWhenCleared) {
  pool.setScreenSize(64, 64);
  CTexture* screen = pool.allocScreenSizedRT(1, 0, false);
  CTexture* cube = pool.allocPow2RTCubic(1, 2);
  CTexture* flat = pool.allocPow2RT2D(1, 2);
  CTexture* small = pool.allocPow2RT2D(1, 1);
  CTexture* fp16 = pool.allocPow2RT2D(24, 4);
  std::vector<CTexture*> all;
  pool.getAllRenderTargets(all);
  // The order does not depend on when each was allocated: for format 1 the screen-sized target
  // comes first, then flat ones by rising size, then the cube. Format 24 follows.
  EXPECT_EQ(all, (std::vector<CTexture*>{screen, small, flat, cube, fp16}));

  TraceTest::CTraceCapture trace;
  pool.clear();
  EXPECT_EQ(trace.lines(), (std::vector<std::string>{
                               "1 screen sized rt allocated for format : ColorBuffer",
                               "1 pow2 rt2D of size 1 allocated for format : ColorBuffer",
                               "1 pow2 rt2D of size 2 allocated for format : ColorBuffer",
                               "1 pow2 rt cubic of size 2 allocated for format : ColorBuffer",
                               "1 pow2 rt2D of size 4 allocated for format : unknown "
                               "CTexture::TBufferType value",
                           }));
  // The vector still holds the five old pointers, so finding it empty also shows that the call
  // replaces its contents.
  pool.getAllRenderTargets(all);
  EXPECT_TRUE(all.empty());
  EXPECT_EQ(pool.getScreenWidth(), -1);
  EXPECT_EQ(pool.allocPow2RT2D(1, 2), nullptr);  // the driver link is gone too
}

}  // namespace
}  // namespace Driver3DTest
