#include "app/updates.h"

#include <cstdlib>

#include "app/app.h"
#include "halvorine/update/launch.h"

namespace dv {

namespace hu = halvorine::update;

hu::Config Updater::programConfig() {
  hu::Config c;
  c.App = "dovaren";
  c.Version = DOVAREN_VERSION;
  // The end-to-end tests serve a listing from the loopback address over plain HTTP; only
  // that address is let through, and the package's digest is checked all the same.
  const char* seam = std::getenv("HALVORINE_UPDATE_ALLOW_LOOPBACK");
  c.allowLoopbackHTTP = seam && std::string(seam) == "1";
  return c;
}

Updater::Updater(std::function<Context()> base, Emitter emit, hu::Config cfg)
    : base_(std::move(base)), updater_(std::make_unique<hu::Updater>(std::move(cfg))) {
  updater_->OnChange([emit](const UpdateStatus& s) { emit("update:status", Json(s)); });
}

Updater::~Updater() { updater_->Stop(); }

void Updater::registerOperations(Operations& all) {
  auto ops = all.area(this);
  ops.add("GetUpdateStatus", &Updater::GetUpdateStatus);
  ops.add("CheckForUpdate", &Updater::CheckForUpdate);
  ops.add("SkipUpdate", &Updater::SkipUpdate);
  ops.add("SetUpdateChecks", &Updater::SetUpdateChecks);
  ops.add("DownloadUpdate", &Updater::DownloadUpdate);
  ops.add("InstallUpdate", &Updater::InstallUpdate);
  ops.add("OpenReleasePage", &Updater::OpenReleasePage);
}

void Updater::start(const Context& shellCtx, ShellHost* host) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    host_ = host;
  }
  updater_->Start(shellCtx);
}

void Updater::stop() { updater_->Stop(); }

ShellHost* Updater::host() const {
  std::lock_guard<std::mutex> lock(mu_);
  return host_;
}

UpdateStatus Updater::GetUpdateStatus() { return updater_->GetStatus(); }
Result<UpdateStatus> Updater::CheckForUpdate() { return updater_->Check(base_()); }
UpdateStatus Updater::SkipUpdate() { return updater_->Skip(); }
UpdateStatus Updater::SetUpdateChecks(bool on) { return updater_->SetAuto(on); }
Status Updater::DownloadUpdate() { return updater_->Download(base_()); }

Status Updater::InstallUpdate() {
  auto installed = updater_->Install(base_());
  if (!installed) return installed.error();
  if (ShellHost* h = host(); *installed && h) {
    hu::requestRestart();
    h->quit();
  }
  return Status::ok();
}

Status Updater::OpenReleasePage() {
  std::string page = updater_->GetStatus().Page;
  ShellHost* h = host();
  if (page.empty() || !h) return Status::ok();
  // The page comes from the listing: only a web address goes to the browser, never a file
  // or a program.
  if (page.rfind("https://", 0) != 0 && page.rfind("http://", 0) != 0)
    return Error("the release page's address is not a web address");
  return h->openURL(page);
}

}  // namespace dv
