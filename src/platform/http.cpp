#include "platform/http.h"

#include <curl/curl.h>
#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>

namespace dv::http {
namespace {

// libcurl is loaded on the first request, not with the program: with the libraries it
// brings (GnuTLS, Kerberos, LDAP, SASL, SSH, ...) it is half of what the dynamic loader
// would otherwise map and initialise before the program's first line, and nothing at start
// needs it (the first update check comes seconds later). It is found by its soname, as
// the loader finds a linked library; the package depends on it by name.
constexpr const char* kCurlLibrary = "libcurl.so.4";

struct CurlLibrary {
  std::string error;  // why it could not be loaded; empty when loaded
  decltype(&::curl_global_init) global_init = nullptr;
  decltype(&::curl_easy_init) easy_init = nullptr;
  decltype(&::curl_easy_cleanup) easy_cleanup = nullptr;
  decltype(&::curl_easy_setopt) easy_setopt = nullptr;
  decltype(&::curl_easy_getinfo) easy_getinfo = nullptr;
  decltype(&::curl_easy_strerror) easy_strerror = nullptr;
  decltype(&::curl_multi_init) multi_init = nullptr;
  decltype(&::curl_multi_cleanup) multi_cleanup = nullptr;
  decltype(&::curl_multi_add_handle) multi_add_handle = nullptr;
  decltype(&::curl_multi_remove_handle) multi_remove_handle = nullptr;
  decltype(&::curl_multi_perform) multi_perform = nullptr;
  decltype(&::curl_multi_poll) multi_poll = nullptr;
  decltype(&::curl_multi_wakeup) multi_wakeup = nullptr;
  decltype(&::curl_multi_info_read) multi_info_read = nullptr;
  decltype(&::curl_slist_append) slist_append = nullptr;
  decltype(&::curl_slist_free_all) slist_free_all = nullptr;
};

const CurlLibrary& curlLibrary() {
  static const CurlLibrary* lib = [] {
    auto* l = new CurlLibrary();
    void* h = ::dlopen(kCurlLibrary, RTLD_NOW | RTLD_LOCAL);  // kept for the process's life
    if (!h) {
      const char* why = ::dlerror();
      l->error = why ? why : kCurlLibrary;
      return l;
    }
    bool complete = true;
    auto bind = [&](auto& fn, const char* name) {
      fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(::dlsym(h, name));
      if (!fn) complete = false;
    };
    bind(l->global_init, "curl_global_init");
    bind(l->easy_init, "curl_easy_init");
    bind(l->easy_cleanup, "curl_easy_cleanup");
    bind(l->easy_setopt, "curl_easy_setopt");
    bind(l->easy_getinfo, "curl_easy_getinfo");
    bind(l->easy_strerror, "curl_easy_strerror");
    bind(l->multi_init, "curl_multi_init");
    bind(l->multi_cleanup, "curl_multi_cleanup");
    bind(l->multi_add_handle, "curl_multi_add_handle");
    bind(l->multi_remove_handle, "curl_multi_remove_handle");
    bind(l->multi_perform, "curl_multi_perform");
    bind(l->multi_poll, "curl_multi_poll");
    bind(l->multi_wakeup, "curl_multi_wakeup");
    bind(l->multi_info_read, "curl_multi_info_read");
    bind(l->slist_append, "curl_slist_append");
    bind(l->slist_free_all, "curl_slist_free_all");
    if (!complete) l->error = std::string(kCurlLibrary) + " lacks a function this program uses";
    return l;
  }();
  return *lib;
}

// The loaded library; call only once curlLibrary().error has been checked.
const CurlLibrary& api() { return curlLibrary(); }

void globalInit() {
  static const bool done = [] { return api().global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; }();
  (void)done;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

std::string find(const std::vector<std::pair<std::string, std::string>>& h, std::string_view name) {
  for (const auto& [k, v] : h)
    if (k == name) return v;
  return "";
}

// One transfer's state, shared by the callbacks libcurl calls on this thread.
struct Transfer {
  CURL* easy = nullptr;
  const HeadersFunc* onHeaders = nullptr;
  const DataFunc* onData = nullptr;
  Response resp;
  std::vector<std::pair<std::string, std::string>> block;  // headers of the response now read
  bool inBlock = false;
  bool delivered = false;
  Status failure;  // a callback's error, which ends the transfer

  Status deliverHeaders() {
    if (delivered) return Status::ok();
    delivered = true;
    long code = 0;
    api().easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
    curl_off_t length = -1;
    api().easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    char* url = nullptr;
    api().easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &url);
    resp.status = static_cast<int>(code);
    resp.contentLength = length;
    resp.url = url ? url : "";
    resp.headers = block;
    return onHeaders && *onHeaders ? (*onHeaders)(resp) : Status::ok();
  }
};

size_t onHeaderLine(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  if (line.substr(0, 5) == "HTTP/") {
    // A new response begins: the previous one was a redirect (or an interim answer).
    if (t->inBlock) t->resp.hopHeaders.insert(t->resp.hopHeaders.end(), t->block.begin(), t->block.end());
    t->block.clear();
    t->inBlock = true;
    return line.size();
  }
  size_t colon = line.find(':');
  if (colon != std::string_view::npos)
    t->block.emplace_back(lower(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1))));
  return line.size();
}

