// Reaching the bridge from a test or a benchmark as a browser does: on the loopback
// address, naming the bridge's own host, the only name it answers to.
#pragma once

#include <httplib.h>

#include <string>

namespace dvtest {

// A client for the bridge behind a launch address, "http://<name>:<port>/launch/<secret>"
// (the bridge's launchURL(), or the line --serve prints).
inline httplib::Client bridgeClient(const std::string& launchURL) {
  size_t start = launchURL.find("://");
  start = start == std::string::npos ? 0 : start + 3;
  std::string host = launchURL.substr(start, launchURL.find('/', start) - start);
  size_t colon = host.rfind(':');
  httplib::Client cli("127.0.0.1", colon == std::string::npos ? 80 : std::stoi(host.substr(colon + 1)));
  cli.set_default_headers({{"Host", host}});
  return cli;
}

}  // namespace dvtest
