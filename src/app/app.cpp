#include "app/app.h"

#include <thread>

#include "app/corpus.h"
#include "app/updates.h"
#include "platform/process.h"

namespace dv {

App::App() : opener_(openWithDefault), updates_(std::make_unique<Updates>(*this)) {}

App::~App() = default;

void App::startup(const Context& shellCtx, ShellHost* host) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto [ctx, cancel] = withCancel(shellCtx);
    ctx_ = ctx;
    quit_ = cancel;
    host_ = host;
  }
  started_.store(true);
  // The library loads in the background; every operation that needs it waits for this one
  // load, so the first screen does not.
  std::thread([] { (void)loadCorpus(); }).detach();
  updates_->start(baseCtx(), host);  // --- updates: stale installers, daily checks
}

void App::shutdown() {
  CancelFunc quit;
  {
    std::lock_guard<std::mutex> lock(mu_);
    quit = quit_;
  }
  if (quit) quit();
  updates_->stop();  // --- updates
}

void App::emit(const std::string& name, const Json& payload) {
  if (!started_.load()) return;
  ShellHost* host;
  {
    std::lock_guard<std::mutex> lock(mu_);
    host = host_;
  }
  if (host) host->deliver(name, payload);
}

Context App::baseCtx() const {
  std::lock_guard<std::mutex> lock(mu_);
  return ctx_;
}

Context App::updateCtx() const { return baseCtx(); }

}  // namespace dv
