// The library search box: exact matches of references, names and titles, then ranked
// passages of the index.
#pragma once

#include <string>
#include <vector>

#include "app/corpus.h"
#include "app/records.h"
#include "platform/json.h"

namespace dv {

struct SearchHit {
  Source source;
  double score = 0;
};
void to_json(Json& j, const SearchHit& h);

// Exact matches (reference 1000, people 900, lexicon terms 850, titles 800) and then ranked
// passages, at most one hit per passage, person, term or discourse, best first. A blank
// query gives an empty list.
std::vector<SearchHit> SearchLibrary(const Corpus& c, const std::string& query);

}  // namespace dv
