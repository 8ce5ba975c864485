/*
 * Chooses the passages that accompany a message and writes the headers that tell how to cite a
 * study guide. retrieve scores the chunks once for the message and its context, then a Chooser
 * runs a fixed series of steps: cited and pinned discourses, guide passages, discourses those
 * guides cite, the best-ranked discourses, lexicon entries and people. The steps share the output
 * list, the keys of chosen texts and the per-discourse and per-guide records, so an earlier step
 * takes precedence and limits what later ones can add.
 */
#include "app/retrieval.h"

#include <re2/re2.h>

#include <algorithm>
#include <array>
#include <unordered_set>

#include "app/marks.h"
#include "app/passage_index.h"
#include "app/ranking.h"
#include "app/snippets.h"
#include "platform/unicode.h"

namespace dv {
namespace {

// Budgets in characters, by what the passage is.
constexpr size_t kCitedBudget = 1900;  // a discourse the message itself cites
constexpr size_t kSuttaBudget = 1300;
constexpr size_t kGuideBudget = 1500;
constexpr size_t kNoteBudget = 900;  // lexicon entries and biographies
constexpr size_t kSnippetChars = 230;
// Counted in bytes of folded text, unlike the character budgets above.
constexpr size_t kTextKeyBytes = 160;
// Tested by the guide-cited and ranked steps. Three cited and two pinned discourses already reach
// it, and those steps then add nothing.
constexpr int kMaxSuttas = 5;
constexpr double kContextWeight = 0.35;

// The guides written for practice: one for the states met in meditation, one for what to do.
constexpr std::array<const char*, 2> kPracticalGuides = {"field-guide", "meditation-guide"};
constexpr std::array<const char*, 4> kPracticeGroups = {"Meditation", "Hindrances and defilements",
                                                        "Qualities to develop", "Mind and experience"};

const RE2& practicePattern() {
  static const RE2 re(
      "(?i)\\b(sat|sit|sitting|sittings|sits|meditat\\w*|practi[cs]\\w*|session|retreat|walking|walked|"
      "breath\\w*|minutes?|mins?|hours?|today|tonight|yesterday|morning|evening|cushion|noticed|felt|"
      "feeling|arose|came up|kept|lost|restless\\w*|sleepy|drows\\w*|dull\\w*|calm\\w*|pain\\w*|"
      "wander\\w*|distract\\w*|metta|jhana|body scan)\\b");
  return re;
}

// The ranked chunks, sorted only as far as a walk reaches: most walks stop within the first
// few dozen of several thousand scored chunks, so sorting them all would waste most of a
// retrieval's time.
class RankedList {
 public:
  RankedList(std::vector<Scored> touched) : all_(std::move(touched)) {}

  bool has(size_t i) const { return i < all_.size(); }
  bool empty() const { return all_.empty(); }
  // Needs i below the size, which callers test with has. Sorting grows in blocks: at(0) sorts up
  // to 64 entries, at(64) up to 192. The sorted front is not touched again, so a reference
  // returned earlier stays good.
  const Scored& at(size_t i) {
    if (i >= sorted_) {
      size_t upto = std::min(all_.size(), std::max(i + 1, sorted_ * 2 + 64));
      std::partial_sort(all_.begin() + sorted_, all_.begin() + upto, all_.end(), better);
      sorted_ = upto;
    }
    return all_[i];
  }

 private:
  std::vector<Scored> all_;
  size_t sorted_ = 0;
};

// The bookkeeping of one call.
class Chooser {
 public:
  // The index must exist, and the corpus and query must outlive this object, which keeps
  // references to them.
  Chooser(const Corpus& c, std::string_view query, std::string_view context)
      : c_(c), idx_(*c.index), query_(query), ranked_({}) {
    QueryWeights w = queryTerms(query);
    // emplace leaves an existing term alone, so a word in both texts keeps its weight from the
    // query. Context words and their related words alike enter at 0.35.
    for (auto& [term, weight] : queryTerms(context)) w.emplace(term, kContextWeight);
    std::vector<Scored> touched;
    scoreChunks(idx_, w, scores_, touched);
    ranked_ = RankedList(std::move(touched));
    suttaChosen_.assign(c.suttas.size(), false);
    perGuide_.assign(c.docs.size(), 0);
  }

