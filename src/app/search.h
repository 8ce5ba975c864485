// The passage index over the whole library and library search.
#pragma once

#include <memory>

#include "app/corpus.h"

namespace dv {

class PassageIndex;

// Builds the index once, as the last step of reading the library; read-only afterwards.
std::shared_ptr<const PassageIndex> buildIndex(const Corpus& c);
// Number of indexed passages (chunks).
size_t passageCount(const PassageIndex& idx);

}  // namespace dv
