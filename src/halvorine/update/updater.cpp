/*
 * Carries an application from finding a newer release to handing its package to the installer.
 * check fetches the listing and decides what is offered, Download saves and verifies the file, and
 * Install verifies it again and runs it, each step needing the result of the one before. The steps
 * meet in status_.State, which also keeps a second check, download or install from starting over a
 * running one. mu_ guards the status, the saved choices and the current asset and file; it is held
 * only briefly, never across the network or the installer. changed() then passes a copy of the
 * status to the hook.
 */
#include "halvorine/update/updater.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include <re2/re2.h>

#include "halvorine/engine/download.h"
#include "halvorine/engine/paths.h"
#include "halvorine/update/launch.h"
#include "platform/crypto.h"
#include "platform/fs.h"
#include "platform/http.h"

namespace halvorine::update {

using dv::Error;

#ifndef HALVORINE_UPDATE_BUCKET
// Set by the build to the maker's bucket. The reserved ".invalid" name can never resolve,
// so a build without one never fetches a listing from someone else's address.
#define HALVORINE_UPDATE_BUCKET "https://releases.halvorine.invalid"
#endif
const char* const kDefaultBucket = HALVORINE_UPDATE_BUCKET;

namespace {

const char* const kDevMessage = "this is a development build; it is not updated this way";
const char* const kMismatch =
    "the downloaded file does not match the published checksum, so it was thrown away";
// The installer this build hands packages to takes Debian packages only.
const char* const kPackageSuffix = ".deb";
// 1,048,576 bytes. The error text in fetchRelease states the same limit in words, so the two must
// change together.
constexpr size_t kListingMax = 1 << 20;

std::string trim(const std::string& s) {
  size_t a = s.find_first_not_of(" \t\r\n");
  if (a == std::string::npos) return "";
  size_t b = s.find_last_not_of(" \t\r\n");
  return s.substr(a, b - a + 1);
}

std::string lower(std::string s) {
  // std::tolower is defined only for unsigned char values and EOF, hence the cast before a
  // possibly negative char reaches it.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool endsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

bool isHex64(const std::string& s) {
  return s.size() == 64 && std::all_of(s.begin(), s.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

// -1 stands for a missing file as well as for a folder or other special file, which keeps both
// apart from an empty file's 0.
int64_t fileSize(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return st.st_size;
}

// The file's SHA-256 equals digest (either case); an empty digest or unreadable file is no match.
bool hashMatches(const std::string& path, const std::string& digest) {
  if (digest.empty() || fileSize(path) < 0) return false;
  auto got = dv::fileSha256Hex(path);
  // Only the listing's digest is folded to lower case, so this relies on fileSha256Hex writing
  // lower-case digits.
  return got && *got == lower(digest);
}

// The states in which check starts nothing and returns the present status as it is.
bool busy(const std::string& state) {
  return state == "checking" || state == "downloading" || state == "installing";
}

}  // namespace

void to_json(dv::Json& j, const Status& s) {
  j = dv::Json{{"current", s.Current},     {"dev", s.Dev},
               {"auto", s.Auto},           {"checkedAt", s.CheckedAt},
               {"latest", s.Latest},       {"available", s.Available},
               {"skipped", s.Skipped},     {"notes", s.Notes},
               {"page", s.Page},           {"publishedAt", s.PublishedAt},
               {"installable", s.Installable}, {"size", s.Size},
               {"state", s.State},         {"progress", s.Progress},
               {"downloaded", s.Downloaded}, {"error", s.Error},
               {"file", s.File},           {"manual", s.Manual},
               {"manualCommand", s.ManualCommand}};
}

// The order matters: App is trimmed before it enters the address and the state file's name, and
// the saved choices are loaded before Auto is derived from them. The listing's address comes from
// the config, then from HALVORINE_UPDATE_URL, then from the bucket: App "demo" adds
// "/demo/latest.json" to it.
Updater::Updater(Config cfg) : cfg_(std::move(cfg)) {
  cfg_.App = trim(cfg_.App);
  cfg_.Version = cleanVersion(cfg_.Version);
  url_ = trim(cfg_.ManifestURL);
  if (url_.empty()) url_ = engine::envTrimmed("HALVORINE_UPDATE_URL");
  if (url_.empty()) {
    std::string bucket = kDefaultBucket;
    while (!bucket.empty() && bucket.back() == '/') bucket.pop_back();
    url_ = bucket + "/" + cfg_.App + "/latest.json";
  }
  if (cfg_.installCommand.empty()) cfg_.installCommand = defaultInstallCommand();
  if (!cfg_.install) {
    // Download works out a manual command only when this is set, since a caller's own install
    // function may need no permission prompt.
    usesLaunch_ = true;
    auto command = cfg_.installCommand;
    cfg_.install = [command](const dv::Context& ctx, const std::string& path) {
      return launch(ctx, path, command);
    };
  }
  dir_ = cfg_.Dir;
  // If no folder can be found dir_ stays empty: choices are then not saved, Download refuses and
  // cleanStale does nothing, but checking still works.
  if (dir_.empty()) {
    auto d = engine::subdir("updates");
    if (d) dir_ = *d;
  }
  if (!dir_.empty()) stateFile_ = dv::fs::join(dir_, cfg_.App + ".json");
  loadState();
  status_.Dev = isDev(cfg_.Version);
  status_.Current = status_.Dev ? "development build" : cfg_.Version;
  // Automatic checks are on until the user has chosen otherwise; an unset saved_.Auto is not the
  // same as false.
  status_.Auto = saved_.Auto.value_or(true);
}

Updater::~Updater() {
  // The background threads use this object, and destroying a std::thread that is still joinable
  // would end the process, so they are joined first.
  Stop();
}

dv::Clock& Updater::clock() const { return cfg_.clock ? *cfg_.clock : dv::Clock::get(); }

void Updater::OnChange(std::function<void(const Status&)> hook) {
  std::lock_guard<std::mutex> lock(mu_);
  hook_ = std::move(hook);
}

// Must be called without mu_, which it locks itself. The hook runs after the lock is released, so
// it may call GetStatus or Skip without a deadlock. It runs on whichever thread made the change,
// which can be a background one.
void Updater::changed() {
  std::function<void(const Status&)> hook;
  Status copy;
  {
    std::lock_guard<std::mutex> lock(mu_);
    hook = hook_;
    copy = status_;
  }
  if (hook) hook(copy);
}

Status Updater::GetStatus() const {
  std::lock_guard<std::mutex> lock(mu_);
  return status_;
}

// ---- background checks ------------------------------------------------------

void Updater::Start(const dv::Context& ctx) {
  std::lock_guard<std::mutex> lock(mu_);
  // Only the first call has an effect. Stop leaves started_ set, so a stopped updater does not
  // start again.
  if (started_) return;
  started_ = true;
  auto [bg, cancel] = dv::withCancel(ctx);
  cancel_ = cancel;
  background_.emplace_back([this] { cleanStale(); });
  // The variable's presence is what counts, whatever its value. The clean-up above runs even when
  // checks are off.
  if (status_.Dev || std::getenv("HALVORINE_NO_UPDATE_CHECK") != nullptr) return;
  background_.emplace_back([this, bg = bg] {
    // A false sleepFor ends the thread. The pause of kCheckEvery begins when a check has finished,
    // so checks do not overlap here.
    if (!clock().sleepFor(bg, kFirstCheckAfter)) return;
    do {
      autoCheck(bg);
    } while (clock().sleepFor(bg, kCheckEvery));
  });
}

// Safe to repeat and to call before Start, as there is then nothing to cancel or join. It must not
// be called from a hook running on a background thread, because a thread cannot join itself.
void Updater::Stop() {
  dv::CancelFunc cancel;
  {
    std::lock_guard<std::mutex> lock(mu_);
    cancel = cancel_;
  }
  // Cancelled before joining, so that a thread waiting out its sleep is woken instead of holding
  // up the join.
  if (cancel) cancel();
  joinBackground();
}

void Updater::joinBackground() {
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Taken out under the lock but joined outside it: a check still finishing needs mu_ to store
    // its result.
    threads.swap(background_);
  }
  for (auto& t : threads)
    if (t.joinable()) t.join();
}

void Updater::autoCheck(const dv::Context& ctx) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Read afresh at each wake-up, so SetAuto takes effect without restarting the thread. In
    // "ready" no automatic check runs and the downloaded file is left alone.
    if (!status_.Auto || (status_.State != "idle" && status_.State != "error")) return;
  }
  (void)check(ctx, false);
}

// ---- checking ---------------------------------------------------------------

dv::Result<Status> Updater::Check(const dv::Context& ctx) { return check(ctx, true); }

// asked separates a user's check from an automatic one. When the listing cannot be fetched, a
// user's check ends in "error" with a message, while an automatic one puts the earlier state back;
// both return the error.
dv::Result<Status> Updater::check(const dv::Context& ctx, bool asked) {
  std::string before;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (status_.Dev) return Error(kDevMessage);
    if (busy(status_.State)) return status_;
    before = status_.State;
    status_.State = "checking";
    status_.Error.clear();
  }
  changed();

