// Tests of the corpus builder on small made-up files in the segment format.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>

#include <unistd.h>

#include "corpus_builder/builder.h"
#include "platform/gzip.h"

namespace cb = corpus_builder;
namespace fs = std::filesystem;
using nlohmann::ordered_json;

namespace {

// Keeps the order in which the segments are written down, since MakeBlocks is given them as
// running text.
std::vector<cb::Segment> Segs(std::initializer_list<std::pair<const char*, const char*>> kv) {
  std::vector<cb::Segment> out;
  for (const auto& [k, v] : kv) out.push_back({k, v});
  return out;
}

std::vector<std::string> Kinds(const std::vector<cb::Block>& blocks) {
  std::vector<std::string> k;
  for (const auto& b : blocks) k.push_back(b.kind);
  return k;
}

// A source folder in a fresh temporary directory.
class SourceDir {
 public:
  // The process id keeps test programs running side by side apart, and the counter keeps several
  // folders within one process apart. Process ids are reused, so a folder left behind by an
  // earlier run is removed first.
  SourceDir() {
    root_ = fs::temp_directory_path() /
            ("cb-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++));
    fs::remove_all(root_);
    fs::create_directories(root_ / "translation-en-sujato");
  }
  ~SourceDir() { fs::remove_all(root_); }
  const fs::path& root() const { return root_; }

  // Writes the text as given, without parsing it, so that broken JSON can be staged too. It leaves
  // pali_ alone: a discourse added this way has no Pali headers. The temporary stream closes at
  // the end of the statement, so the file is complete before the builder reads it.
  void AddRaw(const std::string& sub, const std::string& uid, const std::string& text) {
    fs::path dir = root_ / "translation-en-sujato" / sub;
    fs::create_directories(dir);
    std::ofstream(dir / (uid + "_translation-en-sujato.json")) << text;
  }
  // The segments come as ordered_json because plain json sorts its keys as strings, which would
  // put a segment 1.10 before 1.2. The Pali headers are only gathered in memory here and reach the
  // disk through WritePali.
  void Add(const std::string& sub, const std::string& uid, const ordered_json& segments,
           const nlohmann::json& pali) {
    AddRaw(sub, uid, segments.dump());
    pali_[uid] = pali;
  }
  // Call it after the last Add and before BuildCorpus. Headers added later would be missing from
  // the file, and without the file the build fails.
  void WritePali() { std::ofstream(root_ / "pali-headers.json") << pali_.dump(); }

 private:
  static inline int counter_ = 0;
  fs::path root_;
  nlohmann::json pali_ = nlohmann::json::object();
};

// pali-headers.json's entry: a list of [segment id, text]. Built by hand, because a
// braced list of string pairs would become a JSON object.
nlohmann::json Pali(std::initializer_list<std::pair<const char*, const char*>> kv) {
  nlohmann::json j = nlohmann::json::array();
  for (const auto& [k, v] : kv) j.push_back(nlohmann::json::array({k, v}));
  return j;
}

ordered_json Obj(std::initializer_list<std::pair<const char*, const char*>> kv) {
  ordered_json j = ordered_json::object();
  for (const auto& [k, v] : kv) j[k] = v;
  return j;
}

}  // namespace

TEST(CorpusBuilderIds, CollectionLabelAndGroup) {
  struct Case {
    const char* uid;
    const char* col;
    const char* label;
    const char* group;
  };
  // Several cases stand on the two sides of a group boundary: DN 13 and 14, DN 23 and 24, MN 50
  // and 51, Iti 27 and 28, Iti 99 and 100. In the collections with dotted numbers the group is the
  // number before the dot, so SN 22.59 falls in sn-22, while kp and dhp are one group each. The
  // hyphen of a range becomes an en dash in the label but stays a hyphen in the id.
  const Case cases[] = {
      {"dn1", "dn", "DN 1", "dn-1"},           {"dn13", "dn", "DN 13", "dn-1"},
      {"dn14", "dn", "DN 14", "dn-2"},         {"dn23", "dn", "DN 23", "dn-2"},
      {"dn24", "dn", "DN 24", "dn-3"},         {"mn50", "mn", "MN 50", "mn-1"},
      {"mn51", "mn", "MN 51", "mn-2"},         {"mn101", "mn", "MN 101", "mn-3"},
      {"sn22.59", "sn", "SN 22.59", "sn-22"},  {"sn12.72-81", "sn", "SN 12.72–81", "sn-12"},
      {"an1.1-10", "an", "AN 1.1–10", "an-1"}, {"an11.992-1151", "an", "AN 11.992–1151", "an-11"},
      {"kp9", "kp", "Kp 9", "kp"},             {"dhp179-196", "dhp", "Dhp 179–196", "dhp"},
      {"ud8.10", "ud", "Ud 8.10", "ud-8"},     {"iti27", "iti", "Iti 27", "iti-1"},
      {"iti28", "iti", "Iti 28", "iti-2"},     {"iti99", "iti", "Iti 99", "iti-3"},
      {"iti100", "iti", "Iti 100", "iti-4"},   {"snp5.19", "snp", "Snp 5.19", "snp-5"},
      {"thag1.1", "thag", "Thag 1.1", "thag-1"}, {"thag21.1", "thag", "Thag 21.1", "thag-21"},
      {"thig16.1", "thig", "Thig 16.1", "thig-16"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cb::CollectionOf(c.uid), c.col) << c.uid;
    EXPECT_EQ(cb::LabelOf(c.uid), c.label) << c.uid;
    EXPECT_EQ(cb::GroupOf(c.uid), c.group) << c.uid;
  }
  // In turn: nothing at all, a collection without a number, an unknown collection, a range without
  // its end, a missing number before the dot, a letter where the number belongs, and another
  // unknown collection.
  for (const char* bad : {"", "mn", "xx1", "mn1-", "sn.1", "mna", "vin1"}) {
    cb::Uid u;
    EXPECT_FALSE(cb::ParseUid(bad, &u)) << bad;
  }
}

TEST(CorpusBuilderIds, ReadingOrder) {
  // Collections come first, in the order of CollectionOrder, and then numbers compared as numbers.
  // Compared as strings, mn10 and mn100 would come before mn9, and sn1.10 before sn1.9. A range
  // takes its place by its start: sn12.72-81 comes just before sn12.82.
  const std::vector<std::string> expected = {
      "dn2",     "dn10",   "mn9",      "mn10",       "mn100",    "sn1.9",      "sn1.10",
      "sn2.1",   "sn12.1", "sn12.72-81", "sn12.82",  "an1.1-10", "an1.11-20",  "an1.98-139",
      "an2.1-10", "an10.1", "kp1",     "kp9",        "dhp1-20",  "dhp21-32",   "dhp100-115",
      "ud1.10",  "ud2.1",  "iti9",     "iti10",      "snp1.1",   "snp5.1",     "thag1.2",
      "thag1.10", "thag2.1", "thig1.1", "thig16.1",
  };
  EXPECT_EQ(cb::CollectionOrder(), (std::vector<std::string>{"dn", "mn", "sn", "an", "kp", "dhp", "ud", "iti",
                                                             "snp", "thag", "thig"}));
  std::vector<std::string> shuffled = expected;
  // The fixed seed gives the same shuffles on each run with a given standard library, so a failure
  // can be repeated.
  std::mt19937 rng(7);
  for (int round = 0; round < 5; ++round) {
    std::shuffle(shuffled.begin(), shuffled.end(), rng);
    cb::SortReadingOrder(&shuffled);
    EXPECT_EQ(shuffled, expected);
  }
}

TEST(CorpusBuilderBlocks, HeadingsProseVerseAndEmptySegments) {
  auto blocks = cb::MakeBlocks("mn99", Segs({
      {"mn99:0.1", "Middle Discourses 99 "},
      {"mn99:0.2", "A Made-up Talk "},
      {"mn99:1.1", "So it was told. "},
      {"mn99:1.2", ""},
      {"mn99:1.3", "A teacher sat down <em>under</em> a tree. "},
      {"mn99:2.0.1", "1. Sitting "},
      {"mn99:2.0.2", "1.1. Breathing "},
      // Short repeated instructions: whole sentences, several to a segment. Prose.
      {"mn99:2.1", "They breathe in. They know: ‘I breathe in.’ "},
      {"mn99:2.2", "They breathe out. They know: ‘I breathe out.’ "},
      {"mn99:2.3", "They breathe long. They know: ‘I breathe long.’ "},
      {"mn99:3.0", "Background "},
      {"mn99:3.1", ""},
      {"mn99:4.1", "Then the teacher recited these lines: "},
      {"mn99:5.1", "“When the river runs "},
      {"mn99:5.2", "down to the waiting sea, "},
      {"mn99:5.3", "the rain that fed it <j>is not lost, "},
      {"mn99:5.4", "and so it is with me.” "},
      {"mn99:6.1", ""},
  }));
  // Eighteen segments give seven blocks. The two 0.x headers make none, nor do the empty segments,
  // even where one is a whole section, as 6.1 is. A zero inside or at the end of the section
  // number, as in 2.0.1 and 3.0, marks a heading, and the segments of a section are joined into
  // one block.
  ASSERT_EQ(Kinds(blocks), (std::vector<std::string>{"p", "h2", "h3", "p", "h3", "p", "verse"}));
  EXPECT_EQ(blocks[0].text, "So it was told. A teacher sat down under a tree.");
  EXPECT_EQ(blocks[1].text, "1. Sitting");
  EXPECT_EQ(blocks[2].text, "1.1. Breathing");
  EXPECT_EQ(blocks[4].text, "Background");
  // The four segments make five lines, because the <j> mark inside the third becomes a line break
  // of its own. Verse keeps one line per segment, where prose joins its segments with spaces.
  EXPECT_EQ(blocks[6].text,
            "“When the river runs\ndown to the waiting sea,\nthe rain that fed it\nis not lost,\n"
            "and so it is with me.”");
}

// The level follows from the number in front. A single number or a plain range, with or without
// words after it, gives h2, and a dotted number such as 2.3 or 3.1.2 gives h3. Text with no number
// is h3 as well, and the digit in "3rd" does not count because letters follow it directly.
TEST(CorpusBuilderBlocks, HeadingLevels) {
  struct Case {
    const char* text;
    const char* kind;
  } cases[] = {
      {"1. Observing", "h2"}, {"12 ", "h2"},        {"395–401 ", "h2"},  {"2.3. Inner", "h3"},
      {"3.1.2. Deep", "h3"},  {"Untitled", "h3"},   {"3rd Part", "h3"},
  };
  for (const auto& c : cases) {
    auto blocks = cb::MakeBlocks("an9.9", Segs({{"an9.9:1.0", c.text}, {"an9.9:1.1", "Text."}}));
    ASSERT_EQ(blocks.size(), 2u) << c.text;
    EXPECT_EQ(blocks[0].kind, c.kind) << c.text;
  }
}

TEST(CorpusBuilderBlocks, VerseAgainstProse) {
  // A stanza right after a prose exchange, as in the opening of the Linked Discourses.
  auto sn = cb::MakeBlocks("sn1.99", Segs({
      {"sn1.99:1.1", "A deity asked, "},
      {"sn1.99:1.2", "“How did you cross over?” "},
      {"sn1.99:1.3", "“When I stood, I sank. When I moved, I drifted. That is how.” "},
      {"sn1.99:2.1", "“At long last I see "},
      {"sn1.99:2.2", "one who has crossed. "},
      {"sn1.99:2.3", "Not standing, not moving, "},
      {"sn1.99:2.4", "he is past the flood.” "},
  }));
  EXPECT_EQ(Kinds(sn), (std::vector<std::string>{"p", "verse"}));

  // Lines of short whole sentences are verse in the verse anthologies...
  auto thig = cb::MakeBlocks("thig9.1", Segs({
      {"thig9.1:1.1", "In the first part of the night, "},
      {"thig9.1:1.2", "I recalled my past. "},
      {"thig9.1:1.3", "In the middle of the night, "},
      {"thig9.1:1.4", "I purified my sight. "},
  }));
  EXPECT_EQ(Kinds(thig), (std::vector<std::string>{"verse"}));
  // ...but not in a prose collection, where lists look the same.
  auto an = cb::MakeBlocks("an4.999", Segs({
      {"an4.999:1.1", "“There are four things. "},
      {"an4.999:1.2", "What four? "},
      {"an4.999:1.3", "Giving, kindness, care, and help. "},
      {"an4.999:1.4", "These are the four things.” "},
  }));
  // The shape is much like the stanza above, with short lines ending in full stops. What differs
  // is the collection in the id, so MakeBlocks has to be given the real uid and not just the
  // segments.
  EXPECT_EQ(Kinds(an), (std::vector<std::string>{"p"}));

  // Abbreviated repetitions ("…") are prose however short their lines.
  auto elided = cb::MakeBlocks("mn98", Segs({
      {"mn98:5.1", "the gods of the sky … "},
      {"mn98:5.2", "the gods of the earth … "},
      {"mn98:5.3", "the gods of the sea … "},
  }));
  EXPECT_EQ(Kinds(elided), (std::vector<std::string>{"p"}));
  auto quoted = cb::MakeBlocks("sn12.99", Segs({
      {"sn12.99:1.1", "At the town. "},
      {"sn12.99:1.2", "“… they don’t know birth …” "},
  }));
  EXPECT_EQ(Kinds(quoted), (std::vector<std::string>{"p"}));
  // Elisions inside the lines count too, and two lines alone in a prose collection
  // are a sentence carried over, not a couplet.
  auto inner = cb::MakeBlocks("mn97", Segs({
      {"mn97:9.1", "If anyone says, ‘the ear is self’ … "},
      {"mn97:9.2", "‘the nose is self’ … "},
      {"mn97:9.3", "‘the mind is self,’ that is not tenable. "},
      {"mn97:9.4", "Its arising and vanishing is evident, "},
      {"mn97:9.5", "so the self would arise and vanish. "},
  }));
  EXPECT_EQ(Kinds(inner), (std::vector<std::string>{"p"}));
  auto two = cb::MakeBlocks("dn97", Segs({
      {"dn97:3.1", "For a second time, "},
      {"dn97:3.2", "and a third time the deity begged the teacher. "},
  }));
  EXPECT_EQ(Kinds(two), (std::vector<std::string>{"p"}));

  // The closing verse after a lead-in ending in a colon needs less evidence (here an
  // exclamation inside a line and one lower-case line would not do on their own); and
  // a prose lead-in inside the same section is split off.
  auto ud = cb::MakeBlocks("ud9.1", Segs({
      {"ud9.1:1.1", "Knowing this, the Buddha spoke this heartfelt sentiment: "},
      {"ud9.1:2.1", "“Oh! Calm is the one who knows. "},
      {"ud9.1:2.2", "The wise do not grieve. "},
      {"ud9.1:2.3", "Still is the one who sees, "},
      {"ud9.1:2.4", "the one who is free.” "},
      {"ud9.1:3.1", "That is what the Buddha said. "},
      {"ud9.1:3.2", "Then the Holy One, the Teacher, went on to say: "},
      {"ud9.1:3.3", "“Not by looking back "},
      {"ud9.1:3.4", "does one find peace, "},
      {"ud9.1:3.5", "but by letting go.” "},
  }));
  // Three sections give four blocks. Section 3 is cut after its second segment, where the lead-in
  // ends in a colon: the two sentences of narration become a paragraph and the three quoted lines
  // a stanza.
  ASSERT_EQ(Kinds(ud), (std::vector<std::string>{"p", "verse", "p", "verse"}));
  EXPECT_EQ(ud[2].text, "That is what the Buddha said. Then the Holy One, the Teacher, went on to say:");
  EXPECT_EQ(ud[3].text, "“Not by looking back\ndoes one find peace,\nbut by letting go.”");
}

TEST(CorpusBuilderBlocks, DhammapadaIsVerseOneBlockPerVerse) {
  auto blocks = cb::MakeBlocks("dhp1-2", Segs({
      {"dhp1:0.1", "Minor Collection "},
      {"dhp1:0.2", "Sayings 1–2 "},
      {"dhp1:0.3", "1. Pairs "},
      {"dhp1:1", "The mind leads. "},
      {"dhp1:2", "The mind follows. "},
      {"dhp2:1", "A long single line of counsel that would read as prose anywhere else at all. "},
  }));
  // One file covers two verses, told apart by the part of the segment id before the colon: dhp1
  // gives a block of two lines and dhp2 one of a single line. That long line is still verse,
  // because here the collection decides and not the look of the text. The three header segments
  // give no block.
  ASSERT_EQ(Kinds(blocks), (std::vector<std::string>{"verse", "verse"}));
  EXPECT_EQ(blocks[0].text, "The mind leads.\nThe mind follows.");
}

TEST(CorpusBuilderBlocks, VerseAndNarrationWithinOneSection) {
  // Verses recited one after another in a single numbered section of prose, each
  // introduced by a line of narration, and a long line of narration after them.
  auto dn = cb::MakeBlocks("dn99", Segs({
      {"dn99:6.10.1", "When the teacher passed away, there was a great earthquake, and thunder cracked the sky. "},
      {"dn99:6.10.2", "When the teacher passed away, the first deity recited this verse: "},
      {"dn99:6.10.3", "“All creatures in this world "},
      {"dn99:6.10.4", "must lay down this body. "},
      {"dn99:6.10.5", "Even a teacher such as this, "},
      {"dn99:6.10.6", "unrivaled, has passed on.” "},
      {"dn99:6.10.7", "When the teacher passed away, the second deity recited this verse: "},
      {"dn99:6.10.8", "“Conditions are impermanent, "},
      {"dn99:6.10.9", "they rise and fall.” "},
      {"dn99:6.10.10", "When the teacher passed away, some who were not free of desire wept, and others, free of desire, endured. "},
  }));
  // The ten segments fall into runs of 2, 4, 1, 2 and 1. The second stanza has just two lines and
  // is accepted because a line of narration ending in a colon leads into it. Two lines without
  // such a lead-in stay prose in a Dīgha discourse, as the test above this one expects.
  ASSERT_EQ(Kinds(dn), (std::vector<std::string>{"p", "verse", "p", "verse", "p"}));
  EXPECT_EQ(dn[1].text, "“All creatures in this world\nmust lay down this body.\nEven a teacher such as this,\n"
                        "unrivaled, has passed on.”");
  EXPECT_EQ(dn[2].text, "When the teacher passed away, the second deity recited this verse:");
  EXPECT_EQ(dn[3].text, "“Conditions are impermanent,\nthey rise and fall.”");

  // The closing formula of a poem is prose, even in the verse anthologies; a speaker's
  // "…asked me:" inside a poem of the Therīgāthā is a line of the poem.
  auto thag = cb::MakeBlocks("thag1.99", Segs({
      {"thag1.99:1.1", "My hut is roofed and pleasant, "},
      {"thag1.99:1.2", "sheltered from the wind; "},
      {"thag1.99:1.3", "my mind is serene: "},
      {"thag1.99:1.4", "so rain, heavens, as you please! "},
      {"thag1.99:1.5", "That is how this verse was recited by the senior venerable Nobody. "},
  }));
  // The third line of the poem also ends in a colon, yet it must not be taken for a lead-in that
  // cuts the stanza in two. Just the closing formula is split off.
  ASSERT_EQ(Kinds(thag), (std::vector<std::string>{"verse", "p"}));
  auto thig = cb::MakeBlocks("thig15.9", Segs({
      {"thig15.9:5.1", "When they heard his words, "},
      {"thig15.9:5.2", "my mother-in-law asked me: "},
      {"thig15.9:5.3", "‘What did you do wrong? "},
      {"thig15.9:5.4", "Tell us, and do not fear.’ "},
  }));
  EXPECT_EQ(Kinds(thig), (std::vector<std::string>{"verse"}));

  // Short sentences of a dialogue that a lead-in hands over to are not a stanza, and a
  // sentence of narration carried over two segments is not verse either.
  auto mn = cb::MakeBlocks("mn99", Segs({
      {"mn99:1.1", "There the elder addressed the mendicants: "},
      {"mn99:1.2", "“Reverends, mendicants!” "},
      {"mn99:1.3", "“Reverend,” they replied. "},
      {"mn99:2.1", "Now at that time many brahmins were staying in the town "},
      {"mn99:2.2", "thinking to take part in the sacrifice. "},
      {"mn99:2.3", "They heard that "},
      {"mn99:2.4", "the priest was going to see the ascetic. "},
      {"mn99:2.5", "They approached the priest and said to him: "},
      {"mn99:2.6", "“Is it really true that you are going?” "},
  }));
  // Both sections hold a line that ends in a colon with short quoted speech after it, so a colon
  // alone must not be enough to open a stanza. One paragraph comes out of each section.
  EXPECT_EQ(Kinds(mn), (std::vector<std::string>{"p", "p"}));

  // Inside verse of a prose discourse, "they say," is a parenthesis and a hand-over
  // that takes up a sentence left open is part of the stanza; a stanza broken off
  // before its sentence ends is a quotation in prose.
  auto poem = cb::MakeBlocks("dn97", Segs({
      {"dn97:5.1", "It’s where the departed go, they say, "},
      {"dn97:5.2", "who are thieves and frauds. "},
      {"dn97:5.3", "Heeding the speech of one so moved, "},
      {"dn97:5.4", "the god addressed Vāsava, "},
      {"dn97:5.5", "“There is a sage, "},
      {"dn97:5.6", "a lord of men in the world.” "},
  }));
  EXPECT_EQ(Kinds(poem), (std::vector<std::string>{"verse"}));
  auto broken = cb::MakeBlocks("dn96", Segs({
      {"dn96:15.1", "‘Now, the king might have regrets, thinking: "},
      {"dn96:15.2", "“I shall lose a great fortune,” or "},
      {"dn96:15.3", "“I am losing a great fortune,” or "},
      {"dn96:15.4", "“I have lost a great fortune.” But the king should not harbor such regrets.’ "},
  }));
  EXPECT_EQ(Kinds(broken), (std::vector<std::string>{"p"}));
  auto speech = cb::MakeBlocks("dn95", Segs({
      {"dn95:2.1", "They meditate perceiving the cosmos as infinite. They say: "},
      {"dn95:2.2", "‘The cosmos is infinite. "},
      {"dn95:2.3", "Those who say that "},
      {"dn95:2.4", "the cosmos is finite are wrong. "},
      {"dn95:2.5", "Why is that? "},
      {"dn95:2.6", "Because by dint of keen and diligent effort I experience an immersion of such a kind.’ "},
  }));
  // This section has a lead-in ending in a colon and a sentence carried from 2.3 over to 2.4, both
  // of which also occur before and within verse, and it must still come out as a single paragraph.
  EXPECT_EQ(Kinds(speech), (std::vector<std::string>{"p"}));
}

TEST(CorpusBuilderBlocks, Lists) {
  // The recitation discourses set each item's head in italics: one entry per head,
  // up to the summing-up line.
  auto dn = cb::MakeBlocks("dn98", Segs({
      {"dn98:1.10.3", "What are the teachings grouped by three? "},
      {"dn98:1.10.4", "<em>Three roots:</em> "},
      {"dn98:1.10.5", "greed, hate, and delusion. "},
      {"dn98:1.10.6", "<em>Three kinds of conduct:</em> "},
      {"dn98:1.10.7", "By body. "},
      {"dn98:1.10.8", "By speech and mind. "},
      {"dn98:1.10.9", "These are the teachings grouped by three. "},
      {"dn98:1.11.1", "<em>What one thing is helpful?</em> "},
      {"dn98:1.11.2", "Diligence. "},
      {"dn98:1.11.3", ""},
      {"dn98:1.11.4", "So this thing was rightly understood. "},
  }));
  // An italic head opens an entry, which takes in the segments after it until the next head or the
  // summing-up line. So 1.10.4 and 1.10.5 form one entry, 1.10.6 to 1.10.8 the next, and 1.10.9
  // returns to prose. In section 1.11 the empty segment adds nothing, and the line after it is not
  // drawn into the entry.
  ASSERT_EQ(Kinds(dn), (std::vector<std::string>{"p", "list", "list", "p", "list", "p"}));
  EXPECT_EQ(dn[1].text, "Three roots: greed, hate, and delusion.");
  EXPECT_EQ(dn[2].text, "Three kinds of conduct: By body. By speech and mind.");
  EXPECT_EQ(dn[4].text, "What one thing is helpful? Diligence.");

  // "What N?" with N whole-sentence items is a list; with another count, or items that
  // are fragments of one sentence, it stays prose (and is never verse).
  struct Case {
    const char* name;
    std::vector<std::string> items;
    std::vector<std::string> kinds;
  } cases[] = {
      {"counted", {"Taking the impermanent as permanent.", "Taking suffering as happiness.", "Taking not-self as self."},
       {"p", "list", "list", "list", "p"}},
      {"count differs", {"Taking the impermanent as permanent.", "Taking suffering as happiness."}, {"p"}},
      {"fragments", {"Greed,", "hate,", "and delusion."}, {"p"}},
      // Three items, then sentences that are not items though just as short.
      {"count reached", {"Greed.", "Hate.", "Delusion.", "They burn.", "They blind."},
       {"p", "list", "list", "list", "p"}},
  };
  // The opening asks "What three?", so three is the count the items are held to. With three items
  // the result is the opening paragraph, one list block per item and the closing paragraph. With
  // two, the whole section stays one paragraph. With five short sentences the first three become
  // items and the last two join the closing line.
  for (const auto& c : cases) {
    // The opening takes the ids 1.1 and 1.2 and the items start at 1.3. The longest case has five
    // items and so reaches 1.7, which leaves 1.9 free for the closing line with the ids still
    // rising.
    std::vector<cb::Segment> segs = {{"an3.99:1.1", "“There are three perversions. "}, {"an3.99:1.2", "What three? "}};
    for (size_t i = 0; i < c.items.size(); ++i)
      segs.push_back({"an3.99:1." + std::to_string(i + 3), c.items[i]});
    segs.push_back({"an3.99:1.9", "These are the three.” "});
    auto blocks = cb::MakeBlocks("an3.99", segs);
    EXPECT_EQ(Kinds(blocks), c.kinds) << c.name;
  }
  // A stanza that asks and answers in short lines is no enumeration.
  auto thig = cb::MakeBlocks("thig14.9", Segs({
      {"thig14.9:1.1", "“You’re young and flawless— "},
      {"thig14.9:1.2", "what will going forth do for you? "},
      {"thig14.9:1.3", "Throw away the robe, "},
      {"thig14.9:1.4", "come and play in the grove. "},
  }));
  EXPECT_EQ(Kinds(thig), (std::vector<std::string>{"verse"}));
}

TEST(CorpusBuilderBlocks, LongSectionsAreSplitWhereTheTextTurns) {
  // Gives one sentence of exactly the asked number of words as long as first is a single word:
  // sentence(30, "Then") is "Then" and 29 times "word". The full stop and the space after it let
  // it stand as a finished segment.
  auto sentence = [](int words, const std::string& first) {
    std::string s = first;
    for (int i = 1; i < words; ++i) s += " word";
    return s + ". ";
  };
  // 150 words of narration, then a speaker: the split comes where the quotation opens.
  std::vector<cb::Segment> segs;
  // The id is worked out before the segment is added, so size() + 1 runs from 1 to 3.
  for (const char* first : {"Then", "After", "Later"})
    segs.push_back({"mn97:1." + std::to_string(segs.size() + 1), sentence(30, first)});
  segs.push_back({"mn97:1.4", "“" + sentence(30, "Sir") + "”"});
  segs.push_back({"mn97:1.5", sentence(30, "They")});
  auto turn = cb::MakeBlocks("mn97", segs);
  // The three opening sentences make 90 words, and the speech and the narration after it 30 each.
  // The expected cuts fall before and after the speech, which gives paragraphs of about 90, 30 and
  // 30 words.
  ASSERT_EQ(Kinds(turn), (std::vector<std::string>{"p", "p", "p"}));
  // rfind with position 0 can match only at the very start, so this asks whether the paragraph
  // begins with these words.
  EXPECT_TRUE(turn[1].text.rfind("“Sir", 0) == 0) << turn[1].text;
  EXPECT_TRUE(turn[2].text.rfind("They", 0) == 0) << "narration resumes: " << turn[2].text;

  // A long run of sentences with no turn is still cut at sentence ends, never inside
  // a sentence that runs over segments; one enormous sentence stays whole.
  segs.clear();
  for (int i = 1; i <= 40; ++i) segs.push_back({"mn96:1." + std::to_string(i), sentence(20, "Some")});
  segs.push_back({"mn96:1.41", "and more words, "});
  segs.push_back({"mn96:1.42", "still the same sentence. "});
  auto flat = cb::MakeBlocks("mn96", segs);
  // Forty sentences of 20 words and one last sentence of 7 make 807 words. At no more than 240
  // words to a paragraph that takes at least four.
  ASSERT_GT(flat.size(), 3u);
  for (const auto& b : flat) {
    EXPECT_EQ(b.kind, "p");
    // Words are counted as spaces plus one, which holds because the joined text has single spaces
    // and none at its ends.
    EXPECT_LE(std::count(b.text.begin(), b.text.end(), ' ') + 1, 240) << b.text.substr(0, 40);
  }
  // The last sentence lies over two segments. Finding it whole, right behind the end of the
  // sentence before it, shows that no cut was made at the segment border inside it or just in
  // front of it.
  EXPECT_NE(flat.back().text.find("word. and more words, still the same sentence."), std::string::npos);
  auto one = cb::MakeBlocks("mn95", {{"mn95:1.1", sentence(700, "Long")}});
  // These 700 words are far above the limit checked above, but the text has no sentence end before
  // its last word and so no place to cut.
  EXPECT_EQ(one.size(), 1u);

  // A section numbered in the middle of a sentence carries on the paragraph before.
  auto carried = cb::MakeBlocks("mn94", Segs({
      {"mn94:1.1", "Whenever a mendicant observes feelings … "},
      {"mn94:2.1", "mind … principles, at that time they are mindful. "},
  }));
  // Section 2 opens with a lower-case word while section 1 trails off in an ellipsis, so the new
  // section number does not start a new block.
  ASSERT_EQ(carried.size(), 1u);
  EXPECT_EQ(carried[0].text, "Whenever a mendicant observes feelings … mind … principles, at that time they are mindful.");

  // A hundred lines of verse in one section come out as stanzas.
  segs.clear();
  // Each round adds two lines, 48 in all. An even round ends in a comma and an odd one in a full
  // stop, so a sentence closes on every fourth line, and cutting there gives the 12 stanzas
  // expected below.
  for (int i = 0; i < 24; ++i) {
    std::string n = std::to_string(i);
    segs.push_back({"snp9.9:1." + std::to_string(2 * i + 1), "Having nothing, taking nothing " + n + ","});
    segs.push_back({"snp9.9:1." + std::to_string(2 * i + 2), i % 2 ? "that’s who I call a sage." : "and free of all ties,"});
  }
  auto stanzas = cb::MakeBlocks("snp9.9", segs);
  ASSERT_EQ(stanzas.size(), 12u);
  for (const auto& b : stanzas) {
    EXPECT_EQ(b.kind, "verse");
    // Three line breaks mean four lines, so a stanza ends exactly where its sentence does.
    EXPECT_EQ(std::count(b.text.begin(), b.text.end(), '\n'), 3) << b.text;
  }
}

TEST(CorpusBuilderReport, KindsAndParagraphLengths) {
  // "Start" and 649 further words make 650. The sole full stop is added where the block is built,
  // so the paragraph is one sentence, which the report has to point out.
  std::string long_text = "Start";
  for (int i = 0; i < 649; ++i) long_text += " word";
  std::vector<cb::Sutta> suttas = {
      {"mn1", "mn", "MN 1", "One", "", "mn-1", {{"p", "A short one."}, {"verse", "a\nb"}, {"list", "X: y."}}},
      {"mn2", "mn", "MN 2", "Two", "", "mn-1", {{"h2", "1. Head"}, {"p", long_text + "."}}},
  };
  std::string report = cb::Report(suttas, 1);
  // The row counts 2 discourses, then the blocks by kind, then their total. Two paragraphs, one
  // heading, one verse and one list entry, with none of the remaining kind, make 5.
  EXPECT_NE(report.find("mn                   2      2      1      1      1      0       5\n"), std::string::npos)
      << report;
  EXPECT_NE(report.find("max 650; over 600: 1 (1 of them one sentence)"), std::string::npos) << report;
  // Block ids count from 0 within a discourse. The heading of mn2 is s-b0, so the long paragraph
  // after it is s-b1.
  EXPECT_NE(report.find("650  mn2          s-b1    (one sentence)"), std::string::npos) << report;
}

TEST(CorpusBuilderTitles, EnglishAndPali) {
  struct Case {
    const char* name;
    std::vector<cb::Segment> segs;
    nlohmann::json pali;
    const char* title;
    const char* pali_title;
  };
  // The title is taken from the last header segment that has text, with a number in front dropped:
  // "3.12 Pairs" gives "Pairs". Segments of the body, such as mn9:1.1, do not take part. On the
  // Pali side "~" stands for a missing title, and the chapter before it is used instead, so "16.
  // Acelakavagga" gives "Acelakavagga".
  const Case cases[] = {
      {"single discourse",
       Segs({{"mn9:0.1", "Middle Discourses 9 "}, {"mn9:0.2", "A Title "}, {"mn9:1.1", "x"}}),
       Pali({{"mn9:0.1", "Majjhima Nikāya 9"}, {"mn9:0.2", "Nāmasutta"}}),
       "A Title", "Nāmasutta"},
      {"chapter and title: the title",
       Segs({{"sn1.2:0.1", "Linked 1.2 "}, {"sn1.2:0.2", "1. A Reed "}, {"sn1.2:0.3", "Freedom "}}),
       Pali({{"sn1.2:0.1", "S 1.2"}, {"sn1.2:0.2", "1. Naḷavagga"}, {"sn1.2:0.3", "Mokkhasutta"}}),
       "Freedom", "Mokkhasutta"},
      {"range named by its chapter; Pali number dropped",
       Segs({{"an1.1:0.1", "Numbered 1.1–10 "}, {"an1.1:0.2", "The Chapter on X "}}),
       Pali({{"an1.1:0.1", "A 1"}, {"an1.1:0.2", "1. Rūpādivagga"}}),
       "The Chapter on X", "Rūpādivagga"},
      {"Dhammapada: chapter, not the story added in Pali",
       Segs({{"dhp1:0.1", "Minor "}, {"dhp1:0.2", "Sayings 1–20 "}, {"dhp1:0.3", "1. Pairs "},
             {"dhp1:0.4", ""}}),
       Pali({{"dhp1:0.1", "K"}, {"dhp1:0.2", "D"}, {"dhp1:0.3", "Yamakavagga"}, {"dhp1:0.4", "Vatthu"}}),
       "Pairs", "Yamakavagga"},
      {"untitled in Pali: the series it belongs to",
       Segs({{"an3.9:0.1", "N 3.9 "}, {"an3.9:0.2", "Ch "}, {"an3.9:0.3", "Untitled on Y "}}),
       Pali({{"an3.9:0.1", "A 3"}, {"an3.9:0.2", "16. Acelakavagga"}, {"an3.9:0.3", "~"}}),
       "Untitled on Y", "Acelakavagga"},
      {"number in front of an English title",
       Segs({{"snp3.12:0.1", "Anthology 3.12 "}, {"snp3.12:0.2", "3.12 Pairs "}}),
       Pali({{"snp3.12:0.1", "Sn 3.12"}, {"snp3.12:0.2", "Dvayasutta"}}),
       "Pairs", "Dvayasutta"},
  };
  for (const auto& c : cases) {
    int index = -1;
    // EnglishTitle also fills index, which PaliTitle needs in order to pick the matching header,
    // so the two calls must stay in this order. In the Dhammapada case the last English header is
    // empty, so the title comes from the third, and the Pali text of the fourth is passed over.
    EXPECT_EQ(cb::EnglishTitle(c.segs, &index), c.title) << c.name;
    EXPECT_EQ(cb::PaliTitle(c.pali, index), c.pali_title) << c.name;
  }
}

TEST(CorpusBuilderBuild, WritesTheLibraryInOrderAndReproducibly) {
  SourceDir src;
  // The discourses are added out of reading order, mn10 before mn9 and dn3 last, and one lies in a
  // nested folder. The order checked below can therefore come neither from the order of adding nor
  // from the sorting of file names.
  src.Add("mn", "mn10",
          Obj({{"mn10:0.1", "Middle 10 "}, {"mn10:0.2", "Ten "}, {"mn10:1.1", "Prose ten. "}}),
          Pali({{"mn10:0.1", "M 10"}, {"mn10:0.2", "Dasasutta"}}));
  src.Add("mn", "mn9",
          Obj({{"mn9:0.1", "Middle 9 "}, {"mn9:0.2", "Nine "}, {"mn9:1.1", "Prose nine. "}}),
          Pali({{"mn9:0.1", "M 9"}, {"mn9:0.2", "Navasutta"}}));
  src.Add("an/an1", "an1.1-10",
          Obj({{"an1.1:0.1", "Numbered 1.1–10 "}, {"an1.1:0.2", "The Chapter "},
               {"an1.1:1.0", "1 "}, {"an1.1:1.1", "One. "}, {"an1.2:1.0", "2 "},
               {"an1.2:1.1", "Two. "}}),
          Pali({{"an1.1:0.1", "A 1"}, {"an1.1:0.2", "1. Vagga"}}));
  // Nothing but headers and an empty segment: still one block.
  src.Add("dn", "dn3", Obj({{"dn3:0.1", "Long 3 "}, {"dn3:0.2", "Three "}, {"dn3:1.1", ""}}),
          Pali({{"dn3:0.1", "D 3"}, {"dn3:0.2", "Tisutta"}}));
  src.WritePali();

  std::vector<cb::Sutta> suttas;
  ASSERT_TRUE(cb::BuildCorpus(src.root(), &suttas).ok());
  std::string json = cb::SuttasJson(suttas);
  // Parsed as ordered_json so that the keys keep the order they have in the text. Plain json would
  // sort them, and the check of the key order below would say nothing about what was written.
  auto doc = ordered_json::parse(json);
  ASSERT_EQ(doc.size(), 4u);
  std::vector<std::string> ids;
  for (const auto& s : doc) ids.push_back(s["id"]);
  EXPECT_EQ(ids, (std::vector<std::string>{"dn3", "mn9", "mn10", "an1.1-10"}));

  const auto& an = doc[3];
  std::vector<std::string> keys;
  for (const auto& [k, v] : an.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "c", "label", "title", "pali", "g", "b"}));
  EXPECT_EQ(an["label"], "AN 1.1–10");
  EXPECT_EQ(an["title"], "The Chapter");
  EXPECT_EQ(an["pali"], "Vagga");
  EXPECT_EQ(an["g"], "an-1");
  // The range holds two short discourses, each with a numbered heading and one paragraph. Their
  // blocks are counted through as one list: "1" is s-b0, "One." s-b1, "2" s-b2 and "Two." s-b3.
  EXPECT_EQ(an["b"][3].dump(), R"({"id":"s-b3","kind":"p","text":"Two."})");
  // The one segment in the body is empty, so the title is put in as a paragraph. A discourse thus
  // has at least one block to show.
  EXPECT_EQ(doc[0]["b"].dump(), R"([{"id":"s-b0","kind":"p","text":"Three"}])");

  // Same source, same bytes; and the gzip header carries no time stamp or name.
  std::vector<cb::Sutta> again;
  // Builds from the folder a second time instead of reusing the first result, so reading, sorting,
  // writing and compressing all take part in the comparison of bytes.
  ASSERT_TRUE(cb::BuildCorpus(src.root(), &again).ok());
  std::string gz1, gz2;
  ASSERT_TRUE(cb::Gzip(json, &gz1).ok());
  ASSERT_TRUE(cb::Gzip(cb::SuttasJson(again), &gz2).ok());
  EXPECT_EQ(gz1, gz2);
  ASSERT_GE(gz1.size(), 10u);
  // A gzip stream opens with these two bytes. The byte at offset 3 holds the flags, one of which
  // would announce a file name, and the four from offset 4 hold the time.
  EXPECT_EQ(gz1.substr(0, 2), "\x1f\x8b");
  EXPECT_EQ(gz1[3], 0) << "no flags: no file name";
  // Built with a length because a string literal made of zero bytes would be read as empty.
  EXPECT_EQ(gz1.substr(4, 4), std::string(4, '\0')) << "no time stamp";
  // The program's own reader takes it back unchanged.
  auto back = dv::gunzip(gz1);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, json);
  // A stream cut off in the middle must give an error, not the part of the text unpacked so far.
  EXPECT_FALSE(dv::gunzip(gz1.substr(0, gz1.size() / 2)));
}

