// Voice input against the stand-in whisper-cli (tests/fakes/whisper-cli) and the stand-in
// model host: finding an installation, fetching the model (resumed, verified), and
// transcribing a clip under the "voice" job.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <thread>

#include "app/voice.h"
#include "download_server.h"
#include "halvorine/engine/download.h"
#include "platform/crypto.h"
#include "test_util.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The tests copy this program rather than run it in place, because where whisper-cli lies is part
// of what findWhisper is tested on.
const std::string kFake = std::string(DOVAREN_TEST_DIR) + "/fakes/whisper-cli";

// A file of size bytes whose content is fixed by seed.
std::string patterned(size_t size, char seed) {
  // 131 is odd, so the bytes run through all 256 values before repeating. Seed 'm' (109) gives
  // 109, 240, then 371 & 0xff = 115. A fixed pattern gives the same digest in every run.
  std::string s(size, '\0');
  for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 131 + static_cast<size_t>(seed)) & 0xff);
  return s;
}

// A model-sized file without writing its bytes.
void sparse(const std::string& path, off_t size) {
  // The parent directories are made first because writeText has to create the file there before
  // truncate can stretch it. The result reports its full length but reads as zeros, so it suits
  // checks of name and size, not of a digest.
  fs::create_directories(fs::path(path).parent_path());
  dvtest::writeText(path, "");
  ASSERT_EQ(::truncate(path.c_str(), size), 0);
}

void program(const std::string& path) {
  fs::create_directories(fs::path(path).parent_path());
  fs::copy_file(kFake, path, fs::copy_options::overwrite_existing);
  ::chmod(path.c_str(), 0755);
}

// A WAV file of n bytes in all (header included).
std::string wav(size_t n) {
  // Only the two tags of the 12-byte RIFF header are real: the length field stays zero and
  // everything after is 0x01 filler. n must be at least 12, or resize would cut into the header.
  std::string w = "RIFF" + std::string(4, '\0') + "WAVE";
  w.resize(n, '\x01');
  return w;
}

// Packs three bytes into 24 bits and writes them as four 6-bit digits, so "RIF" (0x524946) becomes
// 20, 36, 37, 6, which is "UklG". The uint8_t casts keep bytes above 0x7f from being sign-extended
// into the neighbouring digits.
std::string base64(const std::string& in) {
  static const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  // Written as i + 2 < size, since size() - 2 would wrap around for inputs under two bytes.
  for (; i + 2 < in.size(); i += 3) {
    uint32_t n = (uint8_t(in[i]) << 16) | (uint8_t(in[i + 1]) << 8) | uint8_t(in[i + 2]);
    out += {a[n >> 18], a[(n >> 12) & 63], a[(n >> 6) & 63], a[n & 63]};
  }
  // One or two bytes may be left over. They are shifted to the top of the 24 bits and '=' fills
  // the group up to four characters: a last "F" becomes "Rg==".
  if (i + 1 == in.size()) {
    uint32_t n = uint8_t(in[i]) << 16;
    out += {a[n >> 18], a[(n >> 12) & 63], '=', '='};
  } else if (i + 2 == in.size()) {
    uint32_t n = (uint8_t(in[i]) << 16) | (uint8_t(in[i + 1]) << 8);
    out += {a[n >> 18], a[(n >> 12) & 63], a[(n >> 6) & 63], '='};
  }
  return out;
}

class VoiceTest : public ::testing::Test {
 protected:
  // TMPDIR points at clips_, so clips land where leftClips() can count them. The run log sits
  // beside that directory, not in it, so it is never taken for a forgotten clip; the destructor
  // has to unlink it for the same reason.
  VoiceTest()
      : path_("PATH", bin_.path() + ":/usr/bin:/bin"),
        tmp_("TMPDIR", clips_.path()),
        dir_("DOVAREN_WHISPER_DIR", ""),
        cpu_("HALVORINE_FORCE_CPU", ""),
        data_("XDG_DATA_HOME", data_dir_.path()),
        log_("FAKE_WHISPER_LOG", clips_.path() + "-run.json") {}
  ~VoiceTest() override { ::unlink((clips_.path() + "-run.json").c_str()); }

