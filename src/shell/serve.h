// Running the program: the window, or --serve (the same server without a window, for a
// browser, for end-to-end tests and for machines without a display).
#pragma once

#include <string>

#include "app/app.h"
#include "shell/bridge.h"

namespace dv {

// The shell host of --serve: events go to the bridge, addresses to the system browser.
class ServeHost : public ShellHost {
 public:
  explicit ServeHost(Bridge& bridge) : bridge_(bridge) {}
  void deliver(const std::string& event, const Json& payload) override;
  Result<std::string> saveDialog(const std::string& title, const std::string& defaultName,
                                 const FileFilter& filter) override;
  bool hasSaveDialog() const override { return false; }
  Status openURL(const std::string& url) override;
  void quit() override;

 private:
  Bridge& bridge_;
};

// Catches SIGINT and SIGTERM for runServe: from now on either one, on whichever thread it
// lands, only asks the server to stop. Call it before the first thread starts.
void catchStopSignals();

// Serves until SIGINT or SIGTERM (or a quit), then runs the shutdown hook. Prints the
// launch address on standard output first.
int runServe(App& app, Bridge& bridge);

// Opens the window; returns the process's exit code. On failure writes nothing and sets
// *error to the window shell's message.
int runWindow(App& app, Bridge& bridge, std::string* error);

}  // namespace dv
