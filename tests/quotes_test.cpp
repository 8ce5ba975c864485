// Checking the quotations, references and guide citations of an answer: exact, folded,
// elided, paraphrased, misattributed and invented quotations on a small library made here,
// the attribution rule, guide chapters held or not, the operation's JSON, and quotations
// and chapter locators taken from the real library.
#include <gtest/gtest.h>

#include "app/library.h"
#include "app/quotes.h"
#include "app/retrieval.h"
#include "real_library.h"

namespace dv {
namespace {

Sutta sutta(const std::string& id, const std::string& label, std::vector<std::string> texts) {
  Sutta s;
  s.id = id;
  s.col = id.substr(0, 2);
  s.label = label;
  s.title = "Title of " + label;
  for (size_t i = 0; i < texts.size(); ++i) {
    Block b;
    b.id = id + ":" + std::to_string(i);
    b.kind = "p";
    b.text = texts[i];
    s.blocks.push_back(b);
  }
  return s;
}

std::string many(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += "filler ";
  return s;
}

Corpus library() {
  Corpus c;
  c.suttas = {
      sutta("mn10", "MN 10",
            {"So I have heard. Once the Teacher stayed among the Kurus, near the town of Kammāsadamma.",
             "“Mendicants, there is a path that leads straight to peace: watching the body as a body, keen, "
             "aware and mindful.”",
             "The river " + many(200) + "reaches the open sea at last."}),
      sutta("sn22.59", "SN 22.59", {"Form is not self, for if form were self it would not lead to affliction."}),
  };
  indexCorpus(c, false);
  return c;
}

TEST(CheckAnswer, QuotationsFoundOrNotInWhatTheyCite) {
  Corpus c = library();
  struct Case {
    const char* answer;
    const char* suttaId;
    bool found;
    const char* blockId;
  };
  for (const Case& k : std::vector<Case>{
           // exact, in curly quotes
           {"The Buddha says “there is a path that leads straight to peace” (MN 10).", "mn10", true, "mn10:1"},
           // straight quotes; case, diacritics and punctuation do not matter
           {"\"THERE IS A PATH, that leads straight -- to peace\" (MN 10)", "mn10", true, "mn10:1"},
           {"He stayed \"near the town of Kammasadamma\" (MN 10).", "mn10", true, "mn10:0"},
           // across blocks: the quotation begins in the first
           {"\"near the town of Kammāsadamma. Mendicants, there is a path\" (MN 10)", "mn10", true, "mn10:0"},
           // an ellipsis skips words, in either spelling
           {"“watching the body … aware and mindful” (MN 10)", "mn10", true, "mn10:1"},
           {"\"Mendicants, there is a path ... mindful\" (MN 10)", "mn10", true, "mn10:1"},
           // but not a whole discourse's worth of them
           {"\"The river ... reaches the open sea\" (MN 10)", "mn10", false, ""},
           // the words must keep their order around the ellipsis
           {"\"aware and mindful ... there is a path\" (MN 10)", "mn10", false, ""},
           // paraphrased
           {"“there is a road that leads directly to peace” (MN 10)", "mn10", false, ""},
           // misattributed: real words, wrong discourse
           {"“there is a path that leads straight to peace” (SN 22.59)", "sn22.59", false, ""},
           // invented
           {"As MN 10 puts it, “the mind is a wild monkey in the forest”.", "mn10", false, ""},
           // attributed to a discourse the library does not have
           {"“there is a path that leads straight to peace” (MN 999)", "", false, ""},
           // attributed to nothing
           {"Someone once said “there is a path that leads straight to peace”.", "", false, ""},
       }) {
    AnswerCheck r = checkAnswer(c, k.answer);
    ASSERT_EQ(r.quotes.size(), 1u) << k.answer;
    EXPECT_EQ(r.quotes[0].suttaId, k.suttaId) << k.answer;
    EXPECT_EQ(r.quotes[0].found, k.found) << k.answer;
    EXPECT_EQ(r.quotes[0].blockId, k.blockId) << k.answer;
  }
}

TEST(CheckAnswer, WhichQuotationsCountAndWhereTheyAreAttributed) {
  Corpus c = library();
  // Quoted words of fewer than 4 words (terms, titles) are not quotations.
  EXPECT_TRUE(checkAnswer(c, "The word “mendicant” and \"right view\" (MN 10) are \"three short words\".").quotes.empty());

  // The nearest reference in the same paragraph wins; a tie goes to the reference after.
  auto r = checkAnswer(c,
                       "MN 10 speaks of the body, and SN 22.59 says “form is not self, for if form were self”.\n\n"
                       "(MN 10) “watching the body as a body” (SN 22.59)\n\n"
                       "“aware and mindful, keen and steady”\n\n(MN 10)");
  ASSERT_EQ(r.quotes.size(), 3u);
  EXPECT_EQ(r.quotes[0].text, "form is not self, for if form were self");
  EXPECT_EQ(r.quotes[0].suttaId, "sn22.59");
  EXPECT_TRUE(r.quotes[0].found);
  EXPECT_EQ(r.quotes[1].suttaId, "sn22.59");
  EXPECT_FALSE(r.quotes[1].found);
  // A reference in another paragraph does not count for a quotation in running text.
  EXPECT_EQ(r.quotes[2].suttaId, "");

  // A block quotation is a quotation: its reference may end it or open the next paragraph.
  auto b = checkAnswer(c,
                       "Here is how it starts:\n\n> Mendicants, there is a path that leads\n> straight to peace. (MN 10)\n\n"
                       "> Form is not self, for if form were self\n\n— SN 22.59\n\n"
                       "> “there is a path that leads straight to peace” — SN 22.59");
  ASSERT_EQ(b.quotes.size(), 3u);
  EXPECT_EQ(b.quotes[0].text, "Mendicants, there is a path that leads straight to peace.");
  EXPECT_EQ(b.quotes[0].suttaId, "mn10");
  EXPECT_TRUE(b.quotes[0].found);
  EXPECT_EQ(b.quotes[1].suttaId, "sn22.59");
  EXPECT_TRUE(b.quotes[1].found);
  EXPECT_EQ(b.quotes[2].text, "there is a path that leads straight to peace");
  EXPECT_FALSE(b.quotes[2].found);
}

TEST(CheckAnswer, ReferencesAndTheOperationsJson) {
  Library lib([] { return Result<std::shared_ptr<Corpus>>(std::make_shared<Corpus>(library())); });
  Operations ops;
  lib.registerOperations(ops);
  auto out = ops.call("CheckAnswer", Json::array({"See MN 10 and MN10, SN 22.59, MN 10 again and MN 999.\n\n"
                                                  "“there is a path that leads straight to peace” (MN 10)"}));
  ASSERT_TRUE(out) << out.error().message();
  EXPECT_EQ(out->dump(),
            R"({"quotes":[{"text":"there is a path that leads straight to peace","suttaId":"mn10","found":true,"blockId":"mn10:1"}],)"
            R"("refs":[{"label":"MN 10","suttaId":"mn10","inLibrary":true},{"label":"MN10","suttaId":"mn10","inLibrary":true},)"
            R"({"label":"SN 22.59","suttaId":"sn22.59","inLibrary":true},{"label":"MN 999","suttaId":"","inLibrary":false}],)"
            R"("guides":[]})");
  auto empty = ops.call("CheckAnswer", Json::array({""}));
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->dump(), R"({"quotes":[],"refs":[],"guides":[]})");
}

Document guide(const std::string& id, const std::string& title, std::vector<std::pair<std::string, std::vector<std::string>>> chapters) {
  Document d;
  d.id = id;
  d.title = title;
  for (auto& [name, texts] : chapters) {
    DocChapter ch;
    ch.title = name;
    for (size_t i = 0; i < texts.size(); ++i) {
      Block b;
      b.id = id + "-" + std::to_string(d.chapters.size()) + "-" + std::to_string(i);
      b.kind = "p";
      b.text = texts[i];
      ch.blocks.push_back(b);
    }
    d.chapters.push_back(std::move(ch));
  }
  return d;
}

// The fixture's discourses with two guides: chapters numbered, lettered, in parts and
// titled only.
Corpus libraryWithGuides() {
  Corpus c = library();
  c.docs = {
      guide("meditation-guide", "Early Buddhist Meditation: A Practical Guide",
            {{"Early Buddhist Meditation: A Practical Guide", {"A practical guide."}},
             {"Contents", {"Chapter 8 — Mindfulness of breathing"}},
             {"Chapter 8 — Mindfulness of breathing",
              {"Sit upright and let the body settle.",
               "When the breath is long you know that it is long, and when short, that it is short."}},
             {"Appendix A — A twelve-week programme", {"Week one: ten minutes of sitting, morning and evening."}},
             {"Part II. The practice", {"The practice has four stages."}},
             {"Orientation", {"Where to begin."}}}),
      guide("before-you-sit", "Before You Sit",
            {{"Before You Sit", {}}, {"3. Beginning with the breath", {"Let the breath come and go without steering it at all."}}}),
  };
  indexCorpus(c, false);
  return c;
}

TEST(CheckAnswer, GuideCitationsHeldOrNot) {
  Corpus c = libraryWithGuides();
  struct Case {
    const char* answer;
    const char* label;  // "" when the answer cites no guide chapter
    const char* docId;
    int chapter;
  };
  for (const Case& k : std::vector<Case>{
           {"Sit first (*Early Buddhist Meditation*, ch. 8).", "Early Buddhist Meditation, ch. 8", "meditation-guide", 2},
           {"*Early Buddhist Meditation: A Practical Guide*, chapter 8", "Early Buddhist Meditation: A Practical Guide, chapter 8",
            "meditation-guide", 2},
           {"See _Early Buddhist Meditation_, Appendix A.", "Early Buddhist Meditation, Appendix A", "meditation-guide", 3},
           {"(*early buddhist meditation*, part II)", "early buddhist meditation, part II", "meditation-guide", 4},
           {"(*Early Buddhist Meditation*, “Orientation”)", "Early Buddhist Meditation, “Orientation”", "meditation-guide", 5},
           {"(*Early Buddhist Meditation*, \"Mindfulness of breathing in sixteen steps\")",
            "Early Buddhist Meditation, \"Mindfulness of breathing in sixteen steps\"", "meditation-guide", 2},
           {"(*Before You Sit*, ch. 3)", "Before You Sit, ch. 3", "before-you-sit", 1},
           // chapters the guide does not have
           {"(*Early Buddhist Meditation*, ch. 42)", "Early Buddhist Meditation, ch. 42", "", -1},
           {"(*Before You Sit*, appendix C)", "Before You Sit, appendix C", "", -1},
           {"(*Early Buddhist Meditation*, “The jhānas in detail”)", "Early Buddhist Meditation, “The jhānas in detail”", "", -1},
           // a guide the library does not have, cited by chapter
           {"(*The Heart of Meditation*, ch. 3)", "The Heart of Meditation, ch. 3", "", -1},
           // not guide citations: a bare title, bold, an unknown title before a quotation,
           // emphasis before a comma, a quoted "title" too short to be one
           {"Read *Early Buddhist Meditation* first.", "", "", -1},
           {"**Early Buddhist Meditation**, ch. 8", "", "", -1},
           {"As *The Dhammapada*, “the mind is the forerunner of all things”, says.", "", "", -1},
           {"Be *kind*, always.", "", "", -1},
           {"*Before You Sit*, \"so\" it says.", "", "", -1},
       }) {
    AnswerCheck r = checkAnswer(c, k.answer);
    if (!*k.label) {
      EXPECT_TRUE(r.guides.empty()) << k.answer;
      continue;
    }
    ASSERT_EQ(r.guides.size(), 1u) << k.answer;
    EXPECT_EQ(r.guides[0].label, k.label) << k.answer;
    EXPECT_EQ(r.guides[0].docId, k.docId) << k.answer;
    EXPECT_EQ(r.guides[0].chapter, k.chapter) << k.answer;
    EXPECT_EQ(r.guides[0].inLibrary, k.chapter >= 0) << k.answer;
    EXPECT_TRUE(r.refs.empty()) << k.answer;
  }
}

TEST(CheckAnswer, QuotationsAttributedToGuideChapters) {
  Corpus c = libraryWithGuides();
  struct Case {
    const char* answer;
    const char* docId;
    int chapter;
    bool found;
    int block;
  };
  for (const Case& k : std::vector<Case>{
           {"“when the breath is long you know that it is long” (*Early Buddhist Meditation*, ch. 8)", "meditation-guide", 2,
            true, 1},
           // an ellipsis, a block quotation and its citation on the next line
           {"> When the breath is long … when short, that it is short.\n\n— *Early Buddhist Meditation*, ch. 8",
            "meditation-guide", 2, true, 1},
           // the right guide, the wrong chapter
           {"“when the breath is long you know that it is long” (*Early Buddhist Meditation*, appendix A)",
            "meditation-guide", 3, false, -1},
           // a chapter the guide does not have
           {"“when the breath is long you know that it is long” (*Early Buddhist Meditation*, ch. 42)", "", -1, false, -1},
           {"“let the breath come and go” (*Before You Sit*, ch. 3)", "before-you-sit", 1, true, 0},
       }) {
    AnswerCheck r = checkAnswer(c, k.answer);
    ASSERT_EQ(r.quotes.size(), 1u) << k.answer;
    const QuoteCheck& q = r.quotes[0];
    EXPECT_EQ(q.suttaId, "") << k.answer;
    EXPECT_EQ(q.docId, k.docId) << k.answer;
    EXPECT_EQ(q.chapter, k.chapter) << k.answer;
    EXPECT_EQ(q.found, k.found) << k.answer;
    EXPECT_EQ(q.block, k.block) << k.answer;
  }

  // A quoted chapter title is the citation's locator, not a quotation; a quotation nearer
  // to a discourse reference stays with it.
  auto r = checkAnswer(c,
                       "The guide (*Early Buddhist Meditation*, “Mindfulness of breathing in sixteen steps”) says to "
                       "sit first, and “there is a path that leads straight to peace” (MN 10).");
  ASSERT_EQ(r.quotes.size(), 1u);
  EXPECT_EQ(r.quotes[0].suttaId, "mn10");
  EXPECT_TRUE(r.quotes[0].found);
  EXPECT_EQ(r.quotes[0].docId, "");
}

TEST(CheckAnswer, GuideCitationsInTheOperationsJson) {
  Library lib([] { return Result<std::shared_ptr<Corpus>>(std::make_shared<Corpus>(libraryWithGuides())); });
  Operations ops;
  lib.registerOperations(ops);
  auto out = ops.call("CheckAnswer", Json::array({"“let the breath come and go” (*Before You Sit*, ch. 3), not "
                                                  "*Before You Sit*, ch. 9."}));
  ASSERT_TRUE(out) << out.error().message();
  EXPECT_EQ(out->dump(),
            R"({"quotes":[{"text":"let the breath come and go","suttaId":"","found":true,"blockId":"before-you-sit-1-0",)"
            R"("docId":"before-you-sit","chapter":1,"block":0}],"refs":[],)"
            R"("guides":[{"label":"Before You Sit, ch. 3","docId":"before-you-sit","chapter":1,"inLibrary":true},)"
            R"({"label":"Before You Sit, ch. 9","docId":"","chapter":-1,"inLibrary":false}]})");
}

// Every chapter of the real guides is found again from the locator its passages tell the
// companion to cite it by.
TEST(CheckAnswer, RealGuidesChaptersFromTheirOwnLocators) {
  auto lib = dvtest::realLibrary().loadCorpus();
  ASSERT_TRUE(lib) << lib.error().message();
  size_t checked = 0;
  for (const Document& d : (*lib)->docs)
    for (size_t i = 2; i < d.chapters.size(); ++i) {
      std::string locator = chapterLocator(d.chapters[i].title);
      EXPECT_EQ(chapterFor(d, locator), static_cast<int>(i)) << d.id << ": " << d.chapters[i].title << " as " << locator;
      ++checked;
    }
  EXPECT_GT(checked, 100u);
}

TEST(CheckAnswer, RealLibraryQuotations) {
  auto lib = dvtest::realLibrary().loadCorpus();
  ASSERT_TRUE(lib) << lib.error().message();
  const Corpus& c = **lib;
  const Sutta* mn10 = c.sutta("mn10");
  ASSERT_NE(mn10, nullptr);
  // Ten words from the middle of a paragraph of the real translation, as an answer would
  // quote them.
  const Block* para = nullptr;
  for (const auto& b : mn10->blocks)
    if (b.kind == "p" && b.text.size() > 200) {
      para = &b;
      break;
    }
  ASSERT_NE(para, nullptr);
  std::vector<std::string> words;
  for (size_t i = 0, j; i < para->text.size(); i = j + 1) {
    j = para->text.find(' ', i);
    if (j == std::string::npos) j = para->text.size();
    words.push_back(para->text.substr(i, j - i));
  }
  ASSERT_GT(words.size(), 14u);
  std::string quote;
  for (size_t i = 2; i < 12; ++i) quote += (quote.empty() ? "" : " ") + words[i];
  auto r = checkAnswer(c, "> " + quote + "\n\n(MN 10)\n\nAnd “" + quote + "” (SN 22.59).");
  ASSERT_EQ(r.quotes.size(), 2u);
  EXPECT_TRUE(r.quotes[0].found) << quote;
  EXPECT_EQ(r.quotes[0].blockId, para->id);
  EXPECT_FALSE(r.quotes[1].found);
  EXPECT_EQ(r.quotes[1].suttaId, "sn22.59");
}

}  // namespace
}  // namespace dv
