// Handing a verified package to the system's installer, and starting the program again
// once it is installed. On Linux the package is a .deb and the installer is apt-get, run
// with the user's consent through polkit's pkexec, which asks for the password in a window.
#pragma once

#include <string>
#include <vector>

#include "platform/context.h"
#include "platform/error.h"

namespace halvorine::update {

// The command the package's path is appended to: pkexec, then apt-get install -y.
std::vector<std::string> defaultInstallCommand();

// True when a permission prompt can be shown: there is a display and the command's first
// program (pkexec) is on the search path. Otherwise the user installs the file by hand.
bool graphicalAuthorisation(const std::vector<std::string>& command);

// The command a person types to install the file from a terminal, the path quoted.
std::string manualInstallCommand(const std::string& path);

// Runs command + path and waits for it. Errors:
//  - the user declined the prompt (pkexec's exit status 126): "the installer was not
//    allowed to run — nothing was changed";
//  - no way to ask (the program is missing, or pkexec found no authentication agent, its
//    exit status 127): ErrorCode::kNotFound with "there is no way to ask for permission to
//    install here";
//  - anything else: "the installer could not be started: ..." or "the installer failed: ...".
// When ctx ends first its error is returned; the installer is left to finish on its own, as
// stopping a package manager midway would leave the system worse off.
dv::Status launch(const dv::Context& ctx, const std::string& path,
                  const std::vector<std::string>& command);

// Asks for the program to be started again once its window or server has shut down;
// restartIfRequested (called by the process entry after shutdown) replaces the process
// with the program now installed at the same path, with the same arguments.
void requestRestart();
bool restartRequested();
// Returns only when no restart was asked for or exec failed (the error then).
dv::Status restartIfRequested(char** argv);

}  // namespace halvorine::update
