#include "shell/bridge.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <filesystem>
#include <thread>

#include "test_util.h"

namespace {

// A ShellHost that hands events to the bridge, as the window and --serve do.
class TestHost : public dv::ShellHost {
 public:
  explicit TestHost(dv::Bridge& b) : bridge(b) {}
  void deliver(const std::string& e, const dv::Json& p) override { bridge.deliver(e, p); }
  dv::Result<std::string> saveDialog(const std::string&, const std::string&) override { return std::string(); }
  dv::Status openURL(const std::string&) override { return dv::Status::ok(); }
  void quit() override {}
  dv::Bridge& bridge;
};

// What an event stream has delivered so far, shared between the thread that reads the
// stream and the test.
class Received {
 public:
  Received& append(const char* data, size_t n) {
    std::lock_guard<std::mutex> lock(mu_);
    text_.append(data, n);
    cv_.notify_all();
    return *this;
  }
  bool contains(const std::string& s) {
    std::lock_guard<std::mutex> lock(mu_);
    return text_.find(s) != std::string::npos;
  }
  // Waits up to ms milliseconds for the text to satisfy pred.
  template <typename Pred>
  bool waitFor(Pred pred, int ms) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return pred(text_); });
  }
  std::string text() {
    std::lock_guard<std::mutex> lock(mu_);
    return text_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::string text_;
};

// An empty library, built through the library load's own indexing.
dv::Result<std::shared_ptr<dv::Corpus>> emptyLibrary() {
  auto c = std::make_shared<dv::Corpus>();
  dv::indexCorpus(*c);
  return c;
}

class BridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(bridge.start());
    cli = std::make_unique<httplib::Client>("127.0.0.1", bridge.port());
    auto launch = bridge.launchURL();
    auto res = cli->Get(launch.substr(launch.find("/launch/")));
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 302);
    std::string setCookie = res->get_header_value("Set-Cookie");
    EXPECT_NE(setCookie.find("HttpOnly"), std::string::npos);
    EXPECT_NE(setCookie.find("SameSite=Strict"), std::string::npos);
    cookie = setCookie.substr(0, setCookie.find(';'));
  }
  httplib::Headers withCookie(httplib::Headers h = {}) {
    h.emplace("Cookie", cookie);
    return h;
  }
  httplib::Result post(const std::string& op, const std::string& body, httplib::Headers h) {
    return cli->Post(("/api/call/" + op).c_str(), h, body, "application/json");
  }

  dvtest::TempDir dir;
  dv::App app{dv::AppOptions{dir.path(), emptyLibrary, nullptr}};
  dv::Bridge bridge{app};
  std::unique_ptr<httplib::Client> cli;
  std::string cookie;
};

TEST_F(BridgeTest, CallsRunWithTheSecretAndGiveResultsOrErrors) {
  auto res = post("SaveSettings", R"([{"theme":"light","fontSize":0,"measure":0}])", withCookie());
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  auto body = dv::parseJson(res->body);
  EXPECT_EQ((*body)["result"]["theme"], "light");
  EXPECT_EQ((*body)["result"]["fontSize"], 17);

  struct Case {
    std::string op, body, error;
  } cases[] = {
      {"NoSuchThing", "[]", "there is no operation named NoSuchThing"},
      {"GetSettings", "[1]", "GetSettings takes 0 arguments"},
      {"SaveSettings", "[]", "SaveSettings takes 1 argument"},
      {"SaveSettings", R"(["dark"])", "the arguments of SaveSettings are not valid"},
      {"SaveSettings", "[{", "the arguments of SaveSettings are not valid JSON"},
      {"SaveSettings", R"({"theme":"dark"})", "the arguments of SaveSettings must be a list"},
  };
  for (const auto& c : cases) {
    auto r = post(c.op, c.body, withCookie());
    ASSERT_TRUE(r);
    auto b = dv::parseJson(r->body);
    ASSERT_TRUE(b) << r->body;
    EXPECT_EQ((*b)["error"], c.error) << c.op << " " << c.body;
  }
}