  // Fetched without the lock, so GetStatus can answer meanwhile; the state "checking" keeps a
  // second check out.
  auto rel = fetchRelease(ctx);
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Nothing published yet counts as being up to date: the running version is shown as the
    // latest, the check time is recorded and the caller gets a status, not an error.
    if (!rel && rel.error().code() == dv::ErrorCode::kNotFound) {
      release_.reset();
      asset_.reset();
      status_.Latest = cfg_.Version;
      status_.Available = status_.Skipped = status_.Installable = false;
      status_.Size = 0;
      status_.State = "idle";
      stampLocked();
    } else if (!rel) {
      status_.State = before;
      if (asked) {
        status_.State = "error";
        status_.Error = friendly(rel.error());
      }
    } else {
      release_ = *rel;
      status_.Latest = rel->Version;
      status_.Notes = trim(rel->Notes);
      status_.Page = rel->Page;
      status_.PublishedAt = rel->PublishedAt ? utcSeconds(*rel->PublishedAt) : "";
      // A listing of 1.10.0 against a running 1.9.2 compares as 1 and is offered; an equal or
      // older listing is not.
      status_.Available = compareVersions(status_.Latest, cfg_.Version) > 0;
      // Skipping holds for one exact version: after 1.4.0 is skipped, a listing of 1.5.0 is shown
      // as new again.
      status_.Skipped = status_.Available && status_.Latest == saved_.Skipped;
      asset_ = assetFor(*rel, cfg_.platformKeys);
      // Only an installer this build can hand over, from an address it trusts, under a
      // name it can save, is offered; anything else leaves the download page.
      if (asset_) {
        std::string name = assetName(asset_->URL);
        if (!addressAllowed(asset_->URL) || !safeFileName(name) || !endsWith(name, kPackageSuffix))
          asset_.reset();
      }
      status_.Installable = asset_.has_value() && status_.Available;
      status_.Size = asset_ ? asset_->Size : 0;
      // Keeps a finished download only while it is still the version on offer. The dashes on both
      // sides come from downloadPath's naming and stop "1.4" from matching "demo-1.4.0-demo.deb".
      // The file is only forgotten here, not deleted.
      if (!file_.empty() &&
          !(status_.Available && dv::fs::baseName(file_).find("-" + status_.Latest + "-") != std::string::npos))
        file_.clear();
      status_.File = file_;
      if (!file_.empty()) {
        status_.State = "ready";
      } else {
        status_.State = "idle";
        status_.Progress = 0;
        status_.Downloaded = 0;
      }
      stampLocked();
    }
  }
  changed();
  if (!rel && rel.error().code() != dv::ErrorCode::kNotFound) return rel.error();
  return GetStatus();
}

