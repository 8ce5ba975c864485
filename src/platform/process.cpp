#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <thread>

#include "platform/fs.h"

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

Status openFileChecked(const std::string& path, std::chrono::milliseconds settle, std::vector<std::string> opener) {
  if (opener.empty()) return Error("no program to open the file with", ErrorCode::kNoHandler);
  const std::string name = opener[0];
  if (!lookPath(name)) return Error("there is no " + name + " here to open the file with", ErrorCode::kNoHandler);
  ProcessOptions opts;
  opts.argv = std::move(opener);
  opts.argv.push_back(path);
  opts.out = Stdio::kTail;
  opts.err = Stdio::kTail;
  opts.tailBytes = 1024;
  auto child = Process::start(opts);
  if (!child) return Error::wrap("could not start " + name, child.error());
  auto [ctx, cancel] = withTimeout(Context::background(), settle);
  auto ended = (*child)->wait(ctx);
  cancel();
  if (!ended) {
    // Still running: the viewer itself, in the opener's foreground. It is reaped when it
    // ends; the handle must not stop it.
    std::thread([p = std::move(*child)]() mutable { (void)p->wait(Context::background()); }).detach();
    return Status::ok();
  }
  if (ended->success()) return Status::ok();
  std::string said = (*child)->tail();
  while (!said.empty() && std::isspace(static_cast<unsigned char>(said.back()))) said.pop_back();
  size_t lastLine = said.rfind('\n');
  if (lastLine != std::string::npos) said = said.substr(lastLine + 1);
  return Error(name + " could not open the file (" + ended->describe() + (said.empty() ? "" : ": " + said) + ")",
               ErrorCode::kNoHandler);
}

namespace {

bool isExecutableFile(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// A pipe with both ends close-on-exec; the child's end is moved onto 0, 1 or 2 by dup2,
// which clears the flag on the copy only.
Status makePipe(int fds[2]) {
  if (::pipe2(fds, O_CLOEXEC) != 0) return fs::sysError("pipe", errno);
  return Status::ok();
}

void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Writes to a pipe whose reader may be gone without letting SIGPIPE end the program: the
// signal is blocked on this thread for the write and a pending one is taken back.
ssize_t writeNoSigpipe(int fd, const char* data, size_t n) {
  sigset_t pipeSet, old;
  sigemptyset(&pipeSet);
  sigaddset(&pipeSet, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeSet, &old);
  ssize_t w = ::write(fd, data, n);
  int saved = errno;
  if (w < 0 && errno == EPIPE) {
    struct timespec zero {};
    while (sigtimedwait(&pipeSet, nullptr, &zero) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  errno = saved;
  return w;
}

std::vector<std::string> mergedEnvironment(
    const std::vector<std::pair<std::string, std::string>>& extra) {
  std::vector<std::string> out;
  for (char** e = environ; e && *e; ++e) {
    std::string entry = *e;
    std::string name = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (const auto& [k, v] : extra) replaced = replaced || k == name;
    if (!replaced) out.push_back(std::move(entry));
  }
  for (const auto& [k, v] : extra) out.push_back(k + "=" + v);
  return out;
}

std::vector<char*> cStrings(std::vector<std::string>& v) {
  std::vector<char*> out;
  for (auto& s : v) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// The child's side between fork and exec: only async-signal-safe calls from here on.
[[noreturn]] void execChild(const char* path, char* const* argv, char* const* envp,
                            const int stdio[3], const char* dir, bool dieWithParent,
                            pid_t parent, int errPipe) {
  ::setpgid(0, 0);
  if (dieWithParent) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) _exit(127);  // the parent went before the request took
  }
  for (int target = 0; target < 3; ++target) {
    int fd = stdio[target];
    if (fd < 0) continue;
    if (fd == target)
      ::fcntl(fd, F_SETFD, 0);
    else if (::dup2(fd, target) < 0)
      goto fail;
  }
  // Nothing else crosses exec, even descriptors that a library opened without O_CLOEXEC.
  ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
  if (dir && ::chdir(dir) != 0) goto fail;
  {
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGQUIT, SIGCHLD}) ::sigaction(sig, &dfl, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
  }
  ::execve(path, argv, envp);
fail:
  int e = errno;
  (void)!::write(errPipe, &e, sizeof e);
  _exit(127);
}

// An eventfd that a Context's end makes readable, for poll loops. The cancel callback may
// run on another thread at any moment, even while the loop is finishing (removing it does
// not stop a run already begun), so the descriptor is closed under the same lock the
// callback writes under.
class CancelWake {
 public:
  explicit CancelWake(const Context& ctx) : ctx_(ctx), shared_(std::make_shared<Shared>()) {
    shared_->fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    std::weak_ptr<Shared> weak = shared_;
    reg_ = ctx_.onCancel([weak] {
      auto s = weak.lock();
      if (!s) return;
      std::lock_guard<std::mutex> lock(s->mu);
      uint64_t one = 1;
      if (s->fd >= 0) (void)!::write(s->fd, &one, sizeof one);
    });
  }
  ~CancelWake() {
    ctx_.removeOnCancel(reg_);
    std::lock_guard<std::mutex> lock(shared_->mu);
    if (shared_->fd >= 0) ::close(shared_->fd);
    shared_->fd = -1;
  }
  int fd() const { return shared_->fd; }

 private:
  struct Shared {
    std::mutex mu;
    int fd = -1;
  };
  const Context& ctx_;
  std::shared_ptr<Shared> shared_;
  uint64_t reg_ = 0;
};

std::string lowerFirst(std::string s) {
  if (!s.empty()) s[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[0])));
  return s;
}

}  // namespace

