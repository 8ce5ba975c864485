// The passage index and library search on the real library, side by side with SQLite FTS5
// over the same chunk texts: build times, index size, and query latencies.
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "app/passage_index.h"
#include "app/ranking.h"
#include "app/search.h"
#include "app/snippets.h"
#include "app/tokens.h"
#include "platform/unicode.h"

using namespace dv;
using Clock = std::chrono::steady_clock;

namespace {

// The steady clock does not jump when the system time is set, and the double keeps fractions: 250
// microseconds come back as 0.25, where a whole-millisecond count would give 0.
double msSince(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// Nearest-rank percentile with p from 0 to 1. The vector is taken by value, so sorting leaves the
// caller's samples in run order; main relies on that when it prints builds[0] as the first run.
double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  // Adding 0.5 before the cut rounds to the nearest index. Five samples at p 0.5 give 2.5, cut to
  // index 2, the middle one; four give 2.0, so the upper of the two middle samples is taken, with
  // no averaging. At p 1.0 the index is the last one, the maximum.
  size_t k = static_cast<size_t>(p * (v.size() - 1) + 0.5);
  return v[std::min(k, v.size() - 1)];
}

// References, single Pali and English words, reader's questions, rare and common words.
const char* const kQueries[] = {
    // references
    "mn10", "MN 10", "SN 22.59", "sn22.59", "dn16", "DN 2", "mn 118", "an4.41", "AN 3.65", "Dhp 183",
    "dhp1", "snp1.8", "Snp 4.2", "ud8.3", "iti 27", "thag 1.1", "thig 5.4", "kp9", "mn26", "sn56.11",
    "mn 62", "an 5.28", "sn 12.2", "mn 140", "dn 22",
    // Pali words
    "nibbana", "nibbāna", "jhana", "jhānas", "dukkha", "anatta", "anicca", "samadhi", "sati", "metta",
    "karuna", "mudita", "upekkha", "vipassana", "samatha", "tanha", "kamma", "dhamma", "sangha", "sila",
    "panna", "vedana", "sanna", "sankhara", "vinnana", "khandha", "satipatthana", "anapanasati",
    "bojjhanga", "paticcasamuppada", "arahant", "sotapanna", "brahmavihara", "piti", "sukha",
    "Sāriputta", "Moggallāna", "Ānanda", "Anuruddha", "Mahākassapa", "Vacchagotta", "Pasenadi",
    "Bimbisāra", "Devadatta", "Māra", "Brahmā", "Sakka", "Rāhula", "Uppalavaṇṇā", "Khemā",
    // English words
    "mindfulness", "breath", "breathing", "suffering", "craving", "rebirth", "karma", "meditation",
    "compassion", "love", "equanimity", "wisdom", "ethics", "precepts", "hindrances", "sleepy",
    "anger", "fear", "death", "grief", "joy", "rapture", "bliss", "consciousness", "perception",
    "feeling", "aggregates", "origination", "cessation", "path", "noble", "truth", "fire", "water",
    "elephant", "lotus", "forest", "village", "king", "brahmin", "nun", "monk", "householder",
    "deva", "heaven", "hell", "ghost", "food", "robe", "alms",
    // questions a reader would ask
    "how do I stop being sleepy when I meditate", "what is nibbana", "what did the Buddha say about anger",
    "how to practice loving kindness", "is there a self", "what happens after death",
    "how do I deal with restlessness", "what are the four noble truths", "what is dependent origination",
    "how to meditate on the breath", "the simile of the saw", "the parable of the raft",
    "what is right speech", "how should a monk eat", "what is the middle way",
    "the five hindrances and how to overcome them", "first jhana rapture and bliss",
    "what is stream entry", "who was Sariputta", "the Buddha's last words",
    "why is there suffering", "how to let go of craving", "mindfulness of the body in the body",
    "what does the Buddha teach laypeople", "is the world eternal", "the unanswered questions",
    "how to deal with fear in the forest", "advice to Rahula", "the four foundations of mindfulness",
    "what is kamma and its result", "how to develop equanimity", "the seven factors of awakening",
    "what is the deathless", "dependent origination and rebirth", "how does craving arise",
    "can women become awakened", "what is the role of faith", "the noble eightfold path explained",
    "how to be a good friend", "giving and generosity", "what did the Buddha say about money",
    "right livelihood for lay people", "the danger in sensual pleasures", "how to overcome doubt",
    "what is the unconditioned", "the three marks of existence", "not self and the aggregates",
    "what are the fetters", "how to guard the sense doors", "what is wise attention",
    "how to deal with criticism", "the five precepts", "the qualities of a good teacher",
    "what is the purpose of the holy life", "the simile of the cloth", "how to recollect the Buddha",
    "what is the Tathagata after death", "the story of Angulimala", "the first sermon",
    "when is it right to speak", "what is mind", "the luminous mind", "how to die well",
    "what is a true brahmin", "the origin of the world", "caste and birth", "how to train the mind",
    "the four right efforts", "bases of psychic power", "the five faculties and powers",
    "what is loving kindness meditation", "compassion for all beings", "rejoicing in others success",
    "sloth and torpor", "ill will and aversion", "restlessness and remorse", "sensual desire",
    "worry about the future", "grief at the loss of a child", "old age sickness and death",
    "how to care for the sick", "the wheel turning monarch", "gods and brahma world",
    "the stream enterer's qualities", "walking meditation posture", "sitting cross legged",
    "mendicants practise absorption", "the Buddha's awakening night", "the bodhisatta's search",
    "austerities and the middle path", "the teachers before awakening", "Alara Kalama",
    // rare and very common words
    "mendicants", "said", "Blessed One", "thus have I heard", "venerable", "person", "mind",
    "good", "bad", "world", "quenching", "extinguishment", "thicket", "sesame", "conch",
    "vulture", "mongoose", "turmeric", "catapult", "millet", "xyzzy", "the", "what is it",
    "a b c", "mn", "sn",
};

// The FTS5 form of a query: its indexable words, unstemmed (the porter tokenizer stems),
// any of them matching, as our ranking does.
std::string ftsQuery(const std::string& q) {
  std::string folded = fold(q), word, out;
  // Ends the current word. It joins the output only if it has at least two bytes and is no stop
  // word, but it is cleared either way so that the next word starts empty. The quotes make FTS5
  // read the word as a string and not as query syntax; words hold only letters and digits, so no
  // quote inside needs escaping.
  auto flush = [&] {
    if (word.size() >= 2 && !isStopWord(word)) out += (out.empty() ? "\"" : " OR \"") + word + "\"";
    word.clear();
  };
  // The loop header has no step: decodeUtf8 moves i past one character, so the bytes from start to
  // i are that whole character, however many bytes it takes.
  for (size_t i = 0; i < folded.size();) {
    size_t start = i;
    uint32_t cp = decodeUtf8(folded, i);
    // Letters and digits share a word and anything else ends it. "sn22.59" splits at the dot into
    // sn22 and 59, which become "sn22" OR "59" when neither is a stop word.
    if (isLetter(cp) || isDigit(cp))
      word.append(folded, start, i - start);
    else
      flush();
  }
  // The last word has no separator after it, so it is flushed here. A query such as "a b c", with
  // one-byte words only, leaves the result empty, and main then skips FTS5 for it.
  flush();
  return out;
}

// Owns one connection and the prepared search on it. Both pointers start null, which the two
// SQLite calls in the destructor accept as a no-op.
struct Fts {
  sqlite3* db = nullptr;
  sqlite3_stmt* query = nullptr;
  ~Fts() {
    // The statement goes first: sqlite3_close refuses to close a connection that still has
    // unfinalized statements.
    sqlite3_finalize(query);
    sqlite3_close(db);
  }
};

// SQLITE_ROW and SQLITE_DONE count as success too, so the result of sqlite3_step can be passed in
// as well as that of exec or prepare. Any other code ends the whole program with status 1.
void check(int rc, sqlite3* db, const char* what) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
    fprintf(stderr, "%s: %s\n", what, sqlite3_errmsg(db));
    exit(1);
  }
}

