// The window lives in a module of its own, dovaren-window.so, that the program loads only
// when it opens the window: GTK, WebKitGTK and the hundred and more libraries they bring
// are then neither linked into the program nor loaded by `dovaren --serve`.
//
// The module is found beside the program or in ../lib/dovaren relative to it, by the
// program's own path (/proc/self/exe), never through the current folder or the
// environment: whoever could choose the path could run code of their own in the program.
// It calls back into the program's own functions (exported from the executable), so the
// two must come from the same build; the entry point checks the version it was built for.
#pragma once

#include <string>
#include <vector>

#include "app/app.h"
#include "shell/bridge.h"

namespace dv {

// What the program hands the module's entry point.
struct WindowModuleCall {
  const char* version;  // the program's DOVAREN_VERSION
  App* app;
  Bridge* bridge;
  std::string* error;  // set on failure, as runWindow does
};

// The module's one entry point: runs the window (runWindow) and returns the exit code.
extern "C" int dovaren_window_run(WindowModuleCall* call);
inline constexpr const char* kWindowEntryPoint = "dovaren_window_run";
inline constexpr const char* kWindowModuleName = "dovaren-window.so";

// Loads the window module and opens the window; returns the process's exit code. On
// failure writes nothing and sets *error (a missing or unusable module included).
int openWindow(App& app, Bridge& bridge, std::string* error);

// Where the window module may be, in the order tried, for the program at exePath.
std::vector<std::string> windowModulePaths(const std::string& exePath);

}  // namespace dv
