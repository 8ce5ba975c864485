#include "app/storage.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <random>
#include <thread>

#include "platform/fs.h"
#include "test_util.h"

namespace fsys = std::filesystem;
using dvtest::readText;
using dvtest::writeText;

namespace {

class StoreTest : public ::testing::Test {
 protected:
  dvtest::TempDir dir;
  dvtest::ScopedEnv env{"DOVAREN_CONFIG_DIR", "  " + dir.path() + "\n"};  // trimmed
  std::string data() { return dir / "data.json"; }
  std::vector<std::string> setAside() {
    std::vector<std::string> out;
    for (auto& e : fsys::directory_iterator(dir.path()))
      if (e.path().filename().string().rfind("data.json.bad-", 0) == 0) out.push_back(e.path().string());
    return out;
  }
  static std::string conversationFile(const std::string& id, int turns, int journal) {
    dv::Conversation c{id, "T " + id, "2026-01-01T10:00:00+01:00", "2026-01-02T10:00:00+01:00", {}};
    for (int i = 0; i < turns; ++i) {
      dv::Turn t;
      t.id = id + "-" + std::to_string(i);
      t.mode = i < journal ? "journal" : "ask";
      c.turns.push_back(t);
    }
    return dv::Json(c).dump(2);
  }
};

TEST_F(StoreTest, FreshFolderHasDefaultsAndFirstChangeWritesNoBackup) {
  dv::Store store{dv::configDir()};
  dv::Settings s = store.GetSettings();
  EXPECT_EQ(s.theme, "system");
  EXPECT_EQ(s.fontSize, 17);
  EXPECT_EQ(s.measure, 0);
  EXPECT_FALSE(fsys::exists(data()));
  store.SaveSettings({"dark", 0, 0});
  EXPECT_TRUE(fsys::exists(data()));
  EXPECT_FALSE(fsys::exists(dir / "data.json.bak"));
  EXPECT_EQ(fsys::status(data()).permissions() & fsys::perms::all,
            fsys::perms::owner_read | fsys::perms::owner_write);
  auto back = dv::parseJson(readText(data()));
  ASSERT_TRUE(back);
  EXPECT_EQ((*back)["settings"]["fontSize"], 17);  // 0 is stored as 17
  EXPECT_TRUE((*back)["notes"].is_array());
  EXPECT_EQ(store.TakeRecoveryNotice(), "");
}

TEST_F(StoreTest, SettingsAreNormalised) {
  struct Case {
    std::string stored;
    std::string theme;
    double font;
    int64_t measure;
  } cases[] = {
      {R"({"theme":"blue","fontSize":40,"measure":12})", "system", 28, 40},
      {R"({"theme":"light","fontSize":9,"measure":0})", "light", 13, 0},
      {R"({"theme":"dark","fontSize":0,"measure":500})", "dark", 17, 160},
      {R"({"fontSize":18.5,"measure":-3})", "system", 18.5, 40},
      {R"({})", "system", 17, 0},
  };
  for (const auto& c : cases) {
    dvtest::TempDir d;
    dvtest::ScopedEnv e("DOVAREN_CONFIG_DIR", d.path());
    writeText(d / "data.json", R"({"settings":)" + c.stored + "}");
    dv::Store store{dv::configDir()};
    dv::Settings s = store.GetSettings();
    EXPECT_EQ(s.theme, c.theme) << c.stored;
    EXPECT_EQ(s.fontSize, c.font) << c.stored;
    EXPECT_EQ(s.measure, c.measure) << c.stored;
  }
}

TEST_F(StoreTest, BackupIsWrittenOncePerRunWithTheFileAsFound) {
  std::string original = R"({"settings":{"theme":"light","fontSize":20,"measure":60},"conversations":null})";
  writeText(data(), original);
  dv::Store store{dv::configDir()};
  store.SaveSettings({"dark", 17, 0});
  EXPECT_EQ(readText(dir / "data.json.bak"), original);
  store.SaveSettings({"system", 18, 0});
  EXPECT_EQ(readText(dir / "data.json.bak"), original);
  EXPECT_EQ(dv::parseJson(readText(data())).value()["settings"]["fontSize"], 18);
}

// A highlight is written back exactly as it was read: every key, in the same order (the
// fields the interface sends, then label, title and the times).
TEST_F(StoreTest, HighlightRecordsKeepTheirShape) {
  const std::string note =
      R"({"id":"n1","kind":"doc","textId":"g1","chapter":2,"pos":7,"startBlock":"b3","endBlock":"b4",)"
      R"("startOffset":5,"endOffset":12,"quote":"the quote","explanation":"why it matters","mode":"ask",)"
      R"("thread":[{"mode":"ask","question":"what?","answer":"this."}],"text":"my note","color":"sage",)"
      R"("label":"A Guide","title":"Chapter Two","createdAt":"2026-01-01T10:00:00+01:00",)"
      R"("updatedAt":"2026-01-02T10:00:00+01:00"})";
  writeText(data(), R"({"settings":{"theme":"light","fontSize":20,"measure":60},"notes":[)" + note + "]}");
  dv::Store store{dv::configDir()};
  store.SaveSettings({"dark", 17, 0});
  EXPECT_EQ(dv::parseJson(readText(data())).value()["notes"][0].dump(), note);
}

TEST_F(StoreTest, TruncatedFileIsSetAsideAndTheBackupUsed) {
  writeText(data(), R"({"settings":{"theme":"dark","fontSize":20},"sits":[{"id":"a","min)");
  writeText(dir / "data.json.bak",
            R"({"settings":{"theme":"light","fontSize":21,"measure":0},"sits":[{"id":"s1","day":"2026-01-01","minutes":20}]})");
  dv::Store store{dv::configDir()};
  EXPECT_EQ(store.GetSettings().theme, "light");
  auto aside = setAside();
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(readText(aside[0]).substr(0, 12), R"({"settings":)");
  std::string name = fsys::path(aside[0]).filename().string();
  EXPECT_EQ(name.size(), std::string("data.json.bad-20261215-042414").size());
  EXPECT_EQ(store.TakeRecoveryNotice(),
            "Your data file was damaged. It has been set aside as " + name +
                ", and the copy from when dovaren was last opened is being used instead.");
  EXPECT_EQ(store.TakeRecoveryNotice(), "");
  size_t sits = 0;
  store.view([&](const dv::StoredData& d) { sits = d.sits.size(); });
  EXPECT_EQ(sits, 1u);
  // The backup is not replaced by this run's first save: it is the good copy.
  store.SaveSettings({"dark", 17, 0});
  EXPECT_EQ(dv::parseJson(readText(dir / "data.json.bak")).value()["settings"]["theme"], "light");
}

TEST_F(StoreTest, WithoutAGoodBackupTheConversationListIsRebuilt) {
  writeText(data(), R"({"settings":{"theme":"dark"},"conv)");
  writeText(dir / "data.json.bak", "not json");
  writeText(dir / "chats/20260101100000-aaaaaaaa.json", conversationFile("20260101100000-aaaaaaaa", 3, 2));
  writeText(dir / "chats/20260102100000-bbbbbbbb.json", conversationFile("20260102100000-bbbbbbbb", 1, 0));
  writeText(dir / "chats/20260103100000-cccccccc.json", "{broken");
  writeText(dir / "chats/notes.txt", "ignored");
  dv::Store store{dv::configDir()};
  std::vector<dv::ConversationMeta> list;
  store.view([&](const dv::StoredData& d) { list = d.conversations; });
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].id, "20260101100000-aaaaaaaa");
  EXPECT_EQ(list[0].turns, 3);
  EXPECT_EQ(list[0].journal, 2);
  EXPECT_EQ(list[1].turns, 1);
  EXPECT_EQ(list[1].journal, 0);
  EXPECT_EQ(store.GetSettings().theme, "system");
  std::string name = fsys::path(setAside().at(0)).filename().string();
  EXPECT_EQ(store.TakeRecoveryNotice(),
            "Your data file was damaged and has been set aside as " + name +
                ". Your conversations and journal are all here; highlights, notes and logged sits "
                "from it could not be recovered.");
  EXPECT_EQ(store.TakeRecoveryNotice(), "");
}

