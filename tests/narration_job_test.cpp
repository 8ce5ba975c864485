// Narration jobs end to end through App: the stand-in llama-server as the storyteller, the
// stand-in uv, and the embedded speech worker over the tone-making speech stand-in; the
// recordings, their route on the bridge, and the sweep of leftovers.
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>

#include <filesystem>
#include <thread>

#include "app/app.h"
#include "halvorine/engine/server.h"
#include "library_fixture.h"
#include "shell/bridge.h"
#include "bridge_client.h"
#include "test_util.h"

namespace dv {
namespace {

using namespace std::chrono_literals;
namespace stdfs = std::filesystem;
const std::string kFakes = std::string(DOVAREN_TEST_DIR) + "/fakes";

class Host : public ShellHost {
 public:
  void deliver(const std::string& e, const Json& p) override {
    std::lock_guard<std::mutex> lock(mu);
    if (e == "narration:progress") progress.push_back(p);
    cv.notify_all();
  }
  Result<std::string> saveDialog(const std::string&, const std::string&, const dv::FileFilter&) override { return std::string(); }
  Status openURL(const std::string&) override { return Status::ok(); }
  void quit() override {}
  std::vector<std::string> labels() {
    std::lock_guard<std::mutex> lock(mu);
    std::vector<std::string> out;
    for (const auto& p : progress) out.push_back(p["label"]);
    return out;
  }
  bool waitFor(const std::string& label, std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(mu);
    return cv.wait_for(lock, limit, [&] {
      for (const auto& p : progress)
        if (p["label"] == label) return true;
      return false;
    });
  }
  std::mutex mu;
  std::condition_variable cv;
  std::vector<Json> progress;
};

std::string story() {
  return "In the cool of the evening a young monk came to the teacher with a question that had troubled him "
         "for many days. The teacher listened and smiled, and spoke of the earth and of how a person takes "
         "it to be his own.\n\nThe monk went away quietly, and in time he understood.";
}

class NarrationJobTest : public ::testing::Test {
 protected:
  void SetUp() override {
    stdfs::create_directories(tmp_ / "bin");
    stdfs::create_directories(tmp_ / "home/bin");
    stdfs::create_directories(tmp_ / "home/models");
    stdfs::create_symlink(kFakes + "/nvidia-smi", tmp_ / "bin/nvidia-smi");
    stdfs::create_symlink(kFakes + "/fake-uv", tmp_ / "bin/uv");
    stdfs::copy_file(kFakes + "/fake-llama-server", tmp_ / "home/bin/llama-server");
    Json script = {{"replies_by_prompt",
                    Json::array({Json{{"system_contains", "You check a retelling"}, {"pieces", {"NONE"}}}})},
                   {"completions", Json::array({Json{{"pieces", {story()}}}})}};
    dvtest::writeText(tmp_ / "script.json", script.dump());
    AppOptions o;
    o.dataDir = tmp_ / "data";
    o.readLibrary = [] {
      auto c = std::make_shared<Corpus>();
      c->suttas = {dvtest::sutta("mn1", "mn", "mn-1",
                                 {dvtest::para("Thus have I heard. The Buddha taught the monks about the root of "
                                               "all things: earth, water, fire and air.")})};
      c->suttas[0].label = "MN 1";
      c->suttas[0].title = "The Root of All Things";
      dvtest::indexFixture(*c);
      return Result<std::shared_ptr<Corpus>>(c);
    };
    app_ = std::make_unique<App>(std::move(o));
    // The storyteller's weights are on disk (a sparse file as long as the least size).
    auto v = app_->models().teller().Model();
    std::string weights = tmp_ / ("home/models/" + v.File);
    dvtest::writeText(weights, "GGUF");
    stdfs::resize_file(weights, v.MinSize);
    app_->startup(Context::background(), &host_);
  }
  void TearDown() override {
    app_->shutdown();
    app_.reset();
    auto [rec, found] = halvorine::engine::readRegistry();
    if (found && halvorine::engine::isRecordedServer(rec)) halvorine::engine::stopPID(rec);
  }
  Result<Json> call(const std::string& op, Json args) { return app_->call(op, args); }
  std::string dir() { return tmp_ / "data/narrations"; }
  size_t chats() {
    size_t n = 0;
    std::ifstream in(tmp_ / "llama.log");
    std::string line;
    while (std::getline(in, line)) n += line.find("/v1/chat/completions") != std::string::npos;
    return n;
  }

