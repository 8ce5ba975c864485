/*
 * Turns a query into weighted stemmed terms and orders the chunks of a passage index by how well
 * they match, using BM25. The query's own terms weigh 1.0 and the related words from a fixed
 * synonym table weigh 0.5, so a passage in another translator's vocabulary can still match.
 * Scoring walks the posting list of each weighted term and adds its share to a score per chunk;
 * the chunks that gained a score are then sorted best first. The synonym table is the one piece of
 * state kept between calls, built on first use and only read afterwards.
 */
#include "app/ranking.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "app/tokens.h"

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

// Built once, on the first call, and deliberately never freed, so the reference stays valid until
// the process ends.
const SynonymTable& synonyms() {
  static const SynonymTable* table = [] {
    auto* t = new SynonymTable();
    for (const auto& [key, related] : kSynonyms) {
      // Keys that stem alike ("jhana", "jhanas") share one list: the union of theirs.
      auto& list = (*t)[stem(key)];
      std::string_view rest = related;
      // Splits on single spaces: "stream enterer" gives "stream", then "enterer", each a separate
      // related term rather than a phrase. At the last word find returns npos, substr takes all
      // that remains, and rest becomes empty to end the loop. A doubled space in the table would
      // produce an empty word.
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

}  // namespace

// Equal scores fall back to the lower chunk index, so distinct chunks never compare as equal and
// the unstable std::sort still gives one definite order.
bool better(const Scored& a, const Scored& b) {
  return a.score > b.score || (a.score == b.score && a.chunk < b.chunk);
}

// Fills scores with one entry per chunk, zero where nothing matched, and touched with the matching
// chunks in no useful order. Both are reset before the early return, so an empty query or index
// leaves no results from an earlier call.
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
    // Rare terms count for more: with 1000 chunks, a term in 10 of them gets ln(1 + 990.5/10.5),
    // about 4.56, and one in 500 about 0.69. The added 1 keeps the value positive even for a term
    // found in every chunk.
    const double idf = std::log(1.0 + (static_cast<double>(N) - n + 0.5) / (n + 0.5));
    for (size_t k = 0; k < pl.size; ++k) {
      const int32_t c = pl.chunk[k];
      const double tf = pl.tf[k];
      // Longer chunks need more occurrences for the same credit. At average length norm is 1.2, so
      // one occurrence gives a factor of 2.2/2.2 = 1 and three give 6.6/4.2, about 1.57; at twice
      // the average norm is 2.1 and one occurrence gives about 0.71.
      const double norm = k1 * ((1.0 - b) + b * idx.chunks[c].length / idx.avgLen);
      // A zero score marks a chunk not yet reached, which lists it once however many terms match.
      // This relies on positive weights, since a zero contribution would let the next term list
      // the chunk again.
      if (scores[c] == 0) hit.push_back(c);
      scores[c] += idf * w * tf * 2.2 / (tf + norm);  // 2.2 = k1 + 1
    }
  }
  touched.reserve(hit.size());
  for (int32_t c : hit)
    if (scores[c] > 0) touched.push_back({c, scores[c]});
}

// Repeated query words count once. Only the query's own terms are looked up, so synonyms of
// synonyms are not followed, and a related word reached from two terms stays at 0.5. For "metta
// love", "love" keeps 1.0 although "metta" also lists it.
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

// The scores stay indexed by chunk while ranked is sorted, so a caller can read the score of any
// chunk, including those that did not match.
Ranking rank(const PassageIndex& idx, const QueryWeights& weights) {
  Ranking r;
  scoreChunks(idx, weights, r.scores, r.ranked);
  std::sort(r.ranked.begin(), r.ranked.end(), better);
  return r;
}

}  // namespace dv