TEST_F(StoreTest, UnreadableFileFreezesTheStore) {
  fsys::create_directory(data());  // reading a folder fails, unlike a missing file
  dv::Store store{dv::configDir()};
  std::string notice = store.TakeRecoveryNotice();
  EXPECT_EQ(notice.rfind("your data could not be read, so nothing is being saved: ", 0), 0u) << notice;
  dv::Status st = store.mutate([](dv::StoredData& d) { d.settings.theme = "dark"; });
  EXPECT_FALSE(st);
  EXPECT_EQ(st.message(), notice);
  EXPECT_EQ(store.GetSettings().theme, "system");  // nothing was saved, so nothing changed
  EXPECT_TRUE(fsys::is_directory(data()));
  EXPECT_FALSE(fsys::exists(dir / "data.json.bak"));
}

TEST_F(StoreTest, ConversationFiles) {
  dv::Store store{dv::configDir()};
  for (std::string bad : {"", "a.b", "../x", "a/b", "a\\b", "c:d"}) {
    auto r = store.conversation(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().message(), "that conversation does not exist");
    dv::Conversation c;
    c.id = bad;
    EXPECT_EQ(store.putConversation(c).second.message(), "that conversation does not exist");
    EXPECT_EQ(store.dropConversation(bad).message(), "that conversation does not exist");
  }
  EXPECT_FALSE(fsys::exists(dir / "chats"));  // refused before touching the disk

  EXPECT_EQ(store.conversation("20260101000000-00000000").error().message(),
            "that conversation is no longer here");
  writeText(dir / "chats/x1.json", "[1,2");
  EXPECT_EQ(store.conversation("x1").error().message(), "that conversation could not be read");
  writeText(dir / "chats/x2.json", R"({"id":"x2","turns":[{"id":"t","sources":null}]})");
  auto x2 = store.conversation("x2");
  ASSERT_TRUE(x2);
  ASSERT_EQ(x2->turns.size(), 1u);
  EXPECT_TRUE(x2->turns[0].sources.empty());

  dv::Conversation c{"c1", "First", "2026-01-01T00:00:00Z", "2026-01-01T00:00:00Z", {}};
  c.turns.push_back({"t1", "journal", "sat", "good", {}, "2026-01-01T00:00:00Z", true});
  auto [meta, st] = store.putConversation(c);
  ASSERT_TRUE(st) << st.message();
  EXPECT_EQ(meta.turns, 1);
  EXPECT_EQ(meta.journal, 1);
  c.title = "Renamed";
  store.putConversation(c);
  std::vector<dv::ConversationMeta> list;
  store.view([&](const dv::StoredData& d) { list = d.conversations; });
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].title, "Renamed");
  auto file = dv::parseJson(readText(dir / "chats/c1.json"));
  EXPECT_EQ((*file)["turns"][0]["partial"], true);

  ASSERT_TRUE(store.dropConversation("c1"));
  EXPECT_FALSE(fsys::exists(dir / "chats/c1.json"));
  EXPECT_TRUE(store.dropConversation("c1"));  // already gone is no error
  store.view([&](const dv::StoredData& d) { list = d.conversations; });
  EXPECT_TRUE(list.empty());
}

