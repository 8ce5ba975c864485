// The reading operations: everything the interface browses and reads in the library. Each
// waits for the one library load and returns its error if it failed.
#include "app/library.h"

#include <algorithm>

#include "app/collection_table.h"
#include "app/marks.h"
#include "app/passage_index.h"
#include "platform/crypto.h"
#include "platform/embed.h"
#include "platform/fs.h"
#include "platform/heap.h"
#include "platform/process.h"
#include "platform/timings.h"
#include "platform/unicode.h"

namespace dv {

// The order matters: ListTerms sorts the entries by their group's position in this list.
const std::vector<std::string>& lexiconGroups() {
  static const std::vector<std::string> groups = {
      "Core teachings",  "The path",  "Meditation",  "Mind and experience",
      "Hindrances and defilements", "Qualities to develop", "Awakening and its stages",
      "Conduct and community", "Rebirth and cosmology", "Texts and tradition"};
  return groups;
}

SuttaMeta suttaMeta(const Sutta& s) { return {s.id, s.col, s.label, s.title, s.pali, s.group}; }

TermMeta termMeta(const Term& t) { return {t.id, t.term, t.gloss, t.group, t.shortText}; }

void to_json(Json& j, const CorpusInfo& v) {
  j = Json{{"suttas", v.suttas}, {"documents", v.documents}, {"people", v.people}, {"terms", v.terms},
           {"passages", v.passages}};
}
void to_json(Json& j, const SuttaMeta& v) {
  j = Json{{"id", v.id}, {"col", v.col}, {"label", v.label}, {"title", v.title}, {"pali", v.pali}, {"group", v.group}};
}
void to_json(Json& j, const SuttaView& v) {
  // The assignment replaces the whole of j, so it has to come before the keys added below it.
  j = v.meta;
  j["collection"] = v.collection;
  j["groupName"] = v.groupName;
  j["blocks"] = v.blocks;
  j["prev"] = v.prev;
  j["next"] = v.next;
}
void to_json(Json& j, const DocMeta& v) {
  j = Json{{"id", v.id},     {"title", v.title},       {"blurb", v.blurb},
           {"shelf", v.shelf}, {"chapters", v.chapters}, {"words", v.words}};
}
void to_json(Json& j, const PersonView& v) {
  j = v.person;
  j["related"] = v.related;
}
void to_json(Json& j, const TermMeta& v) {
  j = Json{{"id", v.id}, {"term", v.term}, {"gloss", v.gloss}, {"group", v.group}, {"short", v.shortText}};
}
void to_json(Json& j, const TermView& v) {
  // As with SuttaView, the short form is written first and then extended; assigning it later would
  // wipe the other keys.
  j = v.meta;
  j["long"] = v.longText;
  j["related"] = v.related;
  j["suttas"] = v.suttas;
}

namespace {

// Counts the steps from space to non-space, so runs of spaces and spaces at either end add
// nothing: "  one two " gives 2. decodeUtf8 moves i forward, which is why the loop has no
// increment of its own.
int64_t wordCount(const std::string& text) {
  int64_t n = 0;
  bool in = false;
  for (size_t i = 0; i < text.size();) {
    bool space = isSpace(decodeUtf8(text, i));
    if (!space && !in) ++n;
    in = !space;
  }
  return n;
}

}  // namespace

// An empty read or open function is replaced by the default: reading the embedded library with its
// passage index, and opening files through openFileChecked.
Library::Library(Reader read, Opener open)
    : read_(read ? std::move(read) : Reader([] { return readCorpus(true); })),
      open_(open ? std::move(open) : Opener([](const std::string& path) { return openFileChecked(path); })) {}

// The loader thread works on this object's members, so destruction waits for it to finish.
Library::~Library() {
  std::lock_guard<std::mutex> lock(threadMu_);
  if (loader_.joinable()) loader_.join();
}

void Library::loadInBackground() {
  std::lock_guard<std::mutex> lock(threadMu_);
  // The thread stays joinable until the destructor joins it, so a second call starts nothing, even
  // after the load has finished. The load's result is dropped here because loadCorpus keeps it,
  // error included, for later callers.
  if (!loader_.joinable())
    loader_ = std::thread([this] {
      HeapBurst burst;
      adviseHugePagesForThreadHeap();
      (void)loadCorpus();
    });
}

// Returns the outcome of the one read, doing that read first if no thread has. A failure is kept
// just like a success, so later calls return the same error without reading again.
Result<std::shared_ptr<const Corpus>> Library::loadCorpus() {
  // call_once makes every concurrent caller wait for the one read and see its result.
  std::call_once(once_, [&] {
    auto r = read_();
    if (r)
      result_.emplace(std::shared_ptr<const Corpus>(std::move(*r)));
    else
      result_.emplace(r.error());
    // Set after result_ is filled; the release order lets a thread that sees true through an
    // acquire load also see the finished result.
    loaded_.store(true, std::memory_order_release);
    timings::mark("library ready");
  });
  return *result_;
}

void Library::registerOperations(Operations& all) {
  auto ops = all.area(this);
  ops.add("GetCorpusInfo", &Library::GetCorpusInfo);
  ops.add("ListCollections", &Library::ListCollections);
  ops.add("ListSuttas", &Library::ListSuttas);
  ops.add("GetSutta", &Library::GetSutta);
  ops.add("ResolveCitations", &Library::ResolveCitations);
  ops.add("ListDocuments", &Library::ListDocuments);
  ops.add("GetDocument", &Library::GetDocument);
  ops.add("OpenOriginal", &Library::OpenOriginal);
  ops.add("SaveOriginal", &Library::SaveOriginal);
  ops.add("DownloadOriginal", &Library::DownloadOriginal);
  ops.add("ListPeople", &Library::ListPeople);
  ops.add("GetPerson", &Library::GetPerson);
  ops.add("ListTerms", &Library::ListTerms);
  ops.add("GetTerm", &Library::GetTerm);
  ops.add("SearchLibrary", &Library::SearchLibrary);
  ops.add("CheckAnswer", &Library::CheckAnswer);
}

Result<CorpusInfo> Library::GetCorpusInfo() {
  auto lib = loadCorpus();
  if (!lib) return lib.error();
  // The local lib shares ownership of the corpus, so this reference holds until the method
  // returns. The other reading operations rely on the same thing.
  const Corpus& c = **lib;
  return CorpusInfo{static_cast<int64_t>(c.suttas.size()), static_cast<int64_t>(c.docs.size()),
                    static_cast<int64_t>(c.people.size()), static_cast<int64_t>(c.terms.size()),
                    c.index ? static_cast<int64_t>(passageCount(*c.index)) : 0};
}

Result<std::vector<Collection>> Library::ListCollections() {
  auto lib = loadCorpus();
  if (!lib) return lib.error();
  const Corpus& c = **lib;
  return c.collections;
}

// Keeps the library's own order. A collection that is unknown or has no discourses gives an empty
// list, not an error.
Result<std::vector<SuttaMeta>> Library::ListSuttas(const std::string& col) {
  auto lib = loadCorpus();
  if (!lib) return lib.error();
  const Corpus& c = **lib;
  std::vector<SuttaMeta> out;
  for (const auto& s : c.suttas)
    if (s.col == col) out.push_back(suttaMeta(s));
  return out;
}

Result<SuttaView> Library::GetSutta(const std::string& id) {
  auto lib = loadCorpus();
  if (!lib) return lib.error();
  const Corpus& c = **lib;
  auto it = c.suttaIdx.find(id);
  if (it == c.suttaIdx.end()) return Error("that discourse is not in the library");
  size_t i = it->second;
  const Sutta& s = c.suttas[i];
  SuttaView v;
  v.meta = suttaMeta(s);
  v.blocks = marked(c, s.blocks, s.id);
  v.groupName = groupName(s.col, s.group);
  // A collection without a row in the table leaves the name empty.
  if (const CollectionRow* row = collectionRow(s.col)) v.collection = std::string(row->name);
  // Neighbours come from the library's order and stop at the collection's edge, where prev or next
  // stays empty. This relies on a collection's discourses standing next to each other in the list.
  // The check on i comes first because i - 1 would wrap round at 0.
  if (i > 0 && c.suttas[i - 1].col == s.col) v.prev = c.suttas[i - 1].id;
  if (i + 1 < c.suttas.size() && c.suttas[i + 1].col == s.col) v.next = c.suttas[i + 1].id;
  return v;
}

// The result is keyed by each reference as the caller wrote it. References that don't resolve are
// left out, so absence is the only sign of failure, and repeated ones share an entry.
Result<std::map<std::string, SuttaMeta>> Library::ResolveCitations(const std::vector<std::string>& refs) {
  auto lib = loadCorpus();
  if (!lib) return lib.error();
  const Corpus& c = **lib;
  std::map<std::string, SuttaMeta> out;
  for (const auto& r : refs) {
    std::string id = resolve(c, r);
    // The pointer is not checked, so resolve must return either an empty string or the id of a
    // discourse in the library.
    if (!id.empty()) out[r] = suttaMeta(*c.sutta(id));
  }
  return out;
}

Result<std::vector<DocMeta>> Library::ListDocuments() {
  auto lib = loadCorpus();
  if (!lib) return lib.error();
  const Corpus& c = **lib;
  std::vector<DocMeta> out;
  for (const auto& d : c.docs) {
    DocMeta m{d.id, d.title, d.blurb, d.shelf, {}, 0};
    for (const auto& ch : d.chapters) {
      m.chapters.push_back(ch.title);
      // Counts only the blocks' text; words held in table rows are not included. The sum is worked
      // out afresh on every call.
      for (const auto& b : ch.blocks) m.words += wordCount(b.text);
    }
    out.push_back(std::move(m));
  }
  return out;
}

Result<std::shared_ptr<const Document>> Library::GetDocument(const std::string& id) {
  auto lib = loadCorpus();
  if (!lib) return lib.error();
  const Corpus& c = **lib;
  auto it = c.docIdx.find(id);
  if (it == c.docIdx.end()) return Error("that guide is not in the library");
  if (auto cached = c.docMarked->get(id)) return cached;
  // The corpus is shared between threads and must not change, so the marks go into a copy, which
  // is then cached. Two threads that both miss the cache each mark a copy of their own and return
  // it.
  auto doc = std::make_shared<Document>(c.docs[it->second]);
  for (auto& ch : doc->chapters) ch.blocks = marked(c, ch.blocks, "");
  c.docMarked->put(id, doc);
  return std::shared_ptr<const Document>(doc);
}

namespace {

// Copies a guide's original out to the user's cache folder, unless an equal copy is there;
// returns its path.
Result<std::string> copyOriginal(const std::string& name, std::string_view pdf) {
  auto cache = fs::userCacheDir();
  if (!cache) return cache.error();
  std::string dir = fs::join(*cache, "dovaren/originals");
  if (auto st = fs::makeDirs(dir, 0700); !st) return st.error();
  std::string path = fs::join(dir, name);
  auto current = fs::readFile(path);
  // A copy that is missing, unreadable or different from the bundled PDF is written again; an
  // equal one is left untouched.
  if (!current || sha256Hex(*current) != sha256Hex(pdf)) {
    if (auto st = fs::writeFileAtomic(path, pdf, 0600); !st) return st.error();
  }
  return path;
}

}  // namespace

Result<Library::Original> Library::original(const std::string& id) {
  auto lib = loadCorpus();
  if (!lib) return lib.error();
  const Corpus& c = **lib;
  auto it = c.docIdx.find(id);
  if (it == c.docIdx.end()) return Error("that guide is not in the library");
  // Only the last part of the guide's path is used, both to find the embedded PDF and to name the
  // copies made of it. A guide with no file ends in the "not bundled" error.
  std::string name = fs::baseName(c.docs[it->second].file);
  auto pdf = name.empty() ? std::nullopt : embed::file("corpus/pdf/" + name);
  if (!pdf) return Error("the original of this guide is not bundled");
  return Original{name, *pdf};
}

Status Library::OpenOriginal(const std::string& id) {
  auto o = original(id);
  if (!o) return o.error();
  // The opener takes a path, so the embedded bytes must first exist as a file on disk.
  auto path = copyOriginal(o->name, o->pdf);
  if (!path) return path.error();
  Status opened = open_(*path);
  // The opener's own words (xdg-open's "no method available") mean nothing to the reader;
  // this sentence is what the interface answers with its offer to save the PDF.
  if (!opened && isNoHandler(opened.error())) return Error(kNoPdfViewer);
  return opened;
}

Result<std::string> Library::SaveOriginal(const std::string& id) {
  auto o = original(id);
  if (!o) return o.error();
  // The saved file gets mode 0644, unlike the cached copy, which only its owner can read. Without
  // a host function, the dialog is given a null host.
  return saveThroughDialog(host_ ? host_() : nullptr, "Save the original PDF", o->name, o->pdf, 0644,
                           kNoPdfSaveDialog, {"PDF (*.pdf)", {"*.pdf"}});
}

Result<FileDownload> Library::DownloadOriginal(const std::string& id) {
  auto o = original(id);
  if (!o) return o.error();
  // The PDF is binary, so it travels as base64 text, four characters for every three bytes.
  return FileDownload{o->name, "application/pdf", base64Encode(o->pdf)};
}

Result<std::vector<Person>> Library::ListPeople() {
  auto lib = loadCorpus();
  if (!lib) return lib.error();
  const Corpus& c = **lib;
  return sortedPeople(c.people);
}

Result<PersonView> Library::GetPerson(const std::string& id) {
  auto lib = loadCorpus();
  if (!lib) return lib.error();
  const Corpus& c = **lib;
  auto it = c.personIdx.find(id);
  if (it == c.personIdx.end()) return Error("there is no biography by that name");
  PersonView v{c.people[it->second], {}};
  // The lookup needs no null check because crossIndex has dropped references to discourses the
  // library lacks. An index built without that step would break this line.
  for (const auto& sid : v.person.suttas) v.related.push_back(suttaMeta(*c.sutta(sid)));
  return v;
}

Result<std::vector<TermMeta>> Library::ListTerms() {
  auto lib = loadCorpus();
  if (!lib) return lib.error();
  const Corpus& c = **lib;
  const auto& groups = lexiconGroups();
  auto rank = [&](const std::string& g) {
    // A group missing from the list gets the rank one past its end, 10, so its entries come after
    // all the others.
    return static_cast<size_t>(std::find(groups.begin(), groups.end(), g) - groups.begin());
  };
  struct Keyed {
    size_t group;
    std::string folded;
    TermMeta meta;
  };
  std::vector<Keyed> keyed;
  // Each term is folded once here instead of at every comparison in the sort.
  for (const auto& t : c.terms) keyed.push_back({rank(t.group), fold(t.term), termMeta(t)});
  // Sorts by group, then by folded term; entries equal in both keep the library's order.
  std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
    return a.group != b.group ? a.group < b.group : a.folded < b.folded;
  });
  std::vector<TermMeta> out;
  for (auto& k : keyed) out.push_back(std::move(k.meta));
  return out;
}

Result<TermView> Library::GetTerm(const std::string& id) {
  auto lib = loadCorpus();
  if (!lib) return lib.error();
  const Corpus& c = **lib;
  auto it = c.termIdx.find(id);
  if (it == c.termIdx.end()) return Error("the lexicon has no entry by that name");
  const Term& t = c.terms[it->second];
  TermView v{termMeta(t), t.longText, {}, {}};
  // at() would throw for an unknown id; as in GetPerson, crossIndex has already removed such
  // references.
  for (const auto& r : t.related) v.related.push_back(termMeta(c.terms[c.termIdx.at(r)]));
  for (const auto& s : t.suttas) v.suttas.push_back(suttaMeta(*c.sutta(s)));
  return v;
}

Result<std::vector<SearchHit>> Library::SearchLibrary(const std::string& query) {
  auto lib = loadCorpus();
  if (!lib) return lib.error();
  // The dv:: is needed: inside this method the bare name would find the member function, not the
  // free one that does the search.
  return dv::SearchLibrary(**lib, query);
}

Result<AnswerCheck> Library::CheckAnswer(const std::string& answer) {
  auto lib = loadCorpus();
  if (!lib) return lib.error();
  return checkAnswer(**lib, answer);
}

}  // namespace dv
