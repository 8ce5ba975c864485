// The corpus builder turns the segmented discourse translations (one JSON object of
// segment id -> text per discourse, plus the Pali header names) into the library file
// suttas.json.gz. It runs at build time only; nothing here is linked into the program.
//
// Everything is deterministic: the same source folder always gives the same bytes.

#ifndef DOVAREN_TOOLS_CORPUS_BUILDER_BUILDER_H_
#define DOVAREN_TOOLS_CORPUS_BUILDER_BUILDER_H_

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace corpus_builder {

// Outcome of an operation that can fail; the message names the file at fault.
class Status {
 public:
  static Status OK() { return Status(); }
  static Status Error(std::string message) { return Status(std::move(message)); }
  bool ok() const { return !failed_; }
  const std::string& message() const { return message_; }

 private:
  Status() = default;
  explicit Status(std::string m) : failed_(true), message_(std::move(m)) {}
  bool failed_ = false;
  std::string message_;
};

// One segment of a translation file, in file order.
struct Segment {
  std::string id;    // "mn10:4.2"
  std::string text;  // as in the file (trailing spaces and all)
};

struct Block {
  std::string kind;  // "h2", "h3", "verse", "list" or "p"
  std::string text;
};

struct Sutta {
  std::string id, col, label, title, pali, group;
  std::vector<Block> blocks;
};

// A discourse id taken apart: "sn12.72-81" -> {"sn", 12, 72, 81};
// "dhp1-20" -> {"dhp", -1, 1, 20}; "mn10" -> {"mn", -1, 10, 10}.
struct Uid {
  std::string col;
  int book = -1;
  int lo = 0;
  int hi = 0;
};

// Collections in reading order.
const std::vector<std::string>& CollectionOrder();

// False when the id is not a discourse id of one of the eleven collections.
bool ParseUid(std::string_view uid, Uid* out);
std::string CollectionOf(std::string_view uid);  // "" when unknown
std::string LabelOf(std::string_view uid);       // "AN 1.1–10"
std::string GroupOf(std::string_view uid);       // "mn-1", "sn-22", "dhp"

// Strict weak order of discourse ids in reading order; sorts `uids` in place.
bool ReadingOrderLess(std::string_view a, std::string_view b);
void SortReadingOrder(std::vector<std::string>* uids);

// Parses one translation file, keeping the file's key order. `name` is used in messages.
Status ParseSegments(const std::string& json_text, const std::string& name,
                     std::vector<Segment>* out);

// The English title from the header segments (<uid>:0.N) and its index among them;
// the index lets the Pali title be taken from the same position. -1 when none.
std::string EnglishTitle(const std::vector<Segment>& segments, int* header_index);
// The Pali title at `header_index` of one entry of pali-headers.json (a list of
// [segment id, text] pairs).
std::string PaliTitle(const nlohmann::json& pali_headers, int header_index);

// Cuts the segments of one discourse into blocks (headings, verse, prose).
std::vector<Block> MakeBlocks(std::string_view uid, const std::vector<Segment>& segments);

// Builds one discourse. `pali_headers` is this discourse's entry of pali-headers.json.
Sutta MakeSutta(const std::string& uid, const std::vector<Segment>& segments,
                const nlohmann::json& pali_headers);

// Reads the whole source folder (translation-en-sujato/ and pali-headers.json) and
// returns the discourses in reading order.
Status BuildCorpus(const std::filesystem::path& src_dir, std::vector<Sutta>* out);

// The library's JSON text for `suttas` (compact, keys in the library's order).
std::string SuttasJson(const std::vector<Sutta>& suttas);

// The text without spaces, tabs and line ends at either end; other white space is kept,
// since the library's bytes depend on exactly what is trimmed.
std::string TrimSpaces(std::string_view s);

// gzip with a fixed header (no name, no time stamp), so equal input gives equal bytes.
Status Gzip(std::string_view data, std::string* out);

// Blocks per kind and collection, the length of paragraphs, list entries and stanzas
// in words (percentiles, maximum, the longest paragraphs by discourse) and a few
// samples of each kind, for reading the block rules against the whole library.
std::string Report(const std::vector<Sutta>& suttas, int samples_per_kind);

}  // namespace corpus_builder

#endif  // DOVAREN_TOOLS_CORPUS_BUILDER_BUILDER_H_
