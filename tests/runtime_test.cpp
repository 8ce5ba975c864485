// The shared server, the runtime's life and the chat client, against the stand-in
// llama-server started for real as a child process.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "halvorine/engine/runtime.h"
#include "halvorine/engine/paths.h"
#include "halvorine/engine/server.h"
#include "platform/clock.h"
#include "platform/filelock.h"
#include "platform/json.h"
#include "test_util.h"

namespace halvorine::engine {
namespace {

using namespace std::chrono_literals;
namespace stdfs = std::filesystem;

const std::string kFake = std::string(DOVAREN_TEST_DIR) + "/fakes/fake-llama-server";

Config testConfig(const std::string& app = "dovaren-test") {
  Config c;
  c.App = app;
  c.family.Name = "Test";
  c.family.Variants = {Variant{"tiny.gguf", "", "Tiny 1B", 4, 0, 1000}};
  c.family.Context = 4096;
  c.family.Reasoning = "off";
  c.MaxTokens = 100;
  c.MaxHistoryChars = 1000;
  return c;
}

// Time that runs ten times faster than the wall, so waits of seconds take
// milliseconds while real servers answer in real time.
class FastClock {
 public:
  FastClock() {
    dv::setClock(&clock_);
    thread_ = std::thread([this] {
      while (!stop_) {
        std::this_thread::sleep_for(1ms);
        clock_.advance(10ms);
      }
    });
  }
  ~FastClock() {
    stop_ = true;
    thread_.join();
    dv::setClock(nullptr);
  }
  dv::FakeClock& clock() { return clock_; }

 private:
  dv::FakeClock clock_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

class ServerEnv : public ::testing::Test {
 protected:
  void SetUp() override {
    stdfs::create_directories(home_ / "bin");
    stdfs::create_directories(home_ / "models");
    stdfs::copy_file(kFake, home_ / "bin/llama-server");
    dvtest::writeText(home_ / "models/tiny.gguf", "GGUF-weights");
    dvtest::writeText(home_ / "script.json", "{}");
  }
  void TearDown() override {
    // Whatever a failed test left running goes with the test.
    auto [rec, found] = readRegistry();
    if (found && isRecordedServer(rec)) stopPID(rec);
  }
  void script(const std::string& json) { dvtest::writeText(home_ / "script.json", json); }
  std::vector<dv::Json> log(const std::string& event) {
    std::vector<dv::Json> out;
    std::ifstream in(home_ / "log.jsonl");
    for (std::string line; std::getline(in, line);) {
      auto j = dv::Json::parse(line);
      if (j["event"] == event) out.push_back(j);
    }
    return out;
  }

