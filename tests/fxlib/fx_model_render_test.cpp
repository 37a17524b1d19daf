// FX instances in driver frames, as the scene's render traversal runs them: the render context
// holds the driver, the camera and the frame clock, and the instance's afterRender runs once
// the scene has drawn it. Pixels are read back before each present.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <memory>

#include "../driver3d/driver_fixture.h"
#include "engine/frustum.h"
#include "engine/scene.h"
#include "engine/linear_layout.h"
#include "fx_model_test_util.h"
#include "fxlib/fx_instance.h"
#include "fxlib/register.h"
#include "tests/util/base/trace_capture.h"
#include "tools/demo_data/ball_texture.h"
#include "util/lua/math.h"
#include "util/lua/state.h"
#include "util/files/memory_file.h"

namespace {

using Util::CRGBA;

// Result of litArea. The centre is meaningful only when count is above 0; with no lit pixel it
// stays at 0, 0, so the tests assert on the count before they compare the centre.
struct CLitArea {
  int count = 0;
  float row = 0.0f, column = 0.0f;  // centre of the lit pixels
  uint32_t brightest = 0;           // highest red value
  uint32_t brightestGreen = 0;
};

// Expects FixtureWidth x FixtureHeight pixels, row after row, with red in bits 16 to 23 and green
// in bits 8 to 15. A pixel 0xFF640A00 gives red 100 and green 10 and counts as lit.
CLitArea litArea(const std::vector<uint32_t>& pixels) {
  CLitArea area;
  for (int y = 0; y < Driver3DTest::FixtureHeight; ++y) {
    for (int x = 0; x < Driver3DTest::FixtureWidth; ++x) {
      const uint32_t pixel = pixels[size_t(y) * Driver3DTest::FixtureWidth + x];
      const uint32_t red = (pixel >> 16) & 0xFF;
      // The maxima are taken before the threshold below, so they cover dim pixels too.
      area.brightest = std::max(area.brightest, red);
      area.brightestGreen = std::max(area.brightestGreen, (pixel >> 8) & 0xFF);
      // The frame is cleared to black, so the background stays far below this threshold and only
      // what was drawn moves the centre.
      if (red < 32) continue;
      ++area.count;
      area.row += float(y);
      area.column += float(x);
    }
  }
  // Guards the division for an empty picture. Lit pixels in rows 10, 11 and 12 sum to 33 and give
  // the centre row 11.
  if (area.count) {
    area.row /= float(area.count);
    area.column /= float(area.count);
  }
  return area;
}

// Tests draw through frame(), which sets the clock in milliseconds, while systems and start dates
// count in seconds: a frame at 100.0 brings a system started at 0 to the date 0.1.
class FXRenderTest : public Driver3DTest::DriverFixture {
 protected:
  // The base class goes first because the steps after it use its driver. The classes are
  // registered before a test writes or reads an effect file.
  void SetUp() override {
    DriverFixture::SetUp();
    FXLIB::registerClasses();
    FXLIB::initDriverResources(driver.get());
    scene.setInstanceLayout(new Engine::CLinearLayout);
    scene.setLightLayout(new Engine::CLinearLayout);
    // The camera 10 units before the origin, looking along +z; it sees y / depth in [-1, 1].
    frustum.setParams(Engine::CFrustum::CParams());
    Util::CMatrix34 camera;
    camera.t = Util::CVector(0, 0, -10);
    frustum.setMatrix(camera);
    context.setDriver(driver.get());
    context.setFrustum(&frustum);
  }
  // Takes things down in the opposite order: the instances go while the library's driver resources
  // still exist, and the context lets go of the driver before the base class tears it down.
  void TearDown() override {
    scene.clear();
    FXLIB::releaseDriverResources();
    context.setDriver(nullptr);
    DriverFixture::TearDown();
  }

  // One driver frame at the given clock time: the camera applied, the draw step, the pixels.
  std::vector<uint32_t> frame(double milliseconds, const std::function<void()>& draw) {
    // The clock must be set before the draw step, since the instance takes its time step from the
    // context inside afterRender.
    context.setCurrentTime(milliseconds);
    driver->clear(Driver3D::IDriver::ClearColour | Driver3D::IDriver::ClearDepth,
                  CRGBA(0, 0, 0, 255), 1.0f, 0);
    driver->beginScene();
    context.applyCamera();
    driver->setViewMatrix(frustum.getViewMatrix());
    draw();
    driver->endScene();
    std::vector<uint32_t> pixels = readBackBuffer();
    driver->present();
    return pixels;
  }
  // Draws one instance without the scene's traversal by calling afterRender directly, so the
  // instance's world matrix must be up to date beforehand, as addInstance leaves it.
  std::vector<uint32_t> frame(double milliseconds, Engine::CFXInstance& instance) {
    return frame(milliseconds, [&] { instance.afterRender(context); });
  }

