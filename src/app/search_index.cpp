// Cutting the library into chunks and building the inverted index over them.
#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "app/search.h"
#include "platform/unicode.h"

namespace dv {
namespace {

// Entries are compared with folded words before stemming, so they must be lower-case and
// unstemmed. Fragments such as "don" and "ve" are what an apostrophe leaves of a contraction. An
// entry longer than 10 bytes would never match, because isStopWord turns longer words away first.
const char* const kStopWords[] = {
    "a", "an", "and", "are", "as", "at", "be", "been", "being", "but", "by", "can", "could", "did",
    "do", "does", "doing", "for", "from", "had", "has", "have", "having", "he", "her", "here",
    "hers", "him", "his", "how", "i", "if", "in", "into", "is", "it", "its", "just", "me", "my",
    "of", "on", "or", "our", "ours", "she", "so", "some", "such", "than", "that", "the", "their",
    "them", "then", "there", "these", "they", "this", "those", "to", "too", "us", "very", "was",
    "we", "were", "what", "when", "where", "which", "while", "who", "whom", "why", "will", "with",
    "would", "you", "your", "yours", "about", "above", "after", "again", "against", "all", "am",
    "any", "because", "before", "below", "between", "both", "down", "during", "each", "few",
    "further", "more", "most", "no", "nor", "not", "only", "other", "out", "over", "own", "same",
    "should", "through", "under", "until", "up", "also", "may", "might", "must", "shall", "one",
    "two", "get", "got", "like", "really", "much", "many", "thing", "things", "say", "says",
    "said", "tell", "told", "please", "explain", "mean", "means", "meaning", "according", "don",
    "didn", "doesn", "isn", "wasn", "ve", "ll", "re"};

// ASCII bytes that continue a word, lower-cased; 0 for separators.
struct AsciiWordTable {
  char map[128] = {};
  AsciiWordTable() {
    for (int c = '0'; c <= '9'; ++c) map[c] = static_cast<char>(c);
    for (int c = 'a'; c <= 'z'; ++c) map[c] = static_cast<char>(c);
    for (int c = 'A'; c <= 'Z'; ++c) map[c] = static_cast<char>(c + 32);
  }
};
const AsciiWordTable kAscii;

// Writes cp as UTF-8 at out; returns the number of bytes.
size_t putUtf8(char* out, uint32_t cp) {
  if (cp < 0x80) {
    out[0] = static_cast<char>(cp);
    return 1;
  }
  // The long a with macron, U+0101, becomes the bytes C4 81: 0x101 >> 6 is 4, and the low six bits
  // are 1.
  if (cp < 0x800) {
    out[0] = static_cast<char>(0xC0 | (cp >> 6));
    out[1] = static_cast<char>(0x80 | (cp & 0x3F));
    return 2;
  }
  if (cp < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (cp >> 12));
    out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (cp & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (cp >> 18));
  out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (cp & 0x3F));
  return 4;
}

// Calls f(word, characters) for every folded run of letters and digits in text. The
// words are written into buf (reused between calls, so the hot loop never allocates) and
// are valid only during the call.
template <typename F>
void forEachWord(std::string_view text, std::vector<char>& buf, F&& f) {
  // Folding can lengthen a character by half at most (2 bytes -> 3).
  const size_t need = text.size() + text.size() / 2 + 8;
  if (buf.size() < need) buf.resize(need);
  // Taken after the resize, which may move the storage. For the same reason f must not resize buf
  // while it runs.
  char* const w = buf.data();
  const char* const s = text.data();
  const size_t n = text.size();
  size_t len = 0, extra = 0;  // extra: bytes beyond the first of multi-byte characters
  for (size_t i = 0; i < n;) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      // The digit '0' maps to its character code, 48, so it is not mistaken for the separator
      // value 0.
      char k = kAscii.map[c];
      if (k) {  // a run of ASCII letters and digits, the bulk of the text
        do {
          w[len++] = k;
          if (++i == n) break;
          c = static_cast<unsigned char>(s[i]);
          k = c < 0x80 ? kAscii.map[c] : 0;
        } while (k);
        // Skips the flush below, so an ASCII run and a following accented letter stay in one word.
        // A word that reaches the end of the text is flushed after the loop.
        continue;
      }
      ++i;
    } else {
      size_t next = i;
      uint32_t cp = decodeUtf8(text, next);
      bool valid = next - i > 1;  // a single byte here is invalid UTF-8 and ends the word
      i = next;
      // Quotes, dashes and ellipses (General Punctuation) are frequent and never letters.
      if (valid && !(cp >= 0x2000 && cp <= 0x206F)) {
        uint32_t folded = foldRune(cp);
        if (isLetter(folded) || isDigit(folded)) {
          size_t k = putUtf8(w + len, folded);
          len += k;
          extra += k - 1;
          continue;
        }
      }
    }
    if (len > 0) {
      f(std::string_view(w, len), len - extra);
      len = extra = 0;
    }
  }
  if (len > 0) f(std::string_view(w, len), len - extra);
}

