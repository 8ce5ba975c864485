/*
 * Keeps two separate records, each under its own mutex: the cancellable jobs by id, and who holds
 * the graphics card. Both hand out release functions that undo the registration. These functions
 * keep a pointer to the Jobs object, so it must outlive them.
 */
#include "app/jobs.h"

#include <atomic>
#include <memory>

#include "platform/clock.h"

namespace dv {

namespace {
// Wraps fn so that only its first call does anything: a release called twice must not
// free the card twice.
ReleaseFunc once(std::function<void()> fn) {
  // Copies of the returned function share this flag, and the atomic exchange lets one caller
  // through even when two threads release at once.
  auto done = std::make_shared<std::atomic<bool>>(false);
  return [done, fn = std::move(fn)] {
    if (!done->exchange(true)) fn();
  };
}
}  // namespace

std::pair<Context, ReleaseFunc> Jobs::start(const std::string& id) {
  Context base = base_ ? base_() : Context::background();
  auto [ctx, cancel] = withCancel(base.valid() ? base : Context::background());
  uint64_t n;
  {
    std::lock_guard<std::mutex> lock(genMu_);
    if (auto it = gens_.find(id); it != gens_.end()) it->second.cancel();
    n = ++genSeq_;
    gens_[id] = job{cancel, n};
  }
  return {ctx, once([this, id, n, cancel = cancel] {
            cancel();
            std::lock_guard<std::mutex> lock(genMu_);
            // If job 2 has replaced job 1 under the same id, job 1's late release finds n == 2 and
            // leaves the entry alone.
            if (auto it = gens_.find(id); it != gens_.end() && it->second.n == n) gens_.erase(it);
          })};
}

void Jobs::StopGeneration(const std::string& id) {
  std::lock_guard<std::mutex> lock(genMu_);
  if (auto it = gens_.find(id); it != gens_.end()) it->second.cancel();
}

void Jobs::stopAll() {
  std::lock_guard<std::mutex> lock(genMu_);
  for (auto& [id, j] : gens_) j.cancel();
}

size_t Jobs::registered() {
  std::lock_guard<std::mutex> lock(genMu_);
  return gens_.size();
}

Result<ReleaseFunc> Jobs::companionJob() {
  std::lock_guard<std::mutex> lock(gpuMu_);
  if (narrating_) return Error(kNarrationHoldsCard);
  // A count, as several companion jobs may share the card; narration needs it at zero.
  ++companion_;
  return once([this] {
    std::lock_guard<std::mutex> lock(gpuMu_);
    --companion_;
  });
}

Result<ReleaseFunc> Jobs::narrationJob() {
  std::lock_guard<std::mutex> lock(gpuMu_);
  if (companion_ > 0) return Error(kCompanionHoldsCard);
  if (narrating_) return Error(kNarrationHoldsCard);
  narrating_ = true;
  return once([this] {
    std::lock_guard<std::mutex> lock(gpuMu_);
    narrating_ = false;
  });
}

bool Jobs::busyNarrating() {
  std::lock_guard<std::mutex> lock(gpuMu_);
  return narrating_;
}

Result<ReleaseFunc> Jobs::waitForCard(const Context& ctx) {
  for (;;) {
    auto r = companionJob();
    if (r) return r;
    // The wait ends with an error once ctx does.
    if (Status st = Clock::get().sleepFor(ctx, std::chrono::seconds(3)); !st) return st.error();
  }
}

}  // namespace dv