  std::unique_ptr<dv::Voice> make(dv::Voice::Options o = {}) {
    if (o.store.empty()) o.store = store_.path();
    // Unless a test asks for an NVIDIA card none is assumed, so the expected model does not depend
    // on the machine running the tests.
    if (!o.nvidia) o.nvidia = false;
    return std::make_unique<dv::Voice>(jobs_, [this](const std::string& name, const dv::Json& p) {
      // Some tests call Voice from a second thread, so events are added under the same mutex that
      // progress() takes to read them.
      std::lock_guard<std::mutex> lock(mu_);
      events_.emplace_back(name, p);
    }, o);
  }

  // A ready installation: the program in DOVAREN_WHISPER_DIR/bin, the model in its models.
  void install(dvtest::ScopedEnv& dir) {
    program(whisper_ / "bin/whisper-cli");
    sparse(whisper_ / "models/ggml-small-q5_1.bin", 31 << 20);
    setenv("DOVAREN_WHISPER_DIR", whisper_.path().c_str(), 1);
  }

  // Returns a null Json while there is no log text, so is_object() answers whether the recogniser
  // has run. Tests poll it to learn that the process has started.
  dv::Json lastRun() {
    std::string text = dvtest::readText(clips_.path() + "-run.json");
    return text.empty() ? dv::Json() : dv::Json::parse(text);
  }
  std::vector<std::string> leftClips() {
    std::vector<std::string> out;
    for (auto& e : fs::directory_iterator(clips_.path())) out.push_back(e.path().filename());
    return out;
  }

  // Members are built in declaration order and destroyed in reverse. The directories must stay
  // above the environment settings, whose values are made from their paths.
  dvtest::TempDir bin_, clips_, store_, whisper_, data_dir_;
  dvtest::ScopedEnv path_, tmp_, dir_, cpu_, data_, log_;
  // Shared by every Voice of a test. registered() returning to 0 shows that a finished, failed or
  // stopped call has given its job back.
  dv::Jobs jobs_{[] { return dv::Context::background(); }};
  std::mutex mu_;
  std::vector<std::pair<std::string, dv::Json>> events_;
};

// ---- finding an installation ---------------------------------------------------------

TEST_F(VoiceTest, AnInstallationIsAProgramAndAModelOfRealSize) {
  auto v = make();
  EXPECT_FALSE(v->GetVoiceInfo().ready);
  EXPECT_EQ(v->GetVoiceInfo().download, "about 0.2 GB, once");

  // A model alone is not enough while no whisper-cli can be found.
  sparse(store_ / "models/ggml-small-q5_1.bin", 31 << 20);
  EXPECT_FALSE(v->findWhisper());
  // whisper-cli on the search path, with the model in the voice store.
  program(bin_ / "whisper-cli");
  auto found = v->findWhisper();
  ASSERT_TRUE(found);
  EXPECT_EQ(found->program, bin_ / "whisper-cli");
  EXPECT_EQ(found->model, store_ / "models/ggml-small-q5_1.bin");

  // DOVAREN_WHISPER_DIR comes first, with its own program and the larger of its models.
  program(whisper_ / "bin/whisper-cli");
  // Both files are large enough to count, so size decides: 40 MiB wins over 31 MiB.
  sparse(whisper_ / "models/ggml-small-q5_1.bin", 31 << 20);
  sparse(whisper_ / "models/ggml-large-v3-turbo-q5_0.bin", 40 << 20);
  // Set after v was made, so findWhisper has to read the variable at each call. The blanks on both
  // sides must be trimmed, or the path would not exist.
  dvtest::ScopedEnv dir("DOVAREN_WHISPER_DIR", " " + whisper_.path() + " ");
  found = v->findWhisper();
  ASSERT_TRUE(found);
  EXPECT_EQ(found->program, whisper_ / "bin/whisper-cli");
  EXPECT_EQ(found->model, whisper_ / "models/ggml-large-v3-turbo-q5_0.bin");
  EXPECT_TRUE(v->GetVoiceInfo().ready);
}

