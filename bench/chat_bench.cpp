// The chat client against the stand-in llama-server on loopback: the time from a
// ChatStream call to its first streamed piece, the delay between a piece leaving the
// server and reaching the caller's callback (an upper bound of what the client adds),
// and the resident memory of an idle runtime attached to a server.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_stats.h"
#include "halvorine/engine/runtime.h"
#include "halvorine/engine/server.h"

namespace he = halvorine::engine;
namespace stdfs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

using dvbench::percentile;

long rssKiB() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return -1;
}

double wallNow() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}


// Processor time of this process (the client alone: the server is another process).
double cpuSeconds() {
  struct rusage ru;
  ::getrusage(RUSAGE_SELF, &ru);
  return ru.ru_utime.tv_sec + ru.ru_stime.tv_sec + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

void writeText(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

}  // namespace

int main() {
  char tmpl[] = "/tmp/chat-bench-XXXXXX";
  std::string home = ::mkdtemp(tmpl);
  stdfs::create_directories(home + "/bin");
  stdfs::create_directories(home + "/models");
  stdfs::copy_file(std::string(DOVAREN_SOURCE_DIR) + "/tests/fakes/fake-llama-server", home + "/bin/llama-server");
  writeText(home + "/models/tiny.gguf", "GGUF-weights");
  std::string script = home + "/script.json";
  ::setenv("HALVORINE_HOME", home.c_str(), 1);
  ::setenv("HALVORINE_BIN_DIR", (home + "/bin").c_str(), 1);
  ::setenv("FAKE_LLAMA_SCRIPT", script.c_str(), 1);
  ::setenv("HALVORINE_IDLE_UNLOAD_MIN", "0", 1);
  writeText(script, "{}");

  he::Config cfg;
  cfg.App = "chat-bench";
  cfg.family.Name = "Bench";
  cfg.family.Variants = {he::Variant{"tiny.gguf", "", "Tiny", 4, 0, 0}};
  long rssBefore = rssKiB();
  auto rt = he::Runtime::New(cfg);
  auto st = rt->Ensure(dv::Context::background(), nullptr);
  if (!st) {
    std::fprintf(stderr, "ensure: %s\n", st.message().c_str());
    return 1;
  }
  std::this_thread::sleep_for(std::chrono::seconds(3));  // a poll or two while idle
  long rssIdle = rssKiB();

  // First piece: many short calls.
  writeText(script, R"({"completions": [{"pieces": ["a", "b"]}]})");
  std::vector<double> firstMs;
  for (int i = 0; i < 50; ++i) {
    auto start = Clock::now();
    double first = -1;
    auto r = rt->ChatStream(dv::Context::background(), {{"user", "q"}}, 0.2, [&](const std::string&) {
      if (first < 0) first = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    });
    if (!r.ok()) {
      std::fprintf(stderr, "chat: %s\n", r.Err.message().c_str());
      return 1;
    }
    firstMs.push_back(first);
  }

  // Per-piece delay: pieces stamped with their send time, 1 ms apart so each is its own read.
  writeText(script, R"({"completions": [{"stamp_pieces": 2000, "piece_delay_ms": 1}]})");
  std::vector<double> delayMs;
  auto start = Clock::now();
  double cpuStart = cpuSeconds();
  auto r = rt->ChatStream(dv::Context::background(), {{"user", "q"}}, 0.2, [&](const std::string& piece) {
    delayMs.push_back((wallNow() - std::atof(piece.c_str())) * 1000);
  });
  double streamS = std::chrono::duration<double>(Clock::now() - start).count();
  double cpuPerPieceMs = (cpuSeconds() - cpuStart) * 1000 / 2000;
  if (!r.ok()) {
    std::fprintf(stderr, "chat: %s\n", r.Err.message().c_str());
    return 1;
  }

  std::printf("chat_bench: stand-in llama-server on 127.0.0.1 (Python; its own send time is included)\n");
  std::printf("  ChatStream call -> first piece      p50 %.2f ms   p95 %.2f ms   (%zu calls)\n",
              percentile(firstMs, 0.5), percentile(firstMs, 0.95), firstMs.size());
  std::printf("  piece sent -> callback (per piece)  p50 %.3f ms   p95 %.3f ms   max %.3f ms   (%zu pieces, target p95 <= 1 ms)\n",
              percentile(delayMs, 0.5), percentile(delayMs, 0.95), percentile(delayMs, 1.0), delayMs.size());
  std::printf("  client processor time per piece     %.4f ms (independent of the machine's load)\n", cpuPerPieceMs);
  std::printf("  pieces relayed per second           %.0f (server paced at 1 ms)\n", delayMs.size() / streamS);
  std::printf("  resident memory                     %ld KiB before, %ld KiB with an idle attached runtime (+%ld KiB)\n",
              rssBefore, rssIdle, rssIdle - rssBefore);
  rt->Stop();
  stdfs::remove_all(home);
  return 0;
}
