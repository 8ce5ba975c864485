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
  companion_ = std::make_unique<Companion>(
      store_, library_, *models_, [this](const std::string& n, const Json& p) { emit(n, p); },
      [this]() -> ShellHost* {
        std::lock_guard<std::mutex> lock(mu_);
        return host_;
      });
  sits_ = std::make_unique<Sits>(store_, models_->jobs(), runtimeNoticeModel(models_->engine().shared_from_this()),
                                 [this] { return baseCtx(); },
                                 [this](const std::string& n, const Json& p) { emit(n, p); });
  // Journal entries are scanned for sits; a noticer confirms its turn under the
  // conversations' lock before it logs.
  sits_->attachChat(&companion_->chatMu());
  companion_->noticeSits = [this](const std::string& conv, const std::string& turn, const std::string& text,
                                  const std::string& time) { sits_->noticeSits(conv, turn, text, time); };
  companion_->cancelTurnNoticing = [this](const std::string& turn) { sits_->cancelNoticing(turn); };
  companion_->cancelConversationNoticing = [this](const std::string& conv) { sits_->cancelConversationNoticing(conv); };
  study_ = std::make_unique<Study>(
      store_, library_,
      [this](const std::string& id, const std::vector<halvorine::engine::Message>& m, double t) {
        return companion_->generate(id, m, t);
      });
  Narrator::Options n;
  n.corpus = [this] { return library_.loadCorpus(); };
  n.dataDir = dataDir(options);
  n.models = models_.get();
  n.emit = [this](const std::string& name, const Json& p) { emit(name, p); };
  narrator_ = std::make_unique<Narrator>(std::move(n));
  voice_ = std::make_unique<Voice>(models_->jobs(),
                                   [this](const std::string& n, const Json& p) { emit(n, p); });
  updater_ = std::make_unique<Updater>([this] { return updateCtx(); },
                                       [this](const std::string& n, const Json& p) { emit(n, p); });
  library_.setHost([this]() -> ShellHost* {
    std::lock_guard<std::mutex> lock(mu_);
    return host_;
  });
  store_.registerOperations(operations_);
  library_.registerOperations(operations_);
  models_->registerOperations(operations_);
  companion_->registerOperations(operations_);
  sits_->registerOperations(operations_);
  study_->registerOperations(operations_);
  narrator_->registerOperations(operations_);
  updater_->registerOperations(operations_);
  voice_->registerOperations(operations_);
  // A search is a few words; a pasted page would only cost the index seconds of work.
  operations_.limitText("SearchLibrary", 1000);
  // A dictated recording is the one long text: six minutes of speech, in Base64.
  operations_.limitText("Transcribe", 16'000'000);
  operations_.limitBody("Transcribe", 16 << 20);
}

App::~App() {
  if (sweep_.joinable()) sweep_.join();
}

void App::startup(const Context& shellCtx, ShellHost* host) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto [ctx, cancel] = withCancel(shellCtx);
    ctx_ = ctx;
    quit_ = cancel;
    host_ = host;
  }
  started_.store(true);
  // Stale installers go, and the daily checks begin (the first a few seconds from now).
  updater_->start(shellCtx, host);
  // Every operation that needs the library waits for this one load, so the first screen
  // does not.
  library_.loadInBackground();
  sweep_ = std::thread([this] { narrator_->sweepNarrations(); });
}

void App::shutdown() {
  models_->stopJobs();
  sits_->stopNoticing();
  CancelFunc quit;
  {
    std::lock_guard<std::mutex> lock(mu_);
    quit = quit_;
  }
  // A stopped narration ends its worker and removes its unfinished file on its way out.
  narrator_->waitIdle(std::chrono::seconds(10));
  if (quit) quit();
  updater_->stop();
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
