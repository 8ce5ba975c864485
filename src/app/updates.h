// The Updater area: the application's side of updating. It owns the maker's updater, starts
// its stale-download clean-up and daily checks with the application, pushes "update:status"
// on every change, and registers the update operations the interface may call.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "app/companion_setup.h"
#include "app/operations.h"
#include "halvorine/update/updater.h"
#include "platform/context.h"
#include "platform/error.h"

namespace dv {

class ShellHost;

using UpdateStatus = halvorine::update::Status;

class Updater {
 public:
  // This program's updater configuration: its name, its version, and the loopback test seam
  // ($HALVORINE_UPDATE_ALLOW_LOOPBACK=1 lets a listing on 127.0.0.1 be served over HTTP).
  static halvorine::update::Config programConfig();

  // base gives the application token; emit pushes events.
  Updater(std::function<Context()> base, Emitter emit,
          halvorine::update::Config cfg = programConfig());
  ~Updater();
  Updater(const Updater&) = delete;
  Updater& operator=(const Updater&) = delete;

  void registerOperations(Operations& all);

  // Start-up: the clean-up and the automatic checks, bound to the shell's start-up token.
  // The host is kept for the release page and for quitting after an install.
  void start(const Context& shellCtx, ShellHost* host);
  void stop();

  // Bound operations.
  UpdateStatus GetUpdateStatus();
  Result<UpdateStatus> CheckForUpdate();
  UpdateStatus SkipUpdate();
  UpdateStatus SetUpdateChecks(bool on);
  Status DownloadUpdate();
  // Installs the downloaded package and waits for the installer; once it is installed the
  // program closes and starts again as the new version.
  Status InstallUpdate();
  Status OpenReleasePage();

  halvorine::update::Updater& updater() { return *updater_; }

 private:
  ShellHost* host() const;

  std::function<Context()> base_;
  std::unique_ptr<halvorine::update::Updater> updater_;
  mutable std::mutex mu_;
  ShellHost* host_ = nullptr;  // set once start-up has run
};

}  // namespace dv
