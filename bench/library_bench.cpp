// Prints how long the library takes to read and serve, on the real embedded library:
// decoding, cross-indexing, the term matcher, GetSutta and GetDocument.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

#include "bench_stats.h"
#include "app/library.h"
#include "app/corpus.h"
#include "app/marks.h"
#include "platform/embed.h"
#include "platform/gzip.h"

namespace {

using dvbench::median;
using dvbench::ms;

using Clock = std::chrono::steady_clock;


double medianOf(int n, const std::function<double()>& fn) {
  std::vector<double> t;
  for (int i = 0; i < n; ++i) t.push_back(fn());
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

}  // namespace

int main() {
  const int runs = 15;
  std::printf("library read, median of %d runs (one core)\n", runs);
  double decodeSuttas = median(runs, [] { (void)dv::decodeSuttas(dv::gunzipPadded(*dv::embed::file("corpus/suttas.json.gz")).value()); });
  double decodeDocs = median(runs, [] { (void)dv::decodeDocuments(dv::gunzipPadded(*dv::embed::file("corpus/documents.json.gz")).value()); });
  double decodeSmall = median(runs, [] {
    (void)dv::decodePeople(*dv::embed::file("corpus/people.json"));
    (void)dv::decodeTerms(*dv::embed::file("corpus/lexicon.json"));
  });
  auto corpus = dv::readCorpus(false).value();
  double matcher = median(runs, [&] { (void)dv::buildMatcher(corpus->terms); });
  double collections = median(runs, [&] { (void)dv::buildCollections(corpus->suttas); });
  double crossIndex = medianOf(runs, [&] {
    dv::Corpus fresh;
    fresh.suttas = corpus->suttas;
    fresh.docs = corpus->docs;
    fresh.people = corpus->people;
    fresh.terms = corpus->terms;
    auto a = Clock::now();
    dv::crossIndex(fresh);
    return ms(Clock::now() - a);
  });
  double whole = median(runs, [] { (void)dv::readCorpus(false); });
  std::printf("  decode discourses (gunzip + JSON)   %8.2f ms\n", decodeSuttas);
  std::printf("  decode guides                       %8.2f ms\n", decodeDocs);
  std::printf("  decode biographies and lexicon      %8.2f ms\n", decodeSmall);
  std::printf("  term matcher build                  %8.2f ms\n", matcher);
  std::printf("  collections                         %8.2f ms\n", collections);
  std::printf("  cross-indexing                      %8.2f ms\n", crossIndex);
  std::printf("  whole read without passage index    %8.2f ms   (target < 150 ms)\n", whole);

  dv::Library app;  // the Library area, as App owns it
  const auto corpusPtr = app.loadCorpus().value();
  const dv::Corpus& lib = *corpusPtr;
  auto longest = std::max_element(lib.suttas.begin(), lib.suttas.end(), [](const dv::Sutta& a, const dv::Sutta& b) {
    size_t la = 0, lb = 0;
    for (const auto& x : a.blocks) la += x.text.size();
    for (const auto& x : b.blocks) lb += x.text.size();
    return la < lb;
  });
  size_t bytes = 0;
  for (const auto& b : longest->blocks) bytes += b.text.size();
  double getLong = median(101, [&] { (void)app.GetSutta(longest->id); });
  double getLongJson = median(101, [&] { (void)dv::Json(app.GetSutta(longest->id).value()).dump(); });
  double getShort = median(101, [&] { (void)app.GetSutta("sn56.11"); });
  std::printf("GetSutta %s (%zu blocks, %zu KB)  %8.3f ms   (target < 2 ms); with JSON encoding %.3f ms\n",
              longest->id.c_str(), longest->blocks.size(), bytes / 1024, getLong, getLongJson);
  std::printf("GetSutta sn56.11                     %8.3f ms\n", getShort);

  auto docs = lib.docs;
  auto largest = std::max_element(docs.begin(), docs.end(), [](const dv::Document& a, const dv::Document& b) {
    size_t la = 0, lb = 0;
    for (const auto& c : a.chapters) la += c.blocks.size();
    for (const auto& c : b.chapters) lb += c.blocks.size();
    return la < lb;
  });
  if (largest != docs.end()) {
    auto a = Clock::now();
    (void)app.GetDocument(largest->id);
    double cold = ms(Clock::now() - a);
    double cached = median(101, [&] { (void)app.GetDocument(largest->id); });
    std::printf("GetDocument %s cold %.3f ms, cached %.4f ms\n", largest->id.c_str(), cold, cached);
  }
  return 0;
}
