// Whole runs of a headless viewer on a tiny scene: start-up order, failures, the frame loop,
// the file watch, device loss, the shader cache and the file list.
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include <SDL.h>

#include "driver3d/texture_file.h"
#include "engine/light_material.h"
#include "engine/omni_light.h"
#include "engine/scene_scripts.h"
#include "fxlib/fx_register.h"
#include "fxlib/fx_instance.h"
#include "fxlib/particle_system.h"
#include "fxlib/ps_located.h"
#include "platform/gfx/device.h"
#include "platform/system/icon.h"
#include "platform/system/window.h"
#include "tests/util/base/trace_capture.h"
#include "util/files/disk.h"
#include "util/image/bitmap.h"
#include "util/stream/file_stream.h"
#include "sl/sl_util.h"
#include "util/base/trace_detail.h"
#include "util/lua/state.h"
#include "viewer_test_util.h"

namespace {

using ViewerTest::CMessageCapture;
using ViewerTest::CScratchDir;
using ViewerTest::CTestViewer;

class RunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previousDirectory = Util::getCurrentDirectory();
    Util::setCurrentDirectory(dir.path.string());
    sceneFile = dir.file("tiny.scn");
    ViewerTest::writeTinyScene(sceneFile);
  }
  void TearDown() override { Util::setCurrentDirectory(previousDirectory); }

  std::string runError(CTestViewer& viewer, const std::string& file) {
    try {
      viewer.run(nullptr, file);
    } catch (const std::exception& e) {
      return e.what();
    }
    return std::string();
  }

  static const char* const BaseConfig;
  CScratchDir dir;
  CMessageCapture messages;
  std::string sceneFile;
  std::string previousDirectory;
};

const char* const RunTest::BaseConfig =
    "windowWidth = 64; windowHeight = 48; fullScreenWidth = 64; fullScreenHeight = 48\n";

TEST_F(RunTest, StartUpRunsTheStepsInOrder) {
  CTestViewer viewer;
  viewer.setPresetConfig(BaseConfig);
  EXPECT_EQ(runError(viewer, sceneFile), "");
  const std::vector<std::string> expected = {
      "initGlobals",    "initLua",          "readConfig",   "createDriver",
      "loadPackedData", "initFont",         "initKeyboard", "initRenderTargets",
      "setupScene",     "initLightWidget",  "createGui",    "showWindow",
      "setupCamera",    "onBeforeMainLoop", "mainLoop",     "shutdown"};
  EXPECT_EQ(viewer.steps, expected);
  EXPECT_EQ(viewer.frames, 3);
  EXPECT_EQ(viewer.getDriver(), nullptr);
  EXPECT_EQ(viewer.getLuaState(), nullptr);
}

// The scene's file is read on a thread of its own while the device steps run; however the
// start ends, the read is over by the time run returns, and its failure is the one told only
// when the device steps succeeded.
class COverlappedReadViewer : public CTestViewer {
 public:
  bool failRenderTargets = false;
  bool readWhileDeviceStepsRan = false;
  bool readOnAnotherThread = false;
  std::atomic<bool> readStarted{false}, readFinished{false};

  bool initRenderTargets() override {
    // Only a read that runs beside this step is seen starting while it waits.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!readStarted && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    readWhileDeviceStepsRan = readStarted;
    return failRenderTargets ? false : CTestViewer::initRenderTargets();
  }

 protected:
  void readSceneStream(Engine::CScene& target, Util::IMStream& stream) override {
    readOnAnotherThread = std::this_thread::get_id() != mainThread;
    readStarted = true;
    struct CEnd {
      std::atomic<bool>& finished;
      ~CEnd() { finished = true; }
    } end{readFinished};
    // Still reading when a failed start shuts down.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    CTestViewer::readSceneStream(target, stream);
  }

 private:
  std::thread::id mainThread = std::this_thread::get_id();
};

