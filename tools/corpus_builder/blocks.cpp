// Cutting a discourse's segments into blocks.
//
// The source carries no paragraph or verse markup, only segment ids. A segment id is
// <prefix>:<number>; the segments that share the number before its last dot form one
// numbered section ("mn10:4.1" ... "mn10:4.11"). A section the verse rule takes whole
// (IsVerse) is a block of verse; any other section is read line by line (CutSection):
// narration, list items and enumerated fragments are found from the lines' shape, runs
// of verse within it become verse blocks, and long prose is split where the text
// turns (SplitProse), long verse into stanzas (SplitStanzas). Sections are never
// joined, except prose that opens in the middle of a sentence.

#include <algorithm>

#include "corpus_builder/builder.h"

namespace corpus_builder {

namespace {

// ---- UTF-8 and letters ----------------------------------------------------------

char32_t DecodeAt(std::string_view s, size_t* i) {
  unsigned char c = s[*i];
  int extra = c < 0x80 ? 0 : c < 0xE0 ? 1 : c < 0xF0 ? 2 : 3;
  char32_t cp = extra == 0 ? c : c & (0x3F >> extra);
  ++*i;
  for (int k = 0; k < extra && *i < s.size(); ++k, ++*i) cp = (cp << 6) | (s[*i] & 0x3F);
  return cp;
}

size_t CodePoints(std::string_view s) {
  size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

// The text is English with Pali names, so letters are Latin: ASCII, Latin-1, Latin
// Extended-A/B and Latin Extended Additional (ā ī ū ṁ ṅ ñ ṭ ḍ ṇ ḷ). In the two
// Extended blocks the letters we meet come in upper/lower pairs, upper at even code
// points.
bool IsLetter(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  return (c >= 0xC0 && c <= 0x24F && c != 0xD7 && c != 0xF7) || (c >= 0x1E00 && c <= 0x1EFF);
}
bool IsLower(char32_t c) {
  if (c < 0x80) return c >= 'a' && c <= 'z';
  if (c >= 0xDF && c <= 0xFF) return c != 0xF7;
  if ((c >= 0x100 && c <= 0x17F) || (c >= 0x1E00 && c <= 0x1EFF)) return c % 2 == 1;
  return false;
}
bool IsUpper(char32_t c) { return IsLetter(c) && !IsLower(c) && !(c >= '0' && c <= '9'); }

bool IsOpeningMark(char32_t c) {
  return c == U'‘' || c == U'“' || c == '\'' || c == '"' || c == '(' || c == U'…' ||
         c == U'—' || c == ' ';
}
bool IsClosingQuote(char32_t c) { return c == U'’' || c == U'”' || c == '\'' || c == '"'; }

// First letter of a line, after opening quotes and the like; 0 when there is none.
char32_t FirstLetter(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    char32_t c = DecodeAt(s, &i);
    if (!IsOpeningMark(c)) return IsLetter(c) ? c : 0;
  }
  return 0;
}

char32_t LastCodePoint(std::string_view s) {
  size_t start = s.size();
  while (start > 0 && (static_cast<unsigned char>(s[start - 1]) & 0xC0) == 0x80) --start;
  if (start > 0) --start;
  size_t i = start;
  return s.empty() ? 0 : DecodeAt(s, &i);
}

// A sentence ends inside the line and another begins: ". A", "?’ ‘B", "! C".
bool HasInnerSentenceBreak(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    char32_t c = DecodeAt(s, &i);
    if (c != '.' && c != '?' && c != '!') continue;
    size_t j = i;
    char32_t d = 0;
    while (j < s.size() && IsClosingQuote(d = DecodeAt(s, &j))) {}
    if (d != ' ') continue;
    while (j < s.size() && ((d = DecodeAt(s, &j)) == ' ' || d == U'‘' || d == U'“')) {}
    if (IsUpper(d)) return true;
  }
  return false;
}

bool StartsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
bool EndsWith(std::string_view s, std::string_view p) {
  return s.size() >= p.size() && s.substr(s.size() - p.size()) == p;
}

constexpr std::string_view kLineJoin = "<j>";

// Drops inline markup (<em>, <i lang=...>, <a href=...>) but keeps <j>, the
// translator's mark for a line break inside one verse segment. Runs of spaces collapse.
std::string CleanText(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size();) {
    if (s[i] == '<' && !StartsWith(s.substr(i), kLineJoin)) {
      size_t close = s.find('>', i);
      if (close != std::string_view::npos) {
        i = close + 1;
        continue;
      }
    }
    if (s[i] == ' ' && !out.empty() && out.back() == ' ') {
      ++i;
      continue;
    }
    out += s[i++];
  }
  return TrimSpaces(out);
}