TEST_F(VoiceTest, ASmallModelFileDoesNotCountAndASiblingsInstallationDoes) {
  program(bin_ / "whisper-cli");
  // 20 MiB is too small to count as a model, while the 31 MiB files of the other tests are
  // accepted. This keeps a stub or a cut-off file from passing for an installation.
  sparse(store_ / "models/ggml-small-q5_1.bin", 20 << 20);
  sparse(store_ / "models/other.bin", 50 << 20);  // not a ggml-*.bin
  auto v = make();
  EXPECT_FALSE(v->findWhisper());
  EXPECT_FALSE(dv::largestModel(store_ / "models"));

  // The rejected file is still in the voice store, so the search has to go on past it. Program and
  // model may come from different places: here the search path and a sibling's data directory.
  sparse(data_dir_ / "marrowgate/whisper/models/ggml-small-q5_1.bin", 31 << 20);
  auto found = v->findWhisper();
  ASSERT_TRUE(found);
  EXPECT_EQ(found->model, data_dir_ / "marrowgate/whisper/models/ggml-small-q5_1.bin");
}

TEST_F(VoiceTest, TheModelFollowsTheGraphicsCard) {
  // The third row has a card but forces the CPU, and gets the same small model as no card at all.
  // An empty HALVORINE_FORCE_CPU counts as not set, as the second row shows.
  struct Case {
    bool nvidia;
    const char* forceCpu;
    const char* download;
    const char* model;
  } cases[] = {
      {false, "", "about 0.2 GB, once", "ggml-small-q5_1.bin"},
      {true, "", "about 0.6 GB, once", "ggml-large-v3-turbo-q5_0.bin"},
      {true, "1", "about 0.2 GB, once", "ggml-small-q5_1.bin"},
  };
  for (const auto& c : cases) {
    dvtest::ScopedEnv cpu("HALVORINE_FORCE_CPU", c.forceCpu);
    dv::Voice::Options o;
    o.nvidia = c.nvidia;
    auto v = make(o);
    EXPECT_EQ(v->GetVoiceInfo().download, c.download);
    EXPECT_EQ(v->build().model, c.model);
    // A SHA-256 digest is 32 bytes, so 64 hex digits; this catches a build entry with a missing or
    // shortened digest.
    EXPECT_EQ(v->build().sha256.size(), 64u);
  }
}

// ---- setting up ---------------------------------------------------------------------------

class VoiceSetup : public VoiceTest {
 protected:
  // Done here rather than in a constructor because ASSERT_TRUE returns from the function, which a
  // constructor does not allow.
  void SetUp() override {
    server_ = std::make_unique<dvtest::DownloadServer>(served_.path());
    ASSERT_TRUE(server_->ok()) << server_->why();
    // 32,510,177 bytes, just above the 31 MiB that counts as a model, so the fetched file also
    // makes the installation ready. Real bytes are needed, unlike with sparse(), because they are
    // served and hashed.
    model_ = patterned((31 << 20) + 4321, 'm');
    dvtest::writeText(served_ / "models/ggml-test.bin", model_);
  }

  // Without an argument the build carries the true digest of model_; a test passes another one to
  // make verification fail. The URL is taken from server_ at the time of the call.
  dv::Voice::Options options(const std::string& digest = "") {
    dv::Voice::Options o;
    o.modelBase = server_->url("/models/");
    o.build = dv::VoiceBuild{"ggml-test.bin", 33, digest.empty() ? dv::sha256Hex(model_) : digest, false};
    return o;
  }
  std::string dest() { return store_ / "models/ggml-test.bin"; }
  // Copies the events in the order they arrived, so front() is the first progress report and
  // back() the last.
  std::vector<dv::Json> progress() {
    std::lock_guard<std::mutex> lock(mu_);
    std::vector<dv::Json> out;
    for (auto& [name, p] : events_)
      if (name == "voice:progress") out.push_back(p);
    return out;
  }

  // served_ is declared before server_, so the server is destroyed before the directory it serves
  // from.
  dvtest::TempDir served_;
  std::unique_ptr<dvtest::DownloadServer> server_;
  std::string model_;
};

TEST_F(VoiceSetup, PresentInstallationNeedsNothing) {
  install(dir_);
  auto v = make(options());
  EXPECT_TRUE(v->SetupVoice());
  // The model found is not the one options() names: any complete installation is enough, and the
  // host is never asked.
  EXPECT_TRUE(server_->log().empty());
  EXPECT_EQ(jobs_.registered(), 0u);
}

