// One application's handle on one model family: attaches to the shared server or starts
// it, has the model loaded, follows its state by polling, and streams chat completions.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "halvorine/engine/config.h"
#include "halvorine/engine/download.h"
#include "halvorine/engine/select.h"
#include "halvorine/engine/server.h"
#include "platform/context.h"
#include "platform/error.h"
#include "platform/http.h"

namespace halvorine::engine {

// "the model engine is not running", recognised by identity (dv::isNotRunning).
dv::Error notRunningError();

struct modelState {
  std::string ID;
  std::string Status;
  std::string Preset;
  std::string Error;  // "exit code %d" when the server gives one
};

struct Message {
  std::string Role;  // "system", "user", "assistant"
  std::string Content;
};
void to_json(dv::Json& j, const Message& m);

using PieceFunc = std::function<void(const std::string&)>;

// A chat call's outcome: the text gathered, and the error that ended it. Both can be set
// when a stream broke after some text arrived (a partial answer).
struct Reply {
  std::string Text;
  dv::Status Err;
  bool ok() const { return Err.isOk(); }
};

// A body snippet for messages: at most 512 bytes read, trimmed, cut to 200 bytes + "…".
std::string snippet(const std::string& body);
// Lists the server's models (with "?reload=1" when reload).
dv::Result<std::vector<modelState>> listModels(const dv::Context& ctx, std::chrono::nanoseconds limit,
                                               const std::string& base, const std::string& key,
                                               bool reload);
dv::Status postModel(const dv::Context& ctx, std::chrono::nanoseconds limit, const std::string& base,
                     const std::string& key, const std::string& action, const std::string& id);

// Drops the oldest user/assistant messages until the contents (bytes) fit the budget.
// System messages stay; the newest message always stays; a reply is never kept without
// the message it answers, so the history never starts with an answer.
std::vector<Message> ClampHistory(const std::vector<Message>& messages, size_t budget);

// One event's data: the text piece, whether it was "[DONE]", or the server's error.
struct delta {
  std::string piece;
  bool done = false;
};
dv::Result<delta> openAIDelta(const std::string& data);

// Splits an event stream into lines (at most 1 MiB each) and hands each "data:" line to
// openAIDelta. Fed incrementally with the body's pieces.
class sseReader {
 public:
  sseReader(const dv::Context& ctx, PieceFunc onPiece, size_t maxText);
  // A non-ok status ends the stream (the error, or "done" with done()).
  dv::Status feed(std::string_view data);
  dv::Status finish();
  bool done() const { return done_; }
  const std::string& text() const { return text_; }
  bool anyText() const { return !text_.empty(); }

 private:
  dv::Status line(std::string_view raw);
  const dv::Context& ctx_;
  PieceFunc onPiece_;
  size_t maxText_;
  std::string pending_;
  std::string text_;
  bool done_ = false;
};

// The most text one reply may gather; a runaway stream ends with an error beyond it.
inline constexpr size_t kMaxReplyBytes = 4 << 20;

class Runtime : public std::enable_shared_from_this<Runtime> {
 public:
  static std::shared_ptr<Runtime> New(const Config& cfg);
  ~Runtime();

  void OnChange(std::function<void(bool)> hook);
  Variant Model();
  std::string ModelReason();
  std::string ApproxDownload();
  bool WeightsReady();
  dv::Status EnsureWeights(const dv::Context& ctx, const ProgressFunc& progress);
  bool EngineReady();
  dv::Status EnsureEngine(const dv::Context& ctx, const ProgressFunc& progress);
  dv::Status Ensure(const dv::Context& ctx, const ProgressFunc& progress);
  std::pair<bool, std::string> Status();
  bool Running() { return Status().first; }
  dv::Status Release(const dv::Context& ctx);
  // Detaches; the owner also stops the server. Waits for the cross-process lock at most
  // lockWait, and stops its own child even without the lock.
  void Stop(std::chrono::nanoseconds lockWait = std::chrono::seconds(10));
  bool isOwner();

  Reply ChatStream(const dv::Context& ctx, const std::vector<Message>& messages,
                   double temperature, const PieceFunc& onPiece);
  Reply ChatOnce(const dv::Context& ctx, const std::vector<Message>& messages,
                                   double temperature);
  std::vector<Message> ClampHistory(const std::vector<Message>& messages);

  // The record of the server this runtime is attached to ("", "" when detached).
  std::pair<std::string, std::string> endpointForTest();
  // Called by chat on a connection failure: detaches when /health fails too.
  void noteUnreachable();

 private:
  explicit Runtime(Config cfg);
  const selection& selected();
  dv::Result<std::pair<std::string, std::string>> endpoint();
  dv::Status attach(const dv::Context& ctx, const ProgressFunc& progress);
  dv::Status spawnLocked(const dv::Context& ctx, const std::string& exe, const std::string& backend);
  dv::Status restart(const dv::Context& ctx, const std::string& exe, const std::string& backend);
  dv::Status load(const dv::Context& ctx, const ProgressFunc& progress);
  dv::Status loadFailed(const dv::Context& ctx, const ProgressFunc& progress, const std::string& label,
                        const modelState& state);
  void setLoaded(bool flag);
  void startPolling();
  void poll();
  void detach();
  void notify(bool flag);
  void stopOwnedLocked(sidecarPtr owned, int ownedPID);

  Config cfg_;
  std::chrono::nanoseconds httpLimit_ = std::chrono::seconds(600);
  std::once_flag selOnce_;
  selection sel_;
  std::mutex ensureMu_;
  std::mutex mu_;
  std::string base_, key_, backend_;
  bool loaded_ = false;
  bool polling_ = false;
  bool stopping_ = false;
  sidecarPtr owned_;
  registry ownedRecord_;  // the record of an adopted server (ownedPID = its PID)
  int ownedPID_ = 0;
  std::function<void(bool)> onChange_;
};

}  // namespace halvorine::engine
