// The companion's one-time setup and warm-up, the names the user sees instead of the
// model's, and the runtimes' part of start-up and shutdown.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "app/jobs.h"
#include "halvorine/engine/runtime.h"
#include "platform/json.h"

namespace dv {

struct SetupInfo {
  bool ModelReady = false;
  bool EngineReady = false;
  bool Running = false;
  std::string Engine;
  std::string ModelLabel;
  std::string ModelReason;
  std::string ApproxDownload;
  bool Ready = false;
};
void to_json(Json& j, const SetupInfo& s);

// "Companion (compact)" for the small variants, else "Companion".
std::string companionName(const std::string& label);
// text with the first occurrence of label replaced by "the companion".
std::string friendly(const std::string& text, const std::string& label);

// The two runtimes' configurations.
halvorine::engine::Config companionConfig();
halvorine::engine::Config tellerConfig();

using Emitter = std::function<void(const std::string& name, const Json& payload)>;

class CompanionSetup {
 public:
  // base gives the application token; emit pushes events (already rewritten by
  // rewriteEvent's rule when they are "setup:progress").
  CompanionSetup(std::shared_ptr<halvorine::engine::Runtime> engine, Jobs& jobs,
                 std::function<Context()> base, Emitter emit);

  SetupInfo GetSetupInfo();
  Status RunSetup();
  void WarmModel();

  // A progress callback that pushes "setup:progress" with the model's name hidden.
  halvorine::engine::ProgressFunc progressEvents();
  std::string friendly(const std::string& text);
  // Waits for warm-up tasks started by WarmModel (shutdown and tests).
  void waitWarmups();

 private:
  std::shared_ptr<halvorine::engine::Runtime> engine_;
  Jobs& jobs_;
  std::function<Context()> base_;
  Emitter emit_;
  std::mutex setupMu_;
  bool setupRunning_ = false;
  std::mutex warmMu_;
  std::condition_variable warmCv_;
  int warming_ = 0;
};

}  // namespace dv