bool Updater::addressAllowed(const std::string& url) const {
  if (url.rfind("https://", 0) == 0) return true;
  if (!cfg_.allowLoopbackHTTP) return false;
  // Each prefix includes the ":" or "/" after the address, so a longer host name that merely
  // begins with the loopback address does not match.
  for (const char* host : {"http://127.0.0.1:", "http://127.0.0.1/", "http://[::1]:", "http://[::1]/"})
    if (url.rfind(host, 0) == 0) return true;
  return false;
}

std::vector<std::string> Updater::protocols() const {
  if (cfg_.allowLoopbackHTTP) return {"http", "https"};
  return {"https"};
}

dv::Result<Release> Updater::fetchRelease(const dv::Context& ctx) {
  if (!addressAllowed(url_)) return Error("the release listing's address must begin with https://: " + url_);
  dv::http::Request req;
  req.url = url_;
  req.headers = {{"Cache-Control", "no-cache"}, {"Accept", "application/json"}};
  req.protocols = protocols();
  // A listing that never answers must not leave the state at "checking".
  auto [limited, cancel] = clock().withTimeout(ctx, kListingTimeout);
  std::string body;
  bool tooLong = false;
  auto resp = dv::http::stream(limited, req, nullptr, [&](std::string_view piece) -> dv::Status {
    // Tested before appending, so body never grows past the limit. A body of exactly 1 MiB still
    // passes.
    if (body.size() + piece.size() > kListingMax) {
      tooLong = true;
      return Error("the release listing is larger than 1 MiB");
    }
    body.append(piece);
    return dv::Status::ok();
  });
  cancel();
  // The transfer also fails when the callback refuses a piece; tooLong tells that case from a
  // network failure, whose error is returned as it came.
  if (!resp && tooLong) return Error::wrap("the release listing could not be read", resp.error());
  if (!resp) return resp.error();
  // This code is what check looks for to treat the answer as "nothing published" instead of a
  // failure.
  if (resp->status == 404) return Error("no release has been published yet", dv::ErrorCode::kNotFound);
  if (resp->status != 200) return Error("the release listing answered HTTP " + std::to_string(resp->status));
  Release rel;
  // The listing's conversions report bad input by throwing. Caught here, because an exception
  // leaving a background thread would end the process.
  try {
    rel = dv::Json::parse(body).get<Release>();
  } catch (const std::exception& e) {
    return Error::wrap("the release listing could not be read", Error(e.what()));
  }
  // safeVersion would refuse an empty version too; testing it first gives a clearer message.
  if (rel.Version.empty()) return Error("the release listing names no version");
  if (!safeVersion(rel.Version))
    return Error("the release listing names a version that is not a version number: \"" + rel.Version + "\"");
  return rel;
}

