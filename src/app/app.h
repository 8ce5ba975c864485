// The application object: it constructs and owns the areas (the user's data, the library;
// later the companion, the engine, narration, voice and the updater), registers their
// operations, starts and stops the process's background work, and emits events.
#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <string>

#include "app/library.h"
#include "app/models.h"
#include "app/operations.h"
#include "app/storage.h"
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
  // Asks the user where to save; empty text when the dialog was cancelled.
  virtual Result<std::string> saveDialog(const std::string& title, const std::string& defaultName) = 0;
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

  Store& store() { return store_; }
  Library& library() { return library_; }

  // The model area (runtimes, jobs, companion setup).
  ModelArea& models() { return *models_; }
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
  std::unique_ptr<Voice> voice_;
  Operations operations_;
};

}  // namespace dv
