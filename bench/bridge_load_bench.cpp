// The bridge under load: the real program (dovaren --serve) answers a normal call
// (GetSettings) while 200 clients call as fast as they can, 1,000 idle connections wait and
// event streams open and close; then the peak resident memory while it takes the largest
// call it accepts. Prints figures; asserts nothing.
//
//   ninja -C build bridge_load_bench dovaren && build/bridge_load_bench [seconds]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench_stats.h"

namespace {

using dvbench::percentile;

using Clock = std::chrono::steady_clock;

int port = 0;
std::string host, cookie;

int connectTo() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  timeval tv{30, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  return fd;
}

bool sendAll(int fd, const std::string& s) {
  size_t off = 0;
  while (off < s.size()) {
    ssize_t n = ::send(fd, s.data() + off, s.size() - off, MSG_NOSIGNAL);
    if (n <= 0) return false;
    off += static_cast<size_t>(n);
  }
  return true;
}

// Reads one response with a Content-Length; gives its status, or 0 when the connection failed.
int readResponse(int fd, std::string* body = nullptr) {
  std::string buf;
  char chunk[8192];
  size_t end;
  while ((end = buf.find("\r\n\r\n")) == std::string::npos) {
    ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return 0;
    buf.append(chunk, static_cast<size_t>(n));
  }
  size_t cl = buf.find("Content-Length: ");
  size_t length = cl == std::string::npos ? 0 : std::stoul(buf.substr(cl + 16));
  while (buf.size() < end + 4 + length) {
    ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return 0;
    buf.append(chunk, static_cast<size_t>(n));
  }
  if (body) *body = buf.substr(end + 4, length);
  return std::atoi(buf.c_str() + 9);
}

std::string callRequest(const std::string& op, const std::string& body) {
  return "POST /api/call/" + op + " HTTP/1.1\r\nHost: " + host + "\r\nCookie: " + cookie +
         "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

long procStatus(pid_t pid, const char* field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::string(field).size());
  return -1;
}


}  // namespace