Result<std::string> lookPath(const std::string& name) {
  if (name.empty()) return Error("no program named", ErrorCode::kNotFound);
  if (name.find('/') != std::string::npos) {
    if (isExecutableFile(name)) return name;
    return Error(name + ": not an executable file", ErrorCode::kNotFound);
  }
  const char* env = std::getenv("PATH");
  std::string path = env ? env : "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  for (;;) {
    size_t colon = path.find(':', start);
    std::string folder = path.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    std::string candidate = (folder.empty() ? "." : folder) + "/" + name;
    if (isExecutableFile(candidate)) return candidate;
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  return Error(name + ": executable file not found in $PATH", ErrorCode::kNotFound);
}

void TailBuffer::append(std::string_view data) {
  std::lock_guard<std::mutex> lock(mu_);
  if (data.size() >= limit_) {
    buf_.assign(data.substr(data.size() - limit_));
    return;
  }
  buf_.append(data);
  if (buf_.size() > limit_) buf_.erase(0, buf_.size() - limit_);
}

std::string TailBuffer::str() const {
  std::lock_guard<std::mutex> lock(mu_);
  return buf_;
}

std::string ExitStatus::describe() const {
  if (exited()) return "exit status " + std::to_string(code);
  const char* name = strsignal(signal);
  return "signal: " + lowerFirst(name ? name : std::to_string(signal));
}

// Threads that empty kTail pipes. They own their descriptors and the buffer (shared), so a
// grandchild holding a pipe open past the handle's life leaves a thread behind, never a
// dangling pointer.
struct Process::Drains {
  std::mutex mu;
  std::condition_variable cv;
  int active = 0;
};

Process::Process(size_t tailBytes)
    : tail_(std::make_shared<TailBuffer>(tailBytes)), drainState_(std::make_shared<Drains>()) {}

