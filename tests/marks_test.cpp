#include "app/marks.h"

#include <gtest/gtest.h>

#include "library_fixture.h"
#include "platform/unicode.h"

namespace {

using dvtest::para;

dv::Corpus markingLibrary() {
  dv::Corpus c = dvtest::referenceLibrary();
  c.terms = {dvtest::term("jhana", "jhāna", {"jhāna", "absorption"}),
             dvtest::term("ego", "ego", {"ego"}),
             dvtest::term("sila", "sīla", {"sīla"}),
             dvtest::term("four-noble-truths", "cattāri ariyasaccāni", {"four noble truths"}),
             dvtest::term("satipatthana", "satipaṭṭhāna", {"mindfulness meditation", "satipaṭṭhāna"}),
             dvtest::term("sati", "sati", {"mindfulness"}),
             dvtest::term("mn-teaching", "x", {"MN 10 teaching"})};
  c.people = {dvtest::person("buddha", "The Buddha", {"Gotama", "the Blessed One"}, "The Buddha"),
              dvtest::person("sariputta", "Sāriputta", {"Upatissa"}),
              dvtest::person("citta", "Citta the Householder", {})};
  dvtest::indexFixture(c);
  return c;
}

std::vector<dv::Mark> marksOf(const dv::Corpus& c, const std::vector<std::string>& texts,
                              const std::string& skip = "", size_t which = 0) {
  std::vector<dv::Block> blocks;
  for (const auto& t : texts) blocks.push_back(para(t));
  return dv::marked(c, blocks, skip)[which].marks;
}

TEST(Offsets, Utf16TablesFollowTheOriginalText) {
  std::string text = "Jhānas 𝄞x";
  auto at = dv::utf16At(text);
  ASSERT_EQ(at.size(), text.size() + 1);
  EXPECT_EQ(at[2], 2);  // both bytes of "ā" point at its one code unit
  EXPECT_EQ(at[3], 2);
  EXPECT_EQ(at[4], 3);
  EXPECT_EQ(at.back(), 10);  // the clef takes two code units
  std::vector<int32_t> table;
  std::string folded = dv::foldMapped(text, &table);
  EXPECT_EQ(folded.substr(0, 6), "jhanas");
  EXPECT_EQ(table.size(), folded.size() + 1);
  EXPECT_EQ(table[3], 3);  // "n" after the folded one-byte "a"
  EXPECT_EQ(table.back(), 10);
  EXPECT_EQ(dv::fold("NIBBĀNA Saṁyutta Ñāṇa ÉCOLE"), "nibbana samyutta nana ecole");
}

TEST(Marking, TermRules) {
  dv::Corpus c = markingLibrary();
  // A three-byte phrase never marks; a four-byte one (folded "sila") does.
  auto m = marksOf(c, {"The ego and sīla."});
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0].id, "sila");
  EXPECT_EQ(m[0].start, 12);
  EXPECT_EQ(m[0].end, 16);

  // The plural "s" is part of the mark; offsets count UTF-16 code units of the original.
  m = marksOf(c, {"Four Jhānas."});
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0].start, 5);
  EXPECT_EQ(m[0].end, 11);

  // First mention only, across the blocks of one call.
  auto blocks = dv::marked(c, {para("jhāna and jhāna"), para("more jhāna here")}, "");
  ASSERT_EQ(blocks[0].marks.size(), 1u);
  EXPECT_EQ(blocks[0].marks[0].start, 0);
  EXPECT_TRUE(blocks[1].marks.empty());

  // Hyphen and space variants find the same entry; the longer phrase wins.
  EXPECT_EQ(marksOf(c, {"the four-noble-truths"})[0].id, "four-noble-truths");
  EXPECT_EQ(marksOf(c, {"the four noble\ntruths"})[0].id, "four-noble-truths");
  m = marksOf(c, {"Mindfulness meditation is taught."});
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0].id, "satipatthana");

  // Headings, contents entries, citation lines and tables carry no term marks.
  for (std::string kind : {"h1", "h2", "h3", "toc", "cite", "table"}) {
    auto out = dv::marked(c, {para("jhāna", kind)}, "");
    EXPECT_TRUE(out[0].marks.empty()) << kind;
  }
  EXPECT_EQ(dv::marked(c, {para("jhāna", "mystery-kind")}, "")[0].marks.size(), 1u);
}

TEST(Marking, Citations) {
  dv::Corpus c = markingLibrary();
  auto m = marksOf(c, {"See MN 10 and Dhp 183 and SN 12."});
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m[0].kind, "cite");
  EXPECT_EQ(m[0].id, "mn10");
  EXPECT_EQ(m[0].start, 4);
  EXPECT_EQ(m[0].end, 9);
  EXPECT_EQ(m[1].id, "dhp179-196");
  // A discourse leaves its own citations unmarked; a guide marks all.
  EXPECT_EQ(marksOf(c, {"As MN 10 says"}, "mn10").size(), 0u);
  EXPECT_EQ(marksOf(c, {"As MN 10 says"}, "").size(), 1u);
  // Citation lines and tables carry citations.
  EXPECT_EQ(dv::marked(c, {para("Dhp 183", "cite")}, "")[0].marks.size(), 1u);
  // UTF-16 offsets after letters with diacritics.
  m = marksOf(c, {"Ānanda cites MN 10."});
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0].start, 13);
}

TEST(Marking, TermCollidingWithACitationIsMarkedLater) {
  dv::Corpus c = markingLibrary();
  auto blocks = dv::marked(c, {para("the MN 10 teaching is"), para("an MN 10 teaching again")}, "");
  ASSERT_EQ(blocks[0].marks.size(), 1u);
  EXPECT_EQ(blocks[0].marks[0].kind, "cite");
  ASSERT_EQ(blocks[1].marks.size(), 1u);  // still a citation: the term never gets a free mention
  EXPECT_EQ(blocks[1].marks[0].kind, "cite");
  // In a discourse that is MN 10 itself the citation is not marked, so the term is.
  blocks = dv::marked(c, {para("the MN 10 teaching")}, "mn10");
  ASSERT_EQ(blocks[0].marks.size(), 1u);
  EXPECT_EQ(blocks[0].marks[0].id, "mn-teaching");
}

TEST(Lookups, TermsInAndNamedPeople) {
  dv::Corpus c = markingLibrary();
  auto terms = dv::termsIn(c, "Jhāna, sīla, then jhana again, and mindfulness.");
  std::vector<std::string> ids;
  for (size_t i : terms) ids.push_back(c.terms[i].id);
  EXPECT_EQ(ids, (std::vector<std::string>{"jhana", "sila", "sati"}));

  struct Case {
    std::string text;
    std::vector<std::string> want;
  } cases[] = {
      {"What did the Buddha say?", {"buddha"}},
      {"Gotama taught", {"buddha"}},
      {"Sariputta and Upatissa", {"sariputta"}},
      {"Tell me about Sāriputta, then the Blessed One.", {"buddha", "sariputta"}},
      {"the householder Citta", {"citta"}},
      {"citta means mind", {}},
      {"nobody at all", {}},
      {"", {}},
  };
  for (const auto& k : cases) {
    std::vector<std::string> got;
    for (size_t i : dv::namedPeople(c, k.text)) got.push_back(c.people[i].id);
    EXPECT_EQ(got, k.want) << k.text;
  }
}

}  // namespace
