#include "shell/http_server.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <system_error>
#include <thread>
#include <vector>

namespace {

// When no more threads can be made, requests wait for the threads there are: all are
// answered, none ends the process.
TEST(HttpServer, WithoutThreadsToSpareRequestsWaitInsteadOfFailing) {
  std::atomic<int> made{0};
  dv::httpd::Server server([&](std::function<void()> fn) {
    if (++made > 2) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    return std::thread(std::move(fn));
  });
  std::atomic<int> running{0}, most{0};
  // The handlers hold their threads until every caller has come.
  std::atomic<bool> open{false};
  server.route("GET", "/slow", true, 0, [&](const dv::httpd::Request&, dv::httpd::Response& res) {
    int now = ++running;
    for (int m = most.load(); now > m && !most.compare_exchange_weak(m, now);) {
    }
    while (!open) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    --running;
    res.setContent("done", "text/plain");
  });
  auto port = server.start(0);
  ASSERT_TRUE(port);
  std::vector<std::thread> callers;
  std::atomic<int> answered{0};
  auto call = [&] {
    callers.emplace_back([&] {
      httplib::Client c("127.0.0.1", *port);
      c.set_read_timeout(20, 0);
      auto r = c.Get("/slow");
      if (r && r->status == 200 && r->body == "done") ++answered;
    });
  };
  auto until = [](auto done) {
    for (int i = 0; i < 2000 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return done();
  };
  // One caller at a time until both threads are held, so that the callers after them come
  // when no thread is free and the server must ask for one more than it can have. (Sent
  // together, they could all be queued before the second thread is busy, however slowly
  // that thread is scheduled.)
  call();
  bool bothHeld = until([&] { return running == 1; });
  call();
  bothHeld = bothHeld && until([&] { return running == 2; });
  for (int i = 0; i < 10; ++i) call();
  until([&] { return made >= 3; });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  open = true;
  for (auto& t : callers) t.join();
  EXPECT_TRUE(bothHeld);
  EXPECT_EQ(answered.load(), 12);
  EXPECT_GE(made.load(), 3);  // more were asked for than could be made
  EXPECT_LE(most.load(), 2);
  server.stop();
}

}  // namespace
