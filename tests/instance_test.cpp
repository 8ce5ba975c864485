// One running program per data folder: the real program, started twice.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <string>

#include "platform/process.h"
#include "test_util.h"

namespace {

using namespace std::chrono_literals;

struct Started {
  std::unique_ptr<dv::Process> proc;
  std::string firstLine;  // the launch address, or empty when the program ended first
};

Started startServe(const std::string& configDir, const std::string& home) {
  dv::ProcessOptions o;
  o.argv = {DOVAREN_BINARY, "--serve"};
  o.env = {{"DOVAREN_CONFIG_DIR", configDir}, {"HALVORINE_HOME", home}, {"HALVORINE_NO_UPDATE_CHECK", "1"}};
  o.out = dv::Stdio::kPipe;
  o.err = dv::Stdio::kTail;
  auto p = dv::Process::start(o);
  if (!p) return {};
  Started s{std::move(*p), ""};
  char c;
  while (::read(s.proc->stdoutFd(), &c, 1) == 1 && c != '\n') s.firstLine += c;
  return s;
}

TEST(SingleInstance, ASecondProgramOnTheSameDataFolderSaysSoAndEnds) {
  dvtest::TempDir data, other, home;
  Started first = startServe(data.path(), home.path());
  ASSERT_TRUE(first.proc);
  ASSERT_EQ(first.firstLine.rfind("http://dv-", 0), 0u) << first.proc->tail();

  Started second = startServe(data.path(), home.path());
  ASSERT_TRUE(second.proc);
  EXPECT_EQ(second.firstLine, "") << "the second copy must not serve";
  auto ended = second.proc->wait(dv::Context::background());
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->code, 1);
  EXPECT_EQ(second.proc->tail(), "Error: dovaren is already running with the data folder " + data.path() + "\n");
  EXPECT_TRUE(first.proc->running()) << "the first copy carries on";

  // Another data folder is another user's program: it starts beside the first.
  Started beside = startServe(other.path(), home.path());
  ASSERT_TRUE(beside.proc);
  EXPECT_EQ(beside.firstLine.rfind("http://dv-", 0), 0u) << beside.proc->tail();
  beside.proc->terminate(5s);

  // The lock goes with its holder, however it ends: a killed program does not lock the
  // folder for the next one.
  ASSERT_TRUE(first.proc->signalGroup(SIGKILL));
  (void)first.proc->wait(dv::Context::background());
  Started next = startServe(data.path(), home.path());
  ASSERT_TRUE(next.proc);
  EXPECT_EQ(next.firstLine.rfind("http://dv-", 0), 0u) << next.proc->tail();
  auto stopped = next.proc->terminate(10s);
  EXPECT_TRUE(stopped.success()) << stopped.describe();
}

}  // namespace
