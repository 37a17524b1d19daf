// A stream reading an object made by class name sees the counted pointers inside it only when
// the class's size is known; without it, a failed read keeps what the object holds. Every class
// the libraries register must tell it.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "anim/track.h"
#include "driver3d/driver_textures.h"
#include "engine/register_classes.h"
#include "fxlib/register.h"
#include "sl/sl_stream.h"
#include "util/base/class_registry.h"

namespace {

TEST(RegisteredClasses, EveryLibraryClassTellsItsSize) {
  Anim::registerTrackClasses();
  Driver3D::registerTextureClasses();
  SL::registerClasses();
  Engine::registerClasses();
  FXLIB::registerLibraryClasses();
  const std::vector<std::string> names = Util::registeredClassNames();
  ASSERT_GT(names.size(), 100u);
  for (const std::string& name : names) {
    const std::unique_ptr<Util::IClassable> object(Util::createClassInstance(name));
    ASSERT_NE(object, nullptr) << name;
    EXPECT_GE(Util::registeredObjectSize(*object), sizeof(Util::IClassable)) << name;
  }
}

}  // namespace
