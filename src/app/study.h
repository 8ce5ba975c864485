// The Study area: highlights with the reader's notes and the companion's explanations of a
// highlighted passage.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/corpus.h"
#include "app/library.h"
#include "app/operations.h"
#include "app/storage.h"

namespace dv {

// What the interface sends to save a highlight: a Note without the fields the program
// derives (label, title and the times).
struct NoteInput {
  std::string id;
  std::string kind;
  std::string textId;
  int64_t chapter = 0;
  int64_t pos = 0;
  std::string startBlock;
  std::string endBlock;
  int64_t startOffset = 0;
  int64_t endOffset = 0;
  std::string quote;
  std::string explanation;
  std::string mode;
  std::vector<Exchange> thread;
  std::string text;
  std::string color;
};
void from_json(const Json& j, NoteInput& v);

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

class Study {
 public:
  Study(Store& store, Library& library);

  void registerOperations(Operations& all);

  // Bound operations.
  std::vector<Note> ListNotes();
  Result<Note> SaveNote(const NoteInput& in);
  Status DeleteNote(const std::string& id);

 private:
  Store& store_;
  Library& library_;
};

}  // namespace dv