  // Where the camera puts a point of the engine's world, in pixels.
  static float rowOf(const Util::CVector& p) {
    // Rows grow downwards, hence the minus. The point (0, 3, 0) has depth 10, so 3 / 10 = 0.3 puts
    // it at (1 - 0.3) / 2 = 0.35 of the height; the last half turns an edge position into a pixel
    // index.
    return (1.0f - p.y / (p.z + 10.0f)) * 0.5f * float(Driver3DTest::FixtureHeight) - 0.5f;
  }
  static float columnOf(const Util::CVector& p) {
    // Columns grow with x, hence the plus: x = 1 at depth 10 lands at 0.55 of the width.
    return (1.0f + p.x / (p.z + 10.0f)) * 0.5f * float(Driver3DTest::FixtureWidth) - 0.5f;
  }

  // The scene takes the new instance and lets it go in clear(), so the returned pointer is good
  // only until then. The world matrices are updated here because the draws that call afterRender
  // directly do not do it.
  Engine::CFXInstance* addInstance(Engine::CFX& model, const Util::CVector& position) {
    auto* instance = static_cast<Engine::CFXInstance*>(model.createInstance());
    Util::CMatrix34 placement;
    placement.t = position;
    instance->setLocalMatrix(placement);
    scene.addInstance(instance);
    scene.updateWorldMatrices();
    return instance;
  }

  // The cast is unchecked, so process i must be a CPSLocated. A falling ball's system has its ball
  // in process 0; the built-in system has its emitter in 0 and its balls in 1.
  static FXLIB::CPSLocated& located(const Engine::CFXInstance& instance, uint32_t i = 0) {
    return *static_cast<FXLIB::CPSLocated*>(instance.getSystem()->getProcess(i));
  }