// A line without the quotation marks around it: "“… they know …”" -> "… they know …".
std::string_view WithoutQuotes(std::string_view s) {
  for (size_t before = 0; before != s.size();) {
    before = s.size();
    for (std::string_view q : {"‘", "“", "'", "\""})
      if (StartsWith(s, q)) s.remove_prefix(q.size());
    for (std::string_view q : {"’", "”", "'", "\""})
      if (EndsWith(s, q)) s.remove_suffix(q.size());
  }
  return s;
}

// The lines of a run of segments: each segment, split again at <j>.
std::vector<std::string> LinesOf(const std::vector<std::string>& texts) {
  std::vector<std::string> lines;
  for (const auto& t : texts) {
    size_t from = 0;
    for (;;) {
      size_t at = t.find(kLineJoin, from);
      std::string line = TrimSpaces(std::string_view(t).substr(from, at - from));
      if (!line.empty()) lines.push_back(std::move(line));
      if (at == std::string::npos) break;
      from = at + kLineJoin.size();
    }
  }
  return lines;
}

// ---- segment ids --------------------------------------------------------------

struct SegmentNumber {
  std::string prefix;               // "mn10", or "an1.2" inside the range an1.1-10
  std::vector<std::string> parts;   // "4", "0", "1" for "mn10:4.0.1"
};

SegmentNumber SplitId(std::string_view id) {
  SegmentNumber n;
  size_t colon = id.find(':');
  n.prefix = std::string(id.substr(0, colon));
  std::string_view num = colon == std::string_view::npos ? "" : id.substr(colon + 1);
  for (size_t from = 0;;) {
    size_t dot = num.find('.', from);
    n.parts.emplace_back(num.substr(from, dot - from));
    if (dot == std::string_view::npos) break;
    from = dot + 1;
  }
  return n;
}

bool IsHeaderNumber(const SegmentNumber& n) { return n.parts.size() > 1 && n.parts[0] == "0"; }

// A "0" after the paragraph number marks a section heading: "4.0.1", "6.0", "1.6.5.0".
bool IsHeadingNumber(const SegmentNumber& n) {
  return std::find(n.parts.begin() + 1, n.parts.end(), "0") != n.parts.end();
}

std::string SectionKey(const SegmentNumber& n) {
  std::string key = n.prefix + ":";
  for (size_t i = 0; i + 1 < n.parts.size(); ++i) key += n.parts[i] + ".";
  return key;
}

// ---- sections and the verse rule --------------------------------------------------

struct Section {
  bool heading = false;
  std::vector<std::string> texts;  // cleaned, non-empty, <j> kept
  std::vector<char> heads;         // the line is an emphasised item head (below)
  std::vector<char> gaps;          // an empty segment came right before the line
};

// The lists of the recitation discourses (DN 33, DN 34) set each item's head in
// italics on a line of its own: "<em>Three unskillful roots:</em>", "<em>What one
// thing is helpful?</em>". Italics inside a line ("<em>that</em> is why") are not.
bool IsItemHead(std::string_view raw, std::string_view clean) {
  std::string t = TrimSpaces(raw);
  return StartsWith(t, "<em>") && EndsWith(t, "</em>") && t.find("<em>", 4) == std::string::npos &&
         (EndsWith(clean, ":") || EndsWith(clean, "?"));
}

std::vector<Section> SectionsOf(const std::vector<Segment>& segments) {
  std::vector<Section> sections;
  std::string last_key;
  bool gap = false;
  for (const auto& seg : segments) {
    SegmentNumber n = SplitId(seg.id);
    if (IsHeaderNumber(n)) continue;
    std::string text = CleanText(seg.text);
    if (text.empty()) {
      gap = true;
      continue;
    }
    if (IsHeadingNumber(n)) {
      sections.push_back({true, {std::move(text)}, {0}, {0}});
      last_key.clear();
      gap = false;
      continue;
    }
    std::string key = SectionKey(n);
    if (sections.empty() || sections.back().heading || key != last_key) {
      sections.push_back({false, {}, {}, {}});
      gap = false;
    }
    Section& sec = sections.back();
    sec.heads.push_back(IsItemHead(seg.text, text));
    sec.gaps.push_back(gap && !sec.texts.empty());
    sec.texts.push_back(std::move(text));
    last_key = key;
    gap = false;
  }
  return sections;
}

// What the verse rule looks at in a run of lines.
struct Shape {
  int lines = 0;
  size_t longest = 0;      // code points
  double mean = 0;         // code points per line
  int lower_starts = 0;    // lines after the first that begin in lower case
  int open_ends = 0;       // lines that end in a letter, with no punctuation at all
  int inner_breaks = 0;    // lines in which one sentence ends and another begins
  bool joined = false;     // a segment holds <j>, the translator's verse line break
  bool elided = false;     // half its lines "…": an abbreviated repetition, not a poem
};

