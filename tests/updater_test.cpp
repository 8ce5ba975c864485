// The updater against a stand-in release host on the loopback address: listings that
// answer 404, 500, bad JSON, versions with "v", no installer for this computer, wrong
// digests and stalls, and a real Debian package built here. Time is a FakeClock.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "download_server.h"
#include "halvorine/engine/download.h"
#include "halvorine/update/launch.h"
#include "halvorine/update/manifest.h"
#include "halvorine/update/updater.h"
#include "platform/crypto.h"
#include "platform/process.h"
#include "test_util.h"

namespace hu = halvorine::update;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// ---- versions, keys and names --------------------------------------------------------

TEST(UpdateVersions, CompareAsTheListingMeansThem) {
  // Parts are compared as numbers, so 1.10 is above 1.9 and 01.2 equals 1.2. Missing parts count
  // as zero. A version with a suffix ranks below the plain one, and that holds for "+build" too,
  // unlike in semantic versioning, where build data does not affect the order. A part that is not
  // a number ranks above one that is, as 1.x against 1.9.
  struct Case {
    const char* a;
    const char* b;
    int want;
  } cases[] = {
      {"1.10", "1.9", 1},         {"1.2", "1.2.0", 0},          {"v1.3.0", "1.3.0", 0},
      {"1.3.0-beta", "1.3.0", -1}, {"1.3.0+build", "1.3.0", -1}, {"1.3.0-a", "1.3.0-b", -1},
      {"1.2.0", "1.3.0", -1},     {"2", "1.99.99", 1},          {"1.x", "1.9", 1},
      {"", "0", 0},               {"1.2.10", "1.2.9", 1},       {"01.2", "1.2", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hu::compareVersions(c.a, c.b), c.want) << c.a << " vs " << c.b;
    // The swapped call must give the opposite sign, or "newer" would depend on which version was
    // passed first.
    EXPECT_EQ(hu::compareVersions(c.b, c.a), -c.want) << c.b << " vs " << c.a;
  }
  // An empty or blank version counts as a development build, so a program built without a version
  // is not updated. A beta is a release, and so is 0.0.1; only 0.0.0 is special.
  for (const char* dev : {"", " ", "1.2.0-dev", "0.0.0", "dev"}) EXPECT_TRUE(hu::isDev(dev)) << dev;
  for (const char* rel : {"1.2.0", "1.2.0-beta", "0.0.1"}) EXPECT_FALSE(hu::isDev(rel)) << rel;
}

TEST(UpdateVersions, NamesFromTheListingPassStrictPatternsBeforeTheyReachAPath) {
  for (const char* ok : {"1.3.0", "1.3.0-beta.2", "1.3.0+build~1", "2"}) EXPECT_TRUE(hu::safeVersion(ok)) << ok;
  // The version becomes part of a file name, so separators, double dots, blanks and even a
  // trailing newline are refused. "beta" shows that it must begin with a number.
  for (const char* bad : {"", "../../etc", "1.3/../x", "1.3 0", "beta", "1..3", "1.3\n"})
    EXPECT_FALSE(hu::safeVersion(bad)) << bad;
  for (const char* ok : {"dovaren_1.3.0_amd64.deb", "setup.exe", "update"}) EXPECT_TRUE(hu::safeFileName(ok)) << ok;
  // Any double dot is refused, even inside a name such as "a..deb", and so is a leading dot.
  // Percent signs are refused as well, so an encoded ".." does not get through.
  for (const char* bad : {"", ".", "..", ".hidden", "a/b.deb", "a..deb", "x y.deb", "%2e%2e"})
    EXPECT_FALSE(hu::safeFileName(bad)) << bad;
  // The name is the last part of the path, with query, fragment and a closing slash removed. An
  // address without a path gives "update". The result is not yet checked: ".." comes back as it
  // is, so safeFileName must run on it before it is used in a path.
  struct Case {
    const char* url;
    const char* name;
  } names[] = {
      {"https://h/files/setup.exe?download=1", "setup.exe"},
      {"https://h/a/dovaren_1.3.0_amd64.deb#x", "dovaren_1.3.0_amd64.deb"},
      {"https://h/a/b.deb/", "b.deb"},
      {"https://h/", "update"},
      {"https://h", "update"},
      {"https://h/a/..", ".."},  // refused by safeFileName
  };
  for (const auto& c : names) EXPECT_EQ(hu::assetName(c.url), c.name) << c.url;
}

