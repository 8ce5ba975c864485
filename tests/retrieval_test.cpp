// Choosing passages for the companion, on small libraries built here, and the guide
// citation helpers, including every chapter title of the real guides.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "app/corpus.h"
#include "app/passage_index.h"
#include "app/retrieval.h"
#include "platform/unicode.h"
#include "real_library.h"

namespace dv {
namespace {

Block blk(const std::string& text, const std::string& kind = "p") {
  Block b;
  b.kind = kind;
  b.text = text;
  return b;
}

// "word word ..." of about n bytes: text that no query here asks for.
std::string filler(size_t n, const std::string& word = "lorem") {
  std::string s;
  while (s.size() + word.size() + 1 <= n) s += word + " ";
  return s;
}

Sutta sutta(const std::string& id, const std::string& label, const std::string& title,
            std::vector<Block> blocks) {
  Sutta s;
  s.id = id;
  s.col = id.substr(0, 2);
  s.label = label;
  s.title = title;
  s.blocks = std::move(blocks);
  for (size_t i = 0; i < s.blocks.size(); ++i) s.blocks[i].id = id + "-" + std::to_string(i);
  return s;
}

Document guide(const std::string& id, const std::string& title, std::vector<DocChapter> chapters) {
  Document d;
  d.id = id;
  d.title = title;
  d.chapters = std::move(chapters);
  return d;
}

Person person(const std::string& id, const std::string& name, const std::string& body) {
  Person p;
  p.id = id;
  p.name = name;
  p.role = "a disciple";
  p.summary = "Summary of " + name + ".";
  p.body = body;
  return p;
}

Term term(const std::string& id, const std::string& name, const std::string& group) {
  Term t;
  t.id = id;
  t.term = name;
  t.gloss = "gloss of " + name;
  t.group = group;
  t.match = {name};
  t.shortText = "Short note on " + name + ".";
  t.longText = "Long note on " + name + ".";
  return t;
}

std::vector<std::string> ids(const std::vector<Passage>& ps) {
  std::vector<std::string> out;
  for (const auto& p : ps) out.push_back(p.source.kind + ":" + p.source.id);
  return out;
}

bool has(const std::vector<Passage>& ps, const std::string& key) {
  auto all = ids(ps);
  return std::find(all.begin(), all.end(), key) != all.end();
}

// Four discourses that share no word with each other's titles, one of them long.
Corpus discourses() {
  Corpus c;
  c.suttas = {
      sutta("mn10", "MN 10", "Mindfulness Meditation", {blk("Mendicants, " + filler(2500, "observing"))}),
      sutta("mn11", "MN 11", "Lion's Roar", {blk("The lion roars in the forest.")}),
      sutta("sn22.59", "SN 22.59", "Characteristic", {blk("Form is not self, mendicants.")}),
      sutta("an4.10", "AN 4.10", "Yokes", {blk("There are four yokes.")}),
  };
  indexCorpus(c);
  return c;
}

TEST(Retrieve, CitedDiscoursesComeFirstAtTheirOwnBudgetFirstThreeOnly) {
  Corpus c = discourses();
  auto ps = retrieve(c, "Compare MN 10, MN 11, SN 22.59 and AN 4.10 for me", "", {});
  ASSERT_EQ(ids(ps), (std::vector<std::string>{"sutta:mn10", "sutta:mn11", "sutta:sn22.59"}));
  // MN 10 shares no word with the message and is longer than its budget.
  EXPECT_EQ(ps[0].source.label, "MN 10");
  EXPECT_LE(codePoints(ps[0].text), 1900u + 2);
  EXPECT_GT(codePoints(ps[0].text), 1700u);
  EXPECT_EQ(ps[0].text.substr(ps[0].text.size() - 4), " \u2026");
  EXPECT_LE(codePoints(ps[0].source.snippet), 230u + 4);
}

TEST(Retrieve, PinsTakeTheFirstTwoAndContextRanksBelowTheQuery) {
  Corpus c = discourses();
  c.suttas.push_back(sutta("mn20", "MN 20", "Thoughts", {blk("Removing distracting thoughts with a peg.")}));
  c.suttas.push_back(sutta("mn21", "MN 21", "Saw", {blk("The simile of the saw and patience.")}));
  indexCorpus(c);
  // "second" matches nothing; the previous question's words find the saw, at a lower
  // weight than the words of the message itself.
  auto ps = retrieve(c, "and what about the second one?", "the simile of the saw", {"mn11", "an4.10", "sn22.59"});
  ASSERT_GE(ps.size(), 3u);
  EXPECT_EQ(ids(ps)[0], "sutta:mn11");
  EXPECT_EQ(ids(ps)[1], "sutta:an4.10");
  EXPECT_EQ(ids(ps)[2], "sutta:mn21");
  EXPECT_FALSE(has(ps, "sutta:sn22.59"));

  auto both = retrieve(c, "distracting thoughts", "simile saw", {});
  ASSERT_EQ(ids(both), (std::vector<std::string>{"sutta:mn20", "sutta:mn21"}));
  // Unknown pins and an empty message give nothing, without failing.
  EXPECT_TRUE(retrieve(c, "", "", {"nope", "mn999"}).empty());
}

TEST(Retrieve, PassagesOpeningAlikeAreTakenOnce) {
  const std::string stock =
      "So I have heard. At one time the Buddha was staying near Sāvatthī in Jeta's Grove, "
      "Anāthapiṇḍika's monastery. There the Buddha addressed the mendicants and spoke about ";
  ASSERT_GT(stock.size(), 160u);
  Corpus c;
  c.suttas = {sutta("sn1.1", "SN 1.1", "One", {blk(stock + "the river crossing.")}),
              sutta("sn1.2", "SN 1.2", "Two", {blk(stock + "the river freedom.")}),
              sutta("sn1.3", "SN 1.3", "Three", {blk("Nothing alike here, only the river.")})};
  indexCorpus(c);
  auto ps = retrieve(c, "river", "", {});
  EXPECT_EQ(ps.size(), 2u);
  EXPECT_TRUE(has(ps, "sutta:sn1.3"));
  EXPECT_NE(has(ps, "sutta:sn1.1"), has(ps, "sutta:sn1.2"));
}

// Guides: "doctrine" has two strong chapters on sleepiness, "other" one, the field guide a
// moderate one and the meditation guide a weak, long one.
Corpus guides(size_t meditationFiller) {
  Corpus c = discourses();
  auto chapter = [](const std::string& title, const std::string& text) { return DocChapter{title, {blk(text)}}; };
  c.docs = {
      guide("doctrine", "The Doctrine Guide: Teachings",
            {chapter("1. Sleepy minds", "Sleepy sleepy sleepy sleepy mind, as in MN 10 and AN 4.10."),
             chapter("2. More sleepy", "Sleepy sleepy sleepy sleepy states again, see SN 22.59."),
             chapter("3. Still sleepy", "Sleepy sleepy sleepy sleepy for the third time.")}),
      guide("other", "Other", {chapter("Appendix A — Sleep", "Sleepy sleepy sleepy sleepy in an appendix.")}),
      guide("field-guide", "A Field Guide to Mental States",
            {chapter("3. States of the mind", "A sleepy state comes; when sleepy, open the eyes.")}),
      guide("meditation-guide", "Early Buddhist Meditation: A Practical Guide",
            {chapter("9. The five hindrances", "A sleepy body. " + filler(meditationFiller, "posture"))}),
  };
  indexCorpus(c);
  return c;
}

TEST(Retrieve, GuidesAtMostTwoEachThenPracticalGuidesThenTheirCitations) {
  Corpus c = guides(40);
  auto ps = retrieve(c, "I keep getting sleepy when I sit", "", {});
  std::map<std::string, int> perGuide;
  for (const auto& p : ps)
    if (p.source.kind == "doc") ++perGuide[p.source.id];
  EXPECT_EQ(perGuide["doctrine"], 2);
  EXPECT_EQ(perGuide["other"], 1);
  EXPECT_EQ(perGuide["field-guide"], 1);       // a practice message earns each practical guide a place
  EXPECT_EQ(perGuide["meditation-guide"], 1);  // when it scores within 0.45 of the best guide passage
  // The discourses the chosen guide passages cite follow, two at most.
  auto all = ids(ps);
  auto firstSutta = std::find_if(all.begin(), all.end(), [](const auto& k) { return k.rfind("sutta:", 0) == 0; });
  ASSERT_NE(firstSutta, all.end());
  EXPECT_EQ(*firstSutta, "sutta:mn10");
  EXPECT_EQ(*(firstSutta + 1), "sutta:an4.10");
  EXPECT_FALSE(has(ps, "sutta:sn22.59"));
  for (const auto& p : ps)
    if (p.source.kind == "doc") EXPECT_LE(codePoints(p.text), 1500u + 2);

  // A long, weak chapter of a practical guide falls under the threshold.
  auto weak = retrieve(guides(6000), "I keep getting sleepy when I sit", "", {});
  EXPECT_FALSE(has(weak, "doc:meditation-guide"));
  EXPECT_TRUE(has(weak, "doc:field-guide"));
}

TEST(Retrieve, LexiconAndPeopleNamedOrRankedClose) {
  Corpus c = discourses();
  c.people = {person("sariputta", "Sāriputta", "Foremost in wisdom, he taught the analysis of truths."),
              person("moggallana", "Moggallāna", "Foremost in psychic power."),
              person("ananda", "Ānanda", "The attendant who remembered the discourses."),
              person("khema", "Khemā", "A nun foremost in wisdom and the analysis of truths.")};
  c.terms = {term("dukkha", "dukkha", "Core teachings"), term("sati", "sati", "Meditation"),
             term("jhana", "jhāna", "Meditation")};
  indexCorpus(c);

  auto named = retrieve(c, "What did Sariputta, Moggallana and Ananda say of dukkha, sati and jhana?", "", {});
  int bios = 0, terms = 0;
  for (const auto& p : named) {
    bios += p.source.kind == "person";
    terms += p.source.kind == "term";
  }
  EXPECT_EQ(bios, 2);
  EXPECT_EQ(terms, 2);
  EXPECT_TRUE(has(named, "term:dukkha"));
  EXPECT_TRUE(has(named, "term:sati"));
  EXPECT_TRUE(has(named, "person:sariputta"));
  EXPECT_TRUE(has(named, "person:moggallana"));
  for (const auto& p : named)
    if (p.source.kind == "term") EXPECT_EQ(p.source.snippet, "Short note on " + p.source.label + ".");

  // Nobody named: one biography that ranks close to the top still comes along.
  auto ranked = retrieve(c, "foremost wisdom analysis truths", "", {});
  int ranks = 0;
  for (const auto& p : ranked) ranks += p.source.kind == "person";
  EXPECT_EQ(ranks, 1);
}

TEST(Retrieve, AboutPractice) {
  Corpus c;
  c.terms = {term("thina", "thina", "Hindrances and defilements"), term("dukkha", "dukkha", "Core teachings")};
  indexCorpus(c);
  struct Case {
    const char* message;
    bool practice;
  };
  for (const Case& k : std::vector<Case>{
           {"I keep getting sleepy when I sit", true},
           {"Twenty MINUTES of walking", true},
           {"Meditating with the breath came up short", true},
           {"What is thina?", true},  // a lexicon entry of a practice group
           {"What is dukkha?", false},
           {"Who was the Buddha's attendant?", false},
           {"Sitter's paradox", false},  // whole words only
       })
    EXPECT_EQ(aboutPractice(c, k.message), k.practice) << k.message;
}

TEST(GuideCitation, ShortTitleAndChapterLocator) {
  EXPECT_EQ(shortTitle("Early Buddhist Meditation: A Practical Guide"), "Early Buddhist Meditation");
  EXPECT_EQ(shortTitle("Nibbāna: the end"), "Nibbāna: the end");  // colon before byte 9
  EXPECT_EQ(shortTitle("A Field Guide to Mental States"), "A Field Guide to Mental States");

  struct Case {
    const char* title;
    const char* locator;
  };
  for (const Case& k : std::vector<Case>{
           {"Chapter 8 — Mindfulness of breathing in sixteen steps", "ch. 8"},
           {"8. Mindfulness of breathing in sixteen steps", "ch. 8"},
           {"  12 - Twelve  ", "ch. 12"},
           {"Appendix — C — A twelve-week programme", "appendix C"},
           {"Appendix A — A twelve-week programme", "appendix A"},
           {"Appendix-B: Lists", "appendix B"},
           {"Part II. The path", "part II"},
           {"IV — Four", "part IV"},
           {"Orientation", "\"Orientation\""},
           {"Appendixes and more", "\"Appendixes and more\""},
           {"123. Too many digits", "\"123. Too many digits\""},
       })
    EXPECT_EQ(chapterLocator(k.title), k.locator) << k.title;
  std::string longTitle(100, 'x');
  longTitle = "A title of many words " + longTitle;
  std::string loc = chapterLocator(longTitle);
  EXPECT_LE(codePoints(loc), 70u + 4);
}

TEST(GuideCitation, HeaderSaysHowToCite) {
  Source s{"doc", "meditation-guide", "Early Buddhist Meditation: A Practical Guide",
           "8. Mindfulness of breathing in sixteen steps › The first tetrad", 8, 3, ""};
  EXPECT_EQ(guideHeader(s),
            "\n[From the study guide *Early Buddhist Meditation*, 8. Mindfulness of breathing in sixteen steps › "
            "The first tetrad. Cite it as (*Early Buddhist Meditation*, ch. 8)]\n");
  s.title = "Orientation";
  EXPECT_EQ(guideHeader(s),
            "\n[From the study guide *Early Buddhist Meditation*, Orientation. Cite it as (*Early Buddhist "
            "Meditation*, \"Orientation\")]\n");
}

TEST(GuideCitation, EveryRealChapterTitleHasALocator) {
  auto lib = dvtest::realLibrary().loadCorpus();
  ASSERT_TRUE(lib) << lib.error().message();
  size_t chapters = 0;
  for (const auto& d : (*lib)->docs)
    for (const auto& ch : d.chapters) {
      ++chapters;
      std::string loc = chapterLocator(ch.title);
      // Past the title page and the contents, every chapter of our guides is numbered or an
      // appendix; only those two are cited by their quoted titles.
      if (ch.title == d.title || ch.title == "Contents")
        EXPECT_EQ(loc, "\"" + ch.title + "\"");
      else
        EXPECT_TRUE(loc.rfind("ch. ", 0) == 0 || loc.rfind("appendix ", 0) == 0) << d.id << ": " << ch.title << " -> " << loc;
      if (ch.title.rfind("Appendix", 0) == 0) EXPECT_EQ(loc, "appendix " + ch.title.substr(9, 1)) << ch.title;
    }
  EXPECT_GT(chapters, 100u);
}

TEST(Retrieve, RealLibraryStaysWithinItsLimits) {
  auto lib = dvtest::realLibrary().loadCorpus();
  ASSERT_TRUE(lib) << lib.error().message();
  const Corpus& c = **lib;
  for (const char* q : {"I keep getting sleepy when I sit, what does MN 10 say?",
                        "What did Sariputta and Ananda teach about jhana, sati and dukkha?",
                        "How do the hindrances fade in mindfulness of breathing?"}) {
    auto ps = retrieve(c, q, "What is the eightfold path?", {"mn118", "sn56.11"});
    EXPECT_LE(ps.size(), 14u) << q;
    std::set<std::string> openings;
    int suttas = 0;
    for (const auto& p : ps) {
      suttas += p.source.kind == "sutta";
      std::string key = fold(p.text).substr(0, 100);
      EXPECT_TRUE(openings.insert(key).second) << q << ": " << p.source.id;
    }
    EXPECT_LE(suttas, 5) << q;
  }
  auto cited = retrieve(c, "what does MN 10 say?", "", {});
  ASSERT_FALSE(cited.empty());
  EXPECT_EQ(cited[0].source.id, "mn10");
  auto practice = retrieve(c, "I keep getting sleepy when I sit", "", {});
  EXPECT_TRUE(has(practice, "doc:field-guide"));
  EXPECT_TRUE(has(practice, "doc:meditation-guide"));
}

}  // namespace
}  // namespace dv
