// Speech segmentation, the retelling pipeline against a scripted storyteller, and the
// storyteller's prompts.
#include <gtest/gtest.h>

#include <deque>

#include "app/narrate.h"
#include "library_fixture.h"

namespace dv {
namespace {

namespace eng = halvorine::engine;

std::string sentence(size_t chars, char fill = 'a') {
  // Words of four letters and blanks, ending in a full stop, exactly chars long.
  std::string s;
  while (s.size() + 1 < chars) s += (s.size() % 5 == 4) ? ' ' : fill;
  if (!s.empty() && s.back() == ' ') s.back() = fill;
  return s + ".";
}

TEST(Segmentation, GroupsAndPauses) {
  std::string s150 = sentence(150);
  ASSERT_EQ(s150.size(), 150u);
  auto segs = tellingSegments({s150 + " " + sentence(150, 'b') + " " + sentence(150, 'c'), "The end came."});
  ASSERT_EQ(segs.size(), 3u);
  EXPECT_EQ(segs[0].text.size(), 301u) << "two sentences and the blank between them";
  EXPECT_EQ(segs[0].pause, 0.28);
  EXPECT_EQ(segs[1].text, sentence(150, 'c'));
  EXPECT_EQ(segs[1].pause, 0.85);
  EXPECT_EQ(segs[2].pause, 1.6);

  auto one = tellingSegments({"A short story."});
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].pause, 1.6);
  EXPECT_TRUE(tellingSegments({"", "   "}).empty());
}

TEST(Segmentation, OverlongSentencesAreCut) {
  std::string blanks;
  for (int i = 0; i < 140; ++i) blanks += "word ";  // 700 characters, no punctuation
  auto groups = sentenceGroups(blanks, 340);
  ASSERT_GE(groups.size(), 3u);
  std::string rejoined;
  for (const auto& g : groups) {
    EXPECT_LE(g.size(), 340u);
    EXPECT_EQ(g.find("wor "), std::string::npos) << "cut between words: " << g;
    rejoined += g + " ";
  }
  EXPECT_EQ(rejoined, blanks);

  std::string withComma = std::string(210, 'x') + ", " + std::string(200, 'y') + ".";
  auto cut = sentenceGroups(withComma, 340);
  ASSERT_EQ(cut.size(), 2u);
  EXPECT_EQ(cut[0], std::string(210, 'x') + ",");
  EXPECT_EQ(cutAt(withComma, 340), 211u);
  // A comma in the first half does not count; a blank past a third does.
  std::string early = std::string(50, 'x') + ", " + std::string(150, 'y') + " " + std::string(300, 'z');
  EXPECT_EQ(cutAt(early, 340), 203u);
  EXPECT_EQ(cutAt(std::string(400, 'q'), 340), 340u);
}

TEST(Segmentation, SpokenForms) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"Sāriputta went to Ānanda.", "Sariputta went to Ananda."},
      {"Kaññā and ñāṇa and Ñātika", "Kannya and nyana and Nyatika"},
      {"He stopped—and then spoke.", "He stopped, and then spoke."},
      {"one – two / three…", "one, two, three..."},
      {"“Why?” she said, ‘truly’.", "\"Why?\" she said, 'truly'."},
      {"  many \n\t blanks  ", "many blanks"},
  };
  for (const auto& c : cases) EXPECT_EQ(spoken(c.in), c.out) << c.in;
  auto groups = sentenceGroups(std::string(200, 'a') + " ask “Why?” " + std::string(200, 'b') + ".", 340);
  ASSERT_EQ(groups.size(), 2u);
  const std::string asked = "“Why?”";
  EXPECT_EQ(groups[0].substr(groups[0].size() - asked.size()), asked) << "the closing quote stays with its sentence";
}

TEST(Retelling, TargetsAndChunks) {
  struct Case {
    int64_t words, target;
  } cases[] = {{100, 270}, {119, 270}, {120, 270}, {499, 459}, {500, 460}, {1999, 759}, {2000, 760},
               {5999, 919}, {6000, 1500}, {20000, 1500}};
  for (const auto& c : cases) EXPECT_EQ(tellingTarget(c.words), c.target) << c.words;

  std::vector<std::string> paras(40, std::string(999, 'w') + ".");
  auto chunks = tellingChunks(paras);  // 40,000 bytes: limit 12,500, twelve paragraphs a chunk
  ASSERT_EQ(chunks.size(), 4u);
  EXPECT_EQ(chunks[3].size(), 4 * 1000u + 3 * 2) << "a last chunk of a fifth of the limit or more stands alone";
  paras.resize(37);
  EXPECT_EQ(tellingChunks(paras).size(), 3u) << "a shorter one is joined to the one before";
  for (const auto& ch : chunks) EXPECT_LE(ch.size(), 16000u);
  EXPECT_TRUE(tellingChunks({}).empty());
}

TEST(Retelling, LiftedCountsCopiedRuns) {
  std::string ref = "Thus have I heard. At one time the Blessed One was staying near Sāvatthī in Jeta's Grove.";
  EXPECT_NEAR(lifted({"At one time the Blessed One was staying near Savatthi."}, ref), 1.0, 1e-9);
  EXPECT_EQ(lifted({"Short one."}, ref), 0);
  EXPECT_EQ(lifted({"A monk walked alone through the rain at dusk and thought of home."}, ref), 0);
}