TEST(UpdateVersions, TheAssetForThisComputerFallsBackToTheSystemAlone) {
  hu::Release r;
  // The keys are tried in the order given, the exact one first. Here only the system's key
  // matches, and the Windows entry must not be picked.
  r.Assets["linux"] = {"https://h/x.deb", "", 0};
  r.Assets["windows-amd64"] = {"https://h/x.exe", "", 0};
  ASSERT_TRUE(hu::assetFor(r, {"linux-amd64", "linux"}));
  EXPECT_EQ(hu::assetFor(r, {"linux-amd64", "linux"})->URL, "https://h/x.deb");
  r.Assets["linux-amd64"] = {"", "", 0};  // an empty address does not count
  EXPECT_EQ(hu::assetFor(r, {"linux-amd64", "linux"})->URL, "https://h/x.deb");
  // What remains is an entry with an empty address and one for another system, so there is no
  // asset at all.
  r.Assets.erase("linux");
  EXPECT_FALSE(hu::assetFor(r, {"linux-amd64", "linux"}));
#if defined(__x86_64__)
  // The order matters, because assetFor takes the first usable match: a file for this processor
  // must win over one for the system in general.
  EXPECT_EQ(hu::platformKeys(), (std::vector<std::string>{"linux-amd64", "linux"}));
#endif
}

// ---- a listing host and an updater ------------------------------------------------------

// Builds a small but real Debian package and returns its bytes.
std::string buildDeb(const dvtest::TempDir& tmp, const std::string& version) {
  // The package needs only a control file and one document. It is for all architectures, so the
  // test does not depend on the machine it runs on.
  std::string root = tmp / ("pkg-" + version);
  dvtest::writeText(root + "/DEBIAN/control",
                    "Package: dovaren-test\nVersion: " + version +
                        "\nArchitecture: all\nMaintainer: Test <test@example.org>\nDescription: test package\n");
  dvtest::writeText(root + "/usr/share/doc/dovaren-test/README", "a test package\n");
  std::string out = tmp / ("pkg-" + version + ".deb");
  auto r = dv::runProcess(dv::Context::background(),
                          [&] {
                            dv::ProcessOptions o;
                            // The option records root as owner of the packaged files without the
                            // test having to run as root.
                            o.argv = {"dpkg-deb", "--root-owner-group", "--build", root, out};
                            return o;
                          }());
  // Failure is an empty string, which SetUp turns into a failed test with a reason.
  if (!r || !r->status.success()) return "";
  return dvtest::readText(out);
}

// Runs updaters against a local host that serves files from served_. Downloads and the state file
// go to updates_, and the package is built in scratch_. Tests create their updaters as locals, so
// these are gone before the clock, the mutex and the folders they use.
class Updates : public ::testing::Test {
 protected:
  // The work is done here and not in a constructor because ASSERT returns from its function, which
  // a constructor does not allow. The server's folder is served live, so later tests change an
  // answer by writing a file.
  void SetUp() override {
    server_ = std::make_unique<dvtest::DownloadServer>(served_.path());
    ASSERT_TRUE(server_->ok()) << server_->why();
    deb_ = buildDeb(scratch_, "1.3.0");
    ASSERT_FALSE(deb_.empty()) << "dpkg-deb could not build the test package";
    dvtest::writeText(served_ / "files/dovaren_1.3.0_amd64.deb", deb_);
    digest_ = dv::sha256Hex(deb_);
  }

  // Ties an updater to the test: the fake clock, the local host over plain http, and fixed
  // platform keys so that results do not depend on the machine. The install hook records the path
  // it is given and returns installAnswer_, so nothing is really installed.
  hu::Config config(const std::string& version = "1.2.0") {
    hu::Config c;
    c.App = "dovaren";
    c.Version = version;
    c.ManifestURL = server_->url("/dovaren/latest.json");
    c.Dir = updates_.path();
    c.clock = &clock_;
    c.allowLoopbackHTTP = true;
    c.platformKeys = {"linux-amd64", "linux"};
    c.install = [this](const dv::Context&, const std::string& path) -> dv::Status {
      installed_.push_back(path);
      return installAnswer_;
    };
    return c;
  }

  // Records the pushed statuses. They may come from the updater's own thread, hence the lock.
  // Tests that construct an Updater directly from config() do not fill pushes_.
  std::unique_ptr<hu::Updater> make(const std::string& version = "1.2.0") {
    auto u = std::make_unique<hu::Updater>(config(version));
    u->OnChange([this](const hu::Status& s) {
      std::lock_guard<std::mutex> lock(mu_);
      pushes_.push_back(s);
      cv_.notify_all();
    });
    return u;
  }

