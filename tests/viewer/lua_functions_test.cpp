// The functions the viewer gives scripts, and the libraries scripts see.
#include <sys/stat.h>

#include "tests/util/base/trace_capture.h"
#include "util/lua/state.h"
#include "viewer_test_util.h"

namespace {

using ViewerTest::CTestViewer;

// Only the Lua state is set up here, not a window or a driver, so chunks meet the viewer as it is
// before start-up; the driver-query test relies on that.
class LuaFunctionsTest : public ::testing::Test {
 protected:
  void SetUp() override { viewer.initLua(); }

  // Runs a chunk; returns the error text, empty on success.
  std::string run(const std::string& code) {
    // A failed chunk arrives as an exception, and its text is handed back so a test can look for a
    // phrase in it. An exception with an empty text would read as success.
    try {
      viewer.getLuaState()->executeChunk(code, "test");
    } catch (const std::exception& e) {
      return e.what();
    }
    return std::string();
  }
  bool runsClean(const std::string& code) { return run(code).empty(); }
  double number(const std::string& global) {
    Util::CLuaState& state = *viewer.getLuaState();
    lua_getglobal(state.getState(), global.c_str());
    const double value = state.toNumber(-1);
    state.pop(1);
    return value;
  }

  CTestViewer viewer;
};

TEST_F(LuaFunctionsTest, OnlyTheSafeLibrariesAreOpen) {
  // The asserts run inside Lua: a false condition raises an error, which makes run() return text
  // and runsClean() false.
  EXPECT_TRUE(runsClean(
      "assert(io == nil and os == nil and debug == nil and package == nil and table == nil)"));
  EXPECT_TRUE(runsClean("assert(string.format('%d', 3) == '3')"));
  EXPECT_TRUE(runsClean("assert(coroutine.create ~= nil)"));
  // The engine's value types and Lua's own math share one table.
  EXPECT_TRUE(runsClean("assert(math.floor(2.5) == 2 and math.fromHex ~= nil)"));
}

TEST_F(LuaFunctionsTest, DriverQueriesBeforeTheDriverExistAreScriptErrors) {
  // A chunk that succeeds yields an empty string, in which find() also gives npos, so this fails
  // both for a missing error and for a wrong one.
  EXPECT_NE(run("getDriverType()").find("driver is not created yet"), std::string::npos);
  EXPECT_NE(run("getPixelShaderModel()").find("not chosen yet"), std::string::npos);
}

TEST_F(LuaFunctionsTest, MessageBoxNeedsExactlyThreeArguments) {
  ViewerTest::CMessageCapture messages;
  {
    TraceTest::CTraceCapture trace;
    // Two arguments leave a trace line but raise nothing, so the script carries on; no box may
    // appear either.
    EXPECT_TRUE(runsClean("messageBox('text', 'caption')"));
    bool traced = false;
    for (const std::string& line : trace.lines())
      traced = traced || line.find("luaMessageBox requires 3 parameters") != std::string::npos;
    EXPECT_TRUE(traced);
  }
  EXPECT_TRUE(messages.texts().empty());
  EXPECT_TRUE(runsClean("messageBox('hello', 'caption', 0)"));
  ASSERT_EQ(messages.texts().size(), 1u);
  EXPECT_EQ(messages.texts()[0], "hello");
}

TEST_F(LuaFunctionsTest, RequireRunsAPackageOnceWhateverItsCase) {
  ViewerTest::CScratchDir dir;
  ViewerTest::writeText(dir.file("Pack.lua"), "loads = (loads or 0) + 1");
  EXPECT_TRUE(runsClean("require('" + dir.file("Pack.lua") + "')"));
  EXPECT_TRUE(runsClean("require('" + dir.file("Pack.lua") + "')"));
  EXPECT_EQ(number("loads"), 1.0);
  // Another letter case names the same package, so it is not run again.
  EXPECT_TRUE(runsClean("require('" + dir.file("pack.lua") + "')"));
  // Only Pack.lua was written, so on a case-sensitive file system the clean run above means that
  // the name was matched without opening the file.
  EXPECT_EQ(number("loads"), 1.0);
}

TEST_F(LuaFunctionsTest, DofileRunsEachTimeAndRaisesForAMissingFile) {
  ViewerTest::CScratchDir dir;
  ViewerTest::writeText(dir.file("a.lua"), "runs = (runs or 0) + 1");
  EXPECT_TRUE(
      runsClean("dofile('" + dir.file("a.lua") + "'); dofile('" + dir.file("a.lua") + "')"));
  EXPECT_EQ(number("runs"), 2.0);
  EXPECT_FALSE(runsClean("dofile('" + dir.file("missing.lua") + "')"));
  EXPECT_FALSE(runsClean("dofile()"));
  EXPECT_FALSE(runsClean("dofile(1, 2)"));
}

TEST_F(LuaFunctionsTest, DofileNeverStartsAProcess) {
  ViewerTest::CScratchDir dir;
  const std::string marker = dir.file("marker");
  // Were the name passed to a shell, touch would create the marker. An error alone would not prove
  // that nothing ran, hence the second check.
  EXPECT_FALSE(runsClean("dofile('| touch " + marker + "')"));
  EXPECT_FALSE(std::filesystem::exists(marker));
}

// A scene's scripts reach these too: a pipe or a device would hold the viewer up.
TEST_F(LuaFunctionsTest, DofileAndRequireRunOnlyRegularFiles) {
  ViewerTest::CScratchDir dir;
  const std::string fifo = dir.file("pipe.lua");
  // Opening a FIFO for reading blocks until a writer comes, and /dev/zero never ends, so the file
  // type has to be found out before any reading; otherwise this test would hang instead of fail.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& name : {fifo, std::string("/dev/zero")}) {
    EXPECT_NE(run("dofile('" + name + "')").find("is not a regular file"), std::string::npos)
        << name;
    EXPECT_NE(run("require('" + name + "')").find("is not a regular file"), std::string::npos)
        << name;
    // loadfile returns nil and a message instead of raising, so assert turns that message into the
    // error run() returns.
    EXPECT_NE(run("assert(loadfile('" + name + "'))").find("is not a regular file"),
              std::string::npos)
        << name;
  }
}

