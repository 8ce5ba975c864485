// The speech environment (against a stand-in uv and a local release host) and the speech
// worker: the embedded worker run for real by this machine's Python, with numpy and
// soundfile, over a stand-in speech package that makes tones; and the application's side
// of the protocol against workers that misbehave.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "app/speech.h"
#include "download_server.h"
#include "platform/clock.h"
#include "platform/crypto.h"
#include "platform/process.h"
#include "test_util.h"

namespace {
// Null unless a test sets it. It then points at a local variable of that test, so it must be
// cleared before another test runs.
const dv::speechTestSeam* gSeam = nullptr;
}
// Defined outside the unnamed namespaces, because the application's code has to link against it.
const dv::speechTestSeam* dv::speechTestSeamHook() { return gSeam; }

namespace dv {
namespace {

using namespace std::chrono_literals;
namespace stdfs = std::filesystem;
const std::string kFakes = std::string(DOVAREN_TEST_DIR) + "/fakes";

// Signal 0 delivers nothing and only asks whether the process exists. One that has ended but has
// not been reaped yet still counts as alive.
bool alive(pid_t pid) { return ::kill(pid, 0) == 0; }

// Polls for up to 50 × 100 ms, five seconds, since a killed process disappears only once its
// parent has reaped it.
bool gone(pid_t pid) {
  for (int i = 0; i < 50; ++i) {
    if (!alive(pid)) return true;
    std::this_thread::sleep_for(100ms);
  }
  return false;
}

// Reads a log with one JSON value per line. A file that was never written gives an empty list, so
// a test can check that nothing ran.
std::vector<Json> jsonLines(const std::string& path) {
  std::vector<Json> out;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line))
    if (!line.empty()) out.push_back(Json::parse(line));
  return out;
}

class SpeechTest : public ::testing::Test {
 protected:
  void SetUp() override {
    stdfs::create_directories(bin_);
    // Gives every test a graphics card by default; the test for a computer without one removes
    // this link.
    stdfs::create_symlink(kFakes + "/nvidia-smi", bin_ + "/nvidia-smi");
  }
  void TearDown() override { gSeam = nullptr; }
  // Not part of SetUp(), so that a test can leave uv off the path and make the code fetch it.
  void uvOnPath() { stdfs::create_symlink(kFakes + "/fake-uv", bin_ + "/uv"); }
  std::string speech() { return tmp_ / "home/speech"; }
  // Installs through the stand-in uv and returns the speech home.
  std::string installed() {
    // Uses EXPECT because ASSERT cannot be used in a function that returns a value; a failed
    // install gives an empty string.
    uvOnPath();
    auto home = ensureSpeech(Context::background(), nullptr);
    EXPECT_TRUE(home) << home.error().message();
    return home ? *home : "";
  }

  // The order matters: `bin_` and the environment values are built from `tmp_`, and PATH from
  // `bin_`.
  dvtest::TempDir tmp_;
  std::string bin_ = tmp_ / "bin";
  dvtest::ScopedEnv home_{"HALVORINE_HOME", tmp_ / "home"};
  dvtest::ScopedEnv path_{"PATH", bin_ + ":/usr/bin:/bin"};
  dvtest::ScopedEnv uvLog_{"FAKE_UV_LOG", tmp_ / "uv.log"};
  dvtest::ScopedEnv smi_{"FAKE_NVIDIA_SMI", "8192"};
};

TEST_F(SpeechTest, NoCardNoNarration) {
  stdfs::remove(bin_ + "/nvidia-smi");
  auto r = ensureSpeech(Context::background(), nullptr);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "narration needs an NVIDIA graphics card on this computer");
  EXPECT_FALSE(speechWorker::start(tmp_.path()));
}

