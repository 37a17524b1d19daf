// The demo player's timeline and library, on a Lua state and a render context without a
// driver: event order, progress, rewinds, registration checks and the music objects without
// sound.
#include <SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>

#include "engine/scene_render_context.h"
#include "tests/util/base/trace_capture.h"
#include "util/lua/exception.h"
#include "util/lua/math.h"
#include "util/lua/state.h"
#include "viewer/demo_player.h"
#include "viewer/demo_scene_objects.h"

namespace {

// The Lua callback is a plain function without captured state, so the context reaches it through
// this global. SetUp must point it at the current fixture's context before a script calls
// localTime.
Engine::CSceneRenderContext* probedContext = nullptr;

// Scripts read the shading context's local time through it.
int readLocalTime(Util::CLuaState& state) {
  state.pushNumber(probedContext->getShadingContext().LocalTime);
  return 1;
}

// Gives each test its own Lua state, context and player. The player is declared last and so
// destroyed first, while the Lua state whose library it clears is still alive.
class DemoPlayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Util::openLuaBind(lua);
    Util::registerLuaMathAPI(lua);
    lua.openStandardLibraries();
    probedContext = &context;
    lua.registerFunction("localTime", &readLocalTime);
    player = std::make_unique<Viewer::CDemoPlayer>();
    // The false turns sound off, so the tests need no audio device. From here on scripts can use
    // demoapi.
    player->init(lua, 4.0f / 3.0f, false, context);
    // Each tick appends "name t/elapsed " to the global log.
    lua.executeChunk(
        "log = ''\n"
        "function event(name)\n"
        "  return { tick = function(self, t, e)\n"
        "    log = log .. string.format('%s%.2f/%.2f ', name, t, e) end }\n"
        "end\n",
        "setup");
  }

  void run(const std::string& code) { lua.executeChunk(code, "test"); }
  std::string log() { return lua.getGlobals().at("log").toString(); }
  // Runs the code and hands back the message of a Lua exception, or "no error" when it finishes.
  // Other exception types pass through and fail the test.
  std::string errorOf(const std::string& code) {
    try {
      run(code);
    } catch (const Util::ELuaException& e) {
      return e.what();
    }
    return "no error";
  }

  Util::CLuaState lua;
  Engine::CSceneRenderContext context;
  std::unique_ptr<Viewer::CDemoPlayer> player;
};

TEST_F(DemoPlayerTest, EventsTickInPriorityOrderWithTheirProgress) {
  // D is registered first but activates after A: equal priorities tick in activation order.
  // C starts and ends between two updates, so it never ticks.
  run("demoapi.addEvent(5, 0.6, 0.8, event('D'))\n"
      "demoapi.addEvent(5, 0.5, 1.5, event('A'))\n"
      "demoapi.addEvent(-1, 0.5, 1.0, event('B'))\n"
      "demoapi.addEvent(0, 0.26, 0.4, event('C'))\n");
  player->start();
  for (double time : {0.25, 0.5, 0.75, 1.0, 1.25, 1.5}) player->update(time);
  // The arguments of addEvent are priority, start, end and object, and lower priorities tick
  // first. At 0.75, B has done 0.25 of its 0.5 seconds, A 0.25 of 1.0 and D 0.15 of 0.2, hence
  // progress 0.50, 0.25 and 0.75. At 1.0 both B and D are over, and only A ticks.
  EXPECT_EQ(log(), "B0.00/0.00 A0.00/0.00 B0.50/0.25 A0.25/0.25 D0.75/0.15 A0.50/0.50 A0.75/0.75 ");
  EXPECT_EQ(player->getNumActiveEvents(), 0u);
  EXPECT_DOUBLE_EQ(context.getShadingContext().Time, 1.5);
}

TEST_F(DemoPlayerTest, AnEventTicksUntilTheUpdateThatReachesItsEnd) {
  run("demoapi.addEvent(0, 2, 4, event('E'))");
  player->start();
  for (double time : {1.0, 3.0, 4.0}) player->update(time);
  EXPECT_EQ(log(), "E0.50/1.00 ");
}