  dvtest::TempDir home_;
  dvtest::ScopedEnv homeEnv_{"HALVORINE_HOME", home_.path()};
  dvtest::ScopedEnv binEnv_{"HALVORINE_BIN_DIR", home_ / "bin"};
  dvtest::ScopedEnv scriptEnv_{"FAKE_LLAMA_SCRIPT", home_ / "script.json"};
  dvtest::ScopedEnv logEnv_{"FAKE_LLAMA_LOG", home_ / "log.jsonl"};
  dvtest::ScopedEnv idleEnv_{"HALVORINE_IDLE_UNLOAD_MIN", "0"};
};

bool alive(int pid) { return pidAlive(pid); }

TEST(ServerPieces, PresetsFileByteForByte) {
  dvtest::TempDir models;
  selection own;
  own.variant = Variant{"mymodel.gguf", "", "Mine", 1, 0, 0};
  own.override = "/data/mymodel.gguf";
  EXPECT_EQ(presetsINI(models.path(), {own}),
            "# Written by halvorine-core; regenerated whenever the shared server starts.\n"
            "[*]\nc = 8192\nreasoning = off\n\n"
            "[mymodel]\nmodel = /data/mymodel.gguf\nc = 8192\nreasoning = off\n\n");
}

TEST(ServerPieces, IdleTimeAndCommandLine) {
  struct {
    const char* env;
    std::vector<std::string> tail;
  } cases[] = {{"0", {"--no-ui"}},
               {"15", {"--no-ui", "--sleep-idle-seconds", "900"}},
               {"-3", {"--no-ui", "--sleep-idle-seconds", "60"}},
               {"abc", {"--no-ui", "--sleep-idle-seconds", "60"}}};
  dvtest::ScopedEnv extra("HALVORINE_LLAMA_EXTRA_ARGS", "");
  for (const auto& c : cases) {
    dvtest::ScopedEnv idle("HALVORINE_IDLE_UNLOAD_MIN", c.env);
    auto args = routerArgs("/m", "/p.ini", 4242, "/run/server.key");
    std::vector<std::string> head = {"--models-dir", "/m", "--models-preset", "/p.ini",
                                     "--models-max", "1", "--host", "127.0.0.1", "--port", "4242",
                                     "--api-key-file", "/run/server.key"};
    head.insert(head.end(), c.tail.begin(), c.tail.end());
    EXPECT_EQ(args, head) << c.env;
  }
}

TEST_F(ServerEnv, DamagedRecordsCountAsNone) {
  ASSERT_TRUE(runDir());
  for (const char* text : {"{\"pid\": 0, \"port\": 80}", "not json", "[1,2]"}) {
    dvtest::writeText(registryPath(), text);
    EXPECT_FALSE(readRegistry().second) << text;
  }
  registry r;
  r.PID = 12, r.Port = 34, r.Key = "k", r.Owner = "x";
  ASSERT_TRUE(writeRegistry(r));
  auto [back, found] = readRegistry();
  EXPECT_TRUE(found);
  EXPECT_EQ(back.Key, "k");
  struct stat st{};
  ::stat(registryPath().c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(ServerEnv, DyingStartCarriesExitAndLastOutput) {
  script(R"({"start_stderr": "loading model\nerror: out of memory\n", "start_exit": 3})");
  auto sp = spawnServer(dv::Context::background(), (home_ / "bin/llama-server"), "cpu", {}, testConfig());
  ASSERT_FALSE(sp);
  EXPECT_EQ(sp.error().message(),
            "llama-server did not become ready: exited before becoming ready: exit status 3; "
            "last output:\nloading model\nerror: out of memory");
}

TEST_F(ServerEnv, OwnerStartsOthersAttachNonOwnerStopLeavesIt) {
  auto owner = Runtime::New(testConfig());
  auto other = Runtime::New(testConfig("other-app"));
  std::vector<std::string> labels;
  ASSERT_TRUE(owner->Ensure(dv::Context::background(), [&](const Progress& p) { labels.push_back(p.Label); }));
  EXPECT_EQ(owner->Status(), std::make_pair(true, std::string("cpu")));
  EXPECT_TRUE(owner->isOwner());
  EXPECT_EQ(labels.front(), "Starting the model engine");
  EXPECT_EQ(labels.back(), "Ready");

  auto [rec, found] = readRegistry();
  ASSERT_TRUE(found);
  EXPECT_EQ(rec.OwnerPID, getpid());
  auto starts = log("start");
  ASSERT_EQ(starts.size(), 1u);
  std::string argv = starts[0]["argv"].dump();
  EXPECT_EQ(argv.find(rec.Key), std::string::npos) << "the key must not be on the command line";
  EXPECT_NE(argv.find("--api-key-file"), std::string::npos);
  // Every request carried the key.
  for (const auto& r : log("request")) EXPECT_EQ(r["authorization"], "Bearer " + rec.Key);

  ASSERT_TRUE(other->Ensure(dv::Context::background(), nullptr));
  EXPECT_FALSE(other->isOwner());
  EXPECT_EQ(log("start").size(), 1u) << "the second runtime attaches, it does not start";
  other->Stop();
  EXPECT_TRUE(alive(rec.PID));
  EXPECT_TRUE(readRegistry().second);

  auto children = log("model-child");
  ASSERT_FALSE(children.empty());
  owner->Stop();
  EXPECT_FALSE(alive(rec.PID));
  EXPECT_FALSE(readRegistry().second);
  std::this_thread::sleep_for(300ms);
  for (const auto& c : children) EXPECT_FALSE(alive(c["pid"].get<int>())) << "model child left behind";
}

TEST_F(ServerEnv, OrphanedServerIsAdoptedAndStoppedByItsAdopter) {
  auto first = Runtime::New(testConfig());
  ASSERT_TRUE(first->Ensure(dv::Context::background(), nullptr));
  auto [rec, found] = readRegistry();
  ASSERT_TRUE(found);
  // Pretend the owner was another program that has gone.
  rec.OwnerPID = 999999;
  ASSERT_TRUE(writeRegistry(rec));
  auto adopter = Runtime::New(testConfig("adopter"));
  ASSERT_TRUE(adopter->Ensure(dv::Context::background(), nullptr));
  EXPECT_TRUE(adopter->isOwner());
  EXPECT_EQ(readRegistry().first.Owner, "adopter");
  adopter->Stop();
  EXPECT_FALSE(alive(rec.PID));
  first->Stop();
}

TEST_F(ServerEnv, StopStillStopsItsChildWhenTheLockIsHeldElsewhere) {
  auto rt = Runtime::New(testConfig());
  ASSERT_TRUE(rt->Ensure(dv::Context::background(), nullptr));
  int pid = readRegistry().first.PID;
  auto held = dv::FileLock::acquire(dv::Context::background(), home_ / "run/server.lock");
  ASSERT_TRUE(held);
  rt->Stop(200ms);
  EXPECT_FALSE(alive(pid));
}

TEST_F(ServerEnv, StaleRecordOfAnotherProgramIsNeverSignalled) {
  // Our own pid stands for a reused pid: alive, but not a server on that port.
  registry r;
  r.PID = getpid(), r.Port = 1, r.Key = "k";
  EXPECT_FALSE(isRecordedServer(r));
  stopPID(r);  // must not signal us
  SUCCEED();
}

TEST_F(ServerEnv, SleepingModelIsReadyWithoutLoadAndKilledServerDetaches) {
  script(R"({"states": {"tiny": "sleeping"}})");
  FastClock fast;
  auto rt = Runtime::New(testConfig());
  std::atomic<int> falses{0}, trues{0};
  rt->OnChange([&](bool v) { (v ? trues : falses)++; });
  ASSERT_TRUE(rt->Ensure(dv::Context::background(), nullptr));
  EXPECT_FALSE(rt->Running()) << "asleep is ready but not running";
  for (const auto& r : log("request")) EXPECT_NE(r["path"], "/models/load");

  script(R"({})");
  ASSERT_TRUE(rt->Release(dv::Context::background()));
  ASSERT_TRUE(rt->Ensure(dv::Context::background(), nullptr));
  EXPECT_TRUE(rt->Running());

  auto rec = readRegistry().first;
  ::kill(-rec.PID, SIGKILL);
  for (int i = 0; i < 3000 && !rt->endpointForTest().first.empty(); ++i) std::this_thread::sleep_for(1ms);
  EXPECT_TRUE(rt->endpointForTest().first.empty()) << "the poll detaches from a dead server";
  for (int i = 0; i < 500 && falses == 0; ++i) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(falses, 1);
  EXPECT_EQ(rt->Release(dv::Context::background()).isOk(), true) << "nothing to release";
  rt->Stop();
}

TEST_F(ServerEnv, FailedLoadOnTheCardBuildFallsBackToCPU) {
  dvtest::writeText(home_ / "bin/libggml-vulkan.so", "marker");
  script(R"({"load_fail": {"tiny": 139}, "load_fail_once_file": ")" + (home_ / "failed-once") + R"("})");
  FastClock fast;
  auto rt = Runtime::New(testConfig());
  std::vector<std::string> labels;
  ASSERT_TRUE(rt->Ensure(dv::Context::background(), [&](const Progress& p) { labels.push_back(p.Label); }));
  EXPECT_NE(std::find(labels.begin(), labels.end(), "GPU engine failed — switching to the CPU engine"), labels.end());
  EXPECT_EQ(readRegistry().first.Backend, "cpu");
  EXPECT_EQ(rt->Status().second, "cpu");
  EXPECT_EQ(log("start").size(), 2u);
  rt->Stop();
}

TEST_F(ServerEnv, FailedLoadOnCPUIsReported) {
  script(R"({"load_fail": {"tiny": 1}})");
  FastClock fast;
  auto rt = Runtime::New(testConfig());
  auto st = rt->Ensure(dv::Context::background(), nullptr);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.message(), "Tiny 1B could not be loaded (exit code 1)");
  rt->Stop();
}

TEST(ClampHistoryTest, DropsOldestPairsKeepsSystemAndNewest) {
  auto msg = [](const char* role, size_t n) { return Message{role, std::string(n, 'x')}; };
  auto sizes = [](const std::vector<Message>& ms) {
    std::vector<std::string> out;
    for (const auto& m : ms) out.push_back(m.Role + std::to_string(m.Content.size()));
    return out;
  };
  EXPECT_EQ(sizes(ClampHistory({msg("system", 40), msg("user", 30), msg("assistant", 30), msg("user", 50)}, 100)),
            (std::vector<std::string>{"system40", "user50"}));
  EXPECT_EQ(sizes(ClampHistory({msg("user", 5000)}, 1000)), (std::vector<std::string>{"user5000"}));
  // The answer fits but its question does not: both go.
  EXPECT_EQ(sizes(ClampHistory({msg("system", 10), msg("user", 30), msg("assistant", 30), msg("user", 50)}, 100)),
            (std::vector<std::string>{"system10", "user50"}));
  EXPECT_EQ(sizes(ClampHistory({msg("user", 10), msg("assistant", 10)}, 100)),
            (std::vector<std::string>{"user10", "assistant10"}));
}

TEST(OpenAIDeltaTest, Shapes) {
  EXPECT_TRUE(openAIDelta("[DONE]")->done);
  EXPECT_EQ(openAIDelta(R"({"choices":[{"delta":{"content":"hi"}}]})")->piece, "hi");
  EXPECT_EQ(openAIDelta(R"({"choices":[{"delta":{},"message":{"content":"whole"}}]})")->piece, "whole");
  EXPECT_EQ(openAIDelta("not json")->piece, "");
  EXPECT_EQ(openAIDelta(R"({"choices":[]})")->piece, "");
  auto err = openAIDelta(R"({"error":{"message":"context too long"}})");
  ASSERT_FALSE(err);
  EXPECT_EQ(err.error().message(), "context too long");
}

class ChatTest : public ServerEnv {
 protected:
  void SetUp() override {
    ServerEnv::SetUp();
    rt_ = Runtime::New(testConfig());
    ASSERT_TRUE(rt_->Ensure(dv::Context::background(), nullptr));
  }
  void TearDown() override {
    rt_->Stop();
    ServerEnv::TearDown();
  }
  size_t chatRequests() {
    size_t n = 0;
    for (const auto& r : log("request")) n += r["path"] == "/v1/chat/completions";
    return n;
  }
  std::shared_ptr<Runtime> rt_;
};

TEST_F(ChatTest, StreamsPiecesAndSendsTheRequestShape) {
  script(R"({"completions": [{"pieces": ["Good", " morning"], "extras": true, "think": true}]})");
  std::vector<std::string> pieces;
  auto r = rt_->ChatStream(dv::Context::background(), {{"system", "be kind"}, {"user", "hello"}}, 0.4,
                           [&](const std::string& p) { pieces.push_back(p); });
  ASSERT_TRUE(r.ok()) << r.Err.message();
  EXPECT_EQ(r.Text, "<think>weighing the question</think>Good morning");
  EXPECT_EQ(pieces.size(), 5u);
  dv::Json body;
  for (const auto& q : log("request"))
    if (q["path"] == "/v1/chat/completions") body = dv::Json::parse(q["body"].get<std::string>());
  EXPECT_EQ(body["model"], "tiny");
  EXPECT_EQ(body["max_tokens"], 100);
  EXPECT_EQ(body["stream"], true);
  EXPECT_EQ(body["messages"].size(), 2u);
}

TEST_F(ChatTest, RetriesAndFailures) {
  FastClock fast;
  struct {
    const char* name;
    std::string plan;
    std::string text;
    std::string error;  // prefix
    size_t requests;
  } cases[] = {
      {"503 then good", R"([{"status": 503, "body": "busy"}, {"pieces": ["ok"]}])", "ok", "", 2},
      {"400 long body", R"([{"status": 400, "body": ")" + std::string(300, 'b') + R"("}])", "",
       "llama-server 400: " + std::string(200, 'b') + "…", 1},
      {"only done", R"([{"pieces": []}])", "", "empty completion", 4},
      {"message content", R"([{"pieces": ["whole answer"], "message": true}])", "whole answer", "", 1},
      {"error event after text", R"([{"pieces": ["part"], "error_event": "slot crashed"}])", "part",
       "slot crashed", 1},
      {"line over 1 MiB", R"([{"pieces": ["some"], "huge_line": true}])", "some",
       "read the event stream: a line is longer than 1 MiB", 1},
      {"cut before text, then good", R"([{"pieces": ["a"], "cut_after": 0}, {"pieces": ["b"]}])", "b", "", 2},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(home_ / "log.jsonl");
    script(R"({"completions": )" + c.plan + "}");
    rt_->Stop();
    rt_ = Runtime::New(testConfig());
    ASSERT_TRUE(rt_->Ensure(dv::Context::background(), nullptr)) << c.name;
    auto start = fast.clock().monotonic();
    auto r = rt_->ChatOnce(dv::Context::background(), {{"user", "q"}}, 0.2);
    EXPECT_EQ(r.Text, c.text) << c.name;
    if (c.error.empty())
      EXPECT_TRUE(r.ok()) << c.name << ": " << r.Err.message();
    else
      EXPECT_EQ(r.ok() ? "" : r.Err.message().substr(0, c.error.size()), c.error) << c.name;
    EXPECT_EQ(chatRequests(), c.requests) << c.name;
    if (std::string(c.name) == "only done") EXPECT_GE(fast.clock().monotonic() - start, 7s);
  }
}

TEST_F(ChatTest, DeathMidStreamKeepsPartialAndStopReturnsPartial) {
  script(R"({"completions": [{"pieces": ["one ", "two"], "stall_after": 1}]})");
  auto [ctx, cancel] = dv::withCancel(dv::Context::background());
  auto r = rt_->ChatStream(ctx, {{"user", "q"}}, 0.2, [&](const std::string&) { cancel(); });
  EXPECT_EQ(r.Text, "one ");
  EXPECT_TRUE(dv::isCanceled(r.Err.error()));

  script(R"({"completions": [{"pieces": ["one ", "two"], "die_after": 1}]})");
  r = rt_->ChatStream(dv::Context::background(), {{"user", "q"}}, 0.2, nullptr);
  EXPECT_EQ(r.Text, "one ");
  EXPECT_FALSE(r.ok());
}

TEST_F(ServerEnv, DetachedChatIsNotRunning) {
  auto rt = Runtime::New(testConfig());
  auto r = rt->ChatOnce(dv::Context::background(), {{"user", "q"}}, 0.2);
  EXPECT_TRUE(dv::isNotRunning(r.Err.error()));
  EXPECT_EQ(r.Err.message(), "the model engine is not running");
}

// One program of the two: a real process running runtime_helper.
class Helper {
 public:
  explicit Helper(const std::string& app) {
    dv::ProcessOptions o;
    o.argv = {DOVAREN_RUNTIME_HELPER, app};
    o.in = dv::Stdio::kPipe;
    o.out = dv::Stdio::kPipe;
    proc_ = std::move(dv::Process::start(o).value());
  }
  std::string ask(const std::string& line) {
    std::string l = line + "\n";
    (void)!::write(proc_->stdinFd(), l.data(), l.size());
    return readLine();
  }
  std::string readLine() {
    std::string out;
    char c;
    while (::read(proc_->stdoutFd(), &c, 1) == 1 && c != '\n') out += c;
    return out;
  }
  dv::Process& proc() { return *proc_; }

 private:
  std::unique_ptr<dv::Process> proc_;
};

int pidOf(const std::string& answer) { return std::stoi(answer.substr(answer.find(' ') + 1)); }

TEST_F(ServerEnv, TwoProgramsShareOneServerAndNothingOutlivesThem) {
  Helper a("app-a"), b("app-b");
  std::string first = a.ask("ensure");
  ASSERT_EQ(first.rfind("owner ", 0), 0u) << first;
  std::string second = b.ask("ensure");
  ASSERT_EQ(second, "attached " + std::to_string(pidOf(first)));
  auto children = log("model-child");
  ASSERT_FALSE(children.empty());

  // The owner is killed outright: its server and the model's child go with it.
  a.proc().signalGroup(SIGKILL);
  (void)a.proc().wait(dv::Context::background());
  for (int i = 0; i < 300 && alive(pidOf(first)); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(alive(pidOf(first)));
  for (int i = 0; i < 300 && alive(children[0]["pid"].get<int>()); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(alive(children[0]["pid"].get<int>()));

  // The survivor starts a new server and owns it.
  std::string again = b.ask("ensure");
  ASSERT_EQ(again.rfind("owner ", 0), 0u) << again;
  int server = pidOf(again);
  EXPECT_NE(server, pidOf(first));
  b.proc().closeStdin();
  EXPECT_EQ(b.readLine(), "stopped");
  EXPECT_TRUE(b.proc().wait(dv::Context::background())->success());
  EXPECT_FALSE(alive(server));
  EXPECT_FALSE(readRegistry().second);
  for (const auto& c : log("model-child")) EXPECT_FALSE(alive(c["pid"].get<int>()));
}

}  // namespace
}  // namespace halvorine::engine
