// The Library area: the library's one load and the operations through which the interface
// browses and reads it, with the records they hand over.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/corpus.h"
#include "app/operations.h"
#include "app/quotes.h"
#include "app/saving.h"
#include "app/search.h"

namespace dv {

struct CorpusInfo {
  int64_t suttas = 0, documents = 0, people = 0, terms = 0, passages = 0;
};

struct SuttaMeta {
  std::string id, col, label, title, pali, group;
};

struct SuttaView {
  SuttaMeta meta;
  std::string collection, groupName;
  std::vector<Block> blocks;
  std::string prev, next;
};

struct DocMeta {
  std::string id, title, blurb, shelf;
  std::vector<std::string> chapters;
  int64_t words = 0;
};

struct PersonView {
  Person person;
  std::vector<SuttaMeta> related;
};

struct TermMeta {
  std::string id, term, gloss, group, shortText;
};

struct TermView {
  TermMeta meta;
  std::string longText;
  std::vector<TermMeta> related;
  std::vector<SuttaMeta> suttas;
};

SuttaMeta suttaMeta(const Sutta& s);
TermMeta termMeta(const Term& t);
// The lexicon's groups in display order.
const std::vector<std::string>& lexiconGroups();

void to_json(Json& j, const CorpusInfo& v);
void to_json(Json& j, const SuttaMeta& v);
void to_json(Json& j, const SuttaView& v);
void to_json(Json& j, const DocMeta& v);
void to_json(Json& j, const PersonView& v);
void to_json(Json& j, const TermMeta& v);
void to_json(Json& j, const TermView& v);

class ShellHost;

// OpenOriginal's answer when nothing on this computer opens PDF files; the interface then
// offers to save the PDF instead (SaveOriginal, or DownloadOriginal without a window).
inline constexpr const char* kNoPdfViewer = "there is no program here that opens PDF files";
// SaveOriginal's answer where there is no window (--serve): the interface offers
// DownloadOriginal.
inline constexpr const char* kNoPdfSaveDialog = "there is no window here to ask where to save the PDF";

class Library {
 public:
  // Makes a library record: the embedded files by default (readCorpus), a fixture in tests.
  using Reader = std::function<Result<std::shared_ptr<Corpus>>()>;
  // Hands a file to the user (the desktop's default handler by default); an error with
  // the identity kNoHandler when nothing could open it.
  using Opener = std::function<Status(const std::string& path)>;

  explicit Library(Reader read = nullptr, Opener open = nullptr);
  ~Library();  // waits for a background load still running
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;

  // Starts the one load on a thread of its own, if no load has started yet.
  void loadInBackground();
  // The library: the first call (or the background load) reads it; every other call waits
  // for that read and gets the same record or the same error, for the life of the object.
  Result<std::shared_ptr<const Corpus>> loadCorpus();
  // Whether the read has ended (well or not), so a call would answer without waiting.
  bool loaded() const { return loaded_.load(std::memory_order_acquire); }

  void registerOperations(Operations& all);

  // Bound operations.
  Result<CorpusInfo> GetCorpusInfo();
  Result<std::vector<Collection>> ListCollections();
  Result<std::vector<SuttaMeta>> ListSuttas(const std::string& col);
  Result<SuttaView> GetSutta(const std::string& id);
  Result<std::map<std::string, SuttaMeta>> ResolveCitations(const std::vector<std::string>& refs);
  Result<std::vector<DocMeta>> ListDocuments();
  Result<std::shared_ptr<const Document>> GetDocument(const std::string& id);
  Status OpenOriginal(const std::string& id);
  // The guide's original, saved where the user chooses through the window's save dialog:
  // the path written, or empty text when the dialog was cancelled.
  Result<std::string> SaveOriginal(const std::string& id);
  // The guide's original as a download for the browser.
  Result<FileDownload> DownloadOriginal(const std::string& id);
  // Where SaveOriginal finds the window's save dialog; set by App.
  void setHost(std::function<ShellHost*()> host) { host_ = std::move(host); }
  Result<std::vector<Person>> ListPeople();
  Result<PersonView> GetPerson(const std::string& id);
  Result<std::vector<TermMeta>> ListTerms();
  Result<TermView> GetTerm(const std::string& id);
  Result<std::vector<SearchHit>> SearchLibrary(const std::string& query);
  // The quotations and discourse references of a companion's answer, checked against the
  // library.
  Result<AnswerCheck> CheckAnswer(const std::string& answer);

 private:
  // The original PDF of a guide: its file name and embedded bytes.
  struct Original {
    std::string name;
    std::string_view pdf;
  };
  Result<Original> original(const std::string& id);

  Reader read_;
  Opener open_;
  std::function<ShellHost*()> host_;
  std::once_flag once_;
  std::optional<Result<std::shared_ptr<const Corpus>>> result_;
  std::atomic<bool> loaded_{false};
  std::mutex threadMu_;  // guards loader_
  std::thread loader_;
};

}  // namespace dv
