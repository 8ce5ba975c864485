/*
 * Checks how written references such as "MN 10" become text ids, how id ranges are parsed, how
 * collections and people are grouped and ordered, and how the corpus is loaded. The reference
 * tests query a small library built by the shared fixture. The loading tests go through the real
 * reader but replace its file source with an in-memory map, so each case can damage or remove one
 * file. Most checks are tables of cases, with the input streamed into the failure message.
 */
#include "app/corpus.h"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include "corpus_builder/builder.h"
#include "library_fixture.h"
#include "platform/embed.h"

namespace {

using dvtest::sutta;

TEST(References, ResolveTable) {
  dv::Corpus c = dvtest::referenceLibrary();
  struct Case {
    std::string text, want;
  } cases[] = {
      {"MN 10", "mn10"},       {"MN10", "mn10"},         {"MN.10", "mn10"},
      {"MN\u00a010", "mn10"},  {"  see MN 10  ", "mn10"}, {"mn 10", ""},
      {"SN 22:59", "sn22.59"}, {"SN 22.59", "sn22.59"},  {"Sn 4.2", "snp4.2"},
      {"Snp 4.2", "snp4.2"},   {"DN 14", "dn14"},        {"DN 1", "dn1"},
      {"Dhp 183", "dhp179-196"}, {"Dhp 1", "dhp1-20"},  {"AN 1.15", "an1.11-20"},
      {"SN 12.75", "sn12.72-81"}, {"SN 12", ""},         {"AN 1.21", ""},
      {"Thig 5.4", "thig5.4"}, {"MN 999", ""},            {"nothing here", ""},
  };
  // An empty want means no match. Case matters: "SN" and "Sn" lead to different collections, and
  // "mn 10" finds nothing. A number inside a range yields the range's id, so Dhp 183 gives
  // dhp179-196, while AN 1.21 falls just past an1.11-20 and gives nothing.
  for (const auto& k : cases) EXPECT_EQ(dv::resolve(c, k.text), k.want) << k.text;
}

TEST(References, PatternAndAbbreviationsComeFromTheCollectionTable) {
  // The whole pattern is compared, so even reordering the abbreviations means editing this
  // literal.
  EXPECT_EQ(dv::referencePattern().pattern(),
            R"(\b(DN|MN|SN|AN|Dhp|Ud|Iti|Snp|Sn|Thag|Thig|Kp)\.?[ \x{00a0}]?(\d{1,4})(?:[.:](\d{1,4}))?)");
  for (const auto& row : dv::kCollectionTable) EXPECT_EQ(dv::collectionOfAbbrev(std::string(row.abbrev)), row.id);
  EXPECT_EQ(dv::collectionOfAbbrev("Sn"), "snp");
  EXPECT_EQ(dv::collectionOfAbbrev("mn"), "");
}

TEST(References, CitedInKeepsFirstMentionOrder) {
  dv::Corpus c = dvtest::referenceLibrary();
  // Five mentions give three ids: the second MN 10 is a duplicate and SN 12 resolves to nothing.
  EXPECT_EQ(dv::citedIn(c, "Read MN 10, then SN 56.11, then MN 10 again and SN 12 and Dhp 183."),
            (std::vector<std::string>{"mn10", "sn56.11", "dhp179-196"}));
  EXPECT_TRUE(dv::citedIn(c, "").empty());
}

TEST(References, ParseRange) {
  struct Case {
    std::string col, id;
    bool ok;
    int64_t major, lo, hi;
  } cases[] = {
      {"sn", "sn12.72-81", true, 12, 72, 81}, {"dhp", "dhp179-196", true, -1, 179, 196},
      {"an", "an1.1-10", true, 1, 1, 10},     {"mn", "mn10", false, 0, 0, 0},
      {"sn", "snx.1-2", false, 0, 0, 0},      {"an", "an1.1-x", false, 0, 0, 0},
  };
  // Ids without a dotted part report major as -1, as dhp179-196 does. A single text such as mn10
  // is not a range and is refused.
  for (const auto& k : cases) {
    dv::SuttaRange r;
    ASSERT_EQ(dv::parseRange(k.col, k.id, &r), k.ok) << k.id;
    // The zeros in refused rows are fillers; r is not inspected after a failed parse.
    if (!k.ok) continue;
    EXPECT_EQ(r.major, k.major);
    EXPECT_EQ(r.lo, k.lo);
    EXPECT_EQ(r.hi, k.hi);
  }
}

TEST(Collections, GroupNames) {
  struct Case {
    std::string col, group, want;
  } cases[] = {
      {"dn", "dn-2", "The Great Chapter · DN 14–23"},
      {"thig", "thig-10", "The Elevens"},
      {"thig", "thig-9", "The Nines"},
      {"thag", "thag-21", "The Great Book"},
      {"an", "an-4", "The Fours"},
      {"an", "an-11", "The Elevens"},
      {"sn", "sn-12", "12 · Nidāna · Causation"},
      {"sn", "sn-53", "53 · Jhāna · Absorption"},
      {"sn", "sn-57", "57"},
      {"ud", "ud-5", "5 · Soṇa"},
      {"dhp", "dhp", "The twenty-six chapters"},
      {"iti", "iti-9", "9"},
      {"mn", "odd", "0"},
  };
  // The number in a group id is not always the number in its name: thig-10 is "The Elevens", right
  // after the Nines. Without a known name the bare number is shown, as for sn-57, and an id with
  // no number gives "0".
  for (const auto& k : cases) EXPECT_EQ(dv::groupName(k.col, k.group), k.want) << k.group;
}

TEST(Collections, BuiltInTableOrderWithGroupsInFileOrder) {
  // mn comes first and its groups are interleaved, so the result shows table order for collections
  // and first appearance for groups.
  std::vector<dv::Sutta> s = {sutta("mn1", "mn", "mn-1"), sutta("dn1", "dn", "dn-1"),
                              sutta("mn60", "mn", "mn-2"), sutta("mn2", "mn", "mn-1")};
  auto cols = dv::buildCollections(s);
  ASSERT_EQ(cols.size(), 11u);
  EXPECT_EQ(cols[0].id, "dn");
  EXPECT_EQ(cols[1].id, "mn");
  EXPECT_EQ(cols[1].count, 3);
  ASSERT_EQ(cols[1].groups.size(), 2u);
  EXPECT_EQ(cols[1].groups[0].id, "mn-1");
  EXPECT_EQ(cols[1].groups[0].count, 2);
  EXPECT_EQ(cols[1].groups[1].name, "The Middle Fifty · MN 51–100");
  EXPECT_EQ(cols[10].id, "kp");
  EXPECT_EQ(cols[10].count, 0);
  EXPECT_TRUE(cols[10].groups.empty());
  // An empty group list must serialise as [], not null.
  EXPECT_EQ(dv::Json(cols[10])["groups"], dv::Json::array());
}

TEST(Collections, PeopleSortByGroupThenFileOrder) {
  // The unlisted group comes first here yet must sort last, while "a" and "b" share a group and
  // keep their input order.
  std::vector<dv::Person> p = {dvtest::person("x", "X", {}, "Somewhere else"),
                               dvtest::person("mara", "Māra", {}, "Gods and Māra"),
                               dvtest::person("a", "A", {}, "Senior monks"),
                               dvtest::person("buddha", "The Buddha", {}, "The Buddha"),
                               dvtest::person("b", "B", {}, "Senior monks")};
  std::vector<std::string> ids;
  for (const auto& q : dv::sortedPeople(p)) ids.push_back(q.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"buddha", "a", "b", "mara", "x"}));
}

