// The companion: asking (sorting the message, retrieving passages, streaming the model's
// answer, keeping the turn), the conversations and the journal built from their turns,
// and the journal's export. Sorting and turn modes are in classify.cpp.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "app/jobs.h"
#include "app/library.h"
#include "app/models.h"
#include "app/operations.h"
#include "app/prompts.h"
#include "app/records.h"
#include "app/storage.h"
#include "halvorine/engine/runtime.h"
#include "platform/clock.h"

namespace dv {

class ShellHost;

struct AskRequest {
  std::string conversationId;
  std::string text;
  std::string mode;
  std::string streamId;
};
void from_json(const Json& j, AskRequest& r);

struct AskResult {
  ConversationMeta conversation;
  Turn turn;
};
void to_json(Json& j, const AskResult& r);

// The journal as a file the browser downloads, where there is no window to ask where to
// save it.
struct JournalDownload {
  std::string fileName;
  std::string text;
};
void to_json(Json& j, const JournalDownload& d);

// A conversation title: white space collapsed; beyond 64 characters cut at a space past
// byte 30 when there is one, trailing punctuation dropped and "…" added.
std::string clampTitle(std::string_view text);

// Listings most recently updated first; equal times keep their stored order.
std::vector<ConversationMeta> orderConversations(std::vector<ConversationMeta> metas);
// Journal entries newest first; equal times keep their gathering order.
void orderJournal(std::vector<JournalEntry>& entries);

// The journal as one Markdown document: entries (given newest first, as listed) written
// oldest first under their times, with the replies' "### " headings one level down.
// today is the date the export is made.
std::string journalMarkdown(const std::vector<JournalEntry>& entries, SysTime today);

// Removes, in one change of the store, every sit noticed in that turn. Sits logged by hand
// (no turn) are never removed, also for a blank turn id.
Status dropTurnSits(Store& store, const std::string& turnId);

// The words of the Ask errors the interface and the tests rely on.
inline constexpr const char* kNothingToAnswer = "there is nothing to answer yet";
inline constexpr const char* kNothingToSay = "the companion had nothing to say to that";
inline constexpr const char* kDeletedWhileWriting =
    "that conversation was deleted while the reply was being written";
inline constexpr const char* kNoSaveDialog = "there is no window here to ask where to save the journal";

class Companion {
 public:
  using SaveDialog = std::function<Result<std::string>(const std::string& title, const std::string& name)>;
  // Starts the noticing of sits in a journal entry: conversation id, turn id, the entry's
  // text and the turn's time. Set by the sits area; called on the asking thread with
  // chatMu free, so it must start its own background task and return at once.
  using NoticeSits = std::function<void(const std::string& convId, const std::string& turnId,
                                        const std::string& text, const std::string& time)>;

  // host gives the window shell once start-up has run (null before), for the save dialog.
  Companion(Store& store, Library& library, ModelArea& models, Emitter emit,
            std::function<ShellHost*()> host);

  void registerOperations(Operations& all);

  // Bound operations.
  Result<AskResult> Ask(const AskRequest& req);
  std::vector<ConversationMeta> ListConversations();
  Result<Conversation> GetConversation(const std::string& id);
  Result<ConversationMeta> RenameConversation(const std::string& id, const std::string& title);
  Status DeleteConversation(const std::string& id);
  Status DeleteTurn(const std::string& conversationId, const std::string& turnId);
  std::vector<JournalEntry> ListJournal();
  Result<std::string> ExportJournal();
  Result<JournalDownload> DownloadJournal();
  Result<ConversationMeta> SetTurnMode(const std::string& conversationId, const std::string& turnId,
                                       const std::string& mode);

  // Sorts a message into "ask" or "journal" under its own job.
  Result<std::string> classify(const std::string& streamId, const std::string& text);
  // Streams an answer under its own job, pushing "ai:token" and, at the end, "ai:done".
  halvorine::engine::Reply generate(const std::string& streamId,
                                    const std::vector<halvorine::engine::Message>& messages,
                                    double temperature);

  // Held around every read-modify-write of a conversation file; never while a model
  // generates. The sits area checks under it that a turn it noticed still exists.
  std::mutex& chatMu() { return chatMu_; }

  NoticeSits noticeSits;
  // Cancel the noticers still running for a turn, or for every turn of a conversation; called
  // under chatMu when a turn or conversation goes or a turn changes mode.
  std::function<void(const std::string& turnId)> cancelTurnNoticing;
  std::function<void(const std::string& convId)> cancelConversationNoticing;

 private:
  // Sorting and generation inside a job the caller holds (Ask holds one job from sorting
  // through generation, so a stop between the two is not lost).
  Result<std::string> classifyIn(const Context& job, const std::string& text);
  halvorine::engine::Reply generateIn(const Context& job, const ReleaseFunc& releaseJob,
                                      const std::string& streamId,
                                      const std::vector<halvorine::engine::Message>& messages,
                                      double temperature);
  // Appends the turn to its conversation and saves it, under chatMu.
  Result<ConversationMeta> keepTurn(Conversation conv, bool existing, const Turn& turn);
  void notice(const std::string& convId, const Turn& turn);
  Result<std::string> exportDocument();

  Store& store_;
  Library& library_;
  ModelArea& models_;
  Emitter emit_;
  std::function<ShellHost*()> host_;
  std::mutex chatMu_;
};

}  // namespace dv