TEST_F(SpeechTest, InstallsWithUVOnThePathOnceAndPinsThePackages) {
  std::vector<std::string> labels;
  uvOnPath();
  // Neither step can tell how far it has come, so each reports a fraction of 0. The two labels
  // match the two runs of uv checked below.
  auto home = ensureSpeech(Context::background(), [&](const std::string& l, double f) {
    labels.push_back(l);
    EXPECT_EQ(f, 0);
  });
  ASSERT_TRUE(home) << home.error().message();
  EXPECT_EQ(*home, speech());
  EXPECT_EQ(labels, std::vector<std::string>({"Installing Python for the voice", "Installing the speech engine"}));
  auto runs = jsonLines(tmp_ / "uv.log");
  ASSERT_EQ(runs.size(), 2u);
  // `--allow-existing` lets a later attempt build over an environment that a failed one left
  // behind.
  EXPECT_EQ(runs[0]["argv"], Json({"venv", "--managed-python", "--python", "3.12", "--allow-existing", speech() + "/env"}));
  EXPECT_EQ(runs[1]["argv"], Json({"pip", "install", "--python", speech() + "/env/bin/python", "--torch-backend=auto",
                                   "torch==2.11.0", "torchaudio==2.11.0", "qwen-tts==0.1.1"}));
  // uv's cache and its Python are kept under the speech home, not in the user's own uv
  // directories.
  EXPECT_EQ(runs[1]["env"]["UV_CACHE_DIR"], speech() + "/cache");
  EXPECT_EQ(runs[1]["env"]["UV_PYTHON_INSTALL_DIR"], speech() + "/python");
  EXPECT_EQ(runs[1]["env"]["UV_NO_PROGRESS"], "1");
  EXPECT_EQ(runs[1]["cwd"], speech());
  EXPECT_TRUE(speechInstalled(speech()));
  // The stamp names the pinned versions, so changing a pin makes speechInstalled() false for
  // environments made earlier and they are installed again.
  EXPECT_NE(speechBuild::stampText().find("torch==2.11.0"), std::string::npos) << "the pins are in the stamp";
  // The cache that uv was pointed at must not remain once the install is complete.
  EXPECT_FALSE(stdfs::exists(speech() + "/cache"));

  ASSERT_TRUE(ensureSpeech(Context::background(), nullptr));
  // Still the two runs of the first install: with a matching stamp, uv is not started at all.
  EXPECT_EQ(jsonLines(tmp_ / "uv.log").size(), 2u) << "an installed environment is not touched";

  // A trailing line break still counts; an older stamp means installing again.
  std::string stamp = speech() + "/env/.vostrelline-stamp";
  dvtest::writeText(stamp, speechBuild::stampText() + "\n");
  EXPECT_TRUE(speechInstalled(speech()));
  dvtest::writeText(stamp, "qwen-tts torch torchaudio / py3.12 / 1");
  EXPECT_FALSE(speechInstalled(speech()));
}

TEST_F(SpeechTest, FailedInstallLeavesNoStampAndResumes) {
  uvOnPath();
  dvtest::ScopedEnv mode("FAKE_UV_MODE", "fail-pip");
  auto r = ensureSpeech(Context::background(), nullptr);
  ASSERT_FALSE(r);
  // Only the start is compared. The message goes on with what uv printed, so the user sees the
  // cause.
  EXPECT_EQ(r.error().message().rfind("installing the speech engine failed: Resolved 40 packages\nerror: Failed", 0), 0u)
      << r.error().message();
  EXPECT_FALSE(speechInstalled(speech()));
  // `mode` lives until the test ends, so the variable is removed by hand to let the second attempt
  // succeed.
  unsetenv("FAKE_UV_MODE");
  ASSERT_TRUE(ensureSpeech(Context::background(), nullptr));
  EXPECT_TRUE(speechInstalled(speech()));
}

TEST_F(SpeechTest, CancellingEndsUVAndItsChildren) {
  uvOnPath();
  dvtest::ScopedEnv mode("FAKE_UV_MODE", "hang-pip");
  dvtest::ScopedEnv child("FAKE_UV_CHILD", tmp_ / "child");
  auto [ctx, cancel] = withCancel(Context::background());
  // Waits up to ten seconds for the child's file, then a little longer so that the id is written,
  // and only then cancels. `cancel` is a structured binding, which C++17 lambdas cannot capture by
  // name, hence the copy into `c`.
  std::thread stopper([&, c = cancel] {
    for (int i = 0; i < 100 && !stdfs::exists(tmp_ / "child"); ++i) std::this_thread::sleep_for(100ms);
    std::this_thread::sleep_for(100ms);
    c();
  });
  auto r = ensureSpeech(ctx, nullptr);
  stopper.join();
  ASSERT_FALSE(r);
  EXPECT_TRUE(isCanceled(r.error()));
  pid_t pid = std::stoi(dvtest::readText(tmp_ / "child"));
  // Ending uv alone would leave its child running, so the check is on the child's process id and
  // not on uv's.
  EXPECT_TRUE(gone(pid)) << "uv's own child is stopped with it";
  EXPECT_FALSE(speechInstalled(speech()));
}

