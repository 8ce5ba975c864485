#include "app/study.h"

#include <algorithm>

#include "platform/clock.h"
#include "platform/unicode.h"

namespace dv {

void from_json(const Json& j, NoteInput& v) {
  expectObject(j);
  readField(j, "id", v.id);
  readField(j, "kind", v.kind);
  readField(j, "textId", v.textId);
  readField(j, "chapter", v.chapter);
  readField(j, "pos", v.pos);
  readField(j, "startBlock", v.startBlock);
  readField(j, "endBlock", v.endBlock);
  readField(j, "startOffset", v.startOffset);
  readField(j, "endOffset", v.endOffset);
  readField(j, "quote", v.quote);
  readField(j, "explanation", v.explanation);
  readField(j, "mode", v.mode);
  readField(j, "thread", v.thread);
  readField(j, "text", v.text);
  readField(j, "color", v.color);
}

Result<TextPlace> textAt(const Corpus& c, const std::string& kind, const std::string& id, int64_t chapter) {
  if (kind == "sutta") {
    const Sutta* s = c.sutta(id);
    if (!s) return Error("that discourse is not in the library");
    return TextPlace{&s->blocks, s->label, s->title, false};
  }
  if (kind == "doc") {
    auto it = c.docIdx.find(id);
    if (it == c.docIdx.end()) return Error("that guide is not in the library");
    const Document& d = c.docs[it->second];
    if (chapter < 0 || chapter >= static_cast<int64_t>(d.chapters.size()))
      return Error("that guide has no such chapter");
    const DocChapter& ch = d.chapters[static_cast<size_t>(chapter)];
    return TextPlace{&ch.blocks, d.title, ch.title, true};
  }
  return Error("there is nothing of that kind to read");
}

Study::Study(Store& store, Library& library) : store_(store), library_(library) {}

void Study::registerOperations(Operations& all) {
  auto ops = all.area(this);
  ops.add("ListNotes", &Study::ListNotes);
  ops.add("SaveNote", &Study::SaveNote);
  ops.add("DeleteNote", &Study::DeleteNote);
}

std::vector<Note> Study::ListNotes() {
  std::vector<Note> out;
  store_.view([&](const StoredData& d) { out = d.notes; });
  std::stable_sort(out.begin(), out.end(), [](const Note& a, const Note& b) {
    SysTime ta{}, tb{};
    // Times are written with the local offset, which can differ between entries (a change
    // of summer time), so they are compared as moments rather than as text.
    if (!parseRfc3339(a.createdAt, &ta) || !parseRfc3339(b.createdAt, &tb)) return a.createdAt > b.createdAt;
    return ta > tb;
  });
  return out;
}

namespace {
bool knownColor(const std::string& c) {
  return c == "plum" || c == "rust" || c == "sage" || c == "gold" || c == "iron";
}
}  // namespace

Result<Note> Study::SaveNote(const NoteInput& in) {
  if (in.kind != "sutta" && in.kind != "doc") return Error("a highlight must be in a discourse or a guide");
  if (trimSpace(in.quote).empty()) return Error("there is nothing in this highlight to keep");
  auto corpus = library_.loadCorpus();
  if (!corpus) return corpus.error();
  auto place = textAt(**corpus, in.kind, in.textId, in.chapter);
  if (!place) return place.error();
  std::string now = rfc3339(Clock::get().now());

  auto fill = [&](Note& n) {
    n.kind = in.kind;
    n.textId = in.textId;
    n.chapter = in.chapter;
    n.pos = in.pos;
    n.startBlock = in.startBlock;
    n.endBlock = in.endBlock;
    n.startOffset = in.startOffset;
    n.endOffset = in.endOffset;
    n.quote = in.quote;
    n.explanation = in.explanation;
    n.mode = in.mode;
    n.thread = in.thread;
    n.text = in.text;
    n.color = knownColor(in.color) ? in.color : "gold";
    n.label = place->label;
    n.title = place->title;
    n.updatedAt = now;
  };

  Note result;
  Status st = store_.mutate([&](StoredData& d) {
    if (!in.id.empty()) {
      for (auto& n : d.notes) {
        if (n.id != in.id) continue;
        fill(n);
        result = n;
        return;
      }
    }
    Note n;
    n.id = newID();
    fill(n);
    n.createdAt = now;
    d.notes.push_back(n);
    if (d.notes.size() > kMaxNotes) d.notes.erase(d.notes.begin(), d.notes.end() - kMaxNotes);
    result = std::move(n);
  });
  if (!st) return st.error();
  return result;
}

Status Study::DeleteNote(const std::string& id) {
  return store_.mutate([&](StoredData& d) {
    std::erase_if(d.notes, [&](const Note& n) { return n.id == id; });
  });
}

}  // namespace dv
