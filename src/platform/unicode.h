// Text helpers. All text is UTF-8; each function says what its lengths count: bytes, code
// points, or UTF-16 code units (the interface's offsets).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace dv {

// Decodes the code point at text[i] and advances i; invalid bytes decode as themselves
// (one byte, value < 256) so that no input is lost.
uint32_t decodeUtf8(std::string_view text, size_t& i);
void appendUtf8(std::string& out, uint32_t cp);
// Writes cp as UTF-8 at out (room for 4 bytes) and returns the number of bytes written; the
// one encoder behind appendUtf8, for loops that fill a buffer of their own.
size_t encodeUtf8(uint32_t cp, char* out);

// Lower-cases (simple one-to-one mapping) and folds the 27 letters with diacritics that the
// library uses to plain letters ("Nibbāna" -> "nibbana"). Never changes the number of
// characters.
std::string fold(std::string_view text);
// The folded form of one code point.
uint32_t foldRune(uint32_t cp);

// For a text of n bytes, n + 1 entries: entry k is the UTF-16 offset of the character that
// byte k belongs to; the last entry is the text's length in UTF-16 code units.
std::vector<int32_t> utf16At(std::string_view text);
// Folds text and builds the same table for the bytes of the folded text, each pointing at
// the UTF-16 offset of the original character it came from.
std::string foldMapped(std::string_view text, std::vector<int32_t>* table);

size_t utf16Length(std::string_view text);
size_t codePoints(std::string_view text);
// The byte offset of the code point with the given index (text.size() when past the end).
size_t byteOffsetOfCodePoint(std::string_view text, size_t index);

// General category tests on code points.
bool isLetter(uint32_t cp);
bool isDigit(uint32_t cp);
bool isSpace(uint32_t cp);

// The text without white space (any Unicode space, ASCII's included) at either end; a view
// into text.
std::string_view trimSpace(std::string_view text);

}  // namespace dv
