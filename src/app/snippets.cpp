#include "app/snippets.h"

#include <algorithm>
#include <vector>

#include "app/tokens.h"
#include "platform/unicode.h"

namespace dv {
namespace {

// Runs of white space become one space; the ends are trimmed.
std::string collapseSpace(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool pending = false;
  for (size_t i = 0; i < text.size();) {
    size_t start = i;
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80 && c != ' ' && (c < 9 || c > 13)) {  // the common case: a visible ASCII byte
      if (pending) out += ' ';
      pending = false;
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    uint32_t cp = decodeUtf8(text, i);
    if (isSpace(cp)) {
      pending = !out.empty();
      continue;
    }
    if (pending) out += ' ';
    pending = false;
    out.append(text.substr(start, i - start));
  }
  return out;
}

bool isLetterOrDigit(uint32_t cp) { return isLetter(cp) || isDigit(cp); }

// The word without leading and trailing characters that are neither letters nor digits.
std::string_view trimToWord(std::string_view w) {
  size_t first = w.size(), last = 0;
  for (size_t i = 0; i < w.size();) {
    size_t start = i;
    if (!isLetterOrDigit(decodeUtf8(w, i))) continue;
    if (first == w.size()) first = start;
    last = i;
  }
  return first == w.size() ? std::string_view() : w.substr(first, last - first);
}

// The query's words worth placing a snippet by: folded, longer than 3 bytes, not stop words.
std::vector<std::string> snippetWords(std::string_view query) {
  std::vector<std::string> out;
  std::string folded = fold(query);
  std::string_view q = folded;
  size_t i = 0;
  while (i < q.size()) {
    size_t start = i;
    while (i < q.size()) {  // find the end of this word
      size_t at = i;
      if (isSpace(decodeUtf8(q, i))) {
        i = at;
        break;
      }
    }
    std::string_view w = trimToWord(q.substr(start, i - start));
    if (w.size() > 3 && !isStopWord(w)) out.emplace_back(w);
    while (i < q.size()) {  // skip the white space after it
      size_t at = i;
      if (!isSpace(decodeUtf8(q, i))) {
        i = at;
        break;
      }
    }
  }
  return out;
}

}  // namespace

std::string snippetOf(std::string_view text, std::string_view query, size_t n) {
  std::string t = collapseSpace(text);
  if (t.size() <= n) return t;
  std::string folded = fold(t);  // same characters as t, so character offsets carry over
  size_t found = std::string::npos;
  for (const auto& w : snippetWords(query)) {
    size_t pos = folded.find(w);
    if (pos != std::string::npos) found = std::min(found, codePoints(std::string_view(folded).substr(0, pos)));
  }
  std::vector<size_t> at;  // byte offset of each character, then the end
  at.reserve(t.size() + 1);
  for (size_t i = 0; i < t.size(); ++i)
    if ((static_cast<unsigned char>(t[i]) & 0xC0) != 0x80) at.push_back(i);
  at.push_back(t.size());
  const size_t len = at.size() - 1;
  if (len <= n) return t;

  size_t s = found == std::string::npos ? 0 : (found > n / 3 ? found - n / 3 : 0);
  if (s + n > len) s = len - n;
  auto spaceBefore = [&](size_t k) { return t[at[k - 1]] == ' '; };
  if (s > 0) {
    size_t from = s;
    while (s < len && !spaceBefore(s)) ++s;
    if (s == len) s = from;  // no word boundary ahead: cut inside the word, not to nothing
  }
  size_t e = std::min(s + n, len);
  if (e < len) {
    size_t to = e;
    while (e > s && !spaceBefore(e)) --e;
    if (e == s) e = to;  // one word longer than the window: cut it rather than show nothing
  }
  std::string out = s > 0 ? "… " : "";
  out += trimSpace(std::string_view(t).substr(at[s], at[e] - at[s]));
  if (e < len) out += " …";
  return out;
}

std::string clampText(std::string_view text, size_t n) {
  std::string_view t = trimSpace(text);
  if (codePoints(t) <= n) return std::string(t);
  std::string_view cut = t.substr(0, byteOffsetOfCodePoint(t, n));
  size_t end = std::string_view::npos;  // byte just after the last sentence end
  size_t endAt = 0;
  for (size_t i = 0; i < cut.size();) {
    size_t start = i;
    uint32_t cp = decodeUtf8(cut, i);
    if (cp == '.' || cp == '!' || cp == '?' || cp == '\n' || cp == 0x201D) {
      endAt = start;
      end = i;
    }
  }
  if (end != std::string_view::npos && endAt > cut.size() / 2) {
    cut = cut.substr(0, end);
  } else if (size_t sp = cut.rfind(' '); sp != std::string_view::npos && sp > 0) {
    cut = cut.substr(0, sp);
  }
  return std::string(trimSpace(cut)) + " …";
}

}  // namespace dv
