/*
 * Keeps the store's list of sits, which is fed by two routes: entries typed by hand arrive through
 * the bound operations, and others are drawn from journal text by a model on a thread of their
 * own. On the second route noticeSits registers a cancellable task, and runNoticer waits for the
 * card, sends noticeMessages, reads the reply with parseSits, saves through logSits and emits an
 * event. The table of running tasks is shared under noticeMu_. The chat lock given to attachChat
 * joins the last check of the turn and the save into one step, so it has to be attached before
 * anything noticed can be stored.
 */
#include "app/sits.h"

#include <re2/re2.h>
#include <utf8proc.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <thread>

#include "app/snippets.h"
#include "platform/embed.h"
#include "platform/env.h"
#include "platform/unicode.h"

namespace dv {

using halvorine::engine::Message;

void from_json(const Json& j, SitInput& v) {
  expectObject(j);
  readField(j, "id", v.id);
  readField(j, "day", v.day);
  readField(j, "minutes", v.minutes);
  readField(j, "practice", v.practice);
  readField(j, "note", v.note);
}

NoticeModel runtimeNoticeModel(std::shared_ptr<halvorine::engine::Runtime> engine) {
  NoticeModel m;
  // Both lambdas hold their own copy of the shared pointer, so the runtime lives at least as long
  // as the returned model or a copy of it.
  m.ensure = [engine](const Context& ctx) { return engine->Ensure(ctx, nullptr); };
  m.chat = [engine](const Context& ctx, const std::vector<Message>& msgs) -> Result<std::string> {
    auto reply = engine->ChatOnce(ctx, msgs, 0);
    if (!reply.ok()) return reply.Err.error();
    return reply.Text;
  };
  return m;
}

Sits::Sits(Store& store, Jobs& jobs, NoticeModel model, std::function<Context()> base, EventFunc emit)
    : store_(store), jobs_(jobs), model_(std::move(model)), base_(std::move(base)), emit_(std::move(emit)) {}

// Noticer threads are detached and use this object, so it must not go away before the last of them
// has ended.
Sits::~Sits() { stopNoticing(); }

void Sits::registerOperations(Operations& all) {
  auto ops = all.area(this);
  ops.add("ListSits", &Sits::ListSits);
  ops.add("SaveSit", &Sits::SaveSit);
  ops.add("DeleteSit", &Sits::DeleteSit);
}

// ---- sits logged by hand ------------------------------------------------------

std::vector<Sit> Sits::ListSits() {
  std::vector<Sit> out;
  store_.view([&](const StoredData& d) { out = d.sits; });
  // Both keys are compared as text, so this gives newest first only while the stored forms sort in
  // date order. It works on the copy taken above; the stored order stays as it was.
  std::stable_sort(out.begin(), out.end(), [](const Sit& a, const Sit& b) {
    if (a.day != b.day) return a.day > b.day;
    return a.createdAt > b.createdAt;
  });
  return out;
}

Result<Sit> Sits::SaveSit(const SitInput& in) {
  std::string day(trimSpace(in.day));
  auto days = parseDay(day);
  if (!days) return Error("a sit needs a day");
  // Local midnight of the day lies after now exactly when the day is after today's date.
  if (*days > localToday()) return Error("that day has not happened yet");
  if (in.minutes < 0 || in.minutes > 1440) return Error("a sit lasts between a minute and a day");
  std::string practice = clampText(trimSpace(in.practice), 60);
  std::string note = clampText(trimSpace(in.note), 600);
  std::string now = rfc3339(Clock::get().now());

  Sit result;
  Status st = store_.mutate([&](StoredData& d) {
    // An edit leaves id, source, conversation, turn and creation time alone, so a noticed sit that
    // was corrected by hand still goes when its conversation is dropped. An id that matches
    // nothing falls through and is added as a new sit under a fresh id.
    if (!in.id.empty()) {
      for (auto& s : d.sits) {
        if (s.id != in.id) continue;
        s.day = day;
        s.minutes = in.minutes;
        s.practice = practice;
        s.note = note;
        result = s;
        return;
      }
    }
    result = Sit{newID(), day, in.minutes, practice, note, "manual", "", "", now};
    d.sits.push_back(result);
    // Drops from the front, meaning the sits stored longest ago, not those with the earliest day.
    // With 20001 entries exactly the first one goes.
    if (d.sits.size() > kMaxSits) d.sits.erase(d.sits.begin(), d.sits.end() - kMaxSits);
  });
  if (!st) return st.error();
  return result;
}

// An id that matches nothing erases nothing and is not an error in itself.
Status Sits::DeleteSit(const std::string& id) {
  return store_.mutate([&](StoredData& d) {
    std::erase_if(d.sits, [&](const Sit& s) { return s.id == id; });
  });
}

Status dropConversationSits(Store& store, const std::string& conversationId) {
  // Sits logged by hand carry an empty conversation id. Without this return an empty argument
  // would match and erase all of them.
  if (conversationId.empty()) return Status();
  bool any = false;
  // Looks first, so that a conversation without sits causes no save.
  store.view([&](const StoredData& d) {
    any = std::any_of(d.sits.begin(), d.sits.end(),
                      [&](const Sit& s) { return s.conversationId == conversationId; });
  });
  if (!any) return Status();
  return store.mutate([&](StoredData& d) {
    std::erase_if(d.sits, [&](const Sit& s) { return s.conversationId == conversationId; });
  });
}

// ---- reading the model's answer -------------------------------------------------

namespace {

// One item of the answer, or nothing when a field has the wrong type.
struct noticedSit {
  // Empty means the reply gave no length, which parseSits stores as 0. A length that is given must
  // pass the range check instead.
  std::optional<double> minutes;
  std::string day;
  std::string practice;
};

// A missing or null field counts as fine and leaves out untouched; false is returned only for a
// value of another type.
bool readText(const Json& item, const char* key, std::string& out) {
  auto it = item.find(key);
  if (it == item.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

// Decodes {"sits": [...]} with the types the prompt asks for. Any other shape (a list where
// an object belongs, minutes written as text, a day as a number) rejects the whole answer:
// a reply that does not follow the form is not trusted in part.
std::optional<std::vector<noticedSit>> decodeNoticed(const Json& j) {
  if (!j.is_object()) return std::nullopt;
  std::vector<noticedSit> out;
  auto list = j.find("sits");
  if (list == j.end() || list->is_null()) return out;
  if (!list->is_array()) return std::nullopt;
  for (const auto& item : *list) {
    // A null item becomes an empty one, which parseSits reads as a sit on the entry's own day with
    // no length and no practice.
    if (item.is_null()) {
      out.push_back({});
      continue;
    }
    if (!item.is_object()) return std::nullopt;
    noticedSit n;
    if (auto m = item.find("minutes"); m != item.end() && !m->is_null()) {
      if (!m->is_number()) return std::nullopt;
      n.minutes = m->get<double>();
    }
    if (!readText(item, "day", n.day) || !readText(item, "practice", n.practice)) return std::nullopt;
    out.push_back(std::move(n));
  }
  return out;
}

std::string lowerAscii(std::string s) {
  for (auto& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// Simple one-to-one lower-casing of every character, diacritics kept ("Mettā" -> "mettā").
std::string lowerText(std::string_view s) {
  std::string out;
  // decodeUtf8 moves i past the character it reads, so the loop has no step of its own.
  for (size_t i = 0; i < s.size();) appendUtf8(out, static_cast<uint32_t>(utf8proc_tolower(decodeUtf8(s, i))));
  return out;
}

}  // namespace

std::vector<Sit> parseSits(std::string_view reply, const ZonedTime& entry) {
  // The (?s) flag lets the dot match line breaks, so an object spread over several lines is found
  // and prose around it falls away.
  static const RE2 object("(?s)(\\{.*\\})");
  // One or two digits keep the number at 99 or less, so it fits an int; the window check below
  // does the real limiting.
  static const RE2 daysAgo("^(\\d{1,2})\\s+days?\\s+ago$");
  std::string found;
  if (!RE2::PartialMatch(reply, object, &found)) return {};
  auto j = parseJson(found);
  if (!j) return {};
  auto items = decodeNoticed(*j);
  if (!items) return {};

  const int64_t today = entry.day();
  std::vector<Sit> out;
  for (const auto& item : *items) {
    std::string word = lowerAscii(std::string(trimSpace(item.day)));
    int64_t day;
    int ago = 0;
    if (word.empty() || word == "today") {
      day = today;
    } else if (word == "yesterday") {
      day = today - 1;
    } else if (RE2::FullMatch(word, daysAgo, &ago)) {
      day = today - ago;
    } else if (auto d = parseDay(word)) {
      day = *d;
    } else {
      continue;
    }
    // Both ends count: for an entry on day 100, days 86 to 100 are kept, while 85 and 101 are
    // dropped. "20 days ago" is understood above and dropped here.
    if (day > today || day < today - 14) continue;
    int64_t minutes = 0;
    if (item.minutes) {
      // Range-checked while still a double: a huge, infinite or NaN value never reaches the
      // conversion to an integer.
      double rounded = std::trunc(*item.minutes + 0.5);
      if (!(rounded >= 1 && rounded <= 1440)) continue;
      minutes = static_cast<int64_t>(rounded);
    }
    Sit s;
    // Id, source, conversation, turn and time stay empty here; logSits fills them in when it
    // stores the sit.
    s.day = dayText(day);
    s.minutes = minutes;
    s.practice = clampText(lowerText(trimSpace(item.practice)), 40);
    out.push_back(std::move(s));
  }
  return out;
}

std::vector<Sit> logSits(Store& store, const std::string& conversationId, const std::string& turnId,
                         const std::vector<Sit>& sits) {
  std::vector<Sit> added;
  if (sits.empty()) return added;
  std::string now = rfc3339(Clock::get().now());
  // A failed save is not reported: the sits stay in memory and go out with the next save.
  (void)store.mutate([&](StoredData& d) {
    for (const auto& p : sits) {
      // The search also sees sits pushed earlier in this loop, so two items with the same day and
      // length in one reply end up as one, even if their practices differ. Running the same turn
      // again adds nothing for the same reason.
      bool have = std::any_of(d.sits.begin(), d.sits.end(), [&](const Sit& s) {
        return s.turnId == turnId && s.day == p.day && s.minutes == p.minutes;
      });
      if (have) continue;
      Sit s{newID(), p.day, p.minutes, p.practice, "", "chat", conversationId, turnId, now};
      d.sits.push_back(s);
      added.push_back(std::move(s));
    }
  });
  return added;
}

// ---- asking the model -------------------------------------------------------------

std::vector<Sit> alreadyLogged(const StoredData& d, const std::string& turnId, const ZonedTime& entry) {
  // The window is compared as text with the stored days, both ends included. Sits of the turn
  // itself are left out, so asking again about an entry does not show the model its own earlier
  // findings as already logged.
  std::string to = dayText(entry.day());
  std::string from = dayText(entry.day() - 14);
  std::vector<Sit> out;
  for (const auto& s : d.sits)
    if (s.day >= from && s.day <= to && s.turnId != turnId) out.push_back(s);
  return out;
}

std::vector<Message> noticeMessages(const std::string& text, const ZonedTime& entry,
                                    const std::vector<Sit>& logged) {
  // If the prompt is not found the message still carries the date and the list. Trailing line
  // breaks are stripped so that one blank line separates the prompt from what follows.
  auto instructions = embed::file("prompts/notice-sits.txt");
  std::string system = instructions ? std::string(*instructions) : std::string();
  while (!system.empty() && (system.back() == '\n' || system.back() == ' ')) system.pop_back();
  system += "\n\nToday is " + longDate(entry.day()) + " (" + dayText(entry.day()) + ").";
  if (!logged.empty()) {
    system += "\n\nAlready logged:";
    for (const auto& s : logged)
      system += "\n- " + s.day + ": " + std::to_string(s.minutes) + " minutes " + s.practice;
  }
  return {Message{"system", system}, Message{"user", clampText(text, 3000)}};
}

namespace {

// Any non-empty value switches the output on, even "0".
bool debugging() { return !env::get("DOVAREN_DEBUG").value_or("").empty(); }

std::string describe(const std::vector<Sit>& sits) {
  std::string out = "[";
  for (size_t i = 0; i < sits.size(); ++i) {
    const Sit& s = sits[i];
    if (i) out += " ";
    out += "{ID:" + s.id + " Day:" + s.day + " Minutes:" + std::to_string(s.minutes) +
           " Practice:" + s.practice + " Note:" + s.note + " Source:" + s.source +
           " ConversationID:" + s.conversationId + " TurnID:" + s.turnId + " CreatedAt:" + s.createdAt + "}";
  }
  return out + "]";
}

}  // namespace

void Sits::attachChat(std::mutex* chatMu) {
  std::lock_guard<std::mutex> lock(noticeMu_);
  chatMu_ = chatMu;
}

void Sits::noticeSits(const std::string& conversationId, const std::string& turnId, const std::string& text,
                      const std::string& createdAt) {
  Context base = base_ ? base_() : Context::background();
  auto [ctx, cancel] = withCancel(base.valid() ? base : Context::background());
  uint64_t n;
  {
    std::lock_guard<std::mutex> lock(noticeMu_);
    n = ++nextNoticer_;
    // The task is entered and counted before its thread starts, so a cancel or a wait that comes
    // right after this call already sees it.
    noticers_[n] = noticer{conversationId, turnId, cancel};
    ++running_;
  }
  // Everything is captured by value, because the caller's strings may be gone by the time the
  // thread reads them.
  std::thread([this, n, ctx = ctx, conversationId, turnId, text, createdAt] {
    runNoticer(n, ctx, conversationId, turnId, text, createdAt);
    std::lock_guard<std::mutex> lock(noticeMu_);
    if (auto it = noticers_.find(n); it != noticers_.end()) {
      it->second.cancel();
      noticers_.erase(it);
    }
    --running_;
    // Notified with the lock still held: once running_ is 0 a waiting destructor may go on, and
    // the condition variable goes with it.
    noticeCv_.notify_all();
  }).detach();
}

// Only signals. The entry stays in the table until its own thread removes it, and runNoticer looks
// at the signal again under the chat lock before it saves.
void Sits::cancelNoticing(const std::string& turnId) {
  std::lock_guard<std::mutex> lock(noticeMu_);
  for (auto& [n, w] : noticers_)
    if (w.turnId == turnId) w.cancel();
}

void Sits::cancelConversationNoticing(const std::string& conversationId) {
  std::lock_guard<std::mutex> lock(noticeMu_);
  for (auto& [n, w] : noticers_)
    if (w.conversationId == conversationId) w.cancel();
}

// Must not be called with the chat lock held, since a noticer may need that lock before it can
// end. A noticer started during the wait is waited for but not cancelled.
void Sits::stopNoticing() {
  std::unique_lock<std::mutex> lock(noticeMu_);
  for (auto& [n, w] : noticers_) w.cancel();
  noticeCv_.wait(lock, [&] { return running_ == 0; });
}

void Sits::waitNoticers() {
  std::unique_lock<std::mutex> lock(noticeMu_);
  noticeCv_.wait(lock, [&] { return running_ == 0; });
}

bool Sits::turnIsJournal(const std::string& conversationId, const std::string& turnId) {
  auto c = store_.conversation(conversationId);
  if (!c) return false;
  return std::any_of(c->turns.begin(), c->turns.end(),
                     [&](const Turn& t) { return t.id == turnId && t.mode == "journal"; });
}

void Sits::runNoticer(uint64_t n, Context ctx, std::string conversationId, std::string turnId, std::string text,
                      std::string createdAt) {
  auto [waitCtx, stopWait] = Clock::get().withTimeout(ctx, std::chrono::minutes(30));
  auto card = jobs_.waitForCard(waitCtx);
  // The releaser below does not exist yet, so the wait's limit has to be ended by hand here.
  if (!card) {
    stopWait();
    return;
  }
  // These 60 seconds start once the card is held, not while the task is still queueing for it.
  auto [askCtx, stopAsk] = Clock::get().withTimeout(waitCtx, std::chrono::seconds(60));
  // Released in this order on every way out: the request's limit, the card, the wait's limit.
  struct releaser {
    CancelFunc a;
    ReleaseFunc b;
    CancelFunc c;
    ~releaser() {
      a();
      b();
      c();
    }
  } release{stopAsk, *card, stopWait};

  if (Status st = model_.ensure ? model_.ensure(askCtx) : Status(); !st) return;

  SysTime now = Clock::get().now();
  ZonedTime entry = localTime(now);
  // Days are reckoned from the moment the entry was written, in its own zone: text written at
  // 23:50 and read by the model at 00:10 keeps its "today". An unreadable, zero or future time
  // falls back to the present.
  if (auto z = parseZoned(createdAt); z && z->at.time_since_epoch().count() != 0 && z->at <= now) entry = *z;

  std::vector<Sit> logged;
  store_.view([&](const StoredData& d) { logged = alreadyLogged(d, turnId, entry); });
  auto reply = model_.chat(askCtx, noticeMessages(text, entry, logged));
  if (!reply) {
    if (debugging()) std::fprintf(stderr, "sits: %s\n", reply.error().message().c_str());
    return;
  }
  std::vector<Sit> parsed = parseSits(*reply, entry);
  if (debugging())
    std::fprintf(stderr, "sits: %s -> %s\n", Json(*reply).dump().c_str(), describe(parsed).c_str());

  std::vector<Sit> added;
  {
    // The pointer is copied and noticeMu_ released before the chat lock is taken. Callers of the
    // cancel methods hold the chat lock and then take noticeMu_, so holding both here in the other
    // order could deadlock.
    std::mutex* chatMu;
    {
      std::lock_guard<std::mutex> lock(noticeMu_);
      chatMu = chatMu_;
    }
    if (!chatMu) return;
    // Deleting the turn or its conversation, or taking it out of the journal, happens under
    // this lock and cancels this task first; checking both here means no sit outlives it.
    std::lock_guard<std::mutex> lock(*chatMu);
    // Tests the task's own context, not askCtx, so a request limit that runs out after the reply
    // has come does not discard it.
    if (!ctx.err()) return;  // cancelled: its turn went or changed mode
    if (!turnIsJournal(conversationId, turnId)) return;
    added = logSits(store_, conversationId, turnId, parsed);
  }
  // Emitted after the chat lock is released, so a listener may take that lock itself. The card is
  // still held until the function returns.
  if (!added.empty()) emit_("sits:logged", Json{{"turnId", turnId}, {"sits", added}});
}

}  // namespace dv