bool endsWith(const std::string& s, std::string_view tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Strips a plural first, then "ing" or "ed", then a doubled consonant or a final e, so related
// forms meet in one term: "sittings" becomes "sitting", "sitt" and then "sit", and both
// "breathing" and "breathe" become "breath". Lengths are in bytes. The result need not be a real
// word; what matters is that indexed text and looked-up text go through the same steps.
void stemInPlace(std::string& w) {
  if (w.size() < 4) return;
  size_t len = w.size();
  // "studies" becomes "study". The four-letter "ties" is too short for this rule and loses just
  // its s further down, giving "tie".
  if (len >= 5 && endsWith(w, "ies")) {
    w.resize(len - 3);
    w += 'y';
  } else if (endsWith(w, "sses")) {
    w.resize(len - 2);
  } else if (endsWith(w, "s") && !endsWith(w, "ss") && !endsWith(w, "us") && !endsWith(w, "is")) {
    // The exclusions keep words such as "class", "focus" and "analysis" whole.
    w.resize(len - 1);
  }
  // Measured again because the plural step may have shortened the word.
  len = w.size();
  bool cut = false;
  if (len >= 6 && endsWith(w, "ing")) {
    w.resize(len - 3);
    cut = true;
  } else if (len >= 5 && endsWith(w, "ed")) {
    w.resize(len - 2);
    cut = true;
  }
  const size_t kept = w.size();  // the length the last two steps test, fixed here
  if (cut && kept > 3) {
    // Double l, s and z are kept since they often belong to the base word: "falling" gives "fall",
    // as "falls" does.
    char last = w[kept - 1];
    if (last == w[kept - 2] && last != 'l' && last != 's' && last != 'z') w.pop_back();
  }
  // Tests kept rather than the present size: "agreeing" is cut to "agree" (kept is 5), loses one e
  // as a doubled letter and then the other here, ending as "agr".
  if (kept > 4 && !w.empty() && w.back() == 'e') w.pop_back();
}

std::string trimmed(std::string s) {
  size_t a = s.find_first_not_of(" \t\r\n\v\f");
  if (a == std::string::npos) return "";
  size_t b = s.find_last_not_of(" \t\r\n\v\f");
  return s.substr(a, b - a + 1);
}

// Appends the table's rows [from, to), cells joined with " — ", one row a line.
void appendRows(std::string& out, const Block& b, size_t from, size_t to) {
  // A range reaching past the last row is cut short, and one starting past it appends nothing.
  to = std::min(to, b.rows.size());
  for (size_t r = from; r < to; ++r) {
    for (size_t k = 0; k < b.rows[r].size(); ++k) {
      if (k) out += " — ";
      out += b.rows[r][k];
    }
    out += '\n';
  }
}

// The separator is 5 bytes in UTF-8, so three cells of 10 bytes make 30 + 10 = 40. The line end
// that appendRows adds is not counted.
size_t joinedRowBytes(const std::vector<std::string>& row) {
  size_t n = 0;
  for (const auto& cell : row) n += cell.size();
  if (!row.empty()) n += (row.size() - 1) * std::string_view(" — ").size();
  return n;
}

bool isGuideHeading(const std::string& kind) { return kind == "h1" || kind == "h2" || kind == "h3"; }

}  // namespace