  dvtest::TempDir tmp_;
  dvtest::ScopedEnv home_{"HALVORINE_HOME", tmp_ / "home"};
  dvtest::ScopedEnv binDir_{"HALVORINE_BIN_DIR", tmp_ / "home/bin"};
  dvtest::ScopedEnv path_{"PATH", (tmp_ / "bin") + ":/usr/bin:/bin"};
  dvtest::ScopedEnv smi_{"FAKE_NVIDIA_SMI", "4096"};
  dvtest::ScopedEnv script_{"FAKE_LLAMA_SCRIPT", tmp_ / "script.json"};
  dvtest::ScopedEnv log_{"FAKE_LLAMA_LOG", tmp_ / "llama.log"};
  dvtest::ScopedEnv idle_{"HALVORINE_IDLE_UNLOAD_MIN", "0"};
  dvtest::ScopedEnv noFetch_{"HALVORINE_NO_ENGINE_FETCH", "1"};
  Host host_;
  std::unique_ptr<App> app_;
};

TEST_F(NarrationJobTest, NarrateListServeAndDelete) {
  auto r = call("Narrate", {"mn1", false});
  ASSERT_TRUE(r) << r.error().message();
  Json rec = *r;
  EXPECT_EQ(rec["id"], "mn1");
  EXPECT_EQ(rec["label"], "MN 1");
  EXPECT_FALSE(rec.contains("script"));
  std::string file = rec["file"];
  EXPECT_EQ(file.rfind("mn1-", 0), 0u);
  EXPECT_GT(rec["seconds"].get<double>(), 5);

  auto labels = host_.labels();
  std::vector<std::string> wanted = {"Getting the storyteller ready", "Installing Python for the voice",
                                     "Installing the speech engine", "Waking the storyteller", "Writing the story",
                                     "Checking it against the text", "Waking the voice", "Recording"};
  size_t at = 0;
  for (const auto& l : labels)
    if (at < wanted.size() && l == wanted[at]) ++at;
  EXPECT_EQ(at, wanted.size()) << "in order: " << Json(labels).dump();
  double last = 0;
  for (const auto& p : host_.progress) {
    EXPECT_EQ(p["id"], "mn1");
    EXPECT_GE(p["pct"].get<double>() + 1e-9, last) << p.dump();
    last = p["pct"];
  }
  EXPECT_NEAR(last, 1.0, 1e-9);

  auto list = call("ListNarrations", Json::array());
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 1u);
  EXPECT_FALSE((*list)[0].contains("script"));
  auto script = call("GetNarrationScript", {"mn1"});
  ASSERT_TRUE(script);
  EXPECT_EQ(script->size(), 2u);
  struct stat st {};
  ASSERT_EQ(::stat((dir() + "/mn1.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Asked again, the recording is handed back at once, with its story, without the models.
  size_t before = chats();
  auto again = call("Narrate", {"mn1", false});
  ASSERT_TRUE(again);
  EXPECT_EQ((*again)["file"], file);
  EXPECT_EQ((*again)["script"].size(), 2u);
  EXPECT_EQ(chats(), before);

  // The bridge serves it with ranges, and nothing else from the folder.
  Bridge bridge(*app_);
  ASSERT_TRUE(bridge.start());
  auto launch = bridge.launchURL();
  httplib::Client cli = dvtest::bridgeClient(launch);
  auto res = cli.Get(launch.substr(launch.find("/launch/")));
  ASSERT_TRUE(res);
  std::string cookie = res->get_header_value("Set-Cookie");
  httplib::Headers h = {{"Cookie", cookie.substr(0, cookie.find(';'))}};
  std::string bytes = dvtest::readText(dir() + "/" + file);
  auto whole = cli.Get(("/narrations/" + file).c_str(), h);
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->status, 200);
  EXPECT_EQ(whole->body, bytes);
  EXPECT_EQ(whole->get_header_value("Content-Type"), "audio/mpeg");
  EXPECT_EQ(whole->get_header_value("Cache-Control"), "no-store");
  httplib::Headers ranged = h;
  ranged.emplace("Range", "bytes=100-199");
  auto part = cli.Get(("/narrations/" + file).c_str(), ranged);
  ASSERT_TRUE(part);
  EXPECT_EQ(part->status, 206);
  EXPECT_EQ(part->body, bytes.substr(100, 100));
  EXPECT_EQ(part->get_header_value("Content-Range"), "bytes 100-199/" + std::to_string(bytes.size()));

  dvtest::writeText(dir() + "/stray-1.mp3", "ID3 not ours");
  dvtest::writeText(dir() + "/mn1-1.mp3", "ID3 not named by the record");
  stdfs::create_symlink("/etc/passwd", dir() + "/mn2-5.mp3");
  dvtest::writeText(dir() + "/mn2.json", R"({"file": "mn2-5.mp3"})");
  const std::string partial = "/narrations/" + file + ".part";
  for (const std::string& bad : std::vector<std::string>{"/narrations/stray-1.mp3", "/narrations/mn1-1.mp3",
                                                         "/narrations/mn2-5.mp3", "/narrations/MN1-1.mp3",
                                                         "/narrations/..%2fdata.json", "/narrations/../mn1.json",
                                                         "/narrations/a..b.mp3", partial, "/narrations/mn1.json"}) {
    auto got = cli.Get(bad.c_str(), h);
    ASSERT_TRUE(got) << bad;
    // A path that climbs is refused by the server itself (400) before any route sees it.
    if (bad.find("..") != std::string::npos && got->status == 400) continue;
    EXPECT_EQ(got->status, 404) << bad;
  }
  EXPECT_EQ(cli.Get(("/narrations/" + file).c_str())->status, 403) << "the page's secret is needed";
  bridge.stop();

  ASSERT_TRUE(call("DeleteNarration", {"mn1"}));
  EXPECT_FALSE(stdfs::exists(dir() + "/" + file));
  EXPECT_FALSE(stdfs::exists(dir() + "/mn1.json"));
  EXPECT_TRUE(call("DeleteNarration", {"mn1"})) << "nothing to delete is no error";
  auto refused = call("DeleteNarration", {"../x"});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "that discourse is not in the library");
  auto noScript = call("GetNarrationScript", {"mn1"});
  ASSERT_FALSE(noScript);
  EXPECT_EQ(noScript.error().message(), "there is no narration of that discourse");
  auto unknown = call("Narrate", {"mn999", false});
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message(), "that discourse is not in the library");
}

TEST_F(NarrationJobTest, FailedRecordingKeepsTheStory) {
  {
    dvtest::ScopedEnv fail("FAKE_TTS_FAIL", "CUDA out of memory");
    auto r = call("Narrate", {"mn1", false});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "CUDA out of memory");
  }
  auto list = call("ListNarrations", Json::array());
  EXPECT_TRUE(list->empty());
  EXPECT_EQ(call("GetNarrationScript", {"mn1"})->size(), 2u);
  for (const auto& e : stdfs::directory_iterator(dir())) EXPECT_EQ(e.path().extension(), ".json") << e.path();

