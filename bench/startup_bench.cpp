// The program's own start in --serve mode, run as a process: from the start to the launch
// address printed, and from the start to the library ready (the first answered library
// call, GetCorpusInfo, which waits for the one load), the processor time of the run (which
// a busy machine does not inflate as it does the wall times) and the shared objects the
// program has loaded by then. Median and best of several runs, each with a fresh user-data
// folder. Usage: startup_bench [path of dovaren] [runs]
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <httplib.h>

#include "bridge_client.h"
#include "platform/process.h"

using Clock = std::chrono::steady_clock;

namespace {

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Processor time of the reaped children. On a loaded machine the wall times above grow
// with the neighbours; this figure does not (the program is idle once it has answered).
double childCpuMs() {
  struct rusage ru;
  ::getrusage(RUSAGE_CHILDREN, &ru);
  return (ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1e3 + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e3;
}

// The shared objects mapped into the process (the dynamic loader's own included).
double sharedObjects(pid_t pid) {
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  std::set<std::string> objects;
  for (std::string line; std::getline(maps, line);) {
    size_t slash = line.find('/');
    if (slash == std::string::npos) continue;
    std::string path = line.substr(slash);
    std::string name = path.substr(path.rfind('/') + 1);
    size_t so = name.find(".so");
    if (so != std::string::npos && (so + 3 == name.size() || name[so + 3] == '.')) objects.insert(path);
  }
  return static_cast<double>(objects.size());
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  std::string bin = argc > 1 ? argv[1] : DOVAREN_BINARY;
  int runs = argc > 2 ? std::atoi(argv[2]) : 9;
  std::vector<double> address, ready, cpu, objects;
  for (int i = 0; i < runs; ++i) {
    char tmpl[] = "/tmp/startup-bench-XXXXXX";
    std::string dir = ::mkdtemp(tmpl);
    dv::ProcessOptions o;
    o.argv = {bin, "--serve"};
    o.env = {{"DOVAREN_CONFIG_DIR", dir}, {"HALVORINE_HOME", dir + "/home"}, {"HALVORINE_NO_UPDATE_CHECK", "1"}};
    o.out = dv::Stdio::kPipe;
    o.err = dv::Stdio::kTail;
    double cpu0 = childCpuMs();
    auto t0 = Clock::now();
    auto p = dv::Process::start(o);
    if (!p) {
      std::fprintf(stderr, "could not start %s\n", bin.c_str());
      return 1;
    }
    std::string line;
    char c;
    while (::read((*p)->stdoutFd(), &c, 1) == 1 && c != '\n') line += c;
    auto tAddress = Clock::now();
    // http://<name>.localhost:<port>/launch/<secret>: reached on loopback, by its name.
    size_t at = line.find("/launch/");
    size_t colon = line.find(':', 7);
    if (line.rfind("http://", 0) != 0 || at == std::string::npos || colon == std::string::npos || colon > at) {
      std::fprintf(stderr, "no launch address: %s\n", (*p)->tail().c_str());
      return 1;
    }
    httplib::Client cli = dvtest::bridgeClient(line);
    cli.set_read_timeout(std::chrono::seconds(120));  // the call waits for the library
    auto launch = cli.Get(line.substr(at));
    std::string cookie = launch ? launch->get_header_value("Set-Cookie") : "";
    cookie = cookie.substr(0, cookie.find(';'));
    auto info = cli.Post("/api/call/GetCorpusInfo", {{"Cookie", cookie}}, "[]", "application/json");
    auto tReady = Clock::now();
    if (!info || info->body.find("\"suttas\"") == std::string::npos) {
      std::fprintf(stderr, "GetCorpusInfo did not answer: %s\n", info ? info->body.c_str() : "no answer");
      return 1;
    }
    objects.push_back(sharedObjects((*p)->pid()));
    address.push_back(ms(tAddress - t0));
    ready.push_back(ms(tReady - t0));
    (*p)->terminate(std::chrono::seconds(10));
    cpu.push_back(childCpuMs() - cpu0);
    std::filesystem::remove_all(dir);
  }
  std::printf("dovaren --serve, %d runs (median, best):\n"
              "  start -> launch address printed         %6.0f ms  %6.0f ms\n"
              "  start -> library ready (GetCorpusInfo)  %6.0f ms  %6.0f ms\n"
              "  processor time of the whole run         %6.0f ms  %6.0f ms\n"
              "  shared objects loaded                   %6.0f\n",
              runs, median(address), *std::min_element(address.begin(), address.end()), median(ready),
              *std::min_element(ready.begin(), ready.end()), median(cpu), *std::min_element(cpu.begin(), cpu.end()),
              median(objects));
  return 0;
}