TEST(Retelling, CleaningReplies) {
  auto p = parseTelling(
      "<think>plan the story</think>Let me tell you a story tonight.\n\n# Title\n\n---\n\n"
      "Story: **The monk** sat (MN 10) under a tree [soft music] (pause) and `breathed`.\n\n"
      "Second paragraph here.\n\n  Third   paragraph\nhere.  \n\nSleep well, friend.");
  ASSERT_EQ(p.size(), 3u);
  EXPECT_EQ(p[0], "The monk sat under a tree and breathed.");
  EXPECT_EQ(p[2], "Third paragraph here.");

  EXPECT_EQ(whole({"He said, \"Go now. And then he"}), std::vector<std::string>({"He said, \"Go now.\""}));
  EXPECT_EQ(whole({"First.", "no end at all"}), std::vector<std::string>({"First."}));
  EXPECT_EQ(whole({"Ends well!\""}), std::vector<std::string>({"Ends well!\""}));
  EXPECT_EQ(checkErrors("Here:\n- one\n  * two  \nNONE"), "- one\n- two");
  EXPECT_EQ(checkErrors("NONE"), "");
}

// A storyteller that answers each kind of call from its own queue and records what it
// was asked.
struct ScriptedTeller {
  std::deque<std::string> stories, checks, revisions, notes;
  std::vector<std::vector<eng::Message>> asked;
  ChatFunc fn() {
    return [this](const Context&, const std::vector<eng::Message>& m, double, const eng::PieceFunc& onPiece) {
      asked.push_back(m);
      const std::string& sys = m[0].Content;
      auto& q = sys.rfind("You take notes", 0) == 0         ? notes
                : sys.rfind("You check", 0) == 0             ? checks
                : m[1].Content.find("These things in it are wrong") != std::string::npos ? revisions
                                                                                       : stories;
      eng::Reply r;
      if (q.empty()) {
        r.Err = Error("llama-server 500: nothing scripted");
        return r;
      }
      r.Text = q.front();
      if (q.size() > 1) q.pop_front();
      for (char c : r.Text)
        if (onPiece) onPiece(std::string(1, c));
      return r;
    };
  }
  int count(const char* needle) {
    int n = 0;
    for (const auto& m : asked)
      if (m[1].Content.find(needle) != std::string::npos || m[0].Content.find(needle) != std::string::npos) ++n;
    return n;
  }
};

std::string freeStory(int words) {
  std::string s;
  const char* vocab[] = {"quiet", "monk", "walked", "river", "evening", "lamp", "gentle", "rain"};
  for (int i = 0; i < words; ++i) s += std::string(vocab[(i * 7 + i / 8) % 8]) + (i % 12 == 11 ? ". " : " ");
  return s + "\n\nAnd so it ended.";
}

class RetellingTest : public ::testing::Test {
 protected:
  Corpus lib() {
    Corpus c;
    c.suttas = {dvtest::sutta("mn1", "mn", "mn-1", {dvtest::para(text_)})};
    c.people = {dvtest::person("buddha", "The Buddha", {"Gotama"}), dvtest::person("sariputta", "Sāriputta", {})};
    c.people[1].role = "chief disciple";
    c.people[1].summary = "Foremost in wisdom.";
    dvtest::indexFixture(c);
    return c;
  }
  std::string text_ =
      "Thus have I heard. At one time the Buddha was staying near Savatthi. Then Sariputta went to him "
      "and asked about the root of all things, and the Buddha taught the monks at length about how an "
      "untaught person perceives earth as earth and conceives it, while one in training does not.";
  std::vector<std::pair<std::string, double>> reports_;
  TellProgress progress() {
    return [this](const std::string& l, double f) { reports_.push_back({l, f}); };
  }
};

TEST_F(RetellingTest, ShortDiscourseIsToldCheckedAndRevised) {
  Corpus c = lib();
  ScriptedTeller t;
  t.stories = {freeStory(200)};
  t.checks = {"- \"the monk walked\": it was Sariputta who went"};
  t.revisions = {freeStory(190)};
  auto story = writeTelling(Context::background(), c, c.suttas[0], progress(), t.fn());
  ASSERT_TRUE(story) << story.error().message();
  EXPECT_EQ(t.asked.size(), 3u);
  const std::string& user = t.asked[0][1].Content;
  EXPECT_EQ(user.rfind("Here is the discourse \"Title of mn1\":\n\n\"\"\"\n" + text_ + "\n\"\"\"\n\n", 0), 0u);
  EXPECT_NE(user.find("Who some of the people in it were, for you to know; use a phrase of it only to say "
                      "who someone is:\n- Sāriputta: chief disciple. Foremost in wisdom.\n\n"),
            std::string::npos);
  EXPECT_EQ(user.find("- The Buddha:"), std::string::npos) << "the Buddha needs no introduction";
  EXPECT_NE(user.find("Retell it as a story in about 270 words, to be read aloud by a narrator.\n\n"),
            std::string::npos);
  EXPECT_NE(user.find("Say \"monks\", not \"mendicants\"."), std::string::npos);
  EXPECT_EQ(t.asked[0][0].Content,
            "You are a warm, quiet storyteller. You retell ancient Buddhist discourses as stories for someone to "
            "listen to in the evening. You know these texts well and you love them.");
  EXPECT_NE(t.asked[2][1].Content.find("These things in it are wrong:\n- \"the monk walked\""), std::string::npos);
  EXPECT_EQ((*story).back(), "And so it ended.");
  EXPECT_EQ(t.count("Your last try kept too close"), 0);
  ASSERT_FALSE(reports_.empty());
  EXPECT_EQ(reports_.back(), std::make_pair(std::string("Writing the story"), 1.0));
  for (size_t i = 1; i < reports_.size(); ++i) EXPECT_LE(reports_[i].second, 1.0);
}

