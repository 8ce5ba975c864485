#include "shell/http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>
#include <unordered_map>

#include "platform/json.h"

namespace dv::httpd {
namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kRequestTime = std::chrono::seconds(10);  // from a request's first byte to its last
// Covers a whole answer, counted from the start of its writing and not from each send.
constexpr auto kWriteTime = std::chrono::seconds(30);
constexpr auto kIdleTime = std::chrono::seconds(120);    // a keep-alive connection with nothing to say
// How often event streams with nothing queued get a comment frame.
constexpr auto kKeepAlive = std::chrono::seconds(15);

const char* reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 206: return "Partial Content";
    case 302: return "Found";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 411: return "Length Required";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 416: return "Range Not Satisfiable";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Unknown";
  }
}

void setNonBlocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Never negative, because poll takes a negative timeout as waiting forever.
int msLeft(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

// Waits until fd can be read (or written) or the deadline passes.
bool waitFor(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    pollfd p{fd, events, 0};
    int n = ::poll(&p, 1, msLeft(deadline));
    // An error or hang-up also counts as ready; the recv or send that follows reports it.
    if (n > 0) return true;
    if (n == 0) return false;
    // After a signal the wait goes on with the time that is left, so signals cannot stretch the
    // deadline.
    if (errno != EINTR) return false;
  }
}

// Sends everything or returns false. The socket is non-blocking, so a full send buffer shows as
// EAGAIN and is waited out until the deadline; a partial send goes on from off.
bool writeAll(int fd, const char* data, size_t size, Clock::time_point deadline) {
  size_t off = 0;
  while (off < size) {
    // Without MSG_NOSIGNAL, writing to a peer that has gone would raise SIGPIPE, which by default
    // ends the process.
    ssize_t n = ::send(fd, data + off, size - off, MSG_NOSIGNAL);
    if (n > 0) {
      off += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && waitFor(fd, POLLOUT, deadline)) continue;
    return false;
  }
  return true;
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Strips spaces and tabs only. For " close\t", a is 1 and b is 5, so five characters remain; a
// blank value gives "".
std::string trim(const std::string& s) {
  size_t a = s.find_first_not_of(" \t");
  if (a == std::string::npos) return "";
  size_t b = s.find_last_not_of(" \t");
  return s.substr(a, b - a + 1);
}

// Builds the status line and headers, up to and including the blank line. A stream has no length
// known beforehand, so it gets no Content-Length.
std::string head(const Response& res, bool keepAlive) {
  std::string h = "HTTP/1.1 " + std::to_string(res.status) + " " + reason(res.status) + "\r\n";
  if (!res.contentType.empty()) h += "Content-Type: " + res.contentType + "\r\n";
  for (const auto& [k, v] : res.headers) h += k + ": " + v + "\r\n";
  if (!res.stream) h += "Content-Length: " + std::to_string(res.body.size()) + "\r\n";
  h += keepAlive ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
  return h;
}

// Closes a connection whose peer may still be sending (a refused body, say): closing with
// unread data would reset the connection, and the peer might lose the answer before it has
// read it. So the sending side is shut first and what still comes is read briefly.
void lingerClose(int fd) {
  ::shutdown(fd, SHUT_WR);
  // Draining ends at the peer's close, after half a second or after 4 MB, whichever comes first,
  // so a peer that keeps sending cannot hold the worker.
  auto deadline = Clock::now() + std::chrono::milliseconds(500);
  char buf[16 << 10];
  size_t drained = 0;
  while (drained < (4u << 20) && waitFor(fd, POLLIN, deadline)) {
    ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) break;
    if (n > 0) drained += static_cast<size_t>(n);
  }
  ::close(fd);
}

// A short fixed answer written without waiting, for connections refused before a worker
// ever sees them.
void refuseNow(int fd, int status, const std::string& message) {
  Response res;
  res.error(status, message);
  std::string out = head(res, false) + res.body;
  (void)::send(fd, out.data(), out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  ::close(fd);
}

}  // namespace

// The name must be given in lower case, as serveOne stores names that way. A missing header and an
// empty one both give "".
std::string Request::header(const std::string& lowerName) const {
  auto it = headers.find(lowerName);
  return it == headers.end() ? std::string() : it->second;
}

void Response::error(int s, const std::string& message) {
  status = s;
  setContent(Json{{"error", message}}.dump(), "application/json");
}

// ---- Server ----

Server::~Server() { stop(); }

// Order matters, since serveOne takes the first route that fits: a catch-all such as "/" must come
// last for its method. Workers read routes_ without a lock, so nothing may be added once start has
// run.
void Server::route(const std::string& method, const std::string& prefix, bool exact, BodyLimit maxBody,
                   Handler handler) {
  routes_.push_back(Route{method, prefix, exact, maxBody, std::move(handler)});
}

