// Conversations and the journal: titles, ordering, renaming and deleting, the journal and
// its export.
#include "app/chat.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "app/app.h"
#include "test_util.h"

namespace dv {
namespace {

namespace stdfs = std::filesystem;

TEST(ClampTitle, Table) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"  What is   dukkha?\n", "What is dukkha?"},
      // exactly 64 characters stays whole
      {std::string(64, 'a'), std::string(64, 'a')},
      // 65 characters without a space after byte 30: the first 64, trailing punctuation off
      {std::string(20, 'a') + " " + std::string(40, 'b') + "..." + "cc",
       std::string(20, 'a') + " " + std::string(40, 'b') + "…"},
      // a space after byte 30 is where the title is cut; the comma before it goes too
      {"Tell me about the five hindrances and the seven factors, awakening always",
       "Tell me about the five hindrances and the seven factors…"},
      {"One two three four five six seven eight nine ten eleven — twelve thirteen",
       "One two three four five six seven eight nine ten eleven…"},
      // characters, not bytes: 64 letters with diacritics are still a whole title
      {[] { std::string s; for (int i = 0; i < 64; ++i) s += "ā"; return s; }(),
       [] { std::string s; for (int i = 0; i < 64; ++i) s += "ā"; return s; }()},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(clampTitle(c.in), c.want) << c.in;
}

TEST(Ordering, ConversationsByUpdateTimeAndJournalNewestFirst) {
  std::vector<ConversationMeta> metas = {
      {"a", "A", "", "2026-12-14T10:00:00+01:00", 1, 0},
      {"b", "B", "", "2026-12-14T09:30:00Z", 1, 0},  // 10:30 at +01:00: the newest
      {"c", "C", "", "2026-12-14T10:00:00+01:00", 1, 0},
      {"d", "D", "", "2026-12-13T23:00:00+01:00", 1, 0},
  };
  std::vector<std::string> ids;
  for (const auto& m : orderConversations(metas)) ids.push_back(m.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"b", "a", "c", "d"}));

  std::vector<JournalEntry> entries(3);
  entries[0].turnId = "old", entries[0].createdAt = "2026-12-01T07:00:00+01:00";
  entries[1].turnId = "new", entries[1].createdAt = "2026-12-10T07:00:00+01:00";
  entries[2].turnId = "same-as-old", entries[2].createdAt = "2026-12-01T06:00:00Z";
  orderJournal(entries);
  EXPECT_EQ(entries[0].turnId, "new");
  EXPECT_EQ(entries[1].turnId, "old");
  EXPECT_EQ(entries[2].turnId, "same-as-old");
}

TEST(JournalExport, Layout) {
  std::vector<JournalEntry> entries(2);  // newest first, as listed
  entries[0].createdAt = "2026-12-14T19:30:00.5-05:00";
  entries[0].text = "  Evening sit, restless.  ";
  entries[0].answer = "### What you noticed\nRestlessness.\n#### Already deep\nText ### not a heading";
  entries[1].createdAt = "2026-12-14T07:05:00.123456789+01:00";
  entries[1].text = "Twenty minutes this morning.";
  entries[1].answer = "  ";
  SysTime today;
  ASSERT_TRUE(parseRfc3339("2026-12-15T12:00:00Z", &today));
  std::string want = "# Meditation journal\n\n2 entries — exported from dovaren on " +
                     localTimeFormat(today, "%-d %B %Y") +
                     "\n"
                     "\n## Monday 14 December 2026, 07:05\n\n"
                     "Twenty minutes this morning.\n\n"
                     "\n## Monday 14 December 2026, 19:30\n\n"
                     "Evening sit, restless.\n\n"
                     "#### What you noticed\nRestlessness.\n#### Already deep\nText ### not a heading\n";
  EXPECT_EQ(journalMarkdown(entries, today), want);
}

// A shell host whose save dialog answers what the test says.
class DialogHost : public ShellHost {
 public:
  void deliver(const std::string&, const Json&) override {}
  Result<std::string> saveDialog(const std::string& title, const std::string& name, const FileFilter& filter) override {
    asked = title + "|" + name + "|" + filter.name;
    for (const auto& p : filter.patterns) asked += "|" + p;
    return answer;
  }
  bool hasSaveDialog() const override { return dialog; }
  Status openURL(const std::string&) override { return {}; }
  void quit() override {}
  Result<std::string> answer = std::string();
  bool dialog = true;
  std::string asked;
};

