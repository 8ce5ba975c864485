// The Study area: highlights with the reader's notes and the companion's explanations of a
// highlighted passage.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/corpus.h"
#include "app/library.h"
#include "app/operations.h"
#include "app/storage.h"
#include "halvorine/engine/runtime.h"

namespace dv {

inline constexpr size_t kMaxNotes = 5000;

// Where a highlight lives: the blocks being read, with the label and title lists show.
struct TextPlace {
  const std::vector<Block>* blocks = nullptr;
  std::string label;
  std::string title;
  bool isDoc = false;
};
// A discourse (kind "sutta") or one chapter of a guide (kind "doc").
Result<TextPlace> textAt(const Corpus& c, const std::string& kind, const std::string& id, int64_t chapter);

// A request to explain a highlight: where it is, the words, the way of explaining ("why",
// "define", "simple", "ask", anything else for a plain explanation), the reader's question
// in "ask", and the earlier exchanges about the same highlight, oldest first.
struct ExplainRequest {
  std::string streamId;
  std::string kind;
  std::string textId;
  int64_t chapter = 0;
  std::string startBlock;
  std::string quote;
  std::string mode;
  std::string question;
  std::vector<Exchange> history;
};
void from_json(const Json& j, ExplainRequest& v);

// The messages that ask the companion about a highlight: the explanation instructions with
// the place, the blocks around it, the lexicon on its terms and related passages; the last
// four exchanges; and the request itself. The highlight is sent once, at the start.
Result<std::vector<halvorine::engine::Message>> explainMessages(const Corpus& c, const ExplainRequest& req);
// The instruction for a way of explaining ("why", "define", "simple", else plain), and
// the short request that stands for an earlier exchange of that way.
std::string explainRequestText(const std::string& mode);
std::string earlierRequestText(const std::string& mode);

// Streams an answer under a stream id (pushing its pieces and its end to the interface).
using GenerateFunc = std::function<halvorine::engine::Reply(
    const std::string& streamId, const std::vector<halvorine::engine::Message>& messages, double temperature)>;

class Study {
 public:
  Study(Store& store, Library& library, GenerateFunc generate = nullptr);

  void registerOperations(Operations& all);

  // Bound operations.
  std::vector<Note> ListNotes();
  Result<Note> SaveNote(const NoteInput& in);
  Status DeleteNote(const std::string& id);
  Result<std::string> Explain(const ExplainRequest& req);

 private:
  Store& store_;
  Library& library_;
  GenerateFunc generate_;
};

}  // namespace dv
