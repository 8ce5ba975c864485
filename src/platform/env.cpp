#include "platform/env.h"

#include <cstdlib>

namespace dv::env {

std::optional<std::string> get(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}

}  // namespace dv::env