int main(int argc, char** argv) {
  int seconds = argc > 1 ? std::atoi(argv[1]) : 10;
  std::signal(SIGPIPE, SIG_IGN);
  rlimit files;
  getrlimit(RLIMIT_NOFILE, &files);
  files.rlim_cur = files.rlim_max;
  setrlimit(RLIMIT_NOFILE, &files);

  char config[] = "/tmp/dovaren-bench-XXXXXX";
  char cache[] = "/tmp/dovaren-bench-cache-XXXXXX";
  mkdtemp(config);
  mkdtemp(cache);
  int out[2];
  if (pipe(out) != 0) return 1;
  pid_t pid = fork();
  if (pid == 0) {
    setenv("DOVAREN_CONFIG_DIR", config, 1);
    setenv("XDG_CACHE_HOME", cache, 1);
    dup2(out[1], 1);
    close(out[0]);
    execl(DOVAREN_BINARY, "dovaren", "--serve", nullptr);
    _exit(127);
  }
  close(out[1]);
  std::string line;
  char c;
  while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
  size_t slash = line.find('/', 7);
  host = line.substr(7, slash - 7);
  port = std::atoi(host.c_str() + host.find(':') + 1);
  {
    int fd = connectTo();
    sendAll(fd, "GET " + line.substr(slash) + " HTTP/1.1\r\nHost: " + host + "\r\n\r\n");
    char buf[4096];
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    std::string resp(buf, n > 0 ? static_cast<size_t>(n) : 0);
    size_t sc = resp.find("Set-Cookie: ");
    cookie = resp.substr(sc + 12, resp.find(';', sc) - sc - 12);
    ::close(fd);
  }
  // The library loads in the background; a call that needs it waits for it.
  {
    int fd = connectTo();
    sendAll(fd, callRequest("GetCorpusInfo", "[]"));
    readResponse(fd);
    ::close(fd);
  }
  std::printf("dovaren --serve (pid %d) on %s; resident after start-up %ld kB\n", pid, host.c_str(),
              procStatus(pid, "VmRSS:"));

  // ---- memory under the largest accepted call ----
  std::string largest = "[[";
  while (largest.size() < (1 << 20) - 8) largest += "0,";
  largest += "0]]";
  auto resetPeak = [&] { std::ofstream(("/proc/" + std::to_string(pid) + "/clear_refs").c_str()) << "5"; };
  auto sendLargest = [&](int n) {
    std::vector<std::thread> ts;
    for (int i = 0; i < n; ++i)
      ts.emplace_back([&] {
        int fd = connectTo();
        sendAll(fd, callRequest("SaveSettings", largest));
        readResponse(fd);
        ::close(fd);
      });
    for (auto& t : ts) t.join();
  };
  long base = procStatus(pid, "VmRSS:");
  resetPeak();
  sendLargest(1);
  long peak1 = procStatus(pid, "VmHWM:");
  resetPeak();
  sendLargest(8);
  long peak8 = procStatus(pid, "VmHWM:");
  resetPeak();
  {
    // A refused 500 MB body: announced, never read.
    int fd = connectTo();
    sendAll(fd, "POST / HTTP/1.1\r\nHost: " + host + "\r\nContent-Length: 500000000\r\n\r\n");
    readResponse(fd);
    ::close(fd);
  }
  long peakRefused = procStatus(pid, "VmHWM:");
  std::printf("largest accepted call: %zu bytes (a JSON list of 524,287 numbers)\n", largest.size());
  std::printf("  resident before %ld kB; peak with one such call %ld kB (+%ld kB); with eight at once %ld kB (+%ld kB)\n",
              base, peak1, peak1 - base, peak8, peak8 - base);
  std::printf("  peak while a 500 MB body is announced and refused: %ld kB\n", peakRefused);

  // ---- latency under load ----
  std::vector<int> idle;
  for (int i = 0; i < 1000; ++i) {
    int fd = connectTo();
    if (fd >= 0) idle.push_back(fd);
  }
  std::atomic<bool> stop{false};
  std::atomic<long> streams{0}, streamFailures{0};
  std::vector<std::thread> churn;
  for (int i = 0; i < 4; ++i)
    churn.emplace_back([&] {
      while (!stop.load()) {
        int fd = connectTo();
        if (fd < 0 || !sendAll(fd, "GET /api/events HTTP/1.1\r\nHost: " + host + "\r\nCookie: " + cookie + "\r\n\r\n")) {
          ++streamFailures;
        } else {
          char buf[512];
          if (::recv(fd, buf, sizeof buf, 0) > 0) ++streams; else ++streamFailures;
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (fd >= 0) ::close(fd);
      }
    });
  std::mutex mu;
  std::vector<double> all;
  std::atomic<long> failures{0};
  long maxThreads = 0;
  std::vector<std::thread> clients;
  auto until = Clock::now() + std::chrono::seconds(seconds);
  for (int i = 0; i < 200; ++i)
    clients.emplace_back([&] {
      std::vector<double> mine;
      int fd = -1;
      std::string req = callRequest("GetSettings", "[]");
      while (Clock::now() < until) {
        if (fd < 0) fd = connectTo();
        auto t0 = Clock::now();
        if (fd < 0 || !sendAll(fd, req) || readResponse(fd) != 200) {
          ++failures;
          if (fd >= 0) ::close(fd);
          fd = -1;
          continue;
        }
        mine.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
      }
      if (fd >= 0) ::close(fd);
      std::lock_guard<std::mutex> lock(mu);
      all.insert(all.end(), mine.begin(), mine.end());
    });
  while (Clock::now() < until) {
    maxThreads = std::max(maxThreads, procStatus(pid, "Threads:"));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  for (auto& t : clients) t.join();
  stop = true;
  for (auto& t : churn) t.join();
  size_t calls = all.size();
  double p50 = percentile(all, 0.50), p95 = percentile(all, 0.95), p99 = percentile(all, 0.99);
  std::printf("GetSettings with 200 clients calling, %zu idle connections waiting, event streams churning (%d s):\n",
              idle.size(), seconds);
  std::printf("  %zu calls (%.0f per second), %ld failed; p50 %.2f ms, p95 %.2f ms, p99 %.2f ms\n", calls,
              calls / double(seconds), failures.load(), p50, p95, p99);
  std::printf("  %ld event streams opened and closed (%ld failed); at most %ld threads in the server; "
              "resident %ld kB, peak %ld kB\n",
              streams.load(), streamFailures.load(), maxThreads, procStatus(pid, "VmRSS:"), procStatus(pid, "VmHWM:"));
  for (int fd : idle) ::close(fd);

  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  std::string rm = std::string("rm -rf ") + config + " " + cache;
  if (std::system(rm.c_str()) != 0) return 1;
  return 0;
}
