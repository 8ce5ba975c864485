// The speech environment (a private Python environment with the speech packages, made with
// uv, which is fetched with a pinned digest when the computer has none) and the speech
// worker: the embedded Python program that speaks segments into an MP3 file, driven by one
// JSON object a line on its standard input and output.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/context.h"
#include "platform/error.h"
#include "platform/json.h"
#include "platform/process.h"

namespace dv {

// What this program installs into the speech home.
struct speechBuild {
  static constexpr const char* backend = "torch";
  static constexpr const char* envDir = "env";
  static constexpr const char* stampFile = ".vostrelline-stamp";
  // The versions are part of the stamp, so a program that pins newer ones installs again.
  static const std::string& stampText();
  // The packages as the installer is given them, versions pinned, in install order.
  static const std::vector<std::string>& packages();
  static constexpr const char* extraArgs = "--torch-backend=auto";
  static constexpr const char* modelName = "Qwen3-TTS-12Hz-1.7B-Base";
  static constexpr const char* modelRevision = "fd4b254389122332181a7c3db7f27e918eec64e3";
  static constexpr double envGB = 3.0;
  static constexpr double modelGB = 4.5;
};

struct NarrationInfo {
  bool supported = false;
  bool ready = false;
  std::string download;
};
void to_json(Json& j, const NarrationInfo& n);

// A row of the installer table.
struct uvAsset {
  std::string key;     // "linux/amd64"
  std::string asset;   // release asset name
  std::string sha256;  // pinned digest; empty: the digest published beside the asset
};
inline constexpr const char* kUVVersion = "0.13.7";
const std::vector<uvAsset>& uvAssets();
// This system's key of the installer table ("linux/amd64").
std::string systemKey();

// Test builds define this to point the release downloads at a local server and pin their
// own archives; the program never defines it.
struct speechTestSeam {
  std::string releaseBase;
  std::vector<uvAsset> assets;
};
const speechTestSeam* speechTestSeamHook() __attribute__((weak));

using SpeechProgress = std::function<void(const std::string& label, double fraction)>;

Status checkCard();
Result<std::string> speechHome();
std::string envPython(const std::string& home);
bool speechInstalled(const std::string& home);
bool speechModelReady(const std::string& home);

Result<std::string> ensureSpeech(const Context& ctx, const SpeechProgress& progress);
Result<std::string> ensureUV(const Context& ctx, const std::string& home, const SpeechProgress& progress);
Result<std::string> extractNamed(const std::string& bytes, const std::string& archiveName,
                                 const std::string& wanted);

// The last n bytes of a child's output: trimmed, and "…" in front when cut (never in the
// middle of a UTF-8 sequence).
std::string lastBytes(const std::string& collected, size_t n);

struct workerEvent {
  int64_t id = 0;
  std::string event, label;
  double done = 0, total = 0, seconds = 0;
  std::string error, file;
};

// The application's handle on a running speech worker.
class speechWorker {
 public:
  // Writes the worker and the reference voice into the home and starts it; waits for its
  // ready line (startLimit, 120 s in the program).
  static Result<std::unique_ptr<speechWorker>> start(const std::string& home,
                                                     std::chrono::nanoseconds startLimit = std::chrono::seconds(120));
  ~speechWorker();

  // Sends one request and waits for its final event; progress events go to onProgress.
  Result<workerEvent> call(const Context& ctx, Json request, const std::function<void(const workerEvent&)>& onProgress);
  // Closes its input and waits up to grace for it to leave, then kills its group.
  void close(std::chrono::nanoseconds grace = std::chrono::seconds(8));

 private:
  speechWorker() = default;
  void readLoop();
  // Next event, or nothing when the worker exited or ctx/limit ended first.
  enum class Wake { kEvent, kExited, kDone };
  Wake next(const Context& ctx, std::chrono::nanoseconds limit, workerEvent* out);
  std::string stderrTail();
  void kill();

  std::unique_ptr<Process> proc_;
  std::thread reader_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<workerEvent> queue_;
  bool exited_ = false;
  int64_t seq_ = 0;
  bool closed_ = false;
};

}  // namespace dv