TEST_F(SpeechTest, FetchesUVWithItsDigest) {
  // A release archive as published: a folder holding uv and uvx.
  std::string rel = tmp_ / "release/astral-sh/uv/releases/download/0.13.7";
  std::string pkg = tmp_ / "pkg/uv-x86_64-unknown-linux-gnu";
  stdfs::create_directories(rel);
  stdfs::create_directories(pkg);
  dvtest::writeText(pkg + "/uv", "#!/bin/sh\nexec " + kFakes + "/fake-uv \"$@\"\n");
  dvtest::writeText(pkg + "/uvx", "#!/bin/sh\nexit 0\n");
  std::string archive = rel + "/uv-x86_64-unknown-linux-gnu.tar.gz";
  ASSERT_EQ(std::system(("tar -C " + (tmp_ / "pkg") + " -czf " + archive + " uv-x86_64-unknown-linux-gnu").c_str()), 0);
  std::string digest = sha256Hex(dvtest::readText(archive));
  dvtest::DownloadServer server(tmp_ / "release");
  ASSERT_TRUE(server.ok()) << server.why();
  speechTestSeam seam{server.base(), {{systemKey(), "uv-x86_64-unknown-linux-gnu.tar.gz", std::string(64, '0')}}};
  gSeam = &seam;

  // The pinned digest is not the archive's, so the fetch is refused and the error names the first
  // 12 digits of what arrived.
  auto tampered = ensureSpeech(Context::background(), nullptr);
  ASSERT_FALSE(tampered);
  EXPECT_EQ(tampered.error().message(),
            "the speech installer could not be fetched: the speech installer did not match its published checksum (got " +
                digest.substr(0, 12) + ")");
  // The digest is checked before anything is put in place, so a refused download leaves no uv
  // behind.
  EXPECT_FALSE(stdfs::exists(speech() + "/bin/uv"));

  // `gSeam` points at this object, so changing it here is enough for the next call to see the new
  // value.
  seam.assets[0].sha256 = "";  // no pin: the digest published beside the asset
  // The format that sha256sum prints: the digest, two spaces and the file name.
  dvtest::writeText(archive + ".sha256", digest + "  uv-x86_64-unknown-linux-gnu.tar.gz\n");
  auto home = ensureSpeech(Context::background(), nullptr);
  ASSERT_TRUE(home) << home.error().message();
  struct stat st {};
  ASSERT_EQ(::stat((speech() + "/bin/uv").c_str(), &st), 0);
  // uv has to be executable, or the install could not run it.
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  EXPECT_TRUE(speechInstalled(speech()));

  seam.assets[0].asset = "uv-missing.tar.gz";
  seam.assets[0].sha256 = digest;
  // Without this, the uv fetched above could satisfy the call and the missing asset would never be
  // asked for.
  stdfs::remove(speech() + "/bin/uv");
  // Calls ensureUV() directly, because the environment is stamped by now and ensureSpeech() would
  // return without needing uv.
  auto missing = ensureUV(Context::background(), speech(), nullptr);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "GitHub answered 404 Not Found");
  // The table's only row now belongs to another system, so the lookup fails before any download.
  seam.assets[0].key = "plan9/mips";
  auto none = ensureUV(Context::background(), speech(), nullptr);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message().rfind("no speech installer is published for linux/", 0), 0u);

  auto notThere = extractNamed(dvtest::readText(archive), "uv-x86_64-unknown-linux-gnu.tar.gz", "uv.exe");
  ASSERT_FALSE(notThere);
  EXPECT_EQ(notThere.error().message(), "uv.exe is not in uv-x86_64-unknown-linux-gnu.tar.gz");
}

