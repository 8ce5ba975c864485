// The library's authored content as shipped: the lexicon, the biographies and the ties
// between people that the interface draws.
#include <gtest/gtest.h>

#include <set>

#include "app/corpus.h"
#include "app/library.h"
#include "app/marks.h"
#include "platform/embed.h"
#include "platform/unicode.h"
#include "test_util.h"

namespace {

const dv::Corpus& library() { return *dv::loadCorpus().value(); }

dv::Json rawFile(const std::string& path) {
  auto bytes = dv::embed::file(path);
  EXPECT_TRUE(bytes) << path;
  return dv::Json::parse(bytes ? *bytes : std::string_view("[]"));
}

TEST(Content, Lexicon) {
  const dv::Corpus& c = library();
  dv::Json raw = rawFile("corpus/lexicon.json");
  ASSERT_EQ(raw.size(), 154u);
  std::set<std::string> ids, groupsSeen;
  for (const auto& t : raw) ids.insert(t["id"].get<std::string>());
  EXPECT_EQ(ids.size(), 154u);
  const auto& groups = dv::lexiconGroups();
  for (const auto& t : raw) {
    std::string id = t["id"];
    std::string group = t["group"];
    EXPECT_NE(std::find(groups.begin(), groups.end(), group), groups.end()) << id;
    groupsSeen.insert(group);
    for (const auto& f : {"term", "gloss", "short", "long"}) EXPECT_FALSE(t[f].get<std::string>().empty()) << id << " " << f;
    ASSERT_TRUE(t["match"].is_array()) << id;
    EXPECT_FALSE(t["match"].empty()) << id;
    for (const auto& p : t["match"]) EXPECT_GT(dv::matchKey(p.get<std::string>()).size(), 3u) << id << ": " << p;
    for (const auto& s : t["suttas"]) EXPECT_TRUE(c.suttaIdx.count(s.get<std::string>())) << id << ": " << s;
    for (const auto& r : t["related"]) {
      EXPECT_TRUE(ids.count(r.get<std::string>())) << id << ": " << r;
      EXPECT_NE(r.get<std::string>(), id);
    }
  }
  EXPECT_EQ(groupsSeen.size(), groups.size());
  // Each entry is reachable by its own match phrases.
  for (size_t i = 0; i < c.terms.size(); ++i) {
    auto found = dv::termsIn(c, c.terms[i].match.at(0));
    ASSERT_FALSE(found.empty()) << c.terms[i].id;
    EXPECT_EQ(found[0], i) << c.terms[i].id;
  }
}

TEST(Content, Biographies) {
  const dv::Corpus& c = library();
  dv::Json raw = rawFile("corpus/people.json");
  ASSERT_EQ(raw.size(), 75u);
  const std::vector<std::string> groups = {"The Buddha", "Family", "Teachers before awakening", "Senior monks",
                                           "Senior nuns", "Lay followers", "Kings and patrons",
                                           "Wanderers, brahmins and rivals", "Gods and Māra"};
  std::set<std::string> ids, groupsSeen;
  for (const auto& p : raw) {
    std::string id = p["id"];
    EXPECT_TRUE(ids.insert(id).second) << "duplicate " << id;
    EXPECT_TRUE(p["aka"].is_array()) << id;
    std::string group = p["group"];
    EXPECT_NE(std::find(groups.begin(), groups.end(), group), groups.end()) << id;
    groupsSeen.insert(group);
    EXPECT_FALSE(p["suttas"].empty()) << id;
    for (const auto& s : p["suttas"]) EXPECT_TRUE(c.suttaIdx.count(s.get<std::string>())) << id << ": " << s;
    for (const auto& ref : dv::citedIn(c, p["body"].get<std::string>())) EXPECT_FALSE(ref.empty());
  }
  EXPECT_EQ(groupsSeen.size(), groups.size());
  // Everyone is found by every one of their names in a question.
  for (size_t i = 0; i < c.people.size(); ++i) {
    const dv::Person& p = c.people[i];
    std::vector<std::string> names = p.aka;
    names.push_back(p.name);
    for (const auto& n : names) {
      auto found = dv::namedPeople(c, "Tell me about " + n + ".");
      EXPECT_NE(std::find(found.begin(), found.end(), i), found.end()) << p.id << " by " << n;
    }
  }
  // Ordinary prose about practice names nobody.
  std::string prose =
      "When you sit, let the breath come and go. Notice feelings as pleasant, painful or neutral; notice "
      "the mind when it is restless or calm. Mindfulness of the body, of feeling, of mind and of principles "
      "is the path to purity. Greed, hate and delusion fade with practice. The teacher said the mind is "
      "radiant, corrupted by passing defilements. Ethics, immersion and wisdom support each other.";
  std::vector<std::string> named;
  for (size_t i : dv::namedPeople(c, prose)) named.push_back(c.people[i].id);
  EXPECT_TRUE(named.empty()) << named.at(0);
}

TEST(Content, TiesBetweenPeople) {
  const dv::Corpus& c = library();
  auto ties = dv::parseJson(dvtest::readText(std::string(DOVAREN_TEST_DIR) + "/../frontend/src/data/ties.json"));
  ASSERT_TRUE(ties);
  const dv::Json& t = *ties;
  std::vector<std::string> kinds;
  for (const auto& k : t["kinds"]) kinds.push_back(k["id"]);
  EXPECT_EQ(kinds, (std::vector<std::string>{"kin", "teaching", "companions", "support", "opposition", "meeting"}));
  auto known = [&](const dv::Json& kind) { return std::find(kinds.begin(), kinds.end(), kind.get<std::string>()) != kinds.end(); };
  std::set<std::string> withBuddha;
  for (const auto& b : t["buddha"]) {
    std::string id = b["person"];
    EXPECT_TRUE(c.personIdx.count(id)) << id;
    EXPECT_NE(id, "buddha");
    EXPECT_TRUE(known(b["kind"])) << id;
    EXPECT_TRUE(withBuddha.insert(id).second) << "twice: " << id;
  }
  EXPECT_EQ(withBuddha.size(), 74u);
  ASSERT_EQ(t["ties"].size(), 80u);
  std::set<std::pair<std::string, std::string>> pairs;
  for (const auto& tie : t["ties"]) {
    std::string a = tie["a"], b = tie["b"];
    EXPECT_TRUE(c.personIdx.count(a)) << a;
    EXPECT_TRUE(c.personIdx.count(b)) << b;
    EXPECT_NE(a, b);
    EXPECT_TRUE(known(tie["kind"])) << a << "-" << b;
    EXPECT_TRUE(pairs.insert(std::minmax(a, b)).second) << "twice: " << a << "-" << b;
    for (const auto& s : tie["sources"]) EXPECT_TRUE(c.suttaIdx.count(s.get<std::string>())) << s;
    EXPECT_FALSE(tie["note"].get<std::string>().empty());
  }
  for (const auto& [id, name] : t["short"].items()) EXPECT_TRUE(c.personIdx.count(id)) << id;
}

}  // namespace