TEST_F(BridgeTest, RefusedRequestsRunNothing) {
  std::string save = R"([{"theme":"dark","fontSize":20,"measure":0}])";
  std::string origin = "http://127.0.0.1:" + std::to_string(bridge.port());
  struct Case {
    const char* what;
    httplib::Headers headers;
  } cases[] = {
      {"no secret", {}},
      {"wrong secret", {{"Cookie", "dovaren_session=" + std::string(64, 'a')}}},
      {"foreign host", withCookie({{"Host", "evil.example:" + std::to_string(bridge.port())}})},
      {"cross-origin", withCookie({{"Origin", "http://evil.example"}})},
      {"cross-site fetch", withCookie({{"Origin", origin}, {"Sec-Fetch-Site", "cross-site"}})},
      {"opaque origin", withCookie({{"Origin", "null"}})},
  };
  for (const auto& c : cases) {
    auto r = post("SaveSettings", save, c.headers);
    ASSERT_TRUE(r) << c.what;
    EXPECT_EQ(r->status, 403) << c.what;
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "data.json"));
  // The interface itself is public; the events and recordings are not.
  EXPECT_EQ(cli->Get("/api/events")->status, 403);
  EXPECT_EQ(cli->Get("/narrations/x.mp3")->status, 403);
  EXPECT_EQ(cli->Get("/launch/" + std::string(64, '0'))->status, 403);
  auto same = post("SaveSettings", save, withCookie({{"Origin", origin}, {"Sec-Fetch-Site", "same-origin"}}));
  EXPECT_EQ(same->status, 200);
  EXPECT_TRUE(std::filesystem::exists(dir / "data.json"));
}

TEST_F(BridgeTest, EventsAfterStartupReachTheStream) {
  app.emit("engine:status", nullptr);  // before start-up: dropped
  TestHost host(bridge);
  app.startup(dv::Context::background(), &host);

  Received received;
  httplib::Client events("127.0.0.1", bridge.port());
  std::thread reader([&] {
    events.Get("/api/events", withCookie(), [&](const char* data, size_t n) {
      return !received.append(data, n).contains("update:status");  // stop after the second
    });
  });
  // Emit until the stream is open, then the second event.
  for (int i = 0; i < 100 && !received.waitFor([](const std::string& t) { return !t.empty(); }, 20); ++i)
    app.emit("ai:token", dv::Json{{"id", "chat-1"}, {"token", "Hel"}});
  app.emit("update:status", dv::Json{{"state", "idle"}});
  received.waitFor([](const std::string& t) { return t.find("update:status") != std::string::npos; }, 2000);
  reader.join();
  std::string got = received.text();
  EXPECT_EQ(got.find("engine:status"), std::string::npos);
  EXPECT_NE(got.find(R"(data: {"name":"ai:token","payload":{"id":"chat-1","token":"Hel"}})"), std::string::npos)
      << got;
  EXPECT_NE(got.find(R"("name":"update:status")"), std::string::npos);
}

TEST_F(BridgeTest, ServesTheInterfaceAndNoRecordingsYet) {
  auto index = cli->Get("/");
  ASSERT_TRUE(index);
  EXPECT_EQ(index->status, 200);
  EXPECT_NE(index->body.find("window.__DOVAREN_BRIDGE__=true"), std::string::npos);
  EXPECT_EQ(cli->Get("/narrations/a.mp3", withCookie())->status, 404);
  EXPECT_EQ(cli->Get("/../etc/passwd")->status, 404);
}

// The real program in --serve mode: prints its launch address, answers, and stops cleanly on
// SIGTERM.
TEST(ServeMode, PrintsTheLaunchAddressAndStopsOnSignal) {
  dvtest::TempDir dir;
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  pid_t pid = fork();
  if (pid == 0) {
    setenv("DOVAREN_CONFIG_DIR", dir.path().c_str(), 1);
    dup2(out[1], 1);
    close(out[0]);
    execl(DOVAREN_BINARY, "dovaren", "--serve", nullptr);
    _exit(127);
  }
  close(out[1]);
  std::string line;
  char c;
  while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
  close(out[0]);
  ASSERT_EQ(line.rfind("http://127.0.0.1:", 0), 0u) << line;
  int port = std::stoi(line.substr(17));
  httplib::Client cli("127.0.0.1", port);
  auto launch = cli.Get(line.substr(line.find("/launch/")));
  ASSERT_TRUE(launch);
  std::string cookie = launch->get_header_value("Set-Cookie");
  cookie = cookie.substr(0, cookie.find(';'));
  auto page = cli.Get("/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_NE(page->body.find("window.__DOVAREN_BRIDGE__=true"), std::string::npos);
  auto res = cli.Post("/api/call/GetSettings", {{"Cookie", cookie}}, "[]", "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body, R"({"result":{"theme":"system","fontSize":17.0,"measure":0}})");
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