TEST_F(StoreTest, NewIdsSortByTimeAndAreUnique) {
  std::string a = dv::newID(), b = dv::newID();
  EXPECT_EQ(a.size(), 23u);
  EXPECT_EQ(a[14], '-');
  EXPECT_NE(a, b);
  EXPECT_LE(a.substr(0, 14), b.substr(0, 14));
}

// A folder whose disk has no room left: a small tmpfs filled to the brim where this
// process may mount one, else a file-size limit below what the test writes (writes then
// fail with EFBIG instead of ENOSPC; the store must treat both as a failed write).
class NoRoom {
 public:
  explicit NoRoom(const std::string& folder) : folder_(folder) {
    mounted_ = ::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=256k,mode=0755") == 0;
  }
  ~NoRoom() {
    makeRoom();
    if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
  }
  bool realDisk() const { return mounted_; }
  // From now on nothing more fits: every data block of the tmpfs is taken, or files may
  // not grow beyond a few bytes.
  void fill() {
    if (mounted_) {
      int fd = ::open((folder_ + "/filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      std::string block(4096, 'f');
      while (::write(fd, block.data(), block.size()) > 0) {
      }
      ::close(fd);
    } else {
      oldHandler_ = std::signal(SIGXFSZ, SIG_IGN);
      ::getrlimit(RLIMIT_FSIZE, &old_);
      struct rlimit small = old_;
      small.rlim_cur = 16;
      ::setrlimit(RLIMIT_FSIZE, &small);
      limited_ = true;
    }
  }
  void makeRoom() {
    if (mounted_) ::unlink((folder_ + "/filler").c_str());
    if (limited_) {
      ::setrlimit(RLIMIT_FSIZE, &old_);
      std::signal(SIGXFSZ, oldHandler_);
      limited_ = false;
    }
  }

 private:
  std::string folder_;
  bool mounted_ = false, limited_ = false;
  struct rlimit old_ {};
  void (*oldHandler_)(int) = SIG_DFL;
};

// The damaged file is the only copy of the user's notes and sits: when it cannot be set
// aside, nothing may replace it, and the notice says why nothing is saved.
TEST_F(StoreTest, DamagedFileThatCannotBeSetAsideFreezesTheStore) {
  NoRoom disk(dir.path());
  std::string damaged = R"({"settings":{"theme":"dark"},"notes":[{"id":"n1","text":"my only copy)" + std::string(3000, ' ');
  writeText(data(), damaged);
  writeText(dir / "data.json.bak", R"({"settings":{"theme":"light","fontSize":20,"measure":0}})");
  disk.fill();
  {
    dv::Store store{dv::configDir()};
    std::string notice = store.TakeRecoveryNotice();
    std::string reason = disk.realDisk() ? "the disk is full" : "the file would be larger than this system allows";
    EXPECT_EQ(notice, "your data file is damaged and could not be set aside, so nothing is being saved: " + reason);
    EXPECT_EQ(store.GetSettings().theme, "light");  // the backup is shown, never saved
    EXPECT_FALSE(store.SaveSettings({"system", 17, 0}));
    dv::Status st = store.mutate([](dv::StoredData& d) { d.sits.push_back({}); });
    EXPECT_EQ(st.message(), notice);
    disk.makeRoom();  // room again, still in the same run: the store stays frozen
    EXPECT_FALSE(store.SaveSettings({"system", 17, 0}));
    EXPECT_EQ(readText(data()), damaged);
    EXPECT_TRUE(setAside().empty());
  }
  // The next start has room: the damaged file is set aside first, then saving works.
  dv::Store store{dv::configDir()};
  EXPECT_EQ(store.GetSettings().theme, "light");
  ASSERT_EQ(setAside().size(), 1u);
  EXPECT_EQ(readText(setAside()[0]), damaged);
  EXPECT_TRUE(store.SaveSettings({"system", 17, 0}));
}

// On a full disk, or beyond the file-size limit, a save fails: the caller is told in the
// user's words, memory keeps what the disk holds, and the next start agrees.
TEST_F(StoreTest, FailedSaveIsReportedAndUndone) {
  NoRoom disk(dir.path());
  writeText(data(), R"({"settings":{"theme":"light","fontSize":20,"measure":0},"sits":[{"id":"s1"}]})");
  std::string reason = disk.realDisk() ? "the disk is full" : "the file would be larger than this system allows";
  {
    dv::Store store{dv::configDir()};
    EXPECT_EQ(store.GetSettings().theme, "light");
    disk.fill();
    auto saved = store.SaveSettings({"dark", 25, 0});
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().message(), "your settings could not be saved: " + reason);
    EXPECT_EQ(store.GetSettings().theme, "light");
    EXPECT_EQ(store.GetSettings().fontSize, 20);
    dv::Status st = store.mutate([](dv::StoredData& d) { d.sits.clear(); });
    EXPECT_EQ(st.message(), "your changes could not be saved: " + reason);
    size_t sits = 0;
    store.view([&](const dv::StoredData& d) { sits = d.sits.size(); });
    EXPECT_EQ(sits, 1u);
    dv::Conversation c{"c1", "T", "", "", {}};
    c.turns.push_back({"t1", "ask", std::string(5000, 'q'), "a", {}, "", false});
    EXPECT_EQ(store.putConversation(c).second.message(), "the conversation could not be saved: " + reason);
    disk.makeRoom();
    EXPECT_TRUE(store.SaveSettings({"dark", 25, 0}));  // room again: saving works again
    EXPECT_EQ(store.GetSettings().theme, "dark");
  }
  dv::Store again{dv::configDir()};
  EXPECT_EQ(again.GetSettings().theme, "dark");
  for (auto& e : fsys::directory_iterator(dir.path()))
    EXPECT_NE(e.path().filename().string().rfind(".tmp-", 0), 0u) << e.path();
}

