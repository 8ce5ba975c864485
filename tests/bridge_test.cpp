#include "shell/bridge.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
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
  dvtest::ScopedEnv env{"DOVAREN_CONFIG_DIR", dir.path()};
  dv::App app;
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

  std::string received;
  std::atomic<bool> done{false};
  httplib::Client events("127.0.0.1", bridge.port());
  std::thread reader([&] {
    events.Get("/api/events", withCookie(), [&](const char* data, size_t n) {
      received.append(data, n);
      return received.find("update:status") == std::string::npos;  // stop after the second
    });
    done = true;
  });
  // Wait until the stream is open, then emit.
  for (int i = 0; i < 100 && received.empty(); ++i) {
    app.emit("ai:token", dv::Json{{"id", "chat-1"}, {"token", "Hel"}});
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  app.emit("update:status", dv::Json{{"state", "idle"}});
  for (int i = 0; i < 200 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  reader.join();
  EXPECT_EQ(received.find("engine:status"), std::string::npos);
  EXPECT_NE(received.find(R"(data: {"name":"ai:token","payload":{"id":"chat-1","token":"Hel"}})"),
            std::string::npos)
      << received;
  EXPECT_NE(received.find(R"("name":"update:status")"), std::string::npos);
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