  // A listing of version with the test package under key (query appended to its address).
  void publish(const std::string& version, const std::string& key = "linux-amd64",
               const std::string& query = "", const std::string& digest = "", int64_t size = -1) {
    // The defaults describe the package truthfully: an empty digest stands for the real one and a
    // negative size for the real length. The date has a fraction and an offset and the notes have
    // outer blanks, so that tests can see them tidied. The file address stays the same whatever
    // version is named.
    dv::Json j{{"app", "dovaren"},
               {"version", version},
               {"publishedAt", "2026-12-01T09:30:00.5+01:00"},
               {"notes", "  Faster search.\n"},
               {"page", "https://example.org/dovaren/1.3.0"},
               {"assets",
                {{key,
                  {{"url", server_->url("/files/dovaren_1.3.0_amd64.deb") + query},
                   {"sha256", digest.empty() ? digest_ : digest},
                   {"size", size < 0 ? static_cast<int64_t>(deb_.size()) : size}}}}}};
    dvtest::writeText(served_ / "dovaren/latest.json", j.dump());
  }

  size_t listingRequests() { return server_->requestsFor("/dovaren/latest.json").size(); }
  size_t packageRequests() { return server_->requestsFor("/files/dovaren_1.3.0_amd64.deb").size(); }

  // Waits (real time) until a pushed status satisfies pred.
  template <typename P>
  bool pushed(P pred, std::chrono::milliseconds limit = 5000ms) {
    // Searches all statuses so far and not just the latest, so a short-lived state that has
    // already passed is still found. The limit runs in real time, apart from the fake clock.
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, limit, [&] {
      for (const auto& s : pushes_)
        if (pred(s)) return true;
      return false;
    });
  }

  dvtest::TempDir served_, updates_, scratch_;
  std::unique_ptr<dvtest::DownloadServer> server_;
  dv::FakeClock clock_;
  std::string deb_, digest_;
  std::vector<std::string> installed_;
  dv::Status installAnswer_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<hu::Status> pushes_;
};

TEST_F(Updates, ANewerListingIsOfferedWithItsInstaller) {
  publish("v1.3.0", "linux");  // "v" dropped; only the system's own key
  auto u = make();
  auto st = u->Check(dv::Context::background());
  ASSERT_TRUE(st) << st.error().message();
  // The status holds tidied values. The leading "v" is gone, the notes are trimmed, and 09:30:00.5
  // at +01:00 becomes 08:30:00Z, one hour less and without the half second.
  EXPECT_EQ(st->Latest, "1.3.0");
  EXPECT_TRUE(st->Available);
  EXPECT_TRUE(st->Installable);
  EXPECT_FALSE(st->Skipped);
  EXPECT_EQ(st->Notes, "Faster search.");
  EXPECT_EQ(st->PublishedAt, "2026-12-01T08:30:00Z");
  EXPECT_EQ(st->Size, static_cast<int64_t>(deb_.size()));
  EXPECT_EQ(st->State, "idle");
  EXPECT_EQ(st->CheckedAt, hu::utcSeconds(clock_.now()));
  // "checking" was pushed first, then the result.
  ASSERT_GE(pushes_.size(), 2u);
  EXPECT_EQ(pushes_.front().State, "checking");
  // Only the time of the check is written. Settings the user has not touched stay out of the file.
  auto saved = dv::parseJson(dvtest::readText(updates_ / "dovaren.json"));
  ASSERT_TRUE(saved);
  EXPECT_EQ((*saved)["lastCheck"], st->CheckedAt);
  EXPECT_FALSE(saved->contains("auto"));
  EXPECT_FALSE(saved->contains("skipped"));
  auto req = server_->requestsFor("/dovaren/latest.json");
  ASSERT_EQ(req.size(), 1u);
}