TEST_F(RunTest, TheScenesFileIsReadBesideTheDeviceStepsAndOverWhenTheStartEnds) {
  struct CCase {
    const char* name;
    bool failRenderTargets;
    const char* file;   // "packed.scn" is only in the packed files
    std::string error;  // what run throws; empty: it runs
  };
  std::string bytes;
  {
    std::ifstream in(sceneFile, std::ios::binary);
    bytes.assign((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  std::ofstream(dir.file("damaged.scn"), std::ios::binary) << bytes.substr(0, bytes.size() / 2);
  const CCase cases[] = {
      {"started", false, "tiny.scn", ""},
      {"from the packed files", false, "packed.scn", ""},
      {"device step failed", true, "tiny.scn", "Init error"},
      {"device step failed, damaged scene", true, "damaged.scn", "Init error"},
      {"damaged scene", false, "damaged.scn", "damaged.scn: the file is cut short"},
  };
  for (const CCase& c : cases) {
    SCOPED_TRACE(c.name);
    COverlappedReadViewer viewer;
    viewer.failRenderTargets = c.failRenderTargets;
    viewer.framesToRun = 1;
    viewer.setPresetConfig(BaseConfig);
    viewer.addMemoryFile("packed.scn", std::vector<uint8_t>(bytes.begin(), bytes.end()));
    const std::string error = runError(viewer, c.file);
    EXPECT_TRUE(viewer.readWhileDeviceStepsRan);
    EXPECT_TRUE(viewer.readOnAnotherThread);
    EXPECT_TRUE(viewer.readFinished) << "the read outlived the start";
    if (c.error.empty())
      EXPECT_EQ(error, "");
    else
      EXPECT_NE(error.find(c.error), std::string::npos) << error;
    EXPECT_EQ(viewer.steps.back(), "shutdown");
  }
}

// A pipe named as the scene is refused at once by the thread that reads it, so that a start
// whose device steps fail, which waits for that thread, ends as soon as one that succeeds.
TEST_F(RunTest, APipeAsTheSceneEndsTheStartAtOnceWhetherTheDeviceStartsOrNot) {
  class CDeviceViewer : public CTestViewer {
   public:
    bool failRenderTargets = false;
    bool initRenderTargets() override {
      return failRenderTargets ? false : CTestViewer::initRenderTargets();
    }
  };
  const std::string pipe = dir.file("pipe.scn");
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  for (const bool fails : {false, true}) {
    SCOPED_TRACE(fails ? "device failing" : "device working");
    CDeviceViewer viewer;
    viewer.failRenderTargets = fails;
    viewer.setPresetConfig(BaseConfig);
    const auto started = std::chrono::steady_clock::now();
    const std::string error = runError(viewer, pipe);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    EXPECT_EQ(error, fails ? "Init error"
                           : "Cannot load the scene " + pipe + ": it is a pipe, not a scene file.");
    EXPECT_EQ(viewer.steps.back(), "shutdown");
  }
}

TEST_F(RunTest, TheShownWindowCarriesTheGivenIconsAndTheProgramsOwnForTheOthers) {
  sys::Icon own;
  own.width = own.height = 2;
  own.pixels.assign(16, 200);
  sys::registerIconResource(Viewer::CSceneViewer::ViewerIconResource, own);
  const sys::Icon* fallback = sys::loadIcon(Viewer::CSceneViewer::ViewerIconResource);
  ASSERT_NE(fallback, nullptr);
  const sys::Icon given = own;
  struct Case {
    const sys::Icon* small;
    const sys::Icon* big;
    const sys::Icon* shownSmall;
    const sys::Icon* shownBig;
  } cases[] = {{nullptr, nullptr, fallback, fallback},
               {&given, nullptr, &given, fallback},
               {&given, &given, &given, &given}};
  for (const Case& c : cases) {
    CTestViewer viewer;
    viewer.setPresetConfig(BaseConfig);
    viewer.setIcons(c.small, c.big);
    const sys::Icon* shown[2] = {};
    viewer.onFrame = [&](CTestViewer& v) {
      shown[0] = v.windowRecord->window->icon(sys::IconSize::Small);
      shown[1] = v.windowRecord->window->icon(sys::IconSize::Big);
    };
    EXPECT_EQ(runError(viewer, sceneFile), "");
    EXPECT_EQ(shown[0], c.shownSmall);
    EXPECT_EQ(shown[1], c.shownBig);
  }
}

// A step after a failed one would only fail for want of what the failed one makes, and say
// something untrue: the start-up stops at the first failure, whose one message names the cause.
TEST_F(RunTest, AFailedFirstStepStopsTheStartUpWithItsOneMessage) {
  CTestViewer viewer;
  viewer.setPresetConfig("fullscreen = 3");
  EXPECT_EQ(runError(viewer, sceneFile), "Init error");
  const std::vector<std::string> expected = {"initGlobals", "initLua", "readConfig", "shutdown"};
  EXPECT_EQ(viewer.steps, expected);
  ASSERT_EQ(messages.texts().size(), 1u);
  EXPECT_EQ(messages.texts()[0].rfind("Error reading config file : ", 0), 0u)
      << messages.texts()[0];
  EXPECT_NE(messages.texts()[0].find("fullscreen"), std::string::npos) << messages.texts()[0];
  EXPECT_EQ(viewer.getDriver(), nullptr);
  EXPECT_FALSE(std::filesystem::exists(dir.file("shader_cache_1_4.bin")));
}

TEST_F(RunTest, TheLastGroupStopsAtTheFirstFailure) {
  CTestViewer viewer;
  viewer.setPresetConfig(BaseConfig);
  viewer.initLightWidgetResult = false;
  EXPECT_EQ(runError(viewer, sceneFile), "Init error");
  ASSERT_GE(viewer.steps.size(), 2u);
  EXPECT_EQ(viewer.steps[viewer.steps.size() - 2], "initLightWidget");
  EXPECT_EQ(viewer.steps.back(), "shutdown");
}

// What the user can mend comes first, then the detail.
TEST_F(RunTest, AMissingOrBrokenSceneEndsTheRunWithItsError) {
  ViewerTest::writeText(dir.file("broken.scn"), "this is not a scene");
  ViewerTest::writeText(dir.file("empty.scn"), "");
  std::string good;
  Util::readFile(sceneFile, good);
  ViewerTest::writeText(dir.file("cut.scn"), good.substr(0, good.size() / 2));
  std::filesystem::create_directories(dir.file("folder.scn"));
  // Nothing writes to the pipe: opened as a file is opened, it would wait for ever.
  ASSERT_EQ(::mkfifo(dir.file("pipe.scn").c_str(), 0600), 0);
  const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  const std::string socketPath = dir.file("socket.scn");
  ASSERT_LT(socketPath.size(), sizeof(address.sun_path));
  std::strcpy(address.sun_path, socketPath.c_str());
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  struct Case {
    std::string file;
    const char* error;
  };
  const Case cases[] = {
      {dir.file("nowhere.scn"), "nowhere.scn: there is no such file.\nDetail: unable to open file"},
      {dir.file("broken.scn"), "broken.scn: it is not a scene file.\nDetail: "},
      {dir.file("empty.scn"), "empty.scn: the file is empty."},
      {dir.file("cut.scn"), "cut.scn: the file is cut short.\nDetail: "},
      {dir.file("folder.scn"), "folder.scn: it is a folder, not a scene file."},
      {dir.file("pipe.scn"), "pipe.scn: it is a pipe, not a scene file."},
      {socketPath, "socket.scn: it is a socket, not a scene file."},
      {"/dev/zero", "/dev/zero: it is a device, not a scene file."},
      {"/dev/null", "/dev/null: it is a device, not a scene file."},
  };
  for (const Case& c : cases) {
    CTestViewer viewer;
    viewer.setPresetConfig(BaseConfig);
    const auto started = std::chrono::steady_clock::now();
    const std::string error = runError(viewer, c.file);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5)) << c.file;
    EXPECT_FALSE(error.empty()) << c.file;
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
    EXPECT_EQ(viewer.steps.back(), "shutdown") << c.file;
    EXPECT_EQ(viewer.getDriver(), nullptr) << c.file;
    EXPECT_EQ(viewer.getScene(), nullptr) << c.file;
  }
  ::close(listener);
}

// Damaged content is refused naming the file it came from, whichever part is damaged: the
// user may have given several.
TEST_F(RunTest, ADamagedSceneIsRefusedNamingItsFile) {
  std::string good;
  Util::readFile(sceneFile, good);
  const auto damaged = [&](size_t at, const std::string& bytes) {
    std::string copy = good;
    copy.replace(at, bytes.size(), bytes);
    return copy;
  };
  const size_t instMarker = good.find("tsni");
  ASSERT_NE(instMarker, std::string::npos);
  struct Case {
    const char* name;
    std::string bytes;  // empty: the file is used as it is
    const char* error;
  };
  const Case cases[] = {
      {"zeros.scn", std::string(4096, '\0'), "section marker 'scne' expected"},
      {"other_format.scn", "PK\3\4 not a scene at all", "section marker 'scne' expected"},
      {"wrong_inst.scn", damaged(instMarker, "xxxx"), "section marker 'inst' expected"},
      {"wrong_end.scn", good.substr(0, good.rfind("_dne")) + "xxxx" + std::string(64, '\0'),
       "section marker 'end_' expected"},
      {"newer.scn", damaged(4, "\x09"), "Version in file greater than max supported version"},
      {"count.scn", damaged(5, "\xff\xff\xff\x0f"), "corrupt stream: a stored count of"},
  };
  for (const Case& c : cases) {
    const std::string file = c.bytes.empty() ? c.name : dir.file(c.name);
    if (!c.bytes.empty()) ViewerTest::writeText(file, c.bytes);
    CTestViewer viewer;
    viewer.setPresetConfig(BaseConfig);
    const std::string error = runError(viewer, file);
    EXPECT_NE(error.find(file), std::string::npos) << c.name << ": " << error;
    EXPECT_NE(error.find(c.error), std::string::npos) << c.name << ": " << error;
    EXPECT_EQ(viewer.getScene(), nullptr) << c.name;
  }
}

// A material script that loops, asks for gigabytes or reads a pipe fails that material by
// name; the scene loads and frames are drawn.
TEST_F(RunTest, AMaterialScriptPastItsBoundsFailsByNameAndFramesGoOn) {
  const std::string materialFile = ViewerTest::materialFileOf(sceneFile);
  const std::string fifo = dir.file("pipe.lua");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    std::string code;
    std::string traced;
  };
  const std::string graph = dir.file("graph.bmp");
  const Case cases[] = {
      {"function stone() while true do end end", "it ran more than its budget"},
      {"function stone() return { diffuse = string.rep('x', 1500000000) } end",
       "bytes of Lua memory"},
      {"dofile('" + fifo + "')", "is not a regular file"},
      // The table read runs the script's metamethods, under the same bounds.
      {"function stone() return setmetatable({}, {__index = function() while true do end end}) "
       "end",
       "it ran more than its budget"},
      // Finalizers run with every hook off: one that loops would hang the load or the exit.
      {"setmetatable({}, {__gc = function() while true do end end})", "finalizer ('__gc')"},
      // The string library's work counts.
      {"function stone() local s = string.rep('a', 1000) while true do s:find('.-.-b') end end",
       "it ran more than its budget"},
      {"collectgarbage('stop')", "'stop' is not allowed here"},
      // The viewer's functions that write files or change the process are not the scene's.
      {"startPerfGraph('" + graph + "', 2000, 2000, 1, 1)", "global 'startPerfGraph'"},
      {"setCurrentDirectory('/')", "global 'setCurrentDirectory'"},
      // A stop is final: the message handler of an xpcall does not run after it.
      {"function stone() xpcall(function() while true do end end, "
       "function() while true do end end) return {} end",
       "it ran more than its budget"},
      // Library work charged as the library reads its arguments.
      {"function stone() return { diffuse = string.rep('', -2147483649) } end",
       "it ran more than its budget"},
      // A caught refusal is not the reason of the script's own error.
      {"function stone() pcall(string.rep, 'x', 70000) error('the real error') end",
       "failed: [string \"(inline code)\"]:1: the real error"},
      // The table library charges what it sorts and joins.
      {"function stone() local t = {} for i = 1, 1000 do t[i] = -i end "
       "while true do table.sort(t) end end",
       "it ran more than its budget"},
      {"function stone() local t = {} for i = 1, 200 do t[i] = i end "
       "while true do table.concat(t) end end",
       "it ran more than its budget"},
      // Lua textures past what the scene's load may still run are named with their size.
      {"function stone() local t = {} for i = 1, 12 do "
       "t[i] = tex_lua_2d(2048, 2048, function() return 1, 1, 1, 1 end, 'big' .. i) end end",
       "Lua texture 'big3' of 2048 x 2048 texels would take 134217728 instructions to build, "
       "more than the 31564544 left of the 300000000 the scene's scripts may take together to "
       "load"},
      // Functions called at draw time share what a frame gives the scene's scripts.
      {"local function slow(k) return color(function() for i = 1, 1.5e5 do end "
       "return k, k, k, 1 end) end "
       "function stone() return { lighted = false, diffuse = mul(mul(slow(1), slow(0.5)), "
       "slow(0.25)) } end",
       "stopped: the scene's scripts ran past the 250000 instructions they may take together "
       "in a frame; it is called again in a later frame"},
      // What would make one instruction long is stopped once it is made: keys that take one
      // place of a table, compared byte by byte in every lookup there.
      {"function stone() local t, s = {}, ('x'):rep(1021) for i = 1, 1000 do "
       "t[s .. string.char(i % 256, math.floor(i / 256)) .. 'x'] = i end end",
       "stopped: it made a table whose growth would put together keys that crowd one place "
       "(keys made to collide)"},
      // The same lookups at draw time stop the function in its frame; the frames go on.
      {"local t, s = {}, ('x'):rep(1021) for i = 1, 16 do "
       "t[s .. string.char(i, 0) .. 'x'] = i end "
       "local function lookups() local k = s .. string.char(99, 0) .. 'x' "
       "for i = 1, 300 do t[s .. string.char(i % 256, 1) .. 'x'] = i end "
       "while not t[k] do end end "
       "function stone() return { lighted = false, diffuse = color(function() lookups() "
       "return 1, 1, 1, 1 end) } end",
       "keys that crowd one place (keys made to collide); it is called again in a later frame"},
      // A queue that takes any key with next and removes it is charged the slots it walks.
      {"function stone() local q = {} for i = 1, 3e4 do q[i] = i end "
       "while next(q) do q[next(q)] = nil end end",
       "it ran more than its budget"},
      // Texture-coordinate channels the vertex lacks are refused where the tree is built.
      {"function stone() return { diffuse = tex_coord(7) } end",
       "there is no texture-coordinate channel 7: the vertex has channels 0 to 6"},
  };
  for (const Case& c : cases) {
    ViewerTest::writeText(materialFile, c.code);
    TraceTest::CTraceCapture trace;
    CTestViewer viewer;
    viewer.setPresetConfig(BaseConfig);
    EXPECT_EQ(runError(viewer, sceneFile), "") << c.code;
    EXPECT_EQ(viewer.frames, 3) << c.code;
    bool traced = false;
    std::string log;
    for (const std::string& line : trace.lines()) {
      traced = traced || line.find(c.traced) != std::string::npos;
      log += line + "\n";
    }
    EXPECT_TRUE(traced) << c.code << "\n" << log;
    EXPECT_EQ(Util::getCurrentDirectory(), dir.path.string()) << c.code;
    EXPECT_FALSE(Util::fileExists(graph)) << c.code;
  }
}