Result<std::unique_ptr<Process>> Process::start(const ProcessOptions& opts) {
  if (opts.argv.empty()) return Error("no program to start");
  auto path = lookPath(opts.argv[0]);
  if (!path) return Error::wrap("could not start " + opts.argv[0], path.error());

  std::vector<std::string> args = opts.argv;
  std::vector<std::string> envStrings = mergedEnvironment(opts.env);
  std::vector<char*> argv = cStrings(args), envp = cStrings(envStrings);

  // parentEnds[i] is ours, childEnds[i] goes onto descriptor i in the child.
  int parentEnds[3] = {-1, -1, -1}, childEnds[3] = {-1, -1, -1};
  auto cleanup = [&] {
    for (int i = 0; i < 3; ++i) closeFd(parentEnds[i]), closeFd(childEnds[i]);
  };
  const Stdio modes[3] = {opts.in, opts.out, opts.err};
  for (int i = 0; i < 3; ++i) {
    if (modes[i] == Stdio::kInherit) continue;
    if (modes[i] == Stdio::kNull) {
      childEnds[i] = ::open("/dev/null", (i == 0 ? O_RDONLY : O_WRONLY) | O_CLOEXEC);
      if (childEnds[i] < 0) {
        cleanup();
        return fs::sysError("open /dev/null", errno);
      }
      continue;
    }
    if (modes[i] == Stdio::kTail && i == 0) {
      cleanup();
      return Error("standard input cannot be a tail");
    }
    int fds[2];
    if (Status st = makePipe(fds); !st) {
      cleanup();
      return st.error();
    }
    parentEnds[i] = i == 0 ? fds[1] : fds[0];
    childEnds[i] = i == 0 ? fds[0] : fds[1];
  }
  int errPipe[2];
  if (Status st = makePipe(errPipe); !st) {
    cleanup();
    return st.error();
  }

  pid_t parent = ::getpid();
  const char* dir = opts.dir.empty() ? nullptr : opts.dir.c_str();
  pid_t pid = ::fork();
  if (pid == 0)
    execChild(path->c_str(), argv.data(), envp.data(), childEnds, dir, opts.dieWithParent, parent,
              errPipe[1]);
  int forkErr = errno;
  ::close(errPipe[1]);
  for (int i = 0; i < 3; ++i) closeFd(childEnds[i]);
  if (pid < 0) {
    ::close(errPipe[0]);
    cleanup();
    return fs::sysError("could not start " + opts.argv[0] + ": fork", forkErr);
  }
  // Also from this side, so the group exists before anyone signals it.
  ::setpgid(pid, pid);
  int execErr = 0;
  ssize_t got;
  while ((got = ::read(errPipe[0], &execErr, sizeof execErr)) < 0 && errno == EINTR) {
  }
  ::close(errPipe[0]);
  if (got == static_cast<ssize_t>(sizeof execErr)) {
    int status;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    cleanup();
    return Error("could not start " + opts.argv[0] + ": " + lowerFirst(std::strerror(execErr)));
  }

  std::unique_ptr<Process> p(new Process(opts.tailBytes));
  p->pid_ = pid;
  // glibc's pidfd_open lacks C linkage in C++ on Debian 12, so the call is made directly.
  // -1 on old kernels: waits fall back to polling.
  p->pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (p->pidfd_ >= 0) ::fcntl(p->pidfd_, F_SETFD, FD_CLOEXEC);
  p->in_ = parentEnds[0];
  int* owned[3] = {nullptr, &p->out_, &p->err_};
  for (int i = 1; i < 3; ++i) {
    if (modes[i] == Stdio::kPipe) *owned[i] = parentEnds[i];
    if (modes[i] != Stdio::kTail) continue;
    int fd = parentEnds[i];
    auto tail = p->tail_;
    auto drains = p->drainState_;
    {
      std::lock_guard<std::mutex> lock(drains->mu);
      ++drains->active;
    }
    std::thread([fd, tail, drains] {
      char buf[4096];
      for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        tail->append(std::string_view(buf, static_cast<size_t>(n)));
      }
      ::close(fd);
      std::lock_guard<std::mutex> lock(drains->mu);
      if (--drains->active == 0) drains->cv.notify_all();
    }).detach();
  }
  return p;
}

Process::~Process() {
  bool ended;
  {
    std::lock_guard<std::mutex> lock(mu_);
    ended = reaped_;
  }
  if (!ended) terminate(std::chrono::seconds(1));
  closeFd(in_);
  closeFd(out_);
  closeFd(err_);
  closeFd(pidfd_);
}

void Process::closeStdin() { closeFd(in_); }

bool Process::running() {
  std::lock_guard<std::mutex> lock(mu_);
  if (reaped_) return false;
  siginfo_t info{};
  if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0)
    return false;
  return info.si_pid == 0;
}

// Waits until the child has ended (without reaping it, so its pid and group stay ours)
// or limit passes or ctx ends. True when it ended; *why gets ctx's error otherwise.
bool Process::waitEnded(const Context& ctx, std::chrono::nanoseconds limit, Status* why) {
  CancelWake wake(ctx);
  auto deadline = std::chrono::steady_clock::now() + limit;
  bool ended = false;
  for (;;) {
    if (!running()) {
      ended = true;
      break;
    }
    if (Status st = ctx.err(); !st) {
      *why = st;
      break;
    }
    auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::nanoseconds::zero()) break;
    long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(left).count() + 1;
    // Without a pidfd, look again every 20 ms.
    int timeout = static_cast<int>(std::min<long long>(ms, pidfd_ >= 0 ? 60'000 : 20));
    struct pollfd fds[2] = {{pidfd_, POLLIN, 0}, {wake.fd(), POLLIN, 0}};
    ::poll(fds, 2, timeout);
  }
  return ended;
}

ExitStatus Process::reap() {
  std::lock_guard<std::mutex> lock(mu_);
  if (reaped_) return status_;
  int status = 0;
  pid_t r;
  while ((r = ::waitpid(pid_, &status, 0)) < 0 && errno == EINTR) {
  }
  if (r == pid_) {
    if (WIFEXITED(status))
      status_ = {WEXITSTATUS(status), 0};
    else if (WIFSIGNALED(status))
      status_ = {-1, WTERMSIG(status)};
  }
  reaped_ = true;
  return status_;
}

void Process::awaitDrains(std::chrono::nanoseconds limit) {
  std::unique_lock<std::mutex> lock(drainState_->mu);
  drainState_->cv.wait_for(lock, limit, [&] { return drainState_->active == 0; });
}

Result<ExitStatus> Process::wait(const Context& ctx) {
  Status why;
  if (!waitEnded(ctx, std::chrono::hours(24 * 365), &why)) {
    if (!why) return why.error();
    return Error("the child did not end");
  }
  ExitStatus st = reap();
  // The last words of a dying child are usually what an error message needs.
  awaitDrains(std::chrono::milliseconds(500));
  return st;
}

Status Process::signalGroup(int sig) {
  std::lock_guard<std::mutex> lock(mu_);
  // Once reaped, the group id may belong to someone else.
  if (reaped_) return Error("the process has ended", ErrorCode::kNotRunning);
  if (::kill(-pid_, sig) != 0) return fs::sysError("kill", errno);
  return Status::ok();
}

ExitStatus Process::terminate(std::chrono::nanoseconds grace) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (reaped_) return status_;
  }
  signalGroup(SIGTERM);
  Status why;
  waitEnded(Context::background(), grace, &why);
  // The leader is at worst a zombie here, so the group id is still ours: members that
  // ignored SIGTERM or outlived their leader go too.
  signalGroup(SIGKILL);
  ExitStatus st = reap();
  awaitDrains(std::chrono::milliseconds(500));
  return st;
}

