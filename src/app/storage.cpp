/*
 * Holds the user's records in memory as one JSON document and writes it back whole after each
 * change, while conversations live in files of their own. view and mutate take the lock, load the
 * data on first use and run the caller's function on it; mutate then saves. Putting or dropping a
 * conversation touches its own file first and then updates the listing through mutate. What load
 * and recover find decides what save may do: frozen_ bars writing, and backedUp_ says whether the
 * backup step is over for this run.
 */
#include "app/storage.h"

#include <algorithm>
#include <vector>

#include "platform/clock.h"
#include "platform/crypto.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/unicode.h"

namespace dv {
namespace {

constexpr mode_t kFileMode = 0600;
constexpr mode_t kDirMode = 0755;

// Builds the conversation list from the files under chats/, in file-name order, for a
// data.json that was lost together with its backup.
std::vector<ConversationMeta> rebuildConversations(const std::string& dir) {
  std::vector<ConversationMeta> out;
  std::string chats = fs::join(dir, "chats");
  auto names = fs::listDir(chats);
  if (!names) return out;
  for (const auto& n : *names) {
    // A name must be longer than the extension itself, so a file called just ".json" (5
    // characters) is passed over. Files that cannot be read or parsed are skipped too, and the
    // rest are still listed.
    if (n.size() <= 5 || n.compare(n.size() - 5, 5, ".json") != 0) continue;
    auto bytes = fs::readFile(fs::join(chats, n));
    if (!bytes) continue;
    auto j = parseJson(*bytes);
    if (!j) continue;
    try {
      Conversation c = j->get<Conversation>();
      if (!c.id.empty()) out.push_back(metaOf(c));
    } catch (const std::exception&) {
    }
  }
  return out;
}

}  // namespace

Result<std::string> configDir() {
  std::string dir(trimSpace(env::get("DOVAREN_CONFIG_DIR").value_or("")));
  if (!dir.empty()) return dir;
  auto base = fs::userConfigDir();
  if (!base) return base.error();
  return fs::join(*base, "dovaren");
}

Store::Store(Result<std::string> folder) : folder_(std::move(folder)) {}

Result<std::string> Store::dir() {
  if (!folder_) return folder_.error();
  if (auto st = fs::makeDirs(*folder_, kDirMode); !st) return st.error();
  return *folder_;
}

void Store::registerOperations(Operations& all) {
  auto ops = all.area(this);
  ops.add("GetSettings", &Store::GetSettings);
  ops.add("SaveSettings", &Store::SaveSettings);
  ops.add("TakeRecoveryNotice", &Store::TakeRecoveryNotice);
}

// The random part tells apart ids made within the same second. With the time in front,
// conversation files named by these ids sort by local creation time.
std::string newID() {
  return localTimeFormat(Clock::get().now(), "%Y%m%d%H%M%S") + "-" + randomHex(4);
}

Result<StoredData> decodeData(std::string_view bytes) {
  auto j = parseJson(bytes);
  if (!j) return j.error();
  if (!j->is_object()) return Error("data.json does not hold an object");
  try {
    StoredData d = j->get<StoredData>();
    // Done here so that settings from data.json and from its backup go through the same
    // normalising.
    d.settings = normaliseSettings(d.settings);
    return d;
  } catch (const std::exception& e) {
    return Error(e.what());
  }
}

void Store::load() {
  if (loaded_) return;
  // Set before any work, so a failed read is not tried again: whatever this first attempt finds
  // holds for the life of the store.
  loaded_ = true;
  data_ = StoredData{};
  auto dir = this->dir();
  if (!dir) {
    frozen_ = dir.error();
    return;
  }
  std::string path = fs::join(*dir, "data.json");
  auto bytes = fs::readFile(path);
  if (!bytes) {
    // No file yet means a first run. The defaults stand and frozen_ stays empty, so the first save
    // creates the file.
    if (bytes.error().code() == ErrorCode::kNotFound) return;
    Error e = Error::wrap("your data could not be read, so nothing is being saved", bytes.error());
    frozen_ = e;
    recovered_ = e.message();
    return;
  }
  if (auto d = decodeData(*bytes)) {
    data_ = std::move(*d);
    return;
  }
  recover(*dir, *bytes);
}

// data.json is damaged: it is set aside, and the data comes from the backup or, failing
// that, the conversation list from the conversation files.
void Store::recover(const std::string& dir, const std::string& damaged) {
  std::string badName = "data.json.bad-" + localTimeFormat(Clock::get().now(), "%Y%m%d-%H%M%S");
  (void)fs::writeFileAtomic(fs::join(dir, badName), damaged, kFileMode);
  if (auto bak = fs::readFile(fs::join(dir, "data.json.bak"))) {
    if (auto d = decodeData(*bak)) {
      data_ = std::move(*d);
      // Makes save() skip its backup step, so the copy just used stays as it is for the rest of
      // this run.
      backedUp_ = true;
      recovered_ = "Your data file was damaged. It has been set aside as " + badName +
                   ", and the copy from when dovaren was last opened is being used instead.";
      return;
    }
  }
  // data_ still holds the defaults set by load(), so apart from this list everything starts
  // afresh.
  data_.conversations = rebuildConversations(dir);
  backedUp_ = true;
  recovered_ = "Your data file was damaged and has been set aside as " + badName +
               ". Your conversations and journal are all here; highlights, notes and logged "
               "sits from it could not be recovered.";
}

Status Store::save() {
  if (frozen_) return *frozen_;
  auto dir = this->dir();
  if (!dir) return dir.error();
  std::string path = fs::join(*dir, "data.json");
  // Only a file that decodes may replace the backup; a damaged one would otherwise push out the
  // last good copy.
  if (!backedUp_) {
    // The backup keeps the file as this run found it, before its first change.
    if (auto cur = fs::readFile(path); cur && decodeData(*cur))
      (void)fs::writeFileAtomic(fs::join(*dir, "data.json.bak"), *cur, kFileMode);
    // Set whether or not a copy was made. On a first run there is nothing to copy, and later saves
    // in that run do not make a backup either.
    backedUp_ = true;
  }
  Json j = data_;
  return fs::writeFileAtomic(path, indented(j), kFileMode);
}

// The mutex is not recursive, so fn must not call view, mutate or recovered on the same store.
void Store::view(const std::function<void(const StoredData&)>& fn) {
  std::lock_guard<std::mutex> lock(mu_);
  load();
  fn(data_);
}

// The save happens with the lock still held, so files are written in the order the changes were
// made.
Status Store::mutate(const std::function<void(StoredData&)>& fn) {
  std::lock_guard<std::mutex> lock(mu_);
  load();
  fn(data_);
  return save();
}

std::string Store::recovered() {
  std::lock_guard<std::mutex> lock(mu_);
  load();
  return std::exchange(recovered_, std::string());
}

Result<std::string> Store::chatPath(const std::string& id) {
  // The id becomes a file name, so one such as "../data" is refused before it can name a path
  // outside chats/. Ids from newID() hold only digits, a hyphen and hexadecimal letters, and pass.
  if (id.empty() || id.find_first_of("/\\.:") != std::string::npos)
    return Error("that conversation does not exist");
  auto dir = this->dir();
  if (!dir) return dir.error();
  std::string chats = fs::join(*dir, "chats");
  if (auto st = fs::makeDirs(chats, kDirMode); !st) return st.error();
  return fs::join(chats, id + ".json");
}

Result<Conversation> Store::conversation(const std::string& id) {
  auto path = chatPath(id);
  if (!path) return path.error();
  auto bytes = fs::readFile(*path);
  if (!bytes) {
    if (bytes.error().code() == ErrorCode::kNotFound)
      return Error("that conversation is no longer here");
    return bytes.error();
  }
  auto j = parseJson(*bytes);
  if (!j || !j->is_object()) return Error("that conversation could not be read");
  try {
    return j->get<Conversation>();
  } catch (const std::exception&) {
    return Error("that conversation could not be read");
  }
}

std::pair<ConversationMeta, Status> Store::putConversation(const Conversation& c) {
  auto path = chatPath(c.id);
  if (!path) return {ConversationMeta{}, path.error()};
  Json j = c;
  // Written before the listing, so a failed write leaves data.json without an entry for a
  // conversation that was never stored.
  if (auto st = fs::writeFileAtomic(*path, indented(j), kFileMode); !st)
    return {ConversationMeta{}, st};
  ConversationMeta meta = metaOf(c);
  Status st = mutate([&](StoredData& d) {
    auto it = std::find_if(d.conversations.begin(), d.conversations.end(),
                           [&](const ConversationMeta& m) { return m.id == c.id; });
    // A known conversation keeps its position in the list; a new one goes to the end.
    if (it != d.conversations.end())
      *it = meta;
    else
      d.conversations.push_back(meta);
  });
  return {meta, st};
}

Status Store::dropConversation(const std::string& id) {
  auto path = chatPath(id);
  if (!path) return path.error();
  // If the file cannot be removed, the listing is left alone and the conversation can still be
  // found.
  if (auto st = fs::removeFile(*path); !st) return st;
  return mutate([&](StoredData& d) {
    d.conversations.erase(std::remove_if(d.conversations.begin(), d.conversations.end(),
                                         [&](const ConversationMeta& m) { return m.id == id; }),
                          d.conversations.end());
  });
}

Settings Store::GetSettings() {
  Settings s;
  view([&](const StoredData& d) { s = d.settings; });
  // Normalised again because default data, used when there is no file, has not passed through
  // decodeData.
  return normaliseSettings(s);
}

Settings Store::SaveSettings(const Settings& in) {
  Settings s = normaliseSettings(in);
  (void)mutate([&](StoredData& d) { d.settings = s; });  // a failed save is not reported
  return s;
}

std::string Store::TakeRecoveryNotice() { return recovered(); }

}  // namespace dv