// Library files given to the loader by the test instead of the program's own.
class FixtureFiles {
 public:
  FixtureFiles() {
    files_["corpus/suttas.json.gz"] = gz(R"([{"id":"mn1","c":"mn","label":"MN 1","title":"Root","g":"mn-1","b":[{"id":"s-b0","kind":"p","text":"x"}]},
      {"id":"dhp1-20","c":"dhp","label":"Dhp 1–20","title":"Pairs","g":"dhp","b":[{"id":"s-b0","kind":"verse","text":"a\nb"}]}])");
    files_["corpus/documents.json.gz"] = gz("[]");
    files_["corpus/people.json"] = R"([{"id":"p","name":"Pe","suttas":["mn1","mn999"]}])";
    files_["corpus/lexicon.json"] =
        R"([{"id":"t","term":"T","match":["tathata"],"suttas":["mn1","zz9"],"related":["t","u","nope"]},{"id":"u","term":"U"}])";
    // The lambda holds this and returns views into files_, so the fixture must outlive every read.
    // Lookup happens per call, so later edits to the map take effect.
    dv::embed::setProvider([this](std::string_view path) -> std::optional<std::string_view> {
      auto it = files_.find(std::string(path));
      if (it == files_.end()) return std::nullopt;
      return std::string_view(it->second);
    });
  }
  // Runs before files_ is destroyed, so no provider is left pointing at a dead map.
  ~FixtureFiles() { dv::embed::setProvider(nullptr); }
  static std::string gz(const std::string& s) {
    std::string out;
    // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
    // returns a value.
    EXPECT_TRUE(corpus_builder::Gzip(s, &out).ok());
    return out;
  }
  std::map<std::string, std::string> files_;
};