TEST_F(VoiceSetup, WithoutTheProgramNothingIsFetchedAndTheUserIsToldWhatToInstall) {
  auto v = make(options());
  dv::Status st = v->SetupVoice();
  ASSERT_FALSE(st);
  EXPECT_NE(st.message().find("whisper-cli"), std::string::npos) << st.message();
  EXPECT_NE(st.message().find("DOVAREN_WHISPER_DIR"), std::string::npos) << st.message();
  EXPECT_TRUE(server_->log().empty());
  auto p = progress();
  ASSERT_FALSE(p.empty());
  // Progress ends at 1.0 on failure too, so an interface waiting for the end is not left with an
  // open bar.
  EXPECT_EQ(p.back()["pct"], 1.0);  // setup is over
  EXPECT_EQ(jobs_.registered(), 0u);
}

TEST_F(VoiceSetup, APartialModelIsResumedAndVerified) {
  program(bin_ / "whisper-cli");
  // An earlier attempt that broke off after 1 MiB.
  fs::create_directories(store_ / "models");
  namespace eng = halvorine::engine;
  eng::DownloadOptions dl;
  dl.sha256 = dv::sha256Hex(model_);
  // The drop query makes the host break off after 1,048,576 bytes, so this call must fail and
  // leave a .part file for SetupVoice to find.
  ASSERT_FALSE(eng::downloadTo(dv::Context::background(), server_->url("/models/ggml-test.bin?drop=1048576"),
                               dest(), "ggml-test.bin", 1, "x", nullptr, dl));
  ASSERT_TRUE(fs::exists(dest() + ".part"));

  auto v = make(options());
  ASSERT_TRUE(v->SetupVoice());
  // Digests are compared instead of contents, so a mismatch does not print 31 MiB of bytes.
  EXPECT_EQ(dv::sha256Hex(dvtest::readText(dest())), dv::sha256Hex(model_));
  auto asked = server_->requestsFor("/models/ggml-test.bin");
  ASSERT_EQ(asked.size(), 2u);
  // Byte offsets start at 0, so with 1,048,576 bytes on disk the next one wanted is 1048576. The
  // first request, made with the query, is counted under the same path.
  EXPECT_EQ(asked[1]["range"], "bytes=1048576-");
  EXPECT_TRUE(v->GetVoiceInfo().ready);

  auto p = progress();
  ASSERT_GE(p.size(), 2u);
  EXPECT_EQ(p.front()["label"], "Fetching the speech model");
  EXPECT_EQ(p.front()["stage"], "download");
  EXPECT_EQ(p.back()["pct"], 1.0);
}

TEST_F(VoiceSetup, AWrongDigestThrowsTheFileAwayAndTheNextAttemptStartsWhole) {
  program(bin_ / "whisper-cli");
  // The digest has the right length but does not match the model, so the failure comes from
  // verification and not from the transfer.
  auto bad = make(options(std::string(64, '0')));
  dv::Status st = bad->SetupVoice();
  ASSERT_FALSE(st);
  // rfind with position 0 matches only at the start, so this is a prefix test that leaves the
  // reason after the colon open.
  EXPECT_EQ(st.message().rfind("the speech model could not be fetched: ", 0), 0u) << st.message();
  EXPECT_FALSE(fs::exists(dest()));
  // The partial file has to go as well. Otherwise the next attempt would resume on rejected bytes
  // and fail again; the empty range below shows it starting from the first byte.
  EXPECT_FALSE(fs::exists(dest() + ".part"));
  EXPECT_FALSE(bad->GetVoiceInfo().ready);

  auto good = make(options());
  ASSERT_TRUE(good->SetupVoice());
  auto asked = server_->requestsFor("/models/ggml-test.bin");
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[1]["range"], "");
  EXPECT_TRUE(fs::exists(dest()));
}

TEST_F(VoiceSetup, StoppingTheVoiceJobStopsTheDownload) {
  program(bin_ / "whisper-cli");
  // The host sends the model slowly; stopping "voice" from the interface ends it.
  server_ = std::make_unique<dvtest::DownloadServer>(served_.path(), false, 200);
  ASSERT_TRUE(server_->ok()) << server_->why();
  // options() must come after the server was replaced, since it takes the URL from the current
  // one.
  auto v = make(options());
  dv::Status st;
  std::thread t([&] { st = v->SetupVoice(); });
  // Waits up to 5 s (500 times 10 ms) for the request to reach the host, so that the stop falls in
  // the middle of the download and not before it.
  for (int i = 0; i < 500 && server_->requestsFor("/models/ggml-test.bin").empty(); ++i)
    std::this_thread::sleep_for(10ms);
  ASSERT_EQ(jobs_.registered(), 1u);
  jobs_.StopGeneration("voice");
  // st is written by the other thread and may be read only after the join.
  t.join();
  ASSERT_FALSE(st);
  EXPECT_TRUE(dv::isCanceled(st.error())) << st.message();
  EXPECT_FALSE(fs::exists(dest()));
  EXPECT_EQ(jobs_.registered(), 0u);
}

