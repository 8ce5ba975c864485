// The user's data: settings, the conversation list, highlights and sits in data.json, and
// one file per conversation under chats/. data.json is read once, on first use, and every
// change is saved at once; a damaged file is set aside and recovered from, and a file that
// cannot be read at all freezes the store so that it is never overwritten.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "app/operations.h"
#include "app/records.h"
#include "platform/error.h"

namespace dv {

// The user-data folder: $DOVAREN_CONFIG_DIR (trimmed) or the configuration folder joined
// with "dovaren". Only found here; the store creates it when it reads or writes.
Result<std::string> configDir();

// The local date and time as 14 digits, a hyphen and 8 random hexadecimal digits.
std::string newID();

class Store {
 public:
  // folder: the user-data folder, created with its parents every time the store uses it.
  // An error (no folder could be found) freezes the store with that error.
  explicit Store(Result<std::string> folder);
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // Calls fn with the data under the store's lock; fn must not keep references.
  void view(const std::function<void(const StoredData&)>& fn);
  // Changes the data under the lock and saves it. The change stays in memory even when the
  // save fails; the save's error is returned.
  Status mutate(const std::function<void(StoredData&)>& fn);
  // The recovery notice not yet shown (then cleared), or empty text.
  std::string recovered();

  Result<Conversation> conversation(const std::string& id);
  // Writes the conversation file, then records its listing in data.json. Returns the
  // listing and the save's error; on an earlier failure an empty listing and the error.
  std::pair<ConversationMeta, Status> putConversation(const Conversation& c);
  Status dropConversation(const std::string& id);

  void registerOperations(Operations& all);

  // Bound operations.
  Settings GetSettings();
  Settings SaveSettings(const Settings& s);
  std::string TakeRecoveryNotice();

 private:
  void load();  // under mu_
  Status save();  // under mu_
  void recover(const std::string& dir, const std::string& damaged);  // under mu_
  // The folder, created with its parents.
  Result<std::string> dir();
  Result<std::string> chatPath(const std::string& id);

  const Result<std::string> folder_;
  std::mutex mu_;
  bool loaded_ = false;
  StoredData data_;
  bool backedUp_ = false;
  std::optional<Error> frozen_;
  std::string recovered_;
};

// Decodes data.json's content; an error means the file is damaged.
Result<StoredData> decodeData(std::string_view bytes);

}  // namespace dv
