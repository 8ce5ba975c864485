// The process's environment, read in one place.
#pragma once

#include <optional>
#include <string>

namespace dv::env {

// The value of an environment variable, or nothing when it is not set.
std::optional<std::string> get(const char* name);

}  // namespace dv::env
