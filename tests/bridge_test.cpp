/*
 * Drives the bridge over real HTTP on the loopback address and checks what it answers, what it
 * refuses and what it leaves behind. BridgeTest starts a bridge over an empty library in a
 * temporary folder, opens the launch address and keeps the cookie that later calls send. For
 * events, a small host passes what the application emits to the bridge, and a thread gathers the
 * stream into a locked text the test waits on. Limits and dropped connections are tried with raw
 * bytes on plain sockets, below the HTTP client. The last test runs the built program as a child
 * process.
 */
#include "shell/bridge.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sys/wait.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <filesystem>
#include <future>
#include <thread>

#include "platform/embed.h"
#include "platform/gzip.h"
#include "bridge_client.h"
#include "test_util.h"

namespace {

// A ShellHost that hands events to the bridge, as the window and --serve do.
class TestHost : public dv::ShellHost {
 public:
  explicit TestHost(dv::Bridge& b) : bridge(b) {}
  void deliver(const std::string& e, const dv::Json& p) override { bridge.deliver(e, p); }
  dv::Result<std::string> saveDialog(const std::string&, const std::string&, const dv::FileFilter&) override { return std::string(); }
  dv::Status openURL(const std::string&) override { return dv::Status::ok(); }
  void quit() override {}
  dv::Bridge& bridge;
};

// What an event stream has delivered so far, shared between the thread that reads the
// stream and the test.
class Received {
 public:
  // Returns itself so that the reader can add data and look for a word in one expression. The lock
  // is released on return, which the chained contains() needs, as it takes the same lock again.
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
    // pred runs with the lock held and is given the text directly. It must not call the other
    // methods of this class, which would wait for the same lock.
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

// Members are built in the order folder, application, bridge, and destroyed in reverse, so the
// bridge never outlives the application it refers to. The application is not started up here; the
// calls work without it, and the test that needs events starts it itself.
class BridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(bridge.start());
    // Made here and not with the other members because the port is known only once the bridge has
    // started.
    cli.emplace(dvtest::bridgeClient(bridge.launchURL()));
    auto launch = bridge.launchURL();
    auto res = cli->Get(launch.substr(launch.find("/launch/")));
    ASSERT_TRUE(res);
    // The client does not follow redirects unless told to, so the 302 itself is seen along with
    // the cookie it sets.
    ASSERT_EQ(res->status, 302);
    std::string setCookie = res->get_header_value("Set-Cookie");
    EXPECT_NE(setCookie.find("HttpOnly"), std::string::npos);
    EXPECT_NE(setCookie.find("SameSite=Strict"), std::string::npos);
    cookie = setCookie.substr(0, setCookie.find(';'));
  }
  // The Host value for requests written by hand; those sent through the client already carry it as
  // a default header.
  std::string host() { return bridge.hostName() + ":" + std::to_string(bridge.port()); }
  httplib::Headers withCookie(httplib::Headers h = {}) {
    h.emplace("Cookie", cookie);
    return h;
  }
  // Adds no cookie of its own: the caller passes the headers, so that a test of refusals can leave
  // the secret out or alter it.
  httplib::Result post(const std::string& op, const std::string& body, httplib::Headers h) {
    return cli->Post(("/api/call/" + op).c_str(), h, body, "application/json");
  }

  dvtest::TempDir dir;
  dv::App app{dv::AppOptions{dir.path(), emptyLibrary, nullptr}};
  dv::Bridge bridge{app};
  std::optional<httplib::Client> cli;
  std::string cookie;
};