TEST_F(Updates, ListingAnswersAndTheirStatus) {
  // A missing listing (404) means nothing is published yet and is a success, while a 500 or
  // unreadable text is an error. The version " v " is empty once trimmed and freed of its "v". The
  // last four cases offer a newer version that cannot be installed from here: no file for this
  // system, an empty address, a file that is not a .deb, and plain http to another host.
  struct Case {
    const char* name;
    std::string listing;  // written to latest.json; empty: no file (404)
    std::string query;
    std::string wantError;  // empty: success
    bool available, installable;
  } cases[] = {
      {"none published", "", "", "", false, false},
      {"server error", "{}", "?status=500", "the release listing answered HTTP 500", false, false},
      {"bad json", "{\"version\": ", "", "the release listing could not be read: ", false, false},
      {"not an object", "[1]", "", "the release listing could not be read: ", false, false},
      {"no version", R"({"version": " v "})", "", "the release listing names no version", false, false},
      {"version unfit for a path", R"({"version": "1.3/../../x"})", "",
       "the release listing names a version that is not a version number: \"1.3/../../x\"", false, false},
      {"older", R"({"version": "1.1.9"})", "", "", false, false},
      {"only windows", R"({"version": "1.3.0", "assets": {"windows-amd64": {"url": "https://h/setup.exe"}}})",
       "", "", true, false},
      {"empty url", R"({"version": "1.3.0", "assets": {"linux-amd64": {"url": ""}}})", "", "", true, false},
      {"not a package", R"({"version": "1.3.0", "assets": {"linux": {"url": "https://h/setup.exe"}}})", "", "",
       true, false},
      {"plain http elsewhere", R"({"version": "1.3.0", "assets": {"linux": {"url": "http://example.org/a.deb"}}})",
       "", "", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes the listing of the case before, since a case with an empty listing relies on there
    // being no file to get its 404.
    fs::remove(served_ / "dovaren/latest.json");
    if (!c.listing.empty()) dvtest::writeText(served_ / "dovaren/latest.json", c.listing);
    auto cfg = config();
    cfg.ManifestURL += c.query;
    hu::Updater u(cfg);
    auto st = u.Check(dv::Context::background());
    hu::Status s = u.GetStatus();
    if (c.wantError.empty()) {
      ASSERT_TRUE(st) << st.error().message();
      EXPECT_EQ(s.State, "idle");
      EXPECT_EQ(s.Error, "");
    } else {
      ASSERT_FALSE(st);
      // Only the beginning is compared, because the JSON parser's own words follow the fixed part.
      EXPECT_EQ(st.error().message().substr(0, c.wantError.size()), c.wantError);
      EXPECT_EQ(s.State, "error");  // asked by the user: shown
      EXPECT_EQ(s.Error.substr(0, c.wantError.size()), c.wantError);
    }
    EXPECT_EQ(s.Available, c.available);
    EXPECT_EQ(s.Installable, c.installable);
    if (std::string(c.name) == "none published") {
      // With nothing published, the version already running counts as the latest, and the check
      // still gets its time.
      EXPECT_EQ(s.Latest, "1.2.0");
      EXPECT_NE(s.CheckedAt, "");
    }
    if (!c.installable && c.available) {
      // Available without Installable is a real state: the user is told of the release, and
      // Download sends them to the page.
      EXPECT_EQ(u.Download(dv::Context::background()).message(),
                "this release has no file for this computer — use the download page");
    }
  }
}

TEST_F(Updates, AddressesMustBeHttpsUnlessTheTestSeamAllowsLoopback) {
  publish("1.3.0");
  auto cfg = config();
  cfg.allowLoopbackHTTP = false;
  hu::Updater u(cfg);
  auto st = u.Check(dv::Context::background());
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "the release listing's address must begin with https://: " + cfg.ManifestURL);
  // The address is refused before anything goes over the network.
  EXPECT_EQ(listingRequests(), 0u);

  cfg.ManifestURL = "";  // the default, under the reserved bucket name
  {
    // With no address in the configuration the environment is consulted. A blank value there
    // counts as unset and leads to the default. The inner scope ends first, so the variable is
    // restored before it is set again below.
    dvtest::ScopedEnv env("HALVORINE_UPDATE_URL", "  ");
    hu::Updater d(cfg);
    EXPECT_EQ(d.manifestURL(), std::string(hu::kDefaultBucket) + "/dovaren/latest.json");
    EXPECT_EQ(d.manifestURL().rfind("https://", 0), 0u);
  }
  // The address from the environment is used with its outer blanks removed.
  dvtest::ScopedEnv env("HALVORINE_UPDATE_URL", " https://example.org/x/latest.json ");
  EXPECT_EQ(hu::Updater(cfg).manifestURL(), "https://example.org/x/latest.json");
}

TEST_F(Updates, FailuresOfTheUserAreShownAndAutomaticOnesLeaveNoTrace) {
  auto cfg = config();
  cfg.ManifestURL = "http://127.0.0.1:1/dovaren/latest.json";  // nothing listens there
  hu::Updater u(cfg);
  auto st = u.Check(dv::Context::background());
  ASSERT_FALSE(st);
  EXPECT_EQ(u.GetStatus().State, "error");
  EXPECT_EQ(u.GetStatus().Error, "could not reach the release listing — check the connection and try again");

  // The automatic check 8 s after start meets the same failure and says nothing.
  hu::Updater quiet(cfg);
  std::vector<std::string> states;
  quiet.OnChange([&](const hu::Status& s) { states.push_back(s.State); });
  quiet.Start(dv::Context::background());
  // Time may move only once the updater is waiting on the fake clock; otherwise the advance could
  // come before the wait begins and the first check would not fall due.
  ASSERT_TRUE(clock_.awaitWaiting(1, 5s));
  clock_.advance(hu::kFirstCheckAfter);
  for (int i = 0; i < 500 && states.size() < 2; ++i) dv::sleepFor(dv::Context::background(), 10ms);
  quiet.Stop();
  // The same failure that gives "error" when asked for by hand goes back to "idle" here, with no
  // message, so a computer that is offline is not bothered at each start.
  EXPECT_EQ(states, (std::vector<std::string>{"checking", "idle"}));
  EXPECT_EQ(quiet.GetStatus().Error, "");
}

