// The registry of stoppable model jobs, keyed by the interface's stream ids, and the
// arbitration of the graphics card between companion jobs and narration.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "platform/context.h"
#include "platform/error.h"

namespace dv {

using ReleaseFunc = std::function<void()>;

class Jobs {
 public:
  // base gives the application token jobs derive from.
  explicit Jobs(std::function<Context()> base) : base_(std::move(base)) {}

  // Registers a job under id, cancelling one already there. The release function cancels
  // the token and removes the entry only if no newer job took the id.
  std::pair<Context, ReleaseFunc> start(const std::string& id);
  void StopGeneration(const std::string& id);
  void stopAll();
  size_t registered();

  Result<ReleaseFunc> companionJob();
  Result<ReleaseFunc> narrationJob();
  bool busyNarrating();
  // companionJob, retried every 3 s while narration holds the card, until ctx ends.
  Result<ReleaseFunc> waitForCard(const Context& ctx);

 private:
  struct job {
    CancelFunc cancel;
    uint64_t n = 0;
  };
  std::function<Context()> base_;
  std::mutex genMu_;
  std::map<std::string, job> gens_;
  uint64_t genSeq_ = 0;

  std::mutex gpuMu_;
  long companion_ = 0;
  bool narrating_ = false;
};

inline constexpr const char* kNarrationHoldsCard =
    "a discourse is being narrated, which needs the whole graphics card — the companion can "
    "answer when it's done, or stop the narration";
inline constexpr const char* kCompanionHoldsCard = "the companion is answering — narrate when it's done";

}  // namespace dv