TEST_F(BridgeTest, CallsRunWithTheSecretAndGiveResultsOrErrors) {
  // A font size of 0 is replaced by the default, so 17 comes back in its place.
  auto res = post("SaveSettings", R"([{"theme":"light","fontSize":0,"measure":0}])", withCookie());
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  auto body = dv::parseJson(res->body);
  EXPECT_EQ((*body)["result"]["theme"], "light");
  EXPECT_EQ((*body)["result"]["fontSize"], 17);

  // Each case fails at a different step: the name, the number of arguments, their type, the JSON
  // itself, and the list around them. ["dark"] is valid JSON of the wrong type, while [{ cannot be
  // parsed at all. The messages also show the singular and the plural of "argument".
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
  std::string origin = bridge.origin();
  std::string port = std::to_string(bridge.port());
  // Just the value after the equals sign, so that it can be sent under a cookie name the bridge
  // does not use.
  std::string secret = cookie.substr(cookie.find('=') + 1);
  // The first three cases lack a valid cookie. The others carry the right one and differ only in
  // Host, Origin or Sec-Fetch-Site, so it is that header which gets them refused. The cross-site
  // fetch even names the bridge's own origin.
  struct Case {
    const char* what;
    httplib::Headers headers;
  } cases[] = {
      {"no secret", {}},
      {"wrong secret", {{"Cookie", cookie.substr(0, cookie.find('=') + 1) + std::string(64, 'a')}}},
      {"the secret under another name", {{"Cookie", "dovaren_session=" + secret}}},
      {"foreign host", withCookie({{"Host", "evil.example:" + port}})},
      {"the loopback address", withCookie({{"Host", "127.0.0.1:" + port}})},
      {"plain localhost", withCookie({{"Host", "localhost:" + port}})},
      {"another instance's name", withCookie({{"Host", dv::Bridge::randomHostName() + ":" + port}})},
      {"cross-origin", withCookie({{"Origin", "http://evil.example"}})},
      {"cross-site fetch", withCookie({{"Origin", origin}, {"Sec-Fetch-Site", "cross-site"}})},
      {"opaque origin", withCookie({{"Origin", "null"}})},
  };
  for (const auto& c : cases) {
    auto r = post("SaveSettings", save, c.headers);
    ASSERT_TRUE(r) << c.what;
    EXPECT_EQ(r->status, 403) << c.what;
  }
  // Every case above tried to save settings, so a missing file shows that none of them ran. The
  // same call with proper headers creates it further down, which proves that the check would have
  // noticed.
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
  httplib::Client events = dvtest::bridgeClient(bridge.launchURL());
  // Returning false from the receiver ends the request, so the thread finishes by itself once
  // update:status has been seen.
  std::thread reader([&] {
    events.Get("/api/events", withCookie(), [&](const char* data, size_t n) {
      return !received.append(data, n).contains("update:status");  // stop after the second
    });
  });
  // Emit until the stream is open, then the second event.
  for (int i = 0; i < 100 && !received.waitFor([](const std::string& t) { return !t.empty(); }, 20); ++i)
    app.emit("ai:token", dv::Json{{"id", "chat-1"}, {"token", "Hel"}});
  // Sent once the stream is known to be open, since an event pushed before that is not kept. The
  // first event was repeated until something arrived, at most 100 times with waits of 20 ms.
  app.emit("update:status", dv::Json{{"state", "idle"}});
  received.waitFor([](const std::string& t) { return t.find("update:status") != std::string::npos; }, 2000);
  reader.join();
  std::string got = received.text();
  // The event emitted before start-up must not turn up later: it is dropped, not queued. An event
  // that does arrive is one data line holding its name and payload as compact JSON.
  EXPECT_EQ(got.find("engine:status"), std::string::npos);
  EXPECT_NE(got.find(R"(data: {"name":"ai:token","payload":{"id":"chat-1","token":"Hel"}})"), std::string::npos)
      << got;
  EXPECT_NE(got.find(R"("name":"update:status")"), std::string::npos);
}

