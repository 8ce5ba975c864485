// The records of the library as its files hold them: discourses, guides, biographies,
// lexicon entries and the blocks of text they are made of, with their JSON forms.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "platform/json.h"

namespace dv {

class PaddedText;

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

// JSON forms of the records, with the library files' keys.
void to_json(Json& j, const Block& b);
void to_json(Json& j, const Span& s);
void to_json(Json& j, const Mark& m);
void to_json(Json& j, const Person& p);
void to_json(Json& j, const Document& d);
void to_json(Json& j, const Collection& c);

// Decoders of the library files (a JSON list of records each). Unknown keys are ignored and
// a missing key leaves the field empty. Decompressed text is parsed in place.
Result<std::vector<Sutta>> decodeSuttas(const PaddedText& json);
Result<std::vector<Document>> decodeDocuments(const PaddedText& json);
Result<std::vector<Person>> decodePeople(std::string_view json);
Result<std::vector<Term>> decodeTerms(std::string_view json);

}  // namespace dv
