/*
 * Builds a small scene for shadow tests and keeps a log of its draws. SetUp puts a recording
 * driver, a Lua state, a frustum, one light and a wall in place; a test then calls placeLight and
 * addCaster, and brackets the volume rendering with beginFrame and endFrame. beginFrame clears the
 * buffers and lays down the depth the volumes are counted against, paintWallWhereStencil turns the
 * counts into white pixels, and endFrame hands the picture back. rayHitsBox and wallPointAt work
 * out the shadow on the CPU, so a rendered pixel can be compared with plain geometry.
 */
#pragma once
// Shadow casters over a receiving wall, drawn headless: a camera at the origin looking along +z,
// an omni light, box casters whose silhouettes come from their own records, and a driver that
// records the indexed draws with the state they were made in.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "driver3d/driver_textures.h"
#include "driver3d/dx9/driver_dx9.h"
#include "driver3d/state_block.h"
#include "driver3d/vertex_buffer.h"
#include "driver3d/vertex_format.h"
#include "driver3d/texture_fixture.h"
#include "engine/frustum.h"
#include "engine/light_info.h"
#include "engine/mesh_silhouette.h"
#include "engine/omni_light.h"
#include "engine/scene_render_context.h"
#include "engine/static_shaders.h"
#include "shadow_caster.h"
#include "util/lua/math.h"
#include "util/lua/state.h"
#include "util/math/matrix34.h"

namespace ShadowTest {

using Util::CMatrix34;
using Util::CVector;

// State is copied at the moment of the draw, so later changes leave a record untouched. The vertex
// buffer is a plain pointer that the tests compare and do not dereference.
struct CDrawRecord {
  Driver3D::IVertexBuffer* vertices = nullptr;
  uint32_t firstIndex = 0, numTriangles = 0, baseVertex = 0;
  CMatrix34 model;
  int cull = 0;
  int depthFailOp = 0;
  int passOp = 0;
  int stencilFunc = 0;
  int stencilRef = 0;
  int blendOp = 0;
  bool pixelShader = false;
  bool stencil = false;
  uint32_t colourMask = 0;
  bool blend = false;
  int fill = 0;
  Util::CRGBA colour;
};

// Keeps the last state block, vertex buffer and model matrix, because a draw call does not carry
// them; drawIndexedTriangles joins them into one record. The calls are also passed on to the real
// driver, so the picture is still rendered.
class CRecordingDriver : public Driver3D::CDriverDX9 {
 public:
  void setupStateBlock(const Driver3D::CStateBlock& block) override {
    state = block;
    CDriverDX9::setupStateBlock(block);
  }
  void setVertexBuffer(Driver3D::IVertexBuffer* buffer) override {
    vertices = buffer;
    CDriverDX9::setVertexBuffer(buffer);
  }
  bool setModelMatrix(const CMatrix34& matrix) override {
    model = matrix;
    return CDriverDX9::setModelMatrix(matrix);
  }
  void drawIndexedTriangles(Driver3D::IIndexBuffer* indices, uint32_t firstIndex,
                            uint32_t numTriangles, uint32_t baseVertex) override {
    if (recording) {
      CDrawRecord draw;
      draw.vertices = vertices;
      draw.firstIndex = firstIndex;
      draw.numTriangles = numTriangles;
      draw.baseVertex = baseVertex;
      draw.model = model;
      draw.cull = state.cullMode;
      draw.depthFailOp = state.stencilZFailOp;
      draw.passOp = state.stencilPassOp;
      draw.stencilFunc = state.stencilFunc;
      draw.stencilRef = state.stencilRef;
      draw.blendOp = state.getBlendOp();
      draw.pixelShader = state.pixelShader.get() != nullptr;
      draw.stencil = state.hasFlag(Driver3D::CStateBlock::FlagStencil);
      draw.colourMask = state.colorWriteMask;
      draw.blend = state.getBlend();
      draw.fill = state.fillMode;
      draw.colour = state.textureFactor;
      draws.push_back(draw);
    }
    CDriverDX9::drawIndexedTriangles(indices, firstIndex, numTriangles, baseVertex);
  }
  // The result refers to this class's own copy, refreshed on each call, so the pretended version
  // 1.4 never alters the base driver's caps and ends as soon as the flag is cleared.
  const Driver3D::CDriverCaps& getCaps() override {
    caps = CDriverDX9::getCaps();
    if (pixelShader14) {
      caps.pixelShaderMajor = 1;
      caps.pixelShaderMinor = 4;
    }
    return caps;
  }