TEST(SpeechTail, LastBytes) {
  TailBuffer buf(8192);
  buf.append(std::string(10000, 'x'));
  // 10000 bytes went in and the buffer holds 8192, so the first 1808 are gone.
  EXPECT_EQ(buf.str().size(), 8192u);
  std::string last = lastBytes(buf.str(), 400);
  // The ellipsis marks that something was cut and comes on top of the 400 bytes. The short text
  // below is only trimmed and gets none.
  EXPECT_EQ(last, "…" + std::string(400, 'x'));
  EXPECT_EQ(lastBytes("  short \n", 400), "short");
  // A cut inside "é" drops its broken half.
  EXPECT_EQ(lastBytes("aé" + std::string(3, 'b'), 4), "…bbb");
}

// ---- the worker ------------------------------------------------------------------------

class WorkerTest : public SpeechTest {
 protected:
  void SetUp() override {
    SpeechTest::SetUp();
    home_ = installed();
  }
  Json render(const std::string& out, Json segments) {
    return Json{{"cmd", "render"}, {"out", out}, {"segments", segments}};
  }
  // Hides the base class's `home_`. In these tests the name is the path of the speech home, while
  // the base's member goes on holding HALVORINE_HOME.
  std::string home_;
  dvtest::ScopedEnv tts_{"FAKE_TTS_LOG", tmp_ / "tts.log"};
  dvtest::ScopedEnv hf_{"FAKE_HF_LOG", tmp_ / "hf.log"};
};

