// Reading the source folder and writing the library's discourse records.

#include "corpus_builder/builder.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>

namespace corpus_builder {

namespace fs = std::filesystem;

namespace {

constexpr const char* kTranslationDir = "translation-en-sujato";
constexpr const char* kPaliHeadersFile = "pali-headers.json";

// Header names carry the book or chapter number in front ("14. The Buddhas",
// "1. Rūpādivagga", "3.12 Contemplating Pairs"); the title is the name after it.
std::string StripLeadingNumber(const std::string& s) {
  size_t i = 0;
  while (i < s.size() && ((s[i] >= '0' && s[i] <= '9') || s[i] == '.')) ++i;
  if (i == 0 || i >= s.size() || s[i] != ' ') return s;
  return TrimSpaces(std::string_view(s).substr(i));
}

// Header segments are numbered <prefix>:0.N.
bool IsHeaderId(std::string_view id) {
  size_t colon = id.find(':');
  return colon != std::string_view::npos && id.substr(colon + 1, 2) == "0.";
}

bool ReadFile(const fs::path& p, std::string* out) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return false;
  std::ostringstream ss;
  ss << in.rdbuf();
  *out = ss.str();
  return in.good() || in.eof();
}

}  // namespace

Status ParseSegments(const std::string& json_text, const std::string& name,
                     std::vector<Segment>* out) {
  nlohmann::ordered_json doc;
  try {
    doc = nlohmann::ordered_json::parse(json_text);
  } catch (const nlohmann::json::exception& e) {
    return Status::Error(name + ": not valid JSON (" + e.what() + ")");
  }
  if (!doc.is_object()) return Status::Error(name + ": expected an object of segments");
  out->clear();
  for (const auto& [id, text] : doc.items()) {
    if (!text.is_string()) return Status::Error(name + ": segment " + id + " is not text");
    if (id.find(':') == std::string::npos)
      return Status::Error(name + ": segment id " + id + " has no ':'");
    out->push_back({id, text.get<std::string>()});
  }
  return Status::OK();
}

std::string EnglishTitle(const std::vector<Segment>& segments, int* header_index) {
  // The header segments run from the collection name ("Middle Discourses 10") through
  // any book and chapter names to the discourse's own title, which comes last. A range
  // of short discourses has no title of its own; its last header is the chapter or
  // the set it belongs to ("The Chapter on What Occupies the Mind", "14. The Buddhas"),
  // which is the best name for the range as a whole. Empty headers are skipped.
  std::string title;
  int index = -1, at = 0;
  for (const auto& seg : segments) {
    if (!IsHeaderId(seg.id)) continue;
    std::string t = TrimSpaces(seg.text);
    if (!t.empty() && (at > 0 || index < 0)) {
      title = t;
      index = at;
    }
    ++at;
  }
  if (header_index) *header_index = index;
  return StripLeadingNumber(title);
}

std::string PaliTitle(const nlohmann::json& pali_headers, int header_index) {
  if (!pali_headers.is_array() || pali_headers.empty() || header_index < 0) return std::string();
  auto text_at = [&](size_t i) -> std::string {
    const auto& entry = pali_headers[i];
    if (entry.is_array() && entry.size() >= 2 && entry[1].is_string())
      return TrimSpaces(entry[1].get<std::string>());
    return std::string();
  };
  // The Pali edition has the same headers as the translation, position for position,
  // except that the Dhammapada adds the name of the first verse's story after the
  // chapter; taking the same position picks the chapter there too.
  size_t i = std::min<size_t>(header_index, pali_headers.size() - 1);
  std::string t = text_at(i);
  // "~" marks a discourse the Pali edition leaves untitled (the abbreviated series of
  // the Numbered Discourses); the name of the series or chapter it sits in is then the
  // nearest Pali name there is.
  while ((t.empty() || t == "~") && i > 1) t = text_at(--i);
  return t == "~" ? std::string() : StripLeadingNumber(t);
}

Sutta MakeSutta(const std::string& uid, const std::vector<Segment>& segments,
                const nlohmann::json& pali_headers) {
  Sutta s;
  s.id = uid;
  s.col = CollectionOf(uid);
  s.label = LabelOf(uid);
  s.group = GroupOf(uid);
  int header_index = -1;
  s.title = EnglishTitle(segments, &header_index);
  s.pali = PaliTitle(pali_headers, header_index);
  s.blocks = MakeBlocks(uid, segments);
  // Every discourse shows something; a file holding nothing but headers would
  // otherwise give an empty page.
  if (s.blocks.empty()) s.blocks.push_back({"p", s.title.empty() ? s.label : s.title});
  return s;
}

