#include "halvorine/engine/runtime.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "halvorine/engine/binaries.h"
#include "halvorine/engine/paths.h"
#include "platform/clock.h"

namespace halvorine::engine {

using namespace std::chrono_literals;

namespace {
constexpr auto kLoadDeadline = 5min;
constexpr auto kLoadPoll = 400ms;
constexpr auto kPollEvery = 2s;

void report(const ProgressFunc& progress, const std::string& label, double pct) {
  if (progress) progress(Progress{"engine", pct, label, ""});
}
void reportReady(const ProgressFunc& progress) { report(progress, "Ready", 1); }

bool contains(const dv::Error& e, const char* what) {
  return e.message().find(what) != std::string::npos;
}
bool alreadyRunning(const dv::Error& e) { return contains(e, "already running"); }

const modelState* findModel(const std::vector<modelState>& models, const std::string& id) {
  for (const auto& m : models)
    if (m.ID == id) return &m;
  return nullptr;
}

std::string fmt(const char* pattern, const std::string& a) {
  std::string out = pattern;
  out.replace(out.find("%s"), 2, a);
  return out;
}
}  // namespace

dv::Error notRunningError() {
  return dv::Error("the model engine is not running", dv::ErrorCode::kNotRunning);
}

std::shared_ptr<Runtime> Runtime::New(const Config& cfg) {
  if (cfg.family.Variants.empty()) {
    std::fprintf(stderr, "engine.New: Config.Family has no variants\n");
    std::abort();
  }
  adoptLegacy(cfg.LegacyDirs);
  return std::shared_ptr<Runtime>(new Runtime(cfg));
}

Runtime::Runtime(Config cfg) : cfg_(std::move(cfg)) {}
Runtime::~Runtime() = default;

const selection& Runtime::selected() {
  std::call_once(selOnce_, [this] { sel_ = resolve(cfg_); });
  return sel_;
}

void Runtime::OnChange(std::function<void(bool)> hook) {
  std::lock_guard<std::mutex> lock(mu_);
  onChange_ = std::move(hook);
}

Variant Runtime::Model() { return selected().variant; }
std::string Runtime::ModelReason() { return selected().reason; }
std::string Runtime::ApproxDownload() {
  int64_t n = selected().variant.ApproxBytes;
  return n > 0 ? "~" + HumanBytes(n) : "";
}
bool Runtime::WeightsReady() { return selected().ready(); }
dv::Status Runtime::EnsureWeights(const dv::Context& ctx, const ProgressFunc& progress) {
  return selected().ensure(ctx, progress);
}
bool Runtime::EngineReady() { return engine::EngineReady(); }
dv::Status Runtime::EnsureEngine(const dv::Context& ctx, const ProgressFunc& progress) {
  return engine::EnsureEngine(ctx, progress).status();
}

bool Runtime::isOwner() {
  std::lock_guard<std::mutex> lock(mu_);
  return owned_ != nullptr || ownedPID_ != 0;
}

std::pair<bool, std::string> Runtime::Status() {
  std::lock_guard<std::mutex> lock(mu_);
  bool running = !base_.empty() && loaded_;
  return {running, running ? backend_ : ""};
}

std::pair<std::string, std::string> Runtime::endpointForTest() {
  std::lock_guard<std::mutex> lock(mu_);
  return {base_, key_};
}

dv::Result<std::pair<std::string, std::string>> Runtime::endpoint() {
  std::lock_guard<std::mutex> lock(mu_);
  if (base_.empty()) return notRunningError();
  return std::make_pair(base_, key_);
}

void Runtime::notify(bool flag) {
  std::function<void(bool)> hook;
  {
    std::lock_guard<std::mutex> lock(mu_);
    hook = onChange_;
  }
  if (hook) std::thread([hook, flag] { hook(flag); }).detach();
}

void Runtime::setLoaded(bool flag) {
  bool changed;
  {
    std::lock_guard<std::mutex> lock(mu_);
    changed = loaded_ != flag;
    loaded_ = flag;
  }
  if (changed) notify(flag);
}

void Runtime::detach() {
  bool was;
  {
    std::lock_guard<std::mutex> lock(mu_);
    was = loaded_;
    base_.clear();
    key_.clear();
    loaded_ = false;
    owned_.reset();
    ownedPID_ = 0;
  }
  if (was) notify(false);
}

void Runtime::noteUnreachable() {
  std::string base, key;
  {
    std::lock_guard<std::mutex> lock(mu_);
    base = base_, key = key_;
  }
  if (!base.empty() && !healthOK(base, key, 1s)) detach();
}

dv::Status Runtime::Ensure(const dv::Context& ctx, const ProgressFunc& progress) {
  std::lock_guard<std::mutex> ensure(ensureMu_);
  if (!WeightsReady()) return dv::Error("the model is not downloaded yet");
  if (dv::Status st = attach(ctx, progress); !st) return st;
  dv::Status st = load(ctx, progress);
  if (!st && dv::isNotRunning(st.error())) {
    detach();
    if (dv::Status again = attach(ctx, progress); !again) return again;
    return load(ctx, progress);
  }
  return st;
}

namespace {
// A recorded server whose process lives but does not answer may be busy (loading weights
// from a slow disk): it is asked again with growing pauses before it counts as gone.
bool answersWithBackoff(const dv::Context& ctx, const registry& r) {
  auto pause = 1s;
  for (int i = 0; i < 4; ++i) {
    if (healthOK(r.base(), r.Key, 2s)) return true;
    if (!isRecordedServer(r)) return false;
    if (!dv::Clock::get().sleepFor(ctx, pause)) return false;
    pause *= 2;
  }
  return healthOK(r.base(), r.Key, 2s);
}
}  // namespace

dv::Status Runtime::attach(const dv::Context& ctx, const ProgressFunc& progress) {
  {
    auto ep = endpoint();
    if (ep) {
      if (healthOK(ep->first, ep->second, 2s)) return {};
      detach();
    }
  }
  return withLockUntil(ctx, [&]() -> dv::Status {
    auto [rec, found] = readRegistry();
    if (found && isRecordedServer(rec)) {
      if (!answersWithBackoff(ctx, rec)) {
        if (ctx.done()) return ctx.err();
        // Never start a second server beside a live one: both would hold the model.
        if (isRecordedServer(rec))
          return dv::Error("the shared model engine is running but not answering; try again shortly");
      } else {
        int adopted = 0;
        if (!pidAlive(rec.OwnerPID) && rec.OwnerPID != static_cast<int>(::getpid())) {
          rec.Owner = cfg_.App;
          rec.OwnerPID = static_cast<int>(::getpid());
          (void)writeRegistry(rec);
          adopted = rec.PID;
        }
        {
          std::lock_guard<std::mutex> lock(mu_);
          base_ = rec.base();
          key_ = rec.Key;
          backend_ = rec.Backend;
          ownedPID_ = adopted;
          if (adopted) ownedRecord_ = rec;
        }
        startPolling();
        return {};
      }
    }
    clearRegistry();
    report(progress, "Starting the model engine", 0.05);
    auto staged = engine::EnsureEngine(ctx, progress);
    if (!staged) return staged.error();
    return spawnLocked(ctx, staged->path, staged->backend);
  });
}

dv::Status Runtime::spawnLocked(const dv::Context& ctx, const std::string& exe,
                                const std::string& backend) {
  auto sp = spawnServer(ctx, exe, backend, {selected()}, cfg_);
  if (!sp) return sp.error();
  if (dv::Status st = writeRegistry(sp->record); !st) {
    stopSidecar(*sp->child);
    return st;
  }
  {
    std::lock_guard<std::mutex> lock(mu_);
    base_ = sp->record.base();
    key_ = sp->record.Key;
    backend_ = sp->record.Backend;
    owned_ = sp->child;
    ownedPID_ = 0;
  }
  startPolling();
  return {};
}

void Runtime::stopOwnedLocked(sidecarPtr owned, int ownedPID) {
  if (owned) {
    stopSidecar(*owned);
  } else if (ownedPID) {
    registry rec;
    {
      std::lock_guard<std::mutex> lock(mu_);
      rec = ownedRecord_;
    }
    if (rec.PID == ownedPID) stopPID(rec);
  }
}

dv::Status Runtime::restart(const dv::Context& ctx, const std::string& exe,
                            const std::string& backend) {
  if (!isOwner()) return dv::Error("not the owner of the shared server");
  return withLockUntil(ctx, [&]() -> dv::Status {
    sidecarPtr owned;
    int ownedPID;
    {
      std::lock_guard<std::mutex> lock(mu_);
      owned = owned_;
      ownedPID = ownedPID_;
    }
    stopOwnedLocked(owned, ownedPID);
    clearRegistry();
    {
      std::lock_guard<std::mutex> lock(mu_);
      base_.clear();
      key_.clear();
      loaded_ = false;
      owned_.reset();
      ownedPID_ = 0;
    }
    return spawnLocked(ctx, exe, backend);
  });
}

dv::Status Runtime::load(const dv::Context& ctx, const ProgressFunc& progress) {
  const std::string id = selected().modelID();
  const std::string label = selected().variant.Label;
  auto ep = endpoint();
  if (!ep) return ep.error();
  auto models = listModels(ctx, httpLimit_, ep->first, ep->second, false);
  if (!models) return models.error();
  const modelState* m = findModel(*models, id);
  if (!m) {
    models = listModels(ctx, httpLimit_, ep->first, ep->second, true);
    if (!models) return models.error();
    m = findModel(*models, id);
  }
  if (!m && isOwner()) {
    auto [rec, found] = readRegistry();
    std::string exe = found ? rec.Bin : "";
    std::string backend;
    {
      std::lock_guard<std::mutex> lock(mu_);
      backend = backend_;
    }
    if (exe.empty()) {
      auto staged = engine::EnsureEngine(ctx, progress);
      if (!staged) return staged.error();
      exe = staged->path, backend = staged->backend;
    }
    if (dv::Status st = restart(ctx, exe, backend); !st) return st;
    ep = endpoint();
    if (!ep) return ep.error();
    models = listModels(ctx, httpLimit_, ep->first, ep->second, false);
    if (!models) return models.error();
    m = findModel(*models, id);
  }
  if (!m) return dv::Error(fmt("the shared model engine does not serve %s; restart the app that started it", id));

  if (m->Status == "loaded") {
    setLoaded(true);
    reportReady(progress);
    return {};
  }
  if (m->Status == "sleeping") {
    reportReady(progress);
    return {};
  }
  if (m->Status != "loading") {
    dv::Status st = postModel(ctx, httpLimit_, ep->first, ep->second, "load", id);
    if (!st && !alreadyRunning(st.error())) return st;
  }
  report(progress, "Loading " + label, 0.5);
  dv::Clock& clock = dv::Clock::get();
  auto deadline = clock.monotonic() + kLoadDeadline;
  while (clock.monotonic() < deadline) {
    if (dv::Status st = clock.sleepFor(ctx, kLoadPoll); !st) return st;
    auto list = listModels(ctx, httpLimit_, ep->first, ep->second, false);
    if (!list) return list.error();
    const modelState* now = findModel(*list, id);
    if (!now) continue;
    if (now->Status == "failed") return loadFailed(ctx, progress, label, *now);
    if (now->Status == "loaded") {
      setLoaded(true);
      reportReady(progress);
      return {};
    }
    if (now->Status == "sleeping") {
      reportReady(progress);
      return {};
    }
  }
  return dv::Error(fmt("%s did not finish loading in time", label));
}

dv::Status Runtime::loadFailed(const dv::Context& ctx, const ProgressFunc& progress,
                               const std::string& label, const modelState& state) {
  dv::Error first(label + " could not be loaded (" + state.Error + ")");
  std::string backend;
  {
    std::lock_guard<std::mutex> lock(mu_);
    backend = backend_;
  }
  if (backend != "cuda" || !isOwner()) return first;
  report(progress, "GPU engine failed — switching to the CPU engine", 0.1);
  auto cpu = ensureCPUEngine(ctx, progress);
  if (!cpu)
    return dv::Error(first.message() + ", and the CPU fallback could not be fetched: " +
                     cpu.error().message(), cpu.error().code());
  if (dv::Status st = restart(ctx, *cpu, "cpu"); !st) return st;
  auto ep = endpoint();
  if (!ep) return ep.error();
  const std::string id = selected().modelID();
  if (dv::Status st = postModel(ctx, httpLimit_, ep->first, ep->second, "load", id);
      !st && !alreadyRunning(st.error()))
    return st;
  report(progress, "Loading " + label, 0.5);
  dv::Clock& clock = dv::Clock::get();
  auto deadline = clock.monotonic() + kLoadDeadline;
  for (;;) {
    if (clock.monotonic() >= deadline) return dv::Error(fmt("%s did not finish loading in time", label));
    if (dv::Status st = clock.sleepFor(ctx, kLoadPoll); !st) return st;
    auto list = listModels(ctx, httpLimit_, ep->first, ep->second, false);
    if (!list) return list.error();
    const modelState* now = findModel(*list, id);
    if (!now) continue;
    if (now->Status == "failed")
      return dv::Error(label + " could not be loaded on the CPU engine either (" + now->Error + ")");
    if (now->Status == "loaded") {
      setLoaded(true);
      reportReady(progress);
      return {};
    }
  }
}

void Runtime::startPolling() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (polling_) return;
    polling_ = true;
  }
  std::thread([self = shared_from_this()] { self->poll(); }).detach();
}