Result<std::shared_ptr<Corpus>> emptyLibrary() {
  auto c = std::make_shared<Corpus>();
  indexCorpus(*c);
  return c;
}

Turn turn(const std::string& id, const std::string& mode, const std::string& time,
          const std::string& text = "text") {
  Turn t;
  t.id = id;
  t.mode = mode;
  t.text = text + " " + id;
  t.answer = "answer to " + id;
  t.createdAt = time;
  return t;
}

Sit sit(const std::string& id, const std::string& turnId, const std::string& conversationId = "") {
  Sit s;
  s.id = id;
  s.conversationId = conversationId;
  s.day = "2026-12-14";
  s.minutes = 20;
  s.source = turnId.empty() ? "hand" : "chat";
  s.turnId = turnId;
  return s;
}

class ConversationsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Conversation a{"20261201000000-aaaaaaaa", "First", "2026-12-01T08:00:00+01:00",
                   "2026-12-03T08:00:00+01:00",
                   {turn("t1", "ask", "2026-12-01T08:00:00+01:00"),
                    turn("t2", "journal", "2026-12-02T08:00:00+01:00"),
                    turn("t3", "journal", "2026-12-03T08:00:00+01:00")}};
    Conversation b{"20261205000000-bbbbbbbb", "Second", "2026-12-05T08:00:00+01:00",
                   "2026-12-05T08:00:00+01:00", {turn("t4", "journal", "2026-12-05T08:00:00+01:00")}};
    ASSERT_TRUE(store().putConversation(a).second);
    ASSERT_TRUE(store().putConversation(b).second);
    ASSERT_TRUE(store().mutate([](StoredData& d) {
      d.sits = {sit("s1", "t2", "20261201000000-aaaaaaaa"), sit("s2", "t3", "20261201000000-aaaaaaaa"), sit("s3", ""),
                sit("s4", "t4", "20261205000000-bbbbbbbb")};
    }));
  }
  Store& store() { return app.store(); }
  Companion& chat() { return app.companion(); }
  std::vector<std::string> sitIds() {
    std::vector<std::string> ids;
    store().view([&](const StoredData& d) {
      for (const auto& s : d.sits) ids.push_back(s.id);
    });
    return ids;
  }

  dvtest::TempDir dir;
  App app{AppOptions{dir.path(), emptyLibrary, nullptr}};
  const std::string a = "20261201000000-aaaaaaaa", b = "20261205000000-bbbbbbbb";
};

TEST_F(ConversationsTest, RenameClampsTheTitleAndKeepsTheTime) {
  auto blank = chat().RenameConversation(a, "   ");
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().message(), "a conversation needs a name");
  auto missing = chat().RenameConversation("20261201000000-ffffffff", "New");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "that conversation is no longer here");
  auto bad = chat().RenameConversation("../data", "New");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "that conversation does not exist");

  auto meta = chat().RenameConversation(a, std::string(70, 'x'));
  ASSERT_TRUE(meta);
  EXPECT_EQ(meta->title, std::string(64, 'x') + "…");
  EXPECT_EQ(meta->updatedAt, "2026-12-03T08:00:00+01:00");
  EXPECT_EQ(meta->turns, 3);
  EXPECT_EQ(meta->journal, 2);
  auto list = chat().ListConversations();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].id, b) << "most recently updated first";
  EXPECT_EQ(list[1].title, meta->title);
}

TEST_F(ConversationsTest, DeletingTurnsAndConversationsTakesTheirSitsOnly) {
  ASSERT_TRUE(chat().DeleteTurn(a, "t2"));
  EXPECT_EQ(sitIds(), (std::vector<std::string>{"s2", "s3", "s4"}));
  auto conv = store().conversation(a);
  ASSERT_TRUE(conv);
  ASSERT_EQ(conv->turns.size(), 2u);
  EXPECT_EQ(conv->turns[0].id, "t1");
  EXPECT_EQ(conv->updatedAt, "2026-12-03T08:00:00+01:00");

  ASSERT_TRUE(chat().DeleteTurn(a, "no-such-turn"));
  EXPECT_EQ(store().conversation(a)->turns.size(), 2u);
  ASSERT_TRUE(chat().DeleteTurn(a, ""));
  EXPECT_EQ(sitIds(), (std::vector<std::string>{"s2", "s3", "s4"})) << "a blank turn id takes no hand-logged sit";

  // The last turn takes the conversation with it.
  ASSERT_TRUE(chat().DeleteTurn(b, "t4"));
  EXPECT_FALSE(store().conversation(b));
  EXPECT_EQ(sitIds(), (std::vector<std::string>{"s2", "s3"}));

  ASSERT_TRUE(chat().DeleteConversation(a));
  EXPECT_EQ(sitIds(), (std::vector<std::string>{"s3"}));
  EXPECT_TRUE(chat().ListConversations().empty());
  EXPECT_FALSE(stdfs::exists(dir / ("chats/" + a + ".json")));
}

