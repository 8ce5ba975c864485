// Starts the stand-in download host (tests/fakes/download_server.py) for one test.
#pragma once

#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/http.h"
#include "platform/json.h"
#include "platform/process.h"

namespace dvtest {

class DownloadServer {
 public:
  // packEngine: a release tag whose release-shaped archives of the stand-in llama-server
  // (and the listing with their digests) are written first.
  explicit DownloadServer(const std::string& dir, bool makeArchives = false, int slowMs = 0,
                          const std::string& packEngine = "") {
    dv::ProcessOptions o;
    o.argv = {"python3", std::string(DOVAREN_TEST_DIR) + "/fakes/download_server.py", "--dir", dir};
    if (makeArchives) o.argv.push_back("--make-archives");
    if (!packEngine.empty()) o.argv.insert(o.argv.end(), {"--pack-engine", packEngine});
    if (slowMs > 0) o.argv.insert(o.argv.end(), {"--slow-ms", std::to_string(slowMs)});
    o.out = dv::Stdio::kPipe;
    o.err = dv::Stdio::kTail;
    auto p = dv::Process::start(o);
    if (!p) return;
    proc_ = std::move(*p);
    std::string line;
    char c;
    while (::read(proc_->stdoutFd(), &c, 1) == 1 && c != '\n') line += c;
    port_ = line.empty() ? 0 : std::stoi(line);
  }
  ~DownloadServer() {
    if (proc_) proc_->terminate(std::chrono::seconds(2));
  }
  bool ok() const { return port_ > 0; }
  std::string why() const { return proc_ ? proc_->tail() : "python3 did not start"; }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::string url(const std::string& path) const { return base() + path; }

  // The requests the server has seen, oldest first (asking for them is not one).
  std::vector<dv::Json> log() const {
    dv::http::Request req;
    req.url = url("/_log");
    auto got = dv::http::fetch(dv::Context::background(), req);
    std::vector<dv::Json> out;
    if (!got) return out;
    size_t start = 0;
    const std::string& body = got->second;
    while (start < body.size()) {
      size_t end = body.find('\n', start);
      auto entry = dv::Json::parse(body.substr(start, end - start));
      if (entry["path"] != "/_log") out.push_back(entry);
      start = end + 1;
    }
    return out;
  }
  // The requests for one path.
  std::vector<dv::Json> requestsFor(const std::string& path) const {
    std::vector<dv::Json> out;
    for (auto& e : log())
      if (e["path"] == path) out.push_back(e);
    return out;
  }

 private:
  std::unique_ptr<dv::Process> proc_;
  int port_ = 0;
};

}  // namespace dvtest
