// Starting outside programs.
#pragma once

#include <string>
#include <vector>

#include "platform/error.h"

namespace dv {

// Starts a program (looked up on PATH) with arguments and returns without waiting; the
// child is reaped in the background. An error when it could not be started.
Status startDetached(const std::vector<std::string>& argv);

// Hands a file or an address to the desktop's default handler (xdg-open) without waiting.
Status openWithDefault(const std::string& target);

}  // namespace dv