// Returns the port really bound. Only one worker is made here; dispatch adds more when a request
// finds none idle.
Result<int> Server::start(int preferredPort) {
  auto bindTo = [&](int port) -> int {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, SOMAXCONN) != 0) {
      ::close(fd);
      return -1;
    }
    return fd;
  };
  if (preferredPort > 0) listenFd_ = bindTo(preferredPort);
  // Port 0 lets the system pick a free port, which getsockname then reads back.
  if (listenFd_ < 0) listenFd_ = bindTo(0);
  if (listenFd_ < 0) return Error("the interface's server could not listen on 127.0.0.1");
  sockaddr_in a{};
  socklen_t len = sizeof a;
  ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&a), &len);
  if (::pipe2(wakeFds_, O_CLOEXEC | O_NONBLOCK) != 0) return Error("the interface's server could not start");
  try {
    workers_.push_back(makeThread_([this] { workerLoop(); }));
    acceptor_ = std::thread([this] { acceptLoop(); });
  } catch (const std::system_error&) {
    // The worker may already be running when the acceptor's thread fails, so stop joins it before
    // the error is returned.
    stop();
    return Error("the interface's server could not start: no thread could be made");
  }
  return static_cast<int>(ntohs(a.sin_port));
}

// Only the first call does the work. The acceptor is joined before workers_ is walked, because
// dispatch, on that thread, can still add to it. The sockets left in the lists are closed once no
// thread uses them.
void Server::stop() {
  if (stopping_.exchange(true)) return;
  wake();
  if (acceptor_.joinable()) acceptor_.join();
  {
    // stopping_ is set outside mu_, so a worker could have tested it and not yet be asleep. Taking
    // the lock makes sure the notification comes after it has begun to wait.
    std::lock_guard<std::mutex> lock(mu_);
    cv_.notify_all();
  }
  for (auto& w : workers_)
    if (w.joinable()) w.join();
  for (int fd : queue_) ::close(fd);
  for (int fd : returned_) ::close(fd);
  queue_.clear();
  returned_.clear();
  if (listenFd_ >= 0) ::close(listenFd_);
  for (int& fd : wakeFds_)
    if (fd >= 0) ::close(fd), fd = -1;
  listenFd_ = -1;
}

void Server::wake() {
  // The pipe does not block: when it is full the write fails, but the bytes already in it wake the
  // poll just the same.
  if (wakeFds_[1] >= 0) (void)!::write(wakeFds_[1], "x", 1);
}

// The one thread that accepts connections and watches the idle ones; a connection goes to
// a worker only once it has something to read.
void Server::acceptLoop() {
  std::unordered_map<int, Clock::time_point> idle;
  std::vector<pollfd> fds;
  while (!stopping_.load()) {
    fds.clear();
    fds.push_back({wakeFds_[0], POLLIN, 0});
    fds.push_back({listenFd_, POLLIN, 0});
    for (const auto& [fd, since] : idle) fds.push_back({fd, POLLIN | POLLRDHUP, 0});
    // The timeout lets idle connections be checked for expiry about once a second even when
    // nothing happens.
    int n = ::poll(fds.data(), fds.size(), 1000);
    if (n < 0 && errno != EINTR) break;
    if (stopping_.load()) break;
    if (fds[0].revents) {
      char buf[256];
      // The pipe is emptied before returned_ is read. returnIdle adds its socket first and writes
      // its byte after, so a socket that misses this pass leaves a byte for the next.
      while (::read(wakeFds_[0], buf, sizeof buf) > 0) {
      }
      std::lock_guard<std::mutex> lock(mu_);
      // The idle time starts anew after each answered request.
      for (int fd : returned_) idle[fd] = Clock::now();
      returned_.clear();
    }
    for (size_t i = 2; i < fds.size(); ++i) {
      if (!fds[i].revents) continue;
      // Forgotten here before a worker gets it, or both threads would watch and perhaps close the
      // same socket.
      idle.erase(fds[i].fd);
      dispatch(fds[i].fd);
    }
    if (fds[1].revents) {
      for (;;) {
        int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) break;  // EAGAIN, or out of descriptors: the rest wait in the backlog
        // open_ counts connections that are idle, queued or being served; a stream leaves the
        // count when it is handed over.
        if (open_.load() >= kMaxConnections) {
          refuseNow(fd, 503, "dovaren is busy; try again in a moment");
          continue;
        }
        ++open_;
        idle[fd] = Clock::now();  // to a worker once it has something to say
      }
    }
    auto now = Clock::now();
    for (auto it = idle.begin(); it != idle.end();) {
      if (now - it->second > kIdleTime) {
        ::close(it->first);
        --open_;
        it = idle.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (const auto& [fd, since] : idle) ::close(fd);
}

// Queues a readable connection, or answers 503 when the queue is full. A worker is added only when
// none is idle and the pool is below kMaxWorkers.
void Server::dispatch(int fd) {
  std::lock_guard<std::mutex> lock(mu_);
  if (queue_.size() >= kMaxQueued) {
    --open_;
    refuseNow(fd, 503, "dovaren is busy; try again in a moment");
    return;
  }
  queue_.push_back(fd);
  if (idleWorkers_ == 0 && workers_.size() < static_cast<size_t>(kMaxWorkers)) {
    try {
      workers_.push_back(makeThread_([this] { workerLoop(); }));
    } catch (const std::system_error&) {
      // No thread could be made: the request waits for one of the workers there are.
    }
  }
  cv_.notify_one();
}

void Server::returnIdle(int fd) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    returned_.push_back(fd);
  }
  wake();
}