// A page opened through the launch address finds the first screen's answers written into
// it, the same as the calls give; a page without the secret finds none.
TEST_F(BridgeTest, ThePageCarriesTheFirstScreensAnswersOnlyWithTheSecret) {
  // None of these values is a default, so finding them in the page shows that the stored settings
  // were written into it.
  ASSERT_TRUE(post("SaveSettings", R"([{"theme":"dark","fontSize":19,"measure":70}])", withCookie()));
  // Without this the page could be served while the library is still being read, and would then
  // lack the lists compared below.
  ASSERT_TRUE(post("GetCorpusInfo", "[]", withCookie()));  // the library has been read
  const std::string marker = R"(<script type="application/json" id="dovaren-answers">)";
  auto page = cli->Get("/", withCookie());
  ASSERT_TRUE(page);
  size_t at = page->body.find(marker);
  ASSERT_NE(at, std::string::npos) << page->body.substr(0, 400);
  size_t from = at + marker.size();
  // The answers run from the marker to the next closing tag. The search can stop at the first one
  // because the text written there has no "<" in it, which JsonForScript checks.
  auto boot = dv::parseJson(std::string_view(page->body).substr(from, page->body.find("</script>", from) - from));
  ASSERT_TRUE(boot);
  for (const char* op :
       {"GetSettings", "GetSetupInfo", "ListConversations", "GetCorpusInfo", "ListCollections", "ListDocuments"}) {
    ASSERT_TRUE(boot->contains(op)) << op;
    // Makes the same call over HTTP and compares it with the page, so the interface may use
    // either.
    auto called = dv::parseJson(post(op, "[]", withCookie())->body);
    EXPECT_EQ((*boot)[op], (*called)["result"]) << op;
  }
  EXPECT_EQ((*boot)["GetSettings"]["theme"], "dark");

  // Without the secret the page itself is still served, flag included, just without the answers. A
  // cookie that is one character too long counts as no secret.
  auto stranger = cli->Get("/");
  ASSERT_TRUE(stranger);
  EXPECT_NE(stranger->body.find("window.__DOVAREN_BRIDGE__=true"), std::string::npos);
  EXPECT_EQ(stranger->body.find("dovaren-answers"), std::string::npos);
  EXPECT_EQ(cli->Get("/", {{"Cookie", cookie + "x"}})->body.find("dovaren-answers"), std::string::npos);
}

// While the library is still being read the page is served at once, without its lists.
TEST(BridgeBoot, APageServedWhileTheLibraryIsReadDoesNotWaitForIt) {
  // Holds the library load back for as long as the test wants. The future is shared so that the
  // loader, a lambda that captures it by value, can be copied.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  dvtest::TempDir dir;
  dv::App app{dv::AppOptions{dir.path(), [released]() {
                               released.wait();
                               return emptyLibrary();
                             },
                             nullptr}};
  // The load is under way, and stuck, before the page is asked for.
  app.library().loadInBackground();
  dv::Bridge bridge{app};
  ASSERT_TRUE(bridge.start());
  httplib::Client cli = dvtest::bridgeClient(bridge.launchURL());
  auto launch = bridge.launchURL();
  auto res = cli.Get(launch.substr(launch.find("/launch/")));
  ASSERT_TRUE(res);
  std::string cookie = res->get_header_value("Set-Cookie");
  auto page = cli.Get("/", {{"Cookie", cookie.substr(0, cookie.find(';'))}});
  // The page has already been answered at this point, with the loader still waiting, which is what
  // the test is about. The loader is let go before the assertions, so a failing one does not leave
  // it waiting.
  release.set_value();
  ASSERT_TRUE(page);
  // The settings do not depend on the library and are in the page; the collections do, and are
  // left out instead of being given as empty.
  EXPECT_NE(page->body.find(R"("GetSettings":)"), std::string::npos);
  EXPECT_EQ(page->body.find(R"("ListCollections":)"), std::string::npos);
  bridge.stop();
}

TEST(JsonForScript, NoTextInItClosesTheScript) {
  dv::Json value{{"label", "</script><script>alert(1)</script><!--"}, {"n", 2}};
  // With no "<" in the text, neither a closing tag nor the start of a comment can appear in it.
  // Parsing gives back an equal value, so the character is escaped and not removed.
  std::string text = dv::jsonForScript(value);
  EXPECT_EQ(text.find('<'), std::string::npos) << text;
  EXPECT_EQ(*dv::parseJson(text), value);
}

