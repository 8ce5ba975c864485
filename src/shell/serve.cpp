#include "shell/serve.h"

#include <csignal>
#include <cstdio>
#include <pthread.h>

#include "platform/process.h"

namespace dv {

void ServeHost::deliver(const std::string& event, const Json& payload) {
  bridge_.deliver(event, payload);
}

Result<std::string> ServeHost::saveDialog(const std::string&, const std::string&) {
  return Error("there is no window to ask where to save");
}

Status ServeHost::openURL(const std::string& url) { return openWithDefault(url); }

void ServeHost::quit() { ::kill(::getpid(), SIGTERM); }

int runServe(App& app, Bridge& bridge) {
  // The signals are taken synchronously by this thread; every other thread inherits the
  // mask, so none of them is interrupted by a stray SIGINT.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);

  ServeHost host(bridge);
  auto [ctx, cancel] = withCancel(Context::background());
  if (auto st = bridge.start(); !st) {
    std::fprintf(stderr, "Error: %s\n", st.message().c_str());
    return 1;
  }
  app.startup(ctx, &host);
  std::printf("%s\n", bridge.launchURL().c_str());
  std::fflush(stdout);

  int sig = 0;
  sigwait(&set, &sig);
  app.shutdown();
  cancel();
  bridge.stop();
  return 0;
}

}  // namespace dv
