// The library search box.
#include "app/search.h"

#include <algorithm>
#include <unordered_set>

#include "app/passage_index.h"
#include "app/ranking.h"
#include "app/snippets.h"
#include "platform/unicode.h"

namespace dv {
namespace {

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

void to_json(Json& j, const SearchHit& h) {
  to_json(j, h.source);
  j["score"] = h.score;
}

namespace {

// The hits of one search, at most one per passage, person, term or discourse.
struct Hits {
  std::vector<SearchHit> list;
  std::unordered_set<std::string> seen;

  bool add(Source s, double score) {
    if (!seen.insert(hitKey(s)).second) return false;
    list.push_back({std::move(s), score});
    return true;
  }
  void addSutta(const Sutta& s, double score) {
    add(Source{"sutta", s.id, s.label, s.title, 0, 0, opening(s)}, score);
  }
};

// Names and titles that contain the folded query fq: people 900, lexicon terms 850, the
// first 12 discourse titles (or Pali titles) 800. Without an index the names are folded here.
void exactNames(const Corpus& c, const std::string& fq, Hits& hits) {
  const PassageIndex* idx = c.index.get();
  auto has = [&](const std::string& folded) { return folded.find(fq) != std::string::npos; };
  for (size_t i = 0; i < c.people.size(); ++i) {
    const Person& p = c.people[i];
    std::string names;
    if (!idx) {
      names = p.name;
      for (const auto& a : p.aka) names += " " + a;
      names = fold(names);
    }
    if (has(idx ? idx->personNames[i] : names)) hits.add(Source{"person", p.id, p.name, p.role, 0, 0, p.summary}, 900);
  }
  for (size_t i = 0; i < c.terms.size(); ++i) {
    const Term& t = c.terms[i];
    if (has(idx ? idx->termNames[i] : fold(t.term + " " + t.gloss)))
      hits.add(Source{"term", t.id, t.term, t.gloss, 0, 0, t.shortText}, 850);
  }
  int titles = 0;
  for (size_t i = 0; i < c.suttas.size() && titles < 12; ++i) {
    const Sutta& s = c.suttas[i];
    bool match = idx ? has(idx->suttaTitles[i]) || has(idx->suttaPalis[i]) : has(fold(s.title)) || has(fold(s.pali));
    if (!match) continue;
    ++titles;  // a discourse already listed still uses up one of the 12
    hits.addSutta(s, 800);
  }
}

// Ranked passages until there are 40 hits. Only the best few chunks are ever shown, so they
// are drawn from a heap in rank order rather than sorting every chunk that matched a common
// word.
void rankedPassages(const Corpus& c, const PassageIndex& idx, const std::string& q, Hits& hits) {
  std::vector<double> scores;
  std::vector<Scored> ranked;
  scoreChunks(idx, queryTerms(q), scores, ranked);
  auto worse = [](const Scored& a, const Scored& b) { return better(b, a); };
  std::make_heap(ranked.begin(), ranked.end(), worse);
  auto end = ranked.end();
  while (hits.list.size() < 40 && end != ranked.begin()) {
    std::pop_heap(ranked.begin(), end, worse);
    --end;
    const Chunk& ch = idx.chunks[end->chunk];
    Source s = source(c, ch, "");
    if (ch.kind != kTermChunk && !hits.seen.count(hitKey(s))) s.snippet = snippetOf(chunkText(c, ch), q, 220);
    hits.add(std::move(s), end->score);
  }
}

}  // namespace

std::vector<SearchHit> SearchLibrary(const Corpus& c, const std::string& query) {
  const std::string q(trimSpace(query));
  if (q.empty()) return {};
  Hits hits;
  if (const Sutta* s = c.sutta(resolve(c, normaliseRef(q)))) hits.addSutta(*s, 1000);
  const std::string fq = fold(q);
  if (codePoints(fq) >= 3) exactNames(c, fq, hits);
  if (c.index && hits.list.size() < 40) rankedPassages(c, *c.index, q, hits);
  std::stable_sort(hits.list.begin(), hits.list.end(),
                   [](const SearchHit& a, const SearchHit& b) { return a.score > b.score; });
  return std::move(hits.list);
}

}  // namespace dv