  std::vector<Passage> run(const std::vector<std::string>& pins);

 private:
  // Appends the chunk's passage unless a passage with the same opening is already chosen.
  bool accept(int32_t chunk, size_t budget);
  // For the steps that try discourses: skips a chosen one, counts an accepted one.
  bool trySutta(size_t suttaIdx, int32_t chunk, size_t budget);
  bool trySuttaBest(const std::string& id, size_t budget);
  bool tryGuide(int32_t chunk);
  // The discourse's chunk scoring highest (the earlier on a tie), else its first; -1 if none.
  int32_t bestChunk(size_t suttaIdx) const;
  // The one chunk of a person or lexicon entry, found in the tail of the chunk list.
  int32_t tailChunk(uint8_t kind, size_t ref) const;

  void citedSuttas();
  void pinned(const std::vector<std::string>& pins);
  void guidePassages();
  void practicalGuides();
  void suttasCitedByGuides();
  void bestSuttas();
  void lexicon();
  void people();

  const Corpus& c_;
  const PassageIndex& idx_;
  std::string_view query_;
  // Indexed by chunk number, for comparing chunks within one discourse; ranked_ holds the same
  // scores in order of rank.
  std::vector<double> scores_;
  RankedList ranked_;
  std::vector<Passage> out_;
  std::unordered_set<std::string> keys_;
  std::vector<bool> suttaChosen_;
  std::vector<int> perGuide_;
  int suttas_ = 0;
  // The accepted guide passages as cut to their budget, so a discourse cited beyond the cut is not
  // picked up.
  std::string guideTexts_;
};

bool Chooser::accept(int32_t chunk, size_t budget) {
  const Chunk& ch = idx_.chunks[chunk];
  std::string text = chunkText(c_, ch);
  std::string key = fold(text);
  // The cut may split a UTF-8 character, which does not matter for a key that is just compared.
  // Chunks with the same first 160 folded bytes count as duplicates even if they differ later.
  if (key.size() > kTextKeyBytes) key.resize(kTextKeyBytes);
  if (!keys_.insert(std::move(key)).second) return false;
  // The snippet is drawn from the full chunk text, before the passage is cut to its budget.
  Source s = source(c_, ch, snippetOf(text, query_, kSnippetChars));
  out_.push_back(Passage{std::move(s), clampText(text, budget)});
  return true;
}

bool Chooser::trySutta(size_t suttaIdx, int32_t chunk, size_t budget) {
  // accept comes last because it changes state: a discourse already chosen or a chunk of -1 must
  // leave no key behind. If accept refuses, the discourse stays open for a later step to try
  // another chunk.
  if (suttaChosen_[suttaIdx] || chunk < 0 || !accept(chunk, budget)) return false;
  suttaChosen_[suttaIdx] = true;
  ++suttas_;
  return true;
}

bool Chooser::trySuttaBest(const std::string& id, size_t budget) {
  auto it = c_.suttaIdx.find(id);
  if (it == c_.suttaIdx.end()) return false;
  return trySutta(it->second, bestChunk(it->second), budget);
}

bool Chooser::tryGuide(int32_t chunk) {
  if (!accept(chunk, kGuideBudget)) return false;
  // The chunk must belong to a guide, since its ref indexes the per-document counts.
  ++perGuide_[idx_.chunks[chunk].ref];
  guideTexts_ += out_.back().text;
  guideTexts_ += '\n';
  return true;
}

int32_t Chooser::bestChunk(size_t suttaIdx) const {
  if (suttaIdx >= idx_.bySutta.size() || idx_.bySutta[suttaIdx].empty()) return -1;
  const auto& list = idx_.bySutta[suttaIdx];
  int32_t best = list.front();
  // The strict comparison keeps the first chunk when all scores are 0, so a discourse that is
  // merely cited by number still gives its opening.
  for (int32_t ch : list)
    if (scores_[ch] > scores_[best]) best = ch;
  return best;
}

int32_t Chooser::tailChunk(uint8_t kind, size_t ref) const {
  for (size_t i = idx_.chunks.size(); i-- > 0;) {
    const Chunk& ch = idx_.chunks[i];
    // Relies on person and term chunks forming the end of the list; the first chunk of another
    // kind ends the search.
    if (ch.kind != kPersonChunk && ch.kind != kTermChunk) break;
    if (ch.kind == kind && static_cast<size_t>(ch.ref) == ref) return static_cast<int32_t>(i);
  }
  return -1;
}

void Chooser::citedSuttas() {
  auto ids = citedIn(c_, std::string(query_));
  // The limit counts references tried, not passages gained, so one that adds nothing still uses a
  // place.
  for (size_t i = 0; i < ids.size() && i < 3; ++i) trySuttaBest(ids[i], kCitedBudget);
}

void Chooser::pinned(const std::vector<std::string>& pins) {
  for (size_t i = 0; i < pins.size() && i < 2; ++i) trySuttaBest(pins[i], kSuttaBudget);
}

void Chooser::guidePassages() {
  int accepted = 0;
  for (size_t i = 0; ranked_.has(i) && accepted < 3; ++i) {
    const Chunk& ch = idx_.chunks[ranked_.at(i).chunk];
    // With ranked chunks from guides A, A, A, B the result is A, A, B. A refused duplicate counts
    // towards neither limit.
    if (ch.kind == kDocChunk && perGuide_[ch.ref] < 2 && tryGuide(ranked_.at(i).chunk)) ++accepted;
  }
}

void Chooser::practicalGuides() {
  double best = 0;
  for (size_t i = 0; ranked_.has(i); ++i)
    if (idx_.chunks[ranked_.at(i).chunk].kind == kDocChunk) {
      best = ranked_.at(i).score;
      break;
    }
  // The best guide chunk sets the bar whether or not it was chosen: a best score of 10 asks for at
  // least 4.5.
  const double threshold = 0.45 * best;
  for (const char* id : kPracticalGuides) {
    auto it = c_.docIdx.find(id);
    if (it == c_.docIdx.end() || perGuide_[it->second] > 0) continue;
    for (size_t i = 0; ranked_.has(i) && ranked_.at(i).score >= threshold; ++i) {
      const Chunk& ch = idx_.chunks[ranked_.at(i).chunk];
      if (ch.kind == kDocChunk && static_cast<size_t>(ch.ref) == it->second) {
        tryGuide(ranked_.at(i).chunk);
        // One attempt per guide, even if the passage was refused as a duplicate.
        break;
      }
    }
  }
}

void Chooser::suttasCitedByGuides() {
  if (guideTexts_.empty()) return;
  int accepted = 0;
  for (const auto& id : citedIn(c_, guideTexts_)) {
    if (accepted >= 2 || suttas_ >= kMaxSuttas) break;
    if (trySuttaBest(id, kSuttaBudget)) ++accepted;
  }
}

void Chooser::bestSuttas() {
  for (size_t i = 0; ranked_.has(i) && suttas_ < kMaxSuttas; ++i) {
    const Scored& e = ranked_.at(i);
    const Chunk& ch = idx_.chunks[e.chunk];
    // Chunks come best first, so the first one accepted for a discourse is its strongest that is
    // not a duplicate; its other chunks are then skipped.
    if (ch.kind == kSuttaChunk) trySutta(ch.ref, e.chunk, kSuttaBudget);
  }
}

void Chooser::lexicon() {
  auto terms = termsIn(c_, query_);
  for (size_t i = 0; i < terms.size() && i < 2; ++i) {
    int32_t ch = tailChunk(kTermChunk, terms[i]);
    if (ch >= 0) accept(ch, kNoteBudget);
  }
}

void Chooser::people() {
  int accepted = 0;
  for (size_t p : namedPeople(c_, query_)) {
    if (accepted >= 2) break;
    int32_t ch = tailChunk(kPersonChunk, p);
    if (ch >= 0 && accept(ch, kNoteBudget)) ++accepted;
  }
  // Also covers named people who yielded no passage. The empty test protects at(0) below.
  if (accepted > 0 || ranked_.empty()) return;
  // Nobody named: a biography that ranks close to the best passage still earns a place.
  const double floor = 0.8 * ranked_.at(0).score;
  // With a best score of 10 a biography needs 8 or more; scores fall along the walk, so it can
  // stop at the first one below.
  for (size_t i = 0; ranked_.has(i) && ranked_.at(i).score >= floor; ++i)
    if (idx_.chunks[ranked_.at(i).chunk].kind == kPersonChunk) {
      accept(ranked_.at(i).chunk, kNoteBudget);
      break;
    }
}

// The order matters: a cited discourse must get its larger budget before another step takes it,
// and suttasCitedByGuides needs the text gathered by both guide steps. The result is moved out, so
// a Chooser serves one run.
std::vector<Passage> Chooser::run(const std::vector<std::string>& pins) {
  citedSuttas();
  pinned(pins);
  guidePassages();
  if (aboutPractice(c_, query_)) practicalGuides();
  suttasCitedByGuides();
  bestSuttas();
  lexicon();
  people();
  return std::move(out_);
}

}  // namespace

std::vector<Passage> retrieve(const Corpus& corpus, std::string_view query, std::string_view context,
                              const std::vector<std::string>& pins) {
  // Context affects the ranking alone; citations, lexicon terms and names are looked for in the
  // query.
  if (!corpus.index) return {};
  return Chooser(corpus, query, context).run(pins);
}

bool hasPracticeWord(std::string_view message) {
  std::string folded = fold(message);
  return RE2::PartialMatch(folded, practicePattern());
}

bool aboutPractice(const Corpus& corpus, std::string_view message) {
  if (hasPracticeWord(message)) return true;
  // Without a practice word, a lexicon term from one of the practice groups is enough.
  for (size_t t : termsIn(corpus, message)) {
    const std::string& group = corpus.terms[t].group;
    for (const char* g : kPracticeGroups)
      if (group == g) return true;
  }
  return false;
}

std::string shortTitle(std::string_view title) {
  size_t colon = title.find(':');
  // The colon must sit at byte 9 or later, so "Mindfulness: A Guide" shortens to "Mindfulness" but
  // "Guide: Breath" stays whole.
  if (colon != std::string_view::npos && colon >= 9) return std::string(trimSpace(title.substr(0, colon)));
  return std::string(title);
}

std::string chapterLocator(std::string_view chapterTitle) {
  // The dash between "Appendix" and its letter is optional: the guides title their
  // appendices "Appendix A — Title", with the dash after the letter.
  static const RE2 appendix("^Appendix\\s*[—–-]?\\s*([A-Z])\\b");
  // "Chapter 12 — Title" and "12. Title" both give "ch. 12"; "10 things" has no separator after
  // the number and falls through to the quoted title.
  static const RE2 chapter("^(?:Chapter\\s+)?(\\d{1,2})\\s*[.—–-]\\s");
  static const RE2 part("^(?:Part\\s+)?([IVX]{1,5})\\s*[.—–-]\\s");
  std::string_view t = trimSpace(chapterTitle);
  std::string m;
  if (RE2::PartialMatch(t, appendix, &m)) return "appendix " + m;
  if (RE2::PartialMatch(t, chapter, &m)) return "ch. " + m;
  if (RE2::PartialMatch(t, part, &m)) return "part " + m;
  return "\"" + clampText(t, 70) + "\"";
}

std::string guideHeader(const Source& s) {
  static constexpr std::string_view kSep = " › ";
  std::string_view title = s.title;
  std::string_view chapter = title, heading;
  if (size_t at = title.find(kSep); at != std::string_view::npos) {
    chapter = title.substr(0, at);
    // Skips the separator by its size in bytes, as "›" takes more than one. Any further separator
    // stays in the heading.
    heading = title.substr(at + kSep.size());
  }
  std::string place(chapter);
  if (!heading.empty()) place += std::string(kSep) + std::string(heading);
  std::string shortName = shortTitle(s.label);
  // Label "Mindfulness: A Guide" with title "3. Breath › Posture" names the place in full but is
  // cited as (*Mindfulness*, ch. 3), since the locator uses the chapter part alone.
  return "\n[From the study guide *" + shortName + "*, " + place + ". Cite it as (*" + shortName + "*, " +
         chapterLocator(chapter) + ")]\n";
}

}  // namespace dv
