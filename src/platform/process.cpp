#include "platform/process.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cstring>
#include <thread>

extern char** environ;

namespace dv {

Status startDetached(const std::vector<std::string>& argv) {
  if (argv.empty()) return Error("no program to start");
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid;
  int rc = posix_spawnp(&pid, argv[0].c_str(), nullptr, nullptr, args.data(), environ);
  if (rc != 0) return Error("could not start " + argv[0] + ": " + std::strerror(rc));
  std::thread([pid] {
    int status;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return Status::ok();
}

Status openWithDefault(const std::string& target) { return startDetached({"xdg-open", target}); }

}  // namespace dv