// Builds the FTS5 table over the chunk texts; returns the build time in ms.
double buildFts(Fts& f, const std::vector<std::string>& heads, const std::vector<std::string>& bodies) {
  check(sqlite3_open(":memory:", &f.db), f.db, "open");
  // The clock starts once the connection is open, so the time covers creating the table, the
  // inserts and the commit.
  auto t = Clock::now();
  // The porter tokenizer wraps unicode61, which folds case and strips diacritics before the
  // stemming, so "nibbāna" and "nibbana" meet in the same term.
  check(sqlite3_exec(f.db,
                     "CREATE VIRTUAL TABLE p USING fts5(head, body, "
                     "tokenize = 'porter unicode61 remove_diacritics 2')",
                     nullptr, nullptr, nullptr),
        f.db, "create");
  // One transaction around the inserts; otherwise each row would be committed by itself and the
  // build time would mostly measure commits.
  check(sqlite3_exec(f.db, "BEGIN", nullptr, nullptr, nullptr), f.db, "begin");
  sqlite3_stmt* ins = nullptr;
  check(sqlite3_prepare_v2(f.db, "INSERT INTO p(rowid, head, body) VALUES (?1, ?2, ?3)", -1, &ins, nullptr), f.db,
        "prepare");
  for (size_t i = 0; i < bodies.size(); ++i) {
    // The rowid is the position in heads and bodies, which main fills in the order of idx->chunks,
    // so row i stands for chunk i. The two vectors must have the same length.
    sqlite3_bind_int64(ins, 1, static_cast<sqlite3_int64>(i));
    // SQLITE_STATIC makes SQLite use the caller's bytes without a copy; the strings must stay
    // unchanged until the step below has run.
    sqlite3_bind_text(ins, 2, heads[i].data(), static_cast<int>(heads[i].size()), SQLITE_STATIC);
    sqlite3_bind_text(ins, 3, bodies[i].data(), static_cast<int>(bodies[i].size()), SQLITE_STATIC);
    check(sqlite3_step(ins), f.db, "insert");
    // A statement that has been stepped must be reset before new values can be bound to it.
    sqlite3_reset(ins);
  }
  sqlite3_finalize(ins);
  check(sqlite3_exec(f.db, "COMMIT", nullptr, nullptr, nullptr), f.db, "commit");
  // Taken after the commit, since that is part of the cost of the build, and before the search
  // statement is prepared, which is not.
  double ms = msSince(t);
  // The heading weighs three times the body, as in our index.
  check(sqlite3_prepare_v2(f.db, "SELECT rowid FROM p WHERE p MATCH ?1 ORDER BY bm25(p, 3.0, 1.0) LIMIT 40", -1,
                           &f.query, nullptr),
        f.db, "prepare query");
  return ms;
}

