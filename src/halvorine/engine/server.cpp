#include "halvorine/engine/server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <thread>

#include "halvorine/engine/binaries.h"
#include "halvorine/engine/paths.h"
#include "platform/clock.h"
#include "platform/crypto.h"
#include "platform/filelock.h"
#include "platform/fs.h"
#include "platform/http.h"

namespace halvorine::engine {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;

std::string registry::base() const { return "http://127.0.0.1:" + std::to_string(Port); }

void to_json(dv::Json& j, const registry& r) {
  j = dv::Json{{"pid", r.PID},         {"port", r.Port},   {"key", r.Key},
               {"release", r.Release}, {"backend", r.Backend}, {"bin", r.Bin},
               {"owner", r.Owner},     {"ownerPid", r.OwnerPID}, {"startedAt", r.StartedAt}};
}

void from_json(const dv::Json& j, registry& r) {
  dv::expectObject(j);
  dv::readField(j, "pid", r.PID);
  dv::readField(j, "port", r.Port);
  dv::readField(j, "key", r.Key);
  dv::readField(j, "release", r.Release);
  dv::readField(j, "backend", r.Backend);
  dv::readField(j, "bin", r.Bin);
  dv::readField(j, "owner", r.Owner);
  dv::readField(j, "ownerPid", r.OwnerPID);
  dv::readField(j, "startedAt", r.StartedAt);
}

std::string registryPath() {
  auto run = runDir();
  return dv::fs::join(run ? *run : std::string("."), "server.json");
}

std::pair<registry, bool> readRegistry() {
  auto text = dv::fs::readFile(registryPath());
  if (!text) return {{}, false};
  auto j = dv::parseJson(*text);
  if (!j) return {{}, false};
  registry r;
  try {
    r = j->get<registry>();
  } catch (const std::exception&) {
    return {{}, false};
  }
  if (r.PID <= 0 || r.Port <= 0) return {{}, false};
  return {r, true};
}

dv::Status writeRegistry(const registry& r) {
  auto run = runDir();
  if (!run) return run.error();
  std::string path = registryPath();
  std::string tmp = path + ".tmp";
  std::string text = dv::indented(dv::Json(r));
  FILE* f = std::fopen(tmp.c_str(), "wb");
  if (!f) return dv::fs::sysError("open " + tmp, errno);
  ::fchmod(::fileno(f), 0600);
  bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  ok = (std::fflush(f) == 0) && ok;
  ok = (::fsync(::fileno(f)) == 0) && ok;
  int err = errno;
  std::fclose(f);
  if (!ok) {
    ::unlink(tmp.c_str());
    return dv::fs::sysError("write " + tmp, err);
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    err = errno;
    ::unlink(tmp.c_str());
    return dv::fs::sysError("rename " + tmp, err);
  }
  return {};
}

void clearRegistry() { ::unlink(registryPath().c_str()); }

dv::Status withLockUntil(const dv::Context& ctx, const std::function<dv::Status()>& action) {
  auto run = runDir();
  if (!run) return run.error();
  auto lock = dv::FileLock::acquire(ctx, dv::fs::join(*run, "server.lock"));
  if (!lock) return lock.error();
  dv::Status st = action();
  lock->release();
  return st;
}

dv::Status withLock(const std::function<dv::Status()>& action) {
  return withLockUntil(dv::Context::background(), action);
}

bool pidAlive(int pid) {
  if (pid <= 0) return false;
  if (::kill(pid, 0) != 0 && errno != EPERM) return false;
  // A zombie has ended; only its parent has not collected it yet.
  auto stat = dv::fs::readFile("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return true;
  size_t close = stat->rfind(')');
  if (close == std::string::npos || close + 2 >= stat->size()) return true;
  char state = (*stat)[close + 2];
  return state != 'Z' && state != 'X';
}

bool isRecordedServer(const registry& r) {
  if (!pidAlive(r.PID)) return false;
  auto cmd = dv::fs::readFile("/proc/" + std::to_string(r.PID) + "/cmdline");
  if (!cmd) return false;
  std::string port = std::string("--port") + '\0' + std::to_string(r.Port) + '\0';
  return cmd->find(port) != std::string::npos &&
         cmd->find(std::string("--models-preset") + '\0') != std::string::npos;
}

bool healthOK(const std::string& base, const std::string& key, std::chrono::nanoseconds limit) {
  dv::http::Request req;
  req.url = base + "/health";
  req.connectTimeout = limit;
  req.totalTimeout = limit;
  req.maxRedirects = 0;
  if (!key.empty()) req.headers.push_back({"Authorization", "Bearer " + key});
  auto res = dv::http::fetch(dv::Context::background(), req, 1 << 20);
  return res && res->first.status == 200;
}

bool serverAlive(const registry& r) { return pidAlive(r.PID) && healthOK(r.base(), r.Key, 2s); }

std::string presetsINI(const std::string& modelsDir, const std::vector<selection>& selections) {
  struct entry {
    std::string path;
    int context = 8192;
    std::string reasoning = "off";
    std::map<std::string, std::string> sampling;
  };
  std::map<std::string, entry> entries;  // byte order of the IDs
  for (const Family& fam : families()) {
    for (const Variant& v : fam.Variants) {
      std::string path = dv::fs::join(modelsDir, v.File);
      std::error_code ec;
      auto st = stdfs::status(path, ec);
      if (ec || !stdfs::exists(st) || stdfs::is_directory(st)) continue;
      auto size = stdfs::file_size(path, ec);
      if (ec || static_cast<int64_t>(size) < v.MinSize) continue;
      entries.emplace(v.ID(), entry{path, fam.Context, fam.Reasoning, fam.Sampling});
    }
  }
  for (const selection& s : selections) {
    if (s.override.empty() || entries.count(s.modelID())) continue;
    entries.emplace(s.modelID(), entry{s.override, 8192, "off", {}});
  }
  std::string out = "# Written by halvorine-core; regenerated whenever the shared server starts.\n";
  out += "[*]\nc = 8192\nreasoning = off\n\n";
  for (const auto& [id, e] : entries) {
    out += "[" + id + "]\n";
    out += "model = " + e.path + "\n";
    out += "c = " + std::to_string(e.context) + "\n";
    out += "reasoning = " + e.reasoning + "\n";
    for (const auto& [k, v] : e.sampling) out += k + " = " + v + "\n";
    out += "\n";
  }
  return out;
}

dv::Result<std::string> writePresets(const std::vector<selection>& selections) {
  auto models = ModelsDir();
  if (!models) return models.error();
  auto run = runDir();
  if (!run) return run.error();
  std::string path = dv::fs::join(*run, "presets.ini");
  if (dv::Status st = dv::fs::writeFileAtomic(path, presetsINI(*models, selections), 0644); !st)
    return st.error();
  return path;
}

std::chrono::seconds idleTimeout() {
  std::string v = envTrimmed("HALVORINE_IDLE_UNLOAD_MIN");
  if (!v.empty() && std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
      v.size() < 9)
    return std::chrono::minutes(std::stol(v));
  return std::chrono::minutes(1);
}

std::vector<std::string> routerArgs(const std::string& modelsDir, const std::string& presetsPath,
                                    int port, const std::string& keyFile) {
  std::vector<std::string> args = {"--models-dir",    modelsDir, "--models-preset", presetsPath,
                                   "--models-max",    "1",       "--host",          "127.0.0.1",
                                   "--port",          std::to_string(port),
                                   "--api-key-file",  keyFile,   "--no-ui"};
  auto idle = idleTimeout();
  if (idle.count() > 0) {
    args.push_back("--sleep-idle-seconds");
    args.push_back(std::to_string(idle.count()));
  }
  std::istringstream extra(envTrimmed("HALVORINE_LLAMA_EXTRA_ARGS"));
  for (std::string word; extra >> word;) args.push_back(word);
  return args;
}

dv::Result<int> freePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return dv::fs::sysError("listen", errno);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    int err = errno;
    ::close(fd);
    return dv::fs::sysError("listen", err);
  }
  ::close(fd);
  return static_cast<int>(ntohs(addr.sin_port));
}

