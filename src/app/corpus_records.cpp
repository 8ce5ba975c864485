// Decoding the library files. The two large files are decoded with simdjson in one pass;
// unknown keys are ignored and a missing key leaves the field empty.
#include <simdjson.h>

#include "app/corpus_records.h"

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

int64_t num(object o, const char* key) {
  int64_t v;
  if (o[key].get_int64().get(v) == simdjson::SUCCESS) return v;
  double d;
  if (o[key].get_double().get(d) == simdjson::SUCCESS) return static_cast<int64_t>(d);
  return 0;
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

std::vector<Span> spans(object o) {
  std::vector<Span> out;
  array a;
  if (o["spans"].get_array().get(a) != simdjson::SUCCESS) return out;
  for (element e : a) {
    object so;
    if (e.get_object().get(so) == simdjson::SUCCESS)
      out.push_back({num(so, "start"), num(so, "end"), str(so, "style")});
  }
  return out;
}

// A list of lists under key, each inner element read by cell (a missing one reads as T{}).
template <typename T, typename Cell>
std::vector<std::vector<T>> grid(object o, const char* key, Cell cell) {
  std::vector<std::vector<T>> out;
  array a;
  if (o[key].get_array().get(a) != simdjson::SUCCESS) return out;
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

Block decodeBlock(object o) {
  Block b;
  b.id = str(o, "id");
  b.kind = str(o, "kind");
  b.text = str(o, "text");
  b.spans = spans(o);
  b.rows = grid<std::string>(o, "rows", cellText);
  b.header = flag(o, "header");
  b.rowSpans = grid<int64_t>(o, "rowSpans", cellNumber);
  object look;
  if (o["look"].get_object().get(look) == simdjson::SUCCESS)
    b.look = Json::parse(simdjson::minify(look));
  b.level = num(o, "level");
  object to;
  if (o["to"].get_object().get(to) == simdjson::SUCCESS) b.to = Target{num(to, "chapter"), num(to, "block")};
  return b;
}

std::vector<Block> blocks(object o, const char* key) {
  std::vector<Block> out;
  array a;
  if (o[key].get_array().get(a) != simdjson::SUCCESS) return out;
  for (element e : a) {
    object bo;
    if (e.get_object().get(bo) == simdjson::SUCCESS) out.push_back(decodeBlock(bo));
  }
  return out;
}

// Parses a top-level array and hands each object to fn.
template <typename F>
Status eachObject(std::string_view json, F fn) {
  simdjson::dom::parser parser;
  simdjson::padded_string padded(json);
  element root;
  if (auto err = parser.parse(padded).get(root); err) return Error(simdjson::error_message(err));
  array a;
  if (root.get_array().get(a) != simdjson::SUCCESS) return Error("the file does not hold a list");
  for (element e : a) {
    object o;
    if (e.get_object().get(o) != simdjson::SUCCESS) return Error("an entry of the list is not a record");
    fn(o);
  }
  return Status::ok();
}

}  // namespace

Result<std::vector<Sutta>> decodeSuttas(std::string_view json) {
  std::vector<Sutta> out;
  out.reserve(4096);
  Status st = eachObject(json, [&](object o) {
    out.push_back(Sutta{str(o, "id"), str(o, "c"), str(o, "label"), str(o, "title"), str(o, "pali"),
                        str(o, "g"), blocks(o, "b")});
  });
  if (!st) return st.error();
  return out;
}

Result<std::vector<Document>> decodeDocuments(std::string_view json) {
  std::vector<Document> out;
  Status st = eachObject(json, [&](object o) {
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
  });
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
