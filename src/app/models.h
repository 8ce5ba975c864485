// The application's model area: the companion and storyteller runtimes, the job registry
// and card arbitration, and companion setup; with its part of start-up and shutdown.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "app/companion_setup.h"
#include "app/jobs.h"
#include "app/operations.h"
#include "halvorine/engine/runtime.h"

namespace dv {

class ModelArea {
 public:
  ModelArea(std::function<Context()> base, Emitter emit);

  halvorine::engine::Runtime& engine() { return *engine_; }
  halvorine::engine::Runtime& teller() { return *teller_; }
  Jobs& jobs() { return jobs_; }
  CompanionSetup& setup() { return setup_; }

  // Registers the setup and stopping operations.
  void registerOperations(Operations& all);

  // Cancels every job (before the application token goes).
  void stopJobs() { jobs_.stopAll(); }
  // Stops the storyteller, then the companion (which stops the shared server if this
  // application started it).
  void stopRuntimes();

 private:
  std::shared_ptr<halvorine::engine::Runtime> engine_;
  std::shared_ptr<halvorine::engine::Runtime> teller_;
  Jobs jobs_;
  CompanionSetup setup_;
};

}  // namespace dv
