// The virtual X server's start: the display number it writes, and a server that never writes
// one failing the test with what it printed rather than hanging it until CTest kills it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "demo_window/x_display.h"

namespace DemoWindowTest {
namespace {

using namespace std::chrono_literals;

// A stand-in for the server: a shell script given Xvfb's arguments, "$2" being the descriptor
// for the display number.
std::string fakeServer(const std::string& name, const std::string& script) {
  const std::string path = testing::TempDir() + "fake_x_server_" + name + ".sh";
  std::ofstream(path) << "#!/bin/sh\n" << script << "\n";
  chmod(path.c_str(), 0755);
  return path;
}

std::string outputFile(const std::string& name) {
  return testing::TempDir() + "fake_x_server_" + name + ".txt";
}

TEST(VirtualDisplay, TakesTheNumberTheServerWrites) {
  // In two pieces, as a pipe may give it.
  const std::string server = fakeServer(
      "slow_number", "printf 1 >&\"$2\"; sleep 0.2; printf '2\\n' >&\"$2\"; exec sleep 60");
  CVirtualDisplay display(320, 240, 10s, outputFile("slow_number"), server);
  EXPECT_EQ(display.getName(), ":12");
}

TEST(VirtualDisplay, FailsWithWhatTheServerPrintedWhenItTakesNoClients) {
  struct CCase {
    const char* name;
    const char* script;
    std::vector<std::string> said;
  };
  const CCase cases[] = {
      {"hangs",
       "echo 'waiting for a lock' >&2; exec sleep 60",
       {"did not take clients within 1.0 s", "waiting for a lock"}},
      {"ends",
       "echo 'cannot make its socket' >&2; exit 3",
       {"ended (status 3) before it took clients", "cannot make its socket"}},
      {"ends_silently", "exit 1", {"ended (status 1)", "It printed nothing"}},
      {"writes_no_number",
       "echo 'no number' >&\"$2\"; exec sleep 60",
       {"wrote \"no number\" where its display number belongs"}},
  };
  for (const CCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string server = fakeServer(c.name, c.script);
    try {
      CVirtualDisplay display(320, 240, 1s, outputFile(c.name), server);
      ADD_FAILURE() << "started on " << display.getName();
    } catch (const std::runtime_error& e) {
      const std::string message = e.what();
      EXPECT_NE(message.find("(" + server + ")"), std::string::npos) << message;
      for (const std::string& part : c.said)
        EXPECT_NE(message.find(part), std::string::npos) << message;
    }
  }
}

}  // namespace
}  // namespace DemoWindowTest