TEST_F(Updates, AStalledListingTimesOutInsteadOfCheckingForever) {
  publish("1.3.0");
  auto cfg = config();
  cfg.ManifestURL += "?stall=10";
  hu::Updater u(cfg);
  // Check blocks until the time limit passes, so it runs on a thread of its own while this one
  // moves the clock. The result is read only after join.
  std::optional<dv::Result<hu::Status>> got;
  std::thread t([&] { got.emplace(u.Check(dv::Context::background())); });
  ASSERT_TRUE(clock_.awaitWaiting(1, 5s));
  EXPECT_EQ(u.GetStatus().State, "checking");
  // Moves the fake clock by the whole limit at once, so the test need not wait in real time.
  clock_.advance(hu::kListingTimeout);
  t.join();
  ASSERT_FALSE(*got);
  EXPECT_EQ(u.GetStatus().State, "error");
  EXPECT_EQ(u.GetStatus().Error,
            "the release listing did not answer in time — check the connection and try again");
}

TEST_F(Updates, DailyChecksStartEightSecondsInAndRespectTheSwitch) {
  publish("1.3.0");
  {
    auto u = make();
    u->Start(dv::Context::background());
    u->Start(dv::Context::background());  // only the first call counts
    ASSERT_TRUE(clock_.awaitWaiting(1, 5s));
    // Seven seconds bring no request and the eighth brings the first check.
    clock_.advance(7s);
    EXPECT_EQ(listingRequests(), 0u);
    clock_.advance(1s);
    ASSERT_TRUE(pushed([](const hu::Status& s) { return s.Available; }));
    // The next look is a day later.
    for (int day = 1; day <= 2; ++day) {
      // Each round waits until the updater sleeps again, shows that 23 hours bring no request, and
      // adds the last hour. The request comes from another thread, so it is polled for up to 500
      // times 10 ms of real time.
      size_t before = listingRequests();
      ASSERT_TRUE(clock_.awaitWaiting(1, 5s));
      clock_.advance(23h);
      EXPECT_EQ(listingRequests(), before);
      clock_.advance(1h);
      for (int i = 0; i < 500 && listingRequests() == before; ++i) dv::sleepFor(dv::Context::background(), 10ms);
      EXPECT_EQ(listingRequests(), before + 1) << "day " << day;
    }
    // Turned off, the daily check does nothing, and the choice outlives the run.
    EXPECT_FALSE(u->SetAuto(false).Auto);
    size_t before = listingRequests();
    ASSERT_TRUE(clock_.awaitWaiting(1, 5s));
    clock_.advance(24h);
    // The absence of a request cannot be waited for, so a short real pause gives a wrong one time
    // to arrive.
    dv::sleepFor(dv::Context::background(), 200ms);
    EXPECT_EQ(listingRequests(), before);
    u->Stop();
  }
  // A new updater over the same folder learns the setting from the state file.
  auto again = make();
  EXPECT_FALSE(again->GetStatus().Auto);
  again->Start(dv::Context::background());
  ASSERT_TRUE(clock_.awaitWaiting(1, 5s));
  clock_.advance(8s);
  dv::sleepFor(dv::Context::background(), 200ms);
  // Three in all: the check eight seconds after the start and the two daily ones.
  EXPECT_EQ(listingRequests(), 0u + 3);  // none beyond the first run's
  // Asking by hand still works when automatic checks are off.
  ASSERT_TRUE(again->Check(dv::Context::background()));
}

TEST_F(Updates, DevelopmentBuildsAreNeverUpdated) {
  publish("1.3.0");
  auto u = make("1.2.0-dev");
  EXPECT_TRUE(u->GetStatus().Dev);
  EXPECT_EQ(u->GetStatus().Current, "development build");
  auto st = u->Check(dv::Context::background());
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "this is a development build; it is not updated this way");
  // Download refuses with the same words as Check, so both entry points obey the rule.
  EXPECT_EQ(u->Download(dv::Context::background()).message(), st.error().message());
  u->Start(dv::Context::background());
  // Nothing is expected to wait on the clock here, so there is no awaitWaiting before the advance.
  clock_.advance(1h);
  dv::sleepFor(dv::Context::background(), 100ms);
  EXPECT_EQ(listingRequests(), 0u);
}

