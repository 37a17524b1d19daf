#pragma once
// Small geometry for driver draw tests: coloured rectangles in pixel coordinates of the
// fixture's back buffer (an orthographic projection with y growing downwards).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "driver3d/driver.h"
#include "driver3d/vertex_buffer.h"
#include "driver3d/vertex_data.h"
#include "driver3d/vertex_format.h"
#include "platform/system/debug_output.h"
#include "util/math/rgba.h"

namespace Driver3DTest {

constexpr uint32_t ColouredVertex = Driver3D::VertexPosition | Driver3D::VertexDiffuse;

struct CColouredVertex {
  float x, y, z;
  Util::CRGBA colour;
};

// Corners left-top, right-top, right-bottom, left-bottom: clockwise on screen.
inline std::vector<CColouredVertex> rectangle(float left, float top, float right, float bottom,
                                              Util::CRGBA colour, float z = 0.5f) {
  return {{left, top, z, colour},
          {right, top, z, colour},
          {right, bottom, z, colour},
          {left, bottom, z, colour}};
}

// The same corners in the order drawQuads expects: left-top, left-bottom, right-bottom,
// right-top, so that its two triangles are clockwise on screen.
inline std::vector<CColouredVertex> quad(float left, float top, float right, float bottom,
                                         Util::CRGBA colour, float z = 0.5f) {
  return {{left, top, z, colour},
          {left, bottom, z, colour},
          {right, bottom, z, colour},
          {right, top, z, colour}};
}

inline std::unique_ptr<Driver3D::IVertexBuffer> makeVertices(
    Driver3D::IDriver& driver, const std::vector<CColouredVertex>& vertices,
    uint32_t usage = Driver3D::BufferUsageStatic) {
  std::unique_ptr<Driver3D::IVertexBuffer> buffer(
      driver.createVertexBuffer(ColouredVertex, static_cast<uint32_t>(vertices.size()), usage));
  if (!buffer) return buffer;
  void* memory = usage == Driver3D::BufferUsageDynamic
                     ? buffer->lockDynamic(static_cast<uint32_t>(vertices.size()))
                     : buffer->lock(Driver3D::LockNormal);
  if (memory) {
    auto* out = static_cast<CColouredVertex*>(memory);
    for (size_t i = 0; i < vertices.size(); ++i) out[i] = vertices[i];
    buffer->unlock();
  }
  return buffer;
}

// 16-bit indices of the given values, written through a lock fitting the usage.
inline std::unique_ptr<Driver3D::IIndexBuffer> makeIndices(
    Driver3D::IDriver& driver, const std::vector<uint16_t>& values,
    uint32_t usage = Driver3D::BufferUsageStatic) {
  const auto count = static_cast<uint32_t>(values.size());
  std::unique_ptr<Driver3D::IIndexBuffer> buffer(driver.createIndexBuffer(count, usage));
  if (!buffer) return buffer;
  uint16_t* memory = usage == Driver3D::BufferUsageDynamic ? buffer->lockDynamic(count)
                                                           : buffer->lock(Driver3D::LockNormal);
  if (memory) {
    std::copy(values.begin(), values.end(), memory);
    buffer->unlock();
  }
  return buffer;
}

// The two triangles of a rectangle made by rectangle().
inline const std::vector<uint16_t>& rectangleIndices() {
  static const std::vector<uint16_t> indices = {0, 1, 2, 0, 2, 3};
  return indices;
}

// The driver draws in back-buffer pixels, y down, with identity model and view.
inline void usePixelCoordinates(Driver3D::IDriver& driver, float width, float height) {
  driver.setOrtho2D(width, height, true);
}

// The trace lines that `work` writes.
inline std::vector<std::string> traceLinesOf(const std::function<void()>& work) {
  const std::string path = ::testing::TempDir() + "driver_trace.txt";
  std::remove(path.c_str());
  if (!sys::setTraceFile(path)) return {};
  work();
  sys::setTraceFile("");
  std::ifstream file(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(file, line);) lines.push_back(line);
  return lines;
}

}  // namespace Driver3DTest
