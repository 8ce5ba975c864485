// The bridge between the interface and App: an HTTP server on the loopback address that
// serves the embedded interface, runs operations (POST /api/call/<Operation>), streams
// events (GET /api/events) and serves narration recordings (/narrations/<file>.mp3).
//
// Only the page opened through the launch address may call: it receives a random secret as
// an HttpOnly, SameSite=Strict cookie, and every /api/ and /narrations/ request without it
// is refused. Requests for another Host (DNS rebinding) and cross-origin POSTs are refused
// too, and nothing listens beyond 127.0.0.1.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "app/app.h"

namespace httplib {
class Server;
struct Request;
struct Response;
class DataSink;
}

namespace dv {

class Bridge {
 public:
  // Serves recordings; returns the file's bytes or nothing (404).
  using RecordingHandler = std::function<std::optional<std::string>(const std::string& name)>;

  explicit Bridge(App& app);
  ~Bridge();

  // Binds 127.0.0.1 (the preferred port when free, else any) and starts serving on its own
  // threads. Returns the error when nothing could be bound.
  Status start(int preferredPort = 0);
  void stop();

  int port() const { return port_; }
  // The address that hands the page its secret, as http://127.0.0.1:PORT/launch/SECRET.
  std::string launchURL() const;
  std::string origin() const;

  // Queues an event for every open event stream.
  void deliver(const std::string& event, const Json& payload);
  void setRecordingHandler(RecordingHandler h) { recordings_ = std::move(h); }

 private:
  struct Subscriber {
    std::mutex mu;
    std::condition_variable cv;
    std::deque<std::string> queue;
    bool closed = false;
  };

  // Registers the handlers below, one per route.
  void routes();
  // The check before every route: answers and returns true when the request may not go on.
  bool refused(const httplib::Request& req, httplib::Response& res);
  void launch(const httplib::Request& req, httplib::Response& res);
  void callOperation(const httplib::Request& req, httplib::Response& res);
  void streamEvents(const httplib::Request& req, httplib::Response& res);
  void serveRecording(const httplib::Request& req, httplib::Response& res);
  void serveInterface(const httplib::Request& req, httplib::Response& res);
  static bool writeEvents(Subscriber& sub, httplib::DataSink& sink);

  bool hostAllowed(const std::string& host) const;
  bool sameOriginPost(const httplib::Request& req) const;

  App& app_;
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  std::string secret_;
  RecordingHandler recordings_;
  std::mutex subMu_;
  std::set<std::shared_ptr<Subscriber>> subs_;
};

}  // namespace dv