  // Off by default, so the wall and casters drawn by beginFrame stay out of the log; tests switch
  // it on just around the volume rendering.
  bool recording = false;
  bool pixelShader14 = false;
  std::vector<CDrawRecord> draws;

 private:
  Driver3D::CStateBlock state;
  Driver3D::IVertexBuffer* vertices = nullptr;
  CMatrix34 model;
  Driver3D::CDriverCaps caps;
};

// The ray from p to the light meets the box (a slab test).
inline bool rayHitsBox(const CVector& p, const CVector& light, const CVector& centre,
                       const CVector& half) {
  // The limits run from 0 at p to 1 at the light, so a box beyond the light or behind p does not
  // count as a hit.
  float t0 = 0.0f, t1 = 1.0f;
  const float from[3] = {p.x, p.y, p.z}, to[3] = {light.x, light.y, light.z};
  const float c[3] = {centre.x, centre.y, centre.z}, h[3] = {half.x, half.y, half.z};
  for (int k = 0; k < 3; ++k) {
    const float d = to[k] - from[k];
    const float lo = c[k] - h[k], hi = c[k] + h[k];
    // A ray parallel to the slab would divide by nearly zero. It lies between the two planes for
    // its whole length or not at all, so the start point decides.
    if (std::fabs(d) < 1e-9f) {
      if (from[k] < lo || from[k] > hi) return false;
      continue;
    }
    // From z 10 to a light at z 0, a box spanning 4 to 6 gives a = 0.6 and b = 0.4; the swap
    // orders them, and the ray is inside from 0.4 to 0.6.
    float a = (lo - from[k]) / d, b = (hi - from[k]) / d;
    if (a > b) std::swap(a, b);
    t0 = std::max(t0, a);
    t1 = std::min(t1, b);
    if (t0 > t1) return false;
  }
  return true;
}

class ShadowFixture : public Driver3DTest::TextureFixture {
 protected:
  static constexpr float WallDepth = 10.0f;

  void SetUp() override {
    Driver3D::registerTextureClasses();
    // The driver pointer takes ownership below; this one stays for access to the log and is valid
    // only while that driver lives.
    recorder = new CRecordingDriver;
    recorder->createDirect3D();
    driver.reset(recorder);
    driver->create(mode(), "shadow test", false, 0);
    lua = std::make_unique<Util::CLuaState>();
    Util::registerLuaMathAPI(*lua);
    lua->openStandardLibraries();
    context.setDriver(driver.get());
    context.setPixelShaderModel(Engine::CSceneRenderContext::PixelShader20);
    context.setLuaState(lua.get());
    context.init();
    Engine::initStaticShaders(*driver);
    // The view spans 90 degrees, so at depth 10 it reaches from -10 to 10. wallPointAt relies on
    // this and must change with it.
    frustum.setParams(-1, 1, 1, -1, 1, 1000);
    context.setFrustum(&frustum);
    light = std::make_unique<Engine::COmniLight>();
    // Half sizes of 30 more than cover the view at this depth, so every pixel shows wall or
    // caster. The wall is static, so its box is given in world space.
    wall = std::make_unique<CCaster>(makeBox(CVector(0, 0, WallDepth), CVector(30, 30, 0.01f)));
    wall->setMotionType(Engine::CInstance::MotionStatic);
  }
  // Device data is released while the driver is still there, and the context lets go of the driver
  // before the base class tears down.
  void TearDown() override {
    light.reset();
    for (auto& caster : casters) caster->releaseDeviceData();
    wall->releaseDeviceData();
    casters.clear();
    wall.reset();
    context.release();
    context.setDriver(nullptr);
    lua.reset();
    DriverFixture::TearDown();
  }

  // Silhouettes already stored in the light's relations are not reset here; a test that moves the
  // light between frames clears their flags itself.
  void placeLight(const CVector& position) {
    light->setLocalMatrix(translation(position));
    light->updateWorldMatrix();
  }
  static CMatrix34 translation(const CVector& position) {
    CMatrix34 m = CMatrix34::Identity;
    m.setTrans(position);
    return m;
  }