dv::Result<std::string> randomKey() { return dv::tryRandomHex(16); }

bool sidecar::exited() const { return !proc || !proc->running(); }

std::string sidecar::exitInfo() const {
  std::string info = "process exited";
  if (proc && !proc->running()) {
    auto st = proc->wait(dv::Context::background());
    if (st) info = st->describe();
  }
  if (proc && !debug) {
    std::string tail = proc->tail();
    auto b = tail.find_first_not_of(" \t\r\n");
    if (b != std::string::npos) {
      tail = tail.substr(b, tail.find_last_not_of(" \t\r\n") - b + 1);
      info += "; last output:\n" + tail;
    }
  }
  return info;
}

dv::Result<sidecarPtr> startSidecar(const std::string& executable,
                                    const std::vector<std::string>& args) {
  dv::ProcessOptions opts;
  opts.argv.push_back(executable);
  opts.argv.insert(opts.argv.end(), args.begin(), args.end());
  opts.env = engineEnvironment(executable);
  opts.dieWithParent = true;
  auto child = std::make_shared<sidecar>();
  child->debug = std::getenv("HALVORINE_DEBUG") != nullptr;
  if (child->debug) {
    // Our standard output may be a pipe someone reads as data (--serve prints the launch
    // address), so only the server's standard error is passed through.
    opts.out = dv::Stdio::kNull;
    opts.err = dv::Stdio::kInherit;
  } else {
    opts.out = dv::Stdio::kNull;
    opts.err = dv::Stdio::kTail;
    opts.tailBytes = 4096;
  }
  auto proc = dv::startSupervised(opts);
  if (!proc) return proc.error();
  child->proc = std::move(*proc);
  return child;
}