TEST_F(WorkerTest, SpeaksSegmentsIntoAnMP3) {
  dvtest::ScopedEnv odd("FAKE_TTS_ODD", "ODD");
  dvtest::ScopedEnv slow("FAKE_HF_SECONDS", "2.5");
  dvtest::ScopedEnv card("FAKE_TORCH_CUDA", "1");  // a card with room for batches of six
  auto w = speechWorker::start(home_);
  ASSERT_TRUE(w) << w.error().message();
  EXPECT_EQ(dvtest::readText(home_ + "/voices/dovaren-storyteller.txt").size(), 236u);
  std::string out = tmp_ / "rec.mp3";
  std::vector<workerEvent> seen;
  Json segs = Json::array({Json{{"text", "The monk sat by the river as the evening came down."}, {"pause", 0.5}},
                           Json{{"text", "   "}, {"pause", 1}},
                           Json{{"text", "ODD, he rose."}, {"pause", 0}}});
  auto done = (*w)->call(Context::background(), render(out, segs), [&](const workerEvent& e) { seen.push_back(e); });
  ASSERT_TRUE(done) << done.error().message();
  EXPECT_EQ(done->event, "done");
  EXPECT_EQ(done->file, out);
  EXPECT_TRUE(stdfs::exists(out));
  // The recording is built under a `.part` name, which must be gone once the finished file is in
  // place.
  EXPECT_FALSE(stdfs::exists(out + ".part"));

  // The order of progress: the download, waking, then speaking up to the whole.
  ASSERT_GE(seen.size(), 4u);
  EXPECT_EQ(seen.front().label, "Downloading");
  EXPECT_EQ(seen.front().total, 402000);
  auto waking = std::find_if(seen.begin(), seen.end(), [](const workerEvent& e) { return e.label == "Waking the voice"; });
  ASSERT_NE(waking, seen.end());
  EXPECT_EQ(seen.back().label, "Speaking");
  EXPECT_EQ(seen.back().done, seen.back().total);
  // Progress is counted in characters of spoken text: 51 in the first sentence and 13 in the last.
  EXPECT_EQ(seen.back().total, 51 + 13) << "blank segments are not spoken";
  EXPECT_TRUE(stdfs::exists(home_ + "/models/Qwen3-TTS-12Hz-1.7B-Base/.complete"));
  auto hf = jsonLines(tmp_ / "hf.log");
  ASSERT_FALSE(hf.empty());
  // The model is fetched at a fixed revision, so a later change to the repository does not alter
  // what is installed.
  EXPECT_EQ(hf.back()["revision"], "fd4b254389122332181a7c3db7f27e918eec64e3");
  EXPECT_EQ(hf.back()["repo_id"], "Qwen/Qwen3-TTS-12Hz-1.7B-Base");

  // One batch of the spoken texts, longest first, then the odd take alone, once more.
  auto calls = jsonLines(tmp_ / "tts.log");
  ASSERT_EQ(calls.size(), 2u) << Json(calls).dump();
  EXPECT_EQ(calls[0]["texts"], Json({"The monk sat by the river as the evening came down.", "ODD, he rose."}));
  EXPECT_EQ(calls[0]["language"], Json({"English", "English"}));
  EXPECT_EQ(calls[0]["max_new_tokens"], 146);
  EXPECT_EQ(calls[1]["texts"], Json({"ODD, he rose."}));

  // The file is a real MP3 as long as the worker says: read back by libsndfile.
  ProcessOptions probe;
  // Has another program read the file, so the format and length do not rest on the worker's word
  // alone.
  probe.argv = {"/usr/bin/python3", "-c",
                "import soundfile as sf,sys; i=sf.info(sys.argv[1]); "
                "print(i.format, i.samplerate, i.channels, round(i.duration, 2))",
                out};
  auto info = runProcess(Context::background(), probe);
  ASSERT_TRUE(info);
  std::istringstream fields(info->out);
  std::string format;
  int rate = 0, channels = 0;
  double seconds = 0;
  fields >> format >> rate >> channels >> seconds;
  EXPECT_EQ(format, "MP3") << info->out << info->err;
  EXPECT_EQ(rate, 24000);
  EXPECT_EQ(channels, 1);
  // 0.25 lead + ~3.4 s + 0.5 + ~0.9 s + 0.25 (a pause of 0 is a quarter second).
  EXPECT_NEAR(seconds, done->seconds, 0.1);
  // The parts add up to about 0.25 + 3.4 + 0.5 + 0.9 + 0.25 = 5.3 seconds, well inside these
  // bounds.
  EXPECT_GT(done->seconds, 4.5);
  EXPECT_LT(done->seconds, 6.5);

  // The engine stays loaded: no second download; a blank request fails and writes nothing.
  auto blank = (*w)->call(Context::background(), render(tmp_ / "none.mp3", Json::array({Json{{"text", " "}}})), nullptr);
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().message(), "there was nothing to say");
  EXPECT_FALSE(stdfs::exists(tmp_ / "none.mp3"));
  auto unknown = (*w)->call(Context::background(), Json{{"cmd", "speak"}}, nullptr);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message(), "unknown command speak");
  // The same worker still speaks after two refused requests, so an error in a request does not end
  // it. The segment also shows that "pause" may be left out.
  auto again = (*w)->call(Context::background(), render(tmp_ / "two.mp3", Json::array({Json{{"text", "Again."}}})), nullptr);
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(jsonLines(tmp_ / "hf.log").size(), hf.size());
  (*w)->close();
}

TEST_F(WorkerTest, ModelFailureIsTheRequestsError) {
  dvtest::ScopedEnv fail("FAKE_TTS_FAIL", "CUDA out of memory");
  auto w = speechWorker::start(home_);
  ASSERT_TRUE(w) << w.error().message();
  std::string out = tmp_ / "x.mp3";
  auto r = (*w)->call(Context::background(), render(out, Json::array({Json{{"text", "Hello."}}})), nullptr);
  ASSERT_FALSE(r);
  // The message arrives as the model gave it, without "the voice stopped:", which ProtocolFaults
  // expects when the worker itself dies.
  EXPECT_EQ(r.error().message(), "CUDA out of memory");
  EXPECT_FALSE(stdfs::exists(out));
}