TEST_F(Updates, ASkippedVersionStaysSkippedAcrossRunsUntilANewerOne) {
  publish("1.3.0");
  {
    auto u = make();
    // Skip applies to an offered version, so it has no effect before a check has found one.
    EXPECT_FALSE(u->Skip().Skipped);  // nothing available yet: nothing to skip
    ASSERT_TRUE(u->Check(dv::Context::background()));
    EXPECT_TRUE(u->Skip().Skipped);
  }
  auto u = make();
  auto st = u->Check(dv::Context::background());
  ASSERT_TRUE(st);
  // A skipped version is still reported as available; Skipped is a separate mark, kept in the
  // state file, that leaves it to the caller whether to show the offer.
  EXPECT_TRUE(st->Skipped);
  EXPECT_TRUE(st->Available);
  publish("1.3.1");
  // The mark belongs to one version, so 1.3.1 is offered again without the user undoing anything.
  st = u->Check(dv::Context::background());
  ASSERT_TRUE(st);
  EXPECT_FALSE(st->Skipped);
}

TEST_F(Updates, StartRemovesStaleInstallersAndKeepsTheStateFile) {
  // The first three are a package and the remains of a partial download, and they must go. The
  // others each miss the pattern in one way: the state file, another program's package, a .json
  // file that is no download record, and a folder with the program's prefix.
  for (const char* name : {"dovaren-1.3.0-dovaren_1.3.0_amd64.deb", "dovaren-1.3.0-dovaren_1.3.0_amd64.deb.download.part",
                           "dovaren-1.3.0-dovaren_1.3.0_amd64.deb.download.part.json", "dovaren.json",
                           "other-1.0-x.deb", "dovaren-notes.json"})
    dvtest::writeText(updates_ / name, "x");
  fs::create_directories(updates_ / "dovaren-folder");
  auto u = make("1.2.0-dev");  // clean-up runs even where checks do not
  u->Start(dv::Context::background());
  // The clean-up runs in the background, so the folder may be listed only after it has finished.
  u->joinBackground();
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(updates_.path())) left.push_back(e.path().filename());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"dovaren-folder", "dovaren-notes.json", "dovaren.json", "other-1.0-x.deb"}));
}

// ---- downloading ------------------------------------------------------------------------

TEST_F(Updates, DownloadVerifiesThePackageAndKeepsItUnderItsVersionedName) {
  publish("1.3.0");
  auto u = make();
  // Download relies on what Check found and refuses before a check has been made.
  EXPECT_EQ(u->Download(dv::Context::background()).message(), "there is nothing newer to fetch");
  ASSERT_TRUE(u->Check(dv::Context::background()));
  ASSERT_TRUE(u->Download(dv::Context::background()));
  hu::Status s = u->GetStatus();
  // The name is built from program, version and the asset's own name, so packages of different
  // versions do not collide.
  std::string want = updates_ / "dovaren-1.3.0-dovaren_1.3.0_amd64.deb";
  EXPECT_EQ(s.State, "ready");
  EXPECT_EQ(s.Progress, 1);
  EXPECT_EQ(s.Downloaded, static_cast<int64_t>(deb_.size()));
  EXPECT_EQ(s.File, want);
  EXPECT_EQ(dv::sha256Hex(dvtest::readText(want)), digest_);
  EXPECT_TRUE(pushed([](const hu::Status& p) { return p.State == "downloading"; }));
  // Nothing but the package is left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(updates_.path()), fs::directory_iterator()), 2);  // + dovaren.json
  // Ready: a second download does nothing; a new run finds the file and does not fetch it again.
  ASSERT_TRUE(u->Download(dv::Context::background()));
  EXPECT_EQ(packageRequests(), 1u);
  auto next = make();
  // The new updater has not downloaded anything itself. It finds the file under the expected name
  // and reaches "ready" while the count of package requests stays at one.
  ASSERT_TRUE(next->Check(dv::Context::background()));
  ASSERT_TRUE(next->Download(dv::Context::background()));
  EXPECT_EQ(packageRequests(), 1u);
  EXPECT_EQ(next->GetStatus().State, "ready");
  // A re-check keeps a held package of the same version ready.
  ASSERT_TRUE(next->Check(dv::Context::background()));
  EXPECT_EQ(next->GetStatus().State, "ready");
}

// Hex digits mean the same in either case, so a listing that writes its digest in capitals must
// not make a good package fail.
TEST_F(Updates, ADigestInUpperCaseMatches) {
  std::string upper = digest_;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  publish("1.3.0", "linux-amd64", "", upper);
  auto u = make();
  ASSERT_TRUE(u->Check(dv::Context::background()));
  ASSERT_TRUE(u->Download(dv::Context::background()));
  EXPECT_EQ(u->GetStatus().State, "ready");
}