// The caller holds mu_. Reached after a usable listing or a "not found" answer, so a failed check
// leaves the earlier time standing.
void Updater::stampLocked() {
  status_.CheckedAt = utcSeconds(clock().now());
  saved_.LastCheck = status_.CheckedAt;
  saveLocked();
}

// ---- skipping and automatic checks -------------------------------------------

Status Updater::Skip() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    // With nothing newer on offer there is no version to remember, and an earlier skip stays as it
    // was.
    if (status_.Available && !status_.Latest.empty()) {
      saved_.Skipped = status_.Latest;
      status_.Skipped = true;
      saveLocked();
    }
  }
  changed();
  return GetStatus();
}

Status Updater::SetAuto(bool on) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    saved_.Auto = on;
    status_.Auto = on;
    saveLocked();
  }
  changed();
  return GetStatus();
}

// ---- saved state ------------------------------------------------------------

void Updater::loadState() {
  // Runs from the constructor, before there are other threads, so it takes no lock. A missing or
  // unreadable file leaves the defaults.
  if (stateFile_.empty()) return;
  auto text = dv::fs::readFile(stateFile_);
  if (!text) return;
  auto j = dv::parseJson(*text);
  if (!j || !j->is_object()) return;
  try {
    if (auto it = j->find("auto"); it != j->end() && it->is_boolean()) saved_.Auto = it->get<bool>();
    dv::readField(*j, "skipped", saved_.Skipped);
    dv::readField(*j, "lastCheck", saved_.LastCheck);
  } catch (...) {
    // Drops everything, including an "auto" already read, so that a half-read file is not mixed
    // with defaults.
    saved_ = Persisted{};
  }
}

// The caller holds mu_. Unset values are left out, so an Auto that was never chosen stays unset
// after the next load. A failed write is ignored: the choice still holds for this run.
void Updater::saveLocked() {
  if (stateFile_.empty()) return;
  dv::Json j = dv::Json::object();
  if (saved_.Auto) j["auto"] = *saved_.Auto;
  if (!saved_.Skipped.empty()) j["skipped"] = saved_.Skipped;
  if (!saved_.LastCheck.empty()) j["lastCheck"] = saved_.LastCheck;
  (void)dv::fs::makeDirs(dir_, 0755);
  (void)dv::fs::writeFileAtomic(stateFile_, dv::indented(j), 0644);
}

// ---- messages ----------------------------------------------------------------

std::string Updater::friendly(const Error& e) const {
  if (e.message().empty()) return "";
  if (dv::isCanceled(e)) return "cancelled";
  if (dv::isDeadline(e)) return "the release listing did not answer in time — check the connection and try again";
  // Cancellation and time limits are recognised by kind above; the rest only by wording. "Could
  // not resolve host" is lowered, matches "could not resolve" and becomes the connection message,
  // while an unknown text is passed on unchanged.
  std::string m = lower(e.message());
  for (const char* sign : {"no such host", "dial tcp", "tls handshake", "could not resolve", "couldn't resolve",
                           "failed to connect", "couldn't connect", "connection refused", "network is unreachable",
                           "ssl connect", "ssl_connect"})
    if (m.find(sign) != std::string::npos)
      return "could not reach the release listing — check the connection and try again";
  return e.message();
}

