/*
 * Keeps the reader's highlights as notes and has a language model explain a highlighted passage.
 * Saving and explaining both rely on textAt, which finds the blocks and headings of a text in the
 * corpus or fails. Notes are read and changed only inside the store's view and mutate callbacks.
 * For an explanation, Explain checks the request and loads the corpus, explainMessages builds the
 * system message and replays earlier exchanges, and the result goes to the generate function given
 * to the constructor.
 */
#include "app/study.h"

#include <algorithm>

#include "app/marks.h"
#include "app/retrieval.h"
#include "app/snippets.h"
#include "platform/clock.h"
#include "platform/embed.h"
#include "platform/error.h"
#include "platform/unicode.h"

namespace dv {

// The result points at the corpus's own blocks rather than copying them, so it must not outlive
// the corpus. The chapter is looked at only for guides.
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
    // Chapters count from 0: a guide with three accepts 0, 1 and 2. Negative numbers are refused
    // before the cast below, which would turn them into huge indexes.
    if (chapter < 0 || chapter >= static_cast<int64_t>(d.chapters.size()))
      return Error("that guide has no such chapter");
    const DocChapter& ch = d.chapters[static_cast<size_t>(chapter)];
    return TextPlace{&ch.blocks, d.title, ch.title, true};
  }
  return Error("there is nothing of that kind to read");
}

Study::Study(Store& store, Library& library, GenerateFunc generate)
    : store_(store), library_(library), generate_(std::move(generate)) {}

void Study::registerOperations(Operations& all) {
  auto ops = all.area(this);
  ops.add("ListNotes", &Study::ListNotes);
  ops.add("SaveNote", &Study::SaveNote);
  ops.add("DeleteNote", &Study::DeleteNote);
  ops.add("Explain", &Study::Explain);
}

std::vector<Note> Study::ListNotes() {
  std::vector<Note> out;
  store_.view([&](const StoredData& d) { out = d.notes; });
  // Newest first; the stable sort leaves notes with equal times in their stored order.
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
  // Looked up before anything is stored, so a note for a text or chapter that is not in the
  // library is refused. The label and title then come from the corpus, not from the caller.
  auto place = textAt(**corpus, in.kind, in.textId, in.chapter);
  if (!place) return place.error();
  std::string now = rfc3339(Clock::get().now());

  Note note;
  // Copies all the input fields at once, the id included. The colour is set again below, where an
  // unknown one becomes gold.
  static_cast<NoteInput&>(note) = in;
  note.color = knownColor(in.color) ? in.color : "gold";
  note.label = place->label;
  note.title = place->title;
  note.updatedAt = now;

  Status st = store_.mutate([&](StoredData& d) {
    // A matching id replaces the note in place and keeps its creation time. An id that is no
    // longer there, such as that of a note deleted meanwhile, falls through, and the note is added
    // under a new id.
    if (!in.id.empty()) {
      for (auto& n : d.notes) {
        if (n.id != in.id) continue;
        note.createdAt = n.createdAt;
        n = note;
        return;
      }
    }
    note.id = newID();
    note.createdAt = now;
    d.notes.push_back(note);
    // New notes go to the end, so trimming from the front drops those added earliest: one note
    // over kMaxNotes removes just the first.
    if (d.notes.size() > kMaxNotes) d.notes.erase(d.notes.begin(), d.notes.end() - kMaxNotes);
  });
  if (!st) return st.error();
  return note;
}

Status Study::DeleteNote(const std::string& id) {
  // An unknown id removes nothing and is not an error; the data is still saved.
  return store_.mutate([&](StoredData& d) {
    std::erase_if(d.notes, [&](const Note& n) { return n.id == id; });
  });
}

// ---- explaining a highlight -----------------------------------------------------

using halvorine::engine::Message;

