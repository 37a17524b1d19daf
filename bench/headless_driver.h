#pragma once
// A small headless driver for benchmarks that start the driver once per iteration.
#include <cstdint>
#include <memory>
#include <vector>

#include "driver3d/driver.h"
#include "util/stream/memory_stream.h"

namespace Bench {

inline std::unique_ptr<Driver3D::IDriver> makeDriver(const char* title, int width = 64,
                                                     int height = 48) {
  std::unique_ptr<Driver3D::IDriver> driver(Driver3D::createDriver());
  Driver3D::CDisplayMode mode;
  mode.width = width;
  mode.height = height;
  driver->create(mode, title, false, 0);
  return driver;
}

inline void releaseDriver(std::unique_ptr<Driver3D::IDriver>& driver) {
  driver->release();
  driver.reset();
}

// The shader cache stream a new driver holds after fill has run on it.
template <class TFill>
std::vector<uint8_t> writtenShaderCache(const char* title, TFill fill) {
  std::unique_ptr<Driver3D::IDriver> driver = makeDriver(title);
  fill(*driver);
  Util::CMemoryStream stream(true);
  driver->serialShaderCache(stream);
  std::vector<uint8_t> written = stream.getBuffer();
  releaseDriver(driver);
  return written;
}

inline void readShaderCache(Driver3D::IDriver& driver, const std::vector<uint8_t>& bytes) {
  Util::CMemoryStream stream(false);
  stream.setBuffer(bytes);
  driver.serialShaderCache(stream);
}

}  // namespace Bench
