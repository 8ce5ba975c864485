// The passage index (chunking, tokens, postings) and library search, on small corpora built
// here, plus a few checks on the real library.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <set>

#include "app/app.h"
#include "app/marks.h"
#include "app/passage_index.h"
#include "app/ranking.h"
#include "app/references.h"
#include "app/search.h"
#include "app/snippets.h"
#include "app/tokens.h"
#include "platform/unicode.h"
#include "test_util.h"

namespace dv {
namespace {

Block blk(const std::string& kind, const std::string& text) {
  Block b;
  b.kind = kind;
  b.text = text;
  return b;
}

// Exactly n bytes of plain words.
std::string filler(size_t n) {
  std::string s;
  while (s.size() < n) s += "word ";
  s.resize(n);
  if (!s.empty() && s.back() == ' ') s.back() = 'x';
  return s;
}

Sutta sutta(const std::string& id, const std::string& title, std::vector<Block> blocks) {
  Sutta s;
  s.id = id;
  s.col = id.substr(0, 2);
  s.label = "X " + id;
  s.title = title;
  s.blocks = std::move(blocks);
  return s;
}

Document guide(const std::string& id, std::vector<DocChapter> chapters) {
  Document d;
  d.id = id;
  d.title = "Guide " + id;
  d.chapters = std::move(chapters);
  return d;
}

// Builds what the library load builds after reading, through the same code.
void finish(Corpus& c) { indexCorpus(c); }

using Range = std::array<int32_t, 2>;

std::vector<Range> ranges(const PassageIndex& idx) {
  std::vector<Range> out;
  for (const auto& ch : idx.chunks) out.push_back({ch.from, ch.to});
  return out;
}

std::vector<Range> suttaRanges(std::vector<Block> blocks) {
  Corpus c;
  c.suttas.push_back(sutta("mn1", "", std::move(blocks)));
  finish(c);
  return ranges(*c.index);
}

std::vector<Range> chapterRanges(std::vector<Block> blocks) {
  Corpus c;
  c.docs.push_back(guide("g", {DocChapter{"Chapter", std::move(blocks)}}));
  finish(c);
  return ranges(*c.index);
}

// ---- text normalisation ----

TEST(SearchText, TokensFoldDropShortAndStopWordsAndStem) {
  struct Case {
    const char* text;
    std::vector<std::string> want;
  } cases[] = {
      {"The Jhānas of NIBBĀNA", {"jhana", "nibbana"}},
      {"Ñāṇa, Saṁyutta; Ṭhāna!", {"nana", "samyutta", "thana"}},
      {"a I x9 ab", {"x9", "ab"}},       // one-letter words never reach the index
      {"don’t wasn’t", {}},              // the apostrophe splits; both halves are dropped
      {"mn10 SN 22.59", {"mn10", "sn", "22", "59"}},
      {"what is the meaning of it", {}},  // stop words only
      {"practices—running", {"practic", "run"}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(tokens(c.text), c.want) << c.text;
}

TEST(SearchText, Stem) {
  const std::pair<const char*, const char*> cases[] = {
      {"was", "was"},             {"sing", "sing"},         {"studies", "study"},
      {"dies", "die"},            {"classes", "class"},     {"jhanas", "jhana"},
      {"focus", "focus"},         {"basis", "basis"},       {"mindfulness", "mindfulness"},
      {"running", "run"},         {"hopping", "hop"},       {"falling", "fall"},
      {"missing", "miss"},        {"buzzing", "buzz"},      {"thing", "thing"},
      {"need", "need"},           {"awakened", "awaken"},   {"blessed", "bless"},
      {"practice", "practic"},    {"meditate", "meditat"},  {"made", "made"},
      {"meditation", "meditation"}, {"hindrances", "hindranc"},
  };
  for (const auto& [word, want] : cases) EXPECT_EQ(stem(word), want) << word;
}

TEST(SearchText, StopWords) {
  for (const char* w : {"a", "the", "according", "meaning", "ve", "ll", "re", "doesn", "two"})
    EXPECT_TRUE(isStopWord(w)) << w;
  for (const char* w : {"mind", "three", "dhamma", "thes", ""}) EXPECT_FALSE(isStopWord(w)) << w;
}

// ---- chunking ----

TEST(SearchChunking, DiscourseThresholds) {
  struct Case {
    const char* name;
    std::vector<Block> blocks;
    std::vector<Range> want;
  } cases[] = {
      {"heading at 300 stays", {blk("p", filler(300)), blk("h2", "Next")}, {{0, 2}}},
      {"heading at 301 closes", {blk("p", filler(301)), blk("h3", "Next")}, {{0, 1}, {1, 2}}},
      {"h1 is no heading here", {blk("p", filler(301)), blk("h1", "Next")}, {{0, 2}}},
      {"999 stays", {blk("p", filler(999)), blk("p", "more")}, {{0, 2}}},
      {"1000 closes", {blk("p", filler(1000)), blk("p", "more")}, {{0, 1}, {1, 2}}},
      {"1500 fits", {blk("p", filler(700)), blk("p", filler(800))}, {{0, 2}}},
      {"1501 does not", {blk("p", filler(700)), blk("p", filler(801))}, {{0, 1}, {1, 2}}},
      {"long first block alone", {blk("p", filler(1600)), blk("p", "tail")}, {{0, 1}, {1, 2}}},
      {"no blocks", {}, {}},
  };
  for (auto& c : cases) EXPECT_EQ(suttaRanges(c.blocks), c.want) << c.name;
}

TEST(SearchChunking, GuideThresholds) {
  struct Case {
    const char* name;
    std::vector<Block> blocks;
    std::vector<Range> want;
  } cases[] = {
      {"heading at 250 stays", {blk("p", filler(250)), blk("h2", "Next")}, {{0, 2}}},
      {"heading at 251 closes", {blk("p", filler(251)), blk("h2", "Next")}, {{0, 1}, {1, 2}}},
      {"h1 counts as a heading", {blk("p", filler(251)), blk("h1", "Next")}, {{0, 1}, {1, 2}}},
      {"1000 closes", {blk("p", filler(1000)), blk("p", "more")}, {{0, 1}, {1, 2}}},
      {"1501 closes", {blk("p", filler(700)), blk("p", filler(801))}, {{0, 1}, {1, 2}}},
      {"contents only", {blk("toc", filler(1200)), blk("toc", filler(1200))}, {}},
      // Contents entries neither add bytes nor close a chunk, but a range may span them.
      {"toc inside", {blk("h1", "Contents"), blk("toc", filler(1400)), blk("p", filler(900))}, {{0, 3}}},
  };
  for (auto& c : cases) EXPECT_EQ(chapterRanges(c.blocks), c.want) << c.name;
}

Block table(size_t rows, size_t textBytes) {
  Block b = blk("table", filler(textBytes));
  for (size_t r = 0; r < rows; ++r)  // each row joins to 295 + 5 + 5 = 305 bytes
    b.rows.push_back({"row" + std::to_string(r) + " " + filler(290), "cell" + std::to_string(r)});
  return b;
}

TEST(SearchChunking, LargeTablesAreCutIntoRowSlices) {
  Corpus c;
  c.docs.push_back(guide("g", {DocChapter{"Tables", {blk("h2", "Lists"), blk("p", "intro"), table(9, 1501),
                                                     blk("p", "after")}},
                               DocChapter{"Small", {table(8, 1600), table(9, 1500)}}}));
  finish(c);
  const auto& chunks = c.index->chunks;
  ASSERT_EQ(chunks.size(), 7u);
  // The chunk before the table closes; rows go in slices of at least 800 bytes.
  EXPECT_EQ((Range{chunks[0].from, chunks[0].to}), (Range{0, 2}));
  for (size_t k = 1; k <= 3; ++k) {
    EXPECT_EQ(chunks[k].from, 2);
    EXPECT_EQ(chunks[k].to, 3);
    EXPECT_EQ(chunks[k].rowFrom, static_cast<int32_t>(3 * (k - 1)));
    EXPECT_EQ(chunks[k].rowTo, static_cast<int32_t>(3 * k));
    EXPECT_EQ(chunks[k].head, "Lists");
  }
  EXPECT_EQ((Range{chunks[4].from, chunks[4].to}), (Range{3, 4}));
  // 8 rows, or a text of 1500 bytes: ordinary blocks (the first one's size closes its chunk).
  EXPECT_EQ((Range{chunks[5].from, chunks[5].to}), (Range{0, 1}));
  EXPECT_EQ((Range{chunks[6].from, chunks[6].to}), (Range{1, 2}));
  EXPECT_EQ(chunks[5].rowTo + chunks[6].rowTo, 0);

  // A slice reads as its own rows only, and cites the table's block.
  std::string text = chunkText(c, chunks[2]);
  EXPECT_EQ(text.rfind("row3 ", 0), 0u) << text;
  EXPECT_NE(text.find(" — cell5"), std::string::npos);
  EXPECT_EQ(text.find("row6"), std::string::npos);
  EXPECT_EQ(source(c, chunks[2], "s").block, 2);
  // The slice heading is the chapter title alone, the rows count once each.
  EXPECT_EQ(chunkHeading(c, chunks[2]), "Tables");
}

TEST(SearchChunking, GuideHeadsAndSourceTitles) {
  Corpus c;
  c.docs.push_back(guide("g", {DocChapter{"Intro", {blk("h1", "Intro"), blk("p", filler(300)),
                                                    blk("h2", "Second part"), blk("p", "body text")}}}));
  finish(c);
  const auto& chunks = c.index->chunks;
  ASSERT_EQ(chunks.size(), 2u);
  EXPECT_EQ(chunks[0].head, "Intro");
  EXPECT_EQ(chunks[1].head, "Second part");
  Source a = source(c, chunks[0], "snip");
  EXPECT_EQ(a.kind, "doc");
  EXPECT_EQ(a.label, "Guide g");
  EXPECT_EQ(a.title, "Intro");  // head equal to the chapter title: no " › "
  EXPECT_EQ(a.snippet, "snip");
  EXPECT_EQ(source(c, chunks[1], "").title, "Intro › Second part");
  EXPECT_EQ(source(c, chunks[1], "").block, 2);
}

TEST(SearchChunking, ReadableText) {
  Corpus c;
  c.suttas.push_back(sutta("mn1", "Root", {blk("p", "  First."), blk("verse", "Line one\nLine two"), blk("p", "x")}));
  Block small = blk("table", "a | b\nc | d");
  small.rows = {{"a", "b"}, {"c", "d"}};
  c.docs.push_back(guide("g", {DocChapter{"Ch", {blk("h2", "Head"), blk("toc", "Entry"), small, blk("p", "End.")}}}));
  Person p;
  p.id = "p1", p.name = "Name", p.summary = "Summary.", p.body = "Body one.\n\nBody two.", p.role = "role";
  c.people.push_back(p);
  Term t;
  t.id = "t1", t.term = "Term", t.shortText = "Short.", t.longText = "Long **note**.";
  c.terms.push_back(t);
  finish(c);
  const auto& ch = c.index->chunks;
  ASSERT_EQ(ch.size(), 4u);
  EXPECT_EQ(chunkText(c, ch[0]), "First.\n\nLine one\nLine two\n\nx");
  EXPECT_EQ(chunkText(c, ch[1]), "Head\n\nEntry\n\na — b\nc — d\n\nEnd.");
  EXPECT_EQ(chunkText(c, ch[2]), "Summary.\n\nBody one.\n\nBody two.");
  EXPECT_EQ(chunkText(c, ch[3]), "Short.\n\nLong **note**.");
  // People and terms close the list, in that order.
  EXPECT_EQ(ch[2].kind, kPersonChunk);
  EXPECT_EQ(ch[3].kind, kTermChunk);
  Source term = source(c, ch[3], "ignored");
  EXPECT_EQ(term.snippet, "Short.");
  EXPECT_EQ(source(c, ch[2], "given").snippet, "given");
}

// ---- indexing ----

TEST(SearchIndex, WeightsLengthsAndPostings) {
  Corpus c;
  c.suttas.push_back(sutta("mn1", "The Root", {blk("p", "mind mind river"), blk("p", filler(1000)), blk("p", "mind")}));
  c.suttas.push_back(sutta("mn2", "", {blk("p", "river")}));
  c.suttas[0].pali = "Mūla";
  Person p;
  p.id = "x", p.name = "Mind", p.aka = {"Minds"}, p.role = "river";
  c.people.push_back(p);
  finish(c);
  const PassageIndex& idx = *c.index;
  ASSERT_EQ(idx.chunks.size(), 4u);
  // Chunk 0: 3 body tokens + "word" fillers; heading "The Root Mūla" gives root, mula at x3.
  PostingList root = idx.postings("root");
  ASSERT_EQ(root.size, 1u);
  EXPECT_EQ(root.chunk[0], 0);
  EXPECT_EQ(root.tf[0], 3);
  EXPECT_EQ(idx.postings("mula").tf[0], 3);
  EXPECT_EQ(idx.postings("root").size, 1u);  // later chunks of a discourse carry no heading
  PostingList mind = idx.postings("mind");
  ASSERT_EQ(mind.size, 3u);
  EXPECT_EQ((std::array<int32_t, 3>{mind.chunk[0], mind.chunk[1], mind.chunk[2]}), (std::array<int32_t, 3>{0, 1, 3}));
  EXPECT_EQ(mind.tf[0], 2);
  EXPECT_EQ(mind.tf[2], 6);  // name and aka in the person's heading, three each
  EXPECT_EQ(idx.chunks[1].length, 1);
  EXPECT_EQ(idx.chunks[2].length, 1);
  EXPECT_EQ(idx.chunks[3].length, 1 + 3 * 2);
  EXPECT_EQ(idx.postings("the").size, 0u);
  EXPECT_EQ(idx.bySutta, (std::vector<std::vector<int32_t>>{{0, 1}, {2}}));
  double sum = 0;
  for (const auto& ch : idx.chunks) sum += ch.length;
  EXPECT_DOUBLE_EQ(idx.avgLen, sum / 4);
}

TEST(SearchIndex, FrequencySaturatesAndEmptyLibrary) {
  Corpus c;
  Person p;
  p.id = "x";
  for (int i = 0; i < 70000; ++i) p.body += "om ";
  c.people.push_back(p);
  finish(c);
  EXPECT_EQ(c.index->postings("om").tf[0], 65535);
  EXPECT_EQ(c.index->chunks[0].length, 70000);

  Corpus empty;
  finish(empty);
  EXPECT_EQ(passageCount(*empty.index), 0u);
  EXPECT_EQ(empty.index->avgLen, 0);
  Ranking r = rank(*empty.index, {{"om", 1.0}});
  EXPECT_TRUE(r.ranked.empty());
  EXPECT_TRUE(r.scores.empty());
}

// The discourses are indexed in two parts on two threads and joined: wherever the split
// falls, chunk and term ids, postings and lengths are those of one pass in library order.
TEST(SearchIndex, SameIndexWhereverTheDiscoursesAreSplit) {
  Corpus c;
  // Terms first met on either side of each split, a chunk cut by a heading, a discourse
  // without blocks, and guide, person and term chunks whose words the discourses also use.
  c.suttas.push_back(sutta("mn1", "Root of All", {blk("p", "mind river calm " + filler(400)), blk("h2", "Second part"),
                                                   blk("p", filler(1200) + " ocean")}));
  c.suttas.push_back(sutta("mn2", "", {blk("p", "river ocean mountain mind mind")}));
  c.suttas.push_back(sutta("mn3", "Calm", {blk("p", "mountain forest mindful")}));
  c.suttas.push_back(sutta("mn4", "Empty", {}));
  c.suttas.push_back(sutta("mn5", "Last", {blk("p", "forest river wholly new words")}));
  c.docs.push_back(guide("g", {DocChapter{"Tables", {blk("h2", "Lists"), blk("p", "ocean intro"), table(9, 1501)}}}));
  Person p;
  p.id = "p", p.name = "River", p.body = "forest calm guide words";
  c.people.push_back(p);
  Term t;
  t.id = "t", t.term = "Mind", t.shortText = "mountain note";
  c.terms.push_back(t);

  auto onePass = buildIndex(c, c.suttas.size());  // every discourse on this thread
  ASSERT_EQ(onePass->chunks.size(), 11u);
  for (size_t at = 0; at <= c.suttas.size() + 1; ++at) EXPECT_TRUE(*buildIndex(c, at) == *onePass) << at;
  EXPECT_TRUE(*buildIndex(c) == *onePass);
  PostingList ocean = onePass->postings("ocean");
  ASSERT_EQ(ocean.size, 3u);
  EXPECT_EQ((std::array<int32_t, 3>{ocean.chunk[0], ocean.chunk[1], ocean.chunk[2]}), (std::array<int32_t, 3>{1, 2, 5}));
  EXPECT_EQ(onePass->bySutta, (std::vector<std::vector<int32_t>>{{0, 1}, {2}, {3}, {}, {4}}));

  // The comparison sees a change in one word of the last discourse.
  Corpus changed = c;
  changed.suttas[4].blocks[0].text += " extra";
  EXPECT_FALSE(*buildIndex(changed) == *onePass);
}

// ---- ranking ----

class SearchRank : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* text : {"calm calm mind", "mind wanders", "mind wanders", "river flows"})
      c.suttas.push_back(sutta("s" + std::to_string(c.suttas.size()), "", {blk("p", text)}));
    finish(c);
  }
  Corpus c;
};

// N = 4, lengths 3, 2, 2, 2, avgLen 2.25. For "calm" (n = 1): idf = ln(1 + 3.5/1.5) =
// ln(10/3); chunk 0 has tf 2 and norm 1.2 x (0.25 + 0.75 x 3/2.25) = 1.5, so its score is
// ln(10/3) x 2 x 2.2 / 3.5 = 1.51357. For "mind" (n = 3): idf = ln(1 + 1.5/3.5) = ln(10/7);
// chunk 0: ln(10/7) x 2.2 / 2.5 = 0.31387; chunks 1, 2 (norm 1.2 x (0.25 + 0.75 x 2/2.25) = 1.1):
// ln(10/7) x 2.2 / 2.1 = 0.37366.
TEST_F(SearchRank, Bm25ScoresAndTies) {
  Ranking calm = rank(*c.index, {{"calm", 1.0}});
  ASSERT_EQ(calm.ranked.size(), 1u);
  EXPECT_NEAR(calm.ranked[0].score, 1.5135658, 1e-6);
  ASSERT_EQ(calm.scores.size(), 4u);
  EXPECT_EQ(calm.scores[1], 0);

  Ranking mind = rank(*c.index, {{"mind", 1.0}});
  ASSERT_EQ(mind.ranked.size(), 3u);
  EXPECT_EQ(mind.ranked[0].chunk, 1);  // ties go to the lower chunk
  EXPECT_EQ(mind.ranked[1].chunk, 2);
  EXPECT_EQ(mind.ranked[2].chunk, 0);
  EXPECT_NEAR(mind.ranked[0].score, 0.3736595, 1e-6);
  EXPECT_NEAR(mind.ranked[2].score, 0.3138740, 1e-6);
  EXPECT_EQ(mind.scores[3], 0);

  // Weights scale each term's part; unknown terms add nothing.
  Ranking both = rank(*c.index, {{"calm", 1.0}, {"mind", 0.5}, {"absent", 1.0}});
  ASSERT_EQ(both.ranked.size(), 3u);
  EXPECT_NEAR(both.scores[0], 1.5135658 + 0.3138740 / 2, 1e-6);
  EXPECT_NEAR(both.scores[1], 0.3736595 / 2, 1e-6);

  EXPECT_TRUE(rank(*c.index, {}).ranked.empty());
  EXPECT_EQ(rank(*c.index, {}).scores, std::vector<double>(4, 0.0));
}

TEST(SearchQuery, SynonymsAtHalfWeightOneLevelDeep) {
  EXPECT_EQ(queryTerms("sleepy"), (QueryWeights{{"sleepy", 1}, {"dullness", 0.5}, {"drowsiness", 0.5},
                                                {"sloth", 0.5}, {"torpor", 0.5}}));
  EXPECT_EQ(queryTerms("Jhānas"), (QueryWeights{{"jhana", 1}, {"absorption", 0.5}}));
  // A word already asked for keeps weight 1.
  EXPECT_EQ(queryTerms("sloth torpor"),
            (QueryWeights{{"sloth", 1}, {"torpor", 1}, {"dullness", 0.5}, {"drowsiness", 0.5}}));
  // "fear" is added for "afraid" but not expanded in turn ("terror" stays out).
  EXPECT_EQ(queryTerms("afraid"), (QueryWeights{{"afraid", 1}, {"fear", 0.5}, {"dread", 0.5}}));
  // "hindrance" and "hindrances" stem alike and share both lists, stemmed.
  QueryWeights h = queryTerms("hindrance");
  EXPECT_EQ(h.at("hindranc"), 1);
  EXPECT_EQ(h.at("obstacl"), 0.5);
  EXPECT_EQ(h.at("doubt"), 0.5);
  EXPECT_EQ(queryTerms("meditating"), (QueryWeights{{"meditat", 1}, {"meditation", 0.5}}));
  EXPECT_TRUE(queryTerms("what is it").empty());
}

// ---- snippets, clamping, references ----

// "w000 w001 … w099": word k starts at character 5k.
std::string numberedWords() {
  std::string s;
  for (int k = 0; k < 100; ++k) {
    char buf[8];
    snprintf(buf, sizeof buf, "w%03d", k);
    if (k) s += ' ';
    s += buf;
  }
  return s;
}

TEST(SearchSnippet, Windows) {
  const std::string words = numberedWords();
  struct Case {
    std::string text, query;
    size_t n;
    std::string want;
  } cases[] = {
      {"  short\n\n text  ", "zzzz", 20, "short text"},
      // Start 250 - 62/3 = 229 moves forward to the word at 230; the end 292 backs to 290.
      {words, "w050", 62, "… w046 w047 w048 w049 w050 w051 w052 w053 w054 w055 w056 w057 …"},
      // No word found: the opening; a short or stop-word query word is not looked for.
      // A window ending on a word's last letter still backs off to a space.
      {words, "zzzz the w0", 14, "w000 w001 …"},
      {words, "", 15, "w000 w001 w002 …"},
      // Near the end the window is pulled back to fit.
      {words, "w099", 14, "… w097 w098 w099"},
      // Folded matching, with diacritics counted as one character each.
      {"Āāāā bbbb cccc Nibbāna dddd eeee", "NIBBANA", 16, "… cccc Nibbāna …"},
  };
  for (const auto& c : cases) EXPECT_EQ(snippetOf(c.text, c.query, c.n), c.want) << c.query << " " << c.n;
}

TEST(SearchSnippet, Clamp) {
  std::string para;
  para += filler(99) + ".";  // the only period, at character 100
  while (codePoints(para) < 3000) para += " ābcd";
  std::string cut = clampText(para, 700);
  EXPECT_EQ(cut.substr(cut.size() - 4), " …");
  EXPECT_LE(codePoints(cut), 702u);
  EXPECT_EQ(cut.substr(cut.size() - 10), " ābcd …");  // cut at the last space, not the period

  EXPECT_EQ(clampText("  One. Two three four  ", 30), "One. Two three four");
  EXPECT_EQ(clampText("One two. Three four five", 12), "One two. …");       // sentence end past the middle
  EXPECT_EQ(clampText("One. Three four five six", 12), "One. Three …");     // too early: last space
  EXPECT_EQ(clampText("He said “stop” then went", 16), "He said “stop” …");  // ” ends a sentence
  EXPECT_EQ(clampText("abcdefghijklmnop", 5), "abcde …");                  // no space to cut at
}

TEST(SearchText, NormaliseRef) {
  const std::pair<const char*, const char*> cases[] = {
      {"mn10", "MN 10"},   {"mn 10", "MN 10"},       {"Mn.10", "MN 10"},   {"thag 1.1", "Thag 1.1"},
      {" dhp183 ", "Dhp 183"}, {"SN. .22.59", "SN 22.59"}, {"snp1.8", "Snp 1.8"}, {"mn", "mn"},
      {"xyz 5", "xyz 5"},  {"10", "10"},             {"", ""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(normaliseRef(in), want) << in;
}

// ---- search ----

class SearchLibraryFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    Sutta mn10 = sutta("mn10", "Mindfulness Meditation",
                       {blk("h2", "Opening"), blk("p", "So I have heard. The mendicants practised mindfulness."),
                        blk("p", filler(1000)), blk("p", "Again mindfulness of the body.")});
    mn10.label = "MN 10";
    mn10.col = "mn";
    c.suttas.push_back(mn10);
    for (int k = 1; k <= 13; ++k)
      c.suttas.push_back(sutta("sn1." + std::to_string(k), "Fire " + std::to_string(k), {blk("p", "flames")}));
    c.suttas.push_back(sutta("an1.1", "Rain", {blk("p", "Sāriputta spoke of the fire sermon.")}));
    Person p;
    p.id = "sariputta", p.name = "Sāriputta", p.aka = {"Upatissa"}, p.role = "chief disciple";
    p.summary = "Foremost in wisdom.";
    p.body = "He spoke of fire and mindfulness.";
    c.people.push_back(p);
    Term t;
    t.id = "jhana", t.term = "Jhāna", t.gloss = "absorption", t.shortText = "Deep stillness.";
    t.longText = "Four absorptions of the fire of mindfulness.";
    c.terms.push_back(t);
    c.docs.push_back(guide("g", {DocChapter{"Practice", {blk("h1", "Practice"), blk("p", "mindfulness " + filler(300)),
                                                         blk("h2", "Walking"), blk("p", "mindfulness while walking")}}}));
    finish(c);
  }
  std::vector<std::string> keys(const std::vector<SearchHit>& hits) {
    std::vector<std::string> out;
    for (const auto& h : hits) out.push_back(h.source.kind + ":" + h.source.id);
    return out;
  }
  Corpus c;
};

TEST_F(SearchLibraryFixture, ReferenceHitComesFirst) {
  for (const char* q : {"mn10", " MN 10 ", "Mn.10"}) {
    auto hits = SearchLibrary(c, q);
    ASSERT_FALSE(hits.empty()) << q;
    EXPECT_EQ(hits[0].source.id, "mn10");
    EXPECT_EQ(hits[0].score, 1000);
    EXPECT_EQ(hits[0].source.label, "MN 10");
    EXPECT_EQ(hits[0].source.snippet, "So I have heard. The mendicants practised mindfulness.");
  }
  EXPECT_TRUE(SearchLibrary(c, "  \n").empty());
  EXPECT_TRUE(SearchLibrary(c, "the of what").empty());
}

TEST_F(SearchLibraryFixture, ExactHitsAndDeduplication) {
  // "fire": person (body), term (long note) only as passages; 12 of 13 titles at 800.
  auto hits = SearchLibrary(c, "fire");
  int titles = 0;
  for (const auto& h : hits) titles += h.score == 800;
  EXPECT_EQ(titles, 12);
  EXPECT_EQ(hits[0].source.id, "sn1.1");
  EXPECT_EQ(hits[11].source.id, "sn1.12");  // corpus order kept among equal scores
  auto k = keys(hits);
  EXPECT_EQ(std::count(k.begin(), k.end(), "sutta:sn1.13"), 1);  // as a passage, below 800
  for (size_t i = 0; i < k.size(); ++i)
    EXPECT_EQ(std::count(k.begin(), k.end(), k[i]), 1) << k[i];

  // Names: folded substring of name and other names; the person's passage is not repeated.
  hits = SearchLibrary(c, "SARIPUTTA");
  ASSERT_GE(hits.size(), 2u);
  EXPECT_EQ(keys(hits)[0], "person:sariputta");
  EXPECT_EQ(hits[0].score, 900);
  EXPECT_EQ(hits[0].source.title, "chief disciple");
  EXPECT_EQ(hits[0].source.snippet, "Foremost in wisdom.");
  k = keys(hits);
  EXPECT_EQ(k[1], "sutta:an1.1");
  EXPECT_EQ(std::count(k.begin(), k.end(), "person:sariputta"), 1);
  EXPECT_EQ(keys(SearchLibrary(c, "upatiss"))[0], "person:sariputta");

  hits = SearchLibrary(c, "absorption");
  ASSERT_FALSE(hits.empty());
  EXPECT_EQ(keys(hits)[0], "term:jhana");
  EXPECT_EQ(hits[0].score, 850);
  EXPECT_EQ(hits.size(), 1u);  // the term's own chunk is the only passage, already listed

  // Too short for names and titles: passages only.
  for (const auto& h : SearchLibrary(c, "mn")) EXPECT_LT(h.score, 800);
}

TEST_F(SearchLibraryFixture, PassageHits) {
  auto hits = SearchLibrary(c, "mindfulness");
  auto k = keys(hits);
  // Title hit first; its two matching chunks add nothing more.
  EXPECT_EQ(k[0], "sutta:mn10");
  EXPECT_EQ(hits[0].score, 800);
  EXPECT_EQ(std::count(k.begin(), k.end(), "sutta:mn10"), 1);
  // Two chunks of one guide under different headings are two hits.
  std::vector<std::string> docTitles;
  for (const auto& h : hits)
    if (h.source.kind == "doc") docTitles.push_back(h.source.title);
  std::sort(docTitles.begin(), docTitles.end());
  EXPECT_EQ(docTitles, (std::vector<std::string>{"Practice", "Practice › Walking"}));
  for (size_t i = 1; i < hits.size(); ++i) EXPECT_GE(hits[i - 1].score, hits[i].score);

  Json j = hits[0];
  std::vector<std::string> jsonKeys;
  for (auto it = j.begin(); it != j.end(); ++it) jsonKeys.push_back(it.key());
  EXPECT_EQ(jsonKeys, (std::vector<std::string>{"kind", "id", "label", "title", "chapter", "block", "snippet", "score"}));
}

TEST(SearchLibraryLimit, FortyExactHitsLeaveNoRoomForPassages) {
  Corpus c;
  for (int i = 0; i < 41; ++i) {
    Person p;
    p.id = "b" + std::to_string(i);
    p.name = "Bhaddiya " + std::to_string(i);
    c.people.push_back(p);
  }
  c.suttas.push_back(sutta("mn1", "Root", {blk("p", "Bhaddiya spoke.")}));
  finish(c);
  auto hits = SearchLibrary(c, "bhaddiya");
  EXPECT_EQ(hits.size(), 41u);
  for (const auto& h : hits) EXPECT_EQ(h.source.kind, "person");
}

// ---- the real library ----

TEST(SearchRealLibrary, ReferencesSynonymsAndStopWords) {
  auto lib = dvtest::realLibrary().loadCorpus();
  ASSERT_TRUE(lib.isOk()) << lib.error().message();
  const Corpus& c = **lib;
  ASSERT_GT(passageCount(*c.index), 1000u);

  auto hits = SearchLibrary(c, "mn10");
  ASSERT_FALSE(hits.empty());
  EXPECT_EQ(hits[0].source.id, "mn10");
  EXPECT_EQ(hits[0].score, 1000);

  EXPECT_TRUE(SearchLibrary(c, "   ").empty());
  for (const auto& h : SearchLibrary(c, "what is the meaning of this")) EXPECT_GE(h.score, 800);

  // Passages on sloth and torpor that never say "sleepy" score exactly half of what the
  // related words give them at full weight, and some of them are among the hits.
  Ranking sleepy = rank(*c.index, queryTerms("sleepy"));
  Ranking full = rank(*c.index, {{"dullness", 1}, {"drowsiness", 1}, {"sloth", 1}, {"torpor", 1}});
  std::vector<bool> saysSleepy(c.index->chunks.size());
  PostingList own = c.index->postings("sleepy");
  for (size_t k = 0; k < own.size; ++k) saysSleepy[own.chunk[k]] = true;
  std::set<std::string> halfWeight;
  for (const auto& s : sleepy.ranked) {
    if (saysSleepy[s.chunk]) continue;
    EXPECT_EQ(s.score, full.scores[s.chunk] / 2);
    Source src = source(c, c.index->chunks[s.chunk], "");
    halfWeight.insert(src.kind + ":" + src.id + ":" + std::to_string(src.block));
  }
  EXPECT_GT(halfWeight.size(), 10u);
  int found = 0;
  for (const auto& h : SearchLibrary(c, "sleepy"))
    found += halfWeight.count(h.source.kind + ":" + h.source.id + ":" + std::to_string(h.source.block));
  EXPECT_GT(found, 0);
}

TEST(SearchRealLibrary, IndexAsOnePass) {
  auto lib = dvtest::realLibrary().loadCorpus();
  ASSERT_TRUE(lib.isOk()) << lib.error().message();
  const Corpus& c = **lib;
  EXPECT_TRUE(*buildIndex(c, c.suttas.size()) == *c.index);
}

TEST(SearchRealLibrary, BoundOperation) {
  dvtest::TempDir dir;
  dvtest::ScopedEnv env{"DOVAREN_CONFIG_DIR", dir.path()};
  App app;
  auto r = app.call("SearchLibrary", Json::array({"mn10"}));
  ASSERT_TRUE(r.isOk()) << r.error().message();
  ASSERT_TRUE(r->is_array());
  EXPECT_EQ((*r)[0]["id"], "mn10");
  EXPECT_EQ((*r)[0]["score"], 1000.0);
  EXPECT_FALSE(app.call("SearchLibrary", Json::array()).isOk());
}

}  // namespace
}  // namespace dv
