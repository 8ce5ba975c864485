// Decoding the library files. The two large files are decoded with simdjson in one pass;
// unknown keys are ignored and a missing key leaves the field empty.
#include <simdjson.h>

#include <algorithm>

#include "app/corpus_records.h"
#include "platform/gzip.h"
#include "platform/heap.h"
#include "platform/parallel.h"

namespace dv {
namespace {

using simdjson::dom::array;
using simdjson::dom::element;
using simdjson::dom::object;

std::string str(object o, const char* key) {
  std::string_view v;
  if (o[key].get_string().get(v) == simdjson::SUCCESS) return std::string(v);
  return {};
}

// A whole number; one written with a fraction is cut to its whole part.
int64_t number(element e) {
  int64_t v;
  if (e.get_int64().get(v) == simdjson::SUCCESS) return v;
  double d;
  if (e.get_double().get(d) == simdjson::SUCCESS) return static_cast<int64_t>(d);
  return 0;
}

int64_t num(object o, const char* key) {
  element e;
  return o[key].get(e) == simdjson::SUCCESS ? number(e) : 0;
}

bool flag(object o, const char* key) {
  bool v;
  return o[key].get_bool().get(v) == simdjson::SUCCESS && v;
}

std::vector<std::string> strings(object o, const char* key) {
  std::vector<std::string> out;
  array a;
  if (o[key].get_array().get(a) != simdjson::SUCCESS) return out;
  for (element e : a) {
    std::string_view v;
    if (e.get_string().get(v) == simdjson::SUCCESS) out.emplace_back(v);
  }
  return out;
}

std::vector<Span> spans(element list) {
  std::vector<Span> out;
  array a;
  if (list.get_array().get(a) != simdjson::SUCCESS) return out;
  for (element e : a) {
    object so;
    if (e.get_object().get(so) == simdjson::SUCCESS)
      out.push_back({num(so, "start"), num(so, "end"), str(so, "style")});
  }
  return out;
}

// A list of lists, each inner element read by cell (a missing one reads as T{}).
template <typename T, typename Cell>
std::vector<std::vector<T>> grid(element list, Cell cell) {
  std::vector<std::vector<T>> out;
  array a;
  if (list.get_array().get(a) != simdjson::SUCCESS) return out;
  for (element row : a) {
    std::vector<T> cells;
    array ra;
    if (row.get_array().get(ra) == simdjson::SUCCESS)
      for (element c : ra) cells.push_back(cell(c));
    out.push_back(std::move(cells));
  }
  return out;
}

std::string cellText(element c) {
  std::string_view v;
  return c.get_string().get(v) == simdjson::SUCCESS ? std::string(v) : "";
}

int64_t cellNumber(element c) {
  int64_t v = 0;
  return c.get_int64().get(v) == simdjson::SUCCESS ? v : 0;
}

// One pass over the block's keys: there are hundreds of thousands of blocks, and looking
// each of ten fields up by name would walk the keys ten times. A key given twice keeps its
// last value.
Block decodeBlock(object o) {
  Block b;
  for (auto [key, v] : o) {
    if (key == "id") {
      b.id = cellText(v);
    } else if (key == "kind") {
      b.kind = cellText(v);
    } else if (key == "text") {
      b.text = cellText(v);
    } else if (key == "spans") {
      b.spans = spans(v);
    } else if (key == "rows") {
      b.rows = grid<std::string>(v, cellText);
    } else if (key == "header") {
      bool h;
      b.header = v.get_bool().get(h) == simdjson::SUCCESS && h;
    } else if (key == "rowSpans") {
      b.rowSpans = grid<int64_t>(v, cellNumber);
    } else if (key == "look") {
      object look;
      if (v.get_object().get(look) == simdjson::SUCCESS) b.look = Json::parse(simdjson::minify(look));
    } else if (key == "level") {
      b.level = number(v);
    } else if (key == "to") {
      object to;
      if (v.get_object().get(to) == simdjson::SUCCESS) b.to = Target{num(to, "chapter"), num(to, "block")};
    }
  }
  return b;
}

std::vector<Block> blocks(object o, const char* key) {
  std::vector<Block> out;
  array a;
  if (o[key].get_array().get(a) != simdjson::SUCCESS) return out;
  out.reserve(a.size());
  for (element e : a) {
    object bo;
    if (e.get_object().get(bo) == simdjson::SUCCESS) out.push_back(decodeBlock(bo));
  }
  return out;
}

// Parses a top-level array of objects and hands them all to fn while the parsed document
// lives.
constexpr size_t kHugeText = size_t{1} << 20;

// padded says the text is followed by simdjson's padding, so that it is parsed in place
// rather than copied.
template <typename F>
Status withObjects(std::string_view json, bool padded, F fn) {
  static_assert(simdjson::SIMDJSON_PADDING <= PaddedText::kTextPadding);
  simdjson::dom::parser parser;
  // The parser's buffers for the discourses run to tens of megabytes, written once.
  if (json.size() >= kHugeText && parser.allocate(json.size()) == simdjson::SUCCESS &&
      parser.doc.allocate(json.size()) == simdjson::SUCCESS) {
    // Lower bounds of what simdjson allocates for a capacity (a tape word per byte, up to
    // 5/3 of a byte of strings, a 4-byte index per byte): only whole huge pages inside
    // them are advised.
    adviseHugePages(parser.doc.tape.get(), json.size() * sizeof(uint64_t));
    adviseHugePages(parser.doc.string_buf.get(), json.size() / 3 * 5);
    adviseHugePages(parser.implementation->structural_indexes.get(), json.size() * sizeof(uint32_t));
  }
  element root;
  if (auto err = parser.parse(json.data(), json.size(), !padded).get(root); err)
    return Error(simdjson::error_message(err));
  array a;
  if (root.get_array().get(a) != simdjson::SUCCESS) return Error("the file does not hold a list");
  std::vector<object> objects;
  for (element e : a) {
    object o;
    if (e.get_object().get(o) != simdjson::SUCCESS) return Error("an entry of the list is not a record");
    objects.push_back(o);
  }
  fn(objects);
  return Status::ok();
}

// Parses a top-level array and hands each object to fn.
template <typename F>
Status eachObject(std::string_view json, F fn, bool padded = false) {
  return withObjects(json, padded, [&](const std::vector<object>& objects) {
    for (object o : objects) fn(o);
  });
}

// Runs fn(from, to) over [0, n) in two parts, the second on a thread of its own, split where
// weight (a prefix sum of each item's share of the work) reaches half.
template <typename F>
void inTwo(size_t n, const std::vector<size_t>& weight, F fn) {
  size_t half = std::lower_bound(weight.begin(), weight.end(), weight.empty() ? 0 : weight.back() / 2) -
                weight.begin();
  beside(
      [&] {
        adviseHugePagesForThreadHeap();
        fn(half, n);
      },
      [&] { fn(0, half); });
}

}  // namespace

// The discourses are the library's bulk: once parsed, their records are built on two
// threads (the parsed document is only read), split by their count of blocks.
Result<std::vector<Sutta>> decodeSuttas(const PaddedText& json) {
  std::vector<Sutta> out;
  Status st = withObjects(json.view(), true, [&](const std::vector<object>& objects) {
    std::vector<size_t> weight(objects.size());
    size_t sum = 0;
    for (size_t i = 0; i < objects.size(); ++i) {
      array b;
      if (objects[i]["b"].get_array().get(b) == simdjson::SUCCESS) sum += b.size();
      weight[i] = ++sum;  // a discourse without blocks still costs its fields
    }
    out.resize(objects.size());
    inTwo(objects.size(), weight, [&](size_t from, size_t to) {
      for (size_t i = from; i < to; ++i) {
        object o = objects[i];
        out[i] = Sutta{str(o, "id"), str(o, "c"), str(o, "label"), str(o, "title"), str(o, "pali"),
                       str(o, "g"), blocks(o, "b")};
      }
    });
  });
  if (!st) return st.error();
  return out;
}

Result<std::vector<Document>> decodeDocuments(const PaddedText& json) {
  std::vector<Document> out;
  Status st = eachObject(json.view(), [&](object o) {
    Document d{str(o, "id"), str(o, "title"), str(o, "blurb"), str(o, "shelf"), str(o, "file"), {}, {}, {}};
    object f;
    if (o["font"].get_object().get(f) == simdjson::SUCCESS) d.font = DocFont{str(f, "family"), str(f, "kind")};
    array a;
    if (o["fonts"].get_array().get(a) == simdjson::SUCCESS)
      for (element e : a) {
        object fo;
        if (e.get_object().get(fo) == simdjson::SUCCESS)
          d.fonts.push_back({str(fo, "family"), str(fo, "file"), num(fo, "weight"), flag(fo, "italic"), str(fo, "range")});
      }
    if (o["chapters"].get_array().get(a) == simdjson::SUCCESS)
      for (element e : a) {
        object co;
        if (e.get_object().get(co) == simdjson::SUCCESS) d.chapters.push_back({str(co, "title"), blocks(co, "blocks")});
      }
    out.push_back(std::move(d));
  }, true);
  if (!st) return st.error();
  return out;
}

Result<std::vector<Person>> decodePeople(std::string_view json) {
  std::vector<Person> out;
  Status st = eachObject(json, [&](object o) {
    out.push_back(Person{str(o, "id"), str(o, "name"), strings(o, "aka"), str(o, "role"), str(o, "group"),
                         str(o, "summary"), str(o, "body"), strings(o, "suttas")});
  });
  if (!st) return st.error();
  return out;
}

Result<std::vector<Term>> decodeTerms(std::string_view json) {
  std::vector<Term> out;
  Status st = eachObject(json, [&](object o) {
    out.push_back(Term{str(o, "id"), str(o, "term"), str(o, "gloss"), str(o, "group"), strings(o, "match"),
                       str(o, "short"), str(o, "long"), strings(o, "suttas"), strings(o, "related")});
  });
  if (!st) return st.error();
  return out;
}

void to_json(Json& j, const Span& s) { j = Json{{"start", s.start}, {"end", s.end}, {"style", s.style}}; }

void to_json(Json& j, const Mark& m) {
  j = Json{{"start", m.start}, {"end", m.end}, {"kind", m.kind}, {"id", m.id}};
}

void to_json(Json& j, const Block& b) {
  j = Json{{"id", b.id}, {"kind", b.kind}, {"text", b.text}};
  if (!b.spans.empty()) j["spans"] = b.spans;
  if (!b.rows.empty()) j["rows"] = b.rows;
  if (b.header) j["header"] = true;
  if (!b.rowSpans.empty()) j["rowSpans"] = b.rowSpans;
  if (b.look) j["look"] = *b.look;
  if (b.level != 0) j["level"] = b.level;
  if (b.to) j["to"] = Json{{"chapter", b.to->chapter}, {"block", b.to->block}};
  if (!b.marks.empty()) j["marks"] = b.marks;
}

void to_json(Json& j, const Person& p) {
  j = Json{{"id", p.id},   {"name", p.name},       {"aka", p.aka},   {"role", p.role},
           {"group", p.group}, {"summary", p.summary}, {"body", p.body}, {"suttas", p.suttas}};
}

void to_json(Json& j, const Document& d) {
  j = Json{{"id", d.id}, {"title", d.title}, {"blurb", d.blurb}, {"shelf", d.shelf}, {"file", d.file}};
  if (d.font) {
    Json f = Json::object();
    if (!d.font->family.empty()) f["family"] = d.font->family;
    f["kind"] = d.font->kind;
    j["font"] = f;
  }
  if (!d.fonts.empty()) {
    Json fonts = Json::array();
    for (const auto& f : d.fonts) {
      Json o{{"family", f.family}, {"file", f.file}, {"weight", f.weight}};
      if (f.italic) o["italic"] = true;
      if (!f.range.empty()) o["range"] = f.range;
      fonts.push_back(o);
    }
    j["fonts"] = fonts;
  }
  Json chapters = Json::array();
  for (const auto& c : d.chapters) chapters.push_back(Json{{"title", c.title}, {"blocks", c.blocks}});
  j["chapters"] = chapters;
}

void to_json(Json& j, const Collection& c) {
  Json groups = Json::array();
  for (const auto& g : c.groups) groups.push_back(Json{{"id", g.id}, {"name", g.name}, {"count", g.count}});
  j = Json{{"id", c.id},       {"abbrev", c.abbrev}, {"name", c.name}, {"pali", c.pali},
           {"blurb", c.blurb}, {"count", c.count},   {"groups", groups}};
}

}  // namespace dv
