#include "app/corpus.h"

#include <system_error>
#include <thread>

#include "app/marks.h"
#include "app/passage_index.h"
#include "platform/embed.h"
#include "platform/gzip.h"
#include "platform/heap.h"
#include "platform/timings.h"

namespace dv {

const Sutta* Corpus::sutta(const std::string& id) const {
  auto it = suttaIdx.find(id);
  return it == suttaIdx.end() ? nullptr : &suttas[it->second];
}

void crossIndex(Corpus& c) {
  for (size_t i = 0; i < c.suttas.size(); ++i) {
    const Sutta& s = c.suttas[i];
    c.suttaIdx[s.id] = i;
    SuttaRange r;
    if (parseRange(s.col, s.id, &r)) {
      r.idx = i;
      c.ranges[s.col].push_back(r);
    }
  }
  for (size_t i = 0; i < c.docs.size(); ++i) c.docIdx[c.docs[i].id] = i;
  auto known = [&](const std::string& id) { return c.suttaIdx.count(id) > 0; };
  for (size_t i = 0; i < c.people.size(); ++i) {
    Person& p = c.people[i];
    c.personIdx[p.id] = i;
    std::erase_if(p.suttas, [&](const std::string& id) { return !known(id); });
  }
  for (size_t i = 0; i < c.terms.size(); ++i) c.termIdx[c.terms[i].id] = i;
  for (Term& t : c.terms) {
    std::erase_if(t.suttas, [&](const std::string& id) { return !known(id); });
    std::erase_if(t.related, [&](const std::string& id) { return id == t.id || !c.termIdx.count(id); });
  }
}

namespace {

// What indexing does after the cross-index and the term matcher.
void indexAfterMatcher(Corpus& c, bool withIndex) {
  c.docMarked = std::make_shared<MarkedGuideCache>();
  c.collections = buildCollections(c.suttas);
  if (withIndex) c.index = buildIndex(c);
  timings::mark("library: passage index built");
}

}  // namespace

void indexCorpus(Corpus& c, bool withIndex) {
  crossIndex(c);
  c.matcher = buildMatcher(c.terms);
  indexAfterMatcher(c, withIndex);
}

namespace {

// Decodes one library file into out; what names the records in the error. A gzipped file
// is decompressed into a padded buffer that the decoder parses in place.
template <bool gzipped, typename T>
Status readList(std::string_view path, const char* what, Result<std::vector<T>> (*decode)(
                    std::conditional_t<gzipped, const PaddedText&, std::string_view>),
                std::vector<T>* out) {
  std::optional<std::string_view> file = embed::file(path);
  if (!file) return Error("open " + std::string(path) + ": file does not exist");
  auto list = [&]() -> Result<std::vector<T>> {
    if constexpr (gzipped) {
      auto text = gunzipPadded(*file);
      if (!text) return text.error();
      return decode(*text);
    } else {
      return decode(*file);
    }
  }();
  if (!list) return Error::wrap(std::string(what) + " could not be read", list.error());
  *out = std::move(*list);
  return Status::ok();
}

}  // namespace

Result<std::shared_ptr<Corpus>> readCorpus(bool withIndex) {
  timings::mark("library: read begins");
  auto c = std::make_shared<Corpus>();
  // The discourses are most of the reading: the guides, the biographies and the lexicon,
  // with the term matcher, are read on a second thread meanwhile. The lists are separate
  // fields, and nothing reads across them before both threads are done.
  Status rest;
  std::shared_ptr<const TermMatcher> matcher;
  auto readRest = [&c, &rest, &matcher] {
    adviseHugePagesForThreadHeap();
    rest = readList<true>("corpus/documents.json.gz", "the guides", decodeDocuments, &c->docs);
    if (rest) rest = readList<false>("corpus/people.json", "the biographies", decodePeople, &c->people);
    if (rest) rest = readList<false>("corpus/lexicon.json", "the lexicon", decodeTerms, &c->terms);
    // The matcher reads only the entries' names and match phrases, which cross-indexing
    // leaves alone.
    if (rest) matcher = buildMatcher(c->terms);
    timings::mark("library: guides, biographies, lexicon and term matcher read");
  };
  std::thread side;
  try {
    side = std::thread(readRest);
  } catch (const std::system_error&) {
    readRest();  // no thread to be had: one after the other
  }
  Status st = readList<true>("corpus/suttas.json.gz", "the discourses", decodeSuttas, &c->suttas);
  timings::mark("library: discourses decoded");
  if (side.joinable()) side.join();
  if (st) st = rest;
  if (!st) return st.error();
  crossIndex(*c);
  c->matcher = std::move(matcher);
  indexAfterMatcher(*c, withIndex);
  return c;
}

}  // namespace dv
