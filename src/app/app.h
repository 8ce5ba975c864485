// The application object: the one object whose operations the interface calls, the
// start-up and shutdown of the process's background work, and the event emitter.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "app/library.h"
#include "app/records.h"
#include "app/storage.h"
#include "platform/context.h"
#include "platform/json.h"

namespace dv {

class Updates;

// What the application needs from the window shell (or from --serve): delivering events,
// the save dialog, the system browser, quitting.
class ShellHost {
 public:
  virtual ~ShellHost() = default;
  virtual void deliver(const std::string& event, const Json& payload) = 0;
  // Asks the user where to save; empty text when the dialog was cancelled.
  virtual Result<std::string> saveDialog(const std::string& title, const std::string& defaultName) = 0;
  virtual Status openURL(const std::string& url) = 0;
  virtual void quit() = 0;
};

class App {
 public:
  App();
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // Called by the shell with its start-up token before the interface loads.
  void startup(const Context& shellCtx, ShellHost* host);
  // Called by the shell when the window closes.
  void shutdown();

  // Pushes one event to the interface; dropped before start-up. Safe from any thread.
  void emit(const std::string& name, const Json& payload);

  // The application token once start-up has run; until then a token never cancelled.
  Context baseCtx() const;
  Context updateCtx() const;

  Store& store() { return store_; }
  // --- updates: the area object of the update operations (app/updates.h).
  Updates& updates() { return *updates_; }

  // Bound operations.
  Settings GetSettings() { return store_.GetSettings(); }
  Settings SaveSettings(const Settings& s) { return store_.SaveSettings(s); }
  std::string TakeRecoveryNotice() { return store_.TakeRecoveryNotice(); }

  Result<CorpusInfo> GetCorpusInfo();
  Result<std::vector<Collection>> ListCollections();
  Result<std::vector<SuttaMeta>> ListSuttas(const std::string& col);
  Result<SuttaView> GetSutta(const std::string& id);
  Result<std::map<std::string, SuttaMeta>> ResolveCitations(const std::vector<std::string>& refs);
  Result<std::vector<DocMeta>> ListDocuments();
  Result<std::shared_ptr<const Document>> GetDocument(const std::string& id);
  Status OpenOriginal(const std::string& id);
  Result<std::vector<Person>> ListPeople();
  Result<PersonView> GetPerson(const std::string& id);
  Result<std::vector<TermMeta>> ListTerms();
  Result<TermView> GetTerm(const std::string& id);

  // How a file is shown to the user (the desktop's default handler); tests replace it.
  void setOpener(std::function<Status(const std::string&)> f) { opener_ = std::move(f); }

 private:
  mutable std::mutex mu_;  // guards ctx_, quit_, host_, started_
  Context ctx_ = Context::background();
  CancelFunc quit_;
  Store store_;
  ShellHost* host_ = nullptr;
  std::atomic<bool> started_{false};
  std::function<Status(const std::string&)> opener_;
  std::unique_ptr<Updates> updates_;  // --- updates
};

// The table of operations the interface may call: name -> handler taking the JSON array of
// arguments and returning the JSON result or an error in the system's words.
using Operation = std::function<Result<Json>(App&, const Json& args)>;
const std::vector<std::pair<std::string, Operation>>& operations();
// Runs one operation by name; unknown names and malformed arguments give clear errors.
Result<Json> callOperation(App& app, const std::string& name, const Json& args);

}  // namespace dv
