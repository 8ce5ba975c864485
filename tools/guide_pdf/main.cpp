// Typesets each study guide of documents.json as its original PDF, so the library carries
// a printable copy of every guide: dovaren-guide-pdf <documents.json> <out-folder>.
#include <cairo-pdf.h>
#include <pango/pangocairo.h>

#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

namespace {

using Json = nlohmann::json;

// A5 in points, with generous margins for reading.
constexpr double kWidth = 419.5, kHeight = 595.3, kMargin = 54;
constexpr double kText = kWidth - 2 * kMargin;

class Typesetter {
 public:
  Typesetter(const std::string& path, const std::string& title, const std::string& family)
      : family_(family) {
    surface_ = cairo_pdf_surface_create(path.c_str(), kWidth, kHeight);
    // Fixed metadata keeps the output the same from build to build.
    cairo_pdf_surface_set_metadata(surface_, CAIRO_PDF_METADATA_TITLE, title.c_str());
    cairo_pdf_surface_set_metadata(surface_, CAIRO_PDF_METADATA_CREATOR, "dovaren");
    cairo_pdf_surface_set_metadata(surface_, CAIRO_PDF_METADATA_CREATE_DATE, "2026-01-01T00:00:00Z");
    cr_ = cairo_create(surface_);
    y_ = kMargin;
  }
  ~Typesetter() {
    cairo_destroy(cr_);
    cairo_surface_finish(surface_);
    cairo_surface_destroy(surface_);
  }
  bool ok() const { return cairo_surface_status(surface_) == CAIRO_STATUS_SUCCESS; }

  void newPage() {
    if (y_ > kMargin) cairo_show_page(cr_);
    y_ = kMargin;
  }

  // Lays out one block of text; spans carry UTF-16 offsets into the text.
  void block(const std::string& text, double size, bool bold, double indent, PangoAlignment align,
             bool justify, const Json& spans, double spaceBefore, double spaceAfter, double gray = 0.1) {
    PangoLayout* layout = pango_cairo_create_layout(cr_);
    std::string font = family_ + (bold ? " Bold " : " ") + std::to_string(size);
    PangoFontDescription* desc = pango_font_description_from_string(font.c_str());
    pango_layout_set_font_description(layout, desc);
    pango_layout_set_width(layout, static_cast<int>((kText - indent) * PANGO_SCALE));
    pango_layout_set_wrap(layout, PANGO_WRAP_WORD);
    pango_layout_set_alignment(layout, align);
    pango_layout_set_justify(layout, justify);
    pango_layout_set_text(layout, text.c_str(), -1);
    PangoAttrList* attrs = pango_attr_list_new();
    for (const auto& s : spans) {
      size_t a = byteOf(text, s.value("start", 0)), b = byteOf(text, s.value("end", 0));
      std::string style = s.value("style", "");
      PangoAttribute* attr = nullptr;
      if (style == "b") attr = pango_attr_weight_new(PANGO_WEIGHT_BOLD);
      if (style == "i") attr = pango_attr_style_new(PANGO_STYLE_ITALIC);
      if (!attr) continue;
      attr->start_index = static_cast<guint>(a);
      attr->end_index = static_cast<guint>(b);
      pango_attr_list_insert(attrs, attr);
    }
    pango_layout_set_attributes(layout, attrs);
    int w, h;
    pango_layout_get_size(layout, &w, &h);
    double height = static_cast<double>(h) / PANGO_SCALE;
    y_ += spaceBefore;
    if (y_ + height > kHeight - kMargin) newPage();
    cairo_set_source_rgb(cr_, gray, gray, gray);
    cairo_move_to(cr_, kMargin + indent, y_);
    pango_cairo_show_layout(cr_, layout);
    y_ += height + spaceAfter;
    pango_attr_list_unref(attrs);
    pango_font_description_free(desc);
    g_object_unref(layout);
  }

 private:
  // Byte offset in UTF-8 text of a UTF-16 offset, clamped to the text.
  static size_t byteOf(const std::string& s, long u16) {
    long u = 0;
    size_t i = 0;
    while (i < s.size() && u < u16) {
      unsigned char c = static_cast<unsigned char>(s[i]);
      size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : 4;
      u += len == 4 ? 2 : 1;
      i += len;
    }
    return std::min(i, s.size());
  }

  std::string family_;
  cairo_surface_t* surface_;
  cairo_t* cr_;
  double y_;
};

void typeset(const Json& doc, const std::string& outDir) {
  std::string kind = doc.contains("font") ? doc["font"].value("kind", "serif") : "serif";
  Typesetter t(outDir + "/" + doc.value("file", ""), doc.value("title", ""),
               kind == "sans" ? "DejaVu Sans" : "DejaVu Serif");
  bool first = true;
  for (const auto& ch : doc["chapters"]) {
    if (!first) t.newPage();
    first = false;
    for (const auto& b : ch["blocks"]) {
      std::string k = b.value("kind", "p"), text = b.value("text", "");
      const Json spans = b.value("spans", Json::array());
      bool centred = b.contains("look") && b["look"].value("align", "") == "center";
      PangoAlignment align = centred ? PANGO_ALIGN_CENTER : PANGO_ALIGN_LEFT;
      if (k == "h1")
        t.block(text, 17, true, 0, align, false, spans, 10, 14);
      else if (k == "h2")
        t.block(text, 12.5, true, 0, align, false, spans, 10, 6);
      else if (k == "h3")
        t.block(text, 11, true, 0, align, false, spans, 8, 4);
      else if (k == "toc")
        t.block(text, 10, false, 14.0 * b.value("level", 0), align, false, spans, 2, 2);
      else if (k == "item" || k == "list")
        t.block(text, 10, false, 12, align, false, spans, 1, 3);
      else if (k == "cite")
        t.block(text, 8.5, false, 0, PANGO_ALIGN_RIGHT, false, spans, 0, 8, 0.35);
      else if (k == "footnote")
        t.block(text, 8, false, 0, align, false, spans, 8, 4, 0.35);
      else if (k == "table") {
        for (const auto& row : b.value("rows", Json::array())) {
          std::string line;
          for (const auto& cell : row) line += (line.empty() ? "" : "    ") + cell.get<std::string>();
          t.block(line, 9.5, false, 6, align, false, Json::array(), 1, 1);
        }
      } else
        t.block(text, 10.5, false, 0, align, !centred, spans, 2, 6);
    }
  }
  if (!t.ok()) throw std::runtime_error("could not write " + doc.value("file", std::string("?")));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: dovaren-guide-pdf <documents.json> <out-folder>\n");
    return 2;
  }
  try {
    std::ifstream in(argv[1]);
    if (!in) throw std::runtime_error(std::string("cannot read ") + argv[1]);
    Json docs = Json::parse(in);
    for (const auto& d : docs) typeset(d, argv[2]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "dovaren-guide-pdf: %s\n", e.what());
    return 1;
  }
  return 0;
}
