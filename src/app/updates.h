// The application's side of updating: the bound update operations, the daily checks started
// with the application, and the "update:status" event every change of the updater pushes.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "halvorine/update/updater.h"
#include "platform/context.h"
#include "platform/error.h"

namespace dv {

class App;
class ShellHost;

using UpdateStatus = halvorine::update::Status;

class Updates {
 public:
  // The updater of this program; options (tests) replace its configuration.
  explicit Updates(App& app);
  Updates(App& app, halvorine::update::Config cfg);
  ~Updates();

  // Called from the application's start-up and shutdown.
  void start(const Context& ctx, ShellHost* host);
  void stop();

  // Bound operations.
  UpdateStatus GetUpdateStatus();
  Result<UpdateStatus> CheckForUpdate();
  UpdateStatus SkipUpdate();
  UpdateStatus SetUpdateChecks(bool on);
  Status DownloadUpdate();
  // Installs the downloaded package; once installed, the program closes and starts again.
  Status InstallUpdate();
  Status OpenReleasePage();

  halvorine::update::Updater& updater() { return *updater_; }

 private:
  static halvorine::update::Config programConfig();

  App& app_;
  std::unique_ptr<halvorine::update::Updater> updater_;
  std::mutex mu_;
  ShellHost* host_ = nullptr;  // set once start-up has run
};

}  // namespace dv