// ---- downloading --------------------------------------------------------------

dv::Status Updater::Download(const dv::Context& ctx) {
  Asset asset;
  std::string version;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (status_.Dev) return Error(kDevMessage);
    if (!status_.Available) return Error("there is nothing newer to fetch");
    if (!status_.Installable || !asset_) return Error("this release has no file for this computer — use the download page");
    // A repeated request succeeds without a second fetch. Success can therefore mean that a
    // download is still running, so callers must read the state to know whether the file is there.
    if ((status_.State == "ready" && !file_.empty()) || status_.State == "downloading" || status_.State == "installing")
      return dv::Status::ok();
    status_.State = "downloading";
    status_.Progress = 0;
    status_.Downloaded = 0;
    status_.Error.clear();
    // Copied under the lock, because a check may replace asset_ while the download runs without
    // it.
    asset = *asset_;
    version = status_.Latest;
  }
  changed();

  dv::Status result;
  auto path = downloadPath(version, asset.URL);
  if (!path) {
    result = path.error();
  } else {
    result = fetch(ctx, asset, *path);
  }
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!result) {
      file_.clear();
      status_.State = "error";
      status_.Error = friendly(result.error());
      status_.Progress = 0;
      status_.Downloaded = 0;
    } else {
      file_ = *path;
      status_.State = "ready";
      // Set outright, since fetch reports no progress when a matching file was already in place.
      status_.Progress = 1;
      if (fileSize(file_) > 0) status_.Downloaded = fileSize(file_);
    }
    status_.File = file_;
    // Lets the user be shown a terminal command at once, before an install attempt that could not
    // display its permission prompt.
    status_.Manual = !file_.empty() && usesLaunch_ && !graphicalAuthorisation(cfg_.installCommand);
    status_.ManualCommand = status_.Manual ? manualInstallCommand(file_) : "";
  }
  changed();
  return result;
}

// App "demo", version "1.4.0" and an address ending in "/demo_amd64.deb" give
// "demo-1.4.0-demo_amd64.deb". check searches this name for the version and cleanStale for the
// "demo-" prefix, so its form must change in all three places.
dv::Result<std::string> Updater::downloadPath(const std::string& version, const std::string& url) {
  if (dir_.empty()) return Error("the updates folder could not be found");
  if (dv::Status st = dv::fs::makeDirs(dir_, 0755); !st) return st.error();
  std::string name = assetName(url);
  // Both come from the listing: neither reaches a path before it passes its pattern.
  if (!safeVersion(version)) return Error("the release names a version that is not a version number: \"" + version + "\"");
  if (!safeFileName(name)) return Error("the release names a file that cannot be saved safely: \"" + name + "\"");
  return dv::fs::join(dir_, cfg_.App + "-" + version + "-" + name);
}

dv::Status Updater::fetch(const dv::Context& ctx, const Asset& asset, const std::string& path) {
  // A complete file left by an earlier attempt is used again without the network. An empty digest
  // cannot pass here, as hashMatches treats it as no match.
  if (hashMatches(path, asset.SHA256) && (asset.Size <= 0 || fileSize(path) == asset.Size)) return dv::Status::ok();
  // Refused before the transfer, as a file without a usable digest could not be checked
  // afterwards.
  if (!isHex64(asset.SHA256)) return Error("the release lists no checksum for its file, so it cannot be trusted");
  if (!addressAllowed(asset.URL)) return Error("the release's file address must begin with https://");

  // The file is fetched under a name of its own and takes the installer's name only once
  // its size and digest check out; its partial download resumes after a stall or a drop.
  const std::string staged = path + ".download";
  const std::string part = staged + ".part";
  engine::DownloadOptions opts;
  opts.clock = cfg_.clock;
  auto report = [&](const engine::Progress& p) {
    // Counts the bytes on disk, so it depends on the downloader writing to this ".part" name. A
    // file not yet created measures -1 and is reported as 0.
    int64_t done = std::max<int64_t>(fileSize(part), 0);
    // Without a listed size the total is estimated from the fraction done: 5,000,000 bytes at 0.25
    // give 20,000,000. At fraction 0 the total is 0, meaning unknown.
    int64_t total = asset.Size > 0 ? asset.Size : (p.Pct > 0 ? static_cast<int64_t>(done / p.Pct) : 0);
    progress(done, total);
  };
  dv::Status st = engine::downloadTo(ctx, asset.URL, staged, dv::fs::baseName(path), 1, "update", report, opts);
  if (!st) {
    // Shortens the downloader's message to its status: one starting "http 503:" becomes "the
    // download answered HTTP 503".
    static const re2::RE2 httpStatus(R"(^http (\d{3}):)");
    std::string code;
    if (re2::RE2::PartialMatch(st.message(), httpStatus, &code)) return Error("the download answered HTTP " + code);
    return st;
  }
  int64_t got = fileSize(staged);
  progress(got, asset.Size > 0 ? asset.Size : got);
  // The size is compared first because it is cheap and explains an incomplete file better than a
  // checksum mismatch would.
  if (asset.Size > 0 && got != asset.Size) {
    ::unlink(staged.c_str());
    return Error("the download stopped short (" + std::to_string(got) + " of " + std::to_string(asset.Size) + " bytes)");
  }
  if (!hashMatches(staged, asset.SHA256)) {
    ::unlink(staged.c_str());
    return Error(kMismatch);
  }
  ::unlink(path.c_str());
  // Both names lie in the same folder, so the rename moves no data, and the installer's name
  // appears only on a verified file.
  if (::rename(staged.c_str(), path.c_str()) != 0) return dv::fs::sysError("rename " + staged, errno);
  return dv::Status::ok();
}

