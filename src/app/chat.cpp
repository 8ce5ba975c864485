/*
 * Answers the user's messages with the language model, keeps each answer as a turn of a stored
 * conversation, and gathers the journal from the turns in journal mode. Ask takes a message
 * through sorting, retrieval, prompt building and generateIn; keepTurn then stores the turn, and
 * notice passes journal text on to have sits found in it. Edits to a stored conversation read,
 * change and write it under chatMu_. That lock is not held while the model writes, so the
 * conversation may change or vanish before the answer is kept.
 */
#include "app/chat.h"

#include <algorithm>
#include <cstdio>

#include "app/app.h"
#include "app/references.h"
#include "app/retrieval.h"
#include "app/saving.h"
#include "app/sits.h"
#include "platform/fs.h"
#include "platform/unicode.h"

namespace dv {

namespace eng = halvorine::engine;

namespace {

// keepTurn recognises a deleted conversation by comparing error text with this, so it has to equal
// the store's message exactly. If the two drift apart, a deletion is reported as a general failure
// to keep the reply.
constexpr const char* kNoLongerHere = "that conversation is no longer here";

// The exported journal is the user's private writing: the file is readable by them only.
constexpr mode_t kExportMode = 0600;

// January is at index 0, so a calendar month needs 1 taken off before the lookup.
const char* const kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                               "July",    "August",   "September", "October", "November", "December"};
// Starts at Sunday to match the numbers that weekday() returns.
const char* const kWeekdays[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                 "Thursday", "Friday", "Saturday"};

// The calendar fields of a time as it is written, in its own offset.
struct CivilTime {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0;
};

// Reads exactly n decimal digits starting at byte at. Writes *out only on success, and refuses a
// range that runs past the end: for "2026-07", position 5 and length 2 give 7, while length 3
// fails.
bool digits(std::string_view s, size_t at, size_t n, int* out) {
  if (at + n > s.size()) return false;
  int v = 0;
  for (size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  *out = v;
  return true;
}

// Reads "YYYY-MM-DD" and, when present, "THH:MM" from an RFC 3339 time as written.
bool civilOf(std::string_view t, CivilTime* out) {
  CivilTime c;
  // The first digits() call checks its own length, and the size test comes before t[4] and t[7]
  // are touched. The month range matters beyond validation, because dayMonthYear uses the month as
  // an array index.
  if (!digits(t, 0, 4, &c.year) || t.size() < 10 || t[4] != '-' || !digits(t, 5, 2, &c.month) ||
      t[7] != '-' || !digits(t, 8, 2, &c.day) || c.month < 1 || c.month > 12 || c.day < 1 || c.day > 31)
    return false;
  // A bare date is accepted and leaves the hour and minute at zero. Once a separator and enough
  // characters follow, a malformed clock time fails the whole reading.
  if (t.size() >= 16 && (t[10] == 'T' || t[10] == 't' || t[10] == ' ')) {
    if (!digits(t, 11, 2, &c.hour) || t[13] != ':' || !digits(t, 14, 2, &c.minute)) return false;
  }
  *out = c;
  return true;
}

// Day of the week (0 = Sunday) of a date of the proleptic Gregorian calendar.
int weekday(int y, int m, int d) {
  // Counts years from March, so that a leap day falls at the end of its year; January and February
  // belong to the year before. For 14 December 2026, era is 5, yoe 26, doy 288 and doe 9784, which
  // makes 20801 days. That leaves 4 when divided by 7, and (4 + 7 + 4) % 7 is 1, Monday.
  y -= m <= 2;
  int era = (y >= 0 ? y : y - 399) / 400;
  int yoe = y - era * 400;
  int doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  long days = static_cast<long>(era) * 146097 + doe - 719468;  // days since 1970-01-01, a Thursday
  // Adding 7 keeps the remainder from going negative for dates before 1970, and adding 4 makes day
  // zero a Thursday.
  return static_cast<int>(((days % 7) + 7 + 4) % 7);
}

// The month must already be within 1 to 12, as civilOf ensures when it succeeds.
std::string dayMonthYear(const CivilTime& c) {
  return std::to_string(c.day) + " " + kMonths[c.month - 1] + " " + std::to_string(c.year);
}

// "Monday 14 December 2026, 07:05"; the text unchanged when it is not a time.
std::string entryHeading(const std::string& time) {
  // The fields are taken from the text and not converted to the local zone, so an entry keeps the
  // clock time it was written with.
  CivilTime c;
  if (!civilOf(time, &c)) return time;
  char hm[8];
  std::snprintf(hm, sizeof hm, "%02d:%02d", c.hour, c.minute);
  return std::string(kWeekdays[weekday(c.year, c.month, c.day)]) + " " + dayMonthYear(c) + ", " + hm;
}

// Gives an instant for sorting. Comparing the texts would go wrong across offsets: 09:00+02:00 is
// earlier than 08:00Z, although it sorts after it as text. A failed parse is not reported.
SysTime timeOf(const std::string& text) {
  SysTime t{};
  parseRfc3339(text, &t);
  return t;
}

std::string trimmed(std::string_view s) { return std::string(trimSpace(s)); }

// Lines starting "### " start "#### " instead.
std::string lowerHeadings(const std::string& answer) {
  // Entries sit under "## " headings in the export, and this moves an answer's "### " headings one
  // level further down. Other heading levels pass unchanged.
  std::string out;
  size_t start = 0;
  // The bound includes the end of the text, so an answer ending in a newline gets one last empty
  // line and comes out with that newline intact, none added or lost.
  while (start <= answer.size()) {
    size_t nl = answer.find('\n', start);
    std::string_view line(answer.data() + start, (nl == std::string::npos ? answer.size() : nl) - start);
    if (line.substr(0, 4) == "### ") out += "#";
    out += line;
    if (nl == std::string::npos) break;
    out += '\n';
    start = nl + 1;
  }
  return out;
}

bool endsWith(const std::string& s, std::string_view tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

// A missing field becomes empty text, which Ask reads as a default: no conversation starts a new
// one, no mode means sorting the message, and no stream id means "chat".
void from_json(const Json& j, AskRequest& r) {
  if (!j.is_object()) throw std::invalid_argument("an ask is an object");
  r.conversationId = j.value("conversationId", "");
  r.text = j.value("text", "");
  r.mode = j.value("mode", "");
  r.streamId = j.value("streamId", "");
}

void to_json(Json& j, const AskResult& r) {
  j = Json::object();
  j["conversation"] = r.conversation;
  j["turn"] = r.turn;
}

void to_json(Json& j, const JournalDownload& d) {
  j = Json::object();
  j["fileName"] = d.fileName;
  j["text"] = d.text;
}

// Makes a one-line title: runs of white space become single spaces, and both ends are trimmed. Up
// to 64 code points are kept as they are; a longer text is cut and gains an ellipsis.
std::string clampTitle(std::string_view text) {
  std::string s;
  bool space = false;
  for (size_t i = 0; i < text.size();) {
    size_t at = i;
    uint32_t cp = decodeUtf8(text, i);
    if (isSpace(cp)) {
      space = true;
      continue;
    }
    if (space && !s.empty()) s += ' ';
    space = false;
    s.append(text.substr(at, i - at));
  }
  if (codePoints(s) <= 64) return s;
  s.resize(byteOffsetOfCodePoint(s, 64));
  // Goes back to the last space so that no word is cut in half, but only when that space lies
  // beyond byte 30. A text with one very long word would otherwise shrink to almost nothing.
  if (size_t sp = s.rfind(' '); sp != std::string::npos && sp > 30) s.resize(sp);
  // Repeats until a full pass removes nothing, since taking off one mark can uncover another:
  // "peace -," loses the comma, then the dash, then the space.
  for (bool cut = true; cut;) {
    cut = false;
    for (std::string_view tail : {" ", ",", ";", ":", ".", "-", "—"}) {
      if (endsWith(s, tail)) {
        s.resize(s.size() - tail.size());
        cut = true;
      }
    }
  }
  return s + "…";
}

std::vector<ConversationMeta> orderConversations(std::vector<ConversationMeta> metas) {
  // Newest first. The sort is stable, so conversations with equal times keep the order they came
  // in.
  std::stable_sort(metas.begin(), metas.end(), [](const ConversationMeta& a, const ConversationMeta& b) {
    return timeOf(a.updatedAt) > timeOf(b.updatedAt);
  });
  return metas;
}

void orderJournal(std::vector<JournalEntry>& entries) {
  std::stable_sort(entries.begin(), entries.end(), [](const JournalEntry& a, const JournalEntry& b) {
    return timeOf(a.createdAt) > timeOf(b.createdAt);
  });
}

std::string journalMarkdown(const std::vector<JournalEntry>& entries, SysTime today) {
  CivilTime now;
  civilOf(localTimeFormat(today, "%Y-%m-%d"), &now);
  std::string doc = "# Meditation journal\n\n";
  doc += std::to_string(entries.size()) + " entries — exported from dovaren on " + dayMonthYear(now) + "\n";
  // Expects the newest-first order of orderJournal and walks it backwards, so the document reads
  // from the oldest entry to the newest.
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    doc += "\n## " + entryHeading(it->createdAt) + "\n\n";
    doc += trimmed(it->text) + "\n\n";
    if (!trimmed(it->answer).empty()) doc += lowerHeadings(it->answer) + "\n";
  }
  return doc;
}

// Removes the sits noticed in one turn. A sit without a turn id is never matched, so an empty id
// changes nothing and returns before the store is touched.
Status dropTurnSits(Store& store, const std::string& turnId) {
  if (turnId.empty()) return {};
  return store.mutate([&](StoredData& d) {
    d.sits.erase(std::remove_if(d.sits.begin(), d.sits.end(),
                                [&](const Sit& s) { return !s.turnId.empty() && s.turnId == turnId; }),
                 d.sits.end());
  });
}

Companion::Companion(Store& store, Library& library, ModelArea& models, Emitter emit,
                     std::function<ShellHost*()> host)
    : store_(store), library_(library), models_(models), emit_(std::move(emit)), host_(std::move(host)) {}

void Companion::registerOperations(Operations& all) {
  auto ops = all.area(this);
  ops.add("Ask", &Companion::Ask);
  ops.add("ListConversations", &Companion::ListConversations);
  ops.add("GetConversation", &Companion::GetConversation);
  ops.add("RenameConversation", &Companion::RenameConversation);
  ops.add("DeleteConversation", &Companion::DeleteConversation);
  ops.add("DeleteTurn", &Companion::DeleteTurn);
  ops.add("ListJournal", &Companion::ListJournal);
  ops.add("ExportJournal", &Companion::ExportJournal);
  ops.add("DownloadJournal", &Companion::DownloadJournal);
  ops.add("SetTurnMode", &Companion::SetTurnMode);
}

// ---- conversations ------------------------------------------------------------------

std::vector<ConversationMeta> Companion::ListConversations() {
  std::vector<ConversationMeta> metas;
  store_.view([&](const StoredData& d) { metas = d.conversations; });
  return orderConversations(std::move(metas));
}

Result<Conversation> Companion::GetConversation(const std::string& id) { return store_.conversation(id); }

Result<ConversationMeta> Companion::RenameConversation(const std::string& id, const std::string& title) {
  std::string name = trimmed(title);
  if (name.empty()) return Error("a conversation needs a name");
  // Held from the read to the write. Without it, an answer that keepTurn stored in between would
  // be overwritten by the older copy.
  std::lock_guard<std::mutex> lock(chatMu_);
  auto conv = store_.conversation(id);
  if (!conv) return conv.error();
  conv->title = clampTitle(name);
  auto [meta, st] = store_.putConversation(*conv);
  if (!st) return st.error();
  return meta;
}

Status Companion::DeleteConversation(const std::string& id) {
  std::lock_guard<std::mutex> lock(chatMu_);
  // Noticing is cancelled before the sits are removed. In the other order, a noticer still at work
  // could log a sit after the clean-up.
  if (cancelConversationNoticing) cancelConversationNoticing(id);
  if (auto conv = store_.conversation(id)) {
    for (const auto& t : conv->turns) (void)dropTurnSits(store_, t.id);
  } else {
    // A conversation that cannot be read still takes the sits noticed in it.
    (void)dropConversationSits(store_, id);
  }
  return store_.dropConversation(id);
}

Status Companion::DeleteTurn(const std::string& conversationId, const std::string& turnId) {
  std::lock_guard<std::mutex> lock(chatMu_);
  auto conv = store_.conversation(conversationId);
  if (!conv) return conv.error();
  std::vector<Turn> kept;
  for (auto& t : conv->turns)
    if (t.id != turnId) kept.push_back(std::move(t));
  conv->turns = std::move(kept);
  if (cancelTurnNoticing) cancelTurnNoticing(turnId);
  (void)dropTurnSits(store_, turnId);
  // A conversation does not outlive its last turn: it is dropped, not stored empty.
  if (conv->turns.empty()) return store_.dropConversation(conversationId);
  return store_.putConversation(*conv).second;
}

// ---- the journal ----------------------------------------------------------------------

std::vector<JournalEntry> Companion::ListJournal() {
  std::vector<std::string> ids;
  // Only the ids are collected inside the view, and the conversations are read after it. The
  // journal count in the metadata spares reading conversations that have no entries.
  store_.view([&](const StoredData& d) {
    for (const auto& m : d.conversations)
      if (m.journal > 0) ids.push_back(m.id);
  });
  std::vector<JournalEntry> entries;
  for (const auto& id : ids) {
    auto conv = store_.conversation(id);
    if (!conv) continue;  // an unreadable conversation hides its entries only
    for (const auto& t : conv->turns) {
      if (t.mode != "journal") continue;
      JournalEntry e;
      e.conversationId = conv->id;
      e.turnId = t.id;
      e.text = t.text;
      e.answer = t.answer;
      e.sources = t.sources;
      e.createdAt = t.createdAt;
      entries.push_back(std::move(e));
    }
  }
  orderJournal(entries);
  return entries;
}

Result<std::string> Companion::exportDocument() {
  auto entries = ListJournal();
  if (entries.empty()) return Error("there is nothing in the journal yet");
  return journalMarkdown(entries, Clock::get().now());
}

Result<std::string> Companion::ExportJournal() {
  auto doc = exportDocument();
  if (!doc) return doc.error();
  // Without a window (--serve) there is no dialog; the interface offers DownloadJournal.
  return saveThroughDialog(host_ ? host_() : nullptr, "Export journal", "Meditation journal.md", *doc, kExportMode,
                           kNoSaveDialog, {"Markdown (*.md)", {"*.md"}});
}

Result<JournalDownload> Companion::DownloadJournal() {
  auto doc = exportDocument();
  if (!doc) return doc.error();
  return JournalDownload{"Meditation journal.md", std::move(*doc)};
}

// ---- asking ---------------------------------------------------------------------------

eng::Reply Companion::generate(const std::string& streamId, const std::vector<eng::Message>& messages,
                               double temperature) {
  // The job's release goes along with it, and generateIn calls it on its way out, so nothing is
  // released here. App gives Study this method for its own generations.
  auto [job, release] = models_.jobs().start(streamId);
  return generateIn(job, release, streamId, messages, temperature);
}

eng::Reply Companion::generateIn(const Context& job, const ReleaseFunc& releaseJob,
                                 const std::string& streamId, const std::vector<eng::Message>& messages,
                                 double temperature) {
  eng::Reply out;
  ReleaseFunc releaseCard;
  // Has to run before each return. It frees the companion job and then the stream's job before
  // announcing the end, so a listener that starts again on "ai:done" does not find them still
  // held. A cancelled reply is announced with an empty error, as a finished one is.
  auto finish = [&] {
    if (releaseCard) releaseCard();
    releaseJob();
    std::string error = out.ok() || isCanceled(out.Err.error()) ? "" : out.Err.message();
    emit_("ai:done", Json{{"id", streamId}, {"error", error}});
  };
  auto card = models_.jobs().companionJob();
  if (!card) {
    out.Err = card.error();
    finish();
    return out;
  }
  releaseCard = *card;
  auto& engine = models_.engine();
  if (Status st = engine.Ensure(job, models_.setup().progressEvents()); !st) {
    // Once the job is done, its own error replaces whatever Ensure returned, so a stop is reported
    // as a stop and not as a failed set-up.
    if (isCanceled(st.error()) || job.done())
      out.Err = job.done() ? job.err() : st;
    else
      out.Err = Error(models_.setup().friendly(st.message()));
    finish();
    return out;
  }
  eng::Progress ready;
  ready.Stage = "engine";
  ready.Pct = 1;
  Json readyJson;
  eng::to_json(readyJson, ready);
  emit_("setup:progress", readyJson);
  out = engine.ChatStream(job, messages, temperature, [&](const std::string& piece) {
    emit_("ai:token", Json{{"id", streamId}, {"token", piece}});
  });
  finish();
  return out;
}

Result<AskResult> Companion::Ask(const AskRequest& req) {
  std::string text = trimmed(req.text);
  if (text.empty()) return Error(kNothingToAnswer);
  // A blank id falls back to "chat"; any other is used exactly as sent, surrounding spaces
  // included, so that the events carry the id the caller knows.
  std::string streamId = trimmed(req.streamId).empty() ? "chat" : req.streamId;
  // One job from the first step to the end of generation: a stop pressed while the
  // message is being sorted, or between sorting and the first word, is never lost.
  auto [job, releaseJob] = models_.jobs().start(streamId);
  struct Release {
    ReleaseFunc fn;
    ~Release() { fn(); }  // a second call does nothing
  } releaseOnExit{releaseJob};

  auto corpus = library_.loadCorpus();
  if (!corpus) return corpus.error();
  // Loading the library can take a while, and a stop pressed meanwhile is honoured here, before
  // any model work.
  if (job.done()) return job.err().error();

  std::string mode = req.mode;
  // Anything but the two known modes, empty text included, is settled by sorting the message. The
  // result is announced before the answer begins.
  if (mode != "ask" && mode != "journal") {
    auto sorted = classifyIn(job, text);
    if (!sorted) return sorted.error();
    mode = *sorted;
  }
  emit_("chat:mode", Json{{"id", streamId}, {"mode", mode}});

  bool existing = !req.conversationId.empty();
  Conversation conv;
  if (existing) {
    auto got = store_.conversation(req.conversationId);
    if (!got) return got.error();
    conv = std::move(*got);
  } else {
    // A new conversation exists only in memory until keepTurn, so a failed reply leaves no empty
    // one behind.
    std::string now = rfc3339(Clock::get().now());
    conv.id = newID();
    conv.title = clampTitle(text);
    conv.createdAt = now;
    conv.updatedAt = now;
  }

  std::string context;
  std::vector<std::string> pins;
  // A follow-up may make little sense alone, so the previous message is given to the search as
  // context, along with the passages its answer cited.
  if (!conv.turns.empty()) {
    context = conv.turns.back().text;
    pins = citedIn(**corpus, conv.turns.back().answer);
  }
  std::vector<Passage> passages = retrieve(**corpus, text, context, pins);

  std::vector<JournalEntry> earlier;
  if (mode == "journal") {
    auto all = ListJournal();
    size_t n = std::min<size_t>(3, all.size());
    // ListJournal puts the newest first; this takes its first n in reverse, so the prompt reads
    // forward in time. From E5, E4, E3, E2, E1 it picks E3, E4, E5.
    earlier.assign(all.rend() - static_cast<long>(n), all.rend());
  }

  PromptInput in;
  in.mode = mode;
  in.message = text;
  in.passages = passages;
  in.history = conv.turns;
  in.journal = earlier;
  in.now = Clock::get().now();
  auto messages = buildMessages(in);

  eng::Reply reply = generateIn(job, releaseJob, streamId, messages, mode == "journal" ? 0.4 : 0.45);
  std::string answer = trimmed(reply.Text);
  // An interrupted reply is kept if any text arrived and is an error only when there is none. A
  // reply that finished without text is an error of its own.
  if (!reply.ok() && answer.empty()) return reply.Err.error();
  if (reply.ok() && answer.empty()) return Error(kNothingToSay);

  Turn turn;
  turn.id = newID();
  turn.mode = mode;
  turn.text = text;
  turn.answer = answer;
  // Lists the passages given to the model, whether or not the answer cites them.
  for (const auto& p : passages) turn.sources.push_back(p.source);
  turn.createdAt = rfc3339(Clock::get().now());
  // Marks only answers cut short by a failure; one the user stopped is kept without the mark.
  turn.partial = !reply.ok() && !isCanceled(reply.Err.error());

  auto meta = keepTurn(std::move(conv), existing, turn);
  if (!meta) return meta.error();
  // Comes after the turn is stored, because a noticer confirms that the turn exists before it logs
  // a sit.
  if (mode == "journal") notice(meta->id, turn);
  return AskResult{*meta, turn};
}

Result<ConversationMeta> Companion::keepTurn(Conversation conv, bool existing, const Turn& turn) {
  std::lock_guard<std::mutex> lock(chatMu_);
  if (existing) {
    // Read again: a rename or another answer kept meanwhile must survive, and a
    // conversation deleted meanwhile must not come back.
    auto fresh = store_.conversation(conv.id);
    // Only a conversation known to be gone gets the message about deletion; other read errors are
    // wrapped with their cause.
    if (!fresh) {
      if (fresh.error().message() == kNoLongerHere) return Error(kDeletedWhileWriting);
      return Error::wrap("the reply could not be kept", fresh.error());
    }
    conv = std::move(*fresh);
  }
  conv.turns.push_back(turn);
  conv.updatedAt = turn.createdAt;
  auto [meta, st] = store_.putConversation(conv);
  if (!st) return Error::wrap("the reply could not be kept", st.error());
  return meta;
}

void Companion::notice(const std::string& convId, const Turn& turn) {
  // The callback is set from outside after construction; while it is unset, no sits are looked
  // for.
  if (noticeSits) noticeSits(convId, turn.id, turn.text, turn.createdAt);
}

}  // namespace dv