// Holds mu_ except while serving, so queue_ and idleWorkers_ change only under the lock. On
// stopping, it leaves without taking what is still queued.
void Server::workerLoop() {
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    ++idleWorkers_;
    cv_.wait(lock, [&] { return stopping_.load() || !queue_.empty(); });
    --idleWorkers_;
    if (stopping_.load()) return;
    int fd = queue_.front();
    queue_.pop_front();
    lock.unlock();
    ++busy_;
    After after = serveOne(fd);
    --busy_;
    if (after == After::kKeep && !stopping_.load()) {
      returnIdle(fd);
    } else {
      // A handed-over socket is not closed here, as it now belongs to the stream; a kept one is
      // closed at once when the server is stopping.
      if (after == After::kClose) lingerClose(fd);
      else if (after == After::kKeep) ::close(fd);
      --open_;
    }
    lock.lock();
  }
}

// Reads one request from fd, answers it, and says what becomes of the connection.
Server::After Server::serveOne(int fd) {
  auto deadline = Clock::now() + kRequestTime;
  std::string buf;
  size_t headerEnd = std::string::npos;
  Response res;
  // Writes the answer and decides the connection's fate. For a stream only the head is written
  // before res.stream takes the socket; if that write fails, the socket stays here and is closed.
  auto answer = [&](bool keepAlive) {
    std::string out = head(res, keepAlive);
    if (!res.stream) out += res.body;
    bool ok = writeAll(fd, out.data(), out.size(), Clock::now() + kWriteTime);
    if (ok && res.stream) {
      res.stream(fd);
      return After::kHandedOver;
    }
    return ok && keepAlive ? After::kKeep : After::kClose;
  };
  auto refuse = [&](int status, const std::string& message) {
    // Starting from a fresh Response drops whatever had been set before the refusal.
    res = Response{};
    res.error(status, message);
    return answer(false);
  };

  // The request line and headers, refused as soon as they outgrow their limits.
  char chunk[16 << 10];
  while (headerEnd == std::string::npos) {
    ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n == 0) return After::kClose;
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return After::kClose;
      // A connection that sent nothing is closed silently; one that stopped halfway gets a 408.
      if (!waitFor(fd, POLLIN, deadline)) return buf.empty() ? After::kClose : refuse(408, "the request took too long to arrive");
      continue;
    }
    // The blank line may be split between two reads: with "\r\n\r" already in buf and "\n"
    // arriving next, the search must step back three bytes to find it.
    size_t from = buf.size() >= 3 ? buf.size() - 3 : 0;
    buf.append(chunk, static_cast<size_t>(n));
    headerEnd = buf.find("\r\n\r\n", from);
    size_t lineEnd = buf.find("\r\n");
    if ((lineEnd == std::string::npos ? buf.size() : lineEnd) > kMaxRequestLine)
      return refuse(414, "the address of the request is too long");
    // Until the first line ends, lineEnd is npos and min makes the difference 0, so only the limit
    // on the request line applies.
    size_t headerBytes = (headerEnd == std::string::npos ? buf.size() : headerEnd) - std::min(lineEnd, buf.size());
    if (headerBytes > kMaxHeaderBytes) return refuse(431, "the request's headers are too large");
  }

  Request req;
  size_t lineEnd = buf.find("\r\n");
  {
    std::string line = buf.substr(0, lineEnd);
    // For "GET /a?b=1 HTTP/1.1", a is 3 and b is 10, giving the target "/a?b=1", the path "/a" and
    // the query "b=1". With a single space a equals b, and the request is refused.
    size_t a = line.find(' '), b = line.rfind(' ');
    if (a == std::string::npos || b == a || line.compare(b + 1, 7, "HTTP/1.") != 0)
      return refuse(400, "the request could not be understood");
    req.method = line.substr(0, a);
    std::string target = line.substr(a + 1, b - a - 1);
    size_t q = target.find('?');
    req.path = target.substr(0, q);
    if (q != std::string::npos) req.query = target.substr(q + 1);
    if (req.path.empty() || req.path[0] != '/') return refuse(400, "the request could not be understood");
    bool http10 = line.compare(b + 1, 8, "HTTP/1.0") == 0;
    size_t pos = lineEnd + 2, count = 0;
    while (pos < headerEnd) {
      size_t end = buf.find("\r\n", pos);
      std::string h = buf.substr(pos, end - pos);
      pos = end + 2;
      size_t colon = h.find(':');
      if (colon == std::string::npos || colon == 0) return refuse(400, "the request could not be understood");
      if (++count > kMaxHeaders) return refuse(431, "the request's headers are too large");
      req.headers.emplace(lower(h.substr(0, colon)), trim(h.substr(colon + 1)));
    }
    std::string conn = lower(req.header("connection"));
    // HTTP/1.0 closes unless asked to keep the connection, while 1.1 keeps it unless asked to
    // close.
    if (http10 && conn != "keep-alive") req.headers["connection"] = "close";
  }
  bool keepAlive = lower(req.header("connection")) != "close";
  std::string te = req.header("transfer-encoding");
  std::string cl = req.header("content-length");
  unsigned long long length = 0;
  if (!cl.empty()) {
    // Eighteen digits always fit in 64 bits, so stoull cannot overflow.
    if (cl.size() > 18 || cl.find_first_not_of("0123456789") != std::string::npos)
      return refuse(400, "the request could not be understood");
    length = std::stoull(cl);
  }
  size_t have = buf.size() - (headerEnd + 4);
  // An answer given before the body is read must close the connection, or the body's bytes would
  // be taken for the next request.
  bool bodyUnread = length > 0 || !te.empty();

  // The guard runs before routing and before the rest of the body is read, so a refused request
  // costs little.
  if (guard_ && guard_(req, res)) return answer(keepAlive && !bodyUnread);
  const Route* route = nullptr;
  for (const auto& r : routes_) {
    if (r.method != req.method) continue;
    if (r.exact ? req.path == r.prefix : req.path.rfind(r.prefix, 0) == 0) {
      route = &r;
      break;
    }
  }
  if (!route) {
    res.error(req.method == "GET" ? 404 : 405, req.method == "GET" ? "not found" : "this address takes no " + req.method);
    return answer(keepAlive && !bodyUnread);
  }
  // Chunked bodies are not decoded; only a body with a Content-Length is read.
  if (!te.empty()) return refuse(411, "a request body must say its length");
  // With the prefix "/api/call/", the path "/api/call/GetSettings" leaves "GetSettings". This must
  // be set before maxBody is called, since a limit may depend on it.
  req.rest = req.path.substr(route->prefix.size());
  size_t maxBody = route->maxBody(req);
  if (length > maxBody) {
    // A limit of 3145728 reads "3 MB" and one of 65536 reads "64 KB".
    std::string most = maxBody >= (1 << 20) ? std::to_string(maxBody >> 20) + " MB" : std::to_string(maxBody >> 10) + " KB";
    return refuse(413, maxBody == 0 ? "this address takes no request body"
                                    : "the request is too large: at most " + most + " here");
  }
  // Part of the body may have come along with the headers. If 100 bytes follow them and the length
  // is 40, the body takes 40 and the connection closes after the answer.
  req.body = buf.substr(headerEnd + 4, static_cast<size_t>(std::min<unsigned long long>(have, length)));
  if (have > length) keepAlive = false;  // pipelined requests are not kept
  while (req.body.size() < length) {
    // Never asks for more than this body still lacks, so nothing beyond it is consumed.
    ssize_t n = ::recv(fd, chunk, std::min(sizeof chunk, static_cast<size_t>(length - req.body.size())), 0);
    if (n == 0) return After::kClose;
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return After::kClose;
      if (!waitFor(fd, POLLIN, deadline)) return refuse(408, "the request took too long to arrive");
      continue;
    }
    req.body.append(chunk, static_cast<size_t>(n));
  }
  // An exception leaving a worker's thread would end the whole process, so a failing handler
  // becomes a 500 and its half-made answer is dropped.
  try {
    route->handler(req, res);
  } catch (const std::exception&) {
    res = Response{};
    res.error(500, "the request failed");
  }
  return answer(keepAlive);
}

