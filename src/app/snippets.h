// Shortening texts for display and for prompts. Lengths count characters (code points).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace dv {

// A window of at most n characters (code points) of text near the earliest query word,
// with ellipses where it was cut.
std::string snippetOf(std::string_view text, std::string_view query, size_t n);
// The text shortened to at most n characters (code points), cut at a sentence end in its
// second half or else between words, followed by " …".
std::string clampText(std::string_view text, size_t n);

}  // namespace dv
