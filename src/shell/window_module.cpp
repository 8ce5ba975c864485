/*
 * Finds the window module from the program's own path, loads it and hands it the app and the
 * bridge through one C entry point. Control stays in the module until that entry returns, and its
 * result is passed on to the caller. Each failure before that sets *error and returns 1.
 */
#include "shell/window_module.h"

#include <dlfcn.h>
#include <unistd.h>

#include <filesystem>

#include "platform/fs.h"

#ifndef DOVAREN_WINDOW_MODULE_DIR
#define DOVAREN_WINDOW_MODULE_DIR "../lib/dovaren"
#endif

namespace dv {

std::vector<std::string> windowModulePaths(const std::string& exePath) {
  std::string dir = exePath.substr(0, exePath.rfind('/') == std::string::npos ? 0 : exePath.rfind('/'));
  if (dir.empty()) return {};
  // Beside the program in the build folder; in the installed layout under lib/dovaren.
  std::filesystem::path installed = std::filesystem::path(dir) / DOVAREN_WINDOW_MODULE_DIR / kWindowModuleName;
  // With the default folder, "/opt/bin/x" gives a second path under "/opt/bin/../lib/dovaren",
  // normalised to "/opt/lib/dovaren".
  return {dir + "/" + kWindowModuleName, installed.lexically_normal().string()};
}

namespace {

std::string ownPath() {
  char buf[4096];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  // readlink adds no terminating zero, so the length comes from its result. On failure the path is
  // empty, and windowModulePaths then returns no candidates.
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

}  // namespace

int openWindow(App& app, Bridge& bridge, std::string* error) {
  std::vector<std::string> paths = windowModulePaths(ownPath());
  std::string found;
  for (const auto& p : paths) {
    if (fs::exists(p)) {
      found = p;
      break;
    }
  }
  if (found.empty()) {
    *error = "the window module is missing (" + (paths.empty() ? std::string(kWindowModuleName) : paths.back()) +
             "); run dovaren --serve";
    return 1;
  }
  // Kept loaded for the life of the process: GTK and WebKit do not expect to be unloaded.
  void* module = ::dlopen(found.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!module) {
    const char* why = ::dlerror();
    *error = "the window module could not be loaded (" + std::string(why ? why : found) + "); run dovaren --serve";
    return 1;
  }
  auto entry = reinterpret_cast<int (*)(WindowModuleCall*)>(::dlsym(module, kWindowEntryPoint));
  if (!entry) {
    *error = "the window module " + found + " has no entry point; run dovaren --serve";
    return 1;
  }
  WindowModuleCall call{DOVAREN_VERSION, &app, &bridge, error};
  return entry(&call);
}

}  // namespace dv
