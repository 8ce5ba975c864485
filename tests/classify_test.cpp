// Sorting messages into questions and journal entries, and changing a stored turn's mode.
#include "app/classify.h"

#include <gtest/gtest.h>

#include "app/app.h"
#include "test_util.h"

namespace dv {
namespace {

TEST(Sorting, ObviousQuestionsAndModelReplies) {
  struct Case {
    std::string message, want;
  } obvious[] = {
      {"What is dukkha?", "ask"},
      {"Who was Sāriputta?", "ask"},
      {"Did the Buddha deny that there is a self?", "ask"},
      {"Sat for twenty minutes, very sleepy", ""},
      {"I keep getting sleepy when I sit. What do the texts suggest?", ""},
      {"MEDITATED this morning", ""},   // case and diacritics folded
      {"Felt calm after metta", ""},
      {"What is jhāna?", ""},           // folded to a practice word: the model decides
      {"What is a satellite?", "ask"},  // "sat" only as a whole word
  };
  for (const auto& c : obvious) EXPECT_EQ(obviousMode(c.message), c.want) << c.message;

  struct Reply {
    std::string reply, want;
  } replies[] = {
      {"Journal.", "journal"}, {"JOURNAL", "journal"}, {" journal\n", "journal"},
      {"question", "ask"},     {"", "ask"},             {"I think this is a question.", "ask"},
  };
  for (const auto& r : replies) EXPECT_EQ(modeOfReply(r.reply), r.want) << r.reply;

  EXPECT_EQ(quoted("say \"hi\"\n\\\x01"), "\"say \\\"hi\\\"\\n\\\\\\x01\"");
}

TEST(Sorting, InstructionIsEmbeddedWithSixExamples) {
  std::string_view text = sortingInstruction();
  EXPECT_GT(text.size(), 700u);
  EXPECT_LT(text.size(), 1200u);
  size_t journal = 0, question = 0;
  for (size_t at = 0; (at = text.find("\" -> ", at)) != std::string_view::npos; ++at) {
    std::string_view word = text.substr(at + 5, text.find('\n', at) - at - 5);
    journal += word == "journal";
    question += word == "question";
  }
  EXPECT_EQ(journal, 3u);
  EXPECT_EQ(question, 3u);
}

Result<std::shared_ptr<Corpus>> emptyLibrary() {
  auto c = std::make_shared<Corpus>();
  indexCorpus(*c);
  return c;
}

TEST(TurnModes, SetTurnModeStoresRemovesSitsAndNoticesAfresh) {
  dvtest::TempDir dir;
  App app{AppOptions{dir.path(), emptyLibrary, nullptr}};
  std::vector<std::vector<std::string>> noticed;
  app.companion().noticeSits = [&](const std::string& c, const std::string& t, const std::string& text,
                                   const std::string& time) {
    // Called with chatMu free, so that the noticer may check its turn under it.
    EXPECT_TRUE(app.companion().chatMu().try_lock());
    app.companion().chatMu().unlock();
    noticed.push_back({c, t, text, time});
  };
  Conversation conv{"20261201000000-aaaaaaaa", "Sits", "2026-12-01T08:00:00+01:00", "2026-12-02T08:00:00+01:00", {}};
  for (auto [id, mode] : {std::pair{"t1", "journal"}, std::pair{"t2", "ask"}}) {
    Turn t;
    t.id = id;
    t.mode = mode;
    t.text = std::string("Sat twenty minutes ") + id;
    t.createdAt = "2026-12-01T08:00:00+01:00";
    conv.turns.push_back(t);
  }
  ASSERT_TRUE(app.store().putConversation(conv).second);
  Sit noticedSit, byHand;
  noticedSit.id = "s1", noticedSit.turnId = "t1", noticedSit.source = "chat";
  byHand.id = "s2";
  ASSERT_TRUE(app.store().mutate([&](StoredData& d) { d.sits = {noticedSit, byHand}; }));
  auto sits = [&] {
    size_t n = 0;
    app.store().view([&](const StoredData& d) { n = d.sits.size(); });
    return n;
  };

  // "Journal" is not "journal": the turn becomes a question and its sits go.
  auto meta = app.companion().SetTurnMode(conv.id, "t1", "Journal");
  ASSERT_TRUE(meta);
  EXPECT_EQ(meta->journal, 0);
  EXPECT_EQ(meta->updatedAt, conv.updatedAt);
  EXPECT_EQ(app.store().conversation(conv.id)->turns[0].mode, "ask");
  EXPECT_EQ(sits(), 1u);
  EXPECT_TRUE(noticed.empty());

  // Into the journal: nothing to remove, a fresh scan with the turn's own text and time.
  meta = app.companion().SetTurnMode(conv.id, "t2", "journal");
  ASSERT_TRUE(meta);
  EXPECT_EQ(meta->journal, 1);
  EXPECT_EQ(sits(), 1u);
  ASSERT_EQ(noticed.size(), 1u);
  EXPECT_EQ(noticed[0], (std::vector<std::string>{conv.id, "t2", "Sat twenty minutes t2", "2026-12-01T08:00:00+01:00"}));

  // A turn id that is not there changes nothing and scans nothing.
  ASSERT_TRUE(app.companion().SetTurnMode(conv.id, "t9", "journal"));
  EXPECT_EQ(noticed.size(), 1u);
  auto missing = app.companion().SetTurnMode("20261201000000-ffffffff", "t1", "ask");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "that conversation is no longer here");
}

}  // namespace
}  // namespace dv