// ---- EventStreams ----

EventStreams::EventStreams() {
  // The pipe must exist before the thread starts, as loop polls it from its first pass.
  if (::pipe2(wakeFds_, O_CLOEXEC | O_NONBLOCK) != 0) throw std::system_error(errno, std::generic_category());
  thread_ = std::thread([this] { loop(); });
}

// The thread is joined before the sockets and the pipe are closed, so loop cannot touch a closed
// descriptor; after that no lock is needed.
EventStreams::~EventStreams() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
  }
  wake();
  thread_.join();
  for (auto& s : streams_) ::close(s.fd);
  ::close(wakeFds_[0]);
  ::close(wakeFds_[1]);
}

void EventStreams::wake() { (void)!::write(wakeFds_[1], "x", 1); }

// Takes ownership of fd, which is closed when the page goes, on closeAll or in the destructor. The
// wake makes loop poll it without waiting for the timeout.
void EventStreams::add(int fd) {
  setNonBlocking(fd);
  {
    std::lock_guard<std::mutex> lock(mu_);
    streams_.push_back({fd, {}});
  }
  wake();
}

// Only appends to each stream's buffer; loop does the sending, so a slow page does not hold up the
// caller. With no streams open the frame is dropped.
void EventStreams::broadcast(const std::string& frame) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    for (auto& s : streams_) s.out += frame;
  }
  wake();
}

