// Stopping the bridge while an operation is still running: the connection's thread must
// be done with the server and the application before either is destroyed. Stopping
// `dovaren --serve` while the page waited for the library crashed the program when the
// bridge gave up on such threads after a few seconds.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>

#include "shell/bridge.h"
#include "bridge_client.h"
#include "test_util.h"

namespace {

using namespace std::chrono_literals;

TEST(BridgeShutdown, StopWaitsForAnOperationStillRunning) {
  std::mutex mu;
  std::condition_variable cv;
  bool entered = false, released = false;
  // A library whose load goes on until the test lets it end.
  auto slowLibrary = [&]() -> dv::Result<std::shared_ptr<dv::Corpus>> {
    std::unique_lock<std::mutex> lock(mu);
    entered = true;
    cv.notify_all();
    cv.wait(lock, [&] { return released; });
    auto c = std::make_shared<dv::Corpus>();
    dv::indexCorpus(*c);
    return c;
  };
  dvtest::TempDir dir;
  auto app = std::make_unique<dv::App>(dv::AppOptions{dir.path(), slowLibrary, nullptr});
  auto bridge = std::make_unique<dv::Bridge>(*app);
  ASSERT_TRUE(bridge->start());
  std::string launch = bridge->launchURL();
  httplib::Client cli = dvtest::bridgeClient(launch);
  auto res = cli.Get(launch.substr(launch.find("/launch/")));
  ASSERT_TRUE(res);
  std::string cookie = res->get_header_value("Set-Cookie");
  cookie = cookie.substr(0, cookie.find(';'));

  auto call = std::async(std::launch::async, [&] {
    httplib::Client c = dvtest::bridgeClient(launch);
    c.set_read_timeout(60, 0);
    return c.Post("/api/call/GetCorpusInfo", {{"Cookie", cookie}}, "[]", "application/json");
  });
  {
    std::unique_lock<std::mutex> lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, 20s, [&] { return entered; }));
  }
  app->shutdown();
  auto stopped = std::async(std::launch::async, [&] { bridge->stop(); });
  // Longer than any grace a stop could give itself: it is still waiting for the call.
  EXPECT_EQ(stopped.wait_for(7s), std::future_status::timeout);
  {
    std::lock_guard<std::mutex> lock(mu);
    released = true;
    cv.notify_all();
  }
  ASSERT_EQ(stopped.wait_for(30s), std::future_status::ready);
  (void)call.get();
  // Nothing of the call is left to touch what goes now.
  bridge.reset();
  app.reset();
}

}  // namespace
