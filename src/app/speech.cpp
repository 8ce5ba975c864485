/*
 * Sets up a Python environment for speech under the runtime home and drives a worker process
 * inside it. ensureSpeech holds the install lock while ensureUV finds or fetches uv and runUV
 * builds the environment; it writes the stamp last, and speechInstalled looks for that stamp.
 * speechWorker::start places the embedded worker files, launches the script and waits for its
 * ready event. After that call writes requests as JSON lines, while a reader thread turns output
 * lines into queued events that next hands back. The queue and the exited and closed flags are
 * shared between the threads under mu_.
 */
#include "app/speech.h"

#include <poll.h>
#include <stdlib.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "halvorine/engine/hardware.h"
#include "halvorine/engine/paths.h"
#include "platform/archive.h"
#include "platform/clock.h"
#include "platform/crypto.h"
#include "platform/embed.h"
#include "platform/filelock.h"
#include "platform/fs.h"
#include "platform/http.h"
#include "platform/unicode.h"

namespace dv {

namespace stdfs = std::filesystem;

// The package list is part of the text, so changing a version changes the stamp; speechInstalled
// then answers false and the next ensureSpeech installs again.
const std::string& speechBuild::stampText() {
  static const std::string text = [] {
    std::string t = "qwen-tts torch torchaudio / py3.12 / 1";
    for (const auto& p : packages()) t += " / " + p;
    return t;
  }();
  return text;
}

// Exact versions: a worker tested with these must not meet a release made after it.
// (torchaudio follows torch's version; the build for the card comes from
// --torch-backend, so the wheels, and with them their digests, differ by computer.)
const std::vector<std::string>& speechBuild::packages() {
  static const std::vector<std::string> p = {"torch==2.11.0", "torchaudio==2.11.0", "qwen-tts==0.1.1"};
  return p;
}

void to_json(Json& j, const NarrationInfo& n) {
  j = Json{{"supported", n.supported}, {"ready", n.ready}, {"download", n.download}};
}

// Each key is compared as a whole string with systemKey, so a new row must use the same names,
// such as amd64 rather than x86_64.
const std::vector<uvAsset>& uvAssets() {
  // The digests are filled from the release's published checksums by a maintainer; a row
  // without one uses the ".sha256" file the release publishes beside the asset, fetched
  // over HTTPS. Nothing is run without a digest either way.
  static const std::vector<uvAsset> rows = {
      {"windows/amd64", "uv-x86_64-pc-windows-msvc.zip", ""},
      {"windows/arm64", "uv-aarch64-pc-windows-msvc.zip", ""},
      {"darwin/arm64", "uv-aarch64-apple-darwin.tar.gz", ""},
      {"linux/amd64", "uv-x86_64-unknown-linux-gnu.tar.gz", ""},
      {"linux/arm64", "uv-aarch64-unknown-linux-gnu.tar.gz", ""},
  };
  return rows;
}

std::string systemKey() {
  struct utsname u {};
  // If uname fails the key becomes "linux/", which matches no row, and ensureUV reports that no
  // installer is published. Other machine names pass through unchanged.
  std::string arch = uname(&u) == 0 ? u.machine : "";
  if (arch == "x86_64") arch = "amd64";
  if (arch == "aarch64") arch = "arm64";
  return "linux/" + arch;
}

Status checkCard() {
  if (!halvorine::engine::nvidiaPresent()) return Error("narration needs an NVIDIA graphics card on this computer");
  return Status::ok();
}

Result<std::string> speechHome() {
  auto home = halvorine::engine::Home();
  if (!home) return home.error();
  std::string dir = fs::join(*home, "speech");
  if (auto st = fs::makeDirs(dir, 0755); !st) return st.error();
  return dir;
}

// The folder name is spelled out here and in speechInstalled, while ensureSpeech takes it from
// speechBuild::envDir; they must stay the same.
std::string envPython(const std::string& home) { return home + "/env/bin/python"; }

bool speechInstalled(const std::string& home) {
  // The interpreter alone proves little, since an install that broke off leaves it behind without
  // a stamp. Both must be there.
  if (!fs::exists(envPython(home))) return false;
  auto stamp = fs::readFile(home + "/env/" + speechBuild::stampFile);
  return stamp && std::string(trimSpace(*stamp)) == speechBuild::stampText();
}

bool speechModelReady(const std::string& home) {
  // Only the marker's presence counts; neither its content nor the model's own files are looked
  // at.
  return fs::exists(home + "/models/" + speechBuild::modelName + "/.complete");
}

std::string lastBytes(const std::string& collected, size_t n) {
  std::string t(trimSpace(collected));
  if (t.size() <= n) return t;
  // Counts bytes, not characters. With 10 bytes and n of 4 the cut is at 6; if byte 6 continues a
  // character, the cut moves on and the result holds fewer than 4 bytes after the ellipsis.
  size_t cut = t.size() - n;
  // Skip continuation bytes of a sequence that began before the cut.
  while (cut < t.size() && (static_cast<unsigned char>(t[cut]) & 0xC0) == 0x80) ++cut;
  return "…" + t.substr(cut);
}

// ---- supervised children ---------------------------------------------------------------

namespace {

std::string lower(std::string s) {
  // The cast matters because tolower is undefined for negative values, which bytes above 127 can
  // be in a plain char.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string statusLine(int code) {
  static const std::map<int, const char*> reasons = {
      {301, "Moved Permanently"}, {302, "Found"}, {400, "Bad Request"}, {401, "Unauthorized"},
      {403, "Forbidden"}, {404, "Not Found"}, {410, "Gone"}, {429, "Too Many Requests"},
      {500, "Internal Server Error"}, {502, "Bad Gateway"}, {503, "Service Unavailable"},
      {504, "Gateway Timeout"}};
  // A code outside the table is shown as its number alone: 404 gives "404 Not Found", 418 just
  // "418".
  auto it = reasons.find(code);
  return std::to_string(code) + (it != reasons.end() ? std::string(" ") + it->second : "");
}

// Runs uv to its end under ctx; cancelling stops uv's whole process group.
Status runUV(const Context& ctx, const std::string& uv, const std::string& home, const std::string& label,
             const std::vector<std::string>& args, const SpeechProgress& progress) {
  if (progress) progress(label, 0);
  ProcessOptions opts;
  opts.argv = {uv};
  opts.argv.insert(opts.argv.end(), args.begin(), args.end());
  opts.dir = home;
  // Keeps Python and the download cache under home, so ensureSpeech can delete the cache when the
  // install is done.
  opts.env = {{"UV_PYTHON_INSTALL_DIR", home + "/python"}, {"UV_CACHE_DIR", home + "/cache"}, {"UV_NO_PROGRESS", "1"}};
  // Only the last 8192 bytes of output are kept, however much uv prints, and at most 400 of those
  // go into the error text.
  opts.out = Stdio::kTail;
  opts.err = Stdio::kTail;
  opts.tailBytes = 8192;
  opts.dieWithParent = true;
  auto proc = startSupervised(opts);
  if (!proc) return Error(lower(label) + " failed: " + proc.error().message());
  auto ended = (*proc)->wait(ctx);
  // The wait gave up while uv may still be running, so it is stopped first. A cancelled context
  // takes precedence over the wait's own error, which lets callers tell a cancel from a failure.
  if (!ended) {
    (*proc)->terminate(std::chrono::seconds(3));
    return ctx.err().isOk() ? ended.error() : ctx.err().error();
  }
  if (ended->success()) return Status::ok();
  // If uv failed while the caller was cancelling, the cancel is reported rather than uv's last
  // output.
  if (!ctx.err().isOk()) return ctx.err().error();
  return Error(lower(label) + " failed: " + lastBytes((*proc)->tail(), 400));
}

Result<std::string> publishedDigest(const Context& ctx, const std::string& url) {
  http::Request req;
  req.url = url + ".sha256";
  // Plain HTTP is possible only while a test seam is active.
  if (!speechTestSeamHook || !speechTestSeamHook()) req.protocols = {"https"};
  auto got = http::fetch(ctx, req, 4096);
  if (!got) return got.error();
  if (got->first.status != 200) return Error("GitHub answered " + statusLine(got->first.status));
  // Takes the text up to the first white space, so a line of digest, spaces and file name yields
  // just the digest. Without white space the whole body is taken.
  std::string digest = got->second.substr(0, got->second.find_first_of(" \t\r\n"));
  // Upper-case hex is refused as well; ensureUV later compares the two digests as plain text.
  if (digest.size() != 64 || digest.find_first_not_of("0123456789abcdef") != std::string::npos)
    return Error("the published checksum could not be read");
  return digest;
}

}  // namespace

// ---- installing ----------------------------------------------------------------------

Result<std::string> extractNamed(const std::string& bytes, const std::string& archiveName, const std::string& wanted) {
  // Unpacked with the program's safe unpacker into a private temporary folder.
  std::string tmpl = (stdfs::temp_directory_path() / "dovaren-uv-XXXXXX").string();
  // mkdtemp replaces the X characters in place, so tmpl holds the real folder name from here on.
  if (!mkdtemp(tmpl.data())) return fs::sysError("mkdtemp", errno);
  // Removes the folder on every return below. The result's bytes are already in memory by then.
  struct Cleanup {
    std::string dir;
    ~Cleanup() {
      std::error_code ec;
      stdfs::remove_all(dir, ec);
    }
  } cleanup{tmpl};
  // baseName drops any folders in the given name, so the archive lands directly in the temporary
  // folder.
  std::string archive = tmpl + "/" + fs::baseName(archiveName);
  if (auto st = fs::writeFileAtomic(archive, bytes, 0600); !st) return st.error();
  std::string out = tmpl + "/out";
  if (auto st = fs::makeDirs(out, 0700); !st) return st.error();
  FlatExtractOptions opts;
  opts.wanted = [&](const std::string& base) { return base == wanted; };
  auto st = extractFlat(archive, out, opts);
  std::error_code ec;
  if (stdfs::is_regular_file(out + "/" + wanted, ec)) return fs::readFile(out + "/" + wanted);
  if (!st) return st.error();
  return Error(wanted + " is not in " + archiveName);
}

Result<std::string> ensureUV(const Context& ctx, const std::string& home, const SpeechProgress& progress) {
  // Tried in order: the copy fetched earlier, then a uv on the search path, and only then a
  // download.
  std::string mine = home + "/bin/uv";
  if (fs::exists(mine)) return mine;
  if (auto found = lookPath("uv")) return *found;
  // Null in normal running. When set, it replaces the asset table and the base address and lifts
  // the HTTPS-only rule.
  const speechTestSeam* seam = speechTestSeamHook ? speechTestSeamHook() : nullptr;
  const auto& table = seam ? seam->assets : uvAssets();
  std::string key = systemKey();
  const uvAsset* row = nullptr;
  for (const auto& a : table)
    if (a.key == key) row = &a;
  if (!row) {
    auto slash = key.find('/');
    return Error("no speech installer is published for " + key.substr(0, slash) + "/" + key.substr(slash + 1));
  }
  if (progress) progress("Fetching the speech installer", 0);
  std::string base = seam ? seam->releaseBase : "https://github.com";
  std::string url = base + "/astral-sh/uv/releases/download/" + kUVVersion + "/" + row->asset;
  std::string want = row->sha256;
  if (want.empty()) {
    auto published = publishedDigest(ctx, url);
    if (!published) return published.error();
    want = *published;
  }
  http::Request req;
  req.url = url;
  if (!seam) req.protocols = {"https"};
  // Caps the download at 200 MiB, which is 209,715,200 bytes.
  auto got = http::fetch(ctx, req, 200u << 20);
  if (!got) return got.error();
  if (got->first.status != 200) return Error("GitHub answered " + statusLine(got->first.status));
  std::string digest = sha256Hex(got->second);
  // Compared over the whole archive before anything in it is unpacked or written under home.
  if (digest != want)
    return Error("the speech installer did not match its published checksum (got " + digest.substr(0, 12) + ")");
  auto exe = extractNamed(got->second, row->asset, "uv");
  if (!exe) return exe.error();
  if (auto st = fs::makeDirs(home + "/bin", 0755); !st) return st.error();
  // The first check in this function takes any file at this path as finished, so it has to appear
  // whole and under its final name at once.
  if (auto st = fs::writeFileAtomic(mine, *exe, 0755); !st) return st.error();
  return mine;
}

Result<std::string> ensureSpeech(const Context& ctx, const SpeechProgress& progress) {
  // Comes first, so a computer without a suitable card gets no folders and no downloads.
  if (auto st = checkCard(); !st) return st.error();
  auto home = speechHome();
  if (!home) return home.error();
  // Answers the usual case without touching the lock.
  if (speechInstalled(*home)) return *home;
  // Another program sharing the runtime home may be installing too: one at a time, and
  // the second finds the stamp written.
  auto lock = FileLock::acquire(ctx, *home + "/install.lock");
  if (!lock) return lock.error();
  if (speechInstalled(*home)) return *home;
  auto uv = ensureUV(ctx, *home, progress);
  if (!uv) {
    // A cancel is passed on as it is, so it does not read as a failed download.
    if (isCanceled(uv.error())) return uv.error();
    return Error::wrap("the speech installer could not be fetched", uv.error());
  }
  std::string env = *home + "/" + speechBuild::envDir;
  // --allow-existing lets a folder left by a broken-off attempt be used again. --managed-python
  // makes uv use a Python of its own, kept in the folder runUV names, rather than the system's.
  if (auto st = runUV(ctx, *uv, *home, "Installing Python for the voice",
                      {"venv", "--managed-python", "--python", "3.12", "--allow-existing", env}, progress);
      !st)
    return st.error();
  // Points pip at the new environment's interpreter, so the packages go there and not into another
  // Python.
  std::vector<std::string> args = {"pip", "install", "--python", envPython(*home), speechBuild::extraArgs};
  for (const auto& p : speechBuild::packages()) args.push_back(p);
  if (auto st = runUV(ctx, *uv, *home, "Installing the speech engine", args, progress); !st) return st.error();
  std::error_code ec;
  // The result is ignored: a cache that stays behind costs disk space but does not affect the
  // install.
  stdfs::remove_all(*home + "/cache", ec);
  // Must stay the last step. Any failure above returns before it, so an unfinished environment has
  // no current stamp and the next call tries again.
  if (auto st = fs::writeFileAtomic(env + "/" + speechBuild::stampFile, speechBuild::stampText(), 0644); !st)
    return st.error();
  return *home;
}

// ---- the worker ----------------------------------------------------------------------

namespace {

struct embeddedFile {
  const char* embedded;
  const char* underHome;
};
const embeddedFile kWorkerFiles[] = {
    {"speech/dovaren-worker.py", "dovaren-worker.py"},
    {"speech/voices/dovaren-storyteller.wav", "voices/dovaren-storyteller.wav"},
    {"speech/voices/dovaren-storyteller.txt", "voices/dovaren-storyteller.txt"},
};

Status placeWorkerFiles(const std::string& home) {
  if (auto st = fs::makeDirs(home + "/voices", 0755); !st) return st;
  for (const auto& f : kWorkerFiles) {
    auto bytes = embed::file(f.embedded);
    if (!bytes) return Error(std::string("the program is missing ") + f.embedded);
    std::string path = home + "/" + f.underHome;
    auto onDisk = fs::readFile(path);
    // Equal files are left alone; a missing, unreadable or different one is written. That is how a
    // newer program replaces an older worker script.
    if (onDisk && *onDisk == *bytes) continue;
    if (auto st = fs::writeFileAtomic(path, *bytes, 0644); !st) return st;
  }
  return Status::ok();
}

bool decodeEvent(const std::string& line, workerEvent* ev) {
  // With exceptions off, bad JSON gives a discarded value. A throw would escape readLoop on its
  // own thread and end the whole program.
  Json j = Json::parse(line, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return false;
  auto num = [&](const char* k) { return j.contains(k) && j[k].is_number() ? j[k].get<double>() : 0.0; };
  auto text = [&](const char* k) { return j.contains(k) && j[k].is_string() ? j[k].get<std::string>() : ""; };
  ev->id = j.contains("id") && j["id"].is_number() ? j["id"].get<int64_t>() : 0;
  ev->event = text("event");
  ev->label = text("label");
  ev->done = num("done");
  ev->total = num("total");
  ev->seconds = num("seconds");
  ev->error = text("error");
  ev->file = text("file");
  // A line without an event name is skipped by readLoop, so stray JSON on the output does no harm.
  // Fields that are missing or of the wrong type have become 0 or empty text instead.
  return !ev->event.empty();
}

}  // namespace

Result<std::unique_ptr<speechWorker>> speechWorker::start(const std::string& home, std::chrono::nanoseconds startLimit) {
  if (auto st = checkCard(); !st) return st.error();
  if (auto st = placeWorkerFiles(home); !st) return st.error();
  ProcessOptions opts;
  // -I keeps the user's Python settings and site packages out, and -u turns buffering off so each
  // event line arrives as soon as it is printed.
  opts.argv = {envPython(home), "-I", "-X", "utf8", "-u", home + "/dovaren-worker.py"};
  opts.dir = home;
  opts.env = {{"DV_BACKEND", speechBuild::backend},
              {"DV_MODELS_DIR", home + "/models"},
              {"DV_REVISION", speechBuild::modelRevision},
              {"DV_VOICE_WAV", home + "/voices/dovaren-storyteller.wav"},
              {"DV_VOICE_TXT", home + "/voices/dovaren-storyteller.txt"},
              {"HF_HOME", home + "/hf"},
              {"HF_HUB_DISABLE_TELEMETRY", "1"},
              {"TRANSFORMERS_VERBOSITY", "error"},
              {"TOKENIZERS_PARALLELISM", "false"}};
  // Standard input and output carry the requests and events; standard error is only kept as a tail
  // for messages.
  opts.in = Stdio::kPipe;
  opts.out = Stdio::kPipe;
  opts.err = Stdio::kTail;
  opts.tailBytes = 8192;
  opts.dieWithParent = true;
  auto proc = startSupervised(opts);
  if (!proc) return Error("the voice stopped as it started: " + proc.error().message());
  std::unique_ptr<speechWorker> w(new speechWorker());
  w->proc_ = std::move(*proc);
  // The thread keeps a plain pointer. The worker lives on the heap, so the address holds when the
  // unique_ptr is moved, and close or the destructor joins the thread before the memory goes.
  w->reader_ = std::thread([p = w.get()] { p->readLoop(); });
  workerEvent ev;
  // The limit runs on the program's clock, so a test can let 120 seconds pass at once.
  auto [limit, stopLimit] = Clock::get().withTimeout(Context::background(), startLimit);
  // startLimit is the limit that counts, through the context; the 24 hours are only an outer bound
  // on the real clock.
  Wake wake = w->next(limit, std::chrono::hours(24), &ev);
  stopLimit();
  switch (wake) {
    case Wake::kDone:
      w->close();
      return Error("the voice did not start in time");
    case Wake::kExited:
      return Error("the voice stopped as it started: " + w->stderrTail());
    case Wake::kEvent:
      // The first event decides: anything but ready, even progress, ends the start.
      if (ev.event == "ready") return w;
      w->close();
      return Error("the voice did not start: " + ev.error);
  }
  return Error("the voice did not start in time");
}

speechWorker::~speechWorker() {
  close(std::chrono::seconds(1));
  // close returns early if it already ran, so the join is repeated here. Destroying a thread that
  // is still joinable would end the program.
  if (reader_.joinable()) reader_.join();
}

void speechWorker::readLoop() {
  std::string buf;
  char chunk[65536];
  int fd = proc_->stdoutFd();
  bool tooLong = false;
  for (;;) {
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    buf.append(chunk, static_cast<size_t>(n));
    size_t start = 0, nl;
    // One read may bring several lines or part of one. Whole lines are taken here, and the rest
    // stays in buf for the next read.
    while ((nl = buf.find('\n', start)) != std::string::npos) {
      workerEvent ev;
      if (decodeEvent(buf.substr(start, nl - start), &ev)) {
        std::unique_lock<std::mutex> lock(mu_);
        // A full queue waits 5 s for room, then the event is dropped.
        if (cv_.wait_for(lock, std::chrono::seconds(5), [&] { return queue_.size() < 64; })) {
          queue_.push_back(ev);
          cv_.notify_all();
        }
      }
      start = nl + 1;
    }
    buf.erase(0, start);
    // What is left at this point is a single unfinished line. Past 4 MiB it is treated as broken
    // output, and the process is ended.
    if (buf.size() > (4u << 20)) {
      tooLong = true;
      break;
    }
  }
  // Needed before the wait below: nobody reads the pipe any more, so a worker still writing could
  // block and never exit.
  if (tooLong) proc_->terminate(std::chrono::seconds(1));
  proc_->wait(Context::background());
  std::lock_guard<std::mutex> lock(mu_);
  // Set only after the process has ended, so a caller that sees kExited reads the error tail of a
  // finished process.
  exited_ = true;
  cv_.notify_all();
}

speechWorker::Wake speechWorker::next(const Context& ctx, std::chrono::nanoseconds limit, workerEvent* out) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  // The hook takes mu_, so it is registered before the lock is taken and removed after it is
  // released; doing either under the lock could deadlock with a cancel in progress.
  uint64_t hook = ctx.onCancel([this] {
    std::lock_guard<std::mutex> lock(mu_);
    cv_.notify_all();
  });
  std::unique_lock<std::mutex> lock(mu_);
  Wake wake = Wake::kDone;
  for (;;) {
    // Looked at before exited_, so events that arrived just before the worker ended are still
    // delivered.
    if (!queue_.empty()) {
      *out = queue_.front();
      queue_.pop_front();
      // Wakes readLoop, which may be waiting for room in a full queue.
      cv_.notify_all();
      wake = Wake::kEvent;
      break;
    }
    if (exited_) {
      wake = Wake::kExited;
      break;
    }
    // kDone covers both a cancelled context and a passed limit; call tells them apart with
    // ctx.done().
    if (ctx.done() || std::chrono::steady_clock::now() >= deadline) break;
    // Wakes at least every 200 ms to look at the context again, and no later than the deadline.
    cv_.wait_until(lock, std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(200)));
  }
  lock.unlock();
  ctx.removeOnCancel(hook);
  return wake;
}