void from_json(const Json& j, ExplainRequest& v) {
  expectObject(j);
  readField(j, "streamId", v.streamId);
  readField(j, "kind", v.kind);
  readField(j, "textId", v.textId);
  readField(j, "chapter", v.chapter);
  readField(j, "startBlock", v.startBlock);
  readField(j, "quote", v.quote);
  readField(j, "mode", v.mode);
  readField(j, "question", v.question);
  readField(j, "history", v.history);
}

std::string explainRequestText(const std::string& mode) {
  if (mode == "why")
    return "Say why this passage matters: what it is doing at this point in the text, and where it sits in the "
           "teaching as a whole.";
  if (mode == "define")
    return "Define the highlighted word or phrase as it is used here. Give a plain gloss and one sentence on what "
           "it does in this passage; give the Pali term only if the lexicon notes or the passages below supply "
           "it. Two to four sentences in all.";
  if (mode == "simple")
    return "Say what this passage means as simply as you can, for someone who has never read a Buddhist text. "
           "Everyday words; one small example if it helps.";
  return "Explain what this passage is saying, in plain English.";
}

// Short wording for exchanges replayed from the history; the full instructions of
// explainRequestText go only into the final turn.
std::string earlierRequestText(const std::string& mode) {
  if (mode == "why") return "Why does it matter?";
  if (mode == "define") return "Define it as it is used here.";
  if (mode == "simple") return "Put it more simply.";
  return "Explain this passage.";
}