bool isStopWord(std::string_view word) {
  // Built on first use and deliberately not freed, so it stays usable while other static objects
  // are destroyed. The views point at string literals, which live as long as the program.
  static const auto* set = [] {
    auto* s = new std::unordered_set<std::string_view>();
    for (const char* w : kStopWords) s->insert(w);
    return s;
  }();
  return word.size() <= 10 && set->count(word) > 0;
}

std::string stem(std::string_view word) {
  std::string w(word);
  stemInPlace(w);
  return w;
}

// The order of tests, at least two characters, then stop word, then stem, matches addText and
// termOf in IndexBuilder. Change one side alone and the terms made here no longer equal those in
// the index.
std::vector<std::string> tokens(std::string_view text) {
  std::vector<std::string> out;
  std::vector<char> buf;
  forEachWord(text, buf, [&](std::string_view w, size_t chars) {
    if (chars < 2 || isStopWord(w)) return;
    out.push_back(stem(w));
  });
  return out;
}

// ---- the term table ----

namespace {

// Up to 8 bytes of p, little-endian, zero-padded.
uint64_t load8(const char* p, size_t n) {
  uint64_t v = 0;
  // A given key length takes the same path each time, so equal keys load equal values. On a
  // little-endian machine both paths agree on byte order: "ab" loads as 0x6261.
  if (n >= 8) {
    memcpy(&v, p, 8);
    return v;
  }
  for (size_t i = 0; i < n; ++i) v |= static_cast<uint64_t>(static_cast<unsigned char>(p[i])) << (8 * i);
  return v;
}

// A multiply-xorshift hash, eight bytes a step: words are short, so most take one step.
uint64_t hashKey(std::string_view k, uint64_t head) {
  // Mixing in the length separates keys that differ just in trailing zero bytes, which the zero
  // padding of head would make look alike.
  uint64_t h = (k.size() + 1) * 0x9E3779B97F4A7C15ull;
  h = (h ^ head) * 0xFF51AFD7ED558CCDull;
  for (size_t i = 8; i < k.size(); i += 8) {
    h ^= h >> 29;
    h = (h ^ load8(k.data() + i, std::min<size_t>(8, k.size() - i))) * 0xC4CEB9FE1A85EC53ull;
  }
  // Brings the high bits down, because probe picks the slot from the low ones.
  return h ^ (h >> 32);
}

uint32_t tagOf(uint64_t hash, size_t len) {
  // The upper 24 bits come from the hash and the low byte holds the length, capped at 255. Lengths
  // below 255 are therefore exact, which lets probe accept short keys without reading the arena.
  return (static_cast<uint32_t>(hash >> 32) & 0xFFFFFF00u) | static_cast<uint32_t>(std::min<size_t>(len, 255));
}

}  // namespace

// Linear probing: returns the slot that holds k, or the empty slot where k belongs. The table must
// not be empty. The mask needs a power-of-two size, which grow() provides by starting at 64 and
// doubling. The loop ends because add() keeps at least half of the slots free.
size_t TermTable::probe(std::string_view k, uint64_t head, uint32_t tag, size_t hash) const {
  const size_t mask = slots_.size() - 1;
  for (size_t i = hash & mask;; i = (i + 1) & mask) {
    const Slot& s = slots_[i];
    if (s.id < 0) return i;
    if (s.tag != tag || s.head != head) continue;
    if (k.size() <= 8) return i;  // head and length say it all
    std::string_view stored = key(s.id);
    // The first 8 bytes already matched through head. The size is compared because the tag can't
    // tell lengths of 255 and more apart.
    if (stored.size() == k.size() && memcmp(stored.data() + 8, k.data() + 8, k.size() - 8) == 0) return i;
  }
}

int32_t TermTable::find(std::string_view k) const {
  if (slots_.empty()) return -1;
  uint64_t head = load8(k.data(), k.size()), h = hashKey(k, head);
  // For an absent key the probe stops at an empty slot, whose id is -1, so no separate test is
  // needed.
  return slots_[probe(k, head, tagOf(h, k.size()), h)].id;
}