// Binds the query without copying it, so q must outlive the loop. Stepping through to the end
// fetches the full result, at most 40 rows because of the LIMIT in the prepared statement.
int runFts(Fts& f, const std::string& q) {
  sqlite3_bind_text(f.query, 1, q.data(), static_cast<int>(q.size()), SQLITE_STATIC);
  int rows = 0;
  while (sqlite3_step(f.query) == SQLITE_ROW) ++rows;
  // Makes the shared statement ready for the next call, which binds its own text before stepping.
  sqlite3_reset(f.query);
  return rows;
}

void report(const char* name, const std::vector<double>& v) {
  printf("  %-22s median %8.3f ms   p95 %8.3f ms   max %8.3f ms   (%zu runs)\n", name, percentile(v, 0.5),
         percentile(v, 0.95), percentile(v, 1.0), v.size());
}

}  // namespace

// With --build-only, builds the index 30 times and stops: a steady target for a profiler.
int main(int argc, char** argv) {
  const bool buildOnly = argc > 1 && std::string(argv[1]) == "--build-only";
  auto read = readCorpus(false);
  if (!read) {
    fprintf(stderr, "library: %s\n", read.error().message().c_str());
    return 1;
  }
  // A reference into what read owns, so read has to stay alive until the end of main.
  Corpus& c = **read;

  // ---- index build ----
  std::vector<double> builds;
  std::shared_ptr<const PassageIndex> idx;
  for (int i = 0; i < (buildOnly ? 30 : 5); ++i) {
    auto t = Clock::now();
    // The assignment also drops the reference to the index of the previous round, inside the timed
    // span.
    idx = buildIndex(c);
    builds.push_back(msSince(t));
  }
  // SearchLibrary is given the corpus and no index, so the one just built is attached here; rank
  // gets the same index directly.
  c.index = idx;
  // Counts the block text of discourses and guides only; people and terms appear in the line below
  // just as numbers of entries.
  size_t textBytes = 0;
  for (const auto& s : c.suttas)
    for (const auto& b : s.blocks) textBytes += b.text.size();
  for (const auto& d : c.docs)
    for (const auto& ch : d.chapters)
      for (const auto& b : ch.blocks) textBytes += b.text.size();
  printf("passage index (%zu discourses, %zu guides, %zu people, %zu terms; %.1f MB of block text)\n",
         c.suttas.size(), c.docs.size(), c.people.size(), c.terms.size(), textBytes / 1e6);
  printf("  build                  median %8.1f ms   (first %.1f ms, %zu runs)\n", percentile(builds, 0.5),
         builds[0], builds.size());
  printf("  chunks %zu, distinct terms %zu, postings %zu, avgLen %.1f\n", idx->chunks.size(), idx->termCount(),
         idx->postingCount(), idx->avgLen);
  // Here a megabyte is 1048576 bytes, while the block text above is divided by 1e6: 5,000,000
  // bytes would print as 5.0 there and 4.77 here.
  printf("  index memory           %.2f MB\n", idx->memoryBytes() / 1048576.0);
  if (buildOnly) return 0;

  // ---- FTS5 over the same chunk texts ----
  std::vector<std::string> heads, bodies;
  // The texts are extracted before any FTS5 clock runs, so buildFts is timed on strings that are
  // ready.
  for (const auto& ch : idx->chunks) {
    heads.push_back(chunkHeading(c, ch));
    bodies.push_back(chunkText(c, ch));
  }
  std::vector<double> ftsBuilds;
  auto fts = std::make_unique<Fts>();
  for (int i = 0; i < 3; ++i) {
    // Replacing the pointer closes the previous database before buildFts starts its clock. The
    // third one stays open for the size figures and the queries.
    fts = std::make_unique<Fts>();
    ftsBuilds.push_back(buildFts(*fts, heads, bodies));
  }
  sqlite3_int64 pages = 0, pageSize = 0;
  {
    sqlite3_stmt* st;
    sqlite3_prepare_v2(fts->db, "PRAGMA page_count", -1, &st, nullptr);
    if (sqlite3_step(st) == SQLITE_ROW) pages = sqlite3_column_int64(st, 0);
    sqlite3_finalize(st);
    sqlite3_prepare_v2(fts->db, "PRAGMA page_size", -1, &st, nullptr);
    if (sqlite3_step(st) == SQLITE_ROW) pageSize = sqlite3_column_int64(st, 0);
    sqlite3_finalize(st);
  }
  printf("SQLite %s FTS5 (porter unicode61), same chunks\n", sqlite3_libversion());
  printf("  build                  median %8.1f ms   (%zu runs)\n", percentile(ftsBuilds, 0.5), ftsBuilds.size());
  // Pages times page size: 1000 pages of 4096 bytes print as 3.91 MB. The table was created
  // without a content option, so FTS5 keeps its own copy of the texts in it.
  printf("  database size          %.2f MB (text included)\n", pages * pageSize / 1048576.0);

  // ---- queries ----
  std::vector<std::string> queries(std::begin(kQueries), std::end(kQueries));
  std::vector<double> tRank, tSearch, tFts;
  size_t ftsSkipped = 0, hitsTotal = 0;
  for (int pass = 0; pass < 4; ++pass) {  // pass 0 warms the caches and is not counted
    for (const auto& q : queries) {
      auto t = Clock::now();
      // Splitting the query with queryTerms is timed together with the ranking, whereas ftsQuery
      // below runs outside the FTS5 clock.
      Ranking r = rank(*idx, queryTerms(q));
      double a = msSince(t);
      t = Clock::now();
      auto hits = SearchLibrary(c, q);
      double b = msSince(t);
      std::string fq = ftsQuery(q);
      // A negative value marks a query that FTS5 did not run; 0 would not do, as it could be a
      // measured time.
      double f = -1;
      if (!fq.empty()) {
        t = Clock::now();
        runFts(*fts, fq);
        f = msSince(t);
      }
      // Skipped queries and hits are counted in the warm-up pass alone, so each query counts once
      // and the average below divides by the number of queries, not of runs.
      if (pass == 0) {
        if (fq.empty()) ++ftsSkipped;
        hitsTotal += hits.size();
        continue;
      }
      tRank.push_back(a);
      tSearch.push_back(b);
      // The sample sets can differ in size: 200 queries with 4 skipped would give 600 times for
      // rank and for SearchLibrary but 588 for FTS5.
      if (f >= 0) tFts.push_back(f);
    }
  }
  printf("%zu queries x 3 passes (%zu without an FTS5 term are left out of its figures; %.1f hits a search)\n",
         queries.size(), ftsSkipped, static_cast<double>(hitsTotal) / queries.size());
  report("rank (with queryTerms)", tRank);
  report("SearchLibrary", tSearch);
  report("FTS5 bm25 LIMIT 40", tFts);

  printf("ratios, ours / FTS5 (below 1 is faster)\n");
  // The two figures are inverses: a ratio of 0.250 prints as 4.0x faster, and a ratio of 2.000 as
  // 0.5x. They divide one median by the other and are not a median of per-query ratios.
  printf("  index build            %.3f   (%.1fx faster)\n", percentile(builds, 0.5) / percentile(ftsBuilds, 0.5),
         percentile(ftsBuilds, 0.5) / percentile(builds, 0.5));
  printf("  rank median            %.3f   (%.1fx faster)\n", percentile(tRank, 0.5) / percentile(tFts, 0.5),
         percentile(tFts, 0.5) / percentile(tRank, 0.5));
  printf("  rank p95               %.3f\n", percentile(tRank, 0.95) / percentile(tFts, 0.95));
  // The FTS5 side of this ratio covers binding the text and stepping through at most 40 rowids,
  // with no chunk text fetched.
  printf("  SearchLibrary median   %.3f\n", percentile(tSearch, 0.5) / percentile(tFts, 0.5));
  printf("  SearchLibrary p95      %.3f\n", percentile(tSearch, 0.95) / percentile(tFts, 0.95));
  return 0;
}
