// The Sits area: meditation sits logged by hand, and sits noticed by the companion model in
// journal entries. Both kinds live in the store's sits list; a noticed sit carries the
// conversation and turn it came from and goes when that turn is no longer a journal entry.
#pragma once

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "app/days.h"
#include "app/jobs.h"
#include "app/operations.h"
#include "app/storage.h"
#include "halvorine/engine/runtime.h"

namespace dv {

struct SitInput {
  std::string id;
  std::string day;
  int64_t minutes = 0;
  std::string practice;
  std::string note;
};
void from_json(const Json& j, SitInput& v);

inline constexpr size_t kMaxSits = 20000;

// The model behind noticing: making it ready, and one chat request answered whole.
struct NoticeModel {
  std::function<Status(const Context&)> ensure;
  std::function<Result<std::string>(const Context&, const std::vector<halvorine::engine::Message>&)> chat;
};
// The companion runtime as a NoticeModel (temperature 0, no streaming).
NoticeModel runtimeNoticeModel(std::shared_ptr<halvorine::engine::Runtime> engine);

using EventFunc = std::function<void(const std::string& name, const Json& payload)>;

class Sits {
 public:
  Sits(Store& store, Jobs& jobs, NoticeModel model, std::function<Context()> base, EventFunc emit);
  ~Sits();  // cancels and waits for noticers still running
  Sits(const Sits&) = delete;
  Sits& operator=(const Sits&) = delete;

  void registerOperations(Operations& all);

  // Bound operations.
  std::vector<Sit> ListSits();
  Result<Sit> SaveSit(const SitInput& in);
  Status DeleteSit(const std::string& id);

  // The conversations' lock. A noticer confirms, under it, that its turn still exists and
  // is a journal entry before it logs anything; without it nothing noticed is logged.
  void attachChat(std::mutex* chatMu);

  // Starts noticing the sits a journal entry reports, on a task of its own. createdAt is the
  // turn's time as stored (RFC 3339).
  void noticeSits(const std::string& conversationId, const std::string& turnId,
                  const std::string& text, const std::string& createdAt);
  // Cancels the noticers still running for a turn, or for every turn of a conversation.
  // Callers hold the conversations' lock, so no noticer logs between this and their change.
  void cancelNoticing(const std::string& turnId);
  void cancelConversationNoticing(const std::string& conversationId);
  // Cancels every noticer and waits for them to end (shutdown).
  void stopNoticing();
  // Waits until no noticer runs (tests).
  void waitNoticers();

 private:
  struct noticer {
    std::string conversationId;
    std::string turnId;
    CancelFunc cancel;
  };
  void runNoticer(uint64_t n, Context ctx, std::string conversationId, std::string turnId,
                  std::string text, std::string createdAt);
  // True when the turn is still stored and is a journal entry; under the conversations' lock.
  bool turnIsJournal(const std::string& conversationId, const std::string& turnId);

  Store& store_;
  Jobs& jobs_;
  NoticeModel model_;
  std::function<Context()> base_;
  EventFunc emit_;
  std::mutex* chatMu_ = nullptr;

  std::mutex noticeMu_;  // guards noticers_, running_, nextNoticer_
  std::condition_variable noticeCv_;
  std::map<uint64_t, noticer> noticers_;
  uint64_t nextNoticer_ = 0;
  size_t running_ = 0;
};

// The sits a model's reply reports, read strictly: the text from the first "{" to the last
// "}" must decode as {"sits": [...]} with the right types, or nothing is taken. Days are
// reckoned in calendar days from the entry's own day, within the 14 days before it.
std::vector<Sit> parseSits(std::string_view reply, const ZonedTime& entry);
// Stores the parsed sits of one turn not already stored for it (same day and length) and
// returns those added.
std::vector<Sit> logSits(Store& store, const std::string& conversationId, const std::string& turnId,
                         const std::vector<Sit>& sits);
// The two messages that ask the model for the sits of an entry; logged lists the sits of
// other entries from the 14 days before it.
std::vector<halvorine::engine::Message> noticeMessages(const std::string& text, const ZonedTime& entry,
                                                       const std::vector<Sit>& logged);
// The sits of other entries from the 14 days up to the entry's day, in stored order.
std::vector<Sit> alreadyLogged(const StoredData& d, const std::string& turnId, const ZonedTime& entry);
// Removes every sit noticed in any turn of a conversation, for a conversation whose file can
// no longer be read and so cannot be walked turn by turn. Sits logged by hand stay.
Status dropConversationSits(Store& store, const std::string& conversationId);

}  // namespace dv
