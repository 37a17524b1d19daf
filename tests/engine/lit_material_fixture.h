#pragma once
// A lit quad drawn headless with the shaders of an omni light, and the CPU value of the same
// lighting. The quad fills the screen at depth 0.5 under identity view and projection, so that
// object positions are clip coordinates; it faces the viewer along -z with its tangent along +x.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "driver3d/state_block.h"
#include "driver3d/texture_bitmap.h"
#include "driver3d/texture_fn.h"
#include "driver3d/texture_proc.h"
#include "driver3d/vertex_data.h"
#include "driver3d/vertex_format.h"
#include "engine/lit_material_build.h"
#include "engine/material.h"
#include "engine/omni_light.h"
#include "engine/scene.h"
#include "mesh_draw_fixture.h"
#include "sl/shader.h"
#include "tools/demo_data/specular_table.h"
#include "util/files/memory_file.h"
#include "util/math/vector.h"

namespace LitTest {

using Util::CVector;

constexpr uint32_t QuadFormat = Driver3D::VertexPosition | Driver3D::VertexNormal |
                                Driver3D::texCoordSetCount(1) | Driver3D::texCoordFormat(0, 3);
constexpr uint32_t TableSize = 256;

// A cube texture of one colour on every face.
class CFlatCube : public Driver3D::ICubicTextureFn {
 public:
  explicit CFlatCube(Util::CRGBA c) : colour(c) {}
  Util::CRGBA getTexel(const CVector&) override { return colour; }
  Util::CRGBA colour;
};

// A small 2D texture read with point sampling; texel (x, y) from the function.
template <class TFn>
Util::CSmartPtr<Driver3D::CTexture> makeTexture(uint32_t width, uint32_t height, TFn texel) {
  auto* texture = new Driver3D::CTexture2DBitmap;
  Util::CBitmap& bitmap = texture->getBitmap();
  bitmap.init(width, height, Util::CBitmap::FormatRGBA);
  uint8_t* out = bitmap.getPixels();
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x, out += 4) {
      const Util::CRGBA c = texel(x, y);
      out[0] = c.b;
      out[1] = c.g;
      out[2] = c.r;
      out[3] = c.a;
    }
  texture->setNearestSampling();
  texture->setWrapU(Driver3D::CTexture::AddressClamp);
  texture->setWrapV(Driver3D::CTexture::AddressClamp);
  return texture;
}

// What the CPU model lights the quad with.
struct CLighting {
  CVector diffuse{0.8f, 0.6f, 0.4f};
  CVector lightColour{1.0f, 0.9f, 0.7f};
  bool attenuation = true;
  bool specular = false;
  float specularity = 0.1f;
  // Multiplies the light (spot projection, light material, shadow).
  CVector factor{1.0f, 1.0f, 1.0f};
  bool colourOn = true;
  // Tangent-space normal.
  CVector normal{0.0f, 0.0f, 1.0f};
  // Added after the light (base terms).
  CVector base{0.0f, 0.0f, 0.0f};
  bool ps14 = false;
};

class LitMaterialFixture : public MeshTest::DrawFixture {
 protected:
  static constexpr float Radius = 3.0f;

  static void SetUpTestSuite() {
    table() = DemoData::makeSpecularTable(TableSize, TableSize);
    const std::string path = ::testing::TempDir() + "lit_material_nhk.tga";
    table().saveTGA(path.c_str());
    std::ifstream file(path, std::ios::binary);
    tableFile().assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    std::remove(path.c_str());
    Util::registerMemoryFile(Engine::COmniLight::SpecularTableFile, &tableFile());
  }
  static void TearDownTestSuite() {
    Util::registerMemoryFile(Engine::COmniLight::SpecularTableFile, nullptr);
  }

  void SetUp() override {
    DrawFixture::SetUp();
    light = std::make_unique<Engine::COmniLight>();
    quad = std::make_unique<Driver3D::CVertexData>();
    quad->init(QuadFormat, Driver3D::BufferUsageStatic, 6, false);
    auto* out = static_cast<float*>(quad->lock(6));
    const float corners[6][2] = {{-1, 1}, {1, 1}, {1, -1}, {-1, 1}, {1, -1}, {-1, -1}};
    for (const auto& corner : corners) {
      const float vertex[9] = {corner[0], corner[1], 0.5f, 0, 0, -1, 1, 0, 0};
      out = std::copy(vertex, vertex + 9, out);
    }
    quad->unlock();
  }
  void releaseDrawnObjects() override {
    quad.reset();
    light.reset();
    scene.reset();
  }