void Runtime::poll() {
  const std::string id = selected().modelID();
  for (;;) {
    (void)dv::Clock::get().sleepFor(dv::Context::background(), kPollEvery);
    std::string base, key;
    {
      std::lock_guard<std::mutex> lock(mu_);
      base = base_, key = key_;
    }
    if (base.empty()) break;
    auto models = listModels(dv::Context::background(), 2s, base, key, false);
    if (!models) {
      if (dv::isNotRunning(models.error())) {
        // Only the server we read from: a newer attachment is left alone.
        bool same;
        {
          std::lock_guard<std::mutex> lock(mu_);
          same = base_ == base;
        }
        if (same) detach();
        break;
      }
      continue;
    }
    const modelState* m = findModel(*models, id);
    setLoaded(m && m->Status == "loaded");
  }
  std::lock_guard<std::mutex> lock(mu_);
  polling_ = false;
}

dv::Status Runtime::Release(const dv::Context& ctx) {
  auto ep = endpoint();
  if (!ep) return {};
  dv::Status st = postModel(ctx, httpLimit_, ep->first, ep->second, "unload", selected().modelID());
  setLoaded(false);
  if (st || contains(st.error(), "not loaded") || contains(st.error(), "not running") ||
      contains(st.error(), "not found"))
    return {};
  return st;
}

void Runtime::Stop(std::chrono::nanoseconds lockWait) {
  sidecarPtr owned;
  int ownedPID;
  {
    std::lock_guard<std::mutex> lock(mu_);
    owned = std::move(owned_);
    ownedPID = ownedPID_;
    base_.clear();
    key_.clear();
    loaded_ = false;
    owned_.reset();
    ownedPID_ = 0;
  }
  if (!owned && !ownedPID) return;
  auto stopAndClear = [&]() -> dv::Status {
    stopOwnedLocked(owned, ownedPID);
    auto [rec, found] = readRegistry();
    if (found && rec.OwnerPID == static_cast<int>(::getpid())) clearRegistry();
    return {};
  };
  auto [ctx, cancel] = dv::withTimeout(dv::Context::background(), lockWait);
  dv::Status st = withLockUntil(ctx, stopAndClear);
  cancel();
  // Another process holds the lock too long: our own child still goes with us; the
  // record is left for the next runtime, which sees a dead pid and starts afresh.
  if (!st) stopOwnedLocked(owned, ownedPID);
}

}  // namespace halvorine::engine