TEST_F(RetellingTest, CopiedAttemptIsRetoldFreelyFromNotes) {
  Corpus c = lib();
  ScriptedTeller t;
  t.stories = {text_ + " " + text_, freeStory(220)};
  t.notes = {"- Sariputta asks about the root of things"};
  t.checks = {"NONE"};
  auto story = writeTelling(Context::background(), c, c.suttas[0], progress(), t.fn());
  ASSERT_TRUE(story) << story.error().message();
  EXPECT_EQ(t.count("You take notes"), 1);
  EXPECT_EQ(t.count("Your last try kept too close to the text; this time, tell it freely."), 1);
  EXPECT_EQ(t.count("These things in it are wrong"), 0) << "NONE means no revision";
  const auto& second = t.asked[2][1].Content;
  EXPECT_EQ(second.rfind("Here are your notes on the discourse \"Title of mn1\"", 0), 0u);
  const auto& notes = t.asked[1][1].Content;
  EXPECT_EQ(notes.rfind("From \"Title of mn1\" (mn1), part 1 of 1:\n\n\"\"\"\n", 0), 0u);
  EXPECT_NE(notes.find("Take the notes, in 8 beats at most: the ones the story cannot do without."),
            std::string::npos);
  EXPECT_NE(t.asked[1][0].Content.find("Leave out greetings, bowing and sitting down."), std::string::npos);
  EXPECT_EQ((*story).back(), "And so it ended.");
}

TEST_F(RetellingTest, ShrunkRevisionIsDiscardedAndUnreadableFails) {
  Corpus c = lib();
  ScriptedTeller t;
  t.stories = {freeStory(200)};
  t.checks = {"- something is off"};
  t.revisions = {freeStory(60)};
  auto story = writeTelling(Context::background(), c, c.suttas[0], progress(), t.fn());
  ASSERT_TRUE(story);
  EXPECT_GT((*story)[0].size(), 900u) << "the attempt stands";

  ScriptedTeller bad;
  bad.stories = {"# Only a heading"};
  bad.notes = {"- a note"};
  auto none = writeTelling(Context::background(), c, c.suttas[0], progress(), bad.fn());
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "the story came out unreadable — try again");

  ScriptedTeller failing;  // nothing scripted: the writing call fails
  auto failed = writeTelling(Context::background(), c, c.suttas[0], progress(), failing.fn());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "llama-server 500: nothing scripted");

  Corpus empty = lib();
  empty.suttas[0].blocks = {dvtest::para("   ")};
  auto nothing = writeTelling(Context::background(), empty, empty.suttas[0], progress(), t.fn());
  ASSERT_FALSE(nothing);
  EXPECT_EQ(nothing.error().message(), "there is nothing in this discourse to tell");
}

TEST(RetellingPrompts, TwoPartsAndCheck) {
  Sutta s = dvtest::sutta("dn1", "dn", "dn-1");
  tellingRequest r;
  r.fromNotes = true;
  r.source = "- a\n- b";
  r.toldBefore = {"one.", "two.", "three."};
  r.part = 1;
  r.parts = 2;
  r.words = 750;
  auto m = tellingMessages(s, r);
  EXPECT_NE(m[1].Content.find("You have already told the first part, which ended:\n\n\"\"\"\ntwo.\n\nthree.\n\"\"\"\n\n"),
            std::string::npos);
  EXPECT_NE(m[1].Content.find("Carry straight on and retell the rest of it in about 750 words, to be read aloud "
                              "by a narrator. Do not begin again."),
            std::string::npos);
  r.part = 0;
  EXPECT_NE(tellingMessages(s, r)[1].Content.find("and leave it open: the rest comes after."), std::string::npos);
  auto check = checkMessages(" the text ", {"para one", "para two"});
  EXPECT_EQ(check[1].Content.rfind("The discourse:\n\n\"\"\"\nthe text\n\"\"\"\n\nThe retelling:\n\n\"\"\"\n"
                                   "para one\n\npara two\n\"\"\"\n\n",
                                   0),
            0u);
  EXPECT_NE(check[1].Content.find("reply with the one word NONE"), std::string::npos);
}

}  // namespace
}  // namespace dv
