/*
 * Finds discourse references in text and turns them into stored ids. One pattern built from the
 * collection table splits a reference into abbreviation, number and optional sub-number; the
 * abbreviation becomes a collection id, and resolveParts looks for an exact id before it tries the
 * stored ranges. Loose input such as "mn10" needs normaliseRef first, because the pattern is
 * case-sensitive.
 */
#include "app/references.h"

#include <re2/re2.h>

#include <algorithm>
#include <charconv>

#include "app/collection_table.h"
#include "app/corpus.h"
#include "platform/unicode.h"

namespace dv {

bool parseInt(std::string_view s, int64_t* out) {
  if (s.empty()) return false;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), *out);
  // The whole text must be used up, so "12a" fails, yet *out may already hold 12 by then. Callers
  // must not rely on *out after false.
  return ec == std::errc() && p == s.data() + s.size();
}

std::string collectionOfAbbrev(const std::string& a) {
  for (const auto& row : kCollectionTable)
    if (row.abbrev == a) return std::string(row.id);
  for (const auto& alias : kAbbrevAliases)
    if (alias.abbrev == a) return std::string(alias.id);
  return "";
}

// For "sn12.72-81" in "sn", head is "12.72" and tail "81", giving major 12, lo 72, hi 81. *out is
// written once everything has parsed, and idx is left for the caller to set.
bool parseRange(const std::string& col, const std::string& id, SuttaRange* out) {
  std::string_view rest = id;
  if (rest.substr(0, col.size()) == col) rest.remove_prefix(col.size());
  size_t hyphen = rest.find('-');
  if (hyphen == std::string_view::npos) return false;
  std::string_view head = rest.substr(0, hyphen), tail = rest.substr(hyphen + 1);
  int64_t major = -1;
  if (size_t dot = head.find('.'); dot != std::string_view::npos) {
    if (!parseInt(head.substr(0, dot), &major)) return false;
    head = head.substr(dot + 1);
  }
  int64_t lo, hi;
  if (!parseInt(head, &lo) || !parseInt(tail, &hi)) return false;
  out->major = major;
  out->lo = lo;
  out->hi = hi;
  return true;
}

std::string resolveParts(const Corpus& c, const std::string& col, const std::string& num, const std::string& sub) {
  std::string candidate = col + num + (sub.empty() ? "" : "." + sub);
  if (c.suttaIdx.count(candidate)) return candidate;
  int64_t a = 0, b = 0;
  // Reset because a failed parse can leave leading digits behind.
  if (!parseInt(num, &a)) a = 0;
  if (!sub.empty() && !parseInt(sub, &b)) b = 0;
  auto it = c.ranges.find(col);
  if (it == c.ranges.end()) return "";
  for (const auto& r : it->second) {
    // A bare number matches just the ranges without a book number. With a sub-number the book must
    // agree: "sn", 12, 75 falls in 72..81 of book 12 and yields that range's id.
    bool hit = sub.empty() ? (r.major == -1 && r.lo <= a && a <= r.hi)
                           : (r.major == a && r.lo <= b && b <= r.hi);
    if (hit) return c.suttas[r.idx].id;
  }
  return "";
}

namespace {

// The abbreviations as the reference pattern tries them: each collection's own, then its
// aliases, in table order.
std::string abbrevAlternation() {
  std::string out;
  for (const auto& row : kCollectionTable) {
    // Abbreviations enter the pattern as they stand, so a table entry must not contain characters
    // special to a regular expression.
    out += (out.empty() ? "" : "|") + std::string(row.abbrev);
    for (const auto& alias : kAbbrevAliases)
      if (alias.id == row.id) out += "|" + std::string(alias.abbrev);
  }
  return out;
}

}  // namespace

const RE2& referencePattern() {
  // Compiled on the first call and never freed, so the reference stays valid until the program
  // ends. "SN 22:59" captures SN, 22 and 59.
  static const RE2* re = new RE2("\\b(" + abbrevAlternation() +
                                 R"()\.?[ \x{00a0}]?(\d{1,4})(?:[.:](\d{1,4}))?)");
  return *re;
}

std::string resolve(const Corpus& c, const std::string& text) {
  std::string t(trimSpace(text));
  std::string abbrev, num, sub;
  // The first match decides: if it names no stored discourse the result is empty, even when a
  // later reference would resolve.
  if (!RE2::PartialMatch(t, referencePattern(), &abbrev, &num, &sub)) return "";
  return resolveParts(c, collectionOfAbbrev(abbrev), num, sub);
}

std::vector<std::string> citedIn(const Corpus& c, const std::string& text) {
  std::vector<std::string> out;
  re2::StringPiece input(text);
  std::string abbrev, num, sub;
  while (RE2::FindAndConsume(&input, referencePattern(), &abbrev, &num, &sub)) {
    std::string id = resolveParts(c, collectionOfAbbrev(abbrev), num, sub);
    // Compares resolved ids, so two references that fall in one stored range are listed once.
    if (!id.empty() && std::find(out.begin(), out.end(), id) == out.end()) out.push_back(id);
  }
  return out;
}

std::string normaliseRef(std::string_view text) {
  std::string_view t = trimSpace(text);
  size_t k = 0;
  while (k < t.size() && ((t[k] >= 'a' && t[k] <= 'z') || (t[k] >= 'A' && t[k] <= 'Z'))) ++k;
  if (k == 0 || k == t.size()) return std::string(t);
  std::string letters(t.substr(0, k));
  // Setting bit 0x20 lowercases ASCII letters, and the scan above let nothing else in.
  for (char& ch : letters) ch = static_cast<char>(ch | 0x20);
  for (const auto& row : kCollectionTable) {
    std::string lower(row.abbrev);
    for (char& ch : lower) ch = static_cast<char>(ch | 0x20);
    if (lower != letters) continue;
    std::string_view rest = t.substr(k);
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '.')) rest.remove_prefix(1);
    // What follows is not checked: "mn foo" becomes "MN foo", and resolving it is left to fail
    // later.
    return std::string(row.abbrev) + " " + std::string(rest);
  }
  return std::string(t);
}

}  // namespace dv
