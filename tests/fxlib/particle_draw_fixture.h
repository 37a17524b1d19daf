#pragma once
// A headless driver, a particle system that draws with it and one located. The particles' view
// space (x right, y depth, z up) reaches the driver in the engine's frame (x right, y up,
// z depth), which the driver maps straight onto the screen: x across, y up.
#include <gtest/gtest.h>

#include <vector>

#include "../driver3d/driver_fixture.h"
#include "driver3d/texture_fn.h"
#include "driver3d/texture_proc.h"
#include "driver3d/vertex_data.h"
#include "fxlib/particle_system.h"
#include "fxlib/ps_attrib_maker.h"
#include "fxlib/ps_located.h"
#include "fxlib/ps_quad.h"
#include "fxlib/ps_ribbon_cache.h"
#include "util/math/matrix4.h"

namespace FXLIBTest {

// A maker that gives every element one value.
template <class T>
class CConstantMaker : public FXLIB::CPSAttribMaker<T> {
 public:
  explicit CConstantMaker(const T& v) : value(v) {}
  void getClassName(std::string& name) const override { name = "CConstantMaker"; }
  CConstantMaker* clone() const override { return new CConstantMaker(value); }
  T get(const FXLIB::CPSEmitterInfo&) override { return value; }
  T get(FXLIB::CPSLocated*, uint32_t) override { return value; }
  void* make(FXLIB::CPSLocated*, uint32_t first, void* dest, uint32_t stride, uint32_t count, bool,
             uint32_t, bool) override {
    firstIndices.push_back(first);
    return fill(dest, stride, count, 1);
  }
  void make4(FXLIB::CPSLocated*, uint32_t, void* dest, uint32_t stride, uint32_t count,
             uint32_t) override {
    fill(dest, stride, count, 4);
  }
  void makeN(FXLIB::CPSLocated*, uint32_t, void* dest, uint32_t stride, uint32_t count,
             uint32_t repeat, uint32_t) override {
    fill(dest, stride, count, repeat);
  }
  T getMinValue() const override { return value; }
  T getMaxValue() const override { return value; }

  T value;
  std::vector<uint32_t> firstIndices;

 private:
  void* fill(void* dest, uint32_t stride, uint32_t count, uint32_t repeat) {
    auto* out = static_cast<uint8_t*>(dest);
    for (uint32_t i = 0; i < count * repeat; ++i)
      std::memcpy(out + size_t(i) * stride, &value, sizeof(T));
    return dest;
  }
};

class CPlainTexFn : public Driver3D::I2DTexFn {
 public:
  explicit CPlainTexFn(Util::CRGBA c) : colour(c) {}
  Util::CRGBA getTexel(float, float) override { return colour; }
  Util::CRGBA colour;
};

inline Driver3D::CTexture* plainTexture(Util::CRGBA colour, const char* name) {
  return new Driver3D::CTexture2DProc(new CPlainTexFn(colour), 4, 4, name);
}

class ParticleDrawFixture : public Driver3DTest::DriverFixture {
 protected:
  void SetUp() override {
    DriverFixture::SetUp();
    system.setDriver(driver.get());
    located = new FXLIB::CPSLocated;
    located->setMaxSize(4096);
    system.attach(located);
    // clip = (x, y, 0.5, 1): the right and up axes span the screen.
    Util::CMatrix4 projection;
    projection(2, 2) = 0.0f;
    projection(2, 3) = 0.5f;
    driver->setProjectionMatrix(projection);
    driver->setViewMatrix(Util::CMatrix34());
  }

  void TearDown() override {
    FXLIB::CPSQuad::releaseVertexBufferPool();
    FXLIB::releaseRibbonVertexBuffers();
    DriverFixture::TearDown();
  }

  void addParticles(uint32_t count, const Util::CVector& pos,
                    const Util::CVector& speed = Util::CVector()) {
    for (uint32_t i = 0; i < count; ++i) located->createElement(pos, speed, nullptr, 0, 0, false);
  }

  void drawFrame(FXLIB::CPSParticle& particle, Util::CRGBA background = Util::CRGBA(0, 0, 0, 255)) {
    driver->clear(Driver3D::IDriver::ClearColour | Driver3D::IDriver::ClearDepth, background, 1.0f,
                  0);
    driver->beginScene();
    particle.draw(false);
    driver->endScene();
  }

  // The positions of the last batch written into a pool entry.
  static std::vector<Util::CVector> corners(uint32_t code, uint32_t count) {
    const Driver3D::CVertexData* data = FXLIB::CPSQuad::getPoolEntry(code);
    std::vector<Util::CVector> out(count);
    for (uint32_t i = 0; i < count; ++i)
      std::memcpy(&out[i], data->getLocalData().data() + size_t(i) * data->getVertexSize(),
                  sizeof(Util::CVector));
    return out;
  }

  // 0xAARRGGBB at a point of the screen given in clip coordinates.
  uint32_t pixelAt(float x, float y) {
    const std::vector<uint32_t> pixels = readBackBuffer();
    const int px = int((x + 1.0f) * 0.5f * Driver3DTest::FixtureWidth);
    const int py = int((1.0f - y) * 0.5f * Driver3DTest::FixtureHeight);
    return pixels[size_t(py) * Driver3DTest::FixtureWidth + px];
  }

  FXLIB::CParticleSystem system;
  FXLIB::CPSLocated* located = nullptr;
};

inline void expectNearVector(const Util::CVector& a, const Util::CVector& e, const char* what) {
  EXPECT_NEAR(a.x, e.x, 1e-5f) << what;
  EXPECT_NEAR(a.y, e.y, 1e-5f) << what;
  EXPECT_NEAR(a.z, e.z, 1e-5f) << what;
}

}  // namespace FXLIBTest