TEST_F(BridgeTest, ServesTheInterfaceAndNoRecordingsYet) {
  auto index = cli->Get("/");
  ASSERT_TRUE(index);
  EXPECT_EQ(index->status, 200);
  EXPECT_NE(index->body.find("window.__DOVAREN_BRIDGE__=true"), std::string::npos);
  // With the cookie the answer is 404, because there is no such recording; without it the same
  // kind of address gives 403.
  EXPECT_EQ(cli->Get("/narrations/a.mp3", withCookie())->status, 404);
  EXPECT_EQ(cli->Get("/../etc/passwd")->status, 404);
}

// The interface's text files go out gzip-compressed to a page that takes it (their copy is
// made at build time), plainly to one that does not; either way the same bytes arrive, and
// the hashed assets may be kept for good.
TEST_F(BridgeTest, TextAssetsGoOutCompressedWhenThePageTakesIt) {
  // Ends up as the last script that has a compressed copy beside it. The size check in the loop
  // keeps the subtraction for the suffix from going below zero.
  std::string script;
  for (const auto& p : dv::embed::list("frontend/dist/assets/"))
    if (p.size() > 3 && p.compare(p.size() - 3, 3, ".js") == 0 && dv::embed::file(p + ".gz")) script = p;
  ASSERT_FALSE(script.empty()) << "the build made no gzip copy of a script";
  std::string plain(*dv::embed::file(script));
  // Drops the folder the files are embedded under: frontend/dist/assets/x.js is served as
  // /assets/x.js.
  std::string url = script.substr(std::string("frontend/dist").size());
  // The client would otherwise unpack the body by itself, and the test could not see the bytes as
  // they were sent.
  cli->set_decompress(false);
  // The encoding's name is matched whatever its case and wherever it stands in the list. A weight
  // of 0 means that the page refuses it, and a null pointer sends no such header. When br is
  // preferred gzip is still what goes out, as long as it is accepted.
  struct Case {
    const char* accept;
    bool gzip;
  } cases[] = {{"gzip, deflate, br", true}, {"br;q=1.0, GZIP;q=0.5", true}, {"identity", false},
               {"gzip;q=0", false}, {nullptr, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.accept ? c.accept : "(no Accept-Encoding)");
    httplib::Headers h;
    if (c.accept) h.emplace("Accept-Encoding", c.accept);
    auto res = cli->Get(url.c_str(), h);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->get_header_value("Content-Type"), "text/javascript; charset=utf-8");
    // Expected on the plain answer too, since a cache must not hand one form to a page that asked
    // for the other.
    EXPECT_EQ(res->get_header_value("Vary"), "Accept-Encoding");
    EXPECT_NE(res->get_header_value("Cache-Control").find("immutable"), std::string::npos);
    EXPECT_EQ(res->get_header_value("Content-Encoding"), c.gzip ? "gzip" : "");
    std::string body = res->body;
    if (c.gzip) {
      auto unpacked = dv::gunzip(body);
      ASSERT_TRUE(unpacked);
      body = *unpacked;
    }
    EXPECT_EQ(body, plain);
  }
}

// Sends raw bytes on a fresh connection and gives back what the server answers before it
// closes or goes quiet; a server that read a refused body first would take its time.
std::string rawExchange(int port, const std::string& request, size_t repeatBody = 0) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The empty text makes the caller's check of the answer fail, so a refused connection shows up
  // as a failed test.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return "";
  // A server that sends nothing for five seconds ends the receive loop below instead of blocking
  // the test.
  timeval tv{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  // Follows the request with 64 KB blocks up to repeatBody bytes. Sending stops early when the
  // server has closed or the socket's buffer is full, since a server that has already refused no
  // longer reads.
  std::string filler(64 << 10, 'h');
  for (size_t sent = 0; sent < repeatBody; sent += filler.size())
    if (::send(fd, filler.data(), filler.size(), MSG_NOSIGNAL | MSG_DONTWAIT) < 0) break;
  std::string got;
  char buf[4096];
  ssize_t n;
  while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) {
    got.append(buf, static_cast<size_t>(n));
    // The headers are enough for the callers. Stopping here is also what lets an event stream be
    // opened and dropped, as its body has no end.
    if (got.find("\r\n\r\n") != std::string::npos) break;
  }
  ::close(fd);
  return got;
}