  Engine::CScene scene;
  Engine::CFrustum frustum;
  // Holds pointers to the frustum and the driver. Being declared after the frustum, it is
  // destroyed before it.
  Engine::CSceneRenderContext context;
};

// Compares the picture with the position the simulation itself reports, so the frame-by-frame
// checks do not depend on how exactly the fall is integrated. The distance fallen is checked on
// its own at the end.
TEST_F(FXRenderTest, TheBallOfAWrittenFileFallsOnScreenFromFrameToFrame) {
  Util::CSmartPtr<FXLIB::CParticleSystem> ball = FXLIBTest::makeFallingBall(10.0f);
  Util::CSmartPtr<Engine::CFX> model = FXLIBTest::writeModel("falling.fx", *ball);
  Engine::CFXInstance* instance = addInstance(*model, Util::CVector(1, 3, 0));
  // Without a shape the instance would run the built-in system, and the checks below would look at
  // the wrong particles.
  ASSERT_NE(model->getShape(), nullptr);

  std::vector<float> rows;
  for (double ms : {0.0, 250.0, 500.0, 750.0, 1000.0}) {
    const CLitArea area = litArea(frame(ms, *instance));
    // The library's z is the engine's y: the ball's height is the instance's plus z.
    const Util::CVector fallen = located(*instance).getPos()[0];
    // With fallen.z at -5 the ball is at the engine point (1, -2, 0), which rowOf puts at 0.6 of
    // the height, against 0.35 at the start.
    const Util::CVector engine(1 + fallen.x, 3 + fallen.z, fallen.y);
    ASSERT_GT(area.count, 0) << "at " << ms << " ms";
    EXPECT_NEAR(area.row, rowOf(engine), 1.0f) << "at " << ms << " ms";
    EXPECT_NEAR(area.column, columnOf(engine), 1.0f) << "at " << ms << " ms";
    if (!rows.empty()) {
      // Equal rows pass, because the first 250 ms bring a fall of only about 0.3 units.
      EXPECT_GE(area.row, rows.back()) << "never higher at " << ms << " ms";
    }
    rows.push_back(area.row);
  }
  // A second of gravity 10 from rest: about five units down, some ten rows on screen.
  EXPECT_NEAR(located(*instance).getPos()[0].z, -5.0f, 1.0f);
  EXPECT_GT(rows.back(), rows.front() + 8.0f);
  EXPECT_NEAR(instance->getLastDate(), 1.0, 1e-9);
}

// Additive blending makes the number of draws readable from the brightness, while the system's
// date tells the number of steps.
TEST_F(FXRenderTest, TwoDrawsInOneDriverFrameStepOnceAndDrawTwice) {
  Util::CSmartPtr<FXLIB::CParticleSystem> ball =
      FXLIBTest::makeFallingBall(10.0f, FXLIB::CPSMaterial::BlendAdd, CRGBA(100, 100, 100, 255));
  Util::CSmartPtr<Engine::CFX> model = FXLIBTest::writeModel("twice.fx", *ball);
  Engine::CFXInstance* instance = addInstance(*model, Util::CVector(0, 0, 0));
  const CLitArea once = litArea(frame(0.0, *instance));
  EXPECT_NEAR(once.brightest, 100u, 2u);

  // Both draws fall between one beginScene and one present. The grey of 100 adds up to 200, which
  // stays under 255, so clamping cannot hide a wrong number of draws.
  const CLitArea twice = litArea(frame(100.0, [&] {
    instance->afterRender(context);
    instance->afterRender(context);
  }));
  // Stepping the frame's 100 ms once per draw would give 0.2 here.
  EXPECT_NEAR(instance->getSystem()->getSystemDate(), 0.1f, 1e-5f) << "one step";
  EXPECT_NEAR(twice.brightest, 200u, 4u) << "two additive draws";

  frame(200.0, *instance);
  EXPECT_NEAR(instance->getSystem()->getSystemDate(), 0.2f, 1e-5f) << "the next frame steps";
}

TEST_F(FXRenderTest, WaitsForTheStartDateThenCatchesUpInOneStep) {
  Util::CSmartPtr<FXLIB::CParticleSystem> ball = FXLIBTest::makeFallingBall(10.0f);
  Util::CSmartPtr<Engine::CFX> model = FXLIBTest::writeModel("late.fx", *ball);
  // High enough to stay in sight after two seconds of falling.
  Engine::CFXInstance* instance = addInstance(*model, Util::CVector(0, 15, 0));
  // In seconds, so the effect begins when the clock reads 1000 ms.
  instance->setStartDate(1.0f);

  EXPECT_EQ(litArea(frame(500.0, *instance)).count, 0) << "nothing before the start date";
  EXPECT_FALSE(instance->isStarted());
  EXPECT_EQ(instance->getSystem()->getSystemDate(), 0.0f);

  // Frames pass without drawing the instance; the first draw after the start covers the two
  // seconds since it, not only the last frame's 100 ms.
  context.setCurrentTime(2900.0);
  // The step is 3000 - 1000 ms, two seconds. The ball falls 20 units from height 15 to -5, which
  // at depth 10 is halfway from the middle to the lower edge.
  EXPECT_GT(litArea(frame(3000.0, *instance)).count, 0);
  EXPECT_TRUE(instance->isStarted());
  EXPECT_NEAR(instance->getSystem()->getSystemDate(), 2.0f, 1e-4f);
  // Later frames step by the frame time only.
  frame(3100.0, *instance);
  EXPECT_NEAR(instance->getSystem()->getSystemDate(), 2.1f, 1e-4f);
}

// Runs an instance of a file and one without a model side by side, because a rewind gets the new
// system from a different source for each.
TEST_F(FXRenderTest, ARewindBeforeTheStartBeginsAgainWithAFreshSystem) {
  Util::CSmartPtr<FXLIB::CParticleSystem> ball = FXLIBTest::makeFallingBall(10.0f);
  Util::CSmartPtr<Engine::CFX> model = FXLIBTest::writeModel("rewind.fx", *ball);
  Engine::CFXInstance* fromFile = addInstance(*model, Util::CVector(0, 0, 0));
  auto* builtIn = new Engine::CFXInstance;
  scene.addInstance(builtIn);
  for (Engine::CFXInstance* instance : {fromFile, builtIn}) instance->setStartDate(1.0f);
  const auto drawBoth = [&] {
    fromFile->afterRender(context);
    builtIn->afterRender(context);
  };
  frame(1000.0, drawBoth);
  frame(1500.0, drawBoth);
  EXPECT_LT(located(*fromFile).getPos()[0].z, -0.1f);
  EXPECT_GT(located(*builtIn, 1).getSize(), 0u) << "the built-in system threw balls";

  // The clock goes back from 1500 to 200 ms, before both start dates. Nothing is drawn, and each
  // instance must already hold its new system after this frame.
  EXPECT_EQ(litArea(frame(200.0, drawBoth)).count, 0);
  for (Engine::CFXInstance* instance : {fromFile, builtIn}) {
    EXPECT_FALSE(instance->isStarted());
    EXPECT_EQ(instance->getSystem()->getSystemDate(), 0.0f);
    // Compares addresses: the new system has to read its placement from the instance's own matrix,
    // as the old one did, or it would not follow the instance.
    EXPECT_EQ(&instance->getSystem()->getSysMat(), &instance->getFXMatrix());
  }
  EXPECT_EQ(located(*fromFile).getPos()[0], Util::CVector(0, 0, 0)) << "read again from the file";
  EXPECT_EQ(builtIn->getSystem()->getNumProcesses(), 2u);
  EXPECT_EQ(located(*builtIn, 1).getSize(), 0u) << "a new built-in system";

  frame(990.0, drawBoth);
  EXPECT_FALSE(fromFile->isStarted());
  frame(1000.0, drawBoth);
  EXPECT_TRUE(fromFile->isStarted());
  // No time has passed since the start date at this frame, yet the system steps by the 10 ms since
  // the frame at 990.
  EXPECT_NEAR(fromFile->getSystem()->getSystemDate(), 0.01f, 1e-5f);
}

// The alpha test blend mode puts the particles in the opaque pass, which afterRender does not
// draw. The system must be stepped all the same.
TEST_F(FXRenderTest, ParticlesOfTheOpaquePassAreNotDrawn) {
  Util::CSmartPtr<FXLIB::CParticleSystem> ball =
      FXLIBTest::makeFallingBall(10.0f, FXLIB::CPSMaterial::BlendAlphaTest);
  Util::CSmartPtr<Engine::CFX> model = FXLIBTest::writeModel("opaque.fx", *ball);
  Engine::CFXInstance* instance = addInstance(*model, Util::CVector(0, 0, 0));
  frame(0.0, *instance);
  EXPECT_EQ(litArea(frame(100.0, *instance)).count, 0);
  EXPECT_NEAR(instance->getSystem()->getSystemDate(), 0.1f, 1e-5f) << "it still moves";
}

TEST_F(FXRenderTest, AMissingFileDrawsTheBuiltInBallsAndUploadsTheirTexture) {
  // The ball's texture as the demo's data hands it out.
  const std::string ballPath = FXLIBTest::scratchPath("ball_data.tga");
  DemoData::makeBallTexture(64).saveTGA(ballPath.c_str());
  std::ifstream file(ballPath, std::ios::binary);
  const std::vector<uint8_t> ballFile((std::istreambuf_iterator<char>(file)),
                                      std::istreambuf_iterator<char>());
  ASSERT_FALSE(ballFile.empty());
  // The registration is given the vector's address and is taken back with a null pointer further
  // down, while ballFile is still in scope.
  Util::registerMemoryFile("ball.tga", &ballFile);
  // Capturing begins before the model exists, so a complaint about the texture from any later step
  // is seen.
  TraceTest::CTraceCapture trace;
  Util::CSmartPtr<Engine::CFX> model(new Engine::CFX(FXLIBTest::scratchPath("none.fx"), "none"));
  model->uploadTextures(context);
  ASSERT_EQ(model->getTextures().size(), 1u);
  EXPECT_STREQ(model->getTextures()[0]->getFileName(), "ball.tga");
  EXPECT_NE(model->getTextures()[0]->getDriverInfo(), nullptr) << "uploaded";
  model->uploadTextures(context);
  EXPECT_EQ(model->getTextures().size(), 1u) << "collected once";

  Engine::CFXInstance* instance = addInstance(*model, Util::CVector(0, 0, 0));
  frame(0.0, *instance);
  const CLitArea area = litArea(frame(200.0, *instance));
  EXPECT_GT(located(*instance, 1).getSize(), 5u);
  EXPECT_GT(area.count, 0) << "balls on screen";
  EXPECT_GT(area.brightestGreen, 200u) << "white balls, not the red cross of a missing image";
  for (const std::string& line : trace.lines())
    EXPECT_EQ(line.find("Can't find texture"), std::string::npos) << line;
  Util::registerMemoryFile("ball.tga", nullptr);

  // A system without textures leaves the list empty, call after call.
  Util::CSmartPtr<FXLIB::CParticleSystem> ball = FXLIBTest::makeFallingBall(10.0f);
  Util::CSmartPtr<Engine::CFX> plain = FXLIBTest::writeModel("plain.fx", *ball);
  plain->uploadTextures(context);
  plain->uploadTextures(context);
  EXPECT_TRUE(plain->getTextures().empty());
}

TEST_F(FXRenderTest, QuadsReachTheDriverInTheEngineFrame) {
  // A system placed with a turn: the driver's model matrix takes library points to the engine
  // points the FX instance's world matrix gives them.
  Util::CSmartPtr<FXLIB::CParticleSystem> ball = FXLIBTest::makeFallingBall(10.0f);
  // The instance lives on the stack and belongs to no scene, so its world matrix has to be updated
  // by hand before the draw.
  Engine::CFXInstance instance(nullptr, ball.get());
  Util::CMatrix34 world;
  world.m = Util::yRotation3(0.5f);
  world.t = Util::CVector(1, 2, 3);
  instance.setLocalMatrix(world);
  instance.updateWorldMatrix();
  frame(0.0, instance);
  Util::CMatrix34 model;
  driver->getModelMatrix(model);
  // The three components differ, so an exchange of any two axes would show in the result.
  const Util::CVector library(0.5f, -1.0f, 2.0f);
  const Util::CVector expected = world * Util::CVector(library.x, library.z, library.y);
  // The library point goes in unchanged because the model matrix contains the exchange; for the
  // expected value the point is exchanged by hand to (0.5, 2, -1).
  const Util::CVector drawn = model * library;
  EXPECT_NEAR(drawn.x, expected.x, 1e-5f);
  EXPECT_NEAR(drawn.y, expected.y, 1e-5f);
  EXPECT_NEAR(drawn.z, expected.z, 1e-5f);
}

// The same instance drawn by the scene's own render, which calls afterRender once it has drawn
// the instance's parts.
class FXSceneRenderTest : public FXRenderTest {
 protected:
  void SetUp() override {
    FXRenderTest::SetUp();
    lua = std::make_unique<Util::CLuaState>();
    Util::registerLuaMathAPI(*lua);
    lua->openStandardLibraries();
    context.setPixelShaderModel(Engine::CSceneRenderContext::PixelShader20);
    context.setLuaState(lua.get());
    // Runs with the driver, the shader model and the Lua state already set.
    context.init();
  }
  // The context is released while it still has its driver, which the base class takes away. The
  // Lua state goes last because the context was given a plain pointer to it. The base class's
  // second clear() finds an empty scene.
  void TearDown() override {
    scene.clear();
    context.release();
    FXRenderTest::TearDown();
    lua.reset();
  }
  std::vector<uint32_t> renderScene(double milliseconds) {
    return frame(milliseconds, [&] { scene.render(context, 0); });
  }

