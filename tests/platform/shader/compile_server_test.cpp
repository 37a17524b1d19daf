// The compile child: a crash fails one request and ends the child quietly, and the next request
// gets a fresh child.
#include "platform/shader/compile_server.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <string>

namespace {

using shadercc::CompileServer;

std::string crashOrEcho(const std::string& request) {
  if (request == "crash") raise(SIGSEGV);
  return "echo " + request;
}

int reporterPipe[2] = {-1, -1};
void reportCrash(int) {
  const char mark = 'x';
  (void)!write(reporterPipe[1], &mark, 1);
  _exit(99);
}

TEST(CompileServer, ACrashFailsOneRequestAndTheNextGetsAFreshChild) {
  CompileServer server(crashOrEcho);
  std::string answer;
  ASSERT_EQ(server.call("one", answer), CompileServer::Outcome::Answered);
  EXPECT_EQ(answer, "echo one");
  EXPECT_EQ(server.call("crash", answer), CompileServer::Outcome::Crashed);
  ASSERT_EQ(server.call("two", answer), CompileServer::Outcome::Answered);
  EXPECT_EQ(answer, "echo two");
}

TEST(CompileServer, TheCallersCrashReporterDoesNotRunForTheChild) {
  // A sanitizer or fuzzer in the caller reports crashes from its own handler; the child inherits
  // it, and must not report its crash as the caller's.
  ASSERT_EQ(pipe(reporterPipe), 0);
  fcntl(reporterPipe[0], F_SETFL, O_NONBLOCK);
  struct sigaction reporter = {}, previous = {};
  reporter.sa_handler = reportCrash;
  sigemptyset(&reporter.sa_mask);
  ASSERT_EQ(sigaction(SIGSEGV, &reporter, &previous), 0);
  {
    CompileServer server(crashOrEcho);
    std::string answer;
    EXPECT_EQ(server.call("crash", answer), CompileServer::Outcome::Crashed);
  }
  sigaction(SIGSEGV, &previous, nullptr);
  char mark = 0;
  EXPECT_EQ(read(reporterPipe[0], &mark, 1), -1) << "the caller's reporter ran in the child";
  close(reporterPipe[0]);
  close(reporterPipe[1]);
}

}  // namespace