Status BuildCorpus(const fs::path& src_dir, std::vector<Sutta>* out) {
  std::error_code ec;
  const fs::path translations = src_dir / kTranslationDir;
  const fs::path pali_path = src_dir / kPaliHeadersFile;
  if (!fs::is_directory(src_dir, ec))
    return Status::Error("the source folder " + src_dir.string() + " does not exist");
  if (!fs::is_directory(translations, ec))
    return Status::Error("the source folder has no " + std::string(kTranslationDir) +
                         " folder: " + translations.string());
  std::string pali_text;
  if (!ReadFile(pali_path, &pali_text))
    return Status::Error("cannot read " + pali_path.string());
  nlohmann::json pali;
  try {
    pali = nlohmann::json::parse(pali_text);
  } catch (const nlohmann::json::exception& e) {
    return Status::Error(pali_path.string() + ": not valid JSON (" + e.what() + ")");
  }
  if (!pali.is_object())
    return Status::Error(pali_path.string() + ": expected an object of discourse ids");

  // Directory order is whatever the file system gives; sort to stay reproducible.
  std::vector<fs::path> files;
  for (fs::recursive_directory_iterator it(translations, ec), end; !ec && it != end;
       it.increment(ec)) {
    if (it->is_regular_file() && it->path().extension() == ".json") files.push_back(it->path());
  }
  if (ec) return Status::Error("cannot list " + translations.string() + ": " + ec.message());
  std::sort(files.begin(), files.end());

  std::vector<std::pair<std::string, Sutta>> built;
  std::set<std::string> seen;
  for (const auto& path : files) {
    const std::string name = path.string();
    std::string stem = path.filename().string();
    std::string uid = stem.substr(0, stem.find('_'));
    if (uid.size() == stem.size()) uid = path.stem().string();
    Uid parsed;
    if (!ParseUid(uid, &parsed))
      return Status::Error(name + ": the file name does not start with a discourse id");
    if (!seen.insert(uid).second) return Status::Error(name + ": a second file for " + uid);
    std::string text;
    if (!ReadFile(path, &text)) return Status::Error("cannot read " + name);
    std::vector<Segment> segments;
    if (Status st = ParseSegments(text, name, &segments); !st.ok()) return st;
    auto entry = pali.find(uid);
    if (entry == pali.end())
      return Status::Error(pali_path.string() + ": no Pali headers for " + uid + " (" + name + ")");
    built.emplace_back(uid, MakeSutta(uid, segments, *entry));
  }
  std::sort(built.begin(), built.end(),
            [](const auto& a, const auto& b) { return ReadingOrderLess(a.first, b.first); });
  out->clear();
  for (auto& [uid, s] : built) out->push_back(std::move(s));
  return Status::OK();
}

std::string SuttasJson(const std::vector<Sutta>& suttas) {
  nlohmann::ordered_json all = nlohmann::ordered_json::array();
  for (const auto& s : suttas) {
    nlohmann::ordered_json blocks = nlohmann::ordered_json::array();
    for (size_t i = 0; i < s.blocks.size(); ++i) {
      nlohmann::ordered_json b;
      b["id"] = "s-b" + std::to_string(i);
      b["kind"] = s.blocks[i].kind;
      b["text"] = s.blocks[i].text;
      blocks.push_back(std::move(b));
    }
    nlohmann::ordered_json j;
    j["id"] = s.id;
    j["c"] = s.col;
    j["label"] = s.label;
    j["title"] = s.title;
    j["pali"] = s.pali;
    j["g"] = s.group;
    j["b"] = std::move(blocks);
    all.push_back(std::move(j));
  }
  // The parser already rejected invalid UTF-8, so replacing never happens; it only
  // keeps dump() from throwing.
  return all.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string TrimSpaces(std::string_view s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string_view::npos) return std::string();
  size_t e = s.find_last_not_of(" \t\r\n");
  return std::string(s.substr(b, e - b + 1));
}

}  // namespace corpus_builder