TEST_F(LuaFunctionsTest, IsDevModeFollowsTheViewer) {
  EXPECT_TRUE(runsClean("assert(isDevMode() == false)"));
  viewer.setDevMode(true);
  EXPECT_TRUE(runsClean("assert(isDevMode() == true)"));
}

TEST_F(LuaFunctionsTest, StartPerfGraphChecksItsArguments) {
  // The rows sit on the edges: a width of 10000 passes and 10001 does not, 1 passes and 0 does
  // not. The extension matches in either letter case but needs its dot, so 'bmp' alone is refused.
  struct {
    const char* call;
    const char* error;  // empty: accepted
  } cases[] = {
      {"startPerfGraph('g.bmp', 10000, 10, 1, 1)", ""},
      {"startPerfGraph('g.BMP', 1, 1, 0.5, 2)", ""},
      {"startPerfGraph('g.bmp', 10001, 10, 1, 1)", "Invalid width"},
      {"startPerfGraph('g.bmp', 0, 10, 1, 1)", "Invalid width"},
      {"startPerfGraph('g.bmp', 10, 0, 1, 1)", "Invalid height"},
      {"startPerfGraph('g.bmp', 10, 10, 0, 1)", "Invalid delta time"},
      {"startPerfGraph('g.bmp', 10, 10, 1, -1)", "Invalid max value"},
      {"startPerfGraph('g.png', 10, 10, 1, 1)", "Perf bitmap can only be saved in bmp format!"},
      {"startPerfGraph('bmp', 10, 10, 1, 1)", "Perf bitmap can only be saved in bmp format!"},
      {"startPerfGraph('g.bmp', 10, 10, 1)", "argument"},
  };
  for (const auto& c : cases) {
    const std::string error = run(c.call);
    if (!*c.error) {
      EXPECT_EQ(error, "") << c.call;
    } else {
      EXPECT_NE(error.find(c.error), std::string::npos) << c.call << " -> " << error;
    }
  }
  // The fraction is cut off, not rounded: 320.7 becomes 320, where rounding would give 321.
  EXPECT_TRUE(runsClean("startPerfGraph('frames.bmp', 320.7, 20, 1, 1)"));
  EXPECT_EQ(viewer.perfGraphFile, "frames.bmp");
  EXPECT_EQ(viewer.perfGraphWidth, 320);
}

}  // namespace