TEST_F(ConversationsTest, DamagedConversationIsStillDeletedAndHidesItsEntries) {
  dvtest::writeText(dir / ("chats/" + b + ".json"), "{ not json");
  auto journal = chat().ListJournal();
  ASSERT_EQ(journal.size(), 2u);
  EXPECT_EQ(journal[0].turnId, "t3") << "newest first";
  EXPECT_EQ(journal[1].turnId, "t2");
  EXPECT_EQ(journal[1].conversationId, a);
  EXPECT_EQ(journal[1].answer, "answer to t2");

  ASSERT_TRUE(chat().DeleteConversation(b));
  EXPECT_EQ(sitIds(), (std::vector<std::string>{"s1", "s2", "s3"}))
      << "the sits noticed in it go with it, found by their conversation";
  EXPECT_EQ(chat().ListConversations().size(), 1u);
}

TEST_F(ConversationsTest, ExportAsksWhereAndWritesPrivately) {
  auto notReady = chat().ExportJournal();
  ASSERT_FALSE(notReady);
  EXPECT_EQ(notReady.error().message(), "the window is not ready");

  DialogHost host;
  app.startup(Context::background(), &host);
  auto cancelled = chat().ExportJournal();
  ASSERT_TRUE(cancelled);
  EXPECT_EQ(*cancelled, "");
  EXPECT_EQ(host.asked, "Export journal|Meditation journal.md|Markdown (*.md)|*.md");

  std::string target = dir / "out/journal.md";
  stdfs::create_directories(dir / "out");
  dvtest::writeText(target, "an older export");
  host.answer = target;
  auto written = chat().ExportJournal();
  ASSERT_TRUE(written);
  EXPECT_EQ(*written, target);
  std::string doc = dvtest::readText(target);
  EXPECT_EQ(doc.rfind("# Meditation journal\n\n3 entries — exported from dovaren on ", 0), 0u) << doc;
  EXPECT_LT(doc.find("text t2"), doc.find("text t3")) << "oldest first";
  EXPECT_LT(doc.find("text t3"), doc.find("text t4"));
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A write that cannot be renamed into place leaves what is there, and no temporary file.
  stdfs::create_directories(dir / "out/taken.md/inside");
  host.answer = dir / "out/taken.md";
  EXPECT_FALSE(chat().ExportJournal());
  EXPECT_TRUE(stdfs::is_directory(dir / "out/taken.md/inside"));
  for (const auto& e : stdfs::directory_iterator(dir / "out"))
    EXPECT_EQ(e.path().filename().string().rfind(".tmp-", 0), std::string::npos) << e.path();

  host.answer = Error("the dialog broke");
  auto broke = chat().ExportJournal();
  ASSERT_FALSE(broke);
  EXPECT_EQ(broke.error().message(), "the dialog broke");

  // Without a window the journal is handed over for the browser to download.
  host.dialog = false;
  auto refused = chat().ExportJournal();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), kNoSaveDialog);
  auto download = app.call("DownloadJournal", Json::array());
  ASSERT_TRUE(download);
  EXPECT_EQ((*download)["fileName"], "Meditation journal.md");
  EXPECT_EQ((*download)["text"].get<std::string>().substr(0, 20), "# Meditation journal");
  app.shutdown();

  ASSERT_TRUE(chat().DeleteConversation(a));
  ASSERT_TRUE(chat().DeleteConversation(b));
  auto empty = chat().DownloadJournal();
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message(), "there is nothing in the journal yet");
}

}  // namespace
}  // namespace dv
