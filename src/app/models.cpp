/*
 * Wires the companion and storyteller runtimes, the job registry and setup together. The setup
 * area is handed engine_ and jobs_, so both must stay declared before it.
 */
#include "app/models.h"

namespace dv {

ModelArea::ModelArea(std::function<Context()> base, Emitter emit)
    : engine_(halvorine::engine::Runtime::New(companionConfig())),
      teller_(halvorine::engine::Runtime::New(tellerConfig())),
      jobs_(base),
      setup_(engine_, jobs_, base, emit) {
  engine_->OnChange([emit](bool) { emit("engine:status", nullptr); });
}

void ModelArea::stopRuntimes() {
  // Comes first, so that neither runtime is stopped until the warm-ups are over.
  setup_.waitWarmups();
  teller_->Stop();
  engine_->Stop();
}

}  // namespace dv

namespace dv {

void ModelArea::registerOperations(Operations& all) {
  auto setup = all.area(&setup_);
  setup.add("GetSetupInfo", &CompanionSetup::GetSetupInfo);
  setup.add("RunSetup", &CompanionSetup::RunSetup);
  setup.add("WarmModel", &CompanionSetup::WarmModel);
  all.area(&jobs_).add("StopGeneration", &Jobs::StopGeneration);
}

}  // namespace dv
