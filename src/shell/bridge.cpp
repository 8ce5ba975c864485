#include "shell/bridge.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <cstring>
#include <string_view>

#include "platform/crypto.h"
#include "platform/embed.h"
#include "platform/env.h"

namespace dv {
namespace {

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

// Whether an Accept-Encoding header takes gzip: the token present and not refused with q=0.
bool acceptsGzip(const std::string& header) {
  size_t at = 0;
  while (at <= header.size()) {
    size_t end = header.find(',', at);
    if (end == std::string::npos) end = header.size();
    std::string item = header.substr(at, end - at);
    at = end + 1;
    item.erase(std::remove_if(item.begin(), item.end(), [](unsigned char c) { return std::isspace(c); }), item.end());
    std::transform(item.begin(), item.end(), item.begin(), [](unsigned char c) { return std::tolower(c); });
    size_t semi = item.find(';');
    std::string token = item.substr(0, semi);
    if (token != "gzip" && token != "x-gzip") continue;
    if (semi == std::string::npos) return true;
    std::string params = item.substr(semi + 1);
    if (params.rfind("q=", 0) != 0) return true;
    return std::strtod(params.c_str() + 2, nullptr) > 0;
  }
  return false;
}

std::string cookieValue(const httpd::Request& req, const std::string& name) {
  std::string header = req.header("cookie");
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

void sendError(httpd::Response& res, int status, const std::string& message) { res.error(status, message); }

// How deeply the JSON text nests its lists and objects, counted without parsing it, so
// that nothing recursive ever meets a body of a million "[".
size_t nesting(std::string_view text) {
  size_t depth = 0, most = 0;
  bool inString = false, escaped = false;
  for (char c : text) {
    if (inString) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      most = std::max(most, ++depth);
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return most;
}

bool validName(const std::string& s, const char* allowed) {
  return !s.empty() && s.find_first_not_of(allowed) == std::string::npos;
}

// One "bytes=a-b" range of a body of the given size, as [first, last]; false when the
// header asks for something else or nothing that exists.
bool byteRange(const std::string& header, size_t size, size_t& first, size_t& last) {
  if (header.rfind("bytes=", 0) != 0 || header.find(',') != std::string::npos || size == 0) return false;
  std::string spec = header.substr(6);
  size_t dash = spec.find('-');
  if (dash == std::string::npos) return false;
  std::string a = spec.substr(0, dash), b = spec.substr(dash + 1);
  auto num = [](const std::string& t, size_t& out) {
    if (t.empty() || t.size() > 18 || t.find_first_not_of("0123456789") != std::string::npos) return false;
    out = std::stoull(t);
    return true;
  };
  size_t x = 0, y = 0;
  if (a.empty()) {  // the last y bytes
    if (!num(b, y) || y == 0) return false;
    first = y >= size ? 0 : size - y;
    last = size - 1;
    return true;
  }
  if (!num(a, x) || x >= size) return false;
  first = x;
  last = b.empty() ? size - 1 : (num(b, y) && y >= x ? std::min(y, size - 1) : size);
  return last < size;
}

}  // namespace

std::string Bridge::randomHostName() { return "dv-" + randomHex(8) + ".localhost"; }

Bridge::Bridge(App& app, std::string hostName)
    : app_(app),
      host_(hostName.empty() ? randomHostName() : std::move(hostName)),
      cookie_("dovaren_" + randomHex(6)),
      server_(std::make_unique<httpd::Server>()),
      streams_(std::make_unique<httpd::EventStreams>()),
      secret_(randomHex(32)) {}

Bridge::~Bridge() { stop(); }

std::string Bridge::origin() const { return "http://" + host_ + ":" + std::to_string(port_); }

std::string Bridge::launchURL() const { return origin() + "/launch/" + secret_; }

bool Bridge::hostAllowed(const std::string& host) const {
  std::string h = host;
  for (char& c : h) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return h == host_ + ":" + std::to_string(port_);
}

Status Bridge::start(int preferredPort) {
  routes();
  auto port = server_->start(preferredPort);
  if (!port) return port.error();
  port_ = *port;
  return Status::ok();
}

void Bridge::stop() {
  streams_->closeAll();
  server_->stop();
}

void Bridge::deliver(const std::string& event, const Json& payload) {
  streams_->broadcast("data: " + Json{{"name", event}, {"payload", payload}}.dump() + "\n\n");
}

// ---- the handlers, one per route ----

// Every request: the Host must be this server's own address. For the API and the recordings
// also the secret and, for POSTs, a same-origin page.
bool Bridge::refused(Req req, Res res) {
  if (!hostAllowed(req.header("host"))) {
    sendError(res, 403, "this address is not served here");
    return true;
  }
  bool guarded = req.path.rfind("/api/", 0) == 0 || req.path.rfind("/narrations/", 0) == 0;
  if (!guarded) return false;
  if (!sameSecret(cookieValue(req, cookie_), secret_)) {
    sendError(res, 403, "this page was not opened by dovaren");
    return true;
  }
  if (req.method == "POST" && !sameOriginPost(req)) {
    sendError(res, 403, "calls from other pages are refused");
    return true;
  }
  return false;
}

bool Bridge::sameOriginPost(Req req) const {
  std::string origin = req.header("origin");
  std::string site = req.header("sec-fetch-site");
  bool originOk = origin.empty() || hostAllowed(origin.rfind("http://", 0) == 0 ? origin.substr(7) : "");
  return originOk && (site.empty() || site == "same-origin");
}

// GET /launch/<secret>: hands the page its secret as a cookie and sends it to the interface.
void Bridge::launch(Req req, Res res) {
  if (!sameSecret(req.rest, secret_)) {
    sendError(res, 403, "this page was not opened by dovaren");
    return;
  }
  res.setHeader("Set-Cookie", cookie_ + "=" + secret_ + "; Path=/; HttpOnly; SameSite=Strict");
  res.setHeader("Cache-Control", "no-store");
  res.setHeader("Location", "/");
  res.status = 302;
}

// POST /api/call/<Operation> with the JSON array of arguments.
void Bridge::callOperation(Req req, Res res) {
  const std::string& name = req.rest;
  if (!validName(name, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz")) {
    sendError(res, 404, "not found");
    return;
  }
  if (nesting(req.body) > 32) {
    sendError(res, 400, "the arguments of " + name + " are nested too deeply");
    return;
  }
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
  res.setContent(Json{{"result", *result}}.dump(), "application/json");
}

// GET /api/events: a stream of server-sent events, one per emit, until the page goes.
void Bridge::streamEvents(Req, Res res) {
  res.contentType = "text/event-stream";
  res.setHeader("Cache-Control", "no-store");
  res.stream = [this](int fd) { streams_->add(fd); };
}

// GET /narrations/<file>.mp3: a recording the program made (named by its record, a
// regular file), served with ranges so the player can seek, never cached. Only the part
// asked for is read.
void Bridge::serveRecording(Req req, Res res) {
  const std::string& name = req.rest;
  bool valid = validName(name, "abcdefghijklmnopqrstuvwxyz0123456789.-") && name.size() > 4 &&
               name.compare(name.size() - 4, 4, ".mp3") == 0;
  std::optional<std::string> path = valid ? app_.narrator().recordingPath(name) : std::nullopt;
  std::error_code ec;
  uint64_t size = path ? std::filesystem::file_size(*path, ec) : 0;
  if (!path || ec) {
    sendError(res, 404, "there is no such recording");
    return;
  }
  res.setHeader("Cache-Control", "no-store");
  res.setHeader("Accept-Ranges", "bytes");
  size_t first = 0, last = size ? size - 1 : 0;
  std::string range = req.header("range");
  bool partial = !range.empty();
  if (partial && !byteRange(range, size, first, last)) {
    res.setHeader("Content-Range", "bytes */" + std::to_string(size));
    sendError(res, 416, "that part of the recording does not exist");
    return;
  }
  std::string bytes(size ? last - first + 1 : 0, '\0');
  std::ifstream in(*path, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(first));
  if (!bytes.empty() && (!in.read(bytes.data(), static_cast<std::streamsize>(bytes.size())))) {
    sendError(res, 404, "there is no such recording");
    return;
  }
  if (partial) {
    res.status = 206;
    res.setHeader("Content-Range", "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
                                       std::to_string(size));
  }
  res.setContent(std::move(bytes), "audio/mpeg");
}

std::string jsonForScript(const Json& value) {
  std::string text = value.dump();
  std::string out;
  out.reserve(text.size() + 16);
  for (char c : text) {
    if (c == '<') out += "\\u003c";
    else out += c;
  }
  return out;
}

// The answers the first screen waits on (whether the companion is set up, the settings,
// the conversations and, once the library has been read, its counts and lists), written
// into the page for a reader whose page holds the secret, so the frame and the library's
// contents are drawn without round trips. Nothing here waits for the library; an answer
// left out or failed is asked for by the page as usual.
std::string Bridge::bootAnswers() {
  std::vector<const char*> ops = {"GetSetupInfo", "GetSettings", "ListConversations"};
  if (app_.library().loaded()) ops.insert(ops.end(), {"GetCorpusInfo", "ListCollections", "ListDocuments"});
  Json boot = Json::object();
  for (const char* op : ops) {
    auto answer = app_.call(op, Json::array());
    if (answer) boot[op] = std::move(*answer);
  }
  return jsonForScript(boot);
}

// GET anything else: the embedded interface. index.html learns that it runs inside dovaren
// before any of its scripts run.
void Bridge::serveInterface(Req req, Res res) {
  std::string path = req.path == "/" ? "/index.html" : req.path;
  auto data = path.find("..") == std::string::npos ? embed::file("frontend/dist" + path) : std::nullopt;
  if (!data) {
    sendError(res, 404, "not found");
    return;
  }
  if (path == "/index.html") {
    std::string html(*data);
    size_t head = html.find("<head>");
    // With DOVAREN_DEBUG the page also writes how fast its first screen came up.
    std::string flags = "window.__DOVAREN_BRIDGE__=true";
    if (!env::get("DOVAREN_DEBUG").value_or("").empty()) flags += ";window.__DOVAREN_DEBUG__=true";
    std::string added = "<script>" + flags + "</script>";
    // As data, not script: the page parses it when it first calls, far faster than running
    // it as a literal.
    if (sameSecret(cookieValue(req, cookie_), secret_))
      added += R"(<script type="application/json" id="dovaren-answers">)" + bootAnswers() + "</script>";
    if (head != std::string::npos) html.insert(head + 6, added);
    res.setHeader("Cache-Control", "no-store");
    res.setContent(html, "text/html; charset=utf-8");
    return;
  }
  res.setHeader("Cache-Control", path.rfind("/assets/", 0) == 0 ? "max-age=31536000, immutable" : "no-cache");
  // Text files have a gzip copy made at build time (path + ".gz"), sent to a page that
  // takes it; fonts and images are compressed already.
  auto packed = embed::file("frontend/dist" + path + ".gz");
  if (packed) res.setHeader("Vary", "Accept-Encoding");
  if (packed && acceptsGzip(req.header("accept-encoding"))) {
    res.setHeader("Content-Encoding", "gzip");
    res.setContent(std::string(*packed), contentType(path));
    return;
  }
  res.setContent(std::string(*data), contentType(path));
}

// One line per route: method, path prefix (exact or not), the largest body it takes, and
// its handler. The first route that fits is taken.
void Bridge::routes() {
  auto& svr = *server_;
  auto to = [this](void (Bridge::*h)(Req, Res)) { return [this, h](Req q, Res r) { (this->*h)(q, r); }; };
  svr.guard([this](Req q, Res r) { return refused(q, r); });
  svr.route("GET", "/launch/", false, 0, to(&Bridge::launch));
  // A call's largest body is its operation's (the operations table says which take more).
  svr.route("POST", "/api/call/", false, [this](Req q) { return app_.callBodyLimit(q.rest); },
            to(&Bridge::callOperation));
  svr.route("GET", "/api/events", true, 0, to(&Bridge::streamEvents));
  svr.route("GET", "/narrations/", false, 0, to(&Bridge::serveRecording));
  svr.route("GET", "/", false, 0, to(&Bridge::serveInterface));
}

}  // namespace dv
