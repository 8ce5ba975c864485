// Ranking passages, the text helpers that present them, and the library search box.
#include "app/search.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <unordered_set>

#include "platform/unicode.h"

namespace dv {
namespace {

// Query words and the words a reader means by them. Both sides are stemmed when the table
// is built, so the table is keyed the way queries are tokenised.
const char* const kSynonyms[][2] = {
    {"nibbana", "extinguishment quenching extinguished nirvana"},
    {"nirvana", "extinguishment quenching extinguished nibbana"},
    {"enlightenment", "awakening awakened"},
    {"enlightened", "awakened awakening"},
    {"awakening", "awakened enlightenment"},
    {"jhana", "absorption"},
    {"jhanas", "absorption"},
    {"dhyana", "absorption jhana"},
    {"absorption", "jhana"},
    {"samadhi", "immersion stillness concentration"},
    {"concentration", "immersion samadhi stillness"},
    {"metta", "love lovingkindness"},
    {"lovingkindness", "love metta"},
    {"kindness", "love metta"},
    {"karuna", "compassion"},
    {"mudita", "rejoicing"},
    {"upekkha", "equanimity"},
    {"brahmavihara", "love compassion rejoicing equanimity divine"},
    {"brahmaviharas", "love compassion rejoicing equanimity divine"},
    {"bhikkhu", "mendicant monk"},
    {"bhikkhus", "mendicant monk"},
    {"monk", "mendicant"},
    {"monks", "mendicant"},
    {"bhikkhuni", "nun"},
    {"dukkha", "suffering"},
    {"suffering", "dukkha"},
    {"anatta", "self notself"},
    {"anatman", "self"},
    {"anicca", "impermanent impermanence"},
    {"impermanence", "impermanent anicca"},
    {"sati", "mindfulness mindful"},
    {"mindfulness", "mindful sati"},
    {"satipatthana", "mindfulness meditation"},
    {"anapanasati", "breathing mindfulness breath"},
    {"anapana", "breathing breath"},
    {"vipassana", "discernment insight"},
    {"insight", "discernment vipassana"},
    {"samatha", "serenity"},
    {"calm", "serenity tranquillity"},
    {"panna", "wisdom"},
    {"tanha", "craving"},
    {"craving", "tanha"},
    {"kamma", "deed action"},
    {"karma", "deed action kamma"},
    {"sleepy", "dullness drowsiness sloth torpor"},
    {"sleepiness", "dullness drowsiness sloth torpor"},
    {"drowsy", "dullness drowsiness sloth torpor"},
    {"tired", "dullness drowsiness sloth torpor"},
    {"dull", "dullness drowsiness"},
    {"sloth", "dullness drowsiness torpor"},
    {"torpor", "dullness drowsiness sloth"},
    {"restless", "restlessness remorse worry"},
    {"anxious", "restlessness remorse worry fear"},
    {"anxiety", "restlessness remorse worry fear"},
    {"worry", "restlessness remorse"},
    {"agitated", "restlessness"},
    {"distracted", "restlessness scattered wandering"},
    {"distraction", "restlessness scattered"},
    {"wandering", "restlessness scattered"},
    {"planning", "restlessness thinking thought"},
    {"angry", "anger hate aversion ill"},
    {"anger", "hate aversion ill"},
    {"irritated", "anger aversion ill"},
    {"irritation", "anger aversion ill"},
    {"hatred", "hate aversion ill"},
    {"aversion", "ill hate anger"},
    {"lust", "sensual desire greed"},
    {"desire", "sensual craving"},
    {"greed", "desire craving"},
    {"hindrance", "hindrances obstacle"},
    {"hindrances", "hindrance sensual ill dullness restlessness doubt"},
    {"rebirth", "reborn"},
    {"reincarnation", "reborn rebirth"},
    {"paticcasamuppada", "dependent origination"},
    {"khandha", "aggregates"},
    {"khandhas", "aggregates"},
    {"skandha", "aggregates"},
    {"skandhas", "aggregates"},
    {"aggregates", "khandha"},
    {"dhamma", "teaching"},
    {"dharma", "teaching dhamma"},
    {"sangha", "community"},
    {"arahant", "perfected"},
    {"arhat", "perfected arahant"},
    {"sotapanna", "stream enterer"},
    {"sila", "ethics ethical conduct"},
    {"ethics", "ethical conduct sila"},
    {"precepts", "precept ethics"},
    {"piti", "rapture"},
    {"sukha", "bliss pleasure"},
    {"joy", "rapture bliss"},
    {"fear", "dread terror"},
    {"afraid", "fear dread"},
    {"grief", "sorrow sadness"},
    {"sad", "sorrow sadness"},
    {"sadness", "sorrow"},
    {"breath", "breathing"},
    {"breathing", "breath"},
    {"death", "dying mortality"},
    {"dying", "death"},
    {"posture", "sitting cross legged"},
    {"walking", "walk"},
    {"vedana", "feeling"},
    {"sanna", "perception"},
    {"sankhara", "choices formations"},
    {"vinnana", "consciousness"},
    {"bojjhanga", "awakening factors"},
    {"eightfold", "path noble"},
    {"meditation", "meditate"},
    {"meditate", "meditation"},
};

using SynonymTable = std::unordered_map<std::string, std::vector<std::string>>;

const SynonymTable& synonyms() {
  static const SynonymTable* table = [] {
    auto* t = new SynonymTable();
    for (const auto& [key, related] : kSynonyms) {
      // Keys that stem alike ("jhana", "jhanas") share one list: the union of theirs.
      auto& list = (*t)[stem(key)];
      std::string_view rest = related;
      while (!rest.empty()) {
        size_t sp = rest.find(' ');
        std::string word = stem(rest.substr(0, sp));
        if (std::find(list.begin(), list.end(), word) == list.end()) list.push_back(word);
        rest = sp == std::string_view::npos ? std::string_view() : rest.substr(sp + 1);
      }
    }
    return t;
  }();
  return *table;
}

// Byte range of text without leading and trailing white space (any Unicode space).
std::string_view trimSpace(std::string_view text) {
  size_t first = text.size(), last = 0;
  for (size_t i = 0; i < text.size();) {
    size_t start = i;
    uint32_t cp = decodeUtf8(text, i);
    if (isSpace(cp)) continue;
    if (first == text.size()) first = start;
    last = i;
  }
  return first == text.size() ? std::string_view() : text.substr(first, last - first);
}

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

bool better(const Scored& a, const Scored& b) {
  return a.score > b.score || (a.score == b.score && a.chunk < b.chunk);
}

// BM25 into scores (one per chunk, zeroed here); touched lists each chunk that scored, so
// that nothing afterwards has to walk every chunk.
void scoreChunks(const PassageIndex& idx, const QueryWeights& weights, std::vector<double>& scores,
                 std::vector<Scored>& touched) {
  const size_t N = idx.chunks.size();
  scores.assign(N, 0.0);
  touched.clear();
  if (weights.empty() || N == 0) return;
  constexpr double k1 = 1.2, b = 0.75;
  std::vector<int32_t> hit;
  for (const auto& [term, w] : weights) {
    PostingList pl = idx.postings(term);
    if (pl.size == 0) continue;
    const double n = static_cast<double>(pl.size);
    const double idf = std::log(1.0 + (static_cast<double>(N) - n + 0.5) / (n + 0.5));
    for (size_t k = 0; k < pl.size; ++k) {
      const int32_t c = pl.chunk[k];
      const double tf = pl.tf[k];
      const double norm = k1 * ((1.0 - b) + b * idx.chunks[c].length / idx.avgLen);
      if (scores[c] == 0) hit.push_back(c);
      scores[c] += idf * w * tf * 2.2 / (tf + norm);  // 2.2 = k1 + 1
    }
  }
  touched.reserve(hit.size());
  for (int32_t c : hit)
    if (scores[c] > 0) touched.push_back({c, scores[c]});
}

std::string hitKey(const Source& s) {
  std::string key = s.kind + ":" + s.id;
  if (s.kind == "doc") key += ":" + s.title;
  return key;
}

// The opening of a discourse's first paragraph or verse, as its exact-match hits show it.
std::string opening(const Sutta& s) {
  for (const auto& b : s.blocks)
    if (b.kind == "p" || b.kind == "verse") return snippetOf(b.text, "", 200);
  return "";
}

}  // namespace

QueryWeights queryTerms(std::string_view query) {
  QueryWeights w;
  std::vector<std::string> terms = tokens(query);
  for (const auto& t : terms) w[t] = 1.0;
  const SynonymTable& syn = synonyms();
  for (const auto& t : terms) {
    auto it = syn.find(t);
    if (it == syn.end()) continue;
    for (const auto& related : it->second) w.emplace(related, 0.5);  // never lowers a term
  }
  return w;
}

Ranking rank(const PassageIndex& idx, const QueryWeights& weights) {
  Ranking r;
  scoreChunks(idx, weights, r.scores, r.ranked);
  std::sort(r.ranked.begin(), r.ranked.end(), better);
  return r;
}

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

std::string normaliseRef(std::string_view text) {
  static const char* const kAbbrevs[] = {"DN", "MN", "SN", "AN", "Dhp", "Ud", "Iti", "Snp", "Thag", "Thig", "Kp"};
  std::string_view t = trimSpace(text);
  size_t k = 0;
  while (k < t.size() && ((t[k] >= 'a' && t[k] <= 'z') || (t[k] >= 'A' && t[k] <= 'Z'))) ++k;
  if (k == 0 || k == t.size()) return std::string(t);
  std::string letters(t.substr(0, k));
  for (char& ch : letters) ch = static_cast<char>(ch | 0x20);
  for (const char* a : kAbbrevs) {
    std::string lower(a);
    for (char& ch : lower) ch = static_cast<char>(ch | 0x20);
    if (lower != letters) continue;
    std::string_view rest = t.substr(k);
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '.')) rest.remove_prefix(1);
    return std::string(a) + " " + std::string(rest);
  }
  return std::string(t);
}