// What a data.json may be besides a good file, and what the store makes of it.
TEST_F(StoreTest, DataFileThatIsNoRegularFileIsRefusedWithoutWaiting) {
  struct Case {
    const char* what;
    std::function<void(const std::string&)> make;
  } cases[] = {
      {"a pipe", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
      {"a link to an endless device", [](const std::string& p) { fsys::create_symlink("/dev/zero", p); }},
      {"a folder", [](const std::string& p) { fsys::create_directory(p); }},
  };
  for (const auto& c : cases) {
    dvtest::TempDir d;
    dvtest::ScopedEnv e("DOVAREN_CONFIG_DIR", d.path());
    c.make(d / "data.json");
    dv::Store store{dv::configDir()};
    std::string notice = store.TakeRecoveryNotice();  // would hang or run out of memory
    EXPECT_EQ(notice.rfind("your data could not be read, so nothing is being saved: ", 0), 0u) << c.what << ": " << notice;
    EXPECT_FALSE(store.SaveSettings({"dark", 17, 0})) << c.what;
    EXPECT_FALSE(fsys::is_regular_file(fsys::symlink_status(d / "data.json"))) << c.what;
  }
}

// A data.json that is a link (into a synchronised folder, say) stays a link: the file it
// leads to receives the saves, and the backup is an ordinary file beside the link.
TEST_F(StoreTest, LinkedDataFileIsWrittenThroughToItsTarget) {
  dvtest::TempDir elsewhere;
  writeText(elsewhere / "mine.json", R"({"settings":{"theme":"light","fontSize":20,"measure":0}})");
  fsys::create_directories(dir.path());
  fsys::create_symlink(elsewhere / "mine.json", data());
  dv::Store store{dv::configDir()};
  EXPECT_EQ(store.GetSettings().theme, "light");
  ASSERT_TRUE(store.SaveSettings({"dark", 20, 0}));
  EXPECT_TRUE(fsys::is_symlink(data()));
  EXPECT_EQ(dv::parseJson(readText(elsewhere / "mine.json")).value()["settings"]["theme"], "dark");
  EXPECT_EQ(dv::parseJson(readText(dir / "data.json.bak")).value()["settings"]["theme"], "light");
  EXPECT_FALSE(fsys::is_symlink(dir / "data.json.bak"));
}

// Temporary files of writes that a crash cut off are removed when the store starts; other
// files that merely look alike are not.
TEST_F(StoreTest, StaleTemporaryFilesAreRemovedAtStart) {
  writeText(dir / ".tmp-0123456789abcdef", "left by a killed save");
  writeText(dir / "chats/.tmp-fedcba9876543210", "left by a killed save");
  writeText(dir / ".tmp-notours", "someone else's");
  writeText(dir / "tmp-0123456789abcdef", "not a temporary name");
  dv::Store store{dv::configDir()};
  store.GetSettings();
  EXPECT_FALSE(fsys::exists(dir / ".tmp-0123456789abcdef"));
  EXPECT_FALSE(fsys::exists(dir / "chats/.tmp-fedcba9876543210"));
  EXPECT_TRUE(fsys::exists(dir / ".tmp-notours"));
  EXPECT_TRUE(fsys::exists(dir / "tmp-0123456789abcdef"));
}

TEST_F(StoreTest, HugeMeasuresClampBeforeTheyBecomeIntegers) {
  struct Case {
    const char* stored;
    int64_t measure;
  } cases[] = {{"1e30", 160}, {"9223372036854775808", 160}, {"18446744073709551615", 160},
               {"-1e30", 40},  {"-9223372036854775809", 40}, {"72.9", 72},
               {"0.4", 0},     {"1e-300", 0},                 {"160", 160}};
  for (const auto& c : cases) {
    auto d = dv::decodeData(std::string(R"({"settings":{"measure":)") + c.stored + "}}");
    ASSERT_TRUE(d) << c.stored;
    EXPECT_EQ(d->settings.measure, c.measure) << c.stored;
  }
}

TEST(AtomicWrite, FailureLeavesTargetAndNoTemporaryFile) {
  dvtest::TempDir dir;
  // Renaming a file over a folder that holds something fails after the data was written.
  fsys::create_directories(dir / "target/inside");
  dv::Status st = dv::fs::writeFileAtomic(dir / "target", "new", 0600);
  EXPECT_FALSE(st);
  EXPECT_TRUE(fsys::is_directory(dir / "target/inside"));
  int entries = 0;
  for (auto& e : fsys::directory_iterator(dir.path())) ++entries, (void)e;
  EXPECT_EQ(entries, 1);

  ASSERT_TRUE(dv::fs::writeFileAtomic(dir / "f", "one", 0640));
  ASSERT_TRUE(dv::fs::writeFileAtomic(dir / "f", "two", 0600));
  EXPECT_EQ(readText(dir / "f"), "two");
  EXPECT_EQ(fsys::status(dir / "f").permissions() & fsys::perms::all,
            fsys::perms::owner_read | fsys::perms::owner_write);
  EXPECT_FALSE(dv::fs::writeFileAtomic(dir / "missing/f", "x", 0600));
}

// A process that saves in a loop is killed at random moments, a thousand times; every
// time, data.json must decode and hold a value that was saved: the last one reported or
// the one being saved. The temporary file a killed save leaves behind must be gone once
// the next run has started.
TEST(CrashSafety, KilledSaverLosesNothingAcknowledgedAndLeavesNoTemporaryFile) {
  dvtest::TempDir dir;
  dvtest::ScopedEnv env("DOVAREN_CONFIG_DIR", dir.path());
  std::mt19937 rng(12345);
  const int kills = 1000;
  int survived = 0, leftovers = 0;
  long lastSeen = 0;
  std::vector<std::string> leftBehind;
  auto temporaries = [&] {
    std::vector<std::string> out;
    for (auto& e : fsys::directory_iterator(dir.path()))
      if (e.path().filename().string().rfind(".tmp-", 0) == 0) out.push_back(e.path().string());
    return out;
  };
  for (int round = 0; round < kills; ++round) {
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    pid_t pid = fork();
    if (pid == 0) {
      dup2(out[1], 1);
      close(out[0]);
      execl(DOVAREN_CRASH_HELPER, "crash_saver", nullptr);
      _exit(127);
    }
    close(out[1]);
    // The kill comes at a random moment once the saver is saving, however slowly it
    // started (under a sanitizer start-up alone takes longer than the whole window).
    std::string printed;
    char buf[4096];
    ssize_t n;
    while (printed.find('\n') == std::string::npos && (n = read(out[0], buf, sizeof buf)) > 0) printed.append(buf, n);
    // This run has started and saved: what earlier kills left behind is gone.
    for (const auto& t : leftBehind) EXPECT_FALSE(fsys::exists(t)) << "round " << round << ": " << t;
    std::this_thread::sleep_for(std::chrono::microseconds(rng() % 12000));
    kill(pid, SIGKILL);
    int status;
    waitpid(pid, &status, 0);
    while ((n = read(out[0], buf, sizeof buf)) > 0) printed.append(buf, n);
    close(out[0]);
    long reported = 0;
    if (!printed.empty()) {
      size_t end = printed.find_last_of('\n');
      size_t start = printed.find_last_of('\n', end == 0 ? 0 : end - 1);
      reported = std::stol(printed.substr(start == std::string::npos ? 0 : start + 1));
    }
    leftBehind = temporaries();
    leftovers += static_cast<int>(leftBehind.size());
    if (!fsys::exists(dir / "data.json")) continue;  // killed before the first save
    auto decoded = dv::decodeData(readText(dir / "data.json"));
    ASSERT_TRUE(decoded) << "round " << round << ": " << decoded.error().message();
    ASSERT_EQ(decoded->sits.size(), 1u);
    long onDisk = decoded->sits[0].minutes;
    // Either the save this round last reported, the one it was making, or (killed before
    // its first save returned) what the previous round left.
    bool saved = onDisk == reported || onDisk == reported + 1 || (reported == 0 && onDisk == lastSeen);
    ASSERT_TRUE(saved) << "round " << round << ": " << onDisk << " on disk, " << reported << " reported";
    lastSeen = onDisk;
    ++survived;
  }
  // The next start, here in this process, clears what the last kill left.
  dv::Store store{dv::configDir()};
  store.GetSettings();
  EXPECT_TRUE(temporaries().empty());
  std::printf("crash safety: %d kills, all decodable with an acknowledged value (last %ld); "
              "%d temporary files left by kills, all removed at the next start\n",
              survived, lastSeen, leftovers);
  EXPECT_GE(survived, kills * 3 / 4);
}

}  // namespace