size_t onBody(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * count;
  if (!t->failure) return 0;
  if (Status st = t->deliverHeaders(); !st) {
    t->failure = st;
    return 0;
  }
  if (t->onData && *t->onData) {
    if (Status st = (*t->onData)(std::string_view(data, n)); !st) {
      t->failure = st;
      return 0;
    }
  }
  return n;
}

// The bridge between a Context's cancel callback (which may run on any thread, even while
// the transfer is being torn down) and the multi handle it wakes.
struct Waker {
  std::mutex mu;
  CURLM* multi = nullptr;
  std::atomic<bool> cancelled{false};
  void wake() {
    cancelled = true;
    std::lock_guard<std::mutex> lock(mu);
    if (multi) api().multi_wakeup(multi);
  }
};

std::string joined(const std::vector<std::string>& v) {
  std::string out;
  for (const auto& s : v) out += (out.empty() ? "" : ",") + s;
  return out;
}

std::string describe(const Request& req, CURLcode code, const char* detail) {
  std::string text = detail && *detail ? detail : api().easy_strerror(code);
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return lower(req.method) + " " + req.url + ": " + text;
}

void configure(CURL* easy, const Request& req, curl_slist* headers, char* errbuf) {
  api().easy_setopt(easy, CURLOPT_URL, req.url.c_str());
  api().easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  api().easy_setopt(easy, CURLOPT_ERRORBUFFER, errbuf);
  std::string protocols = joined(req.protocols);
  api().easy_setopt(easy, CURLOPT_PROTOCOLS_STR, protocols.c_str());
  api().easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, protocols.c_str());
  api().easy_setopt(easy, CURLOPT_FOLLOWLOCATION, req.maxRedirects > 0 ? 1L : 0L);
  api().easy_setopt(easy, CURLOPT_MAXREDIRS, static_cast<long>(req.maxRedirects));
  api().easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(req.connectTimeout).count()));
  if (req.totalTimeout.count() > 0)
    api().easy_setopt(easy, CURLOPT_TIMEOUT_MS,
                     static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(req.totalTimeout).count()));
  api().easy_setopt(easy, CURLOPT_BUFFERSIZE, static_cast<long>(std::min<size_t>(req.bufferBytes, CURL_MAX_READ_SIZE)));
  api().easy_setopt(easy, CURLOPT_TCP_KEEPALIVE, 1L);
  api().easy_setopt(easy, CURLOPT_USERAGENT, "halvorine-core");
  if (req.method == "HEAD") {
    api().easy_setopt(easy, CURLOPT_NOBODY, 1L);
  } else if (req.method != "GET") {
    api().easy_setopt(easy, CURLOPT_CUSTOMREQUEST, req.method.c_str());
  }
  if (!req.body.empty() || req.method == "POST") {
    api().easy_setopt(easy, CURLOPT_POSTFIELDS, req.body.data());
    api().easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
  }
  api().easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
}

}  // namespace