// "junk" and "other-ids" must succeed: output that is no protocol message, or that answers another
// request, is passed over while the call waits for its own reply.
TEST_F(WorkerTest, ProtocolFaults) {
  std::string out = tmp_ / "f.mp3";
  Json req = render(out, Json::array({Json{{"text", "Hello."}}}));
  struct Case {
    const char* mode;
    const char* startError;  // empty: it starts
    const char* callError;   // empty: the call succeeds
  } cases[] = {
      {"junk", "", ""},
      {"other-ids", "", ""},
      {"crash", "the voice stopped as it started: Traceback (most recent call last):\nModuleNotFoundError: No module "
                "named 'qwen_tts'",
       ""},
      {"not-ready", "the voice did not start: DV_MODELS_DIR is not set", ""},
      {"exit-mid", "", "the voice stopped: CUDA error: out of memory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    // Set before the start, because the worker gets its environment when it is launched, and
    // undone at the end of each round.
    dvtest::ScopedEnv mode("FAKE_WORKER_MODE", c.mode);
    // A short limit, so that a worker that never gets ready fails the test quickly and not after
    // two minutes.
    auto w = speechWorker::start(home_, 1500ms);
    // Looks at the first character, which is the terminating zero in an empty string.
    if (*c.startError) {
      ASSERT_FALSE(w);
      EXPECT_EQ(w.error().message(), c.startError);
      continue;
    }
    ASSERT_TRUE(w) << w.error().message();
    auto r = (*w)->call(Context::background(), req, nullptr);
    if (*c.callError) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message(), c.callError);
    } else {
      ASSERT_TRUE(r) << r.error().message();
      EXPECT_EQ(r->file, out);
      EXPECT_EQ(r->seconds, 12.5);
    }
  }
}

TEST_F(WorkerTest, NoReadyLineWithinTwoMinutes) {
  dvtest::ScopedEnv mode("FAKE_WORKER_MODE", "silent");
  FakeClock clock;
  setClock(&clock);
  std::thread later([&] {
    // Time may move only once start() is waiting on the clock; an advance made before that would
    // not count towards its limit.
    ASSERT_TRUE(clock.awaitWaiting(1, 10s));
    // One second short of the limit. The real pause that follows gives start() the chance to give
    // up too early, and the last second then completes the 120.
    clock.advance(119s);
    std::this_thread::sleep_for(300ms);
    clock.advance(1s);
  });
  auto t0 = std::chrono::steady_clock::now();
  auto w = speechWorker::start(home_);
  later.join();
  // The clock is a local variable, so the real one is put back before it goes, and after the
  // thread that advances it has ended.
  setClock(nullptr);
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().message(), "the voice did not start in time");
  // Measured in real time: had start() given up at 119 seconds, it would have returned before the
  // 300 ms pause was over.
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 300ms) << "not before the 120 seconds were up";
}

TEST_F(WorkerTest, StoppingKillsTheWorkerAndItsChildren) {
  // In this mode the worker starts properly but never answers, so only the cancellation can end
  // the call.
  dvtest::ScopedEnv mode("FAKE_WORKER_MODE", "hang");
  dvtest::ScopedEnv child("FAKE_WORKER_CHILD", tmp_ / "child");
  auto w = speechWorker::start(home_);
  ASSERT_TRUE(w) << w.error().message();
  auto [ctx, cancel] = withCancel(Context::background());
  std::thread stopper([&, c = cancel] {
    std::this_thread::sleep_for(500ms);
    c();
  });
  auto r = (*w)->call(ctx, render(tmp_ / "h.mp3", Json::array({Json{{"text", "Hi."}}})), nullptr);
  stopper.join();
  ASSERT_FALSE(r);
  EXPECT_TRUE(isCanceled(r.error()));
  // The worker's child is checked, since killing the worker alone would leave it running.
  EXPECT_TRUE(gone(std::stoi(dvtest::readText(tmp_ / "child"))));

  // A worker that ignores the end of its input and SIGTERM is killed after the grace.
  stdfs::remove(tmp_ / "child");
  auto w2 = speechWorker::start(home_);
  ASSERT_TRUE(w2);
  // start() can return before the child's file exists, so this waits up to five seconds for it.
  // The old file was removed so that its id is not read again.
  for (int i = 0; i < 50 && !stdfs::exists(tmp_ / "child"); ++i) std::this_thread::sleep_for(100ms);
  pid_t pid = std::stoi(dvtest::readText(tmp_ / "child"));
  auto t0 = std::chrono::steady_clock::now();
  (*w2)->close(300ms);
  // Far more than the 300 ms grace, to allow for a slow machine, yet enough to show that close()
  // does not wait for a worker that will not stop.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
  EXPECT_TRUE(gone(pid));
}

}  // namespace
}  // namespace dv
