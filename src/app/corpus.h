// The library: discourses, guides, biographies and the lexicon, embedded in the program and
// read into one read-only record shared by every thread. The Library area (library.h) owns
// the one load; this is how a record is read and indexed.
#pragma once

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/collections.h"
#include "app/corpus_records.h"
#include "app/references.h"
#include "platform/error.h"

namespace dv {

class TermMatcher;
class PassageIndex;
class MarkedGuideCache;

struct Corpus {
  std::vector<Sutta> suttas;
  std::unordered_map<std::string, size_t> suttaIdx;
  std::vector<Document> docs;
  std::unordered_map<std::string, size_t> docIdx;
  std::vector<Person> people;
  std::unordered_map<std::string, size_t> personIdx;
  std::vector<Term> terms;
  std::unordered_map<std::string, size_t> termIdx;
  std::shared_ptr<const TermMatcher> matcher;
  std::shared_ptr<MarkedGuideCache> docMarked;
  std::unordered_map<std::string, std::vector<SuttaRange>> ranges;
  std::vector<Collection> collections;
  std::shared_ptr<const PassageIndex> index;

  const Sutta* sutta(const std::string& id) const;
};

// Reads the library from the embedded files and indexes it. With withIndex false the
// passage index is left out (benchmarks measure it separately).
Result<std::shared_ptr<Corpus>> readCorpus(bool withIndex = true);

// Everything a read does after decoding the four lists: cross-indexing, the term matcher,
// the guide cache, the collections and (withIndex) the passage index. Tests build their
// libraries from fixtures through it.
void indexCorpus(Corpus& c, bool withIndex = true);

// Fills the id maps and range lists of decoded records, and drops references to
// discourses, entries and people the library does not have.
void crossIndex(Corpus& c);

}  // namespace dv
