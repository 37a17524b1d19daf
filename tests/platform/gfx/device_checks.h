#pragma once
// Checks every test fixture on a graphics device makes: OpenGL reports no fault while the test
// runs, and the device really goes away when the test lets go of it.
#include <gtest/gtest.h>

#include <string>

#include "platform/gfx/debug_messages.h"
#include "platform/gfx/device.h"

namespace gfxtest {

inline void failOnDebugMessage(gfx::DebugSeverity, const std::string& text) {
  ADD_FAILURE() << text;
}

// While alive, any OpenGL debug message above "notification" fails the running test.
class DebugMessageWatch {
 public:
  DebugMessageWatch() { gfx::setDebugMessageHandler(&failOnDebugMessage); }
  ~DebugMessageWatch() { gfx::setDebugMessageHandler(nullptr); }
  DebugMessageWatch(const DebugMessageWatch&) = delete;
  DebugMessageWatch& operator=(const DebugMessageWatch&) = delete;
};

// Releases the test's reference: the device must go with it, or the test leaked an object.
inline void expectDeviceGone(gfx::Device*& device) {
  if (!device) return;
  const std::string alive = device->liveObjectsText();
  const uint32_t left = device->release();
  EXPECT_EQ(left, 0u) << "the device outlives the test; still alive: "
                      << (alive.empty() ? "references to the device itself" : alive);
  device = nullptr;
}

}  // namespace gfxtest
