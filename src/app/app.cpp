#include "app/app.h"

namespace dv {

namespace {

Result<std::string> dataDir(const AppOptions& o) {
  if (o.dataDir) return *o.dataDir;
  return configDir();
}

}  // namespace

App::App(AppOptions options)
    : store_(dataDir(options)), library_(std::move(options.readLibrary), std::move(options.open)) {
  models_ = std::make_unique<ModelArea>([this] { return baseCtx(); },
                                        [this](const std::string& n, const Json& p) { emit(n, p); });
  voice_ = std::make_unique<Voice>(models_->jobs(),
                                   [this](const std::string& n, const Json& p) { emit(n, p); });
  store_.registerOperations(operations_);
  library_.registerOperations(operations_);
  models_->registerOperations(operations_);
  voice_->registerOperations(operations_);
}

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
  // Every operation that needs the library waits for this one load, so the first screen
  // does not.
  library_.loadInBackground();
}

void App::shutdown() {
  models_->stopJobs();
  CancelFunc quit;
  {
    std::lock_guard<std::mutex> lock(mu_);
    quit = quit_;
  }
  if (quit) quit();
  models_->stopRuntimes();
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