int32_t TermTable::add(std::string_view k) {
  // Growing comes before the probe, since it would invalidate the slot found. With 64 slots the
  // 33rd key triggers it: 33 * 2 = 66 exceeds 64. The check also runs for a key that turns out to
  // be present.
  if ((size() + 1) * 2 > slots_.size()) grow();
  uint64_t head = load8(k.data(), k.size()), h = hashKey(k, head);
  uint32_t tag = tagOf(h, k.size());
  Slot& s = slots_[probe(k, head, tag, h)];
  if (s.id >= 0) return s.id;
  // Ids run 0, 1, 2 and so on in order of first appearance, so IndexBuilder can use them as
  // positions in its own vectors.
  int32_t id = static_cast<int32_t>(size());
  arena_.append(k);
  offsets_.push_back(static_cast<uint32_t>(arena_.size()));
  s = {head, tag, id};
  return id;
}

void TermTable::grow() {
  // Rehashing needs the full hash, so the keys are hashed again (only on growth).
  std::vector<Slot> slots(std::max<size_t>(64, slots_.size() * 2), Slot{0, 0, -1});
  slots_.swap(slots);
  const size_t mask = slots_.size() - 1;
  for (int32_t id = 0; id < static_cast<int32_t>(size()); ++id) {
    std::string_view k = key(id);
    uint64_t head = load8(k.data(), k.size()), h = hashKey(k, head);
    // The stored keys are distinct, so the first free slot will do and no comparison is needed.
    // Ids stay the same; just the slots move.
    size_t i = h & mask;
    while (slots_[i].id >= 0) i = (i + 1) & mask;
    slots_[i] = {head, tagOf(h, k.size()), id};
  }
}

size_t TermTable::memoryBytes() const {
  return arena_.capacity() + offsets_.capacity() * sizeof(uint32_t) + slots_.capacity() * sizeof(Slot);
}

// ---- the index ----

PostingList PassageIndex::postings(std::string_view term) const {
  int32_t id = terms_.find(term);
  if (id < 0) return {};
  // postStart_ has one entry more than there are terms, so id + 1 is valid for the last term too.
  // With starts 0, 2, 5, term 1 owns entries 2, 3 and 4.
  uint32_t a = postStart_[id], b = postStart_[id + 1];
  return {postChunk_.data() + a, postTf_.data() + a, b - a};
}

size_t PassageIndex::memoryBytes() const {
  size_t n = sizeof(*this) + chunks.capacity() * sizeof(Chunk);
  for (const auto& ch : chunks)
    if (ch.head.capacity() > 15) n += ch.head.capacity() + 1;  // beyond the inline buffer
  for (const auto& list : bySutta) n += sizeof(list) + list.capacity() * sizeof(int32_t);
  n += terms_.memoryBytes() + postStart_.capacity() * sizeof(uint32_t) +
       postChunk_.capacity() * sizeof(int32_t) + postTf_.capacity() * sizeof(uint16_t);
  for (const auto* names : {&suttaTitles, &suttaPalis, &personNames, &termNames})
    for (const auto& s : *names) n += sizeof(s) + (s.capacity() > 15 ? s.capacity() + 1 : 0);
  return n;
}

size_t passageCount(const PassageIndex& idx) { return idx.chunks.size(); }

// One pass over the library. Each word is looked up once in a cache of raw folded words
// (which remembers its stem, or that it is a stop word), so stemming and the stop-word test
// run once per distinct word. Postings are gathered in chunk order into flat arrays and
// grouped by term with one counting pass at the end: no sorting, no per-term allocations.
class IndexBuilder {
 public:
  // Keeps references to both arguments, so they must outlive build().
  IndexBuilder(const Corpus& c, PassageIndex* idx) : c_(c), idx_(*idx) {}

  void build() {
    // Sized first because emit() appends to bySutta by discourse position. A discourse without
    // blocks keeps an empty list.
    idx_.bySutta.resize(c_.suttas.size());
    for (size_t s = 0; s < c_.suttas.size(); ++s) cutSutta(s);
    for (size_t d = 0; d < c_.docs.size(); ++d)
      for (size_t ch = 0; ch < c_.docs[d].chapters.size(); ++ch) cutChapter(d, ch);
    for (size_t p = 0; p < c_.people.size(); ++p) addPerson(p);
    for (size_t t = 0; t < c_.terms.size(); ++t) addTerm(t);
    finish();
  }