// ---- transcribing ---------------------------------------------------------------------------

TEST_F(VoiceTest, TranscribeRunsWhisperWithItsArgumentsOnAPrivateClipThatGoesAfterwards) {
  install(dir_);
  dvtest::ScopedEnv mode("FAKE_WHISPER_MODE", "markers");
  dvtest::ScopedEnv text("FAKE_WHISPER_TEXT", "I sat for twenty minutes and the breath was steady.");
  auto v = make();
  auto got = v->Transcribe({base64(wav(32000))});
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(*got, "I sat for twenty minutes and the breath was steady.");

  dv::Json run = lastRun();
  ASSERT_TRUE(run.is_object());
  // The clip's name is not known beforehand, so it is taken from the recorded run and then used in
  // the expected arguments.
  std::string clip = run["clip"];
  EXPECT_EQ(run["argv"], dv::Json({"-m", whisper_ / "models/ggml-small-q5_1.bin", "-f", clip, "-nt", "-np", "-l",
                                   "auto", "-nf", "-sns", "--prompt", dv::kVocabularyPrompt}));
  EXPECT_EQ(fs::path(clip).parent_path(), fs::path(clips_.path()));
  EXPECT_EQ(fs::path(clip).filename().string().rfind("dovaren-clip-", 0), 0u);
  EXPECT_EQ(fs::path(clip).extension(), ".wav");
  // Octal 0600: only the owner can read or write the recording while it lies in the temporary
  // directory.
  EXPECT_EQ(run["clipMode"], 0600);
  EXPECT_EQ(run["clipSize"], 32000);
  EXPECT_EQ(run["cwd"], whisper_ / "bin");
  EXPECT_TRUE(leftClips().empty());
  EXPECT_EQ(jobs_.registered(), 0u);
}

TEST_F(VoiceTest, ClipsAreCheckedBeforeAnythingRuns) {
  install(dir_);
  auto v = make();
  // wav holds the base64 text as sent. The rows sit on both sides of each limit: 3,243 bytes give
  // empty text without a run and 3,244 do run; 11,520,000 pass and one more is refused. "UklGRg="
  // is "RIFF" with one '=' missing. The AVI literal is split because \x04 would otherwise take the
  // 'A' as a further hex digit.
  struct Case {
    std::string wav;
    std::string want;  // the error, or "=" + the text
    bool runs;
  } cases[] = {
      {"not base64!", "the recording did not arrive whole", false},
      {"UklGRg=", "the recording did not arrive whole", false},
      {base64(wav(3243)), "=", false},
      {base64(wav(3244)), "=I sat for twenty minutes this morning.", true},
      {base64(wav(11'520'000)), "=I sat for twenty minutes this morning.", true},
      {base64(wav(11'520'001)), "that recording is too long to write out in one go — a few minutes at a time", false},
      {base64("RIFF\x01\x02\x03\x04" "AVI " + std::string(4000, 'x')),
       "the recording is not in a form the speech engine reads", false},
  };
  for (const auto& c : cases) {
    // The log of the previous case is removed before each call, or lastRun() would report that run
    // for a clip that never reached the recogniser.
    SCOPED_TRACE(c.want);
    ::unlink((clips_.path() + "-run.json").c_str());
    auto got = v->Transcribe({c.wav});
    if (c.want[0] == '=') {
      ASSERT_TRUE(got) << got.error().message();
      EXPECT_EQ("=" + *got, c.want);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().message(), c.want);
    }
    EXPECT_EQ(lastRun().is_object(), c.runs);
  }
  EXPECT_TRUE(leftClips().empty());
}

TEST_F(VoiceTest, WithoutAnInstallationTheUserIsToldToSetItUp) {
  auto got = make()->Transcribe({base64(wav(8000))});
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "voice input has not been set up yet");
}