std::string speechWorker::stderrTail() { return lastBytes(proc_->tail(), 400); }

// Does not touch exited_; readLoop sets that once the output closes and the process has ended.
void speechWorker::kill() { proc_->terminate(std::chrono::milliseconds(500)); }

Result<workerEvent> speechWorker::call(const Context& ctx, Json request,
                                       const std::function<void(const workerEvent&)>& onProgress) {
  // Calls must not overlap: next hands each event to whichever caller asks first, and an event
  // with another id is thrown away below.
  int64_t id = ++seq_;
  request["id"] = id;
  std::string line = request.dump() + "\n";
  size_t off = 0;
  // A pipe may accept only part of the line, so writing goes on from off until all of it is sent.
  while (off < line.size()) {
    ssize_t n = ::write(proc_->stdinFd(), line.data() + off, line.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return Error("the voice has stopped: " + stderrTail());
    off += static_cast<size_t>(n);
  }
  for (;;) {
    workerEvent ev;
    Wake w = next(ctx, std::chrono::hours(24 * 365), &ev);
    if (w == Wake::kExited) return Error("the voice stopped: " + stderrTail());
    if (w == Wake::kDone) {
      if (ctx.done()) {
        // No message is sent to stop a single request, so cancelling ends the worker, and a new
        // one is needed afterwards.
        kill();
        return ctx.err().error();
      }
      continue;
    }
    // Drops events left over from other requests, as well as those without an id.
    if (ev.id != id) continue;
    if (ev.event == "progress") {
      if (onProgress) onProgress(ev);
      continue;
    }
    // Fails this request only; the worker keeps running and can take the next one.
    if (ev.event == "error") return Error(ev.error);
    // Any event other than progress or error counts as the result.
    return ev;
  }
}

void speechWorker::close(std::chrono::nanoseconds grace) {
  if (!proc_) return;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Only the first call does the work. A second one returns at once, perhaps before the first
    // has finished.
    if (closed_) return;
    closed_ = true;
  }
  // Gives a worker that reads its input an end of file, and then the grace period to leave by
  // itself.
  proc_->closeStdin();
  std::unique_lock<std::mutex> lock(mu_);
  bool gone = cv_.wait_for(lock, grace, [this] { return exited_; });
  // Released before the join: readLoop needs mu_ to set exited_, so joining with it held would
  // never return.
  lock.unlock();
  // The group goes either way: a worker that left children behind takes them along.
  if (!gone) kill();
  if (reader_.joinable()) reader_.join();
}

}  // namespace dv
