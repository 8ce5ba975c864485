// Ranking passages of the index for a query: the query's weighted terms and Okapi BM25.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "app/passage_index.h"

namespace dv {

using QueryWeights = std::map<std::string, double>;

// The query's terms at weight 1, and their related words from the synonym table at 0.5
// (one level deep).
QueryWeights queryTerms(std::string_view query);

struct Scored {
  int32_t chunk = 0;
  double score = 0;
};

// Higher score first, ties by chunk.
bool better(const Scored& a, const Scored& b);

struct Ranking {
  std::vector<Scored> ranked;  // every chunk scoring above 0, best first, ties by chunk
  std::vector<double> scores;  // one per chunk, 0 where nothing matched
};

// Okapi BM25 (k1 1.2, b 0.75) of every chunk for the weighted query.
Ranking rank(const PassageIndex& idx, const QueryWeights& weights);

// BM25 into scores (one per chunk, zeroed here); touched lists each chunk that scored, in
// no order, so that a caller wanting only the best few need not sort them all.
void scoreChunks(const PassageIndex& idx, const QueryWeights& weights, std::vector<double>& scores,
                 std::vector<Scored>& touched);

}  // namespace dv
