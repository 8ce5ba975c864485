#include "app/voice.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include <re2/re2.h>

#include "halvorine/engine/config.h"
#include "halvorine/engine/download.h"
#include "halvorine/engine/hardware.h"
#include "halvorine/engine/paths.h"
#include "platform/fs.h"
#include "platform/process.h"

namespace dv {

namespace eng = halvorine::engine;

const char* const kVocabularyPrompt =
    "A meditation journal and questions about early Buddhism: the Buddha, Dhamma, sutta, Pali, "
    "sati, satipaṭṭhāna, ānāpānasati, jhāna, samādhi, vipassanā, samatha, mettā, dukkha, anicca, "
    "anattā, nibbāna, kamma, saṅkhārā, the five hindrances, the Majjhima Nikāya, Sāriputta, "
    "Ānanda.";

namespace {

// The whisper.cpp model repository at the revision whose files the digests below describe.
const char* const kModelBase =
    "https://huggingface.co/ggerganov/whisper.cpp/resolve/5359861c739e955e79d9a303bcbc70fb988958b1/";

constexpr int64_t kSmallestModel = 30LL * 1024 * 1024;

const char* const kNotSetUp = "voice input has not been set up yet";
const char* const kNoProgram =
    "the speech engine, whisper.cpp's whisper-cli, is not installed — install it so that it is on "
    "the search path, or put it in the folder named by DOVAREN_WHISPER_DIR, then try again";

std::string trim(const std::string& s) {
  size_t a = s.find_first_not_of(" \t\r\n\f\v");
  if (a == std::string::npos) return "";
  size_t b = s.find_last_not_of(" \t\r\n\f\v");
  return s.substr(a, b - a + 1);
}

bool isFile(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool isProgram(const std::string& path) { return isFile(path) && ::access(path.c_str(), X_OK) == 0; }

// Text from a child process as valid UTF-8: whisper can print half of a character at a
// token boundary, and such bytes would make the answer unsendable. Each invalid byte
// becomes U+FFFD.
std::string scrubUtf8(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    int len = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
    bool ok = len > 0 && i + len <= s.size();
    uint32_t cp = len == 1 ? c : (c & (0x7F >> len));
    for (int k = 1; ok && k < len; ++k) {
      unsigned char cc = static_cast<unsigned char>(s[i + k]);
      ok = (cc & 0xC0) == 0x80;
      cp = (cp << 6) | (cc & 0x3F);
    }
    static const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (ok && len > 1) ok = cp >= least[len] && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
    if (ok) {
      out.append(s, i, static_cast<size_t>(len));
      i += static_cast<size_t>(len);
    } else {
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return out;
}

// Standard Base64 with padding; false on anything else.
bool decodeBase64(const std::string& in, std::string* out) {
  static const auto table = [] {
    std::array<int8_t, 256> t;
    t.fill(-1);
    const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(alphabet[i])] = static_cast<int8_t>(i);
    return t;
  }();
  if (in.size() % 4 != 0) return false;
  out->clear();
  out->reserve(in.size() / 4 * 3);
  for (size_t i = 0; i < in.size(); i += 4) {
    int v[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      char c = in[i + k];
      if (c == '=') {
        // Padding only at the very end, in the last two places.
        if (i + 4 != in.size() || k < 2) return false;
        ++pad;
        v[k] = 0;
        continue;
      }
      if (pad > 0) return false;
      v[k] = table[static_cast<unsigned char>(c)];
      if (v[k] < 0) return false;
    }
    uint32_t n = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
    out->push_back(static_cast<char>((n >> 16) & 0xff));
    if (pad < 2) out->push_back(static_cast<char>((n >> 8) & 0xff));
    if (pad < 1) out->push_back(static_cast<char>(n & 0xff));
  }
  return true;
}

// The recording in a private file of its own (mode 0600, a name nobody can guess ahead),
// removed when this goes, on every way out.
class TempClip {
 public:
  static Result<std::unique_ptr<TempClip>> write(const std::string& data) {
    const char* tmp = std::getenv("TMPDIR");
    std::string dir = tmp && *tmp ? tmp : "/tmp";
    std::string name = fs::join(dir, "dovaren-clip-XXXXXX.wav");
    int fd = ::mkstemps(name.data(), 4);
    if (fd < 0) return fs::sysError("create a temporary file in " + dir, errno);
    auto clip = std::unique_ptr<TempClip>(new TempClip(name));
    ::fchmod(fd, 0600);
    size_t done = 0;
    while (done < data.size()) {
      ssize_t w = ::write(fd, data.data() + done, data.size() - done);
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) {
        int e = errno;
        ::close(fd);
        return fs::sysError("write " + name, e);
      }
      done += static_cast<size_t>(w);
    }
    if (::close(fd) != 0) return fs::sysError("close " + name, errno);
    return clip;
  }
  ~TempClip() { ::unlink(path_.c_str()); }
  const std::string& path() const { return path_; }

 private:
  explicit TempClip(std::string path) : path_(std::move(path)) {}
  std::string path_;
};

}  // namespace

void to_json(Json& j, const VoiceInfo& v) {
  j = Json{{"supported", v.supported}, {"ready", v.ready}, {"download", v.download}};
}

void from_json(const Json& j, TranscribeRequest& r) {
  expectObject(j);
  r = TranscribeRequest{};
  readField(j, "wav", r.wav);
}

VoiceBuild voiceBuildFor(bool nvidia) {
  if (nvidia)
    return {"ggml-large-v3-turbo-q5_0.bin", 574,
            "394221709cd5ad1f40c46e6031ca61bce88931e6e088c188294c6d5a55ffa7e2", true};
  return {"ggml-small-q5_1.bin", 190, "ae85e4a935d7a567bd102fe55afc16bb595bdb618e11b2fc7591bc08120411bb",
          false};
}

std::optional<std::string> largestModel(const std::string& folder) {
  auto names = fs::listDir(folder);
  if (!names) return std::nullopt;
  static const re2::RE2 pattern(R"(ggml-.*\.bin)");
  std::string best;
  int64_t bestSize = -1;
  for (const auto& name : *names) {
    if (!re2::RE2::FullMatch(name, pattern)) continue;
    std::string path = fs::join(folder, name);
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (st.st_size > bestSize) best = path, bestSize = st.st_size;
  }
  if (bestSize <= kSmallestModel) return std::nullopt;
  return best;
}

std::string cleanTranscript(const std::string& out) {
  static const re2::RE2 noise(
      R"(\[[^\]]{0,40}\]|\((?i:[a-z ]{0,30}(music|blank|silence|noise|applause|laughter|blowing|breathing|sighs?|coughs?)[a-z ]{0,20})\))");
  static const re2::RE2 blanks(R"(\s+)");
  std::string s = out;
  re2::RE2::GlobalReplace(&s, noise, " ");
  re2::RE2::GlobalReplace(&s, blanks, " ");
  return trim(s);
}

Voice::Voice(Jobs& jobs, Emitter emit, Options options)
    : jobs_(jobs), emit_(std::move(emit)), opts_(std::move(options)) {}

void Voice::registerOperations(Operations& all) {
  auto ops = all.area(this);
  ops.add("GetVoiceInfo", &Voice::GetVoiceInfo);
  ops.add("SetupVoice", &Voice::SetupVoice);
  ops.add("Transcribe", &Voice::Transcribe);
}

Result<std::string> Voice::store() {
  if (!opts_.store.empty()) return opts_.store;
  return eng::subdir("whisper");
}

VoiceBuild Voice::build() {
  if (opts_.build) return *opts_.build;
  bool nvidia = opts_.nvidia ? *opts_.nvidia : eng::nvidiaPresent();
  return voiceBuildFor(nvidia && eng::envTrimmed("HALVORINE_FORCE_CPU").empty());
}

std::optional<WhisperInstall> Voice::findWhisper() {
  std::vector<std::string> folders;
  if (std::string dir = eng::envTrimmed("DOVAREN_WHISPER_DIR"); !dir.empty()) folders.push_back(dir);
  if (auto s = store()) folders.push_back(*s);
  // Where a sibling application of the same maker keeps its installation.
  if (std::string data = eng::envTrimmed("XDG_DATA_HOME"); !data.empty())
    folders.push_back(fs::join(data, "marrowgate/whisper"));
  else if (std::string home = eng::envTrimmed("HOME"); !home.empty())
    folders.push_back(fs::join(home, ".local/share/marrowgate/whisper"));

  // A folder's own program comes first; without one, the program on the search path.
  auto onPath = lookPath("whisper-cli");
  for (const auto& folder : folders) {
    auto model = largestModel(fs::join(folder, "models"));
    if (!model) continue;
    std::string program;
    for (const char* rel : {"bin/whisper-cli", "build/bin/whisper-cli", "whisper-cli"}) {
      std::string p = fs::join(folder, rel);
      if (isProgram(p)) {
        program = p;
        break;
      }
    }
    if (program.empty() && onPath) program = *onPath;
    if (!program.empty()) return WhisperInstall{program, *model};
  }
  return std::nullopt;
}

VoiceInfo Voice::GetVoiceInfo() {
  VoiceInfo info;
  info.ready = findWhisper().has_value();
  char buf[64];
  std::snprintf(buf, sizeof buf, "about %.1f GB, once", static_cast<double>(build().modelMB) / 1000.0);
  info.download = buf;
  return info;
}

Status Voice::SetupVoice() {
  std::lock_guard<std::mutex> lock(voiceMu_);
  if (findWhisper()) return Status::ok();
  auto dir = store();
  if (!dir) return dir.error();

  auto [ctx, release] = jobs_.start("voice");
  struct Ending {
    Emitter& emit;
    ReleaseFunc& release;
    ~Ending() {
      // Tells the interface that setup is over, whichever way it ended.
      emit("voice:progress", Json(eng::Progress{"download", 1, "", ""}));
      release();
    }
  } ending{emit_, release};

  // The program cannot be fetched on this system: say so before a model is downloaded
  // for nothing.
  bool program = lookPath("whisper-cli").isOk();
  for (const auto& folder : {eng::envTrimmed("DOVAREN_WHISPER_DIR"), *dir})
    for (const char* rel : {"bin/whisper-cli", "build/bin/whisper-cli", "whisper-cli"})
      if (!folder.empty() && isProgram(fs::join(folder, rel))) program = true;
  if (!program) return Error(kNoProgram);

  VoiceBuild b = build();
  std::string models = fs::join(*dir, "models");
  if (Status st = fs::makeDirs(models, 0755); !st) return st.error();
  std::string base = opts_.modelBase.empty() ? kModelBase : opts_.modelBase;
  eng::DownloadOptions dl;
  dl.sha256 = b.sha256;
  dl.clock = opts_.clock;
  auto progress = [this](const eng::Progress& p) {
    eng::Progress out = p;
    out.Stage = "download";
    out.Label = "Fetching the speech model";
    emit_("voice:progress", Json(out));
  };
  Status st = eng::downloadTo(ctx, base + b.model, fs::join(models, b.model), b.model, kSmallestModel + 1,
                              "Fetching the speech model", progress, dl);
  if (!st) return Error::wrap("the speech model could not be fetched", st.error());
  if (!findWhisper()) return Error("the speech model was fetched but cannot be found");
  return Status::ok();
}

Result<std::string> Voice::Transcribe(const TranscribeRequest& req) {
  std::string wav;
  if (!decodeBase64(req.wav, &wav)) return Error("the recording did not arrive whole");
  if (wav.size() < kSilentBelow) return std::string();
  if (wav.size() > kLongestClip)
    return Error("that recording is too long to write out in one go — a few minutes at a time");
  if (wav.compare(0, 4, "RIFF") != 0 || wav.compare(8, 4, "WAVE") != 0)
    return Error("the recording is not in a form the speech engine reads");

  std::lock_guard<std::mutex> lock(voiceMu_);
  auto install = findWhisper();
  if (!install) return Error(kNotSetUp);
  auto clip = TempClip::write(wav);
  if (!clip) return clip.error();
  wav.clear();
  wav.shrink_to_fit();
  return runWhisper(*install, (*clip)->path());
}

Result<std::string> Voice::runWhisper(const WhisperInstall& w, const std::string& clip) {
  auto [job, release] = jobs_.start("voice");
  Clock& clock = opts_.clock ? *opts_.clock : Clock::get();
  auto [limited, stopLimit] = clock.withTimeout(job, opts_.limit);

  ProcessOptions o;
  o.argv = {w.program, "-m", w.model, "-f", clip, "-nt", "-np", "-l", "auto", "-nf", "-sns",
            "--prompt", kVocabularyPrompt};
  o.dir = fs::dirName(w.program);
  auto run = runProcess(limited, o);
  stopLimit();
  // Stopped from the interface (or the program closing): the interface shows nothing.
  Status stopped = job.err();
  release();
  if (!stopped) return stopped.error();
  if (!run) {
    if (isDeadline(run.error())) {
      long minutes = static_cast<long>(opts_.limit.count() / 60);
      std::string limit = minutes >= 1 ? std::to_string(minutes) + (minutes == 1 ? " minute" : " minutes")
                                       : std::to_string(opts_.limit.count()) + " seconds";
      return Error("writing out the recording took longer than " + limit +
                   ", so it was stopped — try a shorter recording");
    }
    return Error::wrap("the speech engine could not be started", run.error());
  }
  if (!run->status.success()) {
    std::string err = trim(run->err);
    if (err.size() > 300) err = err.substr(err.size() - 300);
    err = scrubUtf8(err);
    return Error(trim("the speech engine could not read the recording: " + run->status.describe() + " " + err));
  }
  return cleanTranscript(scrubUtf8(run->out));
}

}  // namespace dv