std::string Response::header(std::string_view name) const { return find(headers, name); }
std::string Response::hopHeader(std::string_view name) const { return find(hopHeaders, name); }

Result<Response> stream(const Context& ctx, const Request& req, const HeadersFunc& onHeaders,
                        const DataFunc& onData) {
  if (Status st = ctx.err(); !st) return st.error();
  if (const std::string& why = curlLibrary().error; !why.empty())
    return Error("the HTTP library could not be loaded: " + why);
  globalInit();
  Transfer t;
  t.onHeaders = &onHeaders;
  t.onData = &onData;
  std::unique_ptr<CURL, decltype(api().easy_cleanup)> easy(api().easy_init(), api().easy_cleanup);
  std::unique_ptr<CURLM, decltype(api().multi_cleanup)> multi(api().multi_init(), api().multi_cleanup);
  if (!easy || !multi) return Error("could not start an HTTP request");
  t.easy = easy.get();
  curl_slist* list = api().slist_append(nullptr, "Expect:");
  for (const auto& [k, v] : req.headers) list = api().slist_append(list, (k + ": " + v).c_str());
  std::unique_ptr<curl_slist, decltype(api().slist_free_all)> headers(list, api().slist_free_all);
  char errbuf[CURL_ERROR_SIZE] = {0};
  configure(easy.get(), req, headers.get(), errbuf);
  api().easy_setopt(easy.get(), CURLOPT_HEADERFUNCTION, onHeaderLine);
  api().easy_setopt(easy.get(), CURLOPT_HEADERDATA, &t);
  api().easy_setopt(easy.get(), CURLOPT_WRITEFUNCTION, onBody);
  api().easy_setopt(easy.get(), CURLOPT_WRITEDATA, &t);

  auto waker = std::make_shared<Waker>();
  waker->multi = multi.get();
  api().multi_add_handle(multi.get(), easy.get());
  uint64_t reg = ctx.onCancel([waker] { waker->wake(); });
  int running = 1;
  CURLcode result = CURLE_OK;
  while (running && !waker->cancelled) {
    if (api().multi_perform(multi.get(), &running) != CURLM_OK) break;
    if (running) api().multi_poll(multi.get(), nullptr, 0, 1000, nullptr);
  }
  int queued;
  while (CURLMsg* msg = api().multi_info_read(multi.get(), &queued))
    if (msg->msg == CURLMSG_DONE) result = msg->data.result;
  ctx.removeOnCancel(reg);
  {
    std::lock_guard<std::mutex> lock(waker->mu);
    waker->multi = nullptr;
  }
  api().multi_remove_handle(multi.get(), easy.get());

  if (running || waker->cancelled) {
    if (Status st = ctx.err(); !st) return st.error();
  }
  if (running) return Error(describe(req, CURLE_RECV_ERROR, "the transfer stopped"));
  if (!t.failure) return t.failure.error();
  if (result != CURLE_OK) return Error(describe(req, result, errbuf));
  if (Status st = t.deliverHeaders(); !st) return st.error();
  return t.resp;
}

Result<std::pair<Response, std::string>> fetch(const Context& ctx, const Request& req,
                                                size_t maxBytes) {
  std::string body;
  auto resp = stream(ctx, req, nullptr, [&](std::string_view piece) -> Status {
    if (body.size() + piece.size() > maxBytes)
      return Error(req.url + ": the answer is larger than " + std::to_string(maxBytes) + " bytes");
    body.append(piece);
    return Status::ok();
  });
  if (!resp) return resp.error();
  return std::make_pair(std::move(*resp), std::move(body));
}

}  // namespace dv::http
