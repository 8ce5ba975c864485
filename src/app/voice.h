// The Voice area: speech recognition on this computer with whisper.cpp's whisper-cli and a
// ggml speech model. Setting it up fetches the model (resumably, checked against a pinned
// digest); transcribing writes the recording to a private temporary clip, runs whisper-cli
// on it under the "voice" job, and hands back the cleaned text.
//
// Upstream publishes no Linux build of whisper-cli, so on this system the program is one
// the user installed: in the folder named by $DOVAREN_WHISPER_DIR, in the voice store, or on
// the search path. Only the model is downloaded.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "app/companion_setup.h"
#include "app/jobs.h"
#include "app/operations.h"
#include "platform/clock.h"
#include "platform/error.h"
#include "platform/json.h"

namespace dv {

struct VoiceInfo {
  bool supported = true;
  bool ready = false;
  std::string download;  // "about 0.2 GB, once"
};
void to_json(Json& j, const VoiceInfo& v);

struct TranscribeRequest {
  std::string wav;  // "wav": the WAV file's bytes in standard Base64
};
void from_json(const Json& j, TranscribeRequest& r);

// The model that suits the computer (the larger one with an NVIDIA card).
struct VoiceBuild {
  std::string model;     // file name, "ggml-small-q5_1.bin"
  int64_t modelMB = 0;   // for the estimate shown before setup
  std::string sha256;    // pinned digest of the model file
  bool cuda = false;
};
VoiceBuild voiceBuildFor(bool nvidia);

// An installation: the program and the model to give it.
struct WhisperInstall {
  std::string program;
  std::string model;
};

// The largest ggml-*.bin in folder, if it is larger than 30 MiB (a small or broken file
// does not count).
std::optional<std::string> largestModel(const std::string& folder);

// The recogniser's output without bracketed noise markers, with single blanks.
std::string cleanTranscript(const std::string& out);

// The words the recogniser is primed with.
extern const char* const kVocabularyPrompt;

// How a Voice area is set up; the defaults are the program's, tests replace parts.
struct VoiceOptions {
  // Where the model files are fetched from: base + file name. Empty: the whisper.cpp
  // model repository at its pinned revision.
  std::string modelBase;
  // The voice store; empty: the shared home folder's "whisper".
  std::string store;
  // Whether an NVIDIA card is present; empty: asked of the machine.
  std::optional<bool> nvidia;
  // The model to fetch; empty: voiceBuildFor the machine (tests fetch a small one).
  std::optional<VoiceBuild> build;
  Clock* clock = nullptr;  // nullptr: Clock::get()
  // How long one transcription may run.
  std::chrono::seconds limit{240};
};

class Voice {
 public:
  using Options = VoiceOptions;

  Voice(Jobs& jobs, Emitter emit, Options options = {});

  void registerOperations(Operations& all);

  // Bound operations.
  VoiceInfo GetVoiceInfo();
  Status SetupVoice();
  Result<std::string> Transcribe(const TranscribeRequest& req);

  // The installation to use, if there is one.
  std::optional<WhisperInstall> findWhisper();
  VoiceBuild build();

 private:
  Result<std::string> store();
  Result<std::string> runWhisper(const WhisperInstall& w, const std::string& clip);

  Jobs& jobs_;
  Emitter emit_;
  Options opts_;
  std::mutex voiceMu_;  // one setup or transcription at a time
};

// Clip size limits, in bytes of the decoded WAV file.
inline constexpr size_t kSilentBelow = 3244;         // header + 0.1 s at 16 kHz, 16-bit mono
inline constexpr size_t kLongestClip = 11'520'000;   // six minutes at that rate

}  // namespace dv