  static Util::CBitmap& table() {
    static Util::CBitmap bitmap;
    return bitmap;
  }
  static std::vector<uint8_t>& tableFile() {
    static std::vector<uint8_t> bytes;
    return bytes;
  }

  // Makes the renders of the context carry the flags.
  void setRenderFlags(uint32_t flags) {
    if (!scene) scene = std::make_unique<Engine::CScene>();
    scene->setPassFlags(flags);
    context.setCurrentScene(scene.get());
  }

  SL::CShader* litShader(Engine::CMaterialBase* material, bool basePass = false,
                         bool hasTangentSpace = true, bool shadowed = false) {
    return light->getLitMaterial(material, context, basePass, true, hasTangentSpace, shadowed,
                                 false, quad.get(), 0);
  }

  // The light's values in the shading context, as the lighting pass puts them there.
  void setLightValues() {
    SL::CShadingContext& sc = context.getShadingContext();
    sc.LocalLight = LightPos;
    sc.LocalViewer = ViewerPos;
    sc.LightRadius = Radius;
    sc.LightColor = Util::CVector4(lighting.lightColour.x, lighting.lightColour.y,
                                   lighting.lightColour.z, 1.0f);
    sc.Specularity = lighting.specularity;
  }

  // The quad drawn once with the shader over black.
  std::vector<uint32_t> drawQuad(SL::CShader* shader) {
    beginFrame();
    setLightValues();
    if (beforeDraw) beforeDraw();
    drawWith(shader);
    return endFrame();
  }
  void drawWith(SL::CShader* shader) {
    shader->setup(*driver, context.getShadingContext());
    quad->activate(driver.get());
    driver->drawTriangles(0, 2);
  }

  // The quad's point a pixel shows: the device rasterises as Direct3D 9 does, sampling the
  // geometry at whole pixel coordinates (half a pixel up and left of the pixel's centre).
  static CVector positionOf(int px, int py) {
    return CVector(float(px) / Driver3DTest::FixtureWidth * 2 - 1,
                   1 - float(py) / Driver3DTest::FixtureHeight * 2, 0.5f);
  }

  // The bilinear value of the specular table at (u, v), as the sampler reads level 0.
  static float tableValue(float u, float v) {
    auto texel = [](int x, int y) {
      x = std::clamp(x, 0, int(TableSize) - 1);
      y = std::clamp(y, 0, int(TableSize) - 1);
      return table().getPixels()[(size_t(y) * TableSize + size_t(x)) * 4] / 255.0f;
    };
    const float fx = std::clamp(u, 0.0f, 1.0f) * TableSize - 0.5f;
    const float fy = std::clamp(v, 0.0f, 1.0f) * TableSize - 0.5f;
    const int x = int(std::floor(fx)), y = int(std::floor(fy));
    const float ax = fx - x, ay = fy - y;
    const float top = texel(x, y) * (1 - ax) + texel(x + 1, y) * ax;
    const float bottom = texel(x, y + 1) * (1 - ax) + texel(x + 1, y + 1) * ax;
    return top * (1 - ay) + bottom * ay;
  }

  static float sat(float x) { return std::clamp(x, 0.0f, 1.0f); }

  // The colour the lighting gives the quad at its point p, channels 0 to 255.
  CVector expected(const CVector& p) const {
    float nl, nh;
    if (lighting.ps14)
      tangentSpaceTerms(p, nl, nh);
    else
      objectSpaceTerms(p, nl, nh);
    CVector c = lighting.diffuse * nl;
    if (lighting.specular) {
      const float highlight =
          lighting.ps14 ? std::pow(nh, 16.0f + 15.0f * std::floor(lighting.specularity * 15.0f))
                        : tableValue(nh, lighting.specularity);
      c += CVector(highlight, highlight, highlight);
    }
    if (lighting.colourOn) c = mulComponents(c, lighting.lightColour);
    if (lighting.attenuation) {
      const CVector a = (p - LightPos) / Radius;
      c *= 1 - sat(dot(a, a));
    }
    c = mulComponents(c, lighting.factor) + lighting.base;
    return CVector(sat(c.x), sat(c.y), sat(c.z)) * 255.0f;
  }

  // Pixel shaders 2.0: every vector per pixel in object space.
  void objectSpaceTerms(const CVector& p, float& nl, float& nh) const {
    CVector normal =
        Tangent * lighting.normal.x + binormal() * lighting.normal.y + Normal * lighting.normal.z;
    normal.normalize();
    const CVector l = (LightPos - p).normed(), v = (ViewerPos - p).normed();
    nl = sat(dot(normal, l));
    nh = sat(dot(normal, (l + v).normed()));
  }

