#include "halvorine/update/launch.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

#include "platform/process.h"

namespace halvorine::update {
namespace {

std::atomic<bool> gRestart{false};

// pkexec's exit statuses: 126 when the user dismissed the prompt or was not authorised,
// 127 when it could not ask at all (no authentication agent) or the program is missing.
constexpr int kDeclined = 126;
constexpr int kCannotAsk = 127;

dv::Error noWayToAsk() {
  return dv::Error("there is no way to ask for permission to install here", dv::ErrorCode::kNotFound);
}

}  // namespace

std::vector<std::string> defaultInstallCommand() {
  // pkexec runs its program with a clean environment and no search path of ours, so
  // apt-get goes by its full path.
  auto aptGet = dv::lookPath("apt-get");
  return {"pkexec", aptGet ? *aptGet : "/usr/bin/apt-get", "install", "-y"};
}

bool graphicalAuthorisation(const std::vector<std::string>& command) {
  if (command.empty()) return false;
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  bool display = (x11 && *x11) || (wayland && *wayland);
  return display && dv::lookPath(command[0]).isOk();
}

std::string manualInstallCommand(const std::string& path) {
  std::string quoted = "'";
  for (char c : path) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return "sudo apt install " + quoted + "'";
}

dv::Status launch(const dv::Context& ctx, const std::string& path,
                  const std::vector<std::string>& command) {
  if (command.empty() || !dv::lookPath(command[0])) return noWayToAsk();
  dv::ProcessOptions o;
  o.argv = command;
  o.argv.push_back(path);
  o.out = dv::Stdio::kTail;
  o.err = dv::Stdio::kTail;
  auto started = dv::Process::start(o);
  if (!started) return dv::Error::wrap("the installer could not be started", started.error());
  std::shared_ptr<dv::Process> proc = std::move(*started);
  auto ended = proc->wait(ctx);
  if (!ended) {
    // The installer runs as another user: it cannot be stopped from here, and should not be.
    std::thread([proc] { (void)proc->wait(dv::Context::background()); }).detach();
    return ended.error();
  }
  if (ended->success()) return dv::Status::ok();
  if (ended->exited() && ended->code == kDeclined)
    return dv::Error("the installer was not allowed to run — nothing was changed");
  if (ended->exited() && ended->code == kCannotAsk) return noWayToAsk();
  std::string tail = proc->tail();
  while (!tail.empty() && std::isspace(static_cast<unsigned char>(tail.back()))) tail.pop_back();
  return dv::Error("the installer failed: " + ended->describe() + (tail.empty() ? "" : ": " + tail));
}

void requestRestart() { gRestart.store(true); }
bool restartRequested() { return gRestart.load(); }

dv::Status restartIfRequested(char** argv) {
  if (!gRestart.load()) return dv::Status::ok();
  // The running file was replaced by the package: /proc/self/exe now names the old,
  // deleted file ("... (deleted)"); the new program is at the same path.
  char buf[4096];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return dv::Error("the program could not find itself to start again");
  std::string self(buf, static_cast<size_t>(n));
  const std::string deleted = " (deleted)";
  if (self.size() > deleted.size() && self.compare(self.size() - deleted.size(), deleted.size(), deleted) == 0)
    self.resize(self.size() - deleted.size());
  std::fflush(nullptr);
  // The serve mode blocks SIGINT and SIGTERM to wait for them; the new program starts clean.
  sigset_t none;
  sigemptyset(&none);
  pthread_sigmask(SIG_SETMASK, &none, nullptr);
  ::execv(self.c_str(), argv);
  return dv::Error(std::string("the program could not start again: ") + std::strerror(errno));
}

}  // namespace halvorine::update