TEST_F(Updates, DownloadFailuresThrowTheFileAwayAndSaySo) {
  // A size of -1 lets publish fill in the real one. "Listed longer" has the right digest but
  // announces one byte more than the file holds, so the length is what gives it away. A release
  // without a digest is refused, because there would be nothing to check the file against.
  struct Case {
    const char* name;
    std::string query, digest;
    int64_t size;
    std::string want;
  } cases[] = {
      {"wrong bytes", "?wrong=1", "", -1,
       "the downloaded file does not match the published checksum, so it was thrown away"},
      {"wrong digest", "", std::string(64, 'a'), -1,
       "the downloaded file does not match the published checksum, so it was thrown away"},
      {"no digest", "", "none", -1, "the release lists no checksum for its file, so it cannot be trusted"},
      {"listed longer", "", "", static_cast<int64_t>(deb_.size()) + 1,
       "the download stopped short (" + std::to_string(deb_.size()) + " of " + std::to_string(deb_.size() + 1) +
           " bytes)"},
      {"missing", "?status=404", "", -1, "the download answered HTTP 404"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // For publish an empty digest means the real one, so "none" is sent as three blanks, which the
    // updater reads as no checksum.
    publish("1.3.0", "linux-amd64", c.query, c.digest == "none" ? std::string(3, ' ') : c.digest, c.size);
    auto u = make();
    ASSERT_TRUE(u->Check(dv::Context::background()));
    dv::Status st = u->Download(dv::Context::background());
    EXPECT_EQ(st.message(), c.want);
    hu::Status s = u->GetStatus();
    EXPECT_EQ(s.State, "error");
    EXPECT_EQ(s.Error, c.want);
    EXPECT_EQ(s.Progress, 0);
    EXPECT_EQ(s.File, "");
    // Only the state file may remain. The cases share one folder, so a leftover would also disturb
    // the case after it.
    for (const auto& e : fs::directory_iterator(updates_.path()))
      EXPECT_EQ(e.path().filename(), "dovaren.json") << "left behind";
    EXPECT_EQ(u->Install(dv::Context::background()).error().message(), "the update has not been downloaded yet");
  }
}

TEST_F(Updates, AStalledDownloadEndsInAnErrorAndTheNextOneResumes) {
  // The host stops after 300 bytes, so the package must be longer than that for the stall to fall
  // inside it.
  ASSERT_GT(deb_.size(), 300u);
  publish("1.3.0", "linux-amd64", "?stall=300");  // the test package is under 1 KB
  auto u = make();
  ASSERT_TRUE(u->Check(dv::Context::background()));
  dv::Status result;
  std::atomic<bool> done{false};
  std::thread t([&] {
    result = u->Download(dv::Context::background());
    done = true;
  });
  std::string part = updates_ / "dovaren-1.3.0-dovaren_1.3.0_amd64.deb.download.part";
  // Waits in real time until the 300 bytes are on disk. If the clock moved sooner, the resume
  // point checked below would not be certain.
  for (int i = 0; i < 500 && (!fs::exists(part) || fs::file_size(part) < 300); ++i)
    dv::sleepFor(dv::Context::background(), 10ms);
  // Advances one watchdog interval at a time, because the watchdog has to wake and look before it
  // waits again. Only real advances count as steps, and 30 of them bound the loop. The short wait
  // lets it notice that the download has ended.
  for (int steps = 0; !done && steps < 30;)
    if (clock_.awaitWaiting(1, 10ms)) clock_.advance(halvorine::engine::kWatchdogEvery), ++steps;
  t.join();
  EXPECT_EQ(result.message(), "connection stalled — no data for 1m30s; retry to resume");
  EXPECT_EQ(u->GetStatus().State, "error");

  publish("1.3.0");  // the host answers again
  // The check picks up the address without the stall. The partial file is still used, although the
  // address has changed.
  ASSERT_TRUE(u->Check(dv::Context::background()));
  ASSERT_TRUE(u->Download(dv::Context::background()));
  // Bytes are numbered from 0, so with 300 held the next one wanted is number 300. The digest
  // below is taken over the joined file, which shows that both pieces fit together.
  EXPECT_EQ(server_->requestsFor("/files/dovaren_1.3.0_amd64.deb").back()["range"], "bytes=300-");
  EXPECT_EQ(dv::sha256Hex(dvtest::readText(u->GetStatus().File)), digest_);
}

// ---- installing -------------------------------------------------------------------------

TEST_F(Updates, InstallHandsTheVerifiedPackageOverAndADeclineCanBeRetried) {
  publish("1.3.0");
  auto u = make();
  ASSERT_TRUE(u->Check(dv::Context::background()));
  ASSERT_TRUE(u->Download(dv::Context::background()));
  std::string file = u->GetStatus().File;

  // A refusal puts the updater back to "ready" with the reason shown. The package stays, so the
  // user can try again without another download.
  installAnswer_ = dv::Error("the installer was not allowed to run — nothing was changed");
  auto declined = u->Install(dv::Context::background());
  ASSERT_FALSE(declined);
  EXPECT_EQ(u->GetStatus().State, "ready");
  EXPECT_EQ(u->GetStatus().Error, "the installer was not allowed to run — nothing was changed");
  EXPECT_TRUE(pushed([](const hu::Status& s) { return s.State == "installing"; }));

  // The error code and not the wording decides here: kNotFound means that no way to ask for
  // permission exists, so the status offers a command for the user to run.
  installAnswer_ = dv::Error("there is no way to ask for permission to install here", dv::ErrorCode::kNotFound);
  ASSERT_FALSE(u->Install(dv::Context::background()));
  EXPECT_TRUE(u->GetStatus().Manual);
  EXPECT_EQ(u->GetStatus().ManualCommand, "sudo apt install '" + file + "'");

  installAnswer_ = dv::Status::ok();
  auto ok = u->Install(dv::Context::background());
  ASSERT_TRUE(ok);
  EXPECT_TRUE(*ok);
  EXPECT_EQ(u->GetStatus().State, "installing");  // stays so: the program now restarts
  // The hook was called for all three attempts, each time with the same file.
  EXPECT_EQ(installed_, (std::vector<std::string>{file, file, file}));
}

TEST_F(Updates, APackageChangedAfterItsDownloadIsNotInstalled) {
  publish("1.3.0");
  auto u = make();
  ASSERT_TRUE(u->Check(dv::Context::background()));
  ASSERT_TRUE(u->Download(dv::Context::background()));
  std::string file = u->GetStatus().File;
  // Install checks the digest again just before handing the file over, since the file can change
  // on disk after its download. On a mismatch the file is deleted and the hook is not called.
  dvtest::writeText(file, "not the package");
  auto st = u->Install(dv::Context::background());
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "the downloaded file does not match the published checksum, so it was thrown away");
  EXPECT_TRUE(installed_.empty());
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(u->GetStatus().State, "error");
}

