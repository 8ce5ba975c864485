#include "app/updates.h"

#include <cstdlib>

#include "app/app.h"
#include "halvorine/update/launch.h"

namespace dv {

namespace hu = halvorine::update;

hu::Config Updates::programConfig() {
  hu::Config c;
  c.App = "dovaren";
  c.Version = DOVAREN_VERSION;
  // The end-to-end tests serve a listing from the loopback address over plain HTTP; only
  // that address is let through, and the package's digest is checked all the same.
  const char* seam = std::getenv("HALVORINE_UPDATE_ALLOW_LOOPBACK");
  c.allowLoopbackHTTP = seam && std::string(seam) == "1";
  return c;
}

Updates::Updates(App& app) : Updates(app, programConfig()) {}

Updates::Updates(App& app, hu::Config cfg)
    : app_(app), updater_(std::make_unique<hu::Updater>(std::move(cfg))) {
  updater_->OnChange([this](const UpdateStatus& s) { app_.emit("update:status", Json(s)); });
}

Updates::~Updates() { updater_->Stop(); }

void Updates::start(const Context& ctx, ShellHost* host) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    host_ = host;
  }
  updater_->Start(ctx);
}

void Updates::stop() { updater_->Stop(); }

UpdateStatus Updates::GetUpdateStatus() { return updater_->GetStatus(); }
Result<UpdateStatus> Updates::CheckForUpdate() { return updater_->Check(app_.updateCtx()); }
UpdateStatus Updates::SkipUpdate() { return updater_->Skip(); }
UpdateStatus Updates::SetUpdateChecks(bool on) { return updater_->SetAuto(on); }
Status Updates::DownloadUpdate() { return updater_->Download(app_.updateCtx()); }

Status Updates::InstallUpdate() {
  auto installed = updater_->Install(app_.updateCtx());
  if (!installed) return installed.error();
  ShellHost* host;
  {
    std::lock_guard<std::mutex> lock(mu_);
    host = host_;
  }
  if (*installed && host) {
    hu::requestRestart();
    host->quit();
  }
  return Status::ok();
}

Status Updates::OpenReleasePage() {
  std::string page = updater_->GetStatus().Page;
  ShellHost* host;
  {
    std::lock_guard<std::mutex> lock(mu_);
    host = host_;
  }
  if (page.empty() || !host) return Status::ok();
  // The page comes from the listing: only a web address goes to the browser.
  if (page.rfind("https://", 0) != 0 && page.rfind("http://", 0) != 0)
    return Error("the release page's address is not a web address");
  return host->openURL(page);
}

}  // namespace dv