Shape Measure(const std::vector<std::string>& texts) {
  Shape s;
  std::vector<std::string> lines = LinesOf(texts);
  for (const auto& t : texts) s.joined |= t.find(kLineJoin) != std::string::npos;
  s.lines = static_cast<int>(lines.size());
  if (lines.empty()) return s;
  size_t total = 0;
  int elided_ends = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string& l = lines[i];
    size_t len = CodePoints(l);
    total += len;
    s.longest = std::max(s.longest, len);
    if (i > 0 && IsLower(FirstLetter(l))) ++s.lower_starts;
    if (IsLetter(LastCodePoint(l))) ++s.open_ends;
    if (HasInnerSentenceBreak(l)) ++s.inner_breaks;
    if (l.find("…") != std::string::npos) ++elided_ends;
  }
  s.mean = static_cast<double>(total) / lines.size();
  s.elided = StartsWith(WithoutQuotes(lines[0]), "…") || elided_ends * 3 >= s.lines;
  return s;
}

// Verse in Sujato's translation is one line per segment: short lines of similar
// length, rarely more than one sentence to a line. Prose is one sentence (or clause) per
// segment: long, and often several sentences to a segment. So a section can only be
// verse if it has the shape of a stanza. Shape alone is not enough, because prose has
// runs of short sentences too (the repeated instructions of MN 10, "What four?"
// lists); a stanza also shows at least one of:
//   - continuation lines in lower case (a sentence running over the line break),
//   - a line ending with no punctuation at all (a break no prose segment makes),
//   - a <j> line break, which the translator only uses in verse,
//   - its setting: a lead-in ending in a colon ("…went on to say:", "On this it is
//     said:") or a neighbouring stanza.
// In the anthologies of verse (Theragāthā, Therīgāthā, Sutta Nipāta, and the verse
// books SN 1–11) stanzas made of short whole sentences ("In the first watch of the
// night, / I recollected my past lives.") are the norm, so there the shape suffices.
// The Dhammapada is verse throughout.
enum class Setting { kPlain, kLeadIn, kNextToVerse };

bool IsStanzaShaped(const Shape& s) {
  return s.lines >= 2 && s.longest <= 70 && s.mean <= 48 && s.inner_breaks * 4 <= s.lines &&
         !s.elided;
}

bool IsVerse(const Shape& s, bool verse_book, Setting setting) {
  if (!IsStanzaShaped(s)) return false;
  if (verse_book) return true;
  bool marked = s.open_ends > 0 || s.joined;
  switch (setting) {
    case Setting::kLeadIn:
      return marked || s.lower_starts > 0;
    case Setting::kNextToVerse:
      return s.inner_breaks == 0 && (marked || s.lower_starts > 0);
    case Setting::kPlain:
      return s.lines >= 3 && s.inner_breaks == 0 && s.mean <= 45 &&
             (marked || s.lower_starts * 2 >= s.lines - 1);
  }
  return false;
}

bool IsVerseBook(const Uid& u) {
  if (u.col == "thag" || u.col == "thig" || u.col == "snp") return true;
  return u.col == "sn" && u.book >= 1 && u.book <= 11;
}

// ---- reading single lines ---------------------------------------------------------

std::vector<std::string_view> WordsOf(std::string_view s) {
  std::vector<std::string_view> words;
  for (size_t i = 0; i < s.size();) {
    while (i < s.size() && s[i] == ' ') ++i;
    size_t from = i;
    while (i < s.size() && s[i] != ' ') ++i;
    if (i > from) words.push_back(s.substr(from, i - from));
  }
  return words;
}

size_t WordCount(std::string_view s) { return WordsOf(s).size(); }

