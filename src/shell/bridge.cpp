#include "shell/bridge.h"

#include <httplib.h>

#include <cstring>

#include "platform/crypto.h"
#include "platform/embed.h"

namespace dv {
namespace {

constexpr const char* kCookie = "dovaren_session";

// One thread per connection: an operation may block for as long as its work takes (an
// answer streams for minutes), and event streams stay open for the life of the page, so a
// fixed pool would starve.
class ThreadPerConnection : public httplib::TaskQueue {
 public:
  void enqueue(std::function<void()> fn) override {
    {
      std::lock_guard<std::mutex> lock(mu_);
      ++running_;
    }
    std::thread([this, fn = std::move(fn)] {
      fn();
      std::lock_guard<std::mutex> lock(mu_);
      if (--running_ == 0) cv_.notify_all();
    }).detach();
  }
  // Waits for every connection to end. The server deletes this queue once shutdown
  // returns, and the application is destroyed after the server: a connection still running
  // then (an operation waiting for the library, say) would touch both after they are gone,
  // which crashed the program when it was stopped early. By now the application has been
  // shut down (its jobs cancelled) and the event streams closed, so what remains ends soon:
  // operations finish, idle keep-alive connections time out.
  void shutdown() override {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [this] { return running_ == 0; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int running_ = 0;
};

std::string contentType(const std::string& path) {
  auto ends = [&](const char* ext) {
    size_t n = strlen(ext);
    return path.size() >= n && path.compare(path.size() - n, n, ext) == 0;
  };
  if (ends(".html")) return "text/html; charset=utf-8";
  if (ends(".js") || ends(".mjs")) return "text/javascript; charset=utf-8";
  if (ends(".css")) return "text/css; charset=utf-8";
  if (ends(".json")) return "application/json";
  if (ends(".svg")) return "image/svg+xml";
  if (ends(".png")) return "image/png";
  if (ends(".woff2")) return "font/woff2";
  if (ends(".woff")) return "font/woff";
  if (ends(".ttf")) return "font/ttf";
  if (ends(".ico")) return "image/x-icon";
  if (ends(".mp3")) return "audio/mpeg";
  if (ends(".pdf")) return "application/pdf";
  return "application/octet-stream";
}

std::string cookieValue(const httplib::Request& req, const std::string& name) {
  std::string header = req.get_header_value("Cookie");
  size_t pos = 0;
  while (pos < header.size()) {
    size_t end = header.find(';', pos);
    if (end == std::string::npos) end = header.size();
    std::string part = header.substr(pos, end - pos);
    size_t a = part.find_first_not_of(' ');
    if (a != std::string::npos) part = part.substr(a);
    if (part.compare(0, name.size() + 1, name + "=") == 0) return part.substr(name.size() + 1);
    pos = end + 1;
  }
  return "";
}

// Compares secrets in time independent of where they differ.
bool sameSecret(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

void sendError(httplib::Response& res, int status, const std::string& message) {
  res.status = status;
  res.set_content(Json{{"error", message}}.dump(), "application/json");
}

}  // namespace

Bridge::Bridge(App& app) : app_(app), server_(std::make_unique<httplib::Server>()) {
  secret_ = randomHex(32);
}

Bridge::~Bridge() { stop(); }

std::string Bridge::origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::string Bridge::launchURL() const { return origin() + "/launch/" + secret_; }

bool Bridge::hostAllowed(const std::string& host) const {
  std::string p = std::to_string(port_);
  return host == "127.0.0.1:" + p || host == "localhost:" + p;
}

Status Bridge::start(int preferredPort) {
  server_->new_task_queue = [] { return new ThreadPerConnection(); };
  routes();
  if (preferredPort > 0 && server_->bind_to_port("127.0.0.1", preferredPort))
    port_ = preferredPort;
  else
    port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) return Error("the interface's server could not listen on 127.0.0.1");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  return Status::ok();
}

void Bridge::stop() {
  {
    std::lock_guard<std::mutex> lock(subMu_);
    for (auto& s : subs_) {
      std::lock_guard<std::mutex> l(s->mu);
      s->closed = true;
      s->cv.notify_all();
    }
  }
  if (server_->is_running()) server_->stop();
  if (thread_.joinable()) thread_.join();
}

void Bridge::deliver(const std::string& event, const Json& payload) {
  std::string frame = "data: " + Json{{"name", event}, {"payload", payload}}.dump() + "\n\n";
  std::lock_guard<std::mutex> lock(subMu_);
  for (auto& s : subs_) {
    std::lock_guard<std::mutex> l(s->mu);
    s->queue.push_back(frame);
    s->cv.notify_one();
  }
}

// ---- the handlers, one per route ----

// Every request: the Host must be this server's own address. For the API and the recordings
// also the secret and, for POSTs, a same-origin page.
bool Bridge::refused(const httplib::Request& req, httplib::Response& res) {
  if (!hostAllowed(req.get_header_value("Host"))) {
    sendError(res, 403, "this address is not served here");
    return true;
  }
  bool guarded = req.path.rfind("/api/", 0) == 0 || req.path.rfind("/narrations/", 0) == 0;
  if (!guarded) return false;
  if (!sameSecret(cookieValue(req, kCookie), secret_)) {
    sendError(res, 403, "this page was not opened by dovaren");
    return true;
  }
  if (req.method == "POST" && !sameOriginPost(req)) {
    sendError(res, 403, "calls from other pages are refused");
    return true;
  }
  return false;
}

bool Bridge::sameOriginPost(const httplib::Request& req) const {
  std::string origin = req.get_header_value("Origin");
  std::string site = req.get_header_value("Sec-Fetch-Site");
  bool originOk = origin.empty() || hostAllowed(origin.rfind("http://", 0) == 0 ? origin.substr(7) : "");
  return originOk && (site.empty() || site == "same-origin");
}

// GET /launch/<secret>: hands the page its secret as a cookie and sends it to the interface.
void Bridge::launch(const httplib::Request& req, httplib::Response& res) {
  if (!sameSecret(req.matches[1], secret_)) {
    sendError(res, 403, "this page was not opened by dovaren");
    return;
  }
  res.set_header("Set-Cookie", std::string(kCookie) + "=" + secret_ + "; Path=/; HttpOnly; SameSite=Strict");
  res.set_header("Cache-Control", "no-store");
  res.set_redirect("/");
}

// POST /api/call/<Operation> with the JSON array of arguments.
void Bridge::callOperation(const httplib::Request& req, httplib::Response& res) {
  std::string name = req.matches[1];
  auto args = parseJson(req.body.empty() ? std::string_view("[]") : std::string_view(req.body));
  if (!args) {
    sendError(res, 400, "the arguments of " + name + " are not valid JSON");
    return;
  }
  auto result = app_.call(name, *args);
  if (!result) {
    sendError(res, 200, result.error().message());
    return;
  }
  res.set_content(Json{{"result", *result}}.dump(), "application/json");
}

// GET /api/events: a stream of server-sent events, one per emit, until the page goes.
void Bridge::streamEvents(const httplib::Request&, httplib::Response& res) {
  auto sub = std::make_shared<Subscriber>();
  {
    std::lock_guard<std::mutex> lock(subMu_);
    subs_.insert(sub);
  }
  res.set_header("Cache-Control", "no-store");
  res.set_chunked_content_provider(
      "text/event-stream", [sub](size_t, httplib::DataSink& sink) { return writeEvents(*sub, sink); },
      [this, sub](bool) {
        std::lock_guard<std::mutex> lock(subMu_);
        subs_.erase(sub);
      });
}

// Writes the queued events of one stream; false ends the stream.
bool Bridge::writeEvents(Subscriber& sub, httplib::DataSink& sink) {
  std::unique_lock<std::mutex> lock(sub.mu);
  // A comment line every 15 s keeps the stream open and notices a closed page.
  sub.cv.wait_for(lock, std::chrono::seconds(15), [&] { return sub.closed || !sub.queue.empty(); });
  if (sub.closed) return false;
  if (sub.queue.empty()) return sink.write(": keep-alive\n\n", 14);
  while (!sub.queue.empty()) {
    std::string frame = std::move(sub.queue.front());
    sub.queue.pop_front();
    if (!sink.write(frame.data(), frame.size())) return false;
  }
  return true;
}

// GET /narrations/<file>.mp3
void Bridge::serveRecording(const httplib::Request& req, httplib::Response& res) {
  std::optional<std::string> bytes;
  if (recordings_) bytes = recordings_(req.matches[1]);
  if (!bytes) {
    sendError(res, 404, "there is no such recording");
    return;
  }
  res.set_content(std::move(*bytes), "audio/mpeg");
}

// GET anything else: the embedded interface. index.html learns that it runs inside dovaren
// before any of its scripts run.
void Bridge::serveInterface(const httplib::Request& req, httplib::Response& res) {
  std::string path = req.path == "/" ? "/index.html" : req.path;
  auto data = path.find("..") == std::string::npos ? embed::file("frontend/dist" + path) : std::nullopt;
  if (!data) {
    sendError(res, 404, "not found");
    return;
  }
  if (path == "/index.html") {
    std::string html(*data);
    size_t head = html.find("<head>");
    if (head != std::string::npos) html.insert(head + 6, "<script>window.__DOVAREN_BRIDGE__=true</script>");
    res.set_header("Cache-Control", "no-store");
    res.set_content(html, "text/html; charset=utf-8");
    return;
  }
  res.set_header("Cache-Control", path.rfind("/assets/", 0) == 0 ? "max-age=31536000, immutable" : "no-cache");
  res.set_content(std::string(*data), contentType(path));
}

void Bridge::routes() {
  using Req = const httplib::Request&;
  using Res = httplib::Response&;
  auto& svr = *server_;
  svr.set_pre_routing_handler([this](Req q, Res r) {
    return refused(q, r) ? httplib::Server::HandlerResponse::Handled : httplib::Server::HandlerResponse::Unhandled;
  });
  svr.Get(R"(/launch/([0-9a-f]+))", [this](Req q, Res r) { launch(q, r); });
  svr.Post(R"(/api/call/([A-Za-z]+))", [this](Req q, Res r) { callOperation(q, r); });
  svr.Get("/api/events", [this](Req q, Res r) { streamEvents(q, r); });
  svr.Get(R"(/narrations/([a-z0-9.-]+\.mp3))", [this](Req q, Res r) { serveRecording(q, r); });
  svr.Get(R"(/.*)", [this](Req q, Res r) { serveInterface(q, r); });
}

}  // namespace dv