std::string durationText(std::chrono::nanoseconds d) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  long long h = ms / 3600000, m = ms / 60000 % 60;
  double s = static_cast<double>(ms % 60000) / 1000.0;
  char sec[32];
  std::snprintf(sec, sizeof sec, "%g", s);
  std::string out;
  if (h > 0) out += std::to_string(h) + "h";
  if (h > 0 || m > 0) out += std::to_string(m) + "m";
  return out + sec + "s";
}

dv::Status waitHealthy(const dv::Context& ctx, const sidecar& child, const std::string& base,
                       const std::string& key, std::chrono::nanoseconds limit) {
  dv::Clock& clock = dv::Clock::get();
  auto deadline = clock.monotonic() + limit;
  for (;;) {
    if (ctx.done()) return ctx.err();
    if (child.exited()) return dv::Error("exited before becoming ready: " + child.exitInfo());
    if (healthOK(base, key, 2s)) return {};
    if (clock.monotonic() >= deadline) return dv::Error("timed out after " + durationText(limit));
    if (dv::Status st = clock.sleepFor(ctx, 200ms); !st) return st;
  }
}

namespace {

// The key file the server reads its key from: 0600, in the run folder, replaced whole.
dv::Result<std::string> writeKeyFile(const std::string& runFolder, const std::string& key) {
  std::string path = dv::fs::join(runFolder, "server.key");
  if (dv::Status st = dv::fs::writeFileAtomic(path, key + "\n", 0600); !st) return st.error();
  return path;
}

}  // namespace

dv::Result<spawned> spawnServer(const dv::Context& ctx, const std::string& executable,
                                const std::string& backend, const std::vector<selection>& selections,
                                const Config& config) {
  auto models = ModelsDir();
  if (!models) return models.error();
  auto presets = writePresets(selections);
  if (!presets) return presets.error();
  auto port = freePort();
  if (!port) return port.error();
  auto key = randomKey();
  if (!key) return dv::Error::wrap("start llama-server", key.error());
  auto run = runDir();
  if (!run) return run.error();
  auto keyFile = writeKeyFile(*run, *key);
  if (!keyFile) return dv::Error::wrap("start llama-server", keyFile.error());

  auto child = startSidecar(executable, routerArgs(*models, *presets, *port, *keyFile));
  if (!child) return dv::Error::wrap("start llama-server", child.error());

  registry rec;
  rec.PID = (*child)->pid();
  rec.Port = *port;
  rec.Key = *key;
  rec.Release = releaseTag();
  rec.Backend = backend;
  rec.Bin = executable;
  rec.Owner = config.App;
  rec.OwnerPID = static_cast<int>(::getpid());
  rec.StartedAt = dv::rfc3339(dv::Clock::get().now());

  if (dv::Status st = waitHealthy(ctx, **child, rec.base(), rec.Key, 120s); !st) {
    stopSidecar(**child);
    return dv::Error::wrap("llama-server did not become ready", st.error());
  }
  return spawned{*child, rec};
}

void stopSidecar(sidecar& child) {
  if (!child.proc) return;
  child.proc->terminate(5s);
}

namespace {

int pidfdOpen(int pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }
int pidfdSignal(int fd, int sig) {
  return static_cast<int>(::syscall(SYS_pidfd_send_signal, fd, sig, nullptr, 0));
}

// Signals the server and, when it leads its own group, the group. The pidfd pins the
// process we checked, so a pid reused meanwhile is never signalled.
void signalServer(int pidfd, int pid, int sig) {
  if (pidfdSignal(pidfd, sig) != 0) return;
  if (::getpgid(pid) == pid) ::kill(-pid, sig);
}

}  // namespace

void stopPID(const registry& r) {
  if (!pidAlive(r.PID)) return;
  int fd = pidfdOpen(r.PID);
  if (fd < 0) return;
  if (!isRecordedServer(r)) {
    ::close(fd);
    return;
  }
  signalServer(fd, r.PID, SIGTERM);
  for (int i = 0; i < 50 && pidAlive(r.PID); ++i) std::this_thread::sleep_for(100ms);
  // The group too: the router's per-model children may outlive the router by a moment.
  if (pidAlive(r.PID)) signalServer(fd, r.PID, SIGKILL);
  else ::kill(-r.PID, SIGKILL);
  ::close(fd);
}

}  // namespace halvorine::engine
