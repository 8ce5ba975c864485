#include "app/quotes.h"

#include <re2/re2.h>

#include <algorithm>
#include <cctype>
#include <map>

#include "app/references.h"
#include "app/tokens.h"
#include "platform/unicode.h"

namespace dv {
namespace {

constexpr size_t kMinQuoteWords = 4;
// An ellipsis may stand for at most this many words of the discourse. Translations and
// answers elide a clause or a stock passage; a larger gap would let unrelated phrases of
// a long discourse be stitched into a quotation it never makes.
constexpr size_t kMaxSkippedWords = 150;

std::vector<std::string> wordsOf(std::string_view text) {
  std::vector<std::string> out;
  std::vector<char> buf;
  forEachWord(text, buf, [&](std::string_view w, size_t) { out.emplace_back(w); });
  return out;
}

// The quote's runs of words between ellipses ("..." or "…"); empty runs are dropped.
std::vector<std::vector<std::string>> segmentsOf(std::string_view quote) {
  std::vector<std::vector<std::string>> out;
  size_t from = 0;
  auto flush = [&](size_t to) {
    auto w = wordsOf(quote.substr(from, to - from));
    if (!w.empty()) out.push_back(std::move(w));
  };
  for (size_t i = 0; i < quote.size();) {
    if (quote.compare(i, 3, "...") == 0) {
      flush(i);
      i += 3;
    } else if (quote.compare(i, 3, "\u2026") == 0) {
      flush(i);
      i += 3;
    } else {
      ++i;
      continue;
    }
    from = i;
  }
  flush(quote.size());
  return out;
}

// The folded words of a discourse or a guide chapter, each with the block it is in.
struct TextWords {
  std::vector<std::string> words;
  std::vector<size_t> block;
};

TextWords textWords(const std::vector<Block>& blocks) {
  TextWords d;
  std::vector<char> buf;
  for (size_t b = 0; b < blocks.size(); ++b)
    forEachWord(blocks[b].text, buf, [&](std::string_view w, size_t) {
      d.words.emplace_back(w);
      d.block.push_back(b);
    });
  return d;
}

bool runAt(const std::vector<std::string>& words, size_t at, const std::vector<std::string>& run) {
  if (at + run.size() > words.size()) return false;
  return std::equal(run.begin(), run.end(), words.begin() + at);
}

// Whether segments [k..] occur in order from position `from`, each within the allowed gap
// of the one before (the first anywhere).
bool matchFrom(const std::vector<std::string>& words, const std::vector<std::vector<std::string>>& segs, size_t k,
               size_t from, bool anywhere, size_t* start) {
  if (k == segs.size()) return true;
  size_t last = anywhere ? words.size() : std::min(words.size(), from + kMaxSkippedWords + 1);
  for (size_t at = from; at < last; ++at) {
    if (!runAt(words, at, segs[k])) continue;
    if (matchFrom(words, segs, k + 1, at + segs[k].size(), false, start)) {
      if (k == 0) *start = at;
      return true;
    }
  }
  return false;
}

// Whether the quote occurs in the text; gives the position of the block where it begins.
bool findIn(const TextWords& d, std::string_view quote, size_t* block) {
  auto segs = segmentsOf(quote);
  if (segs.empty()) return false;
  size_t start = 0;
  if (!matchFrom(d.words, segs, 0, 0, true, &start)) return false;
  *block = d.block[start];
  return true;
}

size_t wordCount(std::string_view text) {
  size_t n = 0;
  std::vector<char> buf;
  forEachWord(text, buf, [&](std::string_view, size_t) { ++n; });
  return n;
}

// Separators that may sit between quoted words and the reference after them, or open a
// line that gives the reference: spaces, brackets, emphasis marks, dashes, quotation marks.
size_t punctAt(std::string_view text, size_t i) {
  for (std::string_view p : {"\u2014", "\u2013", "\u201c", "\u201d"})
    if (text.compare(i, p.size(), p) == 0) return p.size();
  return std::string_view(" \t([*_-\"").find(text[i]) != std::string_view::npos ? 1 : 0;
}

bool onlyPunct(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    size_t n = punctAt(text, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

// The text without the separators at its end, as "words (" or "words —".
std::string trimTail(std::string text) {
  for (bool cut = true; cut && !text.empty();) {
    cut = false;
    for (size_t len : {size_t{1}, size_t{3}}) {
      if (text.size() < len) continue;
      size_t at = text.size() - len;
      if (punctAt(text, at) == len) {
        text.resize(at);
        cut = true;
        break;
      }
    }
  }
  return std::string(trimSpace(text));
}

std::string piece(const re2::StringPiece& m) { return m.data() ? std::string(m.data(), m.size()) : std::string(); }

struct Span {
  size_t from = 0, to = 0;  // byte offsets in the answer
};

// A discourse reference, or a guide citation (guide set; docId and chapter when the library
// holds the chapter it names, else "" and -1).
struct Ref {
  Span at;
  std::string label;
  std::string suttaId;
  bool guide = false;
  std::string docId;
  int chapter = -1;
};

struct Quote {
  Span at;
  std::string text;
  bool block = false;  // a whole block quotation, without quotation marks of its own
};

// The text with block-quote markers at line starts removed and lines joined by spaces.
std::string unquoteLines(std::string_view text) {
  std::string out;
  size_t i = 0;
  while (i <= text.size()) {
    size_t end = text.find('\n', i);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(i, end - i);
    std::string_view t = trimSpace(line);
    if (!t.empty() && t.front() == '>') line = t.substr(1);
    line = trimSpace(line);
    if (!line.empty()) {
      if (!out.empty()) out += ' ';
      out.append(line);
    }
    i = end + 1;
  }
  return out;
}

// Paragraphs: runs of lines that are not blank.
std::vector<Span> paragraphs(std::string_view text) {
  std::vector<Span> out;
  size_t i = 0;
  bool open = false;
  Span cur;
  while (i <= text.size()) {
    size_t end = text.find('\n', i);
    if (end == std::string_view::npos) end = text.size();
    bool blankLine = trimSpace(text.substr(i, end - i)).empty();
    if (!blankLine && !open) {
      cur.from = i;
      open = true;
    }
    if (!blankLine) cur.to = end;
    if (blankLine && open) {
      out.push_back(cur);
      open = false;
    }
    i = end + 1;
  }
  if (open) out.push_back(cur);
  return out;
}

std::vector<Ref> refsIn(const Corpus& c, std::string_view text, size_t base) {
  std::vector<Ref> out;
  re2::StringPiece input(text.data(), text.size());
  re2::StringPiece m[4];
  size_t pos = 0;
  while (pos < text.size() &&
         referencePattern().Match(input, pos, text.size(), RE2::UNANCHORED, m, 4)) {
    Ref r;
    r.at = {base + static_cast<size_t>(m[0].data() - text.data()),
            base + static_cast<size_t>(m[0].data() - text.data()) + m[0].size()};
    r.label = piece(m[0]);
    r.suttaId = resolveParts(c, collectionOfAbbrev(piece(m[1])), piece(m[2]), piece(m[3]));
    out.push_back(std::move(r));
    pos = static_cast<size_t>(m[0].data() - text.data()) + std::max<size_t>(m[0].size(), 1);
  }
  return out;
}

// Title words compared without case, diacritics, curly apostrophes or repeated spaces.
std::string titleKey(std::string_view title) {
  std::string out;
  for (size_t i = 0; i < title.size();) {
    if (title.compare(i, 3, "\u2019") == 0 || title.compare(i, 3, "\u2018") == 0) {
      out += '\'';
      i += 3;
    } else if (std::isspace(static_cast<unsigned char>(title[i]))) {
      if (!out.empty() && out.back() != ' ') out += ' ';
      ++i;
    } else {
      out += title[i++];
    }
  }
  return fold(trimSpace(out));
}

// The guide an italic title names: its whole title, or the part before its colon when that
// part is longer than 8 characters; a whole title wins.
const Document* guideNamed(const Corpus& c, std::string_view title) {
  std::string want = titleKey(title);
  if (want.empty()) return nullptr;
  for (const auto& d : c.docs)
    if (titleKey(d.title) == want) return &d;
  for (const auto& d : c.docs) {
    size_t colon = d.title.find(':');
    if (colon == std::string::npos) continue;
    std::string_view head = trimSpace(std::string_view(d.title).substr(0, colon));
    if (codePoints(head) > 8 && titleKey(head) == want) return &d;
  }
  return nullptr;
}

// Folded words joined by single spaces.
std::string foldedWords(std::string_view text) {
  std::string out;
  for (const auto& w : wordsOf(text)) {
    if (!out.empty()) out += ' ';
    out += w;
  }
  return out;
}

// An italic title (between single asterisks or underscores), optionally followed by a
// locator: a comma and "ch." or "chapter" with a number, "appendix" with a letter, "part"
// with a Roman numeral, "§" with a number, or a chapter title in quotation marks.
const RE2& guideCitePattern() {
  static const RE2 re(
      "(?:\\*([^*\\n]+)\\*|_([^_\\n]+)_)"
      "(,[ \\x{a0}]?(?:(?i:(?:ch\\.|chapter)[ \\x{a0}]?\\d{1,2}\\b|appendix[ \\x{a0}][a-z]\\b|"
      "part[ \\x{a0}][ivxlcdm]+\\b|§[ \\x{a0}]?\\d{1,2}\\b)|“[^”\\n]{1,200}”|\"[^\"\\n]{1,200}?\"))?");
  return re;
}

bool wordByte(char ch) { return std::isalnum(static_cast<unsigned char>(ch)) || ch == '_'; }

// Whether the emphasis at [from, to) of text is a single italic, as the renderer reads it:
// not part of a bold run, no space just inside its marks, and an underscore pair not inside
// a word.
bool italicAt(std::string_view text, size_t from, size_t to, std::string_view inner) {
  char mark = text[from];
  char before = from > 0 ? text[from - 1] : ' ';
  char after = to < text.size() ? text[to] : ' ';
  if (inner != trimSpace(inner)) return false;
  if (mark == '*') return before != '*' && after != '*';
  return !wordByte(before) && !wordByte(after);
}

// The guide citations of a text: an italic title that names a guide, with a locator, or
// one that names none, with a numbered locator (a citation of a guide the library does not
// hold). A guide title without a locator is a mention of the guide, not a citation.
std::vector<Ref> guideRefsIn(const Corpus& c, std::string_view text, size_t base) {
  std::vector<Ref> out;
  re2::StringPiece input(text.data(), text.size());
  re2::StringPiece m[4];
  for (size_t pos = 0;
       pos < text.size() && guideCitePattern().Match(input, pos, text.size(), RE2::UNANCHORED, m, 4);) {
    size_t from = static_cast<size_t>(m[0].data() - text.data());
    std::string title = piece(m[1].data() ? m[1] : m[2]);
    size_t italicEnd = from + title.size() + 2;
    if (!italicAt(text, from, italicEnd, title)) {
      pos = from + 1;
      continue;
    }
    pos = from + m[0].size();
    std::string written = piece(m[3]);
    std::string_view locator = trimSpace(std::string_view(written).substr(written.empty() ? 0 : 1));
    if (locator.compare(0, 2, "\u00a0") == 0) locator.remove_prefix(2);
    bool quoted = !locator.empty() && (locator.front() == '"' || locator.compare(0, 3, "\u201c") == 0);
    if (quoted) {
      // A quoted chapter title counts only at a plausible length; otherwise the quotation
      // marks open ordinary text after the title.
      size_t mark = locator.front() == '"' ? 1 : 3;
      size_t n = codePoints(trimSpace(locator.substr(mark, locator.size() - 2 * mark)));
      if (n < 3 || n > 90) {
        written.clear();
        locator = {};
        quoted = false;
        pos = italicEnd;
      }
    }
    const Document* d = guideNamed(c, title);
    if (locator.empty() || (!d && quoted)) continue;
    Ref r;
    r.at = {base + from, base + from + title.size() + 2 + written.size()};
    r.label = title + written;
    r.guide = true;
    if (d) {
      r.chapter = chapterFor(*d, locator);
      if (r.chapter >= 0) r.docId = d->id;
    }
    out.push_back(std::move(r));
  }
  return out;
}

// Discourse references and guide citations, in order of place.
std::vector<Ref> citationsIn(const Corpus& c, std::string_view text, size_t base) {
  auto refs = refsIn(c, text, base);
  auto guides = guideRefsIn(c, text, base);
  refs.insert(refs.end(), std::make_move_iterator(guides.begin()), std::make_move_iterator(guides.end()));
  std::stable_sort(refs.begin(), refs.end(), [](const Ref& a, const Ref& b) { return a.at.from < b.at.from; });
  return refs;
}

// Text between double quotation marks, straight or curly; a quotation does not run past
// its paragraph.
std::vector<Quote> markedQuotes(std::string_view para, size_t base) {
  std::vector<Quote> out;
  constexpr std::string_view kOpen = "\u201c", kClose = "\u201d";
  size_t open = std::string_view::npos;
  for (size_t i = 0; i < para.size();) {
    size_t len = 1;
    bool straight = para[i] == '"';
    bool curlyOpen = para.compare(i, kOpen.size(), kOpen) == 0;
    bool curlyClose = para.compare(i, kClose.size(), kClose) == 0;
    if (curlyOpen || curlyClose) len = kOpen.size();
    if (open == std::string_view::npos && (straight || curlyOpen)) {
      open = i + len;
    } else if (open != std::string_view::npos && (straight || curlyClose)) {
      std::string_view inner = para.substr(open, i - open);
      if (wordCount(inner) >= kMinQuoteWords)
        out.push_back({{base + open, base + i}, unquoteLines(inner)});
      open = std::string_view::npos;
    }
    i += len;
  }
  return out;
}

// A block quotation (lines starting with ">") that carries no quotation marks of its own is
// itself a quotation; a reference written inside it, as "(MN 10)", ends the quoted words.
std::vector<Quote> blockQuotes(const Corpus& c, std::string_view para, size_t base,
                               const std::vector<Quote>& marked) {
  std::vector<Quote> out;
  size_t i = 0, runFrom = std::string_view::npos, runTo = 0;
  auto flush = [&] {
    if (runFrom == std::string_view::npos) return;
    Span at{base + runFrom, base + runTo};
    bool hasMarked = std::any_of(marked.begin(), marked.end(),
                                 [&](const Quote& q) { return q.at.from >= at.from && q.at.to <= at.to; });
    std::string text = unquoteLines(para.substr(runFrom, runTo - runFrom));
    auto refs = citationsIn(c, text, 0);
    if (!refs.empty()) text.resize(refs.front().at.from);
    text = trimTail(text);
    text = std::string(trimSpace(text));
    if (!hasMarked && wordCount(text) >= kMinQuoteWords) out.push_back({at, text, true});
    runFrom = std::string_view::npos;
  };
  while (i <= para.size()) {
    size_t end = para.find('\n', i);
    if (end == std::string_view::npos) end = para.size();
    std::string_view t = trimSpace(para.substr(i, end - i));
    if (!t.empty() && t.front() == '>') {
      if (runFrom == std::string_view::npos) runFrom = i;
      runTo = end;
    } else {
      flush();
    }
    i = end + 1;
  }
  flush();
  return out;
}

// The reference a quotation is attributed to: of the references in its paragraph, the one
// nearest to it in characters, counting from the quotation's end to a reference after it
// and from a reference's end to the quotation's start; on a tie the one after, because
// answers cite after they quote. References inside quotation marks are part of the quoted
// words and do not count; one inside a block quotation ("> ... (MN 10)") is its citation.
// A quotation in a block quotation whose paragraph cites nothing takes the reference that
// opens the next paragraph, as in a line "— MN 10" after the quotation.
const Ref* attribution(const Quote& q, bool inBlock, const std::vector<Ref>& refs, const std::vector<Ref>* nextRefs,
                       std::string_view answer, size_t nextFrom) {
  const Ref* best = nullptr;
  size_t bestDist = 0;
  for (const auto& r : refs) {
    bool inside = r.at.from >= q.at.from && r.at.to <= q.at.to;
    if (inside && !q.block) continue;
    bool after = r.at.from >= q.at.to;
    size_t dist = after ? r.at.from - q.at.to : (q.at.from >= r.at.to ? q.at.from - r.at.to : 0);
    if (!best || dist < bestDist || (dist == bestDist && after)) {
      best = &r;
      bestDist = dist;
    }
  }
  if (!inBlock) nextRefs = nullptr;
  if (best || !nextRefs || nextRefs->empty()) return best;
  const Ref& first = nextRefs->front();
  return onlyPunct(answer.substr(nextFrom, first.at.from - nextFrom)) ? &first : nullptr;
}

}  // namespace

bool findQuote(const Sutta& s, std::string_view quote, std::string* blockId) {
  size_t block = 0;
  if (!findIn(textWords(s.blocks), quote, &block)) return false;
  if (blockId) *blockId = s.blocks[block].id;
  return true;
}

int chapterFor(const Document& d, std::string_view locator) {
  static const RE2 numbered("(?i)^(?:ch\\.?|chapter|§)\\s*(\\d{1,2})$");
  static const RE2 appendix("(?i)^appendix\\s+([a-z])$");
  static const RE2 part("(?i)^part\\s+([ivxlcdm]+)$");
  static const RE2 titleNumber("(?i)^(?:chapter\\s+)?(\\d{1,2})\\s*[.:\\-–—]");
  static const RE2 titleAppendix("(?i)^appendix\\s*[-–—:.]?\\s*([a-z])(?:$|[^\\pL\\pN])");
  static const RE2 titlePart("(?i)^part\\s+([ivxlcdm]+)(?:$|[^\\pL\\pN])");
  static const RE2 titleLead("(?i)^\\s*(?:(?:chapter\\s+)?\\d{1,2}|part\\s+[ivxlcdm]+|appendix\\s+[a-z])\\s*[.:\\-–—]\\s*");
  std::string_view loc = trimSpace(locator);
  auto first = [&](auto&& matches) {
    for (size_t i = 0; i < d.chapters.size(); ++i)
      if (matches(trimSpace(d.chapters[i].title))) return static_cast<int>(i);
    return -1;
  };
  auto lower = [](std::string s) {
    for (char& ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return s;
  };
  std::string want;
  if (RE2::FullMatch(loc, numbered, &want)) {
    int n = std::stoi(want);
    return first([&](std::string_view t) {
      std::string got;
      return RE2::PartialMatch(t, titleNumber, &got) && std::stoi(got) == n;
    });
  }
  for (const RE2* re : {&appendix, &part})
    if (RE2::FullMatch(loc, *re, &want)) {
      const RE2& title = re == &appendix ? titleAppendix : titlePart;
      return first([&](std::string_view t) {
        std::string got;
        return RE2::PartialMatch(t, title, &got) && lower(got) == lower(want);
      });
    }
  std::string unquoted;
  for (size_t i = 0; i < loc.size();) {
    size_t n = loc[i] == '"' ? 1 : 0;
    for (std::string_view q : {"\u201c", "\u201d", "\u2018", "\u2019"})
      if (loc.compare(i, q.size(), q) == 0) n = q.size();
    if (n == 0) unquoted += loc[i++];
    else {
      unquoted += ' ';
      i += n;
    }
  }
  std::string wanted = foldedWords(unquoted);
  if (wanted.size() < 3) return -1;
  return first([&](std::string_view t) {
    // Compared without its number too, so a locator that quotes more than the title still
    // finds "3. The four truths".
    std::string whole = foldedWords(t);
    std::string bare(t);
    RE2::Replace(&bare, titleLead, "");
    bare = foldedWords(bare);
    if (whole.find(wanted) != std::string::npos) return true;
    for (const std::string* f : {&whole, &bare})
      if (f->size() > 6 && wanted.find(*f) != std::string::npos) return true;
    return false;
  });
}

AnswerCheck checkAnswer(const Corpus& c, std::string_view answer) {
  AnswerCheck out;
  auto paras = paragraphs(answer);
  std::vector<std::vector<Ref>> refs;
  for (const auto& p : paras) refs.push_back(citationsIn(c, answer.substr(p.from, p.to - p.from), p.from));

  for (const auto& list : refs)
    for (const auto& r : list) {
      if (r.guide) {
        bool seen = std::any_of(out.guides.begin(), out.guides.end(), [&](const GuideCheck& x) { return x.label == r.label; });
        if (!seen) out.guides.push_back({r.label, r.docId, r.chapter, !r.docId.empty()});
        continue;
      }
      bool seen = std::any_of(out.refs.begin(), out.refs.end(), [&](const RefCheck& x) { return x.label == r.label; });
      if (!seen) out.refs.push_back({r.label, r.suttaId, !r.suttaId.empty()});
    }

  std::map<std::string, TextWords> words;  // per discourse or guide chapter, folded once per call
  auto textOf = [&](const std::string& key, const std::vector<Block>& blocks) -> const TextWords& {
    auto it = words.find(key);
    if (it == words.end()) it = words.emplace(key, textWords(blocks)).first;
    return it->second;
  };
  for (size_t k = 0; k < paras.size(); ++k) {
    std::string_view para = answer.substr(paras[k].from, paras[k].to - paras[k].from);
    auto quotes = markedQuotes(para, paras[k].from);
    // A chapter title quoted as a guide citation's locator is not a quotation.
    std::erase_if(quotes, [&](const Quote& q) {
      return std::any_of(refs[k].begin(), refs[k].end(),
                         [&](const Ref& r) { return r.guide && q.at.from >= r.at.from && q.at.to <= r.at.to; });
    });
    auto blocks = blockQuotes(c, para, paras[k].from, quotes);
    for (auto& q : blocks) quotes.push_back(std::move(q));
    std::sort(quotes.begin(), quotes.end(), [](const Quote& a, const Quote& b) { return a.at.from < b.at.from; });
    const bool inBlock = !trimSpace(para).empty() && trimSpace(para).front() == '>';
    const std::vector<Ref>* next = k + 1 < paras.size() ? &refs[k + 1] : nullptr;
    for (const Quote& q : quotes) {
      const Ref* r = attribution(q, inBlock, refs[k], next, answer, next ? paras[k + 1].from : 0);
      QuoteCheck qc;
      qc.text = q.text;
      size_t block = 0;
      if (r && r->guide && !r->docId.empty()) {
        const DocChapter& ch = c.docs[c.docIdx.at(r->docId)].chapters[r->chapter];
        qc.docId = r->docId;
        qc.chapter = r->chapter;
        qc.found = findIn(textOf(r->docId + "#" + std::to_string(r->chapter), ch.blocks), q.text, &block);
        if (qc.found) {
          qc.blockId = ch.blocks[block].id;
          qc.block = static_cast<int>(block);
        }
      } else if (const Sutta* s = r && !r->guide && !r->suttaId.empty() ? c.sutta(r->suttaId) : nullptr) {
        qc.suttaId = s->id;
        qc.found = findIn(textOf(s->id, s->blocks), q.text, &block);
        if (qc.found) qc.blockId = s->blocks[block].id;
      }
      out.quotes.push_back(std::move(qc));
    }
  }
  return out;
}

void to_json(Json& j, const QuoteCheck& v) {
  j = Json{{"text", v.text}, {"suttaId", v.suttaId}, {"found", v.found}, {"blockId", v.blockId}};
  if (!v.docId.empty()) {
    j["docId"] = v.docId;
    j["chapter"] = v.chapter;
    j["block"] = v.block;
  }
}
void to_json(Json& j, const RefCheck& v) {
  j = Json{{"label", v.label}, {"suttaId", v.suttaId}, {"inLibrary", v.inLibrary}};
}
void to_json(Json& j, const GuideCheck& v) {
  j = Json{{"label", v.label}, {"docId", v.docId}, {"chapter", v.chapter}, {"inLibrary", v.inLibrary}};
}
void to_json(Json& j, const AnswerCheck& v) {
  j = Json{{"quotes", v.quotes}, {"refs", v.refs}, {"guides", v.guides}};
}

}  // namespace dv