// A step back rebuilds the active set for the new time. At 3.0 only F has begun, two seconds into
// its 19, which prints as 0.11; G waits for 5.0 again.
TEST_F(DemoPlayerTest, GoingBackInTimeActivatesThePendingEventsAgain) {
  run("demoapi.addEvent(0, 1, 20, event('F'))\n"
      "demoapi.addEvent(0, 5, 20, event('G'))\n");
  player->start();
  player->update(10.0);
  EXPECT_EQ(player->getNumActiveEvents(), 2u);
  run("log = ''");
  player->update(3.0);
  EXPECT_EQ(player->getNumActiveEvents(), 1u);
  EXPECT_EQ(log(), "F0.11/2.00 ");
}

TEST_F(DemoPlayerTest, EventsAddedAfterTheStartActivateInListOrder) {
  run("demoapi.addEvent(0, 5, 10, event('H'))");
  player->start();
  run("demoapi.addEvent(0, 1, 10, event('I'))");
  player->update(2.0);
  EXPECT_EQ(player->getNumActiveEvents(), 0u);
  player->update(6.0);
  EXPECT_EQ(log(), "H0.20/1.00 I0.56/5.00 ");
}

// The value 0.125 differs from the progress of 0.25 during the tick, so a missing restore would
// show. Starting seen at -1 makes a tick that never ran fail as well.
TEST_F(DemoPlayerTest, TheLocalTimeIsTheProgressInsideTickAndComesBackAfter) {
  context.getShadingContext().LocalTime = 0.125;
  run("seen = -1\n"
      "demoapi.addEvent(0, 0, 4, { tick = function(self, t) seen = localTime() - t end })");
  player->start();
  player->update(1.0);
  EXPECT_EQ(lua.getGlobals().at("seen").toNumber(), 0.0);
  EXPECT_EQ(context.getShadingContext().LocalTime, 0.125);
}

TEST_F(DemoPlayerTest, AScriptErrorInTickLeavesUpdateWithTheStackPutBack) {
  run("demoapi.addEvent(0, 0, 4, { tick = function() error('tick broke') end })");
  player->start();
  // Taken after start, so the comparison covers only what update pushes and must remove when the
  // exception passes through it.
  const int top = lua.getTop();
  try {
    player->update(1.0);
    FAIL() << "no exception";
  } catch (const Util::ELuaException& e) {
    EXPECT_NE(std::string(e.what()).find("tick broke"), std::string::npos) << e.what();
  }
  EXPECT_EQ(lua.getTop(), top);
}

TEST_F(DemoPlayerTest, BadRegistrationsAreScriptErrors) {
  struct Case {
    const char* code;
    const char* error;
  };
  // The expected texts are looked for anywhere in the message, because Lua may put the chunk's
  // position in front. The \\0 reaches Lua as an escape for a zero byte inside the file name. The
  // last two cases pass an object of the wrong kind, such as music where a scene is wanted.
  const Case cases[] = {
      {"demoapi.addEvent(0, 1, 1, event('x'))",
       "Trying to register an event with null or negative duration"},
      {"demoapi.addEvent(0, -0.5, 1, event('x'))",
       "Trying to register an event with a start date that is < to 0"},
      {"demoapi.addEvent(0, 0, 1, { tick = 3 })",
       "Trying to register an event with no 'tick' member, or not a function."},
      {"demoapi.addEvent(0, 0, 1)", "Bad"},
      {"demoapi.stopDemo(1)", "Bad"},
      {"demoapi.loadMP3('a\\0b.mp3')", "A file name must be a plain, non-empty path"},
      {"demoapi.loadScene('')", "A file name must be a plain, non-empty path"},
      {"demoapi.playMP3(3)", "MP3"},
      {"demoapi.setSkyScene(demoapi.loadMP3('x.mp3'), 1)", "Scene"},
  };
  // Without sound a missing file makes a silent object instead of an error; the music test
  // with sound is in the demo runs.
  for (const Case& c : cases)
    EXPECT_NE(errorOf(c.code).find(c.error), std::string::npos)
        << c.code << " -> " << errorOf(c.code);
  // A refused event must not be left in the timeline.
  EXPECT_EQ(player->getNumPendingEvents(), 0u);
}

TEST_F(DemoPlayerTest, StopDemoSetsTheStopRequest) {
  EXPECT_FALSE(player->isStopRequested());
  run("demoapi.stopDemo()");
  EXPECT_TRUE(player->isStopRequested());
}

