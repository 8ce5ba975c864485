#pragma once

#include <string>
#include <string_view>

#include "platform/error.h"

namespace dv {

// Decompresses a whole gzip stream held in memory.
Result<std::string> gunzip(std::string_view data);

}  // namespace dv
