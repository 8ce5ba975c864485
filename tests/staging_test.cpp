/*
 * Runs the engine stager against a test download server, with a temporary folder as its home. The
 * fixture points the stager's release and listing addresses, its digest pins and its memory facts
 * at its own members, so a test sets the scene by changing those members and then calling
 * ensure(). A test first publishes an archive, usually with a pin for its digest, then stages it
 * and compares the exact contents of the engines folder. Other tests cover refused digests, broken
 * archives, interrupted runs and shipped copies, and the last one calls the unpacker directly.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <set>

#include "download_server.h"
#include "halvorine/engine/binaries.h"
#include "halvorine/engine/hardware.h"
#include "halvorine/engine/paths.h"
#include "halvorine/engine/server.h"
#include "platform/archive.h"
#include "platform/crypto.h"
#include "test_util.h"

namespace dvtest {
// The seam a test build offers the engine stager; null outside the staging tests.
const halvorine::engine::engineTestSeam* engineSeam = nullptr;
}  // namespace dvtest

namespace halvorine::engine {
// Returns the pointer as it stands at the moment of the call, not a copy, so pins and addresses a
// test changes after SetUp are visible through it.
const engineTestSeam* engineTestSeamHook() { return dvtest::engineSeam; }
}  // namespace halvorine::engine

namespace {

namespace he = halvorine::engine;
namespace stdfs = std::filesystem;

// Lists names one level deep, dot files included, so a forgotten temporary folder or lock file
// shows up in a comparison. A folder that can't be opened gives an empty set instead of an
// exception.
std::set<std::string> entries(const std::string& dir) {
  std::set<std::string> out;
  std::error_code ec;
  for (const auto& e : stdfs::directory_iterator(dir, ec)) out.insert(e.path().filename().string());
  return out;
}

// Member order matters here: the folders are declared before the environment setting and the
// server that use their paths, so they are built first and destroyed last.
class Staging : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = std::make_unique<dvtest::DownloadServer>(served_.path(), true);
    ASSERT_TRUE(server_->ok()) << server_->why();
    seam_.releaseBase = seam_.listingBase = server_->base();
    // The seam and the facts are handed over by address and stay owned by the fixture. Both must
    // be set before the first ensure(), or the stager would work with its ordinary addresses and
    // this machine's real hardware.
    dvtest::engineSeam = &seam_;
    he::setMemoryFactsForTesting(&facts_);
  }
  void TearDown() override {
    // googletest destroys the fixture after each test, so a pointer left set here would dangle in
    // whatever runs next.
    dvtest::engineSeam = nullptr;
    he::setMemoryFactsForTesting(nullptr);
  }
  // Publishes one of the stand-in's archives as a release asset; returns its digest.
  std::string publish(const std::string& source, const std::string& tag, const std::string& asset) {
    std::string dir = served_ / ("ggml-org/llama.cpp/releases/download/" + tag);
    stdfs::create_directories(dir);
    // Without overwrite_existing, copy_file fails when the target is there, and the broken-archive
    // test publishes one source after another under the same asset name.
    stdfs::copy_file(served_ / source, dir + "/" + asset, stdfs::copy_options::overwrite_existing);
    return *dv::fileSha256Hex(dir + "/" + asset);
  }
  // Publishes and then appends a pin for the true digest, so a later failure can't come from the
  // hash check. Pins pile up within a test; one that reuses a tag and asset with other bytes has
  // to clear them first.
  std::string pinned(const std::string& source, const std::string& tag = "b10146",
                     const std::string& asset = "llama-b10146-bin-ubuntu-x64.tar.gz") {
    std::string digest = publish(source, tag, asset);
    seam_.pins.push_back({tag, asset, digest});
    return digest;
  }
  std::string engines() { return *he::EnginesDir(); }
  std::string cpuFolder() { return engines() + "/llama-b10146-bin-ubuntu-x64"; }
  dv::Result<he::stagedEngine> ensure() {
    // Keeps only the labels of the latest call, so an earlier run can't satisfy a check on
    // progress.
    labels_.clear();
    return he::EnsureEngine(dv::Context::background(),
                            [&](const he::Progress& p) { labels_.insert(p.Label); });
  }

  dvtest::TempDir served_, home_;
  dvtest::ScopedEnv homeEnv_{"HALVORINE_HOME", home_.path()};
  std::unique_ptr<dvtest::DownloadServer> server_;
  he::engineTestSeam seam_;
  // The cast comes before the shift because 16 << 30 is 17179869184, which doesn't fit a 32-bit
  // int. Tests that want a graphics card set vramBytes themselves.
  he::MemoryFacts facts_{0, int64_t{16} << 30};
  std::set<std::string> labels_;
};

TEST_F(Staging, APinnedArchiveUnpacksFlatWithOnlyTheWantedFiles) {
  EXPECT_FALSE(he::EngineReady());
  pinned("good.tar.gz");
  auto staged = ensure();
  ASSERT_TRUE(staged) << staged.error().message();
  EXPECT_EQ(staged->path, cpuFolder() + "/llama-server");
  EXPECT_EQ(staged->backend, "cpu");
  // Comparing whole sets also catches extras: an unwanted member or a sub-folder left by the
  // unpacking would fail here, not just a missing library.
  EXPECT_EQ(entries(cpuFolder()),
            (std::set<std::string>{"llama-server", "libggml-base.so", "libllama.so.0", "libllama.so", "libggml.so"}));
  // The links hold bare names, so they stay valid wherever the folder as a whole is moved.
  EXPECT_EQ(stdfs::read_symlink(cpuFolder() + "/libllama.so"), "libllama.so.0");
  EXPECT_EQ(stdfs::read_symlink(cpuFolder() + "/libggml.so"), "libggml-base.so");
  EXPECT_EQ(::access(staged->path.c_str(), X_OK), 0);
  // The archive is gone; nothing but the build (and no lock) is left in the engines folder.
  EXPECT_EQ(entries(engines()), (std::set<std::string>{"llama-b10146-bin-ubuntu-x64"}));
  EXPECT_TRUE(labels_.count("Downloading the model engine (one-time)"));
  EXPECT_TRUE(labels_.count("Unpacking the model engine"));
  EXPECT_TRUE(he::EngineReady());
  auto env = he::engineEnvironment(staged->path);
  ASSERT_EQ(env.size(), 1u);
  EXPECT_EQ(env[0].second.substr(0, cpuFolder().size()), cpuFolder());
  // Staged once: the next call downloads nothing.
  size_t requests = server_->log().size();
  ASSERT_TRUE(ensure());
  EXPECT_EQ(server_->log().size(), requests);
}

// The stand-in llama-server packed as the release packs the real one (tar.gz for this
// system, the Windows zip for the unpacker), staged through the release listing's digest
// and started: it must answer as a server, which a unit of unpacking alone cannot show.
TEST_F(Staging, TheStandInServerStagedFromReleaseArchivesStartsAndAnswers) {
  dvtest::TempDir packed;
  dvtest::DownloadServer host(packed.path(), false, 0, "b10146");
  ASSERT_TRUE(host.ok()) << host.why();
  // Replaces the addresses from SetUp. No pin is added in this test, so the digest has to come
  // from this host's listing.
  seam_.releaseBase = seam_.listingBase = host.base();
  std::string zip = packed / "ggml-org/llama.cpp/releases/download/b10146/llama-b10146-bin-win-cpu-x64.zip";
  std::string fromZip = home_ / "from-zip";
  stdfs::create_directories(fromZip);
  ASSERT_TRUE(he::extractEngineArchive(zip, fromZip, {"llama-server"}));
  EXPECT_EQ(entries(fromZip), (std::set<std::string>{"llama-server"}))
      << "only the server of the Windows build (its .dll files are not this system's)";

  auto staged = ensure();
  ASSERT_TRUE(staged) << staged.error().message();
  EXPECT_EQ(staged->backend, "cpu");
  EXPECT_EQ(entries(cpuFolder()),
            (std::set<std::string>{"llama-server", "libggml-base.so", "libggml-cpu.so", "libllama.so", "libmtmd.so"}));
  // The stager sees this change because it was given the address of facts_. The first build stays
  // on disk, and the loop below starts it next to the second one.
  facts_.vramBytes = int64_t{8} << 30;
  auto vulkan = ensure();
  ASSERT_TRUE(vulkan) << vulkan.error().message();
  EXPECT_EQ(vulkan->backend, "cuda");

  dvtest::ScopedEnv idle("HALVORINE_IDLE_UNLOAD_MIN", "0");
  he::Config cfg;
  cfg.App = "dovaren";
  for (const auto& exe : {staged->path, vulkan->path, fromZip + "/llama-server"}) {
    auto server = he::spawnServer(dv::Context::background(), exe, "cpu", {}, cfg);
    ASSERT_TRUE(server) << exe << ": " << server.error().message();
    EXPECT_TRUE(he::healthOK(server->record.base(), server->record.Key, std::chrono::seconds(2)));
    // A server that ignored the key would pass the check above as well; this one shows that the
    // key counts.
    EXPECT_FALSE(he::healthOK(server->record.base(), "wrong-key", std::chrono::seconds(2)));
    he::stopSidecar(*server->child);
    // Checked as soon as stopSidecar returns, so the process must be gone by then and not merely
    // have been sent a signal.
    EXPECT_FALSE(he::pidAlive(server->record.PID));
  }
}

TEST_F(Staging, AGraphicsCardGetsTheVulkanBuild) {
  facts_.vramBytes = int64_t{8} << 30;
  // Only the Vulkan asset is published and pinned at this point, so choosing the CPU build would
  // end in an error. Its backend is reported as "cuda" all the same.
  pinned("vulkan.tar.gz", "b10146", "llama-b10146-bin-ubuntu-vulkan-x64.tar.gz");
  auto staged = ensure();
  ASSERT_TRUE(staged) << staged.error().message();
  EXPECT_EQ(staged->backend, "cuda");
  EXPECT_EQ(staged->path, engines() + "/llama-b10146-bin-ubuntu-vulkan-x64/llama-server");
  EXPECT_TRUE(he::stagedIsCUDA(staged->path));
  // vramBytes is still 8 GiB and the Vulkan build is already staged, so the variable has to win
  // over both the hardware and an existing build.
  dvtest::ScopedEnv force("HALVORINE_FORCE_CPU", "yes");
  pinned("good.tar.gz");
  auto cpu = ensure();
  ASSERT_TRUE(cpu);
  EXPECT_EQ(cpu->backend, "cpu");
  EXPECT_EQ(cpu->path, cpuFolder() + "/llama-server");
}

TEST_F(Staging, DigestsFromThePinsOrTheListingOrNothingRuns) {
  // No pin and no listing: refused before anything is downloaded.
  publish("good.tar.gz", "b10146", "llama-b10146-bin-ubuntu-x64.tar.gz");
  // The archive is there to be fetched, so this failure can only be about the missing digest.
  auto refused = ensure();
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message().find("refusing to install llama-b10146-bin-ubuntu-x64.tar.gz: no trusted SHA-256"), std::string::npos);
  EXPECT_NE(refused.error().message().find("set HALVORINE_BIN_DIR"), std::string::npos);
  // Counts requests for the archive alone; asking for the listing is allowed.
  EXPECT_TRUE(server_->requestsFor("/ggml-org/llama.cpp/releases/download/b10146/llama-b10146-bin-ubuntu-x64.tar.gz").empty());

  // A listing that names the asset without a digest refuses as well; with one, it serves.
  std::string listing = served_ / "repos/ggml-org/llama.cpp/releases/tags/b10146";
  std::string digest = *dv::fileSha256Hex(served_ / "good.tar.gz");
  dvtest::writeText(listing, R"({"assets":[{"name":"llama-b10146-bin-ubuntu-x64.tar.gz"}]})");
  EXPECT_FALSE(ensure());
  dvtest::writeText(listing, R"({"assets":[{"name":"llama-b10146-bin-ubuntu-x64.tar.gz","digest":"sha256:)" + digest + R"("}]})");
  auto staged = ensure();
  ASSERT_TRUE(staged) << staged.error().message();

  // A tag from the environment follows the same rule; a wrong pin fails the download.
  dvtest::ScopedEnv tag("HALVORINE_LLAMA_RELEASE", "b777");
  publish("good.tar.gz", "b777", "llama-b777-bin-ubuntu-x64.tar.gz");
  // A SHA-256 digest has 64 hex digits, so this pin has the right form and the mismatch shows only
  // once the archive has been downloaded.
  seam_.pins.push_back({"b777", "llama-b777-bin-ubuntu-x64.tar.gz", std::string(64, '0')});
  auto wrong = ensure();
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().message().rfind("could not download llama-b777-bin-ubuntu-x64.tar.gz: the download of llama-b777-bin-ubuntu-x64.tar.gz is corrupt", 0), 0u)
      << wrong.error().message();
  // The b10146 build staged above is still present, yet it must not stand in for the b777 tag.
  EXPECT_FALSE(stdfs::exists(engines() + "/llama-b777-bin-ubuntu-x64"));
}

TEST_F(Staging, BrokenAndHostileArchivesStageNothing) {
  struct Case {
    const char* source;
    std::string message;
  } cases[] = {
      {"noexe.tar.gz", "llama-b10146-bin-ubuntu-x64.tar.gz did not contain llama-server — the upstream archive layout may have changed"},
      {"dotdot.tar.gz", "could not unpack llama-b10146-bin-ubuntu-x64.tar.gz: "},
      {"absolute.tar.gz", "could not unpack llama-b10146-bin-ubuntu-x64.tar.gz: "},
      {"linkout.tar.gz", "could not unpack llama-b10146-bin-ubuntu-x64.tar.gz: "},
      {"linkover.tar.gz", "could not unpack llama-b10146-bin-ubuntu-x64.tar.gz: "},
  };
  for (const auto& c : cases) {
    // Each source has its own digest under the same tag and asset, so the previous round's pin
    // must go. The archive that round left in the engines folder no longer matches either.
    seam_.pins.clear();
    pinned(c.source);
    auto staged = ensure();
    ASSERT_FALSE(staged) << c.source;
    // Compares only the start of the message, since the reason after "could not unpack ...: "
    // differs between archives.
    EXPECT_EQ(staged.error().message().substr(0, c.message.size()), c.message) << staged.error().message();
    EXPECT_FALSE(he::EngineReady()) << c.source;
    // No half-built folder and no temporary one; the archive stays for a later attempt.
    EXPECT_EQ(entries(engines()), (std::set<std::string>{"llama-b10146-bin-ubuntu-x64.tar.gz"}));
  }
  // Looked at after the loop, so one check covers what any of the five archives may have written
  // outside the engines folder.
  EXPECT_FALSE(stdfs::exists(home_ / "evil.so"));
  EXPECT_FALSE(stdfs::exists("/tmp/dovaren-evil.so"));
}

TEST_F(Staging, ACrashMidUnpackLeavesNothingThatCountsAndARetryFinishes) {
  // What a killed stager leaves: a temporary sibling with some members, and its lock file.
  std::string leftover = engines() + "/.llama-b10146-bin-ubuntu-x64.tmp-dead";
  dvtest::writeText(leftover + "/llama-server", "half");
  // No process holds this lock, so its mere presence must not block the retry. The final listing
  // requires it to be gone too.
  dvtest::writeText(engines() + "/llama-b10146-bin-ubuntu-x64.lock", "");
  EXPECT_FALSE(he::EngineReady());
  pinned("good.tar.gz");
  auto staged = ensure();
  ASSERT_TRUE(staged) << staged.error().message();
  EXPECT_FALSE(stdfs::exists(leftover));
  EXPECT_EQ(entries(engines()), (std::set<std::string>{"llama-b10146-bin-ubuntu-x64"}));
}

TEST_F(Staging, AStagerKilledMidwayLeavesNothingThatCountsAndARetryResumes) {
  // A second, slow host, so the stager is surely caught with its folder half made.
  dvtest::DownloadServer slow(served_.path(), false, 40);
  ASSERT_TRUE(slow.ok());
  std::string digest = pinned("good.tar.gz");
  dv::ProcessOptions o;
  // The helper is a separate process and can't see seam_, so the address, tag, asset and digest
  // travel as arguments. It shares the home folder, which lets the retry below find its partial
  // download.
  o.argv = {DOVAREN_FETCH_HELPER, "stage", slow.base(), "b10146", "llama-b10146-bin-ubuntu-x64.tar.gz", digest};
  o.env = {{"HALVORINE_HOME", home_.path()}};
  o.out = dv::Stdio::kTail;
  auto helper = dv::Process::start(o);
  ASSERT_TRUE(helper);
  std::string part = engines() + "/llama-b10146-bin-ubuntu-x64.tar.gz.part";
  // True once the temporary folder exists and the partial archive holds at least one byte. A kill
  // before that would leave the retry nothing to resume.
  auto halfMade = [&] {
    for (const auto& name : entries(engines()))
      if (name.rfind(".llama-b10146-bin-ubuntu-x64.tmp-", 0) == 0) return stdfs::exists(part) && stdfs::file_size(part) > 0;
    return false;
  };
  // Polls for at most about 5 seconds (1000 times 5 ms); if the helper never gets that far, the
  // assertion prints the end of its output.
  for (int i = 0; i < 1000 && !halfMade(); ++i) dv::sleepFor(dv::Context::background(), std::chrono::milliseconds(5));
  ASSERT_TRUE(halfMade()) << (*helper)->tail();
  (*helper)->signalGroup(SIGKILL);
  // Confirms that the helper died from the kill and hadn't already finished. SIGKILL can't be
  // caught, so no cleanup of its own has run.
  EXPECT_EQ((*helper)->wait(dv::Context::background())->signal, SIGKILL);
  EXPECT_FALSE(he::EngineReady());
  EXPECT_FALSE(stdfs::exists(cpuFolder()));

  // The retry goes to the same slow host so that one log holds both requests, the helper's first
  // and this one second. The listing address can stay, as the pin supplies the digest.
  seam_.releaseBase = slow.base();
  auto staged = ensure();
  ASSERT_TRUE(staged) << staged.error().message();
  auto seen = slow.requestsFor("/ggml-org/llama.cpp/releases/download/b10146/llama-b10146-bin-ubuntu-x64.tar.gz");
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_NE(seen[1]["range"], "");  // the retry went on from the killed one's bytes
  EXPECT_EQ(entries(engines()), (std::set<std::string>{"llama-b10146-bin-ubuntu-x64"}));
}

TEST_F(Staging, ShippedCopiesAndDisabledFetching) {
  dvtest::TempDir bin;
  dvtest::writeText(bin / "llama-server", "#!/bin/sh\n");
  // The spaces are deliberate: the path found below has none, so the value must be trimmed.
  dvtest::ScopedEnv dir("HALVORINE_BIN_DIR", " " + bin.path() + " ");
  auto found = ensure();
  ASSERT_TRUE(found);
  EXPECT_EQ(found->path, bin / "llama-server");
  EXPECT_EQ(found->backend, "cpu");
  // An empty file is enough, since its name beside the server decides the backend. facts_ is
  // unchanged, so the answer comes from the folder and not from the hardware.
  dvtest::writeText(bin / "libggml-vulkan.so", "");
  EXPECT_EQ(ensure()->backend, "cuda");
  EXPECT_TRUE(server_->log().empty());  // nothing fetched

  // Takes the shipped copy out of play; with fetching switched off as well, no source for an
  // engine remains.
  dvtest::ScopedEnv noBin("HALVORINE_BIN_DIR", "");
  dvtest::ScopedEnv off("HALVORINE_NO_ENGINE_FETCH", "1");
  EXPECT_EQ(ensure().error().message(), "no model engine is staged and auto-download is disabled");
  EXPECT_EQ(he::findBinary("llama-server").error().message(), "llama-server is not staged in this build");
}

TEST_F(Staging, FlatExtractionRules) {
  struct {
    const char* name;
    bool wanted;
  } names[] = {{"llama-server", true},  {"libggml.so", true},  {"libllama.so.0", true},
               {"LIBGGML-BASE.SO", true}, {"README.md", false}, {"llama-cli", false},
               {"libsomething.a", false}, {"sonata.txt", false}};
  // The near misses matter: upper case and a version suffix after .so are accepted, while
  // "libsomething.a" and "sonata.txt" contain "so" but no ".so". "llama-cli" is refused because it
  // isn't in the list passed in.
  for (const auto& n : names) EXPECT_EQ(he::wantedEngineFile(n.name, {"llama-server"}), n.wanted) << n.name;

  // Zip archives with sub-folders land flat too.
  dvtest::TempDir out;
  ASSERT_TRUE(he::extractEngineArchive(served_ / "good.zip", out.path(), {"llama-server"}));
  EXPECT_EQ(entries(out.path()),
            (std::set<std::string>{"llama-server", "libggml-base.so", "libllama.so.0", "libllama.so"}));
  for (const char* hostile : {"dotdot.zip", "absolute.zip"}) {
    dvtest::TempDir o;
    dv::Status st = he::extractEngineArchive(served_ / hostile, o.path(), {"llama-server"});
    EXPECT_NE(st.message().find("unsafe member name"), std::string::npos) << hostile;
  }

  // A member of the limit or more is refused and removed; one byte below passes.
  struct {
    uint64_t limit;
    bool ok;
  } limits[] = {{200000, false}, {300000, false}, {300001, true}};
  // The limit is exclusive: libbig.so is refused at 300000 and accepted at 300001, so a member
  // must be smaller than the limit, not equal to it.
  for (const auto& l : limits) {
    dvtest::TempDir o;
    dv::FlatExtractOptions opts;
    opts.wanted = [](const std::string& n) { return n == "libbig.so"; };
    opts.memberLimit = l.limit;
    dv::Status st = dv::extractFlat(served_ / "oversized.tar.gz", o.path(), opts);
    EXPECT_EQ(st.isOk(), l.ok) << l.limit;
    if (!l.ok) {
      EXPECT_EQ(st.message(), "libbig.so exceeds the " + std::to_string(l.limit) + " byte limit");
      // A refused member must not leave a truncated library behind under its real name.
      EXPECT_FALSE(stdfs::exists(o / "libbig.so"));
    }
  }
  // A link made by an archive is never written through: the member after it replaces it.
  dvtest::TempDir o;
  dvtest::writeText(o / "victim", "safe");
  ::symlink((o / "victim").c_str(), (o / "llama-server").c_str());
  ASSERT_TRUE(he::extractEngineArchive(served_ / "good.tar.gz", o.path(), {"llama-server"}));
  // Opening the existing name for writing would follow the link and put the server's bytes into
  // victim. The text shows that didn't happen, and the next check that a regular entry took the
  // link's place.
  EXPECT_EQ(dvtest::readText(o / "victim"), "safe");
  EXPECT_FALSE(stdfs::is_symlink(o / "llama-server"));
}

}  // namespace