void to_json(Json& j, const SearchHit& h) {
  to_json(j, h.source);
  j["score"] = h.score;
}

std::vector<SearchHit> SearchLibrary(const Corpus& c, const std::string& query) {
  std::vector<SearchHit> hits;
  const std::string q(trimSpace(query));
  if (q.empty()) return hits;
  std::unordered_set<std::string> seen;
  auto add = [&](Source s, double score) {
    if (!seen.insert(hitKey(s)).second) return;
    hits.push_back({std::move(s), score});
  };
  auto suttaHit = [&](const Sutta& s, double score) {
    add(Source{"sutta", s.id, s.label, s.title, 0, 0, opening(s)}, score);
  };

  if (const Sutta* s = c.sutta(resolve(c, normaliseRef(q)))) suttaHit(*s, 1000);

  const std::string fq = fold(q);
  const PassageIndex* idx = c.index.get();
  if (codePoints(fq) >= 3) {
    auto has = [&](const std::string& folded) { return folded.find(fq) != std::string::npos; };
    for (size_t i = 0; i < c.people.size(); ++i) {
      const Person& p = c.people[i];
      std::string names;
      if (!idx) {
        names = p.name;
        for (const auto& a : p.aka) names += " " + a;
        names = fold(names);
      }
      if (has(idx ? idx->personNames[i] : names))
        add(Source{"person", p.id, p.name, p.role, 0, 0, p.summary}, 900);
    }
    for (size_t i = 0; i < c.terms.size(); ++i) {
      const Term& t = c.terms[i];
      if (has(idx ? idx->termNames[i] : fold(t.term + " " + t.gloss)))
        add(Source{"term", t.id, t.term, t.gloss, 0, 0, t.shortText}, 850);
    }
    int titles = 0;
    for (size_t i = 0; i < c.suttas.size() && titles < 12; ++i) {
      const Sutta& s = c.suttas[i];
      bool match = idx ? has(idx->suttaTitles[i]) || has(idx->suttaPalis[i])
                       : has(fold(s.title)) || has(fold(s.pali));
      if (!match) continue;
      ++titles;  // a discourse already listed still uses up one of the 12
      suttaHit(s, 800);
    }
  }

  if (idx && hits.size() < 40) {
    std::vector<double> scores;
    std::vector<Scored> ranked;
    scoreChunks(*idx, queryTerms(q), scores, ranked);
    // Only the best few chunks are ever shown, so they are drawn from a heap in rank order
    // rather than sorting every chunk that matched a common word.
    auto worse = [](const Scored& a, const Scored& b) { return better(b, a); };
    std::make_heap(ranked.begin(), ranked.end(), worse);
    auto end = ranked.end();
    while (hits.size() < 40 && end != ranked.begin()) {
      std::pop_heap(ranked.begin(), end, worse);
      --end;
      const Chunk& ch = idx->chunks[end->chunk];
      Source s = source(c, ch, "");
      if (!seen.insert(hitKey(s)).second) continue;
      if (ch.kind != kTermChunk) s.snippet = snippetOf(chunkText(c, ch), q, 220);
      hits.push_back({std::move(s), end->score});
    }
  }

  std::stable_sort(hits.begin(), hits.end(),
                   [](const SearchHit& a, const SearchHit& b) { return a.score > b.score; });
  return hits;
}

}  // namespace dv
