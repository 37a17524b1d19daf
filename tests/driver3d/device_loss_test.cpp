/*
 * Checks how a Direct3D 9 driver carries registered objects through a device loss, a reset and its
 * own release. Fake objects register with the driver and count its callbacks: checkDeviceState
 * reports the loss and has them let go, resetDevice has them made again, and release detaches
 * them. Objects made directly on the device stay unknown to the driver, which is how the tests
 * provoke a failed reset or a device still in use. Other tests compare the leak report in the
 * trace with live objects held on purpose, and check the counting behind it.
 */
#include <functional>
#include <string>
#include <vector>

#include "driver_fixture.h"
#include "platform/d3dx/font.h"
#include "platform/gfx/resource.h"
#include "tests/util/base/trace_capture.h"

namespace Driver3DTest {
namespace {

using Driver3D::CDriverDX9;
using Driver3D::EDeviceObjectKind;
using Driver3D::IDriver;

// A device object as the other driver areas make them: it holds one default-pool device
// object, which blocks a device reset while it lives.
class CFakeDeviceObject : public Driver3D::IDeviceObject {
 public:
  using TMake = std::function<gfx::Unknown*(gfx::Device&)>;

  // The object is made before it is registered, so the driver's callbacks find it complete. The
  // driver is handed this address, so the fake must stay in place while registered.
  CFakeDeviceObject(CDriverDX9& owner, EDeviceObjectKind objectKind, TMake maker)
      : driver(&owner), kind(objectKind), make(std::move(maker)) {
    object = make(*driver->getDevice());
    driver->registerDeviceObject(kind, this);
  }
  ~CFakeDeviceObject() {
    gfx::safeRelease(object);
    // After a detach the pointer is null and there is nothing to unregister from, so a fake may
    // outlive the driver's release.
    if (driver) driver->unregisterDeviceObject(kind, this);
  }

  void releaseDeviceObjects() override {
    ++releases;
    // safeRelease also nulls the pointer, which the tests check and which makes a second release,
    // here or in the destructor, do nothing.
    gfx::safeRelease(object);
  }
  void recreateDeviceObjects() override {
    ++recreations;
    // Overwrites the pointer without releasing it, so releaseDeviceObjects must have run first or
    // the old object would stay alive and block the next reset.
    object = make(*driver->getDevice());
  }
  void detachFromDriver() override {
    ++detaches;
    gfx::safeRelease(object);
    // Keeps the destructor from unregistering with a driver that has already let go of this
    // object.
    driver = nullptr;
  }

  // Null once detached; not owned.
  CDriverDX9* driver;
  EDeviceObjectKind kind;
  TMake make;
  gfx::Unknown* object = nullptr;
  int releases = 0, recreations = 0, detaches = 0;
};

// A font keeps its object and only lets go of its video memory while the device is lost.
class CFakeFont : public Driver3D::IDeviceObject {
 public:
  explicit CFakeFont(CDriverDX9& owner) : driver(&owner) {
    d3dx::Font::create(driver->getDevice(), 16, false, "ARIAL", &font);
    driver->registerDeviceObject(EDeviceObjectKind::Font, this);
  }
  ~CFakeFont() {
    gfx::safeRelease(font);
    if (driver) driver->unregisterDeviceObject(EDeviceObjectKind::Font, this);
  }
  void releaseDeviceObjects() override {
    ++releases;
    // The pointer is kept, unlike in CFakeDeviceObject, so recreateDeviceObjects wakes the same
    // font instead of making another.
    if (font) font->onLostDevice();
  }
  void recreateDeviceObjects() override {
    ++recreations;
    if (font) font->onResetDevice();
  }
  void detachFromDriver() override {
    gfx::safeRelease(font);
    driver = nullptr;
  }