  // A caster related to the light, placed at the centre; a static one keeps its box in world
  // space, so its placement must not move it again.
  CCaster* addCaster(const CVector& centre, const CVector& half, bool isStatic = false) {
    auto caster = std::make_unique<CCaster>(makeBox(isStatic ? centre : CVector(0, 0, 0), half));
    if (isStatic) caster->setMotionType(Engine::CInstance::MotionStatic);
    caster->setLocalMatrix(translation(centre));
    caster->updateWorldMatrix();
    auto* info = new Engine::CLightInfo;
    Engine::CLightInfo::link(info, caster.get(), static_cast<Engine::CLight*>(light.get()),
                             caster->getLightRelationsHead(), light->getRelationsHead());
    // The list and the casters grow together, so index i in one matches index i in the other. The
    // order here is also the draw order.
    list.push_back(info);
    casters.push_back(std::move(caster));
    // The pointer survives later additions, since the vector moves the owning pointers and not the
    // casters.
    return casters.back().get();
  }

  // Camera at the origin; depth and an ambient grey of the wall and casters, stencil 0. The
  // surfaces are transformed by the given program, else by the engine's static transform.
  void beginFrame(Driver3D::CVertexShader* transform = nullptr) {
    driver->beginScene();
    driver->clear(Driver3D::IDriver::ClearColour | Driver3D::IDriver::ClearDepth |
                      Driver3D::IDriver::ClearStencil,
                  Util::CRGBA(0, 0, 0, 255), 1.0f, 0);
    driver->setViewport(Driver3D::CViewport());
    driver->setViewMatrix(CMatrix34::Identity);
    context.applyCamera();
    Driver3D::CStateBlock block;
    block.setCullMode(Driver3D::CullNone);
    // Grey 40 is far from white, so isWhite can tell unpainted surfaces from painted ones.
    block.setConstantColor(Util::CRGBA(40, 40, 40, 255));
    driver->setupStateBlock(block);
    driver->setVertexShader(transform ? transform : &Engine::getStaticTransformShader());
    wall->drawSolid(*driver);
    for (auto& caster : casters) caster->drawSolid(*driver);
  }

  // Paints the wall white wherever the stencil holds the value.
  void paintWallWhereStencil(uint8_t value) {
    Driver3D::CStateBlock block;
    block.setCullMode(Driver3D::CullNone);
    block.setZWrite(false);
    // The wall is drawn a second time at the same depth, so equality has to pass; the casters in
    // front still hide it.
    block.setZFunc(Driver3D::CompareLessEqual);
    block.setStencilEnable(true);
    block.setStencilFunc(Driver3D::CompareEqual);
    block.setStencilRef(value);
    block.setConstantColor(Util::CRGBA(255, 255, 255, 255));
    driver->setViewport(Driver3D::CViewport());
    driver->setupStateBlock(block);
    driver->setVertexShader(&Engine::getStaticTransformShader());
    wall->drawSolid(*driver);
  }

  std::vector<uint32_t> endFrame() {
    driver->endScene();
    return readBackBuffer();
  }

  static Engine::CScreenRect fullScreen() {
    Engine::CScreenRect rect;
    rect.setCorners(0, 0, 1, 1);
    return rect;
  }

  int width() const { return int(driver->getBackBufferWidth()); }
  int height() const { return int(driver->getBackBufferHeight()); }

  // The wall point seen through the centre of pixel (px, py); pixel centres lie on whole
  // screen coordinates, as the device's rule has them.
  CVector wallPointAt(int px, int py) const {
    // In a picture 200 pixels wide, px 150 gives x = 0.5, which is 5 on the wall. Rows count
    // downwards, hence the flipped sign for y.
    const float x = float(px) / float(width()) * 2.0f - 1.0f;
    const float y = 1.0f - float(py) / float(height()) * 2.0f;
    return CVector(x * WallDepth, y * WallDepth, WallDepth);
  }

  CRecordingDriver* recorder = nullptr;
  std::unique_ptr<Util::CLuaState> lua;
  Engine::CSceneRenderContext context;
  Engine::CFrustum frustum;
  std::unique_ptr<Engine::COmniLight> light;
  std::unique_ptr<CCaster> wall;
  std::vector<std::unique_ptr<CCaster>> casters;
  Engine::TLightInfoList list;
};

inline bool isWhite(uint32_t pixel) { return (pixel & 0xFFFFFFu) == 0xFFFFFFu; }

}  // namespace ShadowTest
