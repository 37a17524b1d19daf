#include <string>

#include "driver_fixture.h"

namespace Driver3DTest {
namespace {

TEST(DriverTypeTest, NamesEachType) {
  struct Case {
    int type;
    const char* name;
  };
  for (const Case& c : {Case{0, "Direct3D"}, Case{1, "OpenGL"}, Case{2, "UnknwowDriverType"},
                        Case{-1, "UnknwowDriverType"}})
    EXPECT_EQ(Driver3D::driverTypeToString(c.type), c.name) << c.type;
}

using DriverFrameTest = DriverFixture;

TEST_F(DriverFrameTest, ClearedBackBufferReadsBackInTheClearColour) {
  driver->beginScene();
  driver->clear(Driver3D::IDriver::ClearColour | Driver3D::IDriver::ClearDepth,
                Util::CRGBA(200, 100, 50, 255), 1.0f, 0);
  driver->endScene();
  const std::vector<uint32_t> pixels = readBackBuffer();
  ASSERT_EQ(pixels.size(), size_t(FixtureWidth * FixtureHeight));
  for (uint32_t pixel : pixels) ASSERT_EQ(pixel, 0xFFC86432u);
  driver->present();
  EXPECT_EQ(driver->getFrameCount(), 1u);
}

}  // namespace
}  // namespace Driver3DTest
