// Words as the passage index and its queries see them: folded runs of letters and digits,
// stop words dropped, each stemmed.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/unicode.h"

namespace dv {

// The index terms of a text, in order, repeats included: folded words of letters and
// digits, at least 2 characters long, stop words dropped, each one stemmed.
std::vector<std::string> tokens(std::string_view text);
// Light suffix stripping ("practices" -> "practic", "running" -> "run"), on bytes.
std::string stem(std::string_view word);
void stemInPlace(std::string& word);
// True for the 149 words too common to index or to look for (tested before stemming).
bool isStopWord(std::string_view word);

namespace detail {
// ASCII bytes that continue a word, lower-cased; 0 for separators.
constexpr std::array<char, 128> asciiWordTable() {
  std::array<char, 128> map{};
  for (int c = '0'; c <= '9'; ++c) map[c] = static_cast<char>(c);
  for (int c = 'a'; c <= 'z'; ++c) map[c] = static_cast<char>(c);
  for (int c = 'A'; c <= 'Z'; ++c) map[c] = static_cast<char>(c + 32);
  return map;
}
inline constexpr std::array<char, 128> kAsciiWord = asciiWordTable();

// Decodes the non-ASCII character at text[i] (advancing i) and writes its folded form at
// out when it is a letter or digit; returns the bytes written, 0 when it ends a word.
inline size_t foldedLetterAt(std::string_view text, size_t& i, char* out) {
  size_t next = i;
  uint32_t cp = decodeUtf8(text, next);
  bool valid = next - i > 1;  // a single byte here is invalid UTF-8 and ends the word
  i = next;
  // Quotes, dashes and ellipses (General Punctuation) are frequent and never letters.
  if (!valid || (cp >= 0x2000 && cp <= 0x206F)) return 0;
  uint32_t folded = foldRune(cp);
  return isLetter(folded) || isDigit(folded) ? encodeUtf8(folded, out) : 0;
}
}  // namespace detail

// Calls f(word, characters) for every folded run of letters and digits in text. The
// words are written into buf (reused between calls, so the hot loop never allocates) and
// are valid only during the call.
template <typename F>
void forEachWord(std::string_view text, std::vector<char>& buf, F&& f) {
  // Folding can lengthen a character by half at most (2 bytes -> 3).
  const size_t need = text.size() + text.size() / 2 + 8;
  if (buf.size() < need) buf.resize(need);
  char* const w = buf.data();
  const char* const s = text.data();
  const size_t n = text.size();
  size_t len = 0, extra = 0;  // extra: bytes beyond the first of multi-byte characters
  for (size_t i = 0; i < n;) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      char k = detail::kAsciiWord[c];
      if (k) {  // a run of ASCII letters and digits, the bulk of the text
        do {
          w[len++] = k;
          if (++i == n) break;
          c = static_cast<unsigned char>(s[i]);
          k = c < 0x80 ? detail::kAsciiWord[c] : 0;
        } while (k);
        continue;
      }
      ++i;
    } else if (size_t k = detail::foldedLetterAt(text, i, w + len)) {
      len += k;
      extra += k - 1;
      continue;
    }
    if (len > 0) {
      f(std::string_view(w, len), len - extra);
      len = extra = 0;
    }
  }
  if (len > 0) f(std::string_view(w, len), len - extra);
}

}  // namespace dv
