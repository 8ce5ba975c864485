#include "app/marks.h"

#include <re2/re2.h>

#include <algorithm>
#include <unordered_set>

#include "platform/unicode.h"

namespace dv {

TermMatcher::~TermMatcher() = default;

namespace {

bool asciiSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::vector<std::string> splitSpace(std::string_view s) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && asciiSpace(s[i])) ++i;
    size_t start = i;
    while (i < s.size() && !asciiSpace(s[i])) ++i;
    if (i > start) out.emplace_back(s.substr(start, i - start));
  }
  return out;
}

std::string joinSpace(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out += ' ';
    out += p;
  }
  return out;
}

std::string replaceAll(std::string s, char from, char to) {
  std::replace(s.begin(), s.end(), from, to);
  return s;
}

// Which marks a block may carry, by its kind.
enum class Allowed { kNone, kCites, kAll };
Allowed allowedFor(const std::string& kind) {
  if (kind == "h1" || kind == "h2" || kind == "h3" || kind == "toc") return Allowed::kNone;
  if (kind == "cite" || kind == "table") return Allowed::kCites;
  return Allowed::kAll;
}

// The owner of a match of the term pattern. Only the whole match is asked of the pattern,
// which lets the engine skip its slower submatch pass; the phrase is then the whole match,
// or the whole match less a plural "s". The longest phrase is tried first by the pattern,
// so when both "xs" and "x" are phrases, "xs" is the one it matched.
struct Owned {
  size_t entry;
};
bool ownerOf(const TermMatcher& tm, std::string_view match, Owned* out) {
  std::string key = joinSpace(splitSpace(match));
  if (auto it = tm.owner.find(key); it != tm.owner.end()) {
    *out = {it->second};
    return true;
  }
  if (!match.empty() && match.back() == 's') {
    key.pop_back();
    if (auto it = tm.owner.find(key); it != tm.owner.end()) {
      *out = {it->second};
      return true;
    }
  }
  return false;
}

}  // namespace

std::string matchKey(std::string_view phrase) { return joinSpace(splitSpace(fold(phrase))); }

std::shared_ptr<const TermMatcher> buildMatcher(const std::vector<Term>& terms) {
  auto m = std::make_shared<TermMatcher>();
  for (size_t i = 0; i < terms.size(); ++i) {
    for (const auto& phrase : terms[i].match) {
      std::string key = matchKey(phrase);
      if (key.size() <= 3) continue;
      for (const std::string& v : {key, replaceAll(key, '-', ' '), replaceAll(key, ' ', '-')})
        m->owner.emplace(v, i);  // the first entry in file order keeps a phrase
    }
  }
  if (m->owner.empty()) return m;
  std::vector<std::string> phrases;
  for (const auto& [p, i] : m->owner) phrases.push_back(p);
  std::sort(phrases.begin(), phrases.end(), [](const std::string& a, const std::string& b) {
    return a.size() != b.size() ? a.size() > b.size() : a < b;
  });
  std::string pattern = "\\b(";
  for (size_t k = 0; k < phrases.size(); ++k) {
    if (k) pattern += '|';
    auto words = splitSpace(phrases[k]);
    for (size_t w = 0; w < words.size(); ++w) {
      if (w) pattern += "\\s+";
      pattern += RE2::QuoteMeta(words[w]);
    }
  }
  pattern += ")(s?)\\b";
  RE2::Options opts;
  opts.set_max_mem(256 << 20);  // a large alternation needs room for its automaton
  opts.set_log_errors(false);
  m->re = std::make_unique<RE2>(pattern, opts);
  if (!m->re->ok()) m->re.reset();
  return m;
}

