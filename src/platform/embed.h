// Files linked into the program image (the library, the guide originals, the interface),
// found by their path, as "corpus/lexicon.json" or "frontend/dist/index.html".
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dv::embed {

// The bytes of an embedded file, or nothing when there is no such file.
std::optional<std::string_view> file(std::string_view path);
// Paths of all embedded files under a prefix, sorted.
std::vector<std::string> list(std::string_view prefix);

// Tests replace the embedded files with their own; nullptr restores the program's.
using Provider = std::function<std::optional<std::string_view>(std::string_view)>;
void setProvider(Provider p);

}  // namespace dv::embed
