// The job registry, the card arbitration, and the companion's setup and warm-up against
// the stand-in llama-server.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "app/companion_setup.h"
#include "app/jobs.h"
#include "halvorine/engine/server.h"
#include "platform/clock.h"
#include "test_util.h"

namespace dv {
namespace {

using namespace std::chrono_literals;
namespace stdfs = std::filesystem;

// The registry keeps one entry per id. The second start takes over the entry of the first and
// cancels its context, so the first release must notice that the entry is no longer its own. The
// count therefore stays at 1 after the old release and falls to 0 after the new one.
TEST(JobsTest, ReplaceUnderOneIdStopAndStopAll) {
  Jobs jobs(nullptr);
  auto [first, releaseFirst] = jobs.start("chat-1");
  auto [second, releaseSecond] = jobs.start("chat-1");
  EXPECT_TRUE(first.done()) << "a new job under the same id cancels the old one";
  EXPECT_FALSE(second.done());
  releaseFirst();
  EXPECT_EQ(jobs.registered(), 1u) << "the old job's release leaves the newer entry";
  jobs.StopGeneration("chat-1");
  EXPECT_TRUE(second.done());
  EXPECT_TRUE(isCanceled(second.err().error()));
  releaseSecond();
  EXPECT_EQ(jobs.registered(), 0u);

  auto [a, ra] = jobs.start("explain-1");
  auto [b, rb] = jobs.start("narrate");
  jobs.stopAll();
  EXPECT_TRUE(a.done() && b.done());
  ra(), rb();
  EXPECT_EQ(jobs.registered(), 0u);
}

TEST(JobsTest, JobsDeriveFromTheApplicationToken) {
  auto [appCtx, quit] = withCancel(Context::background());
  // The init capture copies appCtx into ctx, because C++17 does not let a lambda capture a
  // structured binding by name. The registry gets a function that supplies the parent context, not
  // the context itself.
  Jobs jobs([ctx = appCtx] { return ctx; });
  auto [job, release] = jobs.start("chat-2");
  quit();
  EXPECT_TRUE(job.done());
  release();
}

TEST(JobsTest, CardArbitration) {
  Jobs jobs(nullptr);
  auto c1 = jobs.companionJob();
  auto c2 = jobs.companionJob();
  ASSERT_TRUE(c1 && c2) << "companion jobs share the card";
  auto n = jobs.narrationJob();
  ASSERT_FALSE(n);
  EXPECT_EQ(n.error().message(), kCompanionHoldsCard);
  (*c1)();
  (*c1)();  // a second call must not free the other job's hold
  // Two companion holds less one leaves one, so narration is still refused. If the repeated call
  // had lowered the count again, it would have reached 0 here and narration would have been let
  // in.
  EXPECT_FALSE(jobs.narrationJob());
  (*c2)();
  auto narr = jobs.narrationJob();
  ASSERT_TRUE(narr);
  EXPECT_TRUE(jobs.busyNarrating());
  auto refused = jobs.companionJob();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), kNarrationHoldsCard);

  // Sit noticing waits for the card instead, every 3 s, until narration ends.
  FakeClock clock;
  // The fake clock goes in before the waiter starts, so that its waits run on fake time. It is a
  // local object, so it is taken out again only after the waiter has been joined.
  setClock(&clock);
  // Atomic because the waiter thread writes it while this thread may be reading it.
  std::atomic<bool> got{false};
  std::thread waiter([&] {
    auto r = jobs.waitForCard(Context::background());
    got = r.isOk();
    if (r) (*r)();
  });
  // Holds the test, for up to 5 s of real time, until the waiter is asleep on the fake clock.
  // Otherwise the advance could come before there is a wait to wake.
  ASSERT_TRUE(clock.awaitWaiting(1, 5s));
  clock.advance(3s);
  ASSERT_TRUE(clock.awaitWaiting(1, 5s));
  // The waiter has gone back to waiting after its first 3 s, so it has tried once more and been
  // refused. That makes this check free of a race.
  EXPECT_FALSE(got);
  (*narr)();
  clock.advance(3s);
  waiter.join();
  setClock(nullptr);
  EXPECT_TRUE(got);

  auto [ctx, cancel] = withCancel(Context::background());
  auto again = jobs.narrationJob();
  cancel();
  // Narration holds the card and the context is already cancelled, so the call must come back with
  // the cancellation. It runs on the test's own thread, which would hang if the context were
  // ignored.
  auto r = jobs.waitForCard(ctx);
  ASSERT_FALSE(r);
  EXPECT_TRUE(isCanceled(r.error()));
  (*again)();
}

TEST(CompanionNames, DisplayNameAndFriendly) {
  EXPECT_EQ(companionName("Qwen3.5 4B"), "Companion (compact)");
  EXPECT_EQ(companionName("Qwen3.5 9B Uncensored"), "Companion");
  EXPECT_EQ(companionName("Gemma 4 E2B"), "Companion (compact)");
  EXPECT_EQ(friendly("Downloading Qwen3.5 4B (one-time setup)", "Qwen3.5 4B"),
            "Downloading the companion (one-time setup)");
  // Just the first occurrence of the model name is replaced; the second stays as written.
  EXPECT_EQ(friendly("Loading Qwen3.5 4B, Qwen3.5 4B", "Qwen3.5 4B"), "Loading the companion, Qwen3.5 4B");
  EXPECT_EQ(friendly("Ready", ""), "Ready");
}

class SetupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    stdfs::create_directories(home_ / "bin");
    stdfs::create_directories(home_ / "models");
    dvtest::writeText(home_ / "script.json", "{}");
  }
  void TearDown() override {
    // TearDown runs before the fixture's members are destroyed, so the temporary folder and the
    // environment overrides are still in place when the registry is read.
    auto [rec, found] = halvorine::engine::readRegistry();
    if (found && halvorine::engine::isRecordedServer(rec)) halvorine::engine::stopPID(rec);
  }
  // Call it at most once per test: copy_file throws when the target already exists.
  void stageEngine() {
    stdfs::copy_file(std::string(DOVAREN_TEST_DIR) + "/fakes/fake-llama-server", home_ / "bin/llama-server");
  }
  // A sparse file as long as the small variant's least size: a "downloaded" model.
  void placeWeights() {
    std::string path = home_ / "models/Qwen3.5-4B-Q4_K_M.gguf";
    dvtest::writeText(path, "GGUF");
    stdfs::resize_file(path, 2'600'000'000);
  }
  // The callback locks mu_ because progress may be reported from another thread. It captures the
  // fixture, so the returned setup must not outlive the test body.
  std::unique_ptr<CompanionSetup> make() {
    engine_ = halvorine::engine::Runtime::New(companionConfig());
    return std::make_unique<CompanionSetup>(engine_, jobs_, nullptr, [this](const std::string& name, const Json& j) {
      std::lock_guard<std::mutex> lock(mu_);
      if (name == "setup:progress") events_.push_back(j);
    });
  }

  // Must stay the first member: the overrides below take their paths from it, and members are
  // initialised in the order of declaration and destroyed in reverse.
  dvtest::TempDir home_;
  dvtest::ScopedEnv homeEnv_{"HALVORINE_HOME", home_.path()};
  dvtest::ScopedEnv binEnv_{"HALVORINE_BIN_DIR", home_ / "bin"};
  dvtest::ScopedEnv pathEnv_{"PATH", "/usr/bin:/bin"};
  dvtest::ScopedEnv scriptEnv_{"FAKE_LLAMA_SCRIPT", home_ / "script.json"};
  dvtest::ScopedEnv idleEnv_{"HALVORINE_IDLE_UNLOAD_MIN", "0"};
  dvtest::ScopedEnv noFetch_{"HALVORINE_NO_ENGINE_FETCH", "1"};
  Jobs jobs_{nullptr};
  std::shared_ptr<halvorine::engine::Runtime> engine_;
  std::mutex mu_;
  std::vector<Json> events_;
};

TEST_F(SetupTest, InfoWithOnlyTheWeights) {
  placeWeights();
  auto setup = make();
  SetupInfo info = setup->GetSetupInfo();
  // Checking the JSON form covers the field names the interface reads as well as their values.
  Json j = info;
  EXPECT_EQ(j["modelReady"], true);
  EXPECT_EQ(j["engineReady"], false);
  EXPECT_EQ(j["ready"], false);
  EXPECT_EQ(j["engine"], "");
  EXPECT_EQ(j["modelLabel"], "Companion (compact)");
}

TEST_F(SetupTest, StagedSetupStartsAt90AndHidesTheName) {
  placeWeights();
  stageEngine();
  auto setup = make();
  ASSERT_TRUE(setup->RunSetup());
  engine_->Stop();
  std::lock_guard<std::mutex> lock(mu_);
  ASSERT_FALSE(events_.empty());
  EXPECT_GE(events_.front()["pct"].get<double>(), 0.9);
  std::vector<std::string> labels;
  for (const auto& e : events_) labels.push_back(e["label"]);
  EXPECT_NE(std::find(labels.begin(), labels.end(), "Loading the companion"), labels.end());
  EXPECT_EQ(labels.back(), "Ready");
  EXPECT_EQ(events_.back()["pct"], 1.0);
  for (const auto& l : labels) EXPECT_EQ(l.find("Qwen"), std::string::npos) << l;
}

TEST_F(SetupTest, SecondSetupWhileOneRunsIsRefused) {
  placeWeights();
  stageEngine();
  dvtest::writeText(home_ / "script.json", R"({"start_delay": 1.5})");
  auto setup = make();
  std::thread first([&] { EXPECT_TRUE(setup->RunSetup()); });
  // The script delays the server's start by 1.5 s, so a second call after 0.3 s should fall while
  // the first is still at work. Both figures are real time.
  std::this_thread::sleep_for(300ms);
  auto st = setup->RunSetup();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.message(), "setup is already running");
  first.join();
  engine_->Stop();
}

TEST_F(SetupTest, WarmUpStaysAwayWhileNarrating) {
  placeWeights();
  stageEngine();
  auto setup = make();
  auto narration = jobs_.narrationJob();
  ASSERT_TRUE(narration);
  setup->WarmModel();
  // WarmModel can return before its work is finished, so the outcome may be checked only after
  // this wait.
  setup->waitWarmups();
  EXPECT_FALSE(halvorine::engine::readRegistry().second) << "no server was started";
  (*narration)();
  setup->WarmModel();
  setup->waitWarmups();
  EXPECT_TRUE(engine_->Running());
  engine_->Stop();
}

}  // namespace
}  // namespace dv