TEST_F(DemoPlayerTest, WithoutSoundMusicObjectsOfMissingFilesDoNothing) {
  EXPECT_EQ(errorOf("m = demoapi.loadMP3('no_such_file.mp3', 2)\n"
                    "demoapi.playMP3(m, 1)\n"
                    "demoapi.stopMP3(m)\n"),
            "no error");
}

// The demoapi table itself stays, but its functions are gone, so a later script finds nil instead
// of calling into a destroyed player.
TEST_F(DemoPlayerTest, DestroyingThePlayerClearsTheLibrary) {
  EXPECT_TRUE(lua.getGlobals().at("demoapi").at("addEvent").isFunction());
  player.reset();
  EXPECT_TRUE(lua.getGlobals().at("demoapi").at("addEvent").isNil());
}

TEST(DemoSoundTest, AFailedDefaultDeviceFallsBackToNoSound) {
  // Puts the driver variable back when the test ends, even after a failed assertion. Being
  // declared first, it is destroyed after the player, context and trace.
  struct SavedEnvironment {
    std::string value = std::getenv("SDL_AUDIODRIVER") ? std::getenv("SDL_AUDIODRIVER") : "";
    ~SavedEnvironment() {
      ::setenv("SDL_AUDIODRIVER", value.c_str(), 1);
      SDL_ResetHint(SDL_HINT_AUDIODRIVER);
    }
  } saved;
  ::setenv("SDL_AUDIODRIVER", "no_such_driver", 1);
  // Makes SDL take the hint from the environment again, so it has to follow the setenv call.
  SDL_ResetHint(SDL_HINT_AUDIODRIVER);

  Util::CLuaState lua;
  lua.openStandardLibraries();
  Engine::CSceneRenderContext context;
  TraceTest::CTraceCapture trace;
  {
    Viewer::CDemoPlayer player;
    player.init(lua, 4.0f / 3.0f, true, context);
  }
  const std::vector<std::string> lines = trace.lines();
  // Compares whole lines, so the trailing space in the expected text below counts.
  auto has = [&](const std::string& text) {
    return std::find(lines.begin(), lines.end(), text) != lines.end();
  };
  EXPECT_TRUE(
      has("Bass init failed : There is no available device driver... the device may "
          "already be in use. "))
      << ::testing::PrintToString(lines);
  EXPECT_TRUE(has("Couldn't initialize, sound, defaulting to no sound"));
}

// ---------------------------------------------------------------------------------------------
// Particle steps and local time of a draw

class CCountingStepper : public Viewer::IParticleStepper {
 public:
  explicit CCountingStepper(float t) : threshold(t) {}
  float getTimeThreshold() override { return threshold; }
  // Only records the delta, so the vector shows the exact sequence of steps.
  void simulate(float deltaTime) override { steps.push_back(deltaTime); }

  float threshold;
  std::vector<float> steps;
};

// Half of 0.5 is 0.25, and four such steps make up 1.0. These values are exact in binary, so the
// vectors can be compared for equality.
TEST(ParticleStepTest, StepsOfHalfTheThresholdCoverTheDelta) {
  CCountingStepper system(0.5f);
  Viewer::stepParticleSystem(system, 1.0f);
  EXPECT_EQ(system.steps, std::vector<float>(4, 0.25f));
}

// A zero or negative step would never use up the delta, and a NaN defeats ordinary comparisons.
// The refusal must come before the first simulate call, hence the empty list.
TEST(ParticleStepTest, AThresholdThatCannotAdvanceIsRefused) {
  for (float threshold : {0.0f, -1.0f, std::nanf("")}) {
    CCountingStepper system(threshold);
    EXPECT_THROW(Viewer::stepParticleSystem(system, 1.0f), std::runtime_error) << threshold;
    EXPECT_TRUE(system.steps.empty());
  }
}

// A range of zero must not be divided by; otherwise the result is time over range, here 5 / 10.
TEST(SceneLocalTimeTest, AScenewithoutAnimationRangeHasLocalTimeZero) {
  EXPECT_EQ(Viewer::getSceneLocalTime(5.0, 0.0f), 0.0);
  EXPECT_EQ(Viewer::getSceneLocalTime(5.0, 10.0f), 0.5);
}

}  // namespace
