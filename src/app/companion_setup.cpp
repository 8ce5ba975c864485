/*
 * Brings the companion model into place, reports its state, and hides the model's name in what is
 * shown. RunSetup goes through the whole sequence on the calling thread, while WarmModel starts a
 * background task only when engine and weights are already there. Both report through
 * progressEvents. setupMu_ guards the flag that admits one setup at a time, and warmMu_ the count
 * of warm-ups that waitWarmups waits on.
 */
#include "app/companion_setup.h"

#include <algorithm>
#include <cctype>
#include <thread>

namespace dv {

namespace eng = halvorine::engine;

void to_json(Json& j, const SetupInfo& s) {
  j = Json{{"modelReady", s.ModelReady},   {"engineReady", s.EngineReady},
           {"running", s.Running},         {"engine", s.Engine},
           {"modelLabel", s.ModelLabel},   {"modelReason", s.ModelReason},
           {"approxDownload", s.ApproxDownload}, {"ready", s.Ready}};
}

std::string companionName(const std::string& label) {
  std::string lower = label;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  // The leading space keeps a "12b" label from matching " 2b"; it is also why " e2b" and " e4b"
  // need entries of their own.
  for (const char* small : {" 4b", " e2b", " e4b", " 2b", " 1b"})
    if (lower.find(small) != std::string::npos) return "Companion (compact)";
  return "Companion";
}

std::string friendly(const std::string& text, const std::string& label) {
  // An empty label would be found at position 0 and put "the companion" in front of the text.
  if (label.empty()) return text;
  auto at = text.find(label);
  if (at == std::string::npos) return text;
  return text.substr(0, at) + "the companion" + text.substr(at + label.size());
}

eng::Config companionConfig() {
  eng::Config c;
  c.App = "dovaren";
  // The name must be one familyNamed knows, since its result is dereferenced directly.
  c.family = *eng::familyNamed("Qwen3.5");
  c.MaxTokens = 1400;
  c.MaxHistoryChars = 34000;
  return c;
}

eng::Config tellerConfig() {
  eng::Config c;
  c.App = "dovaren";
  c.family = *eng::familyNamed("Gemma 4");
  c.MaxTokens = 1600;
  c.MaxHistoryChars = 22000;
  return c;
}

CompanionSetup::CompanionSetup(std::shared_ptr<eng::Runtime> engine, Jobs& jobs,
                               std::function<Context()> base, Emitter emit)
    : engine_(std::move(engine)), jobs_(jobs), base_(std::move(base)), emit_(std::move(emit)) {}

std::string CompanionSetup::friendly(const std::string& text) {
  return dv::friendly(text, engine_->Model().Label);
}

eng::ProgressFunc CompanionSetup::progressEvents() {
  // The callback captures this, so it must not be called after the CompanionSetup is gone.
  return [this](const eng::Progress& p) {
    eng::Progress shown = p;
    shown.Label = friendly(p.Label);
    shown.Detail = friendly(p.Detail);
    Json j;
    eng::to_json(j, shown);
    emit_("setup:progress", j);
  };
}

SetupInfo CompanionSetup::GetSetupInfo() {
  SetupInfo s;
  s.ModelReady = engine_->WeightsReady();
  s.EngineReady = engine_->EngineReady();
  auto [running, backend] = engine_->Status();
  s.Running = running;
  s.Engine = backend;
  s.ModelLabel = companionName(engine_->Model().Label);
  s.ModelReason = engine_->ModelReason();
  s.ApproxDownload = engine_->ApproxDownload();
  // Ready means that both parts are in place; the model may still not be running.
  s.Ready = s.ModelReady && s.EngineReady;
  return s;
}

Status CompanionSetup::RunSetup() {
  {
    // The lock covers only the flag, so a second call during a long setup gets its error at once
    // instead of waiting.
    std::lock_guard<std::mutex> lock(setupMu_);
    if (setupRunning_) return Error("setup is already running");
    setupRunning_ = true;
  }
  // Clears the flag on every return, failures included; otherwise no later setup could start.
  struct clear {
    CompanionSetup* s;
    ~clear() {
      std::lock_guard<std::mutex> lock(s->setupMu_);
      s->setupRunning_ = false;
    }
  } clearOnExit{this};
  Context ctx = base_ ? base_() : Context::background();
  auto progress = progressEvents();
  // Each step has its own stretch of one progress bar, the weights taking 0.15 to 0.9. The first
  // failure ends the sequence.
  if (Status st = engine_->EnsureEngine(ctx, eng::SpanProgress(0, 0.15, progress)); !st) return st;
  if (Status st = engine_->EnsureWeights(ctx, eng::SpanProgress(0.15, 0.9, progress)); !st) return st;
  return engine_->Ensure(ctx, eng::SpanProgress(0.9, 1.0, progress));
}

void CompanionSetup::WarmModel() {
  if (engine_->Running() || !engine_->WeightsReady() || !engine_->EngineReady() ||
      jobs_.busyNarrating())
    return;
  {
    // Counted before the thread starts, so waitWarmups can't see zero while a task is about to
    // run.
    std::lock_guard<std::mutex> lock(warmMu_);
    ++warming_;
  }
  std::thread([this] {
    // Without a companion job the warm-up is skipped. Its outcome is dropped too, as classifyIn
    // calls Ensure itself.
    if (auto release = jobs_.companionJob()) {
      Context ctx = base_ ? base_() : Context::background();
      (void)engine_->Ensure(ctx, progressEvents());
      (*release)();
    }
    std::lock_guard<std::mutex> lock(warmMu_);
    --warming_;
    // Notifies with the lock held, so a waiter can't return and let the object be destroyed during
    // the call.
    warmCv_.notify_all();
  }).detach();
}

void CompanionSetup::waitWarmups() {
  std::unique_lock<std::mutex> lock(warmMu_);
  warmCv_.wait(lock, [this] { return warming_ == 0; });
}

}  // namespace dv