// A word without the punctuation around it, lower-cased in ASCII: "Said," -> "said".
std::string Bare(std::string_view w) {
  std::string_view q = WithoutQuotes(w);
  while (!q.empty() && (q.back() == ',' || q.back() == ':' || q.back() == '.' || q.back() == ';' ||
                        q.back() == '?' || q.back() == '!'))
    q.remove_suffix(1);
  std::string out(WithoutQuotes(q));
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// The line ends a sentence: its last mark, before any closing quotes, is . ? ! or ….
bool EndsSentence(std::string_view s) {
  for (;;) {
    char32_t c = LastCodePoint(s);
    if (c == '.' || c == '?' || c == '!' || c == U'…') return true;
    if (!IsClosingQuote(c) && c != ' ' && c != ')') return false;
    size_t cut = 1;
    while (cut < s.size() && (static_cast<unsigned char>(s[s.size() - cut]) & 0xC0) == 0x80) ++cut;
    s.remove_suffix(cut);
    if (s.empty()) return false;
  }
}

bool OpensQuote(std::string_view s) { return StartsWith(s, "“") || StartsWith(s, "‘"); }

// Words that tell of speaking, thinking or reciting; a line ending in one of them and
// a colon or comma hands over to what is said ("…and said to him,", "…recited this
// verse:").
bool IsSpeechWord(const std::string& w) {
  static const char* const kWords[] = {
      "said",     "say",      "says",      "saying",  "replied",   "asked",  "answered",
      "addressed", "recited", "spoke",     "told",    "declared",  "exclaimed", "thought",
      "thinking", "verse",    "verses",    "sentiment", "lamented", "cried",  "praised",
      "celebrated", "sang",   "uttered",   "responded", "announced"};
  for (const char* k : kWords)
    if (w == k) return true;
  return false;
}

bool EndsInSpeechWord(std::string_view s, size_t within) {
  auto words = WordsOf(s);
  for (size_t k = 0; k < within && k < words.size(); ++k)
    if (IsSpeechWord(Bare(words[words.size() - 1 - k]))) return true;
  return false;
}

// A line that hands over to verse or speech: it ends in a colon, and a word of
// speaking comes near the end ("On this it is said:", "Sāriputta said this:",
// "…recited this verse in the Buddha’s presence:"). Verse lines end in colons too
// ("victorious since his fears have vanished:"), but without the word.
bool IsLeadIn(std::string_view s) {
  if (!EndsWith(s, ":")) return false;
  // "And then these verses, which were neither …, occurred to him:"
  for (const auto& w : WordsOf(s))
    if (std::string b = Bare(w); b == "verse" || b == "verses") return true;
  return EndsInSpeechWord(s, 6);
}

// The set phrases of narration that open or close a discourse or an episode.
bool IsNarrativeFormula(std::string_view s) {
  std::string_view t = WithoutQuotes(s);
  static const char* const kOpenings[] = {
      "So I have heard",      "At one time",          "Now at that time",
      "That is what the",     "This was said by the", "This too is a matter that was",
      "So that’s what",       "Then, late at night",  "When the night had passed",
      "That is how this verse was", "That is how these verses were"};
  for (const char* o : kOpenings)
    if (StartsWith(t, o)) return true;
  // "He saw Ānanda coming off in the distance / and said to him,"
  return t.find(" off in the distance") != std::string_view::npos;
}

// The line ends on its verb of speaking, perhaps with whom it is spoken to: "…he
// replied,", "…and said to him,", "…said to the Buddha,", "He addressed Venerable
// Sāriputta,". Not "…is said to be weak," nor "having declared their doctrine,".
bool HandsOverToSpeech(const std::vector<std::string_view>& words) {
  const size_t n = words.size();
  for (size_t k = 1; k <= 4 && k <= n; ++k) {
    std::string w = Bare(words[n - k]);
    if (!IsSpeechWord(w)) continue;
    // A bare "say" or "says" at the end is a parenthesis ("It’s where the departed
    // go, they say,"); narration hands over with a verb in the past.
    if (k == 1) return w != "say" && w != "says" && w != "verse" && w != "verses";
    std::string next = Bare(words[n - k + 1]);
    if (next == "to") return k >= 3 && Bare(words[n - k + 2]) != "be";
    return w == "addressed" || w == "asked" || w == "told";
  }
  return false;
}

// How much narration a book mixes into its verse: none but the closing formulas in
// the Theragāthā and Therīgāthā, whose speakers' "…said to me:" are lines of the
// poem; some in the Sutta Nipāta and the verse books of the Linked Discourses, which
// tell the story around their verses in prose; and all of it elsewhere.
enum class Book { kProse, kStoryAndVerse, kPoems };

Book BookOf(const Uid& u) {
  if (u.col == "thag" || u.col == "thig") return Book::kPoems;
  if (u.col == "snp" || (u.col == "sn" && u.book >= 1 && u.book <= 11)) return Book::kStoryAndVerse;
  return Book::kProse;
}

// A line of narration. It is never verse, however short, so it ends a run of verse.
bool IsNarrativeLine(std::string_view s, Book book) {
  if (IsNarrativeFormula(s)) return true;
  if (book == Book::kPoems) return false;
  // Where the story is told around the verses, a line handing over to speech is
  // narration when it cannot be a line of verse, or opens as the story does.
  if (book == Book::kStoryAndVerse && CodePoints(s) <= 70 && !HasInnerSentenceBreak(s) &&
      !StartsWith(s, "Then ") && !StartsWith(s, "At "))
    return false;
  if (IsLeadIn(s)) return true;
  // "Then he said to Ānanda," hands over to speech. "said the Buddha," inside a
  // stanza only names its speaker, "would they say, ‘I speak’," is itself speech, and
  // a line in lower case ("the master of gods in the midst of the group said,")
  // carries on a sentence, of verse as often as of prose.
  auto words = WordsOf(s);
  bool quotes = s.find("“") != std::string_view::npos || s.find("‘") != std::string_view::npos;
  if (!EndsWith(s, ",") || quotes || words.empty() || !IsUpper(FirstLetter(s)) ||
      IsSpeechWord(Bare(words[0])))
    return false;
  return HandsOverToSpeech(words);
}

// No line of the segment is longer than a verse line is.
bool FitsVerseLine(const std::string& text) {
  for (const auto& l : LinesOf({text}))
    if (CodePoints(l) > 70) return false;
  return true;
}

// ---- what each line of a section is ------------------------------------------------

enum class Role {
  kOpen,       // prose, or verse if it falls in a run of verse
  kNarrative,  // narration: prose, and it breaks a run of verse
  kEnumPart,   // a fragment of an enumerated sentence: prose, never verse
  kListItem,   // one entry of a list, a block of its own
  kEntry,      // a line of the list entry opened by the head above it
};

// "These are the four perceptions." A line in quotes ("‘This is how it is at
// present.’") is something said within the list, not its summing up.
bool IsSummaryLine(std::string_view s) {
  for (std::string_view o : {"These ", "This is ", "Such ", "So these ", "Those "})
    if (StartsWith(s, o)) return true;
  return false;
}

// The number a question asks for: "What four?" -> 4; 0 when it names none.
int AskedNumber(std::string_view question) {
  static const char* const kNumbers[] = {"two",   "three", "four", "five",   "six",   "seven",
                                         "eight", "nine",  "ten",  "eleven", "twelve"};
  auto words = WordsOf(WithoutQuotes(question));
  if (words.size() != 2 || Bare(words[0]) != "what") return 0;
  std::string w = Bare(words[1]);
  for (int k = 0; k < 11; ++k)
    if (w == kNumbers[k]) return k + 2;
  return 0;
}

// "What four?" or "What are the teachings grouped by two?" followed by its items, one
// to a line. Items that are whole sentences ("Name and form.") are a list; fragments
// of one sentence ("Greed, / hate, / and delusion.") are prose, which the verse rule
// would otherwise take for a stanza.
void MarkEnumerations(const std::vector<std::string>& texts, std::vector<Role>* roles) {
  const size_t n = texts.size();
  for (size_t i = 0; i + 2 < n; ++i) {
    const std::string& question = texts[i];
    if (!EndsWith(WithoutQuotes(question), "?") || WordCount(question) > 10) continue;
    const int asked = AskedNumber(question);
    size_t j = i + 1;
    bool whole = true;
    for (; j < n && (*roles)[j] == Role::kOpen; ++j) {
      const std::string& t = texts[j];
      std::string_view bare = WithoutQuotes(t);
      char32_t last = LastCodePoint(bare);
      if (IsSummaryLine(t) || WordCount(t) > 16 || HasInnerSentenceBreak(t) ||
          (last != '.' && last != ',' && last != ';'))
        break;
      whole &= last == '.' && IsUpper(FirstLetter(t));
      // "What eight?" takes eight items, whatever short sentences follow them.
      if (asked > 0 && j - i == static_cast<size_t>(asked) && last == '.') {
        ++j;
        break;
      }
    }
    const size_t items = j - i - 1;
    if (items < 2) continue;
    // The frame that shows a set: the count asked for is there, or the set is named
    // and summed up, or (for fragments) an "And how …?" answered at the section's end.
    // Verse asks questions and answers them in short lines too, so nothing less.
    const std::string_view q = WithoutQuotes(question);
    const bool summed_up = j < n && IsSummaryLine(texts[j]);
    const bool counted = asked > 0 && static_cast<size_t>(asked) == items;
    const bool named = (StartsWith(q, "What are the") || StartsWith(q, "And what are the")) && summed_up;
    const bool explained =
        !whole && (((StartsWith(q, "And how ") || StartsWith(q, "And what ")) && (summed_up || j == n)) ||
                   (asked > 0 && summed_up));
    if (!counted && !named && !explained) continue;
    const Role role = whole ? Role::kListItem : Role::kEnumPart;
    for (size_t k = i + 1; k < j; ++k) (*roles)[k] = role;
    i = j - 1;
  }
}

// An item head takes the lines after it up to the next head, an empty segment, a
// summing-up line, the question that opens an explanation of the items ("And what
// is the effort to restrain?") or the end of the section.
void MarkItemHeads(const Section& sec, std::vector<Role>* roles) {
  const size_t n = sec.texts.size();
  for (size_t i = 0; i < n; ++i) {
    if (!sec.heads[i]) continue;
    (*roles)[i] = Role::kListItem;
    for (size_t k = i + 1; k < n && !sec.heads[k] && !sec.gaps[k] &&
                           !IsSummaryLine(sec.texts[k]) && !StartsWith(sec.texts[k], "And what ");
         ++k)
      (*roles)[k] = Role::kEntry;
  }
}

std::vector<Role> RolesOf(const Section& sec, Book book) {
  const auto& texts = sec.texts;
  std::vector<Role> roles(texts.size(), Role::kOpen);
  for (size_t i = 0; i < texts.size(); ++i) {
    // "Heeding the speech of one so moved, / Gopaka addressed Vāsava," hands over to
    // speech in the middle of a sentence of verse: a line that takes up a sentence
    // left open is narration only if the sentence was. (A colon is not given the
    // same benefit: "…delights in it, / so this thought often occurs to him:" is
    // prose far more often than verse.)
    const bool mid_sentence = i > 0 && roles[i - 1] == Role::kOpen && !EndsSentence(texts[i - 1]);
    if (IsNarrativeLine(texts[i], book) && !(mid_sentence && EndsWith(texts[i], ","))) {
      roles[i] = Role::kNarrative;
    } else if (i > 0 && roles[i - 1] == Role::kNarrative && !EndsSentence(texts[i - 1]) &&
               !EndsWith(texts[i - 1], ":") && IsLower(FirstLetter(texts[i]))) {
      // The rest of a sentence of narration, carried over to the next segment.
      roles[i] = Role::kNarrative;
    }
  }
  MarkItemHeads(sec, &roles);
  MarkEnumerations(texts, &roles);
  return roles;
}

// ---- splitting long prose ----------------------------------------------------------

// Sections shorter than this stay one paragraph; longer ones are split where the text
// turns, into paragraphs of at least kMinParagraph words where it can; past
// kMaxParagraph words any sentence end will do.
constexpr size_t kSplitFrom = 120;
constexpr size_t kMinParagraph = 30;
constexpr size_t kMaxParagraph = 220;

// Openings that start the next item of a series or a new step of the argument.
bool OpensItem(std::string_view s) {
  std::string_view t = WithoutQuotes(s);
  static const char* const kOpenings[] = {
      "Furthermore,", "Firstly,", "Secondly,", "Thirdly,", "Fourthly,", "Fifthly,", "Sixthly,",
      "Seventhly,", "Eighthly,", "Ninthly,", "Tenthly,", "Finally,", "Moreover,", "Next,",
      "Or suppose", "Suppose ", "Take ", "And what ", "But what ", "What is ", "What are ",
      "Again,", "Then again,", "Or else", "In the same way,", "In the same way"};
  for (const char* o : kOpenings)
    if (StartsWith(t, o)) return true;
  return false;
}

// The first three words, bare: what a repetition formula repeats.
std::string Opening(std::string_view s) {
  auto words = WordsOf(s);
  std::string out;
  for (size_t k = 0; k < 3 && k < words.size(); ++k) out += Bare(words[k]) + " ";
  return out;
}

// How strongly the text turns between two segments of prose: 0 no break at all (the
// sentence runs on), 1 a sentence ends, 2 a new speaker, a new item or a repetition.
int TurnBetween(const std::string& prev, const std::string& cur, const std::string& para_first) {
  if (!EndsSentence(prev) || IsLower(FirstLetter(cur))) return 0;
  if (OpensQuote(cur) || OpensItem(cur)) return 2;
  // Narration takes up again after a quotation closes.
  if (IsClosingQuote(LastCodePoint(prev)) && !OpensQuote(cur)) return 2;
  if (WordCount(cur) >= 3 && Opening(cur) == Opening(para_first)) return 2;
  return 1;
}

std::vector<std::vector<std::string>> SplitProse(std::vector<std::string> texts) {
  std::vector<size_t> words;
  size_t total = 0;
  for (const auto& t : texts) total += words.emplace_back(WordCount(t));
  std::vector<std::vector<std::string>> out;
  if (total <= kSplitFrom) {
    out.push_back(std::move(texts));
    return out;
  }
  size_t from = 0, acc = 0, rest = total;
  for (size_t i = 0; i < texts.size(); ++i) {
    if (i > from) {
      int turn = TurnBetween(texts[i - 1], texts[i], texts[from]);
      bool cut = (turn == 2 && acc >= kMinParagraph && rest >= kMinParagraph / 2) ||
                 (turn >= 1 && acc + words[i] > kMaxParagraph && acc >= kMinParagraph);
      if (cut) {
        out.emplace_back(std::make_move_iterator(texts.begin() + from),
                         std::make_move_iterator(texts.begin() + i));
        from = i;
        acc = 0;
      }
    }
    acc += words[i];
    rest -= words[i];
  }
  out.emplace_back(std::make_move_iterator(texts.begin() + from),
                   std::make_move_iterator(texts.end()));
  return out;
}

// ---- splitting long verse ----------------------------------------------------------

// A section of verse longer than this is a run of stanzas (the refrain of MN 98's
// "that's who I call a brahmin" runs to over a hundred lines in one section). It is
// cut after a line that ends a sentence once the stanza has kStanzaLines lines.
constexpr size_t kSplitVerseFrom = 8;
constexpr size_t kStanzaLines = 4;

std::vector<std::vector<std::string>> SplitStanzas(std::vector<std::string> texts) {
  std::vector<size_t> lines;
  size_t total = 0;
  for (const auto& t : texts) total += lines.emplace_back(LinesOf({t}).size());
  std::vector<std::vector<std::string>> out;
  if (total <= kSplitVerseFrom) {
    out.push_back(std::move(texts));
    return out;
  }
  size_t from = 0, acc = 0, rest = total;
  for (size_t i = 0; i < texts.size(); ++i) {
    acc += lines[i];
    rest -= lines[i];
    if (acc >= kStanzaLines && rest >= 2 && EndsSentence(texts[i])) {
      out.emplace_back(std::make_move_iterator(texts.begin() + from),
                       std::make_move_iterator(texts.begin() + i + 1));
      from = i + 1;
      acc = 0;
    }
  }
  if (from < texts.size())
    out.emplace_back(std::make_move_iterator(texts.begin() + from),
                     std::make_move_iterator(texts.end()));
  return out;
}

// ---- blocks -------------------------------------------------------------------

// "1. Observing the Body" (and the bare numbers "1", "395–401" of the numbered
// discourses) open a major section; "1.1. Mindfulness of Breathing", deeper numbers and
// unnumbered headings a minor one.
std::string HeadingKind(std::string_view text) {
  size_t i = 0;
  auto digits = [&] {
    size_t from = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    return i > from;
  };
  if (!digits()) return "h3";
  if (StartsWith(text.substr(i), "–") || StartsWith(text.substr(i), "-")) {
    i += text[i] == '-' ? 1 : std::string_view("–").size();
    digits();
  }
  int levels = 1;
  while (i + 1 < text.size() && text[i] == '.' && text[i + 1] >= '0' && text[i + 1] <= '9') {
    ++i;
    digits();
    ++levels;
  }
  if (i < text.size() && text[i] == '.') ++i;
  if (i < text.size() && text[i] != ' ') return "h3";  // "3rd Chapter", not a number
  return levels == 1 ? "h2" : "h3";
}

std::string JoinLines(const std::vector<std::string>& texts, const char* sep) {
  std::string out;
  for (const auto& line : LinesOf(texts)) {
    if (!out.empty()) out += sep;
    out += line;
  }
  return out;
}

struct Draft {
  std::string kind;  // "h2", "h3", "verse", "list", "p"
  std::vector<std::string> texts;
  bool settled = false;  // holds narration or a list's lines: never taken for verse later
};

// Cuts one numbered section into drafts. A section the verse rule takes whole stays
// whole; otherwise it is read line by line: item heads and enumerations become list
// entries, a run of verse-shaped lines after a lead-in (or, in a stanza broken by
// narration, between lines of narration) becomes verse, and the rest is prose.
void CutSection(const Section& sec, Book book, bool lead_in_before, std::vector<Draft>* out) {
  const bool verse_book = book != Book::kProse;
  const std::vector<Role> roles = RolesOf(sec, book);
  const auto& texts = sec.texts;
  const size_t n = texts.size();
  const Setting first = lead_in_before ? Setting::kLeadIn : Setting::kPlain;
  const bool plain = std::all_of(roles.begin(), roles.end(), [](Role r) { return r == Role::kOpen; });
  if (plain) {
    out->push_back({IsVerse(Measure(texts), verse_book, first) ? "verse" : "p", texts, false});
    return;
  }
  // Narration aside, is the section a stanza? Then the runs between its lines of
  // narration are stanzas too ("…recited this verse: / stanza / Then another deity
  // recited this verse: / stanza").
  std::vector<std::string> open;
  for (size_t i = 0; i < n; ++i)
    if (roles[i] == Role::kOpen) open.push_back(texts[i]);
  const bool stanza_between = IsVerse(Measure(open), verse_book, first);

  std::vector<std::string> prose;
  bool prose_settled = false;
  auto flush = [&] {
    if (prose.empty()) return;
    out->push_back({"p", std::move(prose), prose_settled});
    prose.clear();
    prose_settled = false;
  };
  for (size_t i = 0; i < n;) {
    if (roles[i] == Role::kListItem) {
      flush();
      size_t j = i + 1;
      while (j < n && roles[j] == Role::kEntry) ++j;
      out->push_back({"list", {texts.begin() + i, texts.begin() + j}, true});
      i = j;
      continue;
    }
    // A stanza opens with a capital (or a quote and a capital): a line in lower case
    // carries on the sentence before it.
    if (roles[i] == Role::kOpen && !IsLower(FirstLetter(texts[i]))) {
      const bool after_lead_in = i == 0 ? lead_in_before : IsLeadIn(texts[i - 1]);
      // Outside the verse books a stanza with no lead-in opens the section.
      const bool between =
          stanza_between && (i == 0 || (verse_book && roles[i - 1] == Role::kNarrative));
      if (after_lead_in || between) {
        size_t j = i;
        while (j < n && roles[j] == Role::kOpen && FitsVerseLine(texts[j])) ++j;
        std::vector<std::string> run(texts.begin() + i, texts.begin() + j);
        Shape shape = Measure(run);
        // Without a lead-in, a couple of short lines between narration is as likely
        // to be prose; outside the verse books, ask for a whole quatrain with a mark
        // of verse (a line left open, a <j> break). There a stanza must also end as
        // a sentence does: "“I am losing a great fortune,” or" breaks off a quotation
        // in prose.
        const bool prose_book = !verse_book;
        bool verse = after_lead_in
                         ? IsVerse(shape, verse_book, Setting::kLeadIn)
                         : shape.lines >= (verse_book ? 2 : 4) &&
                               IsVerse(shape, verse_book, Setting::kNextToVerse) &&
                               (verse_book || shape.open_ends > 0 || shape.joined);
        if (prose_book && !run.empty() && !EndsSentence(run.back())) verse = false;
        // A quotation that a long line of prose carries on past the run ("They say: /
        // ‘The cosmos is infinite and unbounded. / … / Why is that? / Because by dint
        // of keen … effort …") is a speech in prose unless most of its lines run on
        // from the line before, as a stanza's do.
        if (prose_book && j < n && !run.empty() && roles[j] == Role::kOpen && OpensQuote(run.front()) &&
            !IsClosingQuote(LastCodePoint(run.back())) && shape.lower_starts * 2 < shape.lines - 1)
          verse = false;
        if (verse) {
          flush();
          out->push_back({"verse", std::move(run), false});
          i = j;
          continue;
        }
      }
    }
    prose.push_back(texts[i]);
    prose_settled |= roles[i] != Role::kOpen;
    ++i;
  }
  flush();
}

}  // namespace