// A load whose scripts would run for minutes says what it runs, and how far it has come; the
// user asking the program to end (Escape, the window's close button, a signal) ends it within a
// fraction of a second, and the scripts given up say nothing of their stop.
TEST_F(RunTest, ALongLoadShowsItsProgressAndEndsSoonAfterTheUserAsks) {
  class CWatchedViewer : public CTestViewer {
   public:
    std::atomic<uint32_t> windowId{0};
    std::atomic<int> progressShown{0};
    std::vector<std::string> lastProgress;
    bool createDriver() override {
      const bool made = CTestViewer::createDriver();
      if (made) windowId = windowRecord->window->sdlWindowId();
      return made;
    }
    void showScriptProgress(const Engine::CSceneScriptProgress& progress) override {
      lastProgress = {progress.owner, std::to_string(progress.runSpent),
                      std::to_string(progress.loadSpent)};
      ++progressShown;
    }
  };
  const std::string materialFile = ViewerTest::materialFileOf(sceneFile);
  // A hundred million instructions of reading a kilobyte as a number: about two minutes.
  ViewerTest::writeText(materialFile,
                        "function stone() local s = '0x' .. ('f'):rep(1000) local x = 0 "
                        "while true do x = s + 0 end end");
  struct sigaction current {};
  ASSERT_EQ(sigaction(SIGTERM, nullptr, &current), 0);
  const auto keyEscape = [](uint32_t window) {
    SDL_Event event = {};
    event.type = SDL_KEYDOWN;
    event.key.windowID = window;
    event.key.state = SDL_PRESSED;
    event.key.keysym.scancode = SDL_SCANCODE_ESCAPE;
    event.key.keysym.sym = SDLK_ESCAPE;
    SDL_PushEvent(&event);
  };
  const auto closeButton = [](uint32_t window) {
    SDL_Event event = {};
    event.type = SDL_WINDOWEVENT;
    event.window.windowID = window;
    event.window.event = SDL_WINDOWEVENT_CLOSE;
    SDL_PushEvent(&event);
  };
  const auto terminate = [](uint32_t) { ::kill(::getpid(), SIGTERM); };
  struct Case {
    const char* name;
    std::function<void(uint32_t)> ask;
  } cases[] = {{"Escape", keyEscape}, {"the close button", closeButton}, {"SIGTERM", terminate}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TraceTest::CTraceCapture trace;
    CWatchedViewer viewer;
    viewer.setPresetConfig(BaseConfig);
    std::atomic<int64_t> askedAt{0};
    std::thread user([&] {
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (viewer.progressShown < 2 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      // SDL's own handler turns the signal into its quit event; without it the test would end.
      if (std::string(c.name) == "SIGTERM" && current.sa_handler == SIG_DFL) return;
      askedAt = std::chrono::steady_clock::now().time_since_epoch().count();
      c.ask(viewer.windowId);
    });
    EXPECT_EQ(runError(viewer, sceneFile), "");
    const auto ended = std::chrono::steady_clock::now().time_since_epoch().count();
    user.join();
    ASSERT_GE(viewer.progressShown, 2);
    EXPECT_EQ(viewer.lastProgress[0], "Lua material 'stone()' of file '" + materialFile + "'");
    EXPECT_GT(std::stoull(viewer.lastProgress[1]), 0u);
    if (askedAt == 0) continue;
    EXPECT_LT(std::chrono::steady_clock::duration(ended - askedAt), std::chrono::seconds(2));
    EXPECT_LE(viewer.frames, 1);
    for (const std::string& line : trace.lines())
      EXPECT_EQ(line.find("stopped"), std::string::npos);
  }
}

// The demo's own scripts keep the viewer's functions: a configuration script starts the
// performance graph the scene's scripts cannot.
TEST_F(RunTest, TheViewersOwnScriptsKeepItsFunctions) {
  const std::string graph = dir.file("graph.bmp");
  CTestViewer viewer;
  viewer.setPresetConfig(std::string(BaseConfig) + "startPerfGraph('" + graph +
                         "', 64, 32, 1, 100)\n");
  EXPECT_EQ(runError(viewer, sceneFile), "");
  EXPECT_TRUE(Util::fileExists(graph));
}

TEST_F(RunTest, AHundredFramesDrawTheSceneIntoTheBackBuffer) {
  CTestViewer viewer;
  viewer.setPresetConfig(std::string(BaseConfig) + "backgroundColor = {R = 0, G = 1, B = 0}");
  viewer.framesToRun = 100;
  Util::CRGBA centre, edge;
  size_t instances = 0;
  viewer.onFrame = [&](CTestViewer& v) {
    if (v.frames != 100) return;
    instances = v.getScene()->getNumInstances();
    Util::CBitmap bitmap;
    ASSERT_TRUE(v.getDriver()->grabBackBuffer(bitmap));
    centre = bitmap.getPixel(bitmap.getWidth() / 2, bitmap.getHeight() / 2);
    edge = bitmap.getPixel(bitmap.getWidth() / 2, 2);
  };
  EXPECT_EQ(runError(viewer, sceneFile), "");
  EXPECT_EQ(viewer.frames, 100);
  EXPECT_EQ(instances, 1u);
  // The scene's square in its material's red where the camera looks, the background around it.
  EXPECT_EQ(centre, Util::CRGBA(255, 0, 0, centre.a));
  EXPECT_EQ(edge, Util::CRGBA(0, 255, 0, edge.a));
}

TEST_F(RunTest, ALostDeviceInTheLoopIsSurvived) {
  CTestViewer viewer;
  viewer.setPresetConfig(BaseConfig);
  viewer.framesToRun = 20;
  Util::CRGBA centre;
  viewer.onFrame = [&](CTestViewer& v) {
    if (v.frames == 20) {
      Util::CBitmap bitmap;
      ASSERT_TRUE(v.getDriver()->grabBackBuffer(bitmap));
      centre = bitmap.getPixel(bitmap.getWidth() / 2, bitmap.getHeight() / 2);
    }
    if (v.frames != 5) return;
    auto* window = dynamic_cast<Driver3D::CDrvWndWin*>(v.getDriver()->getWindow());
    ASSERT_NE(window, nullptr);
    window->device->simulateDeviceLoss();
  };
  EXPECT_EQ(runError(viewer, sceneFile), "");
  EXPECT_EQ(viewer.frames, 20);
  EXPECT_TRUE(messages.texts().empty());
  // The scene came back with the device.
  EXPECT_EQ(centre, Util::CRGBA(255, 0, 0, centre.a));
}

TEST_F(RunTest, AnEditedMaterialScriptIsReloadedWithinTheWatchPeriod) {
  const std::string material = ViewerTest::materialFileOf(sceneFile);
  CTestViewer viewer;
  viewer.setPresetConfig(std::string(BaseConfig) + "MaterialFileWatchs = {'" + material + "'}");
  viewer.framesToRun = 1 << 30;
  using Clock = std::chrono::steady_clock;
  Clock::time_point edited;
  double reloadedAfterMs = -1.0;
  int reloadFrame = 0;
  auto centreColour = [](CTestViewer& v) {
    Util::CBitmap bitmap;
    EXPECT_TRUE(v.getDriver()->grabBackBuffer(bitmap));
    return bitmap.getPixel(bitmap.getWidth() / 2, bitmap.getHeight() / 2);
  };
  Util::CRGBA before, after;
  viewer.onFrame = [&](CTestViewer& v) {
    if (v.frames == 2) {
      before = centreColour(v);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      ViewerTest::writeText(material, ViewerTest::BlueMaterial);
      edited = Clock::now();
    } else if (v.frames > 2 && v.reloads > 0 && reloadedAfterMs < 0) {
      reloadedAfterMs = std::chrono::duration<double, std::milli>(Clock::now() - edited).count();
      reloadFrame = v.frames;
    } else if (reloadFrame != 0 && v.frames == reloadFrame + 1) {
      // The reload comes after the frame's drawing: the next frame shows the edited script.
      after = centreColour(v);
      v.requestQuit();
    } else if (v.frames > 2 && Clock::now() - edited > std::chrono::seconds(3)) {
      v.requestQuit();
    }
  };
  EXPECT_EQ(runError(viewer, sceneFile), "");
  EXPECT_EQ(viewer.reloads, 1);
  EXPECT_GE(reloadedAfterMs, 0.0);
  EXPECT_LE(reloadedAfterMs, 1500.0);
  EXPECT_EQ(before, Util::CRGBA(255, 0, 0, before.a));
  EXPECT_EQ(after, Util::CRGBA(0, 0, 255, after.a));
}

// Compiled programs are kept by the shader compiler, per build of the program: a shader cache
// file beside the scene, which a newer build would take as its own, is neither read nor written.
TEST_F(RunTest, NoShaderCacheFileBesideTheSceneIsReadOrWritten) {
  const std::string older = "compiled by an older build";
  ViewerTest::writeText(dir.file("shader_cache_2_0.bin"), older);
  for (const char* model : {"1_4", "3_0"}) {
    SCOPED_TRACE(model);
    CTestViewer viewer;
    viewer.setPresetConfig(std::string(BaseConfig) + "PixelShaderModel = '" + model + "'");
    viewer.setCommandLine({"dumpfiles"});
    EXPECT_EQ(runError(viewer, sceneFile), "");
    std::string listed;
    Util::readFile(dir.file("file_list.txt"), listed);
    EXPECT_EQ(listed.find("shader_cache"), std::string::npos) << listed;
  }
  std::string kept;
  Util::readFile(dir.file("shader_cache_2_0.bin"), kept);
  EXPECT_EQ(kept, older);
  EXPECT_FALSE(std::filesystem::exists(dir.file("shader_cache_1_4.bin")));
}

TEST_F(RunTest, DumpFilesWritesTheAccessedFilesOnePerLine) {
  CTestViewer viewer;
  viewer.setPresetConfig(BaseConfig);
  viewer.setCommandLine({"dumpfiles"});
  EXPECT_EQ(runError(viewer, sceneFile), "");
  std::string text;
  Util::readFile(dir.file("file_list.txt"), text);
  EXPECT_NE(text.find("tiny.scn\n"), std::string::npos) << text;
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n');
  EXPECT_EQ(text.find("\r"), std::string::npos);
}

// Given a folder (the one the user started the program in), the list goes there, and the log
// says where; one that cannot be written is said, with the cause.
TEST_F(RunTest, DumpFilesWritesInTheFolderGivenAndSaysWhere) {
  const std::string folder = dir.file("started_here");
  std::filesystem::create_directory(folder);
  for (const std::string& given : {folder, dir.file("no_such_folder")}) {
    SCOPED_TRACE(given);
    TraceTest::CTraceCapture trace;
    CTestViewer viewer;
    viewer.setPresetConfig(BaseConfig);
    viewer.setCommandLine({"dumpfiles"});
    viewer.setFileListFolder(given);
    EXPECT_EQ(runError(viewer, sceneFile), "");
    const std::string list = given + "/file_list.txt";
    std::string log;
    for (const std::string& line : trace.lines()) log += line + "\n";
    if (given == folder) {
      std::string text;
      Util::readFile(list, text);
      EXPECT_NE(text.find("tiny.scn\n"), std::string::npos) << text;
      EXPECT_NE(log.find("The list of the files read is in " + list), std::string::npos) << log;
    } else {
      EXPECT_NE(log.find("The list of the files read was not written: " + list +
                         " (No such file or directory)"),
                std::string::npos)
          << log;
    }
  }
  EXPECT_FALSE(std::filesystem::exists(dir.file("file_list.txt")));
}

TEST_F(RunTest, PackedData) {
  {
    CTestViewer viewer;
    viewer.setPresetConfig(std::string(BaseConfig) + "packedDataFile = 'absent.7z'");
    EXPECT_EQ(runError(viewer, sceneFile), "");
  }
  ViewerTest::writeText(dir.file("broken.7z"), "this is no archive");
  CTestViewer viewer;
  viewer.setPresetConfig(std::string(BaseConfig) + "packedDataFile = 'broken.7z'");
  EXPECT_EQ(runError(viewer, sceneFile), "Unable to decode packed file broken.7z");
}

TEST_F(RunTest, MemoryFilesAreFoundWhenTheDiskHasNone) {
  const std::string name = "memory_only.scn";
  std::vector<uint8_t> bytes;
  {
    std::ifstream in(sceneFile, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  CTestViewer viewer;
  viewer.setPresetConfig(BaseConfig);
  viewer.addMemoryFile("some/folder/Memory_Only.scn", bytes);
  EXPECT_EQ(runError(viewer, name), "");
  EXPECT_EQ(viewer.frames, 3);
}

TEST_F(RunTest, AnExceptionInTheLoopIsShownAndTheViewerShutsDown) {
  CTestViewer viewer;
  viewer.setPresetConfig(BaseConfig);
  viewer.framesToRun = 10;
  viewer.onFrame = [](CTestViewer& v) {
    if (v.frames == 2) throw std::runtime_error("frame went wrong");
  };
  EXPECT_EQ(runError(viewer, sceneFile), "");
  EXPECT_EQ(viewer.frames, 2);
  EXPECT_EQ(messages.texts(), std::vector<std::string>{"frame went wrong"});
  EXPECT_EQ(viewer.steps.back(), "shutdown");
  EXPECT_EQ(viewer.getDriver(), nullptr);
}

TEST_F(RunTest, AStartedPerfGraphIsSavedWhenTheLoopEnds) {
  CTestViewer viewer;
  viewer.setPresetConfig(std::string(BaseConfig) + "startPerfGraph('graph.bmp', 32, 16, 0.01, 50)");
  viewer.framesToRun = 10;
  EXPECT_EQ(runError(viewer, sceneFile), "");
  EXPECT_TRUE(std::filesystem::exists(dir.file("graph.bmp")));
  EXPECT_EQ(viewer.perfGraphWidth, 0);
}

TEST_F(RunTest, ScriptsSeeTheDriverAndTheModelInUseOnceTheyExist) {
  CTestViewer viewer;
  viewer.setPresetConfig(std::string(BaseConfig) + "PixelShaderModel = '3_0'");
  viewer.framesToRun = 1;
  std::string error = "not run";
  viewer.onFrame = [&](CTestViewer& v) {
    try {
      v.getLuaState()->executeChunk(
          "local t = getDriverType()\n"
          "assert(t == 'Direct3D' or t == 'OpenGL' or t == 'UnknwowDriverType')\n"
          "local m = getPixelShaderModel()\n"
          "assert(m == ({[0] = 'ps_1_4', 'ps_2_0', 'ps_3_0'})[" +
              std::to_string(v.getRenderContext().getPixelShaderModel()) + "])",
          "check");
      error.clear();
    } catch (const std::exception& e) {
      error = e.what();
    }
  };
  EXPECT_EQ(runError(viewer, sceneFile), "");
  EXPECT_EQ(error, "");
}

TEST_F(RunTest, RunWithSceneUsesTheGivenScene) {
  CTestViewer viewer;
  viewer.setPresetConfig(BaseConfig);
  auto* scene = new Engine::CScene;
  viewer.setLayouts(*scene);
  Engine::CScene* seen = nullptr;
  viewer.onFrame = [&](CTestViewer& v) { seen = v.getScene(); };
  EXPECT_EQ(viewer.runWithScene(nullptr, scene, nullptr), 0);
  EXPECT_EQ(seen, scene);
  EXPECT_EQ(viewer.getScene(), nullptr);
  EXPECT_EQ(viewer.steps.front(), "initGlobals");
  EXPECT_EQ(viewer.steps.back(), "shutdown");
}

TEST_F(RunTest, RunWithSceneStopsAtTheFirstFailedStep) {
  CTestViewer viewer;
  viewer.setPresetConfig("fullscreen = 3");
  EXPECT_THROW(viewer.runWithScene(nullptr, new Engine::CScene, nullptr), std::exception);
  const std::vector<std::string> expected = {"initGlobals", "initLua", "readConfig", "shutdown"};
  EXPECT_EQ(viewer.steps, expected);
}

TEST_F(RunTest, KeepDriverModeKeepsTheDriverForTheNextRun) {
  CTestViewer viewer;
  viewer.setPresetConfig(BaseConfig);
  viewer.setKeepDriver(true);
  EXPECT_EQ(runError(viewer, sceneFile), "");
  Driver3D::IDriver* first = viewer.getDriver();
  ASSERT_NE(first, nullptr);
  viewer.frames = 0;
  EXPECT_EQ(runError(viewer, sceneFile), "");
  EXPECT_EQ(viewer.getDriver(), first);
  EXPECT_EQ(viewer.frames, 3);
  viewer.setKeepDriver(false);
  viewer.shutdown();
  EXPECT_EQ(viewer.getDriver(), nullptr);
}

TEST_F(RunTest, AMissingSkySceneIsTracedAndStartUpGoesOn) {
  TraceTest::CTraceCapture trace;
  CTestViewer viewer;
  viewer.setPresetConfig(std::string(BaseConfig) + "skyScene = 'no_sky.scn'");
  EXPECT_EQ(runError(viewer, sceneFile), "");
  EXPECT_EQ(viewer.frames, 3);
  bool traced = false;
  for (const std::string& line : trace.lines())
    traced = traced || line.find("Loading failed for sky scene no_sky.scn") != std::string::npos;
  EXPECT_TRUE(traced);
}

TEST_F(RunTest, TheSkySceneIsReadLikeTheSceneAndBecomesItsSky) {
  ViewerTest::writeTinyScene(dir.file("sky.scn"));
  CTestViewer viewer;
  viewer.setPresetConfig(std::string(BaseConfig) + "skyScene = 'sky.scn'");
  size_t skyInstances = 0;
  viewer.onFrame = [&](CTestViewer& v) {
    if (Engine::CScene* sky = v.getScene()->getSkyScene()) skyInstances = sky->getNumInstances();
  };
  EXPECT_EQ(runError(viewer, sceneFile), "");
  EXPECT_EQ(skyInstances, 1u);
}

TEST_F(RunTest, AnEffectOfTheSceneIsReadAndRunsWithTheFrames) {
  Engine::registerFXClasses();  // the writer names only classes a reader can create
  ViewerTest::writeTinyScene(sceneFile, [](Engine::CScene& scene) {
    auto* effect = new Engine::CFXInstance;
    effect->setName("fountain.");
    Util::CMatrix34 aside = Util::CMatrix34::Identity;
    aside.setTrans(6.0f, 0.0f, 0.0f);
    effect->setLocalMatrix(aside);
    scene.addInstance(effect);
  });
  CTestViewer viewer;
  viewer.setPresetConfig(BaseConfig);
  viewer.framesToRun = 20;
  bool started = false;
  uint32_t thrown = 0;
  double lastDate = 0.0;
  viewer.onFrame = [&](CTestViewer& v) {
    std::vector<Engine::CInstance*> found;
    v.getScene()->findInstances("fountain.", found);
    auto* effect = found.empty() ? nullptr : dynamic_cast<Engine::CFXInstance*>(found[0]);
    ASSERT_NE(effect, nullptr);
    // Let the frames take some time, so that the emitter has time to throw.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    started = effect->isStarted();
    lastDate = effect->getLastDate();
    thrown = static_cast<FXLIB::CPSLocated*>(effect->getSystem()->getProcess(1))->getSize();
  };
  EXPECT_EQ(runError(viewer, sceneFile), "");
  EXPECT_EQ(viewer.frames, 20);
  EXPECT_TRUE(started);
  EXPECT_GT(lastDate, 0.0);
  EXPECT_GT(thrown, 0u);
}

// A tree as large as the box accepts (1,023 nodes, 256 deep) whose 512 leaves are distinct
// constants: more than a pixel program's registers hold. Its material is refused once, naming
// the material and the limit, in one line; no program text reaches the log.
TEST_F(RunTest, ATreeTheBoxAcceptsPastTheTargetsLimitsIsRefusedInOneLine) {
  ViewerTest::writeText(
      ViewerTest::materialFileOf(sceneFile),
      "local k = 0\n"
      "local function leaf() k = k + 1 return color(k / 1024, 0, 0, 1) end\n"
      "local function wide(m) if m == 1 then return leaf() end\n"
      "  local h = math.floor(m / 2) return add(wide(h), wide(m - h)) end\n"
      "function deep() local n = leaf() for i = 1, 254 do n = add(n, leaf()) end\n"
      "  return add(n, wide(257)) end\n"
      "function stone() return { lighted = false, diffuse = deep() } end\n");
  Util::setTraceDetails(false);
  TraceTest::CTraceCapture trace;
  CTestViewer viewer;
  viewer.setPresetConfig(BaseConfig);
  EXPECT_EQ(runError(viewer, sceneFile), "");
  Util::setTraceDetails(true);
  EXPECT_EQ(viewer.frames, 3);
  std::vector<std::string> named;
  for (const std::string& line : trace.lines()) {
    EXPECT_EQ(line.find("PS_OUTPUT"), std::string::npos) << line;
    if (line.find("Lua material 'stone()'") != std::string::npos) named.push_back(line);
  }
  ASSERT_EQ(named.size(), 1u);
  EXPECT_NE(named[0].find("' draws the error material: its pixel program needs 512 constant "
                          "registers, ps_"),
            std::string::npos)
      << named[0];
  EXPECT_NE(named[0].find(" has 224"), std::string::npos) << named[0];
}

// A shade tree of the given number of leaves, each a lookup of a file texture through texture
// coordinates of its own, added up pairwise.
SL::CNode* lookupsAdded(int first, int leaves) {
  if (leaves > 1)
    return SL::add(lookupsAdded(first, leaves / 2),
                   lookupsAdded(first + leaves / 2, leaves - leaves / 2));
  return SL::texLookup(new SL::CShaderTextureFromPtr(new Driver3D::CTexture2DFile(
                           "light.bmp", Driver3D::CTexture2DFile::ConvertRGBA)),
                       unsigned(first % 4));
}

// The shade trees a scene stores in its light materials read back with the scene (their
// parameters, textures and texture-coordinate generators are classes of the shading library)
// and draw; one past what a program may hold is refused once, naming the light material and its
// light, and the light goes on without it.
TEST_F(RunTest, StoredLightTreesReadAndDrawOrAreRefusedOnceByName) {
  struct Case {
    const char* name;
    int leaves;
    bool refused;
  } cases[] = {
      {"texture coordinates", 2, false},
      {"16,385 nodes", 8193, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ViewerTest::writeTinyScene(sceneFile, [&](Engine::CScene& scene) {
      auto* lamp = new Engine::COmniLight;
      lamp->setName("lamp");
      lamp->setRadius(10.0f);
      Util::CMatrix34 above = Util::CMatrix34::Identity;
      above.setTrans(0.0f, 0.0f, 2.0f);
      lamp->setLocalMatrix(above);
      lamp->setLightMaterial(new Engine::CLightMaterial(lookupsAdded(0, c.leaves), true, true));
      scene.addInstance(lamp);
    });
    // A lit square, so that the lamp builds its programs with the tree.
    ViewerTest::writeText(ViewerTest::materialFileOf(sceneFile),
                          "function stone() return { diffuse = color(1, 0, 0, 1) } end\n");
    TraceTest::CTraceCapture trace;
    CTestViewer viewer;
    viewer.setPresetConfig(BaseConfig);
    EXPECT_EQ(runError(viewer, sceneFile), "");
    EXPECT_EQ(viewer.frames, 3);
    int refusals = 0;
    for (const std::string& line : trace.lines())
      refusals += line.find(
                      "light material of class 'CLightMaterial' of light 'lamp' refused: "
                      "its shader is a shade tree of more than 16384 nodes") != std::string::npos;
    EXPECT_EQ(refusals, c.refused ? 1 : 0);
  }
}

TEST_F(RunTest, ACollectionOfTheLuaHeapIsTraced) {
  TraceTest::CTraceCapture trace;
  CTestViewer viewer;
  viewer.setPresetConfig(BaseConfig);
  viewer.framesToRun = 3;
  viewer.onFrame = [](CTestViewer& v) {
    if (v.frames == 1)
      v.getLuaState()->executeChunk("junk = {} for i = 1, 20000 do junk[i] = {i} end", "fill");
    if (v.frames == 2) v.getLuaState()->executeChunk("junk = nil collectgarbage()", "drop");
  };
  EXPECT_EQ(runError(viewer, sceneFile), "");
  bool traced = false;
  for (const std::string& line : trace.lines())
    traced = traced || line.find("*** Lua GC triggered !!! (#1)") != std::string::npos;
  EXPECT_TRUE(traced);
}

}  // namespace
