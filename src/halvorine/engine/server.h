// The one inference server all runtimes of the maker's applications share: its record in
// the run folder, the cross-process lock around starting and stopping it, the presets
// file and command line, and starting, supervising and stopping the child.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "halvorine/engine/config.h"
#include "halvorine/engine/select.h"
#include "platform/context.h"
#include "platform/error.h"
#include "platform/json.h"
#include "platform/process.h"

namespace halvorine::engine {

// "server.json": which server runs, how to reach it and who owns it.
struct registry {
  int PID = 0;
  int Port = 0;
  std::string Key;
  std::string Release;
  std::string Backend;  // "cuda" or "cpu"
  std::string Bin;
  std::string Owner;
  int OwnerPID = 0;
  std::string StartedAt;  // RFC 3339

  std::string base() const;  // "http://127.0.0.1:<Port>"
};
void to_json(dv::Json& j, const registry& r);
void from_json(const dv::Json& j, registry& r);

std::string registryPath();
// The record, or false when it is missing, damaged or names no process or port.
std::pair<registry, bool> readRegistry();
// Written to "server.json.tmp" (0600) and renamed over the record.
dv::Status writeRegistry(const registry& r);
void clearRegistry();

// Runs action holding the cross-process lock ("server.lock", flock), waiting as long as
// it takes. A failure to open or lock is returned without running action.
dv::Status withLock(const std::function<dv::Status()>& action);
// The same, but gives up with ctx's error when ctx ends before the lock is had.
dv::Status withLockUntil(const dv::Context& ctx, const std::function<dv::Status()>& action);

// The process exists and has not ended (a zombie has ended).
bool pidAlive(int pid);
// The process with that pid is the server the record describes (its command line carries
// the record's port), not an unrelated program that was given a reused pid.
bool isRecordedServer(const registry& r);
bool healthOK(const std::string& base, const std::string& key, std::chrono::nanoseconds limit);
// The recorded process is alive and answers /health within 2 s.
bool serverAlive(const registry& r);

std::string presetsINI(const std::string& modelsDir, const std::vector<selection>& selections);
dv::Result<std::string> writePresets(const std::vector<selection>& selections);

// The router's command line. The key is handed over in keyFile (0600), never on the
// command line, where every local user could read it from /proc.
std::vector<std::string> routerArgs(const std::string& modelsDir, const std::string& presetsPath,
                                    int port, const std::string& keyFile);
std::chrono::seconds idleTimeout();

dv::Result<int> freePort();
// 16 bytes of the system's cryptographic source as 32 hex digits; an error when the
// source fails (a guessable key is worse than no server).
dv::Result<std::string> randomKey();

// A server this process started.
struct sidecar {
  std::unique_ptr<dv::Process> proc;
  bool debug = false;  // output went to our standard error; there is no tail

  int pid() const { return proc ? proc->pid() : 0; }
  bool exited() const;
  // "exit status 1", or "process exited"; then "; last output:\n" and the standard
  // error's last 4096 bytes when there are any.
  std::string exitInfo() const;
};
using sidecarPtr = std::shared_ptr<sidecar>;

// Starts the executable in its own process group from the one long-lived spawning thread,
// bound to this process's life (it is killed when this process dies).
dv::Result<sidecarPtr> startSidecar(const std::string& executable,
                                    const std::vector<std::string>& args);
dv::Status waitHealthy(const dv::Context& ctx, const sidecar& child, const std::string& base,
                       const std::string& key, std::chrono::nanoseconds limit);

struct spawned {
  sidecarPtr child;
  registry record;
};
dv::Result<spawned> spawnServer(const dv::Context& ctx, const std::string& executable,
                                const std::string& backend, const std::vector<selection>& selections,
                                const Config& config);

// SIGTERM to the child's group, 5 s, then SIGKILL to the group; the child is reaped.
void stopSidecar(sidecar& child);
// Stops an adopted server (not our child) after checking that the pid is still that
// server; its group goes with it.
void stopPID(const registry& r);

// "2m0s", "1.5s": a duration in the words the messages use.
std::string durationText(std::chrono::nanoseconds d);

}  // namespace halvorine::engine
