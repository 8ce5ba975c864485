#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "platform/process.h"
#include "test_util.h"

namespace {

using namespace std::chrono_literals;

dv::ProcessOptions shell(const std::string& script) {
  dv::ProcessOptions o;
  o.argv = {"sh", "-c", script};
  return o;
}

// Gone, or a zombie waiting for a reaper that is not ours (PID 1 in a container may never
// reap orphans).
bool goneOrZombie(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return true;
  std::string line;
  std::getline(stat, line);
  size_t close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

bool becomesGone(pid_t pid) {
  for (int i = 0; i < 500; ++i) {
    if (goneOrZombie(pid)) return true;
    dv::sleepFor(dv::Context::background(), 10ms);
  }
  return false;
}

TEST(Process, ExitCodesAndSignals) {
  struct Case {
    std::string script;
    int code;
    int signal;
    std::string describe;
  } cases[] = {
      {"exit 0", 0, 0, "exit status 0"},
      {"exit 3", 3, 0, "exit status 3"},
      {"kill -TERM $$", -1, SIGTERM, "signal: terminated"},
      {"kill -KILL $$", -1, SIGKILL, "signal: killed"},
  };
  for (const auto& c : cases) {
    auto out = dv::runProcess(dv::Context::background(), shell(c.script));
    ASSERT_TRUE(out) << out.error().message();
    EXPECT_EQ(out->status.code, c.code) << c.script;
    EXPECT_EQ(out->status.signal, c.signal) << c.script;
    EXPECT_EQ(out->status.describe(), c.describe);
  }
  dv::ProcessOptions bad;
  bad.argv = {"dovaren-no-such-program"};
  auto notFound = dv::runProcess(dv::Context::background(), bad);
  ASSERT_FALSE(notFound);
  EXPECT_EQ(notFound.error().message(),
            "could not start dovaren-no-such-program: dovaren-no-such-program: executable file "
            "not found in $PATH");
  dvtest::TempDir dir;
  dvtest::writeText(dir / "script", "#!/bin/sh\n");
  ::chmod((dir / "script").c_str(), 0755);
  bad.argv = {dir / "script"};
  bad.dir = dir / "missing-folder";
  auto chdirFails = dv::runProcess(dv::Context::background(), bad);
  ASSERT_FALSE(chdirFails);
  EXPECT_NE(chdirFails.error().message().find("no such file or directory"), std::string::npos);
}

TEST(Process, LargeInputAndBothOutputsDoNotDeadlock) {
  // 4 MiB through cat while 1 MiB goes to standard error: each pipe holds 64 KiB, so a
  // client that wrote all input before reading would stall forever.
  std::string input(4 << 20, 'x');
  dv::ProcessOptions o = shell("head -c 1048576 /dev/zero >&2; cat; printf '%s' \"$GREETING\"");
  o.env = {{"GREETING", "hello"}};
  auto out = dv::runProcess(dv::Context::background(), o, input);
  ASSERT_TRUE(out) << out.error().message();
  EXPECT_TRUE(out->status.success());
  EXPECT_EQ(out->out.size(), input.size() + 5);
  EXPECT_EQ(out->out.substr(input.size()), "hello");
  EXPECT_EQ(out->err.size(), 1u << 20);
  // A child that stops reading early must not take this program down with SIGPIPE.
  auto early = dv::runProcess(dv::Context::background(), shell("exit 0"), input);
  ASSERT_TRUE(early) << early.error().message();
}

TEST(Process, TerminateTakesTheWholeGroupWithIt) {
  // The shell ignores SIGTERM and has a grandchild; both are gone after terminate.
  dv::ProcessOptions o = shell("trap '' TERM; sleep 1000 & echo $!; wait");
  o.out = dv::Stdio::kPipe;
  auto p = dv::Process::start(o);
  ASSERT_TRUE(p) << p.error().message();
  std::string line;
  char c;
  while (::read((*p)->stdoutFd(), &c, 1) == 1 && c != '\n') line += c;
  pid_t grandchild = std::stoi(line);
  pid_t child = (*p)->pid();
  EXPECT_EQ(::getpgid(grandchild), child);
  auto started = std::chrono::steady_clock::now();
  dv::ExitStatus st = (*p)->terminate(200ms);
  EXPECT_GE(std::chrono::steady_clock::now() - started, 200ms);  // it had its grace
  EXPECT_EQ(st.signal, SIGKILL);
  EXPECT_FALSE((*p)->running());
  EXPECT_TRUE(becomesGone(grandchild));
  EXPECT_TRUE(goneOrZombie(child));
  EXPECT_TRUE(dv::isNotRunning((*p)->signalGroup(SIGTERM).error()));
  // A child that honours SIGTERM ends at once, well inside its grace.
  auto polite = dv::Process::start(shell("exec sleep 1000"));
  ASSERT_TRUE(polite);
  started = std::chrono::steady_clock::now();
  EXPECT_EQ((*polite)->terminate(10s).signal, SIGTERM);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
}

TEST(Process, WaitEndsWithTheContextAndLeavesTheChildRunning) {
  auto p = dv::Process::start(shell("exec sleep 1000"));
  ASSERT_TRUE(p);
  auto [ctx, cancel] = dv::withCancel(dv::Context::background());
  std::thread([cancel = cancel] {
    dv::sleepFor(dv::Context::background(), 30ms);
    cancel();
  }).detach();
  auto r = (*p)->wait(ctx);
  ASSERT_FALSE(r);
  EXPECT_TRUE(dv::isCanceled(r.error()));
  EXPECT_TRUE((*p)->running());
  pid_t pid = (*p)->pid();
  p->reset();  // the handle's end stops the child
  EXPECT_TRUE(goneOrZombie(pid));
}

TEST(Process, TailKeepsTheLastBytesAndNoDescriptorLeaks) {
  // A descriptor opened without O_CLOEXEC, as a careless library would, stays here.
  int leaky = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(leaky, 3);
  dv::ProcessOptions o = shell("seq 1 2000 >&2; ls /proc/$$/fd; exit 4");
  o.out = dv::Stdio::kPipe;
  o.err = dv::Stdio::kTail;
  o.tailBytes = 10;
  auto p = dv::Process::start(o);
  ASSERT_TRUE(p) << p.error().message();
  std::string fds;
  char buf[256];
  ssize_t n;
  while ((n = ::read((*p)->stdoutFd(), buf, sizeof buf)) > 0) fds.append(buf, n);
  auto st = (*p)->wait(dv::Context::background());
  ::close(leaky);
  ASSERT_TRUE(st);
  EXPECT_EQ(st->code, 4);
  EXPECT_EQ((*p)->tail(), "1999\n2000\n");
  EXPECT_EQ(fds, "0\n1\n2\n") << "the child saw descriptors it should not have";

  dv::TailBuffer tail(4);
  tail.append("ab");
  tail.append("cde");
  EXPECT_EQ(tail.str(), "bcde");
  tail.append("0123456789");
  EXPECT_EQ(tail.str(), "6789");
}

TEST(Process, DeathSignalFollowsTheStartingThread) {
  // PR_SET_PDEATHSIG fires when the thread that started the child ends, not the process;
  // startSupervised starts it from a thread that lives as long as the process.
  auto startOnShortThread = [](auto start) {
    std::unique_ptr<dv::Process> handle;
    std::thread([&] {
      dv::ProcessOptions o = shell("exec sleep 1000");
      o.dieWithParent = true;
      auto p = start(o);
      ASSERT_TRUE(p);
      handle = std::move(*p);
    }).join();
    return handle;
  };
  auto direct = startOnShortThread([](const dv::ProcessOptions& o) { return dv::Process::start(o); });
  ASSERT_TRUE(direct);
  pid_t pid = direct->pid();
  auto st = direct->wait(dv::Context::background());
  ASSERT_TRUE(st);
  EXPECT_EQ(st->signal, SIGKILL);
  EXPECT_TRUE(goneOrZombie(pid));

  auto supervised = startOnShortThread([](const dv::ProcessOptions& o) { return dv::startSupervised(o); });
  ASSERT_TRUE(supervised);
  auto [ctx, cancel] = dv::withTimeout(dv::Context::background(), 300ms);
  EXPECT_FALSE(supervised->wait(ctx));
  EXPECT_TRUE(supervised->running());
  pid = supervised->pid();
  supervised.reset();
  EXPECT_TRUE(goneOrZombie(pid));
}

TEST(Process, LookPath) {
  dvtest::TempDir dir;
  dvtest::writeText(dir / "tool", "#!/bin/sh\n");
  dvtest::writeText(dir / "plain", "not executable");
  ::chmod((dir / "tool").c_str(), 0755);
  dvtest::ScopedEnv path("PATH", dir.path() + "/missing:" + dir.path());
  EXPECT_EQ(*dv::lookPath("tool"), dir / "tool");
  EXPECT_TRUE(dv::lookPath("plain").error().code() == dv::ErrorCode::kNotFound);
  EXPECT_EQ(*dv::lookPath(dir / "tool"), dir / "tool");
  EXPECT_FALSE(dv::lookPath(dir.path()));  // a folder is not a program
}

// Handing a file to the desktop knows when nothing could open it: the opener missing, or
// ending in failure with its own words kept; a zero exit, or an opener still running (the
// viewer in its foreground), is an opened file.
TEST(Process, OpeningAFileSaysWhenNothingOpensIt) {
  dvtest::TempDir dir;
  auto opener = [&](const std::string& name, const std::string& body) {
    std::string path = dir / name;
    dvtest::writeText(path, "#!/bin/sh\n" + body + "\n");
    ::chmod(path.c_str(), 0755);
    return path;
  };
  struct Case {
    std::string what;
    std::vector<std::string> opener;
    bool opened;
    std::string says;
  } cases[] = {
      {"no opener", {dir / "xdg-open"}, false, "there is no " + (dir / "xdg-open") + " here to open the file with"},
      {"no method", {opener("none", "echo \"xdg-open: no method available for opening '$1'\" >&2; exit 3")}, false,
       "could not open the file (exit status 3: xdg-open: no method available for opening 'a.pdf')"},
      {"a viewer that returns", {opener("gio", "exit 0")}, true, ""},
      {"a viewer in the foreground", {opener("viewer", "sleep 2")}, true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto started = std::chrono::steady_clock::now();
    dv::Status st = dv::openFileChecked("a.pdf", 300ms, c.opener);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1500ms) << "a viewer is not waited for";
    EXPECT_EQ(st.isOk(), c.opened);
    if (!c.opened) {
      EXPECT_TRUE(dv::isNoHandler(st.error()));
      EXPECT_NE(st.message().find(c.says), std::string::npos) << st.message();
    }
  }
}

}  // namespace