TEST(Loading, FiltersUnknownIdsAndIndexesRanges) {
  FixtureFiles f;
  auto r = dv::readCorpus(false);
  ASSERT_TRUE(r) << r.error().message();
  // c refers to the corpus reached through r, so r has to stay in scope.
  const dv::Corpus& c = **r;
  EXPECT_EQ(c.people[0].suttas, (std::vector<std::string>{"mn1"}));
  EXPECT_TRUE(c.people[0].aka.empty());
  EXPECT_EQ(dv::Json(c.people[0])["aka"], dv::Json::array());
  EXPECT_EQ(c.terms[0].suttas, (std::vector<std::string>{"mn1"}));
  // Of "t", "u" and "nope", the term itself and the unknown id are dropped.
  EXPECT_EQ(c.terms[0].related, (std::vector<std::string>{"u"}));
  ASSERT_EQ(c.ranges.at("dhp").size(), 1u);
  EXPECT_EQ(dv::resolve(c, "Dhp 7"), "dhp1-20");
}

TEST(Loading, FailuresNameWhatCouldNotBeRead) {
  struct Case {
    std::string file, content, prefix;
  } cases[] = {
      {"corpus/suttas.json.gz", "not gzip", "the discourses could not be read: "},
      {"corpus/documents.json.gz", "\x1f\x8b damaged", "the guides could not be read: "},
      {"corpus/documents.json.gz", FixtureFiles::gz("{\"not\":\"a list\"}"), "the guides could not be read: "},
      {"corpus/people.json", "[{", "the biographies could not be read: "},
      {"corpus/lexicon.json", "[1]", "the lexicon could not be read: "},
  };
  for (const auto& k : cases) {
    // A fresh fixture per case restores the files the previous case overwrote.
    FixtureFiles f;
    f.files_[k.file] = k.content;
    auto r = dv::readCorpus(false);
    ASSERT_FALSE(r) << k.file;
    // rfind from position 0 is a starts-with test; the rest of the message is left open.
    EXPECT_EQ(r.error().message().rfind(k.prefix, 0), 0u) << r.error().message();
  }
  FixtureFiles f;
  // A missing file is reported by its path, without the "could not be read" prefix.
  f.files_.erase("corpus/people.json");
  auto r = dv::readCorpus(false);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "open corpus/people.json: file does not exist");
}

}  // namespace
