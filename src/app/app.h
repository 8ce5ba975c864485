// The application object: it constructs and owns the areas (the user's data, the library,
// the models and the updater; later the companion, narration and voice), registers their
// operations, starts and stops the process's background work, and emits events.
#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/chat.h"
#include "app/library.h"
#include "app/models.h"
#include "app/narrate.h"
#include "app/operations.h"
#include "app/sits.h"
#include "app/storage.h"
#include "app/study.h"
#include "app/updates.h"
#include "app/voice.h"
#include "platform/context.h"
#include "platform/json.h"

namespace dv {

// What the application needs from the window shell (or from --serve): delivering events,
// the save dialog, the system browser, quitting. The shell implements it; the application
// holds it from start-up.
class ShellHost {
 public:
  virtual ~ShellHost() = default;
  virtual void deliver(const std::string& event, const Json& payload) = 0;
  // Asks the user where to save; empty text when the dialog was cancelled. A filter with
  // patterns is the one kind of file the dialog offers.
  virtual Result<std::string> saveDialog(const std::string& title, const std::string& defaultName,
                                         const FileFilter& filter = {}) = 0;
  // False where there is no window to show a dialog (--serve): files are offered to the
  // browser as downloads instead.
  virtual bool hasSaveDialog() const { return true; }
  virtual Status openURL(const std::string& url) = 0;
  virtual void quit() = 0;
};

// How an App is put together; the defaults are the program's, tests replace parts.
struct AppOptions {
  // The user-data folder; by default found by configDir().
  std::optional<std::string> dataDir;
  // The library's reader; by default the embedded files.
  Library::Reader readLibrary;
  // How a file is shown to the user; by default the desktop's default handler.
  Library::Opener open;
};

class App {
 public:
  explicit App(AppOptions options = {});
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

  // Runs the bound operation of that name with the JSON array of arguments.
  Result<Json> call(const std::string& name, const Json& args) { return operations_.call(name, args); }
  // The largest request that may carry a call of that name, in bytes.
  size_t callBodyLimit(const std::string& name) const { return operations_.bodyLimit(name); }

  Store& store() { return store_; }
  Library& library() { return library_; }

  // The model area (runtimes, jobs, companion setup).
  ModelArea& models() { return *models_; }
  // Sits logged by hand and noticed in journal entries.
  Sits& sits() { return *sits_; }
  // Highlights, notes and explanations.
  Study& study() { return *study_; }

  // The companion: asking, conversations, the journal, sorting.
  Companion& companion() { return *companion_; }
  // Narration: retelling, recording and the recordings.
  Narrator& narrator() { return *narrator_; }
  // The update area (release checks, download, install).
  Updater& updater() { return *updater_; }
  // The voice area (speech recognition set-up and transcription).
  Voice& voice() { return *voice_; }

 private:
  mutable std::mutex mu_;  // guards ctx_, quit_, host_
  Context ctx_ = Context::background();
  CancelFunc quit_;
  ShellHost* host_ = nullptr;
  std::atomic<bool> started_{false};

  // The areas, then the table of their operations.
  Store store_;
  Library library_;
  std::unique_ptr<ModelArea> models_;
  std::unique_ptr<Companion> companion_;
  std::unique_ptr<Sits> sits_;
  std::unique_ptr<Study> study_;
  std::unique_ptr<Narrator> narrator_;
  std::thread sweep_;
  std::unique_ptr<Updater> updater_;
  std::unique_ptr<Voice> voice_;
  Operations operations_;
};

}  // namespace dv
