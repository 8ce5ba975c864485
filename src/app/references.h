// Discourse references as readers and the books write them ("MN 10", "SN 22.59",
// "Dhp 183"), turned into the ids of the stored discourses, ranges included.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace re2 {
class RE2;
}

namespace dv {

struct Corpus;

// A stored range of short discourses, as "sn12.72-81": major is the book number before the
// dot (-1 when the id has none), lo..hi the numbers covered.
struct SuttaRange {
  int64_t major = -1, lo = 0, hi = 0;
  size_t idx = 0;
};

// Reads a whole decimal integer; false when the text is not one.
bool parseInt(std::string_view text, int64_t* out);

// Reads a discourse id of collection col as a range; false when it is not one.
bool parseRange(const std::string& col, const std::string& id, SuttaRange* out);
// The stored discourse that holds collection col, number num and sub-number sub (may be
// empty), or empty text.
std::string resolveParts(const Corpus& c, const std::string& col, const std::string& num,
                         const std::string& sub);
// The discourse of the first reference in a text, or empty text.
std::string resolve(const Corpus& c, const std::string& text);
// The distinct discourses a text cites, in order of first citation.
std::vector<std::string> citedIn(const Corpus& c, const std::string& text);

// The compiled discourse-reference pattern ("MN 10", "SN 22.59", "Dhp 183"), made from the
// collection table.
const re2::RE2& referencePattern();
// Collection id of an abbreviation as written in a reference ("Snp" and "Sn" -> "snp").
std::string collectionOfAbbrev(const std::string& abbrev);
// A loose reference ("mn10", "Mn.10", "thag 1.1") in the form reference resolution
// accepts ("MN 10", "Thag 1.1"); any other text comes back trimmed.
std::string normaliseRef(std::string_view text);

}  // namespace dv
