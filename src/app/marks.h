// Marking texts for reading: citations of discourses and the first mention of each lexicon
// term become marks the interface turns into links; the same matching tells which terms
// and which people a text names.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/corpus.h"

namespace re2 {
class RE2;
}

namespace dv {

class TermMatcher {
 public:
  ~TermMatcher();
  // One compiled alternation of every phrase, longest first; null when there are none.
  std::unique_ptr<re2::RE2> re;
  // Normalised phrase -> position of the lexicon entry that owns it.
  std::unordered_map<std::string, size_t> owner;
};

// Normalised form of a phrase: folded, split at white space, joined with single spaces.
std::string matchKey(std::string_view phrase);

std::shared_ptr<const TermMatcher> buildMatcher(const std::vector<Term>& terms);

// Copies of the blocks with their marks filled in. skipId is a discourse id whose own
// citations are left unmarked (empty for guides). Each lexicon entry is marked once per call.
std::vector<Block> marked(const Corpus& c, const std::vector<Block>& blocks, const std::string& skipId);

// Positions of the lexicon entries a text names, each once, in order of first mention.
std::vector<size_t> termsIn(const Corpus& c, std::string_view text);
// Positions of the people a text names, each once, in library order.
std::vector<size_t> namedPeople(const Corpus& c, std::string_view text);

// Guides marked once per process, shared by every caller.
class MarkedGuideCache {
 public:
  std::shared_ptr<const Document> get(const std::string& id) const;
  void put(const std::string& id, std::shared_ptr<const Document> doc);

 private:
  mutable std::mutex mu_;
  std::unordered_map<std::string, std::shared_ptr<const Document>> docs_;
};

}  // namespace dv
