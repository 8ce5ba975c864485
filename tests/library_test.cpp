// The reading operations on the real library that the program carries.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <thread>

#include "app/app.h"
#include "app/marks.h"
#include "platform/embed.h"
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

// A host with a save dialog that answers as the test says.
class DialogHost : public dv::ShellHost {
 public:
  void deliver(const std::string&, const dv::Json&) override {}
  dv::Result<std::string> saveDialog(const std::string& title, const std::string& name, const dv::FileFilter&) override {
    asked = title + "|" + name;
    return answer;
  }
  bool hasSaveDialog() const override { return dialog; }
  dv::Status openURL(const std::string&) override { return {}; }
  void quit() override {}
  dv::Result<std::string> answer = std::string();
  bool dialog = true;
  std::string asked;
};

// When nothing opens PDF files, OpenOriginal says so in the words the interface answers
// with its offer; saving then writes the original whole where the dialog says, and without
// a window the original goes to the browser as a download.
TEST(Originals, NoViewerLeadsToSavingThePdfIntact) {
  dvtest::TempDir dir, cache;
  dvtest::ScopedEnv config("DOVAREN_CONFIG_DIR", dir.path());
  dvtest::ScopedEnv env("XDG_CACHE_HOME", cache.path());
  dv::App app{dv::AppOptions{std::nullopt, nullptr, [](const std::string&) {
                               return dv::Status(dv::Error("xdg-open could not open the file (exit status 3)",
                                                           dv::ErrorCode::kNoHandler));
                             }}};
  dv::Library& lib = app.library();
  auto docs = lib.ListDocuments().value();
  ASSERT_FALSE(docs.empty());
  const std::string id = docs[0].id;
  auto doc = lib.GetDocument(id).value();
  std::string name = std::filesystem::path(doc->file).filename();
  std::string pdf(*dv::embed::file("corpus/pdf/" + name));

  EXPECT_EQ(lib.OpenOriginal(id).message(), dv::kNoPdfViewer);
  EXPECT_EQ(lib.SaveOriginal(id).error().message(), "the window is not ready");
  EXPECT_EQ(lib.SaveOriginal("nothing").error().message(), "that guide is not in the library");

  DialogHost host;
  app.startup(dv::Context::background(), &host);
  auto cancelled = app.call("SaveOriginal", dv::Json::array({id}));
  ASSERT_TRUE(cancelled);
  EXPECT_EQ(*cancelled, "");
  EXPECT_EQ(host.asked, "Save the original PDF|" + name);

  std::string target = dir / "kept/guide.pdf";
  std::filesystem::create_directories(dir / "kept");
  dvtest::writeText(target, "an older file");
  host.answer = target;
  auto saved = lib.SaveOriginal(id);
  ASSERT_TRUE(saved);
  EXPECT_EQ(*saved, target);
  EXPECT_TRUE(dvtest::readText(target) == pdf) << "the PDF is written whole";

  // A place that cannot be written gives the system's words and leaves no temporary file.
  host.answer = dir / "kept/guide.pdf/inside.pdf";
  auto refused = lib.SaveOriginal(id);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message().find("not a directory"), std::string::npos) << refused.error().message();
  for (const auto& e : std::filesystem::directory_iterator(dir / "kept"))
    EXPECT_EQ(e.path().filename(), "guide.pdf");

  host.dialog = false;
  EXPECT_EQ(lib.SaveOriginal(id).error().message(), dv::kNoPdfSaveDialog);
  auto download = app.call("DownloadOriginal", dv::Json::array({id}));
  ASSERT_TRUE(download);
  EXPECT_EQ((*download)["fileName"], name);
  EXPECT_EQ((*download)["type"], "application/pdf");
  EXPECT_TRUE((*download)["data"].get<std::string>() == dv::base64Encode(pdf));
  app.shutdown();
}

TEST(Originals, Base64) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {std::string("\xff\x00\xfe", 3), "/wD+"}};
  for (const auto& [in, out] : cases) EXPECT_EQ(dv::base64Encode(in), out);
}

}  // namespace