// Oversized parts of a request are refused from their announced size or as soon as they
// outgrow their limit, before the rest is read; the texts are the system's own words.
TEST_F(BridgeTest, OversizedRequestsAreRefusedBeforeTheyAreRead) {
  // Raw requests have to bring their own Host and Cookie lines, as no client adds them.
  std::string h = "Host: " + host() + "\r\n";
  std::string c = "Cookie: " + cookie + "\r\n";
  std::string manyHeaders;
  for (int i = 0; i < 150; ++i) manyHeaders += "X-" + std::to_string(i) + ": 1\r\n";
  // The first two cases announce a size and send no body, so the refusal can come only from the
  // announced length. The endless header is fed in by the stream count, 8 MB of it, and the
  // endless address is never finished with a line end.
  struct Case {
    const char* what;
    std::string request;
    size_t stream;  // bytes of endless header that follow the request
    std::string status, words;
  } cases[] = {
      {"a call larger than a call can be",
       "POST /api/call/SaveSettings HTTP/1.1\r\n" + h + c + "Content-Length: 2000000\r\n\r\n", 0, "413",
       "the request is too large: at most 1 MB here"},
      {"a recording larger than a recording can be",
       "POST /api/call/Transcribe HTTP/1.1\r\n" + h + c + "Content-Length: 17000000\r\n\r\n", 0, "413",
       "the request is too large: at most 16 MB here"},
      {"a body for the page, without the secret", "POST / HTTP/1.1\r\n" + h + "Content-Length: 500000000\r\n\r\n", 0,
       "405", "this address takes no POST"},
      {"a body sent in chunks", "POST /api/call/GetSettings HTTP/1.1\r\n" + h + c + "Transfer-Encoding: chunked\r\n\r\n",
       0, "411", "a request body must say its length"},
      {"endless headers", "GET / HTTP/1.1\r\n" + h + "X-Big: ", 8 << 20, "431", "the request's headers are too large"},
      {"too many headers", "GET / HTTP/1.1\r\n" + h + manyHeaders + "\r\n", 0, "431",
       "the request's headers are too large"},
      {"an endless address", "GET /" + std::string(20000, 'a'), 0, "414", "the address of the request is too long"},
  };
  for (const auto& k : cases) {
    // The first 12 characters are the protocol and the status, as in "HTTP/1.1 413".
    std::string got = rawExchange(bridge.port(), k.request, k.stream);
    EXPECT_EQ(got.substr(0, 12), "HTTP/1.1 " + k.status) << k.what << ": " << got.substr(0, 200);
  }
  // The words of a refusal reach the interface as its error.
  auto big = post("SaveSettings", "[\"" + std::string(1100000, 'x') + "\"]", withCookie());
  ASSERT_TRUE(big);
  EXPECT_EQ(big->status, 413);
  EXPECT_EQ(dv::parseJson(big->body).value()["error"], "the request is too large: at most 1 MB here");
  // A dictated recording is the one call allowed more; it reaches its operation.
  auto recording = post("Transcribe", "[\"" + std::string(2 << 20, 'A') + "\"]", withCookie());
  // Two megabytes are over the limit that applies to SaveSettings and well under the 16 MB allowed
  // for Transcribe.
  ASSERT_TRUE(recording);
  EXPECT_EQ(recording->status, 200) << recording->body.substr(0, 200);

  // Texts no person types, and nesting no interface sends, are refused before any work.
  struct Arg {
    // The first two texts are one character over their limits of 1000 and 100000. The nested
    // brackets come to 400000 bytes, below the size limit, so it is their depth that is refused.
    std::string op, body, error;
  } args[] = {
      {"SearchLibrary", "[\"" + std::string(1001, 'q') + "\",10]",
       "a text given to SearchLibrary is too long: at most 1000 characters"},
      {"SaveSettings", R"([{"theme":")" + std::string(100001, 'd') + R"(","fontSize":17,"measure":0}])",
       "a text given to SaveSettings is too long: at most 100000 characters"},
      {"SaveSettings", std::string(200000, '[') + std::string(200000, ']'),
       "the arguments of SaveSettings are nested too deeply"},
  };
  for (const auto& a : args) {
    auto r = post(a.op, a.body, withCookie());
    ASSERT_TRUE(r) << a.op;
    EXPECT_EQ(dv::parseJson(r->body).value()["error"], a.error) << a.op;
  }
  // None of the refused calls to SaveSettings left anything on disk.
  EXPECT_FALSE(std::filesystem::exists(dir / "data.json"));
}

