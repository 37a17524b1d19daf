/*
 * Tests how the driver keeps track of the objects that depend on its device and of its event
 * listeners. Small fake objects write each hook they receive into one shared log, so the order
 * across objects can be compared as a whole. A lost device makes the driver call the release
 * hooks, a reset the recreate hooks, and its own release the detach hooks. Registered objects are
 * held by plain pointer, so each must leave the registry or be detached before it dies.
 */
#include <string>
#include <vector>

#include "driver_fixture.h"

namespace Driver3DTest {
namespace {

using Driver3D::CDriverDX9;
using Driver3D::EDeviceObjectKind;
using Driver3D::IDriver;

// Writes each hook it gets into a shared log.
class CLoggingObject : public Driver3D::IDeviceObject {
 public:
  // The log is held by reference and must outlive the object.
  CLoggingObject(std::string objectName, std::vector<std::string>& sharedLog)
      : name(std::move(objectName)), log(sharedLog) {}
  void releaseDeviceObjects() override { log.push_back("release " + name); }
  void recreateDeviceObjects() override { log.push_back("recreate " + name); }
  void detachFromDriver() override { log.push_back("detach " + name); }

  std::string name;
  std::vector<std::string>& log;
};

// Leaves the registry, and dies, when the driver lets it go.
class CSelfDeletingObject final : public Driver3D::IDeviceObject {
 public:
  // Registers itself on construction and must be made with new, because detaching deletes it. The
  // counter is a reference, so it can still be read after the object has gone.
  CSelfDeletingObject(CDriverDX9& owner, int& deletedCount) : driver(owner), deleted(deletedCount) {
    driver.registerDeviceObject(EDeviceObjectKind::VertexShader, this);
  }
  ~CSelfDeletingObject() {
    // This runs inside the driver's own walk over the registry, as detachFromDriver leads straight
    // here.
    driver.unregisterDeviceObject(EDeviceObjectKind::VertexShader, this);
    ++deleted;
  }
  void releaseDeviceObjects() override {}
  void recreateDeviceObjects() override {}
  void detachFromDriver() override { delete this; }

