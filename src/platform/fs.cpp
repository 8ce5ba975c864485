#include "platform/fs.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <climits>
#include <mutex>
#include <set>
#include <unistd.h>

#include "platform/crypto.h"

namespace dv::fs {

Error sysError(const std::string& what, int err) {
  std::string text = std::strerror(err);
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  Error e(what + ": " + text, err == ENOENT ? ErrorCode::kNotFound : ErrorCode::kNone);
  e.setSysErrno(err);
  return e;
}

namespace {

Result<std::string> xdgDir(const char* var, const char* fallback) {
  const char* v = std::getenv(var);
  if (v && v[0] == '/') return std::string(v);
  const char* home = std::getenv("HOME");
  if (!home || !*home) return Error(std::string("neither $") + var + " nor $HOME is defined");
  return join(home, fallback);
}

}  // namespace

Result<std::string> userConfigDir() { return xdgDir("XDG_CONFIG_HOME", ".config"); }
Result<std::string> userCacheDir() { return xdgDir("XDG_CACHE_HOME", ".cache"); }

Status makeDirs(const std::string& path, mode_t mode) {
  if (path.empty()) return Error("mkdir: empty path");
  std::string cur;
  size_t i = 0;
  while (i <= path.size()) {
    size_t next = path.find('/', i);
    if (next == std::string::npos) next = path.size();
    cur = path.substr(0, next);
    i = next + 1;
    if (cur.empty()) continue;
    if (::mkdir(cur.c_str(), mode) != 0 && errno != EEXIST) return sysError("mkdir " + cur, errno);
  }
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return sysError("mkdir " + path, errno);
  if (!S_ISDIR(st.st_mode)) return Error("mkdir " + path + ": not a directory");
  return Status::ok();
}

Result<std::string> readFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return sysError("open " + path, errno);
  std::string out;
  char buf[1 << 16];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      return sysError("read " + path, e);
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

Result<std::string> readRegularFile(const std::string& path, size_t maxBytes) {
  // O_NONBLOCK: opening a pipe for reading would otherwise wait for a writer.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return sysError("open " + path, errno);
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    int e = errno;
    ::close(fd);
    return sysError("stat " + path, e);
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return Error("read " + path + ": not a regular file");
  }
  auto tooLarge = [&] {
    return Error("read " + path + ": larger than " + std::to_string(maxBytes >> 20) + " MB");
  };
  if (static_cast<unsigned long long>(st.st_size) > maxBytes) {
    ::close(fd);
    return tooLarge();
  }
  std::string out;
  out.reserve(static_cast<size_t>(st.st_size));
  char buf[1 << 16];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      return sysError("read " + path, e);
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
    if (out.size() > maxBytes) {  // it grew while being read
      ::close(fd);
      return tooLarge();
    }
  }
  ::close(fd);
  return out;
}

namespace {

// Follows symbolic links from path to the file they finally lead to, which need not exist
// yet. Gives path itself when it is not a link.
Result<std::string> linkTarget(std::string path) {
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    std::string to(static_cast<size_t>(st.st_size > 0 ? st.st_size : PATH_MAX), '\0');
    ssize_t n = ::readlink(path.c_str(), to.data(), to.size());
    if (n < 0) return sysError("readlink " + path, errno);
    to.resize(static_cast<size_t>(n));
    path = !to.empty() && to[0] == '/' ? to : join(dirName(path), to);
  }
  return sysError("open " + path, ELOOP);
}

}  // namespace

bool isTemporaryName(const std::string& name) {
  if (name.size() != 5 + 16 || name.compare(0, 5, ".tmp-") != 0) return false;
  return std::all_of(name.begin() + 5, name.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

namespace {

// The temporary files this process is writing now, which removeStaleTemporaries spares.
std::mutex inFlightMu;
std::set<std::string> inFlight;

class InFlight {
 public:
  explicit InFlight(std::string path) : path_(std::move(path)) {
    std::lock_guard<std::mutex> lock(inFlightMu);
    inFlight.insert(path_);
  }
  ~InFlight() {
    std::lock_guard<std::mutex> lock(inFlightMu);
    inFlight.erase(path_);
  }

 private:
  std::string path_;
};

}  // namespace

int removeStaleTemporaries(const std::string& folder) {
  auto names = listDir(folder);
  if (!names) return 0;
  int removed = 0;
  std::lock_guard<std::mutex> lock(inFlightMu);
  for (const auto& n : *names) {
    if (!isTemporaryName(n)) continue;
    std::string p = join(folder, n);
    struct stat st;
    if (inFlight.count(p) || ::lstat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (::unlink(p.c_str()) == 0) ++removed;
  }
  return removed;
}

Status writeFileAtomic(const std::string& target, std::string_view data, mode_t perm) {
  auto resolved = linkTarget(target);
  if (!resolved) return resolved.error();
  const std::string& path = *resolved;
  std::string tmp = join(dirName(path), ".tmp-" + randomHex(8));
  InFlight writing(tmp);
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return sysError("create " + tmp, errno);
  auto fail = [&](const std::string& what, int err) {
    ::close(fd);
    ::unlink(tmp.c_str());
    return Status(sysError(what + " " + tmp, err));
  };
  size_t off = 0;
  while (off < data.size()) {
    ssize_t n = ::write(fd, data.data() + off, data.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("write", errno);
    }
    off += static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0) return fail("sync", errno);
  if (::fchmod(fd, perm) != 0) return fail("chmod", errno);
  if (::close(fd) != 0) {
    int e = errno;
    ::unlink(tmp.c_str());
    return sysError("close " + tmp, e);
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int e = errno;
    ::unlink(tmp.c_str());
    return sysError("rename " + tmp, e);
  }
  // The rename is durable only once the folder entry is on disk too.
  int dfd = ::open(dirName(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return Status::ok();
}

bool exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

std::string join(const std::string& a, const std::string& b) {
  if (a.empty()) return b;
  if (a.back() == '/') return a + b;
  return a + "/" + b;
}

std::string baseName(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string dirName(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace dv::fs

namespace dv::fs {

Result<std::vector<std::string>> listDir(const std::string& path) {
  DIR* d = ::opendir(path.c_str());
  if (!d) return sysError("open " + path, errno);
  std::vector<std::string> names;
  while (const dirent* e = ::readdir(d)) {
    std::string_view n = e->d_name;
    if (n != "." && n != "..") names.emplace_back(n);
  }
  ::closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

Status removeFile(const std::string& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return sysError("remove " + path, errno);
  return Status::ok();
}

}  // namespace dv::fs
