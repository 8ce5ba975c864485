// Narration: a discourse retold as a story by the storyteller model, cut into speech
// segments with pauses, spoken by the speech worker into an MP3 recording, and kept with a
// small record beside it in the narrations folder.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/corpus.h"
#include "app/jobs.h"
#include "app/library.h"
#include "app/models.h"
#include "app/operations.h"
#include "app/speech.h"
#include "halvorine/engine/runtime.h"
#include "platform/clock.h"
#include "platform/context.h"
#include "platform/json.h"

namespace dv {

// ---- speech segmentation ---------------------------------------------------

struct speechSegment {
  std::string text;
  double pause = 0;
};
void to_json(Json& j, const speechSegment& s);

// The text as the speech model pronounces it best: typographic marks made plain, Pali
// diacritics dropped, white space collapsed.
std::string spoken(std::string_view text);
// Groups of whole sentences of at most limit characters (code points) where possible.
std::vector<std::string> sentenceGroups(std::string_view text, size_t limit);
// The byte position at which an overlong sentence is cut.
size_t cutAt(std::string_view text, size_t limit);
// The story's paragraphs as segments with the pauses a listener expects.
std::vector<speechSegment> tellingSegments(const std::vector<std::string>& paragraphs);

// ---- retelling ------------------------------------------------------------

using TellProgress = std::function<void(const std::string& label, double fraction)>;
// One streamed model call: messages and a temperature in, the reply (and the pieces as
// they come) out. The storyteller runtime's ChatStream in the program.
using ChatFunc = std::function<halvorine::engine::Reply(
    const Context& ctx, const std::vector<halvorine::engine::Message>& messages, double temperature,
    const halvorine::engine::PieceFunc& onPiece)>;

// The story's length in words for a discourse of that many words.
int64_t tellingTarget(int64_t words);
std::vector<std::string> suttaParagraphs(const Sutta& s);
std::vector<std::string> tellingChunks(const std::vector<std::string>& paragraphs);
// Share of the story's words inside an 8-word run that also occurs in the reference.
double lifted(const std::vector<std::string>& story, std::string_view reference);
// A reply cleaned into story paragraphs.
std::vector<std::string> parseTelling(std::string_view reply);
// The story cut back to its last whole sentence.
std::vector<std::string> whole(std::vector<std::string> paragraphs);
std::string checkErrors(std::string_view reply);
std::string tellingBackground(const Corpus& c, const std::vector<std::string>& paragraphs);

// The storyteller's prompts, kept as readable text files embedded in the program.
std::vector<halvorine::engine::Message> notesMessages(const Sutta& s, const std::string& chunk, int k, int n,
                                                      int beats);
struct tellingRequest {
  bool fromNotes = false;
  std::string source;
  std::string background;
  std::vector<std::string> toldBefore;
  int part = 0, parts = 1;
  int64_t words = 0;
  bool retry = false;
};
std::vector<halvorine::engine::Message> tellingMessages(const Sutta& s, const tellingRequest& r);
std::vector<halvorine::engine::Message> checkMessages(const std::string& text, const std::vector<std::string>& attempt);
std::vector<halvorine::engine::Message> reviseMessages(const std::string& text, const std::vector<std::string>& attempt,
                                                       const std::string& errors);

Result<std::vector<std::string>> writeTelling(const Context& ctx, const Corpus& c, const Sutta& s,
                                              const TellProgress& progress, const ChatFunc& chat);

// ---- narration jobs and recordings -------------------------------------------

struct Narration {
  std::string id, label, title, file;
  double seconds = 0;
  std::string createdAt;
  std::vector<std::string> script;
};
void to_json(Json& j, const Narration& n);
void from_json(const Json& j, Narration& n);

// Whether an identifier may name files of the narrations folder.
bool narrationIdOk(const std::string& id);

class Narrator {
 public:
  struct Options {
    std::function<Result<std::shared_ptr<const Corpus>>()> corpus;
    Result<std::string> dataDir = Error("no data folder");
    ModelArea* models = nullptr;
    Emitter emit;
  };
  explicit Narrator(Options o);
  ~Narrator();

  void registerOperations(Operations& all);

  Result<Narration> Narrate(const std::string& id, bool again);
  void StopNarration();
  std::vector<Narration> ListNarrations();
  Result<std::vector<std::string>> GetNarrationScript(const std::string& id);
  Status DeleteNarration(const std::string& id);
  NarrationInfo GetNarrationInfo();

  // Removes leftovers of earlier runs. The data folder belongs to one running program
  // (the single-instance lock), so a ".part" found here is no one's work in progress.
  void sweepNarrations();
  // The path of a recording this program made, for the bridge; nothing for any other name.
  std::optional<std::string> recordingPath(const std::string& name);
  // Waits up to limit for a running narration to end (shutdown).
  void waitIdle(std::chrono::nanoseconds limit);

  Result<std::string> narrationsDir();
  Result<Narration> readNarration(const std::string& id);
  Status writeNarration(const Narration& n);

 private:
  void progress(const std::string& id, double pct, const std::string& label);
  Result<Narration> narrateLocked(const Context& ctx, const Sutta& s, bool again,
                                  std::optional<Narration> existing);

  Options o_;
  std::timed_mutex narrating_;
};

}  // namespace dv
