// Starting outside programs: detached helpers (a browser, a file viewer) and supervised
// children with pipes, their own process group, waiting under a Context and stopping the
// whole group with a grace period.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/context.h"
#include "platform/error.h"

namespace dv {

// Starts a program (looked up on PATH) with arguments and returns without waiting; the
// child is reaped in the background. An error when it could not be started.
Status startDetached(const std::vector<std::string>& argv);

// Hands a file or an address to the desktop's default handler (xdg-open) without waiting.
Status openWithDefault(const std::string& target);

// Hands a file to the desktop's default handler and waits up to settle for the opener's
// verdict, so that a file nothing can show is known: an error with the identity kNoHandler
// when the opener is not installed or ends in failure (xdg-open says "no method
// available"). An opener still running after settle is taken to be showing the file (in
// its generic mode xdg-open runs the viewer in the foreground) and is left to run.
// opener: the program and its first arguments, xdg-open by default.
Status openFileChecked(const std::string& path, std::chrono::milliseconds settle = std::chrono::seconds(3),
                       std::vector<std::string> opener = {"xdg-open"});

// The full path of an executable named name: name itself when it holds a "/", otherwise
// the first regular, executable file of that name in a folder of $PATH (an empty entry
// means the working folder, as the shell does). kNotFound when there is none.
Result<std::string> lookPath(const std::string& name);

// The last bytes written to it, for error messages ("...the server said: <tail>").
// Thread-safe; a reader thread appends while another thread reads.
class TailBuffer {
 public:
  explicit TailBuffer(size_t limit) : limit_(limit) {}
  void append(std::string_view data);
  std::string str() const;

 private:
  mutable std::mutex mu_;
  size_t limit_;
  std::string buf_;
};

// How a child ended. code is the exit status when it exited, signal the terminating
// signal otherwise.
struct ExitStatus {
  int code = -1;
  int signal = 0;
  bool exited() const { return signal == 0; }
  bool success() const { return signal == 0 && code == 0; }
  // "exit status 3", "signal: killed" (the words Go's os/exec uses).
  std::string describe() const;
};

enum class Stdio {
  kNull,     // /dev/null
  kInherit,  // the program's own stream
  kPipe,     // a pipe the caller reads or writes (Process::stdinFd and so on)
  kTail,     // output only: drained by a thread into the process's TailBuffer
};

struct ProcessOptions {
  std::vector<std::string> argv;  // argv[0] is looked up with lookPath
  // Added to (or replacing in) this program's environment.
  std::vector<std::pair<std::string, std::string>> env;
  std::string dir;  // working folder; empty: this program's
  Stdio in = Stdio::kNull;
  Stdio out = Stdio::kNull;
  Stdio err = Stdio::kNull;
  size_t tailBytes = 4096;  // size of the TailBuffer for kTail streams
  // The child gets SIGKILL when its parent goes away (PR_SET_PDEATHSIG). The kernel sends
  // it when the *thread* that started the child exits, not the process: start such
  // children from a thread that lives as long as they should.
  bool dieWithParent = false;
};

// A started child in its own process group (its pid is the group's id). The destructor
// stops the group (terminate with a short grace) if the child is still running, so a
// child never outlives its handle unnoticed.
class Process {
 public:
  static Result<std::unique_ptr<Process>> start(const ProcessOptions& opts);
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  pid_t pid() const { return pid_; }
  // Pipe ends for Stdio::kPipe streams, -1 otherwise. The Process owns and closes them;
  // closeStdin lets the child see the end of its input.
  int stdinFd() const { return in_; }
  int stdoutFd() const { return out_; }
  int stderrFd() const { return err_; }
  void closeStdin();
  // What kTail streams said last (both streams share one buffer).
  std::string tail() const { return tail_->str(); }

  // Waits for the child to end and reaps it. When ctx ends first, its error is returned
  // and the child keeps running. Safe to call from several threads and after the end.
  Result<ExitStatus> wait(const Context& ctx);
  // True while the child has not ended.
  bool running();
  // Sends sig to the whole group.
  Status signalGroup(int sig);
  // SIGTERM to the group, up to grace for the child to end, then SIGKILL to the group
  // (members that outlived their leader included), then reaps the child.
  ExitStatus terminate(std::chrono::nanoseconds grace);

 private:
  explicit Process(size_t tailBytes);
  bool waitEnded(const Context& ctx, std::chrono::nanoseconds limit, Status* why);
  ExitStatus reap();
  void awaitDrains(std::chrono::nanoseconds limit);

  pid_t pid_ = -1;
  int pidfd_ = -1;
  int in_ = -1, out_ = -1, err_ = -1;
  std::mutex mu_;
  bool reaped_ = false;
  ExitStatus status_;
  std::shared_ptr<TailBuffer> tail_;
  struct Drains;
  std::shared_ptr<Drains> drainState_;
};

// Starts a child from the program's one spawning thread, which lives as long as the
// process: a child with dieWithParent is then bound to the process's life, not to the
// life of the calling thread (bridge calls run on short-lived threads). Waits until the
// start has succeeded or failed.
Result<std::unique_ptr<Process>> startSupervised(const ProcessOptions& opts);

// The result of run: the captured streams and how the child ended.
struct ProcessOutput {
  std::string out;
  std::string err;
  ExitStatus status;
};

// Runs a program to its end, feeding it input and capturing standard output and standard
// error together (poll, so neither pipe can fill up and stall the child). When ctx ends,
// the group is terminated and ctx's error returned. opts' stream settings are replaced.
Result<ProcessOutput> runProcess(const Context& ctx, ProcessOptions opts,
                                 std::string_view input = {});

}  // namespace dv