TEST(CorpusBuilderBuild, ErrorsNameWhatIsWrong) {
  std::vector<cb::Sutta> suttas;
  auto st = cb::BuildCorpus("/nonexistent/corpus-src", &suttas);
  EXPECT_FALSE(st.ok());
  EXPECT_NE(st.message().find("/nonexistent/corpus-src"), std::string::npos) << st.message();

  // WritePali is not called for this folder, so the discourse is there but the header file is not.
  // The error has to name that file.
  SourceDir no_pali;
  no_pali.AddRaw("mn", "mn1", R"({"mn1:0.1": "M 1", "mn1:1.1": "x"})");
  st = cb::BuildCorpus(no_pali.root(), &suttas);
  EXPECT_FALSE(st.ok());
  EXPECT_NE(st.message().find("pali-headers.json"), std::string::npos) << st.message();

  // The last field is what the message must contain so that the fault can be found: the file name
  // where the file as a whole cannot be used, the segment id where one value is not text, and the
  // discourse id where just its Pali headers are absent.
  struct Case {
    const char* name;
    const char* uid;
    const char* text;
    const char* mentions;
  } cases[] = {
      {"broken JSON", "mn2", R"({"mn2:0.1": "M 2",)", "mn2_translation-en-sujato.json"},
      {"not an object", "mn3", R"(["mn3:1.1"])", "mn3_translation-en-sujato.json"},
      {"segment not text", "mn4", R"({"mn4:1.1": 5})", "mn4:1.1"},
      {"not a discourse id", "vin1", R"({"vin1:1.1": "x"})", "vin1_translation-en-sujato.json"},
      {"no Pali headers", "mn5", R"({"mn5:1.1": "x"})", "mn5"},
  };
  for (const auto& c : cases) {
    // A new folder per case keeps the bad file of one round out of the next. Each folder also
    // holds the sound mn1 with its headers, so the build has something valid to read and fails
    // because of the file added beside it.
    SourceDir src;
    src.Add("mn", "mn1", Obj({{"mn1:0.1", "M 1 "}, {"mn1:1.1", "x"}}), Pali({{"mn1:0.1", "M 1"}}));
    // AddRaw records no Pali headers, so the header file written next lists mn1 alone. For mn5,
    // whose text is well formed, that missing entry is the whole error.
    src.AddRaw("mn", c.uid, c.text);
    src.WritePali();
    st = cb::BuildCorpus(src.root(), &suttas);
    EXPECT_FALSE(st.ok()) << c.name;
    EXPECT_NE(st.message().find(c.mentions), std::string::npos) << c.name << ": " << st.message();
  }
}
