#pragma once
// Small concrete instances and lights, and stream helpers, shared by the engine tests.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "driver3d/driver.h"
#include "engine/instance.h"
#include "engine/light.h"
#include "engine/linear_layout.h"
#include "engine/scene.h"
#include "sl/shading_context.h"
#include "tests/util/stream/stream_bytes.h"
#include "tests/util/stream/unheld_stream.h"
#include "util/math/matrix4.h"
#include "util/stream/memory_stream.h"

namespace EngineTest {

// An instance whose world box is a cube of the given half size around its world position.
class CBoxInstance : public Engine::CInstance {
 public:
  explicit CBoxInstance(const std::string& instanceName = "", float halfSize = 0.5f)
      : half(halfSize) {
    setName(instanceName);
  }
  void computeAABBox(Util::CAABBox& box) override {
    box.setCenterHalfSize(getWorldMatrix().getTrans(), Util::CVector(half, half, half));
  }
  bool hasOpaquePart(Engine::CSceneRenderContext&) override { return opaque; }

  float half;
  bool opaque = true;
  int visibleCalls = 0;
  void onVisible() override { ++visibleCalls; }
};

// A light whose box is a cube of the given half size around its world position; it records
// what it is told about its relations.
class CBoxLight : public Engine::CLight {
 public:
  explicit CBoxLight(float halfSize = 1.0f) : half(halfSize) {}
  void computeAABBox(Util::CAABBox& box) override {
    box.setCenterHalfSize(getWorldMatrix().getTrans(), Util::CVector(half, half, half));
  }
  void onInstanceAdded(Engine::CLightInfo*) override { ++added; }
  void onInstanceRemoved(Engine::CLightInfo*) override { ++removed; }
  void onInstanceStillLit(Engine::CLightInfo*) override { ++kept; }
  void acknowledgeChanges(Engine::CSceneRenderContext& context) { classifyLitInstances(context); }

  float half;
  int added = 0, removed = 0, kept = 0;
};

inline Util::CMatrix34 translation(float x, float y, float z) {
  Util::CMatrix34 m = Util::CMatrix34::Identity;
  m.setTrans(x, y, z);
  return m;
}

// A scene with two linear layouts.
inline void installLayouts(Engine::CScene& scene) {
  scene.setInstanceLayout(new Engine::CLinearLayout);
  scene.setLightLayout(new Engine::CLinearLayout);
}

inline Engine::CLinearLayout& instanceLayoutOf(Engine::CScene& scene) {
  return static_cast<Engine::CLinearLayout&>(*scene.getInstanceLayout());
}

inline Engine::CLinearLayout& lightLayoutOf(Engine::CScene& scene) {
  return static_cast<Engine::CLinearLayout&>(*scene.getLightLayout());
}

// The shading context holds the rows of the driver's model-view-projection and model-view.
inline void expectRowsReadFromDriver(Driver3D::IDriver& driver,
                                     const SL::CShadingContext& shading) {
  Util::CMatrix4 mvp, modelView;
  driver.getModelViewProjMatrix(mvp);
  driver.getModelViewMatrix4(modelView);
  for (int r = 0; r < 4; ++r) {
    EXPECT_EQ(shading.MVPRows[r], Util::CVector4(mvp(r, 0), mvp(r, 1), mvp(r, 2), mvp(r, 3)));
    EXPECT_EQ(shading.ModelViewRows[r],
              Util::CVector4(modelView(r, 0), modelView(r, 1), modelView(r, 2), modelView(r, 3)));
  }
}

using StreamBytes::CUnheldStream;

template <class T>
std::vector<uint8_t> writeRecord(T& object) {
  Util::CMemoryStream out(true);
  object.serial(out);
  return out.getBuffer();
}

template <class T>
void readRecord(T& object, const std::vector<uint8_t>& bytes) {
  Util::CMemoryStream in(false);
  in.setBuffer(bytes);
  object.serial(in);
}

// Little-endian bytes of the values, in order, for building expected records.
class CBytes {
 public:
  CBytes& text(const std::string& letters) {
    bytes.insert(bytes.end(), letters.begin(), letters.end());
    return *this;
  }
  CBytes& u8(uint8_t v) {
    bytes.push_back(v);
    return *this;
  }
  CBytes& u32(uint32_t v) { return raw(&v, 4); }
  CBytes& u64(uint64_t v) { return raw(&v, 8); }
  CBytes& id(uint64_t v) {
    StreamBytes::appendId(bytes, v);
    return *this;
  }
  CBytes& named(const std::string& s) {
    StreamBytes::appendClassName(bytes, s);
    return *this;
  }
  CBytes& f32(float v) { return raw(&v, 4); }
  CBytes& str(const std::string& s) {
    u32(uint32_t(s.size()));
    return text(s);
  }
  CBytes& matrix(const Util::CMatrix34& m) {
    for (float v : m.m.m) f32(v);
    return f32(m.t.x).f32(m.t.y).f32(m.t.z);
  }
  std::vector<uint8_t> bytes;

 private:
  CBytes& raw(const void* data, size_t size) {
    const auto* p = static_cast<const uint8_t*>(data);
    bytes.insert(bytes.end(), p, p + size);
    return *this;
  }
};

}  // namespace EngineTest