std::vector<Block> MakeBlocks(std::string_view uid, const std::vector<Segment>& segments) {
  Uid u;
  ParseUid(uid, &u);
  const bool all_verse = u.col == "dhp";
  const bool verse_book = IsVerseBook(u);

  std::vector<Draft> drafts;
  for (auto& sec : SectionsOf(segments)) {
    if (sec.heading) {
      drafts.push_back({HeadingKind(sec.texts[0]), std::move(sec.texts), true});
      continue;
    }
    if (all_verse) {
      drafts.push_back({"verse", std::move(sec.texts), true});
      continue;
    }
    const bool lead_in = !drafts.empty() && drafts.back().kind == "p" &&
                         EndsWith(drafts.back().texts.back(), ":");
    const size_t first = drafts.size();
    CutSection(sec, BookOf(u), lead_in, &drafts);
    // The source sometimes numbers a new section in the middle of a sentence ("Whenever
    // a mendicant meditates by observing an aspect of feelings … / mind … principles,
    // at that time …"); prose that opens in lower case carries on the paragraph before.
    // Not the bare abbreviations of a series ("ear … / nose … / tongue …"), which the
    // source numbers one section each.
    if (first > 0 && first < drafts.size() && drafts[first].kind == "p" &&
        drafts[first - 1].kind == "p" && IsLower(FirstLetter(drafts[first].texts.front())) &&
        !EndsWith(WithoutQuotes(drafts[first].texts.front()), "…")) {
      Draft& prev = drafts[first - 1];
      prev.texts.insert(prev.texts.end(), drafts[first].texts.begin(), drafts[first].texts.end());
      prev.settled |= drafts[first].settled;
      drafts.erase(drafts.begin() + first);
    }
  }

  // Stanzas come in runs: a stanza-shaped section next to verse is verse too. Repeat
  // until nothing changes, so a run is taken whole from either end.
  for (bool changed = !all_verse; changed;) {
    changed = false;
    for (size_t i = 0; i < drafts.size(); ++i) {
      if (drafts[i].kind != "p" || drafts[i].settled) continue;
      bool beside = (i > 0 && drafts[i - 1].kind == "verse") ||
                    (i + 1 < drafts.size() && drafts[i + 1].kind == "verse");
      if (beside && IsVerse(Measure(drafts[i].texts), verse_book, Setting::kNextToVerse)) {
        drafts[i].kind = "verse";
        changed = true;
      }
    }
  }

  std::vector<Block> blocks;
  auto add = [&](const std::string& kind, const std::vector<std::string>& texts) {
    std::string text = JoinLines(texts, kind == "verse" ? "\n" : " ");
    if (!text.empty()) blocks.push_back({kind, std::move(text)});
  };
  for (auto& d : drafts) {
    if (d.kind == "p") {
      for (const auto& para : SplitProse(std::move(d.texts))) add("p", para);
    } else if (d.kind == "verse") {
      for (const auto& stanza : SplitStanzas(std::move(d.texts))) add("verse", stanza);
    } else {
      add(d.kind, d.texts);
    }
  }
  return blocks;
}

}  // namespace corpus_builder
