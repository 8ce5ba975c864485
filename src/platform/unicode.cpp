#include "platform/unicode.h"

#include <utf8proc.h>

namespace dv {

uint32_t decodeUtf8(std::string_view s, size_t& i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) {
    ++i;
    return c;
  }
  int len = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
  if (len == 0 || i + len > s.size()) {
    ++i;
    return c;
  }
  uint32_t cp = c & (0x7F >> len);
  for (int k = 1; k < len; ++k) {
    unsigned char cc = static_cast<unsigned char>(s[i + k]);
    if ((cc & 0xC0) != 0x80) {
      ++i;
      return c;
    }
    cp = (cp << 6) | (cc & 0x3F);
  }
  i += len;
  return cp;
}

size_t encodeUtf8(uint32_t cp, char* out) {
  if (cp < 0x80) {
    out[0] = static_cast<char>(cp);
    return 1;
  }
  if (cp < 0x800) {
    out[0] = static_cast<char>(0xC0 | (cp >> 6));
    out[1] = static_cast<char>(0x80 | (cp & 0x3F));
    return 2;
  }
  if (cp < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (cp >> 12));
    out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (cp & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (cp >> 18));
  out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (cp & 0x3F));
  return 4;
}

void appendUtf8(std::string& out, uint32_t cp) {
  char buf[4];
  out.append(buf, encodeUtf8(cp, buf));
}

uint32_t foldRune(uint32_t cp) {
  if (cp < 0x80) return (cp >= 'A' && cp <= 'Z') ? cp + 32 : cp;
  uint32_t lower = static_cast<uint32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(cp)));
  switch (lower) {
    case 0x0101: case 0x00E1: case 0x00E0: case 0x00E2: case 0x00E4: return 'a';
    case 0x012B: case 0x00EF: return 'i';
    case 0x016B: case 0x00FC: return 'u';
    case 0x1E41: case 0x1E43: return 'm';
    case 0x1E45: case 0x00F1: case 0x1E47: return 'n';
    case 0x1E6D: return 't';
    case 0x1E0D: return 'd';
    case 0x1E37: return 'l';
    case 0x015B: case 0x1E63: return 's';
    case 0x1E5B: return 'r';
    case 0x1E25: return 'h';
    case 0x00E9: case 0x00E8: case 0x00EA: case 0x00EB: return 'e';
    case 0x00F6: return 'o';
    case 0x00E7: return 'c';
    default: return lower;
  }
}

std::string fold(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {  // the common case, kept cheap
      out += static_cast<char>((c >= 'A' && c <= 'Z') ? c + 32 : c);
      ++i;
      continue;
    }
    size_t start = i;
    uint32_t cp = decodeUtf8(text, i);
    if (i - start == 1 && cp >= 0x80) {
      out += text[start];  // an invalid byte stays as it was
      continue;
    }
    appendUtf8(out, foldRune(cp));
  }
  return out;
}

namespace {

int units16(uint32_t cp) { return cp >= 0x10000 ? 2 : 1; }

}  // namespace

std::vector<int32_t> utf16At(std::string_view text) {
  std::vector<int32_t> table(text.size() + 1);
  int32_t u = 0;
  for (size_t i = 0; i < text.size();) {
    size_t start = i;
    uint32_t cp = decodeUtf8(text, i);
    for (size_t k = start; k < i; ++k) table[k] = u;
    u += units16(cp);
  }
  table[text.size()] = u;
  return table;
}

std::string foldMapped(std::string_view text, std::vector<int32_t>* table) {
  std::string out;
  out.reserve(text.size());
  table->clear();
  table->reserve(text.size() + 1);
  int32_t u = 0;
  for (size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {  // most of the library is ASCII: one byte in, one byte out
      out += static_cast<char>((c >= 'A' && c <= 'Z') ? c + 32 : c);
      table->push_back(u++);
      ++i;
      continue;
    }
    size_t start = i;
    uint32_t cp = decodeUtf8(text, i);
    size_t before = out.size();
    if (i - start == 1 && cp >= 0x80)
      out += text[start];
    else
      appendUtf8(out, foldRune(cp));
    for (size_t k = before; k < out.size(); ++k) table->push_back(u);
    u += units16(cp);
  }
  table->push_back(u);
  return out;
}

size_t utf16Length(std::string_view text) {
  size_t n = 0;
  for (size_t i = 0; i < text.size();) n += units16(decodeUtf8(text, i));
  return n;
}

size_t codePoints(std::string_view text) {
  size_t n = 0;
  for (unsigned char c : text)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

size_t byteOffsetOfCodePoint(std::string_view text, size_t index) {
  size_t i = 0;
  for (size_t n = 0; n < index && i < text.size(); ++n) decodeUtf8(text, i);
  return i;
}

bool isLetter(uint32_t cp) {
  if (cp < 0x80) return (cp | 32) >= 'a' && (cp | 32) <= 'z';
  auto cat = utf8proc_category(static_cast<utf8proc_int32_t>(cp));
  return cat == UTF8PROC_CATEGORY_LU || cat == UTF8PROC_CATEGORY_LL || cat == UTF8PROC_CATEGORY_LT ||
         cat == UTF8PROC_CATEGORY_LM || cat == UTF8PROC_CATEGORY_LO;
}

bool isDigit(uint32_t cp) {
  if (cp < 0x80) return cp >= '0' && cp <= '9';
  return utf8proc_category(static_cast<utf8proc_int32_t>(cp)) == UTF8PROC_CATEGORY_ND;
}

bool isSpace(uint32_t cp) {
  if (cp < 0x80) return cp == ' ' || (cp >= 9 && cp <= 13);
  return cp == 0x85 || cp == 0xA0 || cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) ||
         cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x3000;
}

std::string_view trimSpace(std::string_view text) {
  size_t first = text.size(), last = 0;
  for (size_t i = 0; i < text.size();) {
    size_t start = i;
    if (isSpace(decodeUtf8(text, i))) continue;
    if (first == text.size()) first = start;
    last = i;
  }
  return first == text.size() ? std::string_view() : text.substr(first, last - first);
}

}  // namespace dv
