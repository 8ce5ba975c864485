// The reading operations on the real library that the program carries.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <thread>

#include "app/app.h"
#include "app/marks.h"
#include "test_util.h"

namespace {

class RealLibrary : public ::testing::Test {
 protected:
  dvtest::TempDir dir;
  dvtest::ScopedEnv config{"DOVAREN_CONFIG_DIR", dir.path()};
  std::vector<std::string> opened;  // files handed to the user
  dv::App app{dv::AppOptions{std::nullopt, nullptr, [this](const std::string& path) {
                               opened.push_back(path);
                               return dv::Status::ok();
                             }}};
  dv::Library& lib = app.library();
};

TEST_F(RealLibrary, LoadsOnceForConcurrentCallers) {
  std::vector<std::thread> threads;
  std::vector<const dv::Corpus*> seen(4);
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&, i] { seen[i] = lib.loadCorpus().value().get(); });
  for (auto& t : threads) t.join();
  for (auto* p : seen) EXPECT_EQ(p, seen[0]);
  auto info = lib.GetCorpusInfo();
  ASSERT_TRUE(info);
  EXPECT_GE(info->suttas, 4000);
  EXPECT_EQ(info->people, 75);
}

TEST_F(RealLibrary, CollectionsAndNeighbours) {
  auto cols = lib.ListCollections().value();
  std::vector<std::string> ids;
  for (const auto& c : cols) ids.push_back(c.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"dn", "mn", "sn", "an", "dhp", "ud", "iti", "snp", "thag", "thig", "kp"}));
  EXPECT_EQ(cols[0].count, 34);
  EXPECT_EQ(cols[1].count, 152);
  EXPECT_EQ(cols[1].groups.size(), 3u);
  EXPECT_EQ(cols[2].groups.size(), 56u);

  auto mn10 = lib.GetSutta("mn10").value();
  EXPECT_EQ(mn10.meta.title, "Mindfulness Meditation");
  EXPECT_EQ(mn10.meta.pali, "Satipaṭṭhānasutta");
  EXPECT_EQ(mn10.meta.label, "MN 10");
  EXPECT_EQ(mn10.collection, "Middle Discourses");
  EXPECT_EQ(mn10.groupName, "The First Fifty · MN 1–50");
  EXPECT_EQ(mn10.prev, "mn9");
  EXPECT_EQ(mn10.next, "mn11");
  bool heading = false;
  for (const auto& b : mn10.blocks) heading |= b.kind == "h2";
  EXPECT_TRUE(heading);

  // Navigation stops at the edges of a collection.
  EXPECT_EQ(lib.GetSutta("dn1").value().prev, "");
  EXPECT_EQ(lib.GetSutta("dn34").value().next, "");
  EXPECT_EQ(lib.GetSutta("mn1").value().prev, "");
  EXPECT_EQ(lib.GetSutta("nope").error().message(), "that discourse is not in the library");
  EXPECT_TRUE(lib.ListSuttas("xx").value().empty());
  EXPECT_EQ(lib.ListSuttas("mn").value().size(), 152u);

  auto refs = lib.ResolveCitations({"MN 10", "nonsense", "Dhp 183", "MN 10"}).value();
  ASSERT_EQ(refs.size(), 2u);
  EXPECT_EQ(refs.at("MN 10").id, "mn10");
  EXPECT_EQ(refs.at("Dhp 183").id, "dhp179-196");
}

TEST_F(RealLibrary, PeopleTermsAndErrors) {
  auto people = lib.ListPeople().value();
  ASSERT_EQ(people.size(), 75u);
  EXPECT_EQ(people[0].group, "The Buddha");
  EXPECT_EQ(lib.GetPerson("nobody").error().message(), "there is no biography by that name");
  auto sp = lib.GetPerson("sariputta").value();
  EXPECT_EQ(sp.related.size(), sp.person.suttas.size());
  EXPECT_EQ(lib.GetTerm("nothing").error().message(), "the lexicon has no entry by that name");
  EXPECT_EQ(lib.GetDocument("nothing").error().message(), "that guide is not in the library");
  EXPECT_EQ(lib.OpenOriginal("nothing").message(), "that guide is not in the library");

  auto terms = lib.ListTerms().value();
  const auto& groups = dv::lexiconGroups();
  size_t last = 0;
  for (const auto& t : terms) {
    size_t g = std::find(groups.begin(), groups.end(), t.group) - groups.begin();
    EXPECT_GE(g, last) << t.id;
    last = g;
  }
}

TEST_F(RealLibrary, GuidesAreMarkedOnceAndTheOriginalWrittenOnce) {
  auto docs = lib.ListDocuments().value();
  ASSERT_FALSE(docs.empty());
  EXPECT_GT(docs[0].words, 100);
  auto a = lib.GetDocument(docs[0].id).value();
  auto b = lib.GetDocument(docs[0].id).value();
  EXPECT_EQ(a.get(), b.get());
  bool cite = false;
  for (const auto& ch : a->chapters)
    for (const auto& bl : ch.blocks)
      for (const auto& m : bl.marks) cite |= m.kind == "cite";
  EXPECT_TRUE(cite);

  dvtest::TempDir cache;
  dvtest::ScopedEnv env("XDG_CACHE_HOME", cache.path());
  ASSERT_TRUE(lib.OpenOriginal(docs[0].id));
  std::string path = opened.at(0);
  EXPECT_EQ(path.rfind(cache.path() + "/dovaren/originals/", 0), 0u);
  auto first = std::filesystem::last_write_time(path);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(lib.OpenOriginal(docs[0].id));
  EXPECT_EQ(opened.size(), 2u);
  EXPECT_EQ(std::filesystem::last_write_time(path), first);  // not written again
  dvtest::writeText(path, "changed");
  ASSERT_TRUE(lib.OpenOriginal(docs[0].id));
  EXPECT_EQ(dvtest::readText(path).substr(0, 5), "%PDF-");
}

}  // namespace