 private:
  int32_t termOf(std::string_view word) {
    // raw_ and rawTerm_ grow together, one entry per new raw word, so the id from one is the
    // position in the other.
    int32_t raw = raw_.find(word);
    if (raw >= 0) return rawTerm_[raw];
    int32_t term = -1;
    if (!isStopWord(word)) {
      stemmed_.assign(word);
      stemInPlace(stemmed_);
      // Comparing sizes shows whether the stem is new: "sits" after "sit" is a new raw word but
      // adds no term. open_ and perTerm_ must gain an entry with each new term, or indexing them
      // by term id would overrun.
      size_t before = idx_.terms_.size();
      term = idx_.terms_.add(stemmed_);
      if (idx_.terms_.size() > before) {
        open_.push_back({-1, 0});
        perTerm_.push_back(0);
      }
    }
    raw_.add(word);
    rawTerm_.push_back(term);
    return term;
  }

  // Counts the text's tokens, each at the given weight, into the chunk being built.
  void addText(std::string_view text, uint32_t weight) {
    // The id the chunk will get when emit() appends it. Successive calls therefore count into one
    // chunk until the next emit().
    const int32_t open = static_cast<int32_t>(idx_.chunks.size());
    forEachWord(text, word_, [&](std::string_view w, size_t chars) {
      if (chars < 2) return;
      int32_t t = termOf(w);
      if (t < 0) return;
      Tally& tally = open_[t];
      // Tallies are not cleared between chunks. One left from an earlier chunk has another number
      // and is restarted here, which also records the term once in distinct_.
      if (tally.chunk != open) {
        tally = {open, 0};
        distinct_.push_back(t);
      }
      // A word once in a title at weight 3 and twice in the body counts 3 + 2 = 5, and the chunk's
      // length grows by the same 5.
      tally.count += weight;
      length_ += weight;
    });
  }

  // Appends the chunk, whose body and heading have been counted, and its postings.
  void emit(Chunk ch) {
    const int32_t id = static_cast<int32_t>(idx_.chunks.size());
    ch.length = static_cast<int32_t>(length_);
    totalLength_ += length_;
    for (int32_t t : distinct_) {
      postTerm_.push_back(t);
      postChunk_.push_back(id);
      // Posting counts are 16 bits wide, so larger tallies stop at 65535 instead of wrapping.
      postTf_.push_back(static_cast<uint16_t>(std::min<uint32_t>(open_[t].count, 65535)));
      ++perTerm_[t];
    }
    distinct_.clear();
    length_ = 0;
    if (ch.kind == kSuttaChunk) idx_.bySutta[ch.ref].push_back(id);
    // Appended last: id was taken as the size before this, and the bySutta line above still needs
    // ch.ref before the move.
    idx_.chunks.push_back(std::move(ch));
  }

  void cutSutta(size_t si) {
    const Sutta& s = c_.suttas[si];
    size_t start = 0, acc = 0;
    bool added = false;
    auto close = [&](size_t to) {
      // Without this a discourse that has no blocks would yield an empty chunk.
      if (!added) return;
      // The title counts just toward the opening chunk; chunkHeading applies the same rule through
      // ch.from == 0.
      if (start == 0) {
        addText(s.title, 3);
        addText(s.pali, 3);
      }
      Chunk ch;
      ch.kind = kSuttaChunk;
      ch.ref = static_cast<int32_t>(si);
      ch.from = static_cast<int32_t>(start);
      ch.to = static_cast<int32_t>(to);
      emit(std::move(ch));
    };
    for (size_t bi = 0; bi < s.blocks.size(); ++bi) {
      const Block& b = s.blocks[bi];
      size_t len = b.text.size();
      bool heading = b.kind == "h2" || b.kind == "h3";
      // Sizes are bytes. With 700 gathered, a paragraph of 900 would make 1600, so the chunk
      // closes at 700. A heading closes it once more than 300 are gathered. A single block of 2000
      // stays whole, because nothing is cut while acc is 0.
      if ((heading && acc > 300) || (!heading && acc >= 1000) || (acc > 0 && acc + len > 1500)) {
        // Closing comes before the block's text is counted, since block bi belongs to the next
        // chunk: ranges are half-open, [start, bi).
        close(bi);
        start = bi;
        acc = 0;
        added = false;
      }
      addText(b.text, 1);
      acc += len;
      added = true;
    }
    close(s.blocks.size());
  }