// The thread keeps running, so streams can still be added afterwards.
void EventStreams::closeAll() {
  std::lock_guard<std::mutex> lock(mu_);
  for (auto& s : streams_) ::close(s.fd);
  streams_.clear();
}

size_t EventStreams::size() {
  std::lock_guard<std::mutex> lock(mu_);
  return streams_.size();
}

// Each pass builds the poll list under the lock, waits without it, then reads, sends and removes
// streams under it again, so add and broadcast are not held up by the wait.
void EventStreams::loop() {
  std::vector<pollfd> fds;
  auto lastQuiet = Clock::now();
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (stopping_) return;
      // Streams with data waiting need no comment frame, as their own data keeps the connection
      // busy.
      if (Clock::now() - lastQuiet >= kKeepAlive) {
        for (auto& s : streams_)
          if (s.out.empty()) s.out = ": keep-alive\n\n";
        lastQuiet = Clock::now();
      }
      fds.clear();
      fds.push_back({wakeFds_[0], POLLIN, 0});
      // POLLOUT is asked for only when something is queued; an idle socket is nearly always
      // writable and would make poll return at once, over and over.
      for (auto& s : streams_)
        fds.push_back({s.fd, static_cast<short>(POLLIN | POLLRDHUP | (s.out.empty() ? 0 : POLLOUT)), 0});
    }
    int n = ::poll(fds.data(), fds.size(), msLeft(lastQuiet + kKeepAlive));
    if (n < 0 && errno != EINTR) return;
    if (fds[0].revents) {
      char buf[256];
      while (::read(wakeFds_[0], buf, sizeof buf) > 0) {
      }
    }
    std::lock_guard<std::mutex> lock(mu_);
    // Matched by descriptor and not by position, because streams_ may have changed during the
    // poll. A stream added since then has no entry and counts as having no events.
    std::unordered_map<int, short> ready;
    for (size_t i = 1; i < fds.size(); ++i) ready[fds[i].fd] = fds[i].revents;
    for (auto it = streams_.begin(); it != streams_.end();) {
      short ev = ready.count(it->fd) ? ready[it->fd] : 0;
      bool gone = (ev & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0;
      if (!gone && (ev & POLLIN)) {  // a page sends nothing on its stream but its going
        char buf[512];
        ssize_t r = ::recv(it->fd, buf, sizeof buf, MSG_DONTWAIT);
        gone = r == 0 || (r < 0 && errno != EAGAIN && errno != EINTR);
      }
      if (!gone && !it->out.empty()) {
        ssize_t w = ::send(it->fd, it->out.data(), it->out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        // What a partial send leaves stays at the front for the next pass, so frames arrive whole
        // and in order.
        if (w > 0) it->out.erase(0, static_cast<size_t>(w));
        // Measured after the send, so only what the page has not taken counts; one that falls more
        // than kMaxBacklog behind is dropped, which bounds the memory it can use.
        gone = (w < 0 && errno != EAGAIN && errno != EINTR) || it->out.size() > kMaxBacklog;
      }
      if (gone) {
        ::close(it->fd);
        it = streams_.erase(it);
      } else {
        ++it;
      }
    }
  }
}

}  // namespace dv::httpd
