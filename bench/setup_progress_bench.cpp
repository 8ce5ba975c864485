// "setup:progress" through the bridge: progress records pushed by the companion's setup
// callback (with the model's name hidden, as the interface receives them), delivered over
// the bridge's event stream to a connected page, on loopback. Prints the pieces delivered
// per second when pushed as fast as possible, and the delay from push to arrival at a
// steady pace (p50 and p95), with the processor time per piece.
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

#include "bench_stats.h"
#include "app/app.h"
#include "shell/bridge.h"
#include "shell/serve.h"

namespace he = halvorine::engine;
using Clock = std::chrono::steady_clock;

namespace {

using dvbench::percentile;

double cpuSeconds() {
  struct rusage ru;
  ::getrusage(RUSAGE_SELF, &ru);
  return ru.ru_utime.tv_sec + ru.ru_stime.tv_sec + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

int64_t nowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}


// A page's event stream: counts "setup:progress" frames and, for frames whose detail is a
// push time, the delay to arrival.
class Listener {
 public:
  Listener(int port, std::string cookie) : port_(port), cookie_(std::move(cookie)) {
    thread_ = std::thread([this] { run(); });
  }
  ~Listener() {
    stop_ = true;
    thread_.join();
  }
  size_t count() const { return count_.load(); }
  bool connected() const { return connected_.load(); }
  std::vector<double> delaysMs() {
    std::lock_guard<std::mutex> lock(mu_);
    return delays_;
  }
  void clearDelays() {
    std::lock_guard<std::mutex> lock(mu_);
    delays_.clear();
  }

 private:
  void run() {
    httplib::Client cli("127.0.0.1", port_);
    cli.set_read_timeout(std::chrono::seconds(30));
    httplib::Headers headers = {{"Cookie", cookie_}};
    cli.Get("/api/events", headers, [&](const char* data, size_t n) {
      connected_ = true;
      buffer_.append(data, n);
      size_t end;
      while ((end = buffer_.find("\n\n")) != std::string::npos) {
        frame(buffer_.substr(0, end));
        buffer_.erase(0, end + 2);
      }
      return !stop_.load();
    });
  }
  void frame(const std::string& f) {
    if (f.rfind("data: ", 0) != 0) return;
    auto j = dv::Json::parse(f.substr(6), nullptr, false);
    if (j.is_discarded() || j.value("name", "") != "setup:progress") return;
    std::string detail = j["payload"].value("detail", "");
    if (detail.rfind("t=", 0) == 0) {
      double ms = (nowNs() - std::atoll(detail.c_str() + 2)) / 1e6;
      std::lock_guard<std::mutex> lock(mu_);
      delays_.push_back(ms);
    }
    ++count_;
  }

  int port_;
  std::string cookie_;
  std::string buffer_;
  std::atomic<bool> stop_{false}, connected_{false};
  std::atomic<size_t> count_{0};
  std::mutex mu_;
  std::vector<double> delays_;
  std::thread thread_;
};

bool waitFor(const std::function<bool()>& done, std::chrono::seconds limit) {
  auto end = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace

int main() {
  char tmpl[] = "/tmp/setup-progress-bench-XXXXXX";
  std::string dir = ::mkdtemp(tmpl);
  ::setenv("HALVORINE_HOME", (dir + "/home").c_str(), 1);
  dv::AppOptions options;
  options.dataDir = dir + "/data";
  dv::App app(options);
  dv::Bridge bridge(app);
  if (auto st = bridge.start(); !st) {
    std::fprintf(stderr, "bridge: %s\n", st.message().c_str());
    return 1;
  }
  dv::ServeHost host(bridge);
  app.startup(dv::Context::background(), &host);

  httplib::Client cli("127.0.0.1", bridge.port());
  std::string launch = bridge.launchURL();
  auto res = cli.Get(launch.substr(launch.find("/launch/")));
  if (!res) return 1;
  std::string cookie = res->get_header_value("Set-Cookie");
  cookie = cookie.substr(0, cookie.find(';'));

  Listener page(bridge.port(), cookie);
  // Events before the page subscribes are not kept; send until one arrives.
  auto progress = app.models().setup().progressEvents();
  std::string label = "Downloading " + app.models().engine().Model().Label + " (one-time setup)";
  waitFor([&] {
    progress({"download", 0, label, "warm-up"});
    return page.count() > 0;
  }, std::chrono::seconds(10));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));

  // As fast as the setup can push them.
  const size_t burst = 50000;
  size_t before = page.count();
  double cpu0 = cpuSeconds();
  auto t0 = Clock::now();
  for (size_t i = 0; i < burst; ++i)
    progress({"download", static_cast<double>(i) / burst, label, "Qwen3.5-4B-Q4_K_M.gguf — 1.2 GB / 2.6 GB"});
  bool all = waitFor([&] { return page.count() >= before + burst; }, std::chrono::seconds(120));
  double secs = std::chrono::duration<double>(Clock::now() - t0).count();
  double cpu = cpuSeconds() - cpu0;
  size_t got = page.count() - before;
  std::printf("setup:progress burst: %zu pieces delivered%s in %.3f s: %.0f pieces/s to the page "
              "(%.1f us processor time per piece, bridge and page client in this process)\n",
              got, all ? "" : " (not all)", secs, got / secs, cpu / std::max<size_t>(got, 1) * 1e6);

  // At a steady pace, one every 2 ms (8x the download's own 250 ms rate limit, for
  // many samples): the delay from push to arrival.
  page.clearDelays();
  const int paced = 2000;
  for (int i = 0; i < paced; ++i) {
    progress({"download", 0.5, label, "t=" + std::to_string(nowNs())});
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  waitFor([&] { return page.delaysMs().size() >= static_cast<size_t>(paced); }, std::chrono::seconds(30));
  auto delays = page.delaysMs();
  std::printf("setup:progress paced (1 per 2 ms, %zu samples): push to page p50 %.3f ms, p95 %.3f ms\n",
              delays.size(), percentile(delays, 0.5), percentile(delays, 0.95));

  app.shutdown();
  bridge.stop();
  std::filesystem::remove_all(dir);
  return 0;
}