  void cutChapter(size_t di, size_t ci) {
    const DocChapter& chapter = c_.docs[di].chapters[ci];
    std::string current, own;  // the heading in force, and the open chunk's heading
    size_t start = 0, acc = 0;
    bool added = false;
    auto docChunk = [&](size_t from, size_t to) {
      Chunk ch;
      ch.kind = kDocChunk;
      ch.ref = static_cast<int32_t>(di);
      ch.chapter = static_cast<int32_t>(ci);
      ch.from = static_cast<int32_t>(from);
      ch.to = static_cast<int32_t>(to);
      return ch;
    };
    auto close = [&](size_t to) {
      if (!added) return;
      // Unlike a discourse title, the chapter title counts toward each chunk of the chapter.
      addText(chapter.title, 3);
      addText(own, 3);
      Chunk ch = docChunk(start, to);
      ch.head = own;
      emit(std::move(ch));
    };
    for (size_t bi = 0; bi < chapter.blocks.size(); ++bi) {
      const Block& b = chapter.blocks[bi];
      if (b.kind == "toc") continue;  // contents entries are navigation, not text
      size_t len = b.text.size();
      bool heading = isGuideHeading(b.kind);
      if ((heading && acc > 250) || (!heading && acc >= 1000) || (acc > 0 && acc + len > 1500)) {
        close(bi);
        start = bi;
        acc = 0;
        added = false;
      }
      if (heading) current = b.text;
      // Set after current, so a chunk that opens with a heading takes that one, while a chunk
      // begun because of size inherits the heading still in force. An opening heading counts 1 as
      // a block and 3 in close(), 4 in all.
      if (acc == 0) own = current;
      if (b.kind == "table" && b.rows.size() > 8 && len > 1500) {
        // Pending text must be emitted first, or the first slice would absorb its counts. With len
        // above 1500, a chunk holding any bytes was already closed above, so this emits at most
        // blocks of zero length.
        close(bi);
        sliceTable(docChunk(bi, bi + 1), chapter, b, current);
        start = bi + 1;
        acc = 0;
        added = false;
        continue;
      }
      addText(b.text, 1);
      acc += len;
      added = true;
    }
    close(chapter.blocks.size());
  }

  // A large table is indexed as slices of about 800 bytes of rows, so that one table does
  // not swamp a chunk and a hit can point at the rows that matched.
  void sliceTable(Chunk proto, const DocChapter& chapter, const Block& b, const std::string& head) {
    size_t total = 0, first = 0;
    for (size_t r = 0; r < b.rows.size(); ++r) {
      for (const auto& cell : b.rows[r]) addText(cell, 1);
      total += joinedRowBytes(b.rows[r]);
      // Tested after the row is added: rows of 300 bytes reach 900 at the third, giving the slice
      // [0, 3). The last row closes whatever remains, so no row is dropped.
      if (total >= 800 || r + 1 == b.rows.size()) {
        // The heading is stored in the slice but not counted here, and chunkHeading leaves it out
        // for slices as well.
        addText(chapter.title, 3);
        Chunk ch = proto;
        ch.rowFrom = static_cast<int32_t>(first);
        // Exclusive and at least 1, so rowTo > 0 is how chunkText and chunkHeading recognise a
        // slice.
        ch.rowTo = static_cast<int32_t>(r + 1);
        ch.head = head;
        emit(std::move(ch));
        total = 0;
        first = r + 1;
      }
    }
  }

