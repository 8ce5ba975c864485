// The bridge between the interface and App: an HTTP server on the loopback address that
// serves the embedded interface, runs operations (POST /api/call/<Operation>), streams
// events (GET /api/events) and serves narration recordings (/narrations/<file>.mp3).
//
// Only the page opened through the launch address may call: it receives a random secret as
// an HttpOnly, SameSite=Strict cookie, and every /api/ and /narrations/ request without it
// is refused. The server answers only to a host name of its own, a random name under
// .localhost (which browsers resolve to the loopback address), and the cookie has a name of
// its own too: a browser sends a cookie to every port of the host that set it, so on
// 127.0.0.1 it would reach every other local server, and a second instance would replace
// it. Requests for another Host (DNS rebinding) and cross-origin POSTs are refused, and
// nothing listens beyond 127.0.0.1.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/app.h"

#include "shell/http_server.h"

namespace dv {

class Bridge {
 public:
  // hostName: the name the server answers to, under .localhost; by default a random one.
  explicit Bridge(App& app, std::string hostName = {});
  ~Bridge();

  // Binds 127.0.0.1 (the preferred port when free, else any) and starts serving on its own
  // threads. Returns the error when nothing could be bound.
  Status start(int preferredPort = 0);
  void stop();

  int port() const { return port_; }
  // The address that hands the page its secret, as http://NAME.localhost:PORT/launch/SECRET.
  std::string launchURL() const;
  std::string origin() const;
  const std::string& hostName() const { return host_; }
  // A new random host name under .localhost.
  static std::string randomHostName();
  // Before start: answer to this name instead. The window keeps one name across runs, as
  // its page's local storage belongs to the origin, host name included.
  void useHostName(std::string name) { host_ = std::move(name); }

  // Queues an event for every open event stream.
  void deliver(const std::string& event, const Json& payload);
  // How many event streams are open now.
  size_t openEventStreams() { return streams_->size(); }

 private:
  using Req = const httpd::Request&;
  using Res = httpd::Response&;

  // Registers the handlers below, one per route.
  void routes();
  // The check before every route: answers and returns true when the request may not go on.
  bool refused(Req req, Res res);
  void launch(Req req, Res res);
  void callOperation(Req req, Res res);
  void streamEvents(Req req, Res res);
  void serveRecording(Req req, Res res);
  void serveInterface(Req req, Res res);
  std::string bootAnswers();

  bool hostAllowed(const std::string& host) const;
  bool sameOriginPost(Req req) const;

  App& app_;
  std::string host_;
  std::string cookie_;
  std::unique_ptr<httpd::Server> server_;
  std::unique_ptr<httpd::EventStreams> streams_;
  int port_ = 0;
  std::string secret_;
};

// JSON to be written inside a page's script element: every '<' is escaped (a '<' can only
// stand inside a string), so no text in it can close the element or open a comment.
std::string jsonForScript(const Json& value);

}  // namespace dv
