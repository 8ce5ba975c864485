// Prints how long speech segmentation takes on the longest discourses of the real
// library, and how fast the bridge serves a recording, whole and in ranges (as a player
// seeking through it asks for it).
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <vector>

#include "bench_stats.h"
#include "app/app.h"
#include "app/corpus.h"
#include "app/narrate.h"
#include "bridge_client.h"
#include "shell/bridge.h"

namespace {

using dvbench::median;
using dvbench::ms;

using Clock = std::chrono::steady_clock;


class NoHost : public dv::ShellHost {
 public:
  void deliver(const std::string&, const dv::Json&) override {}
  dv::Result<std::string> saveDialog(const std::string&, const std::string&, const dv::FileFilter&) override { return std::string(); }
  dv::Status openURL(const std::string&) override { return dv::Status::ok(); }
  void quit() override {}
};

void segmentation() {
  auto corpus = dv::readCorpus(false).value();
  std::vector<const dv::Sutta*> suttas;
  for (const auto& s : corpus->suttas) suttas.push_back(&s);
  auto bytes = [](const dv::Sutta* s) {
    size_t n = 0;
    for (const auto& b : s->blocks) n += b.text.size();
    return n;
  };
  std::sort(suttas.begin(), suttas.end(), [&](auto* a, auto* b) { return bytes(a) > bytes(b); });
  std::printf("speech segmentation of the longest discourses' text, median of 9 runs\n");
  std::printf("%-12s %10s %9s %10s\n", "discourse", "bytes", "segments", "ms");
  for (size_t i = 0; i < 5 && i < suttas.size(); ++i) {
    auto paras = dv::suttaParagraphs(*suttas[i]);
    size_t segments = 0;
    double t = median(9, [&] { segments = dv::tellingSegments(paras).size(); });
    std::printf("%-12s %10zu %9zu %10.2f\n", suttas[i]->id.c_str(), bytes(suttas[i]), segments, t);
  }
}

void serving() {
  namespace stdfs = std::filesystem;
  std::string dir = (stdfs::temp_directory_path() / "dovaren-bench-XXXXXX").string();
  mkdtemp(dir.data());
  stdfs::create_directories(dir + "/narrations");
  const size_t size = 64u << 20;  // about an hour of speech
  {
    std::ofstream f(dir + "/narrations/mn10-1.mp3", std::ios::binary);
    std::string block(1 << 20, '\x55');
    for (size_t i = 0; i < size / block.size(); ++i) f.write(block.data(), static_cast<std::streamsize>(block.size()));
  }
  std::ofstream(dir + "/narrations/mn10.json") << R"({"id": "mn10", "file": "mn10-1.mp3", "seconds": 3600})";
  dv::AppOptions o;
  o.dataDir = dir;
  dv::App app(std::move(o));
  NoHost host;
  app.startup(dv::Context::background(), &host);
  dv::Bridge bridge(app);
  if (!bridge.start()) return;
  auto launch = bridge.launchURL();
  httplib::Client cli = dvtest::bridgeClient(launch);
  auto res = cli.Get(launch.substr(launch.find("/launch/")).c_str());
  std::string cookie = res ? res->get_header_value("Set-Cookie") : "";
  httplib::Headers h = {{"Cookie", cookie.substr(0, cookie.find(';'))}};

  double whole = median(5, [&] { (void)cli.Get("/narrations/mn10-1.mp3", h); });
  std::printf("\nthe recordings route, %zu MiB recording, median of 5 whole reads: %.1f ms, %.0f MiB/s\n",
              size >> 20, whole, static_cast<double>(size >> 20) / (whole / 1000));
  std::mt19937 rng(1);
  const int n = 500;
  auto a = Clock::now();
  size_t got = 0;
  for (int i = 0; i < n; ++i) {
    size_t from = rng() % (size - 65536);
    httplib::Headers r = h;
    r.emplace("Range", "bytes=" + std::to_string(from) + "-" + std::to_string(from + 65535));
    auto part = cli.Get("/narrations/mn10-1.mp3", r);
    if (part && part->status == 206) got += part->body.size();
  }
  double t = ms(Clock::now() - a);
  std::printf("%d range requests of 64 KiB at random places: %.2f ms each, %.0f MiB/s (%zu bytes)\n", n, t / n,
              static_cast<double>(got >> 20) / (t / 1000), got);
  bridge.stop();
  app.shutdown();
  stdfs::remove_all(dir);
}

}  // namespace

int main() {
  segmentation();
  serving();
}