  CDriverDX9& driver;
  int& deleted;
};

using RegistryTest = DriverFixture;

TEST_F(RegistryTest, RegistersEachObjectOnce) {
  std::vector<std::string> log;
  CLoggingObject font("font", log);
  dx9().registerDeviceObject(EDeviceObjectKind::Font, &font);
  dx9().registerDeviceObject(EDeviceObjectKind::Font, &font);
  dx9().registerDeviceObject(EDeviceObjectKind::Font, nullptr);
  EXPECT_EQ(dx9().getNumDeviceObjects(EDeviceObjectKind::Font), 1u);
  EXPECT_TRUE(dx9().isDeviceObjectRegistered(EDeviceObjectKind::Font, &font));
  // Each kind keeps its own list, so an object is known just under the kind it was registered
  // with.
  EXPECT_FALSE(dx9().isDeviceObjectRegistered(EDeviceObjectKind::IndexBuffer, &font));

  device()->simulateDeviceLoss();
  driver->checkDeviceState();
  // One entry despite two registrations: a duplicate would be released twice.
  EXPECT_EQ(log, std::vector<std::string>{"release font"});

  dx9().unregisterDeviceObject(EDeviceObjectKind::Font, &font);
  EXPECT_EQ(dx9().getNumDeviceObjects(EDeviceObjectKind::Font), 0u);
  // The device is still lost, so this check would call the release hook again if the font were
  // still listed.
  driver->checkDeviceState();
  EXPECT_EQ(log.size(), 1u);
}

TEST_F(RegistryTest, WalksTheKindsInOrder) {
  std::vector<std::string> log;
  CLoggingObject query("query", log), font("font", log), buffer("buffer", log),
      target("target", log), shader("shader", log), second("second target", log);
  // Registered in an order unlike the expected one, with the query first although it comes last in
  // the walk. The two targets show that objects of one kind keep their order of registration.
  dx9().registerDeviceObject(EDeviceObjectKind::OcclusionQuery, &query);
  dx9().registerDeviceObject(EDeviceObjectKind::Font, &font);
  dx9().registerDeviceObject(EDeviceObjectKind::VertexBuffer, &buffer);
  dx9().registerDeviceObject(EDeviceObjectKind::RenderTarget2D, &target);
  dx9().registerDeviceObject(EDeviceObjectKind::PixelShader, &shader);
  dx9().registerDeviceObject(EDeviceObjectKind::RenderTarget2D, &second);

  device()->simulateDeviceLoss();
  driver->checkDeviceState();
  driver->resetDevice();
  // The logging objects are locals, so they are detached here while they still exist; the
  // fixture's own release comes after they are gone.
  driver->release();
  // Takes the names by value, since it rewrites them and inKindOrder is needed three times.
  auto each = [](const std::string& hook, std::vector<std::string> names) {
    for (std::string& name : names) name = hook + " " + name;
    return names;
  };
  const std::vector<std::string> inKindOrder = {"shader", "target", "second target",
                                                "buffer", "font",   "query"};
  std::vector<std::string> expected = each("release", inKindOrder);
  // The reset checks the device once more before it resets it.
  const std::vector<std::string> again = each("release", inKindOrder);
  expected.insert(expected.end(), again.begin(), again.end());
  // Fonts come after the buffers, queries once the window is in place.
  const std::vector<std::string> recreated = each("recreate", inKindOrder);
  expected.insert(expected.end(), recreated.begin(), recreated.end());
  // Release lets go of shaders and queries before targets, buffers and fonts.
  const std::vector<std::string> detached =
      each("detach", {"shader", "query", "target", "second target", "buffer", "font"});
  expected.insert(expected.end(), detached.begin(), detached.end());
  // Six objects with two releases, one recreate and one detach each make 24 entries, compared in
  // full so that an extra or missing call shows as well.
  EXPECT_EQ(log, expected);
}

TEST_F(RegistryTest, ObjectsMayLeaveTheRegistryWhileItIsWalked) {
  int deleted = 0;
  new CSelfDeletingObject(dx9(), deleted);
  new CSelfDeletingObject(dx9(), deleted);
  driver->release();
  // Each object removes itself during the walk. A walk that simply stepped on to the next position
  // would pass over the second one and leave this at 1.
  EXPECT_EQ(deleted, 2);
  EXPECT_EQ(dx9().getNumDeviceObjects(EDeviceObjectKind::VertexShader), 0u);
}

class CCountingListener : public IDriver::IDrvEventListener {
 public:
  void onTextureCreated() override { ++textures; }
  void onDriverVertexBufferCreated() override { ++buffers; }
  int textures = 0, buffers = 0;
};

TEST_F(RegistryTest, ListenersAreToldOnceEach) {
  CCountingListener first, second;
  // The listener interface can be used as it is: its hooks have empty bodies, so a listener
  // overrides just those it wants.
  IDriver::IDrvEventListener silent;
  driver->addEventListener(&first);
  driver->addEventListener(&first);
  driver->addEventListener(&second);
  driver->addEventListener(&silent);
  EXPECT_TRUE(driver->hasEventListener(&first));

  dx9().notify(&IDriver::IDrvEventListener::onTextureCreated);
  dx9().notify(&IDriver::IDrvEventListener::onDriverVertexBufferCreated);
  // CCountingListener does not override this hook, so the call must reach the default without
  // changing a count.
  dx9().notify(&IDriver::IDrvEventListener::onCubeTextureUploaded);
  EXPECT_EQ(first.textures, 1);
  EXPECT_EQ(first.buffers, 1);
  EXPECT_EQ(second.textures, 1);

  driver->removeEventListener(&first);
  EXPECT_FALSE(driver->hasEventListener(&first));
  EXPECT_TRUE(driver->hasEventListener(&second));
  dx9().notify(&IDriver::IDrvEventListener::onTextureCreated);
  // The removed listener stays at 1 while the other goes on to 2. A single removal suffices
  // although it was added twice.
  EXPECT_EQ(first.textures, 1);
  EXPECT_EQ(second.textures, 2);
  // Removing a listener that has already left must be accepted.
  driver->removeEventListener(&first);
}

}  // namespace
}  // namespace Driver3DTest