// Takes mu_ itself, so callers must not hold it. An unknown total of 0 updates the byte count and
// leaves the fraction alone; 5,000,000 of 20,000,000 gives 0.25. Size is filled in only when the
// listing gave none.
void Updater::progress(int64_t done, int64_t total) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    status_.Downloaded = done;
    if (total > 0) {
      status_.Progress = std::min(1.0, static_cast<double>(done) / static_cast<double>(total));
      if (status_.Size == 0) status_.Size = total;
    }
  }
  changed();
}

// ---- installing ---------------------------------------------------------------

dv::Result<bool> Updater::Install(const dv::Context& ctx) {
  std::string file, digest;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (status_.State != "ready" || file_.empty()) return Error("the update has not been downloaded yet");
    file = file_;
    // Without an asset the digest is empty, which counts as a mismatch below: the file is removed
    // and not installed.
    digest = asset_ ? asset_->SHA256 : "";
    status_.State = "installing";
    status_.Error.clear();
  }
  changed();

  // Checked again right before it runs: the file has waited in a folder since.
  dv::Status st;
  bool intact = hashMatches(file, digest);
  if (!intact) {
    ::unlink(file.c_str());
    st = Error(kMismatch);
  } else {
    // Runs without the lock, as the installer may wait a long time for the user's consent.
    st = cfg_.install(ctx, file);
  }
  {
    std::lock_guard<std::mutex> lock(mu_);
    // A damaged file is forgotten and must be downloaded again. After a failed installer the state
    // returns to "ready", so the same file can be retried. On success neither branch runs and the
    // state stays "installing", which keeps later checks from starting.
    if (!intact) {
      file_.clear();
      status_.File.clear();
      status_.State = "error";
      status_.Error = st.message();
    } else if (!st) {
      status_.State = "ready";
      status_.Error = friendly(st.error());
      // launch returns this code when no permission prompt is possible, so the terminal command is
      // offered instead.
      if (st.error().code() == dv::ErrorCode::kNotFound) {
        status_.Manual = true;
        status_.ManualCommand = manualInstallCommand(file);
      }
    }
  }
  changed();
  if (!st) return st.error();
  return true;
}

// ---- clean-up -------------------------------------------------------------------

void Updater::cleanStale() {
  if (dir_.empty()) return;
  DIR* d = ::opendir(dir_.c_str());
  if (!d) return;
  // The state file "demo.json" lacks the dash and does not match, but "demo-pro.json", the state
  // of an application named "demo-pro", does; the test on ".json" names below spares it.
  const std::string prefix = cfg_.App + "-";
  std::vector<std::string> doomed;
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name.rfind(prefix, 0) != 0) continue;
    // State files stay; a partial download's own notes (".part.json") go with it.
    bool state = (endsWith(name, ".json") || endsWith(name, ".json.tmp")) && !endsWith(name, ".part.json");
    if (state) continue;
    std::string path = dv::fs::join(dir_, name);
    struct stat st;
    // lstat does not follow links, so symbolic links and folders are left in place.
    if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) doomed.push_back(path);
  }
  ::closedir(d);
  // Deleted only after the listing is closed, so the folder does not change while readdir walks
  // it.
  for (const auto& p : doomed) ::unlink(p.c_str());
}

}  // namespace halvorine::update