namespace {

bool blank(std::string_view s) { return trimSpace(s).empty(); }

std::string instructions() {
  // Without the prompt file the instructions are empty and the system message holds only the parts
  // added after them. Trailing line breaks go because those parts bring their own.
  auto text = embed::file("prompts/explain.txt");
  std::string s = text ? std::string(*text) : std::string();
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

// The blocks from three before the highlight's first block to three after it, without
// contents entries and empty blocks.
std::string whereItSits(const std::vector<Block>& blocks, const std::string& startBlock) {
  // Must come first: with no blocks, size() - 1 below would wrap round to a huge number.
  if (blocks.empty()) return "";
  // Stays 0 when startBlock is not found, so the text's opening blocks, 0 to 3, are used instead.
  size_t at = 0;
  for (size_t i = 0; i < blocks.size(); ++i)
    if (blocks[i].id == startBlock) {
      at = i;
      break;
    }
  // The positions are unsigned, so the start is tested before subtracting. In a text of 10 blocks,
  // at = 1 gives 0 to 4 and at = 8 gives 5 to 9.
  size_t from = at >= 3 ? at - 3 : 0;
  size_t to = std::min(blocks.size() - 1, at + 3);
  std::string joined;
  for (size_t i = from; i <= to; ++i) {
    // Skipped blocks still count towards the range, so fewer than seven may be quoted.
    if (blocks[i].kind == "toc" || blank(blocks[i].text)) continue;
    if (!joined.empty()) joined += "\n\n";
    joined += blocks[i].text;
  }
  if (joined.empty()) return "";
  return "\n\nWHERE IT SITS\n\"\"\"\n" + clampText(joined, 2400) + "\n\"\"\"\n";
}

std::string lexiconOn(const Corpus& c, const std::string& quote) {
  auto found = termsIn(c, quote);
  if (found.empty()) return "";
  std::string out = "\nTHE LEXICON ON ITS TERMS\n";
  // At most four terms are quoted, the first ones in the order termsIn gives them.
  for (size_t i = 0; i < found.size() && i < 4; ++i) {
    const Term& t = c.terms[found[i]];
    out += "- " + t.term + " (" + t.gloss + "): " + t.shortText + "\n";
  }
  return out;
}

std::string relatedPassages(const Corpus& c, const ExplainRequest& req) {
  std::string query = req.quote;
  // The reader's own question joins the search, so the passages found can bear on it as well as on
  // the quote.
  if (req.mode == "ask") query += " " + req.question;
  auto passages = retrieve(c, clampText(query, 900), "", {});
  std::string out;
  int written = 0;
  for (const auto& p : passages) {
    // Counts passages written, not passages seen, so those skipped below do not use up the three
    // places.
    if (written == 3) break;
    const Source& s = p.source;
    if (s.kind == "person" || s.kind == "term") continue;
    // Leaves out the whole text being read. The chapter is not compared, so other chapters of the
    // same guide are left out too.
    if (s.kind == req.kind && s.id == req.textId) continue;
    if (s.kind != "sutta" && s.kind != "doc") continue;
    // Written with the first passage kept, so no bare heading appears when none qualifies.
    if (written == 0) out += "\nRELATED PASSAGES\n";
    if (s.kind == "sutta")
      out += "\n[" + s.label + " — \"" + s.title + "\", a discourse]\n";
    else
      out += guideHeader(s);
    out += "\"\"\"\n" + clampText(p.text, 800) + "\n\"\"\"\n";
    ++written;
  }
  return out;
}

}  // namespace

Result<std::vector<Message>> explainMessages(const Corpus& c, const ExplainRequest& req) {
  auto place = textAt(c, req.kind, req.textId, req.chapter);
  if (!place) return place.error();

  std::string system = instructions();
  if (place->isDoc)
    system += "\n\nThe reader is in the study guide *" + place->label + "*, in \"" + place->title + "\".";
  else
    system += "\n\nThe reader is in " + place->label + ", \"" + place->title + "\", a discourse.";
  system += whereItSits(*place->blocks, req.startBlock);
  system += lexiconOn(c, req.quote);
  system += relatedPassages(c, req);

  std::string highlight = "The highlighted passage:\n\"\"\"\n" + clampText(req.quote, 2400) + "\n\"\"\"\n\n";
  std::vector<Message> out{Message{"system", system}};
  // Only the last four exchanges are replayed: with six in the history, this starts at index 2.
  size_t first = req.history.size() > 4 ? req.history.size() - 4 : 0;
  bool sent = false;
  for (size_t i = first; i < req.history.size(); ++i) {
    const Exchange& x = req.history[i];
    // Dropping the question along with its missing answer keeps user and assistant turns
    // alternating.
    if (blank(x.answer)) continue;
    std::string ask = x.mode == "ask" && !blank(x.question) ? x.question : earlierRequestText(x.mode);
    // The passage goes into the first user turn sent, whichever exchange that is, and is not
    // repeated. If no exchange is replayed, the final turn carries it.
    if (!sent) ask = highlight + ask;
    sent = true;
    out.push_back(Message{"user", ask});
    out.push_back(Message{"assistant", clampText(x.answer, 1200)});
  }
  std::string last = req.mode == "ask" ? std::string(trimSpace(req.question)) : explainRequestText(req.mode);
  if (!sent) last = highlight + last;
  out.push_back(Message{"user", last});
  return out;
}

Result<std::string> Study::Explain(const ExplainRequest& req) {
  // These two checks come first, so an empty request is turned away before the corpus is loaded.
  if (blank(req.quote)) return Error("nothing was highlighted");
  if (req.mode == "ask" && blank(req.question)) return Error("there is no question to answer yet");
  auto corpus = library_.loadCorpus();
  if (!corpus) return corpus.error();
  auto messages = explainMessages(**corpus, req);
  if (!messages) return messages.error();
  if (!generate_) return Error("the model engine is not running");
  std::string streamId = blank(req.streamId) ? "explain" : req.streamId;
  auto reply = generate_(streamId, *messages, req.mode == "define" ? 0.25 : 0.4);
  // Trimmed before the test for a stopped reply, so one that held only white space counts as empty
  // and returns the error.
  std::string text(trimSpace(reply.Text));
  // A reader who stops an explanation keeps what came so far.
  if (!reply.ok() && isCanceled(reply.Err.error()) && !text.empty()) return text;
  if (!reply.ok()) return reply.Err.error();
  return text;
}

}  // namespace dv