// A thousand connections that say nothing hold no thread, a page that goes takes its event
// stream with it at once, and calls are answered all the while.
TEST_F(BridgeTest, IdleConnectionsAndClosedStreamsHoldNothing) {
  // Both ends of these connections belong to this process, so they can take up to two thousand
  // descriptors, and the limit on open files has to allow for that.
  std::vector<int> idle;
  for (int i = 0; i < 1000; ++i) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(bridge.port()));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << i;
    idle.push_back(fd);
  }
  auto res = post("GetSettings", "[]", withCookie());
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);

  // Event streams opened and dropped: each is gone from the server as soon as its page is.
  for (int i = 0; i < 20; ++i) {
    // Returns as soon as the headers are in and closes the socket, just as a page that goes away
    // would.
    std::string got = rawExchange(bridge.port(), "GET /api/events HTTP/1.1\r\nHost: " + host() + "\r\nCookie: " + cookie + "\r\n\r\n");
    EXPECT_NE(got.find("text/event-stream"), std::string::npos) << got;
  }
  // The server notices a closed stream shortly after the fact, so the count is polled for about
  // two seconds at most.
  bool drained = false;
  for (int i = 0; i < 100 && !drained; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    drained = bridge.openEventStreams() == 0;
  }
  EXPECT_TRUE(drained) << bridge.openEventStreams() << " streams still open";
  for (int fd : idle) ::close(fd);
  EXPECT_EQ(post("GetSettings", "[]", withCookie())->status, 200);
}

// The real program in --serve mode: prints its launch address, answers, and stops cleanly on
// SIGTERM.
TEST(ServeMode, PrintsTheLaunchAddressAndStopsOnSignal) {
  // The child keeps its settings here, so the test neither reads nor changes those of the person
  // running it, and GetSettings below gives the defaults.
  dvtest::TempDir dir;
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  // The child sends its standard output into the pipe and becomes the program. If that fails it
  // leaves with _exit, which skips the exit handlers inherited from the test process.
  pid_t pid = fork();
  if (pid == 0) {
    setenv("DOVAREN_CONFIG_DIR", dir.path().c_str(), 1);
    dup2(out[1], 1);
    close(out[0]);
    execl(DOVAREN_BINARY, "dovaren", "--serve", nullptr);
    _exit(127);
  }
  // The parent has to close its copy of the writing end: otherwise the read below would wait for
  // ever if the child died without printing a line.
  close(out[1]);
  // Read byte by byte up to the line end. The read blocks until the program prints its address, so
  // no other wait for the server is needed.
  std::string line;
  char c;
  while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
  close(out[0]);
  ASSERT_EQ(line.rfind("http://dv-", 0), 0u) << line;
  size_t colon = line.find(':', 7);
  ASSERT_EQ(line.substr(colon - 10, 10), ".localhost") << line;
  httplib::Client cli = dvtest::bridgeClient(line);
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
  // Compared as a whole text, so the order of the fields and the form of the numbers count too:
  // the font size is written as 17.0 and the measure as 0.
  EXPECT_EQ(res->body, R"({"result":{"theme":"system","fontSize":17.0,"measure":0}})");
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  // True only if the program ended by itself; had the signal killed it, this would be false and
  // there would be no exit code to compare.
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
