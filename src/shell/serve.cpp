#include "shell/serve.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>

#include "platform/process.h"
#include "platform/timings.h"

namespace dv {

void ServeHost::deliver(const std::string& event, const Json& payload) {
  bridge_.deliver(event, payload);
}

Result<std::string> ServeHost::saveDialog(const std::string&, const std::string&, const FileFilter&) {
  return Error("there is no window to ask where to save");
}

Status ServeHost::openURL(const std::string& url) { return openWithDefault(url); }

void ServeHost::quit() { ::kill(::getpid(), SIGTERM); }

namespace {

// A stop signal writes one byte here and the serving thread reads it. A handler, unlike a
// blocked mask and sigwait, holds on every thread, also on threads that libraries started
// before main could block anything: a signal landing on one of those ended the program
// without its shutdown.
int stopPipe[2] = {-1, -1};

void onStopSignal(int) {
  int saved = errno;
  char c = 1;
  (void)!::write(stopPipe[1], &c, 1);
  errno = saved;
}

}  // namespace

void catchStopSignals() {
  if (stopPipe[0] >= 0) return;
  if (::pipe2(stopPipe, O_CLOEXEC) != 0) return;
  struct sigaction sa {};
  sa.sa_handler = onStopSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
}

int runServe(App& app, Bridge& bridge) {
  catchStopSignals();
  ServeHost host(bridge);
  auto [ctx, cancel] = withCancel(Context::background());
  if (auto st = bridge.start(); !st) {
    std::fprintf(stderr, "Error: %s\n", st.message().c_str());
    return 1;
  }
  app.startup(ctx, &host);
  std::printf("%s\n", bridge.launchURL().c_str());
  std::fflush(stdout);
  timings::mark("launch address printed");

  char c;
  while (::read(stopPipe[0], &c, 1) < 0 && errno == EINTR) {
  }
  app.shutdown();
  cancel();
  bridge.stop();
  return 0;
}

}  // namespace dv