  CDriverDX9* driver;
  d3dx::Font* font = nullptr;
  int releases = 0, recreations = 0;
};

// The caller owns the returned reference. The pointer starts null so that a creation that yields
// nothing can be caught by the tests' null checks.
gfx::Unknown* makeRenderTarget(gfx::Device& device) {
  gfx::Texture* texture = nullptr;
  device.createTexture(16, 16, 1, gfx::Usage::RenderTarget, gfx::Format::A8R8G8B8,
                       gfx::Pool::Default, &texture);
  return texture;
}

gfx::Unknown* makeVertexBuffer(gfx::Device& device) {
  gfx::VertexBuffer* buffer = nullptr;
  device.createVertexBuffer(256, gfx::Usage::WriteOnly, 0, gfx::Pool::Default, &buffer);
  return buffer;
}

gfx::Unknown* makeQuery(gfx::Device& device) {
  gfx::Query* query = nullptr;
  device.createQuery(gfx::QueryType::Occlusion, &query);
  return query;
}

// Lines of the trace from the first one that starts with `first`, `count` of them.
std::vector<std::string> linesFrom(const TraceTest::CTraceCapture& trace, const std::string& first,
                                   size_t count) {
  // rfind with position 0 tests only the start of a line. The end is clamped: a match at index 5
  // of 8 lines with a count of 12 gives the last 3, so a report cut short fails the comparison
  // instead of reading past the end.
  const std::vector<std::string> all = trace.lines();
  for (size_t i = 0; i < all.size(); ++i)
    if (all[i].rfind(first, 0) == 0)
      return std::vector<std::string>(all.begin() + long(i),
                                      all.begin() + long(std::min(all.size(), i + count)));
  return {};
}

bool traced(const TraceTest::CTraceCapture& trace, const std::string& text) {
  for (const std::string& line : trace.lines())
    if (line.find(text) != std::string::npos) return true;
  return false;
}

class DeviceLossTest : public DriverFixture {};

TEST_F(DeviceLossTest, AHealthyDeviceIsUsableAndReleasesNothing) {
  CFakeDeviceObject target(dx9(), EDeviceObjectKind::RenderTarget2D, makeRenderTarget);
  EXPECT_EQ(driver->checkDeviceState(), IDriver::DeviceUsable);
  driver->resetDevice();
  // Both counters at 0 show that a reset asked of a usable device leaves its objects alone.
  EXPECT_EQ(target.releases, 0);
  EXPECT_EQ(target.recreations, 0);
  EXPECT_NE(target.object, nullptr);
}

TEST_F(DeviceLossTest, LossReleasesEveryRegisteredObjectAndResetMakesThemAgain) {
  CFakeDeviceObject texture(dx9(), EDeviceObjectKind::RenderTarget2D, makeRenderTarget);
  CFakeDeviceObject buffer(dx9(), EDeviceObjectKind::VertexBuffer, makeVertexBuffer);
  CFakeDeviceObject query(dx9(), EDeviceObjectKind::OcclusionQuery, makeQuery);
  CFakeFont font(dx9());
  // A null object here would let the later checks for a released pointer pass without a release.
  ASSERT_TRUE(texture.object && buffer.object && query.object && font.font);

  device()->simulateDeviceLoss();
  // The first check after the loss reports it and has the objects released; the next one reports
  // that the device waits for a reset.
  EXPECT_EQ(driver->checkDeviceState(), IDriver::DeviceLost);
  for (CFakeDeviceObject* object : {&texture, &buffer, &query}) {
    EXPECT_EQ(object->releases, 1);
    EXPECT_EQ(object->object, nullptr);
  }
  EXPECT_EQ(font.releases, 1);

  // Releasing again while the device waits for its reset is harmless.
  EXPECT_EQ(driver->checkDeviceState(), IDriver::DeviceNeedsReset);
  driver->resetDevice();
  for (CFakeDeviceObject* object : {&texture, &buffer, &query}) {
    EXPECT_EQ(object->recreations, 1);
    EXPECT_NE(object->object, nullptr);
  }
  EXPECT_EQ(font.recreations, 1);
  EXPECT_EQ(driver->checkDeviceState(), IDriver::DeviceUsable);

  // The device draws again.
  driver->clear(IDriver::ClearColour, Util::CRGBA(0, 0, 255, 255), 1.0f, 0);
  // Blue with full alpha, 0, 0, 255, 255 as RGBA, reads back as 0xFF0000FF because the pixel is
  // ordered alpha, red, green, blue.
  for (uint32_t pixel : readBackBuffer()) ASSERT_EQ(pixel, 0xFF0000FFu);
  EXPECT_EQ(driver->getBackBufferWidth(), uint32_t(FixtureWidth));
}

TEST_F(DeviceLossTest, AFailedResetIsReportedAndRecreatesNothing) {
  CFakeDeviceObject texture(dx9(), EDeviceObjectKind::RenderTarget2D, makeRenderTarget);
  // Nobody registered this one, so it still blocks the reset.
  gfx::Unknown* forgotten = makeVertexBuffer(*device());
  ASSERT_NE(forgotten, nullptr);

  device()->simulateDeviceLoss();
  EXPECT_EQ(driver->checkDeviceState(), IDriver::DeviceLost);
  {
    // The capture covers just this reset, so the message found can't come from an earlier step.
    TraceTest::CTraceCapture trace;
    driver->resetDevice();
    EXPECT_TRUE(traced(trace, "Couldn't reset the D3D device"));
  }
  EXPECT_EQ(texture.recreations, 0);
  EXPECT_EQ(texture.object, nullptr);
  // A failed reset leaves the driver waiting, so the same call can be tried again once the
  // blocking object is gone.
  EXPECT_EQ(driver->checkDeviceState(), IDriver::DeviceNeedsReset);

  gfx::safeRelease(forgotten);
  driver->resetDevice();
  EXPECT_EQ(texture.recreations, 1);
  EXPECT_NE(texture.object, nullptr);
  EXPECT_EQ(driver->checkDeviceState(), IDriver::DeviceUsable);
}

TEST_F(DeviceLossTest, ReleaseDetachesEveryObject) {
  CFakeDeviceObject texture(dx9(), EDeviceObjectKind::RenderTarget2D, makeRenderTarget);
  CFakeDeviceObject query(dx9(), EDeviceObjectKind::OcclusionQuery, makeQuery);
  driver->release();
  for (CFakeDeviceObject* object : {&texture, &query}) {
    EXPECT_EQ(object->detaches, 1);
    EXPECT_EQ(object->driver, nullptr);
  }
  // The fakes are still alive here, so the zero comes from the driver emptying its list, not from
  // their destructors.
  EXPECT_EQ(dx9().getNumDeviceObjects(EDeviceObjectKind::RenderTarget2D), 0u);
  EXPECT_EQ(dx9().getDevice(), nullptr);
}

// Stops before the number, so a report with a wrong first count is still found and shows up as a
// difference.
const char* const LeakReportStart = "Num tex Rsc Left = ";

// The report with every count 0 but the fonts and the vertex buffers given.
std::vector<std::string> leakReport(int fonts, const std::vector<uint32_t>& vertexBuffers) {
  // Text, spacing and order must match the driver's trace exactly. There are ten fixed lines plus
  // one for each live vertex buffer, placed right after their count: two buffers give 12 lines.
  std::vector<std::string> lines = {
      "Num tex Rsc Left = 0",
      "Num tex_drv_info    Rsc Left = 0",
      "Num vertex_shader   Rsc Left = 0",
      "Num pixel_shader    Rsc Left = 0",
      "Num shared_vertex_shader   Rsc Left = 0",
      "Num shared_pixel_shader    Rsc Left = 0",
      "Num vertex_buffer   Rsc Left = " + std::to_string(vertexBuffers.size()),
  };
  for (uint32_t number : vertexBuffers)
    lines.push_back("VB " + std::to_string(number) + " was not freed");
  lines.push_back("Num index_buffer    Rsc Left = 0");
  lines.push_back("Num font\t\t     Rsc Left = " + std::to_string(fonts));
  lines.push_back("Num occlusion query Rsc Left = 0");
  return lines;
}

TEST_F(DeviceLossTest, ReleaseReportsNoLeaksWhenEverythingWasFreed) {
  TraceTest::CTraceCapture trace;
  driver->release();
  const std::vector<std::string> expected = leakReport(0, {});
  EXPECT_EQ(linesFrom(trace, LeakReportStart, expected.size()), expected);
}

TEST_F(DeviceLossTest, ReleaseReportsWhatWasNotFreed) {
  struct CFontObject {
    Driver3D::CLiveObject<Driver3D::ELiveObject::Font> live;
  };
  // These three stay alive across the release, so the report must show one font and two vertex
  // buffers, listed by ascending number.
  auto font = std::make_unique<CFontObject>();
  auto first = std::make_unique<Driver3D::CVertexBufferNumber>();
  auto second = std::make_unique<Driver3D::CVertexBufferNumber>();
  TraceTest::CTraceCapture trace;
  driver->release();
  const std::vector<std::string> expected = leakReport(1, {first->get(), second->get()});
  EXPECT_EQ(linesFrom(trace, LeakReportStart, expected.size()), expected);
}

TEST(LiveObjectTest, CountsFollowConstructionAndDestruction) {
  // Compared with a starting count, so objects already alive elsewhere don't matter.
  const int before = Driver3D::liveObjectCount(Driver3D::ELiveObject::OcclusionQuery);
  {
    Driver3D::CLiveObject<Driver3D::ELiveObject::OcclusionQuery> first;
    // A copy counts as an object of its own, hence two more than before.
    Driver3D::CLiveObject<Driver3D::ELiveObject::OcclusionQuery> copy = first;
    EXPECT_EQ(Driver3D::liveObjectCount(Driver3D::ELiveObject::OcclusionQuery), before + 2);
  }
  EXPECT_EQ(Driver3D::liveObjectCount(Driver3D::ELiveObject::OcclusionQuery), before);

  Driver3D::CVertexBufferNumber a;
  auto b = std::make_unique<Driver3D::CVertexBufferNumber>();
  // A copy takes a fresh number instead of sharing the one it was copied from, so the order is a,
  // b, c.
  const Driver3D::CVertexBufferNumber c = a;
  EXPECT_LT(a.get(), b->get());
  EXPECT_LT(b->get(), c.get());
  // Read before the reset, since b is null afterwards.
  const uint32_t gone = b->get();
  b.reset();
  const std::vector<uint32_t> live = Driver3D::liveVertexBufferNumbers();
  EXPECT_TRUE(std::is_sorted(live.begin(), live.end()));
  EXPECT_EQ(std::count(live.begin(), live.end(), gone), 0);
  EXPECT_EQ(std::count(live.begin(), live.end(), a.get()), 1);
  EXPECT_EQ(std::count(live.begin(), live.end(), c.get()), 1);
}

// A leaked default-pool object makes the reset back to a window fail when a fullscreen driver
// is released.
class FullscreenReleaseTest : public DriverFixture {
 protected:
  // Changes only the fullscreen flag, so release has to bring the device back to a window, which
  // is a reset that a leaked object can block.
  Driver3D::CDisplayMode mode() const override {
    Driver3D::CDisplayMode fullscreen = smallWindowedMode();
    fullscreen.fullscreen = true;
    return fullscreen;
  }
};

TEST_F(FullscreenReleaseTest, AFailedResetToAWindowIsThrownAfterEverythingIsReleased) {
  // The leaked object is freed only at the end of the test, so the device may still be in use
  // after release.
  allowDeviceToOutliveRelease();
  gfx::Unknown* leaked = makeRenderTarget(*device());
  // Caught by hand to compare the message. FAIL returns from the test, so the checks below run
  // only after the exception.
  try {
    driver->release();
    FAIL() << "no exception";
  } catch (const std::exception& error) {
    EXPECT_STREQ(error.what(), "Couldn't reset the D3D device");
  }
  // Device and window must be gone even though release threw: the error may not cut the clean-up
  // short.
  EXPECT_EQ(dx9().getDevice(), nullptr);
  EXPECT_EQ(static_cast<Driver3D::CDrvWndWin*>(driver->getWindow())->window, nullptr);
  gfx::safeRelease(leaked);
}

TEST_F(FullscreenReleaseTest, TheDestructorNeverThrows) {
  allowDeviceToOutliveRelease();
  gfx::Unknown* leaked = makeRenderTarget(*device());
  TraceTest::CTraceCapture trace;
  // Destroys the driver itself, unlike resetDevice. The failure that release throws must end up in
  // the trace here.
  EXPECT_NO_THROW(driver.reset());
  EXPECT_TRUE(traced(trace, "Couldn't reset the D3D device"));
  gfx::safeRelease(leaked);
}

// In a window there is no mode to go back to, so the leaked buffer leads to a trace message
// instead of an exception, and its last release must still work without the driver's device.
TEST_F(DeviceLossTest, ADeviceObjectLeftAfterReleaseCanStillBeFreed) {
  allowDeviceToOutliveRelease();
  gfx::Unknown* leaked = makeVertexBuffer(*device());
  TraceTest::CTraceCapture trace;
  driver->release();
  EXPECT_TRUE(traced(trace, "The D3D device is still in use after release"));
  EXPECT_EQ(static_cast<Driver3D::CDrvWndWin*>(driver->getWindow())->window, nullptr);
  gfx::safeRelease(leaked);
}

TEST_F(FullscreenReleaseTest, ReleaseReturnsToAWindow) {
  EXPECT_NO_THROW(driver->release());
  EXPECT_FALSE(driver->isFullscreen());
  EXPECT_EQ(driver->getDisplayMode().width, 100);
  EXPECT_EQ(driver->getDisplayMode().height, 100);
}

}  // namespace
}  // namespace Driver3DTest
