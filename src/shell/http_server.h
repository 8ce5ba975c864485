// A small HTTP/1.1 server for the bridge, on the loopback address, with every resource
// bounded: the request line and header section have size limits and are refused (414,
// 431) before more is read; each route says how large a body it takes, and a larger one
// is refused (413) before it is read; requests are served by a pool of at most
// kMaxWorkers threads, and when a thread cannot be made the request waits for one that
// exists (or, with a full queue, gets 503); idle keep-alive connections wait in one poll
// set, not on threads; event streams are handed to EventStreams, which notices a closed
// page at once.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/error.h"

namespace dv::httpd {

struct Request {
  std::string method;
  std::string path;   // without the query
  std::string query;  // after "?", if any
  // Header names in lower case; a repeated header keeps its first value.
  std::map<std::string, std::string> headers;
  std::string body;
  // The part of the path after the route's prefix.
  std::string rest;

  std::string header(const std::string& lowerName) const;
};

struct Response {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string contentType;
  std::string body;
  // When set, the response is the start of an event stream: the status line and headers
  // are sent without a length, and the connection is handed to this function, which owns
  // it from then on.
  std::function<void(int fd)> stream;

  void setHeader(const std::string& name, const std::string& value) { headers.emplace_back(name, value); }
  void setContent(std::string b, std::string type) {
    body = std::move(b);
    contentType = std::move(type);
  }
  // {"error": message} with the status.
  void error(int status, const std::string& message);
};

class Server {
 public:
  using Handler = std::function<void(const Request&, Response&)>;
  // Runs before routing, once the headers are in and before any body is read; true means
  // the response is final.
  using Guard = std::function<bool(const Request&, Response&)>;

  static constexpr size_t kMaxRequestLine = 8 << 10;
  static constexpr size_t kMaxHeaderBytes = 32 << 10;
  static constexpr size_t kMaxHeaders = 100;
  static constexpr int kMaxWorkers = 48;
  static constexpr size_t kMaxQueued = 4096;
  static constexpr size_t kMaxConnections = 8192;

  // Makes the threads of the pool; it throws std::system_error, as std::thread does, when
  // the system has none to give.
  using ThreadMaker = std::function<std::thread(std::function<void()>)>;

  explicit Server(ThreadMaker makeThread = [](std::function<void()> fn) { return std::thread(std::move(fn)); })
      : makeThread_(std::move(makeThread)) {}
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // The largest body a request may carry, asked once its line and headers are in (rest
  // already set) and before any of its body is read.
  using BodyLimit = std::function<size_t(const Request&)>;

  // Adds a route: requests with this method whose path starts with prefix (or equals it,
  // when exact) go to handler, with bodies of at most maxBody bytes. The first route that
  // fits is taken.
  void route(const std::string& method, const std::string& prefix, bool exact, BodyLimit maxBody, Handler handler);
  void route(const std::string& method, const std::string& prefix, bool exact, size_t maxBody, Handler handler) {
    route(method, prefix, exact, [maxBody](const Request&) { return maxBody; }, std::move(handler));
  }
  void guard(Guard g) { guard_ = std::move(g); }

  // Binds 127.0.0.1 on the port, or any free port when it is 0 or taken; starts serving.
  Result<int> start(int preferredPort);
  void stop();

  // How many requests are being served now (for the benchmark's figures and tests).
  int busyWorkers() const { return busy_.load(); }

 private:
  struct Route {
    std::string method, prefix;
    bool exact;
    BodyLimit maxBody;
    Handler handler;
  };
  enum class After { kKeep, kClose, kHandedOver };

  void acceptLoop();
  void workerLoop();
  void dispatch(int fd);
  void returnIdle(int fd);
  After serveOne(int fd);
  void wake();

  ThreadMaker makeThread_;
  std::vector<Route> routes_;
  Guard guard_;
  int listenFd_ = -1;
  int wakeFds_[2] = {-1, -1};
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<int> queue_;           // connections with a request to read
  std::vector<int> returned_;       // connections back from a worker, to wait idle again
  std::vector<std::thread> workers_;
  int idleWorkers_ = 0;
  std::atomic<int> busy_{0};
  std::atomic<size_t> open_{0};
};

// The open event streams: frames are queued per stream and written by one thread, which
// also sees at once when a page has gone (its socket hangs up) and sends a comment every
// 15 s on an otherwise quiet stream.
class EventStreams {
 public:
  static constexpr size_t kMaxBacklog = 4 << 20;  // a page that reads nothing is dropped

  EventStreams();
  ~EventStreams();
  EventStreams(const EventStreams&) = delete;
  EventStreams& operator=(const EventStreams&) = delete;

  void add(int fd);
  void broadcast(const std::string& frame);
  void closeAll();
  size_t size();

 private:
  struct Stream {
    int fd;
    std::string out;
  };
  void loop();
  void wake();

  std::mutex mu_;
  std::vector<Stream> streams_;
  bool stopping_ = false;
  int wakeFds_[2] = {-1, -1};
  std::thread thread_;
};

}  // namespace dv::httpd
