// The library: discourses, guides, biographies and the lexicon, embedded in the program and
// read once per process into one read-only record shared by every thread.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/error.h"
#include "platform/json.h"

namespace re2 {
class RE2;
}

namespace dv {

struct Span {
  int64_t start = 0, end = 0;  // UTF-16 code units of the block's text, end exclusive
  std::string style;           // "b", "i" or "c:#rrggbb"
};

struct Mark {
  int64_t start = 0, end = 0;  // UTF-16 code units, end exclusive
  std::string kind;            // "cite" or "term"
  std::string id;
};

struct Target {
  int64_t chapter = 0, block = 0;
};

struct Block {
  std::string id;
  std::string kind;
  std::string text;
  std::vector<Span> spans;
  std::vector<std::vector<std::string>> rows;
  bool header = false;
  std::vector<std::vector<int64_t>> rowSpans;
  std::optional<Json> look;  // presentation hints, kept as they are
  int64_t level = 0;
  std::optional<Target> to;
  std::vector<Mark> marks;
};

struct Sutta {
  std::string id, col, label, title, pali, group;
  std::vector<Block> blocks;
};

struct DocFont {
  std::string family, kind;
};
struct FontFace {
  std::string family, file;
  int64_t weight = 0;
  bool italic = false;
  std::string range;
};
struct DocChapter {
  std::string title;
  std::vector<Block> blocks;
};
struct Document {
  std::string id, title, blurb, shelf, file;
  std::optional<DocFont> font;
  std::vector<FontFace> fonts;
  std::vector<DocChapter> chapters;
};

struct Person {
  std::string id, name;
  std::vector<std::string> aka;
  std::string role, group, summary, body;
  std::vector<std::string> suttas;
};

struct Term {
  std::string id, term, gloss, group;
  std::vector<std::string> match;
  std::string shortText, longText;  // "short" and "long"
  std::vector<std::string> suttas, related;
};

struct Group {
  std::string id, name;
  int64_t count = 0;
};

struct Collection {
  std::string id, abbrev, name, pali, blurb;
  int64_t count = 0;
  std::vector<Group> groups;
};

// A stored range of short discourses, as "sn12.72-81": major is the book number before the
// dot (-1 when the id has none), lo..hi the numbers covered.
struct SuttaRange {
  int64_t major = -1, lo = 0, hi = 0;
  size_t idx = 0;
};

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

// The library, read on the first call; every other call waits for that read and gets the
// same record or the same error, for the life of the process.
Result<std::shared_ptr<const Corpus>> loadCorpus();

// Reads the library from the embedded files (what loadCorpus does once). With
// withIndex false the passage index is left out (benchmarks measure it separately).
Result<std::shared_ptr<Corpus>> readCorpus(bool withIndex = true);

// Fills the id maps and range lists of decoded records, and drops references to
// discourses, entries and people the library does not have.
void crossIndex(Corpus& c);

// Reads an embedded gzip file and returns its JSON text.
Result<std::string> readGz(const std::string& path);

// JSON forms of the records, with the library files' keys.
void to_json(Json& j, const Block& b);
void to_json(Json& j, const Span& s);
void to_json(Json& j, const Mark& m);
void to_json(Json& j, const Person& p);
void to_json(Json& j, const Document& d);
void to_json(Json& j, const Collection& c);
Result<std::vector<Sutta>> decodeSuttas(std::string_view json);
Result<std::vector<Document>> decodeDocuments(std::string_view json);
Result<std::vector<Person>> decodePeople(std::string_view json);
Result<std::vector<Term>> decodeTerms(std::string_view json);

// ---- references and collections ----

bool parseRange(const std::string& col, const std::string& id, SuttaRange* out);
std::string resolveParts(const Corpus& c, const std::string& col, const std::string& num,
                         const std::string& sub);
std::string resolve(const Corpus& c, const std::string& text);
std::vector<std::string> citedIn(const Corpus& c, const std::string& text);
std::string groupName(const std::string& col, const std::string& group);
std::vector<Collection> buildCollections(const std::vector<Sutta>& suttas);
std::vector<Person> sortedPeople(const std::vector<Person>& people);

// The fixed table of collections, in library order.
struct CollectionInfo {
  const char* id;
  const char* abbrev;
  const char* name;
  const char* pali;
  const char* blurb;
};
const std::vector<CollectionInfo>& collectionTable();
// The compiled discourse-reference pattern ("MN 10", "SN 22.59", "Dhp 183").
const re2::RE2& referencePattern();
// Collection id of an abbreviation as written in a reference ("Snp" and "Sn" -> "snp").
std::string collectionOfAbbrev(const std::string& abbrev);

}  // namespace dv