  // One chunk per person whatever the length of the text, with the name and other names at weight
  // 3.
  void addPerson(size_t pi) {
    const Person& p = c_.people[pi];
    addText(p.role, 1);
    addText(p.summary, 1);
    addText(p.body, 1);
    addText(p.name, 3);
    for (const auto& a : p.aka) addText(a, 3);
    Chunk ch;
    ch.kind = kPersonChunk;
    ch.ref = static_cast<int32_t>(pi);
    emit(std::move(ch));
  }

  void addTerm(size_t ti) {
    const Term& t = c_.terms[ti];
    addText(t.shortText, 1);
    addText(t.longText, 1);
    addText(t.term, 3);
    addText(t.gloss, 3);
    for (const auto& m : t.match) addText(m, 3);
    Chunk ch;
    ch.kind = kTermChunk;
    ch.ref = static_cast<int32_t>(ti);
    emit(std::move(ch));
  }

  void finish() {
    // Lengths are the weighted ones, so the average includes the tripled headings. An empty
    // library leaves avgLen as it was.
    if (!idx_.chunks.empty()) idx_.avgLen = static_cast<double>(totalLength_) / idx_.chunks.size();
    const size_t terms = idx_.terms_.size();
    idx_.postStart_.assign(terms + 1, 0);
    // Running totals: counts of 2, 0 and 3 give the starts 0, 2, 2, 5.
    for (size_t t = 0; t < terms; ++t) idx_.postStart_[t + 1] = idx_.postStart_[t] + perTerm_[t];
    idx_.postChunk_.resize(postTerm_.size());
    idx_.postTf_.resize(postTerm_.size());
    // A write position for each term, beginning at its start. Leaving off the last element is
    // valid even with no terms, as postStart_ then still holds one zero.
    std::vector<uint32_t> next(idx_.postStart_.begin(), idx_.postStart_.end() - 1);
    for (size_t k = 0; k < postTerm_.size(); ++k) {  // stable: chunk order is kept per term
      uint32_t at = next[postTerm_[k]]++;
      idx_.postChunk_[at] = postChunk_[k];
      idx_.postTf_[at] = postTf_[k];
    }
    idx_.chunks.shrink_to_fit();

    // These folded lists run parallel to the corpus vectors, and exactNames reads them by the same
    // position. An index therefore fits just the corpus it was built from, in the same order.
    for (const auto& s : c_.suttas) {
      idx_.suttaTitles.push_back(fold(s.title));
      idx_.suttaPalis.push_back(fold(s.pali));
    }
    for (const auto& p : c_.people) {
      std::string names = p.name;
      for (const auto& a : p.aka) names += " " + a;
      idx_.personNames.push_back(fold(names));
    }
    for (const auto& t : c_.terms) idx_.termNames.push_back(fold(t.term + " " + t.gloss));
  }

  const Corpus& c_;
  PassageIndex& idx_;
  TermTable raw_;                 // raw folded word -> position in rawTerm_
  std::vector<int32_t> rawTerm_;  // its term id, or -1 for a stop word
  std::vector<char> word_;
  std::string stemmed_;
  struct Tally {
    int32_t chunk;   // the chunk the count belongs to (a stale one counts as zero)
    uint32_t count;  // weighted occurrences in that chunk
  };
  std::vector<Tally> open_;  // per term
  std::vector<int32_t> distinct_;  // terms of the chunk being built, in first-seen order
  uint64_t length_ = 0, totalLength_ = 0;
  std::vector<uint32_t> perTerm_;  // postings per term
  std::vector<int32_t> postTerm_, postChunk_;
  std::vector<uint16_t> postTf_;
};

std::shared_ptr<const PassageIndex> buildIndex(const Corpus& c) {
  auto idx = std::make_shared<PassageIndex>();
  // The builder is a temporary, so its word cache and ungrouped postings are released as soon as
  // the index is complete.
  IndexBuilder(c, idx.get()).build();
  return idx;
}

// ---- reading a chunk back ----