namespace {

// Marks of the discourse references in a block's text, except those leading to skipId.
void markCitations(const Corpus& c, const std::string& text, const std::string& skipId, std::vector<Mark>& marks) {
  const RE2& refs = referencePattern();
  if (!RE2::PartialMatch(text, refs)) return;
  std::vector<int32_t> at = utf16At(text);
  re2::StringPiece input(text), groups[4];
  size_t pos = 0;
  while (pos <= text.size() && refs.Match(input, pos, text.size(), RE2::UNANCHORED, groups, 4)) {
    size_t start = groups[0].data() - text.data(), end = start + groups[0].size();
    std::string id = resolveParts(c, collectionOfAbbrev(std::string(groups[1])), std::string(groups[2]),
                                  std::string(groups[3]));
    if (!id.empty() && id != skipId) marks.push_back({at[start], at[end], "cite", id});
    pos = end > start ? end : end + 1;
  }
}

// Marks of the first mention of each lexicon entry not yet in done, where no citation mark
// is; the entries marked join done.
void markTerms(const Corpus& c, const TermMatcher& tm, const std::string& text, std::unordered_set<size_t>& done,
               std::vector<Mark>& marks) {
  std::vector<int32_t> at;
  std::string folded = foldMapped(text, &at);
  re2::StringPiece input(folded), whole;
  size_t pos = 0;
  while (pos <= folded.size() && tm.re->Match(input, pos, folded.size(), RE2::UNANCHORED, &whole, 1)) {
    size_t start = whole.data() - folded.data();
    size_t end = start + whole.size();
    pos = end > start ? end : end + 1;
    Owned own;
    if (!ownerOf(tm, std::string_view(whole.data(), whole.size()), &own) || done.count(own.entry)) continue;
    Mark cand{at[start], at[end], "term", c.terms[own.entry].id};
    bool overlaps = std::any_of(marks.begin(), marks.end(),
                                [&](const Mark& m) { return cand.start < m.end && m.start < cand.end; });
    if (overlaps) continue;  // a later mention may still be marked
    marks.push_back(cand);
    done.insert(own.entry);
  }
}

}  // namespace

std::vector<Block> marked(const Corpus& c, const std::vector<Block>& blocks, const std::string& skipId) {
  std::vector<Block> out = blocks;
  std::unordered_set<size_t> done;  // lexicon entries already marked in this call
  const TermMatcher* tm = c.matcher.get();
  for (Block& b : out) {
    Allowed allowed = allowedFor(b.kind);
    if (allowed == Allowed::kNone || b.text.empty()) continue;
    std::vector<Mark> marks;
    markCitations(c, b.text, skipId, marks);
    if (allowed == Allowed::kAll && tm && tm->re) markTerms(c, *tm, b.text, done, marks);
    if (!marks.empty()) {
      std::sort(marks.begin(), marks.end(), [](const Mark& a, const Mark& b) { return a.start < b.start; });
      b.marks = std::move(marks);
    }
  }
  return out;
}

std::vector<size_t> termsIn(const Corpus& c, std::string_view text) {
  std::vector<size_t> out;
  const TermMatcher* tm = c.matcher.get();
  if (!tm || !tm->re) return out;
  std::string folded = fold(text);
  re2::StringPiece input(folded), whole;
  size_t pos = 0;
  std::unordered_set<size_t> seen;
  while (pos <= folded.size() && tm->re->Match(input, pos, folded.size(), RE2::UNANCHORED, &whole, 1)) {
    size_t start = whole.data() - folded.data(), end = start + whole.size();
    pos = end > start ? end : end + 1;
    Owned own;
    if (ownerOf(*tm, std::string_view(whole.data(), whole.size()), &own) && seen.insert(own.entry).second)
      out.push_back(own.entry);
  }
  return out;
}

namespace {

// The words of a folded text, split at every character that is not a letter.
std::vector<std::string> letterWords(std::string_view folded) {
  std::vector<std::string> out;
  std::string cur;
  for (size_t i = 0; i < folded.size();) {
    size_t start = i;
    uint32_t cp = decodeUtf8(folded, i);
    if (isLetter(cp)) {
      cur.append(folded.substr(start, i - start));
    } else if (!cur.empty()) {
      out.push_back(std::move(cur));
      cur.clear();
    }
  }
  if (!cur.empty()) out.push_back(std::move(cur));
  return out;
}

}  // namespace

std::vector<size_t> namedPeople(const Corpus& c, std::string_view text) {
  auto words = letterWords(fold(text));
  std::unordered_set<std::string> set(words.begin(), words.end());
  std::vector<size_t> out;
  for (size_t i = 0; i < c.people.size(); ++i) {
    const Person& p = c.people[i];
    auto mentioned = [&](const std::string& name) {
      bool anyLong = false;
      for (const auto& part : letterWords(fold(name))) {
        if (part.size() < 4) continue;
        anyLong = true;
        if (!set.count(part)) return false;
      }
      return anyLong;
    };
    if (mentioned(p.name) || std::any_of(p.aka.begin(), p.aka.end(), mentioned)) out.push_back(i);
  }
  return out;
}

std::shared_ptr<const Document> MarkedGuideCache::get(const std::string& id) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = docs_.find(id);
  return it == docs_.end() ? nullptr : it->second;
}

void MarkedGuideCache::put(const std::string& id, std::shared_ptr<const Document> doc) {
  std::lock_guard<std::mutex> lock(mu_);
  docs_[id] = std::move(doc);
}

}  // namespace dv