  std::unique_ptr<Util::CLuaState> lua;
};

TEST_F(FXSceneRenderTest, TheSceneRenderRunsTheInstanceOncePerFrame) {
  Util::CSmartPtr<FXLIB::CParticleSystem> ball = FXLIBTest::makeFallingBall(10.0f);
  Util::CSmartPtr<Engine::CFX> model = FXLIBTest::writeModel("scene.fx", *ball);
  Engine::CFXInstance* instance = addInstance(*model, Util::CVector(0, 3, 0));
  const CLitArea before = litArea(renderScene(0.0));
  ASSERT_GT(before.count, 0);
  EXPECT_NEAR(before.row, rowOf(Util::CVector(0, 3, 0)), 1.0f);
  const CLitArea after = litArea(renderScene(1000.0));
  // The clock moved by 1000 ms between the two renders, so a date of 1.0 means the traversal
  // stepped the instance by that time once.
  EXPECT_NEAR(instance->getSystem()->getSystemDate(), 1.0f, 1e-4f);
  const Util::CVector fallen = located(*instance).getPos()[0];
  ASSERT_GT(after.count, 0);
  EXPECT_NEAR(after.row, rowOf(Util::CVector(fallen.x, 3 + fallen.z, fallen.y)), 1.0f);
  EXPECT_GT(after.row, before.row + 8.0f) << "fallen under gravity";
}

}  // namespace
