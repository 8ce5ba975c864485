// The messages sent to the companion model: order and headers of the system message,
// citation forms in the instructions, clamps, history pairs, journal lines and the date.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "app/prompts.h"
#include "platform/unicode.h"

namespace dv {
namespace {

Passage passage(const std::string& kind, const std::string& id, const std::string& label, const std::string& title,
                const std::string& text) {
  return Passage{Source{kind, id, label, title, 0, 0, ""}, text};
}

// The mode defaults to "ask"; a journal turn has to name its mode, as the history test does for
// turn 5.
Turn turn(const std::string& text, const std::string& answer, const std::string& mode = "ask") {
  Turn t;
  t.mode = mode;
  t.text = text;
  t.answer = answer;
  return t;
}

// EXPECT_NE does not stop the test, so a missing needle returns npos, the largest size_t. A later
// check that this position comes before another then fails too, but a check that it comes after
// another would pass.
size_t at(const std::string& hay, const std::string& needle) {
  size_t p = hay.find(needle);
  EXPECT_NE(p, std::string::npos) << "missing: " << needle;
  return p;
}

// Noon UTC on 14 December 2026, with the process's zone set to UTC.
SysTime noonUtc() {
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  // tm_year counts from 1900 and tm_mon from 0, so 126 and 11 mean December 2026. timegm reads the
  // fields as UTC whatever TZ says; TZ is set for code that formats local time, and it stays set
  // for the rest of the process.
  struct tm tm {};
  tm.tm_year = 2026 - 1900;
  tm.tm_mon = 11;
  tm.tm_mday = 14;
  tm.tm_hour = 12;
  return std::chrono::system_clock::from_time_t(::timegm(&tm));
}

TEST(Prompts, InstructionsSayWhoHowToCiteAndHowToLayOut) {
  const std::string& c = companionInstructions();
  // rfind with position 0 can match only at the very start, so this is a "starts with" test that
  // does not search the rest of the text.
  EXPECT_EQ(c.rfind("You are dovaren, a companion for someone studying and practising early (pre-sectarian) Buddhism", 0), 0u);
  EXPECT_GT(c.size(), 2400u);
  EXPECT_LT(c.size(), 3400u);
  // The sections in order, each a line of its own followed by dash bullets.
  size_t how = at(c, "\n\nHow to answer:\n- ");
  size_t layout = at(c, "\n\nHow to lay the answer out (Markdown):\n- ");
  EXPECT_LT(how, layout);
  // The citation forms the interface turns into links.
  for (const char* form : {"(MN 10)", "(SN 22.59)", "(*Early Buddhist Meditation*, ch. 8)", "*A Field Guide to Mental States*",
                           "(\"Beyond these sources, ...\")", "\"### \"", "\"> \"", "\"**Read next:**\"", "350 words"})
    EXPECT_NE(c.find(form), std::string::npos) << form;
  // find gives the first occurrence: a citation form must appear before the layout section, and
  // the "Read next" line must not appear until after it begins.
  EXPECT_LT(c.find("(MN 10)"), layout);
  EXPECT_GT(c.find("**Read next:**"), layout);
  EXPECT_EQ(c.back(), '.');  // no trailing blank line: the next block adds its own

  const std::string& j = journalInstructions();
  size_t a = at(j, "\n\n### What you noticed\n");
  size_t b = at(j, "\n\n### What the texts say\n");
  size_t d = at(j, "\n\n### For next time\n");
  EXPECT_LT(a, b);
  EXPECT_LT(b, d);
  size_t rules = at(j, "Start with the first heading");
  EXPECT_GT(rules, d);
}

TEST(Prompts, NewConversationWithoutPassages) {
  // The last four braces are the passages, the history, the journal and the time. With the time
  // left empty no date line is written, which the exact comparison below relies on.
  auto msgs = buildMessages(PromptInput{"ask", "What is dukkha?", {}, {}, {}, {}});
  ASSERT_EQ(msgs.size(), 2u);
  EXPECT_EQ(msgs[0].Role, "system");
  EXPECT_EQ(msgs[0].Content,
            companionInstructions() +
                "\n\nSOURCES\n(Nothing in the library matched this message. Say so, and answer only in general "
                "terms, marked as such.)\n");
  EXPECT_EQ(msgs[1].Role, "user");
  EXPECT_EQ(msgs[1].Content, "What is dukkha?");
}

TEST(Prompts, SourcesInOrderWithAHeaderPerKind) {
  PromptInput in;
  in.mode = "ask";
  in.message = "How do I calm the mind?";
  in.now = noonUtc();
  in.passages = {
      passage("sutta", "mn10", "MN 10", "Mindfulness Meditation", "Sutta text."),
      passage("doc", "meditation-guide", "Early Buddhist Meditation: A Practical Guide",
              "8. Mindfulness of breathing in sixteen steps › The first tetrad", "Guide text."),
      passage("term", "sati", "sati", "mindfulness", "Term text."),
      passage("person", "ananda", "Ānanda", "the Buddha's attendant", "Person text."),
  };
  auto msgs = buildMessages(in);
  ASSERT_EQ(msgs.size(), 2u);
  const std::string& s = msgs[0].Content;
  // The fixed instructions first, so that the server can reuse its processed prefix.
  EXPECT_EQ(s.rfind(companionInstructions(), 0), 0u);
  // The journal headings belong to journal mode; in "ask" mode they must not reach the model.
  EXPECT_EQ(s.find("### What you noticed"), std::string::npos);
  size_t today = at(s, "\n\nToday is Monday 14 December 2026.\n\nSOURCES\n");
  size_t sutta = at(s, "\n[MN 10 — \"Mindfulness Meditation\", a discourse]\n\"\"\"\nSutta text.\n\"\"\"\n");
  // The guide's label is cut at its colon for the header and the citation, and "ch. 8" comes from
  // the leading "8." of the passage title.
  size_t guide = at(s,
                    "\n[From the study guide *Early Buddhist Meditation*, 8. Mindfulness of breathing in sixteen steps › "
                    "The first tetrad. Cite it as (*Early Buddhist Meditation*, ch. 8)]\n\"\"\"\nGuide text.\n\"\"\"\n");
  size_t term = at(s, "\n[sati (mindfulness) — an entry in the app's lexicon; not a text to cite]\n\"\"\"\nTerm text.\n\"\"\"\n");
  size_t bio = at(s, "\n[About Ānanda — the Buddha's attendant, a biographical note]\n\"\"\"\nPerson text.\n\"\"\"\n");
  // today is the offset of the blank line before the date, so it may equal the size of the
  // instructions but not be smaller: the date cannot start inside them.
  EXPECT_LT(companionInstructions().size(), today + 1);
  EXPECT_LT(today, sutta);
  EXPECT_LT(sutta, guide);
  EXPECT_LT(guide, term);
  EXPECT_LT(term, bio);
  EXPECT_EQ(s.substr(s.size() - 5), "\n\"\"\"\n");
  EXPECT_EQ(s.find("Nothing in the library matched"), std::string::npos);
}

TEST(Prompts, HistoryKeepsTheLastFiveTurnsWithAnswersClamped) {
  std::string longQ(2000, 'q'), longA;
  // 400 times five characters makes 2000, well over the limit for an answer, with a space at every
  // fifth character where a cut can fall.
  for (int i = 0; i < 400; ++i) longA += "word ";
  std::vector<Turn> history;
  // Turns are numbered 0 to 7, so the last five are 3 to 7, and turns 0 to 2 must not be sent.
  for (int i = 0; i < 8; ++i) history.push_back(turn("question " + std::to_string(i), "answer " + std::to_string(i)));
  history[4].answer = " \n\t ";                // blank: sends nothing, still one of the five
  history[5] = turn("sat today", "### What you noticed\nreply", "journal");  // no journal prefix in history
  history[7] = turn(longQ + " end", longA);

  auto msgs = buildMessages(PromptInput{"ask", "next", {}, history, {}, {}});
  // System, four pairs (turns 3, 5, 6, 7; turn 4 is blank), the new message.
  ASSERT_EQ(msgs.size(), 10u);
  std::vector<std::string> roles;
  for (const auto& m : msgs) roles.push_back(m.Role);
  EXPECT_EQ(roles, (std::vector<std::string>{"system", "user", "assistant", "user", "assistant", "user", "assistant",
                                             "user", "assistant", "user"}));
  EXPECT_EQ(msgs[1].Content, "question 3");
  EXPECT_EQ(msgs[2].Content, "answer 3");
  // Turn 4 sent nothing, so index 3 is already turn 5, the journal entry, here without the
  // "Journal entry:" prefix that a new entry gets.
  EXPECT_EQ(msgs[3].Content, "sat today");
  EXPECT_EQ(msgs[5].Content, "question 6");
  // The limit counts code points, and the 2 allows for the space and ellipsis added after the cut.
  EXPECT_LE(codePoints(msgs[7].Content), 700u + 2);
  // Here the count is in bytes: a space is one and U+2026 is three in UTF-8, so the suffix takes
  // four.
  EXPECT_EQ(msgs[7].Content.substr(msgs[7].Content.size() - 4), " \u2026");
  EXPECT_LE(codePoints(msgs[8].Content), 1100u + 2);
  // The lower bound catches a clamp that throws away far more than the limit asks for.
  EXPECT_GT(codePoints(msgs[8].Content), 1000u);
  EXPECT_EQ(msgs[9].Content, "next");
}

TEST(Prompts, JournalModeListsEarlierEntriesAndPrefixesTheEntry) {
  std::string longEntry;
  // Tabs, trailing spaces and blank lines must each shrink to one space. Even then 200 repeats of
  // "sat quietly " give 2400 characters, so the entry still has to be cut.
  for (int i = 0; i < 200; ++i) longEntry += "sat\t\tquietly \n\n";
  // 23:30 at -05:00 is already 04:30 on 15 December in UTC, yet the list below must say 14
  // December: the day is taken as written in the entry's own offset.
  std::vector<JournalEntry> journal = {
      {"c1", "t1", "Twenty minutes,\n  restless.", "", {}, "2026-12-14T23:30:00.000000000-05:00"},
      {"c1", "t2", longEntry, "", {}, "2026-12-15T07:05:00+01:00"},
  };
  PromptInput in{"journal", "Sat for 30 minutes, sleepy.", {}, {}, journal, noonUtc()};
  auto msgs = buildMessages(in);
  ASSERT_EQ(msgs.size(), 2u);
  const std::string& s = msgs[0].Content;
  // The search text joins both instruction blocks and the list's heading, so finding it at 0
  // proves that they follow each other with nothing before or between.
  size_t instr = at(s, companionInstructions() + "\n\n" + journalInstructions() + "\n\nEarlier entries in the journal");
  size_t first = at(s, "oldest first, so you can notice a pattern if there is one (do not summarise them back):\n"
                       "- 14 December: Twenty minutes, restless.\n- 15 December: sat quietly sat quietly");
  size_t today = at(s, "\n\nToday is Monday 14 December 2026.\n\nSOURCES\n");
  EXPECT_EQ(instr, 0u);
  EXPECT_LT(first, today);
  // The long entry is one line of at most 420 characters plus " …".
  size_t line = s.find("- 15 December: ");
  // The entry ends at the first newline; one left inside it would cut the text short and fail the
  // ellipsis check. The prefix "- 15 December: " is 15 bytes long, hence the offset.
  size_t end = s.find('\n', line);
  std::string text = s.substr(line + 15, end - line - 15);
  EXPECT_LE(codePoints(text), 420u + 2);
  EXPECT_EQ(text.substr(text.size() - 4), " \u2026");
  EXPECT_EQ(msgs[1].Content, "Journal entry:\n\nSat for 30 minutes, sleepy.");

  // No earlier entries: the journal instructions without the list, and no date without a time.
  auto bare = buildMessages(PromptInput{"journal", "Sat.", {}, {}, {}, {}});
  // With no entries and no time, SOURCES follows the journal instructions directly, so neither
  // missing part may leave an extra blank line.
  EXPECT_EQ(bare[0].Content.rfind(companionInstructions() + "\n\n" + journalInstructions() + "\n\nSOURCES\n", 0), 0u);
  EXPECT_EQ(bare[0].Content.find("Earlier entries"), std::string::npos);
  EXPECT_EQ(bare[0].Content.find("Today is"), std::string::npos);
}

}  // namespace
}  // namespace dv