  size_t before = chats();
  host_.progress.clear();
  auto r = call("Narrate", {"mn1", false});
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(chats(), before) << "the kept story is spoken without the storyteller";
  auto labels = host_.labels();
  EXPECT_EQ(std::count(labels.begin(), labels.end(), "Writing the story"), 0);
  EXPECT_NE(std::find(labels.begin(), labels.end(), "Waking the voice"), labels.end());
}

TEST_F(NarrationJobTest, StopOneAtATimeAndTheCard) {
  // The companion answering keeps narration off the card.
  auto companion = app_->models().jobs().companionJob();
  ASSERT_TRUE(companion);
  auto refused = call("Narrate", {"mn1", false});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "the companion is answering — narrate when it's done");
  (*companion)();

  dvtest::ScopedEnv slow("FAKE_TTS_DELAY", "60");
  Result<Json> result = Error("not run");
  std::thread job([&] { result = call("Narrate", {"mn1", false}); });
  ASSERT_TRUE(host_.waitFor("Recording", 60s));
  auto second = call("Narrate", {"mn1", true});
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message(), "another discourse is being narrated — one at a time");
  auto blocked = app_->models().jobs().companionJob();
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().message(), kNarrationHoldsCard);

  ASSERT_TRUE(call("StopNarration", Json::array()));
  job.join();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "context canceled");
  for (const auto& e : stdfs::directory_iterator(dir())) EXPECT_NE(e.path().extension(), ".part") << e.path();
  EXPECT_FALSE(app_->models().jobs().busyNarrating()) << "the card is free again";
  EXPECT_TRUE(app_->models().jobs().companionJob());
}