namespace {

// Moves data between the child's pipes and the strings until both outputs end or ctx
// ends (false then).
bool pumpPipes(const Context& ctx, Process& p, std::string_view input, ProcessOutput& out) {
  CancelWake wake(ctx);
  int fds[3] = {p.stdinFd(), p.stdoutFd(), p.stderrFd()};
  std::string* sinks[3] = {nullptr, &out.out, &out.err};
  if (fds[0] >= 0) ::fcntl(fds[0], F_SETFL, O_NONBLOCK);
  if (input.empty() && fds[0] >= 0) p.closeStdin(), fds[0] = -1;
  size_t written = 0;
  bool cancelled = false;
  char buf[65536];
  while (fds[0] >= 0 || fds[1] >= 0 || fds[2] >= 0) {
    struct pollfd pfds[4] = {{fds[0], POLLOUT, 0}, {fds[1], POLLIN, 0}, {fds[2], POLLIN, 0},
                             {wake.fd(), POLLIN, 0}};
    if (::poll(pfds, 4, -1) < 0 && errno != EINTR) break;
    if (ctx.done()) {
      cancelled = true;
      break;
    }
    if (fds[0] >= 0 && pfds[0].revents) {
      ssize_t w = writeNoSigpipe(fds[0], input.data() + written, input.size() - written);
      if (w > 0) written += static_cast<size_t>(w);
      if ((w < 0 && errno != EAGAIN && errno != EINTR) || written == input.size()) {
        p.closeStdin();
        fds[0] = -1;
      }
    }
    for (int i = 1; i < 3; ++i) {
      if (fds[i] < 0 || !pfds[i].revents) continue;
      ssize_t n = ::read(fds[i], buf, sizeof buf);
      if (n > 0)
        sinks[i]->append(buf, static_cast<size_t>(n));
      else if (n == 0 || (errno != EINTR && errno != EAGAIN))
        fds[i] = -1;
    }
  }
  return !cancelled;
}

}  // namespace

namespace {

// The spawning thread behind startSupervised: it takes start requests one at a time.
class Spawner {
 public:
  static Spawner& get() {
    static Spawner* s = new Spawner();  // never destroyed: the thread must outlive callers
    return *s;
  }

  Result<std::unique_ptr<Process>> start(const ProcessOptions& opts) {
    auto task = std::make_shared<std::packaged_task<Result<std::unique_ptr<Process>>()>>(
        [opts] { return Process::start(opts); });
    auto fut = task->get_future();
    {
      std::lock_guard<std::mutex> lock(mu_);
      queue_.push_back([task] { (*task)(); });
    }
    cv_.notify_one();
    return fut.get();
  }

 private:
  Spawner() {
    std::thread([this] {
      for (;;) {
        std::function<void()> job;
        {
          std::unique_lock<std::mutex> lock(mu_);
          cv_.wait(lock, [this] { return !queue_.empty(); });
          job = std::move(queue_.front());
          queue_.pop_front();
        }
        job();
      }
    }).detach();
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
};

}  // namespace

Result<std::unique_ptr<Process>> startSupervised(const ProcessOptions& opts) { return Spawner::get().start(opts); }

Result<ProcessOutput> runProcess(const Context& ctx, ProcessOptions opts, std::string_view input) {
  opts.in = input.empty() ? Stdio::kNull : Stdio::kPipe;
  opts.out = Stdio::kPipe;
  opts.err = Stdio::kPipe;
  auto started = Process::start(opts);
  if (!started) return started.error();
  Process& p = **started;
  ProcessOutput out;
  if (!pumpPipes(ctx, p, input, out)) {
    p.terminate(std::chrono::seconds(1));
    return ctx.err().error();
  }
  auto st = p.wait(ctx);
  if (!st) {
    p.terminate(std::chrono::seconds(1));
    return st.error();
  }
  out.status = *st;
  return out;
}

}  // namespace dv
