#include "app/prompts.h"

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "app/snippets.h"
#include "platform/embed.h"
#include "platform/unicode.h"

namespace dv {
namespace {

constexpr size_t kHistoryTurns = 5;
constexpr size_t kHistoryQuestionChars = 700;
constexpr size_t kHistoryAnswerChars = 1100;
constexpr size_t kJournalEntryChars = 420;

constexpr const char* kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                                   "July",    "August",   "September", "October", "November", "December"};
constexpr const char* kWeekdays[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};

// The instruction texts live in src/app/prompts/ as plain files, embedded in the program,
// so that their wording can be read and changed without touching code. A missing one is a
// broken build, not a state to run in.
std::string embeddedText(const char* path) {
  auto text = embed::file(path);
  if (!text) {
    std::fprintf(stderr, "dovaren: the embedded file %s is missing from this build\n", path);
    std::abort();
  }
  return std::string(trimSpace(*text));
}

bool blank(std::string_view s) { return trimSpace(s).empty(); }

// Every run of white space as one space, trimmed.
std::string collapseSpace(std::string_view text) {
  std::string out;
  bool space = false;
  for (size_t i = 0; i < text.size();) {
    size_t from = i;
    if (isSpace(decodeUtf8(text, i))) {
      space = !out.empty();
      continue;
    }
    if (space) out += ' ';
    space = false;
    out.append(text.substr(from, i - from));
  }
  return out;
}

// "14 December", from the date an RFC 3339 timestamp carries in its own offset; empty when
// the text is not a timestamp.
std::string entryDay(const std::string& createdAt) {
  SysTime t;
  if (!parseRfc3339(createdAt, &t)) return "";
  int year = 0, month = 0, day = 0;
  if (std::sscanf(createdAt.c_str(), "%4d-%2d-%2d", &year, &month, &day) != 3 || month < 1 || month > 12)
    return "";
  return std::to_string(day) + " " + kMonths[month - 1];
}

// "Monday 14 December 2026" in the machine's local time.
std::string localDate(SysTime t) {
  time_t secs = std::chrono::system_clock::to_time_t(t);
  struct tm tm {};
  localtime_r(&secs, &tm);
  return std::string(kWeekdays[tm.tm_wday]) + " " + std::to_string(tm.tm_mday) + " " + kMonths[tm.tm_mon] + " " +
         std::to_string(tm.tm_year + 1900);
}

std::string passageHeader(const Source& s) {
  if (s.kind == "sutta") return "\n[" + s.label + " — \"" + s.title + "\", a discourse]\n";
  if (s.kind == "doc") return guideHeader(s);
  if (s.kind == "term") return "\n[" + s.label + " (" + s.title + ") — an entry in the app's lexicon; not a text to cite]\n";
  return "\n[About " + s.label + " — " + s.title + ", a biographical note]\n";
}

std::string systemMessage(const PromptInput& in, bool journal) {
  // Whatever is the same from one request to the next comes first: llama-server reuses the
  // processed prompt of the longest prefix it has seen before, and on a CPU processing the
  // prompt is most of the wait before the first word. The instructions (and in journal
  // mode the journal instructions) are fixed; the journal lines change per entry, the date
  // once a day, and the sources with every message, so they follow in that order.
  std::string s = companionInstructions();
  if (journal) {
    s += "\n\n";
    s += journalInstructions();
    if (!in.journal.empty()) {
      s += "\n\nEarlier entries in the journal, oldest first, so you can notice a pattern if there is one "
           "(do not summarise them back):\n";
      for (const auto& e : in.journal) {
        std::string day = entryDay(e.createdAt);
        s += "- ";
        if (!day.empty()) s += day + ": ";
        s += clampText(collapseSpace(e.text), kJournalEntryChars);
        s += '\n';
      }
    }
  }
  if (in.now != SysTime{}) s += "\n\nToday is " + localDate(in.now) + ".";
  s += "\n\nSOURCES\n";
  if (in.passages.empty())
    s += "(Nothing in the library matched this message. Say so, and answer only in general terms, marked as such.)\n";
  for (const auto& p : in.passages) {
    s += passageHeader(p.source);
    s += "\"\"\"\n";
    s += p.text;
    s += "\n\"\"\"\n";
  }
  return s;
}

}  // namespace

const std::string& companionInstructions() {
  static const std::string text = embeddedText("prompts/companion.txt");
  return text;
}

const std::string& journalInstructions() {
  static const std::string text = embeddedText("prompts/journal.txt");
  return text;
}

std::vector<ChatMessage> buildMessages(const PromptInput& in) {
  const bool journal = in.mode == "journal";
  std::vector<ChatMessage> out;
  out.push_back({"system", systemMessage(in, journal)});
  // The last turns, as the model saw them; a turn without an answer still counts.
  size_t from = in.history.size() > kHistoryTurns ? in.history.size() - kHistoryTurns : 0;
  for (size_t i = from; i < in.history.size(); ++i) {
    const Turn& t = in.history[i];
    if (blank(t.answer)) continue;
    out.push_back({"user", clampText(t.text, kHistoryQuestionChars)});
    out.push_back({"assistant", clampText(t.answer, kHistoryAnswerChars)});
  }
  out.push_back({"user", journal ? "Journal entry:\n\n" + in.message : in.message});
  return out;
}

}  // namespace dv