std::string chunkText(const Corpus& c, const Chunk& ch) {
  std::string out;
  auto blocks = [&](const std::vector<Block>& bs, bool rowsForTables) {
    size_t to = std::min<size_t>(ch.to, bs.size());
    for (size_t i = ch.from; i < to; ++i) {
      const Block& b = bs[i];
      // Guide tables are read from their rows, so the text shows the cells; a table without rows
      // falls back to its block text.
      if (rowsForTables && b.kind == "table" && !b.rows.empty()) {
        appendRows(out, b, 0, b.rows.size());
        out += '\n';
      } else {
        out += b.text;
        out += "\n\n";
      }
    }
  };
  switch (ch.kind) {
    case kSuttaChunk:
      // A negative ref turns into a huge value in the cast, so this one comparison covers both
      // ends of the range.
      if (static_cast<size_t>(ch.ref) < c.suttas.size()) blocks(c.suttas[ch.ref].blocks, false);
      break;
    case kDocChunk: {
      if (static_cast<size_t>(ch.ref) >= c.docs.size()) break;
      const auto& chapters = c.docs[ch.ref].chapters;
      if (static_cast<size_t>(ch.chapter) >= chapters.size()) break;
      const auto& bs = chapters[ch.chapter].blocks;
      if (ch.rowTo > 0) {
        if (static_cast<size_t>(ch.from) < bs.size()) appendRows(out, bs[ch.from], ch.rowFrom, ch.rowTo);
      } else {
        blocks(bs, true);
      }
      break;
    }
    case kPersonChunk:
      if (static_cast<size_t>(ch.ref) < c.people.size())
        out = c.people[ch.ref].summary + "\n\n" + c.people[ch.ref].body;
      break;
    case kTermChunk:
      if (static_cast<size_t>(ch.ref) < c.terms.size())
        out = c.terms[ch.ref].shortText + "\n\n" + c.terms[ch.ref].longText;
      break;
  }
  // Removes the blank lines that each block leaves at the end.
  return trimmed(std::move(out));
}

// Returns the text that indexing counted at weight 3 for the chunk. Unlike chunkText it does not
// check positions, so the chunk must belong to this corpus.
std::string chunkHeading(const Corpus& c, const Chunk& ch) {
  switch (ch.kind) {
    case kSuttaChunk: {
      const Sutta& s = c.suttas[ch.ref];
      return ch.from == 0 ? s.title + " " + s.pali : "";
    }
    case kDocChunk: {
      const std::string& title = c.docs[ch.ref].chapters[ch.chapter].title;
      return ch.rowTo > 0 ? title : title + " " + ch.head;
    }
    case kPersonChunk: {
      const Person& p = c.people[ch.ref];
      std::string h = p.name;
      for (const auto& a : p.aka) h += " " + a;
      return h;
    }
    default: {
      const Term& t = c.terms[ch.ref];
      std::string h = t.term + " " + t.gloss;
      for (const auto& m : t.match) h += " " + m;
      return h;
    }
  }
}

Source source(const Corpus& c, const Chunk& ch, const std::string& snippet) {
  switch (ch.kind) {
    case kSuttaChunk: {
      const Sutta& x = c.suttas[ch.ref];
      return Source{"sutta", x.id, x.label, x.title, 0, ch.from, snippet};
    }
    case kDocChunk: {
      const Document& d = c.docs[ch.ref];
      const std::string& chapter = d.chapters[ch.chapter].title;
      std::string title = chapter;
      // A chunk headed "Sitting" in chapter "Posture" is titled "Posture › Sitting". A heading
      // equal to the chapter title is not repeated.
      if (!ch.head.empty() && ch.head != chapter) title += " › " + ch.head;
      // hitKey in the library search includes this title for guides, so several chunks or table
      // slices under one heading end up as a single hit.
      return Source{"doc", d.id, d.title, title, ch.chapter, ch.from, snippet};
    }
    case kTermChunk: {
      const Term& t = c.terms[ch.ref];
      // The snippet argument is ignored for terms, which is why rankedPassages does not prepare
      // one for them.
      return Source{"term", t.id, t.term, t.gloss, 0, 0, t.shortText};
    }
    default: {
      const Person& p = c.people[ch.ref];
      return Source{"person", p.id, p.name, p.role, 0, 0, snippet};
    }
  }
}

}  // namespace dv
