// The updater: the release check a few seconds after start and then daily, the skipped
// version and the automatic-check choice kept across runs, the download of the installer
// with its digest and size verified, and the hand-over to the system's installer. One
// status record describes it all; every change is pushed through the change hook.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "halvorine/update/manifest.h"
#include "platform/clock.h"
#include "platform/context.h"
#include "platform/error.h"
#include "platform/json.h"

namespace halvorine::update {

struct Status {
  std::string Current;
  bool Dev = false;
  bool Auto = true;
  std::string CheckedAt;
  std::string Latest;
  bool Available = false;
  bool Skipped = false;
  std::string Notes;
  std::string Page;
  std::string PublishedAt;
  bool Installable = false;
  int64_t Size = 0;
  std::string State = "idle";  // idle, checking, downloading, ready, installing, error
  double Progress = 0;
  int64_t Downloaded = 0;
  std::string Error;
  // Linux: the verified package once downloaded, and whether it must be installed by hand
  // (no graphical permission prompt here), with the command that does it.
  std::string File;
  bool Manual = false;
  std::string ManualCommand;
};
void to_json(dv::Json& j, const Status& s);

// Runs the installer on the package at path and waits for it (launch, by default).
using InstallFunc = std::function<dv::Status(const dv::Context&, const std::string& path)>;

struct Config {
  std::string App;          // "dovaren"
  std::string Version;      // the running version
  std::string ManifestURL;  // empty: $HALVORINE_UPDATE_URL, else the default bucket
  // The updates folder; empty: the shared home folder's "updates".
  std::string Dir;
  dv::Clock* clock = nullptr;  // nullptr: dv::Clock::get()
  // The listing and the installer are fetched over HTTPS only. Tests serve them from a
  // stand-in on the loopback address over plain HTTP; this lets them, and nothing else.
  bool allowLoopbackHTTP = false;
  std::vector<std::string> platformKeys;  // empty: this build's
  // The installer command the package's path is appended to; empty: pkexec apt-get.
  std::vector<std::string> installCommand;
  InstallFunc install;  // empty: launch with installCommand
};

// The listing address used when none is given.
extern const char* const kDefaultBucket;
// How long the listing may take to answer.
inline constexpr std::chrono::seconds kListingTimeout{30};
// First automatic check after start, then every day.
inline constexpr std::chrono::seconds kFirstCheckAfter{8};
inline constexpr std::chrono::hours kCheckEvery{24};

class Updater {
 public:
  explicit Updater(Config cfg);
  ~Updater();
  Updater(const Updater&) = delete;
  Updater& operator=(const Updater&) = delete;

  // Called with a copy of the status after every change, outside the lock.
  void OnChange(std::function<void(const Status&)> hook);
  // The first call starts the clean-up of stale downloads and, unless this is a development
  // build or $HALVORINE_NO_UPDATE_CHECK is set, the automatic checks. Stop ends them.
  void Start(const dv::Context& ctx);
  void Stop();

  Status GetStatus() const;
  dv::Result<Status> Check(const dv::Context& ctx);
  Status Skip();
  Status SetAuto(bool on);
  dv::Status Download(const dv::Context& ctx);
  // Hands the downloaded package to the installer and waits for it; true once installed.
  dv::Result<bool> Install(const dv::Context& ctx);

  const std::string& manifestURL() const { return url_; }
  const std::string& dir() const { return dir_; }
  // Removes this application's installers and partial downloads; its state file stays.
  void cleanStale();
  // Waits until the background work started by Start has ended (tests).
  void joinBackground();

 private:
  struct Persisted {
    std::optional<bool> Auto;
    std::string Skipped;
    std::string LastCheck;
  };

  dv::Result<Status> check(const dv::Context& ctx, bool asked);
  void autoCheck(const dv::Context& ctx);
  dv::Result<Release> fetchRelease(const dv::Context& ctx);
  dv::Result<std::string> downloadPath(const std::string& version, const std::string& url);
  dv::Status fetch(const dv::Context& ctx, const Asset& asset, const std::string& path);
  void progress(int64_t done, int64_t total);
  bool addressAllowed(const std::string& url) const;
  std::vector<std::string> protocols() const;
  void stampLocked();
  void saveLocked();
  void loadState();
  void changed();
  std::string friendly(const dv::Error& e) const;
  dv::Clock& clock() const;

  Config cfg_;
  std::string url_;
  std::string dir_;
  std::string stateFile_;
  bool usesLaunch_ = false;  // the system's installer, not one given by the caller

  mutable std::mutex mu_;
  Persisted saved_;
  Status status_;
  std::optional<Release> release_;
  std::optional<Asset> asset_;
  std::string file_;
  std::function<void(const Status&)> hook_;
  bool started_ = false;
  dv::CancelFunc cancel_;
  std::vector<std::thread> background_;
};

}  // namespace halvorine::update