TEST_F(VoiceTest, AFailingRecogniserIsReportedWithWhatItSaid) {
  install(dir_);
  dvtest::ScopedEnv mode("FAKE_WHISPER_MODE", "fail");
  auto got = make()->Transcribe({base64(wav(8000))});
  ASSERT_FALSE(got);
  // The message joins the exit status with what the program printed, line break included, so the
  // cause reaches the user.
  EXPECT_EQ(got.error().message(),
            "the speech engine could not read the recording: exit status 3 "
            "whisper_init_from_file_with_params_no_state: loading model\n"
            "error: the audio could not be decoded (bad sample rate)");
  EXPECT_TRUE(leftClips().empty());
}

TEST_F(VoiceTest, ARunPastItsLimitIsStoppedAndSaidSoInPlainWords) {
  install(dir_);
  dvtest::ScopedEnv mode("FAKE_WHISPER_MODE", "sleep");
  dv::FakeClock clock;
  dv::Voice::Options o;
  o.clock = &clock;
  auto v = make(o);
  // Starts as a success, so the later ASSERT_FALSE holds only if the thread really stored an
  // error.
  dv::Result<std::string> got = std::string();
  std::thread t([&] { got = v->Transcribe({base64(wav(8000))}); });
  // The clock may be moved only once the run is waiting on it; time advanced earlier would not
  // count towards its limit.
  ASSERT_TRUE(clock.awaitWaiting(1, 5s));
  // The run must also have written its log, because its pid is needed at the end.
  for (int i = 0; i < 500 && !lastRun().is_object(); ++i) std::this_thread::sleep_for(10ms);
  // 239 s is one second short of the 4 minutes (240 s). The short real sleep after it gives a
  // limit that fires too early time to show.
  clock.advance(239s);
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(jobs_.registered(), 1u);  // still running at 239 s
  clock.advance(1s);
  t.join();
  ASSERT_FALSE(got);
  // Running out of time must stay distinct from a stop by the user, which is reported as canceled
  // and without this message.
  EXPECT_FALSE(dv::isCanceled(got.error()));
  EXPECT_EQ(got.error().message(),
            "writing out the recording took longer than 4 minutes, so it was stopped — try a shorter recording");
  EXPECT_TRUE(leftClips().empty());
  int pid = lastRun()["pid"];
  // Signal 0 delivers nothing and only checks that the process exists. It would still succeed for
  // a child that had ended but not been waited for, so this shows that it was reaped too.
  EXPECT_NE(::kill(pid, 0), 0);  // the recogniser is gone
  EXPECT_EQ(jobs_.registered(), 0u);
}

TEST_F(VoiceTest, StoppingTheVoiceJobCancelsTheTranscriptionQuietly) {
  install(dir_);
  dvtest::ScopedEnv mode("FAKE_WHISPER_MODE", "sleep");
  auto v = make();
  dv::Result<std::string> got = std::string();
  std::thread t([&] { got = v->Transcribe({base64(wav(8000))}); });
  // Stops only after the recogniser has logged its start, so the cancel has to end a live process
  // and still remove its clip.
  for (int i = 0; i < 500 && !lastRun().is_object(); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(jobs_.registered(), 1u);
  jobs_.StopGeneration("voice");
  t.join();
  ASSERT_FALSE(got);
  EXPECT_TRUE(dv::isCanceled(got.error())) << got.error().message();
  EXPECT_TRUE(leftClips().empty());
  EXPECT_EQ(jobs_.registered(), 0u);
}

// Short notes in either kind of bracket are dropped and the blanks around them closed up:
// "(Applause) Thank you (coughs) all." becomes "Thank you all." The 62-character note stays
// because of its length, and "(Sāriputta)" stays although it is short, so spoken words in brackets
// are not lost. Input of blanks alone gives an empty string.
TEST(VoiceTranscript, NoiseMarkersAreCleanedAndBlanksCollapsed) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {" [BLANK_AUDIO]\n Hello there.  (soft music playing)\n", "Hello there."},
      {"(Applause) Thank you (coughs) all.", "Thank you all."},
      {"[This bracketed note is far longer than forty characters in all] stays",
       "[This bracketed note is far longer than forty characters in all] stays"},
      {"(Sāriputta) asked", "(Sāriputta) asked"},
      {"\t\n  ", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(dv::cleanTranscript(c.in), c.want) << c.in;
}

}  // namespace