TEST_F(NarrationJobTest, InfoAndSweep) {
  auto info = call("GetNarrationInfo", Json::array());
  ASSERT_TRUE(info);
  EXPECT_EQ((*info)["supported"], true);
  EXPECT_EQ((*info)["ready"], false);
  EXPECT_EQ((*info)["download"], "about 7.5 GB, once");
  std::string speech = tmp_ / "home/speech";
  dvtest::writeText(speech + "/env/bin/python", "");
  dvtest::writeText(speech + "/env/.vostrelline-stamp", speechBuild::stampText());
  EXPECT_EQ((*call("GetNarrationInfo", Json::array()))["download"], "about 4.5 GB, once");
  dvtest::writeText(speech + "/models/Qwen3-TTS-12Hz-1.7B-Base/.complete", "Qwen/Qwen3-TTS-12Hz-1.7B-Base");
  info = call("GetNarrationInfo", Json::array());
  EXPECT_EQ((*info)["download"], "about 0.0 GB, once");
  EXPECT_EQ((*info)["ready"], true);
  stdfs::remove(tmp_ / "bin/nvidia-smi");
  info = call("GetNarrationInfo", Json::array());
  EXPECT_EQ(*info, Json({{"supported", false}, {"ready", false}, {"download", ""}}));

  // Leftovers: every ".part" goes, and a recording no record names once it is 10 minutes old.
  stdfs::create_directories(dir());
  for (const char* f : {"a-1.mp3.part", "old-1.mp3", "young-1.mp3", "kept-1.mp3"}) dvtest::writeText(dir() + "/" + f, "x");
  dvtest::writeText(dir() + "/kept.json", R"({"file": "kept-1.mp3"})");
  auto old = stdfs::file_time_type::clock::now() - 11min;
  stdfs::last_write_time(dir() + "/old-1.mp3", old);
  stdfs::last_write_time(dir() + "/kept-1.mp3", old);
  app_->narrator().sweepNarrations();
  EXPECT_FALSE(stdfs::exists(dir() + "/a-1.mp3.part"));
  EXPECT_FALSE(stdfs::exists(dir() + "/old-1.mp3"));
  EXPECT_TRUE(stdfs::exists(dir() + "/young-1.mp3"));
  EXPECT_TRUE(stdfs::exists(dir() + "/kept-1.mp3"));
}

}  // namespace
}  // namespace dv