// The system's installer stood in by a script in pkexec's place: what it is given, and how
// its exit statuses read.
TEST(UpdateLaunch, TheInstallerGetsThePackageAndItsAnswersAreRead) {
  dvtest::TempDir tmp;
  std::string fake = tmp / "pkexec";
  // The script writes its arguments, one to a line, into a file beside itself and exits with the
  // status in FAKE_EXIT, or 0 when that is unset.
  dvtest::writeText(fake, "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$(dirname \"$0\")/args\"\nexit ${FAKE_EXIT:-0}\n");
  ::chmod(fake.c_str(), 0755);
  std::vector<std::string> command = {fake, "/usr/bin/apt-get", "install", "-y"};
  std::string deb = tmp / "dovaren-1.3.0-dovaren_1.3.0_amd64.deb";
  // Statuses 126 and 127 have messages of their own, and others are reported by number. Only 127
  // carries kNotFound, the code on which Install offers the manual command.
  struct Case {
    const char* exit;
    std::string want;
    dv::ErrorCode code;
  } cases[] = {
      {"0", "", dv::ErrorCode::kNone},
      {"126", "the installer was not allowed to run — nothing was changed", dv::ErrorCode::kNone},
      {"127", "there is no way to ask for permission to install here", dv::ErrorCode::kNotFound},
      {"100", "the installer failed: exit status 100", dv::ErrorCode::kNone},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.exit);
    dvtest::ScopedEnv env("FAKE_EXIT", c.exit);
    dv::Status st = hu::launch(dv::Context::background(), deb, command);
    EXPECT_EQ(st ? "" : st.message(), c.want);
    if (!st) {
      EXPECT_EQ(st.error().code(), c.code);
    }
    // The package path comes last, after the arguments of the command itself.
    EXPECT_EQ(dvtest::readText(tmp / "args"), "/usr/bin/apt-get\ninstall\n-y\n" + deb + "\n");
  }
  // A command that does not exist gives the same code as status 127, so both lead to the same
  // advice.
  dv::Status missing = hu::launch(dv::Context::background(), deb, {tmp / "no-such-pkexec"});
  EXPECT_EQ(missing.error().code(), dv::ErrorCode::kNotFound);
  // A single quote cannot stand inside single quotes in the shell. It is written by closing them,
  // adding an escaped quote and opening them again, while blanks need nothing more.
  EXPECT_EQ(hu::manualInstallCommand("/home/a b/it's.deb"), "sudo apt install '/home/a b/it'\\''s.deb'");
  {
    // Both variables set but empty count as no display, so a permission window could not appear.
    dvtest::ScopedEnv d("DISPLAY", ""), w("WAYLAND_DISPLAY", "");
    EXPECT_FALSE(hu::graphicalAuthorisation(command));
  }
  // A display alone is not enough: the last check names a program that does not exist and must
  // still be refused.
  dvtest::ScopedEnv d("DISPLAY", ":0");
  EXPECT_TRUE(hu::graphicalAuthorisation(command));
  EXPECT_FALSE(hu::graphicalAuthorisation({tmp / "no-such-pkexec"}));
}

}  // namespace