  // Pixel shaders 1.4: the tangent-space light and half vectors are made per vertex, spread
  // over the triangle and normalised per pixel.
  void tangentSpaceTerms(const CVector& p, float& nl, float& nh) const {
    const CVector l =
        interpolated(p, [&](const CVector& q) { return toTangentSpace((LightPos - q).normed()); });
    const CVector h = interpolated(p, [&](const CVector& q) {
      return toTangentSpace((LightPos - q).normed() + (ViewerPos - q).normed());
    });
    nl = sat(dot(lighting.normal, l.normed()));
    nh = sat(dot(lighting.normal, h.normed()));
  }

  static CVector binormal() { return cross(Normal, Tangent); }
  static CVector toTangentSpace(const CVector& v) {
    return CVector(dot(v, Tangent), dot(v, binormal()), dot(v, Normal));
  }

  // f at p, linear over the quad's triangle that holds p from f at its corners.
  template <class TFn>
  static CVector interpolated(const CVector& p, TFn f) {
    const CVector a(-1, 1, 0.5f), b(1, -1, 0.5f);
    const CVector c = p.x + p.y > 0 ? CVector(1, 1, 0.5f) : CVector(-1, -1, 0.5f);
    const float det = (b.y - c.y) * (a.x - c.x) + (c.x - b.x) * (a.y - c.y);
    const float wa = ((b.y - c.y) * (p.x - c.x) + (c.x - b.x) * (p.y - c.y)) / det;
    const float wb = ((c.y - a.y) * (p.x - c.x) + (a.x - c.x) * (p.y - c.y)) / det;
    return f(a) * wa + f(b) * wb + f(c) * (1 - wa - wb);
  }

  static float dot(const CVector& a, const CVector& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
  static CVector cross(const CVector& a, const CVector& b) {
    return CVector(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
  }
  static CVector mulComponents(const CVector& a, const CVector& b) {
    return CVector(a.x * b.x, a.y * b.y, a.z * b.z);
  }

  static CVector channels(uint32_t argb) {
    return CVector(float((argb >> 16) & 255), float((argb >> 8) & 255), float(argb & 255));
  }

  // Pixels over the quad compared with the CPU value, within tolerance per channel.
  void expectLit(const std::vector<uint32_t>& pixels, float tolerance, const char* what) {
    ASSERT_EQ(pixels.size(), size_t(Driver3DTest::FixtureWidth * Driver3DTest::FixtureHeight));
    for (int py = 4; py < Driver3DTest::FixtureHeight; py += 10)
      for (int px = 3; px < Driver3DTest::FixtureWidth; px += 10) {
        const CVector want = expected(positionOf(px, py));
        const CVector got = channels(at(pixels, px, py));
        EXPECT_NEAR(got.x, want.x, tolerance) << what << " red at " << px << ", " << py;
        EXPECT_NEAR(got.y, want.y, tolerance) << what << " green at " << px << ", " << py;
        EXPECT_NEAR(got.z, want.z, tolerance) << what << " blue at " << px << ", " << py;
      }
  }

  // A lit material of the lighting's diffuse colour.
  Util::CSmartPtr<Engine::CMaterial> litMaterial() const {
    Engine::CMaterialDesc desc;
    desc.diffuse = SL::constantNode(lighting.diffuse.x, lighting.diffuse.y, lighting.diffuse.z, 1);
    return new Engine::CMaterial(desc);
  }

  static constexpr CVector Tangent{1.0f, 0.0f, 0.0f};
  static constexpr CVector Normal{0.0f, 0.0f, -1.0f};
  const CVector LightPos{0.3f, 0.2f, -0.6f};
  const CVector ViewerPos{-0.1f, 0.1f, -1.5f};
  CLighting lighting;
  std::unique_ptr<Engine::COmniLight> light;
  std::unique_ptr<Driver3D::CVertexData> quad;
  std::unique_ptr<Engine::CScene> scene;
  std::function<void()> beforeDraw;
};

// The filled slots of the light's record in the material, as (pass key, shadow mode) pairs.
inline std::vector<std::pair<uint32_t, uint32_t>> filledSlots(Engine::CMaterialBase& material,
                                                              int skinVariant = 0) {
  std::vector<std::pair<uint32_t, uint32_t>> slots;
  for (const auto& record : material.litMaterials[skinVariant])
    for (uint32_t i = 0; i < Engine::CMaterialBase::CLitMaterial::NumSlots; ++i)
      if (record->slots[i])
        slots.emplace_back(i / Engine::CMaterialBase::CLitMaterial::NumSubModes,
                           i % Engine::CMaterialBase::CLitMaterial::NumSubModes);
  return slots;
}

}  // namespace LitTest
