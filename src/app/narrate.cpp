/*
 * Turns a discourse into a story told aloud and keeps the recordings. writeTelling cuts the text
 * into chunks, takes notes where needed, scores several tries and checks the best against the
 * text; the paragraphs then become timed segments for the speech worker. Narrator runs this one
 * discourse at a time under narrating_, and reserves the card once the storyteller's files are
 * fetched. The JSON record beside the MP3 files decides which recording counts, so it names one
 * only after the recording has ended.
 */
#include "app/narrate.h"

#include <re2/re2.h>
#include <sys/stat.h>
#include <utf8proc.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <cmath>
#include <set>
#include <sstream>
#include <unordered_set>

#include "app/marks.h"
#include "app/snippets.h"
#include "platform/embed.h"
#include "platform/fs.h"
#include "platform/unicode.h"

namespace dv {

namespace eng = halvorine::engine;

namespace {

std::string trimmed(std::string_view s) { return std::string(trimSpace(s)); }

std::string joinWith(const std::vector<std::string>& parts, const std::string& sep, size_t from = 0,
                     size_t to = std::string::npos) {
  std::string out;
  to = std::min(to, parts.size());
  for (size_t i = from; i < to; ++i) {
    if (i > from) out += sep;
    out += parts[i];
  }
  return out;
}

// Collapses every run of white space to one blank, without blanks at the ends.
std::string collapseSpace(std::string_view s) {
  std::string out;
  bool gap = false;
  for (size_t i = 0; i < s.size();) {
    size_t at = i;
    uint32_t cp = decodeUtf8(s, i);
    if (isSpace(cp)) {
      gap = true;
      continue;
    }
    // A run of white space is only remembered, and its one blank is written when a further
    // character comes. So a run at the end leaves nothing, and the test on out drops one at the
    // start.
    if (gap && !out.empty()) out += ' ';
    gap = false;
    out.append(s.substr(at, i - at));
  }
  return out;
}

int64_t wordCount(std::string_view s) {
  int64_t n = 0;
  bool in = false;
  for (size_t i = 0; i < s.size();) {
    uint32_t cp = decodeUtf8(s, i);
    bool sp = isSpace(cp);
    if (!sp && !in) ++n;
    in = !sp;
  }
  return n;
}

int64_t wordCount(const std::vector<std::string>& paras) {
  int64_t n = 0;
  for (const auto& p : paras) n += wordCount(p);
  return n;
}

std::string replaceAll(std::string s, const std::string& from, const std::string& to) {
  size_t at = 0;
  while ((at = s.find(from, at)) != std::string::npos) {
    s.replace(at, from.size(), to);
    // The search goes on behind the inserted text, so a replacement is not itself searched. The
    // text searched for must not be empty, or the loop would not end.
    at += to.size();
  }
  return s;
}

// A prompt file of the program, its closing line break dropped.
std::string prompt(const char* name) {
  auto text = embed::file(std::string("narration/") + name);
  if (!text) return {};
  std::string s(*text);
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

std::string fill(std::string text, const std::vector<std::pair<std::string, std::string>>& values) {
  for (const auto& [k, v] : values) text = replaceAll(text, "{" + k + "}", v);
  return text;
}

std::string quoted(const std::string& body) { return "\"\"\"\n" + body + "\n\"\"\""; }

}  // namespace

// ---- speech segmentation ---------------------------------------------------

void to_json(Json& j, const speechSegment& s) { j = Json{{"text", s.text}, {"pause", s.pause}}; }

// Rewrites a paragraph for the voice. The table has to be applied before the accents go, since
// decomposing ñ and dropping its mark would leave a bare n.
std::string spoken(std::string_view text) {
  static const std::vector<std::pair<std::string, std::string>> pairs = {
      {"ññ", "nny"}, {"ñ", "ny"},   {"Ñ", "Ny"},  {"—", ", "}, {" – ", ", "}, {" / ", ", "},
      {"…", "..."},  {"“", "\""},   {"”", "\""}, {"‘", "'"},  {"’", "'"}};
  std::string out;
  for (size_t i = 0; i < text.size();) {
    bool hit = false;
    // The first pair that fits wins, so ññ has to stand before ñ: pañña becomes pannya, not
    // panynya.
    for (const auto& [from, to] : pairs) {
      if (text.compare(i, from.size(), from) == 0) {
        out += to;
        i += from.size();
        hit = true;
        break;
      }
    }
    if (!hit) out += text[i++];
  }
  utf8proc_uint8_t* nfd = utf8proc_NFD(reinterpret_cast<const utf8proc_uint8_t*>(out.c_str()));
  std::string plain;
  if (nfd) {
    std::string_view d(reinterpret_cast<const char*>(nfd));
    for (size_t i = 0; i < d.size();) {
      size_t at = i;
      uint32_t cp = decodeUtf8(d, i);
      // After decomposition an accent is a character of its own in the category of nonspacing
      // marks, so leaving those out turns ā into a and ṃ into m.
      if (utf8proc_category(static_cast<utf8proc_int32_t>(cp)) == UTF8PROC_CATEGORY_MN) continue;
      plain.append(d.substr(at, i - at));
    }
    free(nfd);
  } else {
    plain = out;
  }
  // A dash between blanks has by now left a blank before its comma: "a — b" became "a ,  b", and
  // this makes it "a, b".
  return collapseSpace(replaceAll(plain, " ,", ","));
}

// Finds where to cut a text that is too long. The limit counts code points but the answer is a
// byte offset; it is above zero for a non-empty text and a limit above zero, which lets the loop
// in sentenceGroups end.
size_t cutAt(std::string_view text, size_t limit) {
  size_t p = byteOffsetOfCodePoint(text, limit);
  if (p > text.size()) p = text.size();
  std::string_view head = text.substr(0, p);
  size_t markAt = std::string::npos, after = 0;
  for (const char* mark : {",", ";", ":", "—"}) {
    size_t at = head.rfind(mark);
    if (at != std::string::npos && (markAt == std::string::npos || at > markAt)) {
      markAt = at;
      after = at + std::string_view(mark).size();
    }
  }
  // A punctuation mark must lie in the second half of the head and a blank beyond its first third,
  // so no tiny piece is split off. In a head of 340 bytes a last comma at 200 cuts at 201; a last
  // comma at 100 is passed over, and a blank at 338 cuts at 339.
  if (markAt != std::string::npos && markAt > p / 2) return after;
  size_t blank = head.rfind(' ');
  if (blank != std::string::npos && blank > p / 3) return blank + 1;
  return p;
}

// Splits a text into groups of whole sentences, each of at most limit code points. A text that
// fits comes back in one piece with its line breaks; in a longer one, sentences sharing a group
// are joined by a single blank.
std::vector<std::string> sentenceGroups(std::string_view input, size_t limit) {
  std::vector<std::string> groups;
  std::string text = trimmed(input);
  if (text.empty()) return groups;
  if (codePoints(text) <= limit) return {text};
  static const RE2 end(R"(([.!?…]["'”’)]*)\s+)");
  std::vector<std::string> sentences;
  re2::StringPiece all(text), m[2];
  size_t from = 0, pos = 0;
  while (pos <= text.size() && end.Match(all, pos, text.size(), RE2::UNANCHORED, m, 2)) {
    size_t groupEnd = static_cast<size_t>(m[1].data() - text.data()) + m[1].size();
    sentences.push_back(trimmed(std::string_view(text).substr(from, groupEnd - from)));
    from = static_cast<size_t>(m[0].data() - text.data()) + m[0].size();
    pos = from > pos ? from : pos + 1;
  }
  sentences.push_back(trimmed(std::string_view(text).substr(from)));
  std::string group;
  auto close = [&] {
    std::string g = trimmed(group);
    if (!g.empty()) groups.push_back(g);
    group.clear();
  };
  for (std::string s : sentences) {
    // A sentence over the limit is cut by cutAt until the rest fits. The open group is closed
    // first, or the pieces would come out ahead of earlier sentences; the rest is then grouped
    // like any other sentence.
    while (codePoints(s) > limit) {
      close();
      size_t cut = cutAt(s, limit);
      std::string head = trimmed(std::string_view(s).substr(0, cut));
      if (!head.empty()) groups.push_back(head);
      s = trimmed(std::string_view(s).substr(cut));
    }
    if (s.empty()) continue;
    if (!group.empty() && codePoints(group) + codePoints(s) + 1 > limit) close();
    if (!group.empty()) group += ' ';
    group += s;
  }
  close();
  return groups;
}

std::vector<speechSegment> tellingSegments(const std::vector<std::string>& paragraphs) {
  std::vector<speechSegment> out;
  for (const auto& p : paragraphs) {
    // The text is made speakable before it is grouped, so the limit of 340 applies to what the
    // voice gets. A paragraph of three groups has the pauses 0.28, 0.28 and 0.85, and the very
    // last segment gets 1.6 in place of its 0.85.
    auto groups = sentenceGroups(spoken(p), 340);
    for (size_t i = 0; i < groups.size(); ++i)
      out.push_back({groups[i], i + 1 == groups.size() ? 0.85 : 0.28});
  }
  if (!out.empty()) out.back().pause = 1.6;
  return out;
}

// ---- retelling ------------------------------------------------------------

int64_t tellingTarget(int64_t a) {
  // Maps a discourse's word count to the word count aimed at for its story: 100 words give 270,
  // 300 give 360, 1000 give 560 and 4000 give 840. From 6000 words on the target is a flat 1500.
  if (a < 120) return 270;
  if (a < 500) return 270 + (a - 120) / 2;
  if (a < 2000) return 460 + (a - 500) / 5;
  if (a < 6000) return 760 + (a - 2000) / 25;
  return 1500;
}

std::vector<std::string> suttaParagraphs(const Sutta& s) {
  std::vector<std::string> out;
  for (const auto& b : s.blocks) {
    std::string t = trimmed(b.text);
    if (!t.empty()) out.push_back(t);
  }
  return out;
}

std::vector<std::string> tellingChunks(const std::vector<std::string>& paragraphs) {
  size_t total = 0;
  for (const auto& p : paragraphs) total += p.size();
  // An eighth of the text, held between 12500 and 16000: a total of 60000 bytes gives 12500,
  // 120000 gives 15001 and 200000 gives 16000.
  size_t limit = std::clamp<size_t>(total / 8 + 1, 12500, 16000);
  std::vector<std::string> chunks;
  std::string cur;
  for (const auto& p : paragraphs) {
    for (const auto& piece : sentenceGroups(p, limit)) {
      if (!cur.empty() && cur.size() + piece.size() > limit) {
        chunks.push_back(cur);
        cur.clear();
      }
      if (!cur.empty()) cur += "\n\n";
      cur += piece;
    }
  }
  if (!cur.empty()) {
    // A short remainder joins the chunk before it and needs no notes call of its own; at a limit
    // of 12500 that means fewer than 2500 bytes.
    if (!chunks.empty() && cur.size() < limit / 5)
      chunks.back() += "\n\n" + cur;
    else
      chunks.push_back(cur);
  }
  return chunks;
}

namespace {

// Folded words: runs of letters and apostrophes.
std::vector<std::string> liftWords(std::string_view text) {
  std::string f = fold(text);
  std::vector<std::string> words;
  std::string cur;
  for (size_t i = 0; i < f.size();) {
    size_t at = i;
    uint32_t cp = decodeUtf8(f, i);
    if (isLetter(cp) || cp == '\'' || cp == 0x2019) {
      cur.append(f, at, i - at);
    } else if (!cur.empty()) {
      words.push_back(std::move(cur));
      cur.clear();
    }
  }
  if (!cur.empty()) words.push_back(std::move(cur));
  return words;
}

std::string window(const std::vector<std::string>& w, size_t i) {
  std::string k;
  for (size_t j = i; j < i + 8; ++j) k += w[j] + ' ';
  return k;
}

}  // namespace

// Gives the share of the story's words, from 0 to 1, that lie in a run of eight or more words also
// found in the reference. Ten consecutive words of the text in a story of 100 make three matching
// windows, but each word is marked once, so the result is 0.1. Fewer than eight words on either
// side give 0.
double lifted(const std::vector<std::string>& story, std::string_view reference) {
  auto s = liftWords(joinWith(story, "\n"));
  if (s.size() < 8) return 0;
  auto r = liftWords(reference);
  std::unordered_set<std::string> runs;
  for (size_t i = 0; i + 8 <= r.size(); ++i) runs.insert(window(r, i));
  std::vector<bool> marked(s.size(), false);
  for (size_t i = 0; i + 8 <= s.size(); ++i)
    if (runs.count(window(s, i)))
      for (size_t j = i; j < i + 8; ++j) marked[j] = true;
  return static_cast<double>(std::count(marked.begin(), marked.end(), true)) / static_cast<double>(s.size());
}

namespace {

const RE2& thinkRe() {
  // The shortest match is taken, so text between two thinking blocks survives; a block that is
  // never closed does not match and stays.
  static const RE2 re("(?s)<think>.*?</think>");
  return re;
}

std::string stripThink(std::string s) {
  RE2::GlobalReplace(&s, thinkRe(), "");
  return trimmed(s);
}

}  // namespace

// Cleans a model's reply down to paragraphs that can be read aloud. The order of steps matters:
// headings are recognised by their sign before the markup is stripped, and a label in bold type is
// found only once its asterisks are gone.
std::vector<std::string> parseTelling(std::string_view reply) {
  std::string text(reply);
  RE2::GlobalReplace(&text, thinkRe(), "");
  static const RE2 split(R"(\n\s*\n)");
  static const RE2 stage(R"(\s*(\[[^\]]*\]|\((?i:pause|softly|quietly|music|a beat|silence|laugh|sigh|chuckle)[^)]*\)))");
  static const RE2 cite(R"(\s*\((?:DN|MN|SN|AN|Dhp|Ud|Iti|Snp|Thag|Thig|Kp)\s?[\d.–-]+\))");
  static const RE2 marks("[*_#`>]+");
  static const RE2 label(R"(^(?i:(?:the )?(?:telling|story|narration|narrator)|part \w+)\s*:\s*)");
  static const RE2 signOn(R"((?i)\bhush\b|close your eyes|let your mind|settle in|come closer|gather (?:round|around)|before (?:you )?sleep|let us (?:listen|begin|journey)|let me tell you)");
  static const RE2 signOff(R"((?i)^(?:and )?(?:so )?(?:that|this) (?:is|was) (?:the|our) (?:story|tale)|sleep (?:well|now|gently)|rest (?:now|well)|good ?night|may (?:you|we)\b)");
  std::vector<std::string> raw;
  re2::StringPiece in(text), m;
  size_t from = 0, pos = 0;
  while (pos <= text.size() && split.Match(in, pos, text.size(), RE2::UNANCHORED, &m, 1)) {
    size_t at = static_cast<size_t>(m.data() - text.data());
    raw.push_back(text.substr(from, at - from));
    from = at + m.size();
    pos = from > pos ? from : pos + 1;
  }
  raw.push_back(text.substr(from));
  std::vector<std::string> out;
  for (auto& r : raw) {
    std::string p = trimmed(r);
    if (p.empty()) continue;
    if (p[0] == '#') continue;
    if (p.find_first_not_of("-*_ \n") == std::string::npos) continue;
    RE2::GlobalReplace(&p, stage, "");
    RE2::GlobalReplace(&p, cite, "");
    RE2::GlobalReplace(&p, marks, "");
    p = trimmed(p);
    RE2::Replace(&p, label, "");
    p = collapseSpace(p);
    if (!p.empty()) out.push_back(p);
  }
  // Phrases that settle the listener are taken off the front and farewells off the back. Both
  // loops leave at least two paragraphs, and the word limits of 60 and 40 keep a longer paragraph
  // that merely contains such a phrase.
  while (out.size() > 2 && RE2::PartialMatch(out.front(), signOn) && wordCount(out.front()) < 60)
    out.erase(out.begin());
  while (out.size() > 2 && RE2::PartialMatch(out.back(), signOff) && wordCount(out.back()) < 40) out.pop_back();
  return out;
}

// Makes a reply that broke off mid-sentence end at its last full sentence. A last paragraph
// without an end mark is dropped altogether, so the result can be empty, which the callers treat
// as a failed try.
std::vector<std::string> whole(std::vector<std::string> paragraphs) {
  if (paragraphs.empty()) return paragraphs;
  std::string& last = paragraphs.back();
  auto endsAt = [&](size_t from) {
    size_t best = std::string::npos;
    for (const char* mark : {".", "!", "?", "…"}) {
      size_t at = last.rfind(mark);
      if (at != std::string::npos && at >= from) {
        size_t after = at + std::string_view(mark).size();
        if (best == std::string::npos || after > best) best = after;
      }
    }
    return best;
  };
  // Four bytes are enough for a full stop followed by a curved closing quote of three bytes, so a
  // paragraph ending in such a pair counts as finished.
  size_t tail = last.size() > 4 ? last.size() - 4 : 0;
  if (endsAt(tail) != std::string::npos) return paragraphs;
  size_t cut = endsAt(0);
  if (cut == std::string::npos) {
    paragraphs.pop_back();
    return paragraphs;
  }
  last.resize(cut);
  // The cut can lose a closing quote: He said, "Go. And th is cut after Go. and left with one
  // straight quote, so one is added.
  if (std::count(last.begin(), last.end(), '"') % 2 == 1) last += '"';
  return paragraphs;
}

std::string checkErrors(std::string_view reply) {
  std::vector<std::string> lines;
  std::istringstream in{std::string(reply)};
  std::string line;
  while (std::getline(in, line)) {
    std::string t = trimmed(line);
    // Only list lines count as errors, so a reply in plain prose gives empty text, which
    // checkTelling reads as nothing to correct.
    if (t.rfind("- ", 0) == 0 || t.rfind("* ", 0) == 0) lines.push_back("- " + trimmed(t.substr(2)));
  }
  return joinWith(lines, "\n");
}

std::string tellingBackground(const Corpus& c, const std::vector<std::string>& paragraphs) {
  std::string text = clampText(joinWith(paragraphs, "\n"), 40000);
  std::string out;
  auto people = namedPeople(c, text);
  for (size_t i = 0; i < people.size() && i < 5; ++i) {
    const Person& p = c.people[people[i]];
    if (p.id == "buddha") continue;
    out += "- " + p.name + ": " + p.role + ". " + clampText(p.summary, 160) + "\n";
  }
  return trimmed(out);
}

std::vector<eng::Message> notesMessages(const Sutta& s, const std::string& chunk, int k, int n, int beats) {
  return {{"system", prompt("notes-system.txt")},
          {"user", fill(prompt("notes-user.txt"), {{"title", s.title},
                                                   {"label", s.label},
                                                   {"k", std::to_string(k)},
                                                   {"n", std::to_string(n)},
                                                   {"chunk", trimmed(chunk)},
                                                   {"beats", std::to_string(beats)}})}};
}

std::vector<eng::Message> tellingMessages(const Sutta& s, const tellingRequest& r) {
  std::string u = std::string(r.fromNotes ? "Here are your notes on the discourse" : "Here is the discourse") +
                  " \"" + s.title + "\":\n\n" + quoted(r.source) + "\n\n";
  if (!r.background.empty())
    u += "Who some of the people in it were, for you to know; use a phrase of it only to say who someone is:\n" +
         r.background + "\n\n";
  if (!r.toldBefore.empty()) {
    size_t n = r.toldBefore.size();
    u += "You have already told the first part, which ended:\n\n\"\"\"\n" +
         joinWith(r.toldBefore, "\n\n", n >= 2 ? n - 2 : 0) + "\n\"\"\"\n\n";
  }
  std::string words = std::to_string(r.words);
  // The three wordings cover a whole story, an opening part and a closing part. They suit at most
  // two parts, which holds because writeTelling divides a target of at most 1500 words by 1000 and
  // adds 1.
  if (r.parts == 1)
    u += "Retell it as a story in about " + words + " words, to be read aloud by a narrator.";
  else if (r.part == 0)
    u += "Retell this first half of it as a story in about " + words +
         " words, to be read aloud by a narrator, and leave it open: the rest comes after.";
  else
    u += "Carry straight on and retell the rest of it in about " + words +
         " words, to be read aloud by a narrator. Do not begin again.";
  u += "\n\n" + prompt("telling-guidance.txt");
  if (r.retry) u += " Your last try kept too close to the text; this time, tell it freely.";
  return {{"system", prompt("teller-system.txt")}, {"user", u}};
}

std::vector<eng::Message> checkMessages(const std::string& text, const std::vector<std::string>& attempt) {
  std::string u = "The discourse:\n\n" + quoted(trimmed(text)) + "\n\nThe retelling:\n\n" +
                  quoted(trimmed(joinWith(attempt, "\n\n"))) + "\n\n" + prompt("check-instruction.txt");
  return {{"system", prompt("check-system.txt")}, {"user", u}};
}

std::vector<eng::Message> reviseMessages(const std::string& text, const std::vector<std::string>& attempt,
                                         const std::string& errors) {
  std::string u = "The discourse:\n\n" + quoted(trimmed(text)) + "\n\nYour retelling of it:\n\n" +
                  quoted(trimmed(joinWith(attempt, "\n\n"))) + "\n\nThese things in it are wrong:\n" + errors +
                  "\n\n" + prompt("revise-instruction.txt");
  return {{"system", prompt("teller-system.txt")}, {"user", u}};
}

namespace {

const RE2& stockRe() {
  static const RE2 re(
      R"((?i)\b(?:the|this|our) (?:story|tale|discourse|narrative|telling) (?:ends?|begins?|starts?|closes?|opens?|continues?|goes|teaches|shows)|the teaching unfolds|the image of|every member of|dear listener|in this discourse|hush now|once upon a time|that is the story|a testament to|serves? as a reminder|reminds us)");
  return re;
}

int stockCount(const std::vector<std::string>& paras) {
  std::string t = joinWith(paras, "\n");
  re2::StringPiece in(t);
  int n = 0;
  while (RE2::FindAndConsume(&in, stockRe())) ++n;
  return n;
}

// The pipeline's model calls with its progress accounting.
class Teller {
 public:
  // Keeps references to the context, the chat function and the progress function, so all three
  // must outlive it.
  Teller(const Context& ctx, const ChatFunc& chat, const TellProgress& progress, double total)
      : ctx_(ctx), chat_(chat), progress_(progress), total_(total) {}

  // Makes one model call and moves the bar within its weight, one unit for each streamed piece. It
  // leaves done_ alone; the caller raises it with add, so a repeated try starts from the same
  // place. With 700 units done and a weight of 350, piece 240 reports 940 and piece 360 reports
  // 1050.
  eng::Reply ask(const std::string& label, const std::vector<eng::Message>& messages, double temperature,
                 double weight) {
    report(label, done_);
    size_t pieces = 0;
    auto onPiece = [&](const std::string&) {
      ++pieces;
      if (pieces % 12 == 0) report(label, std::min<double>(static_cast<double>(pieces), weight) + done_);
    };
    eng::Reply r = chat_(ctx_, messages, temperature, onPiece);
    r.Text = stripThink(r.Text);
    return r;
  }
  void add(double units) { done_ += units; }
  void report(const std::string& label, double units) {
    if (progress_) progress_(label, std::min(1.0, total_ > 0 ? units / total_ : 1.0));
  }

 private:
  const Context& ctx_;
  const ChatFunc& chat_;
  const TellProgress& progress_;
  double total_;
  double done_ = 0;
};

Result<std::vector<std::string>> takeNotes(Teller& t, const Sutta& s, const std::vector<std::string>& chunks,
                                           int64_t target) {
  std::vector<std::string> notes;
  int n = static_cast<int>(chunks.size());
  // Shares the target over the chunks at about 55 words a beat, held between 8 and 16: 1500 words
  // over two chunks give 13 beats each, over eight chunks 8. There must be at least one chunk, or
  // this divides by zero.
  int64_t beats = target / n / 55;
  if (beats < 9) beats = 8;
  beats = std::min<int64_t>(beats, 16);
  for (int k = 0; k < n; ++k) {
    auto r = t.ask("Reading it closely", notesMessages(s, chunks[k], k + 1, n, static_cast<int>(beats)), 0.3, 350);
    if (!r.ok()) return r.Err.error();
    t.add(350);
    notes.push_back(r.Text);
  }
  return notes;
}

// Has the model look for errors in a try and correct them. This step does not fail the story: when
// a call fails or the revision does not pass the tests below, the try is handed back as it was.
std::vector<std::string> checkTelling(Teller& t, const std::string& text, const std::vector<std::string>& attempt,
                                      const std::vector<std::string>& before) {
  if (text.size() > 16000) return attempt;
  auto check = t.ask("Checking it against the text", checkMessages(text, attempt), 0.1, 200);
  if (!check.ok()) return attempt;
  std::string errors = checkErrors(check.Text);
  if (errors.empty()) return attempt;
  int64_t words = wordCount(attempt);
  auto rev = t.ask("Putting it right", reviseMessages(text, attempt, errors), 0.4, 1.5 * static_cast<double>(words));
  if (!rev.ok()) return attempt;
  auto revised = whole(parseTelling(rev.Text));
  if (revised.empty()) return attempt;
  // A revision must keep two thirds of the words, so 900 allow no fewer than 600. Its share taken
  // from the text may reach 0.2 or the try's own share plus 0.05, whichever is larger: 0.1 allows
  // 0.2, and 0.18 allows 0.23.
  if (wordCount(revised) < words * 2 / 3) return attempt;
  if (lifted(revised, text) > std::max(0.2, lifted(attempt, text) + 0.05)) return attempt;
  if (lifted(revised, joinWith(before, "\n")) > 0.1) return attempt;
  return revised;
}

}  // namespace

Result<std::vector<std::string>> writeTelling(const Context& ctx, const Corpus& c, const Sutta& s,
                                              const TellProgress& progress, const ChatFunc& chat) {
  auto paras = suttaParagraphs(s);
  std::string text = joinWith(paras, "\n\n");
  int64_t target = tellingTarget(wordCount(text));
  auto chunks = tellingChunks(paras);
  if (chunks.empty()) return Error("there is nothing in this discourse to tell");
  // Counts 1.5 units for each word aimed at and 350 for each chunk that needs notes: 1500 words
  // from four chunks make 2250 plus 1400, or 3650.
  double total = 1.5 * static_cast<double>(target) + (chunks.size() > 1 ? 350.0 * static_cast<double>(chunks.size()) : 0);
  Teller t(ctx, chat, progress, total);

  std::vector<std::string> notes;
  bool fromNotes = chunks.size() > 1;
  if (fromNotes) {
    auto n = takeNotes(t, s, chunks, target);
    if (!n) return n.error();
    notes = *n;
  } else {
    notes = {text};
  }
  std::string background = tellingBackground(c, paras);
  size_t nNotes = notes.size();
  // A part needs at least one chunk's notes, and a target below 1000 words stays in one part. The
  // 1500 words of the longest discourses make two parts of 750.
  int parts = static_cast<int>(std::min<int64_t>(static_cast<int64_t>(nNotes), target / 1000 + 1));
  size_t nChunks = chunks.size();
  std::vector<std::string> story;
  for (int i = 0; i < parts; ++i) {
    int64_t r = target / parts;
    tellingRequest req;
    req.fromNotes = fromNotes;
    // Whole-number division shares out the notes without gaps or overlap: of five notes the first
    // part gets two and the second three. The chunks are split by the same formula further down,
    // so the check compares a part with the passages its notes came from.
    req.source = joinWith(notes, "\n", i * nNotes / parts, (i + 1) * nNotes / parts);
    req.background = background;
    req.toldBefore = story;
    req.part = i;
    req.parts = parts;
    req.words = r;
    double best = 9;
    std::vector<std::string> bestTry;
    // Up to three tries are made, ending early at a score of 0.2 or less, and the lowest score
    // wins. The start value of 9 lies far above an ordinary score.
    for (int attempt = 0; attempt < 3 && best > 0.2; ++attempt) {
      req.retry = attempt > 0;
      auto reply = t.ask("Writing the story", tellingMessages(s, req), 0.7, 1.5 * static_cast<double>(r));
      if (!reply.ok()) return reply.Err.error();
      auto paras2 = whole(parseTelling(reply.Text));
      if (!paras2.empty()) {
        // Adds up what speaks against a try: words lifted from the text or from earlier parts, 0.1
        // for each stock phrase and 0.3 for less than half the length. A share of 0.05 with two
        // stock phrases makes 0.25 and asks for another try.
        double score = lifted(paras2, text) + lifted(paras2, joinWith(story, "\n")) + 0.1 * stockCount(paras2) +
                       (wordCount(paras2) < r / 2 ? 0.3 : 0.0);
        if (score < best) {
          best = score;
          bestTry = paras2;
        }
      }
      // A weak or unreadable try made straight from the text switches to notes, so the next one no
      // longer has the discourse's own wording as its source. This happens once at most, since
      // fromNotes is then set.
      if (best > 0.2 && !req.fromNotes) {
        auto n = takeNotes(t, s, chunks, target);
        if (!n) return n.error();
        req.fromNotes = true;
        req.source = joinWith(*n, "\n");
      }
    }
    if (bestTry.empty()) return Error("the story came out unreadable — try again");
    std::string partText = joinWith(chunks, "\n\n", i * nChunks / parts, (i + 1) * nChunks / parts);
    auto checked = checkTelling(t, partText, bestTry, story);
    story.insert(story.end(), checked.begin(), checked.end());
    t.add(1.5 * static_cast<double>(r));
  }
  if (progress) progress("Writing the story", 1);
  return story;
}

}  // namespace dv

// ---- narration jobs and recordings -------------------------------------------

namespace dv {

namespace stdfs = std::filesystem;

void to_json(Json& j, const Narration& n) {
  j = Json{{"id", n.id},           {"label", n.label},         {"title", n.title},
           {"file", n.file},       {"seconds", n.seconds},     {"createdAt", n.createdAt}};
  if (!n.script.empty()) j["script"] = n.script;
}

void from_json(const Json& j, Narration& n) {
  auto text = [&](const char* k) { return j.contains(k) && j[k].is_string() ? j[k].get<std::string>() : ""; };
  n.id = text("id");
  n.label = text("label");
  n.title = text("title");
  n.file = text("file");
  n.seconds = j.contains("seconds") && j["seconds"].is_number() ? j["seconds"].get<double>() : 0;
  n.createdAt = text("createdAt");
  n.script.clear();
  if (j.contains("script") && j["script"].is_array())
    for (const auto& p : j["script"])
      if (p.is_string()) n.script.push_back(p.get<std::string>());
}

// The id becomes part of file names, so it may hold only lower-case letters, digits, dots and
// hyphens, with no two dots in a row: mn10 passes, MN10 and a/b do not.
bool narrationIdOk(const std::string& id) {
  static const RE2 re("^[a-z0-9.-]+$");
  return RE2::FullMatch(id, re) && id.find("..") == std::string::npos;
}

namespace {

const char* kNotInLibrary = "that discourse is not in the library";

bool endsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

std::string nowText() { return rfc3339(Clock::get().now()); }

// Runs its function on every way out of the scope, early returns included. A copy would run it a
// second time, so it is built in place and not passed around.
struct Releaser {
  ReleaseFunc f;
  ~Releaser() {
    if (f) f();
  }
};

}  // namespace

Narrator::Narrator(Options o) : o_(std::move(o)) {}
Narrator::~Narrator() = default;

void Narrator::registerOperations(Operations& all) {
  auto ops = all.area(this);
  ops.add("Narrate", &Narrator::Narrate);
  ops.add("StopNarration", &Narrator::StopNarration);
  ops.add("ListNarrations", &Narrator::ListNarrations);
  ops.add("GetNarrationScript", &Narrator::GetNarrationScript);
  ops.add("DeleteNarration", &Narrator::DeleteNarration);
  ops.add("GetNarrationInfo", &Narrator::GetNarrationInfo);
}

Result<std::string> Narrator::narrationsDir() {
  if (!o_.dataDir) return o_.dataDir.error();
  std::string dir = fs::join(*o_.dataDir, "narrations");
  if (auto st = fs::makeDirs(dir, 0755); !st) return st.error();
  return dir;
}

Result<Narration> Narrator::readNarration(const std::string& id) {
  if (!narrationIdOk(id)) return Error(kNotInLibrary);
  auto dir = narrationsDir();
  if (!dir) return dir.error();
  auto bytes = fs::readFile(fs::join(*dir, id + ".json"));
  if (!bytes) return bytes.error();
  Json j = Json::parse(*bytes, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return Error("the narration record of " + id + " could not be read");
  Narration n = j.get<Narration>();
  n.id = id;
  // A recording counts only if it is a plain file name that exists in this folder. Otherwise the
  // record reads as a story without a recording, and Narrate can record it again from its script.
  if (!n.file.empty() && (fs::baseName(n.file) != n.file || !fs::exists(fs::join(*dir, n.file)))) n.file.clear();
  return n;
}

Status Narrator::writeNarration(const Narration& n) {
  if (!narrationIdOk(n.id)) return Error(kNotInLibrary);
  auto dir = narrationsDir();
  if (!dir) return dir.error();
  Json j = n;
  return fs::writeFileAtomic(fs::join(*dir, n.id + ".json"), j.dump(2) + "\n", 0600);
}

// pct is a fraction from 0 to 1, not a percentage: the story takes it up to 0.45 and the recording
// covers the rest.
void Narrator::progress(const std::string& id, double pct, const std::string& label) {
  if (o_.emit) o_.emit("narration:progress", Json{{"id", id}, {"pct", pct}, {"label", label}});
}

Result<Narration> Narrator::Narrate(const std::string& id, bool again) {
  auto corpus = o_.corpus();
  if (!corpus) return corpus.error();
  const Sutta* s = (*corpus)->sutta(id);
  if (!s || !narrationIdOk(id)) return Error(kNotInLibrary);
  // The lock is only tried, so a second request is refused at once. Being declared before
  // releaseJob it is released after it, so the job has ended before another narration can begin.
  std::unique_lock<std::timed_mutex> lock(narrating_, std::try_to_lock);
  if (!lock.owns_lock()) return Error("another discourse is being narrated — one at a time");
  std::optional<Narration> existing;
  if (auto r = readNarration(id)) existing = *r;
  if (existing && !existing->file.empty() && !again) return *existing;
  auto [ctx, endJob] = o_.models->jobs().start("narrate");
  Releaser releaseJob{endJob};
  return narrateLocked(ctx, *s, again, existing);
}

Result<Narration> Narrator::narrateLocked(const Context& ctx, const Sutta& s, bool again,
                                          std::optional<Narration> existing) {
  const std::string& id = s.id;
  progress(id, 0, "Getting the storyteller ready");
  auto home = ensureSpeech(ctx, [&](const std::string& label, double) { progress(id, 0, label); });
  if (!home) return home.error();

  Narration rec;
  rec.id = id;
  rec.label = s.label;
  rec.title = s.title;
  rec.createdAt = nowText();
  // A story already saved without a recording is used again, which spares the model calls. With
  // again set, a new story is written.
  if (existing && existing->file.empty() && !again) rec.script = existing->script;

  auto& engine = o_.models->engine();
  auto& teller = o_.models->teller();
  if (rec.script.empty()) {
    // Downloads come before the card is taken: the companion goes on answering meanwhile.
    auto fetching = [&](const eng::Progress& p) {
      if (p.Stage == "download" && p.Pct < 1)
        progress(id, 0.01, "Fetching the storyteller, " + std::to_string(static_cast<int>(p.Pct * 100)) + "%");
    };
    if (auto st = teller.EnsureEngine(ctx, fetching); !st) return st.error();
    if (auto st = teller.EnsureWeights(ctx, fetching); !st) return st.error();
  }
  auto card = o_.models->jobs().narrationJob();
  if (!card) return card.error();
  Releaser releaseCard{*card};
  if (rec.script.empty()) {
    // The companion is released before the storyteller starts, and both are released before the
    // voice, so that they do not occupy the card together.
    engine.Release(ctx);
    progress(id, 0.01, "Waking the storyteller");
    if (auto st = teller.Ensure(ctx, nullptr); !st) return st.error();
    auto corpus = o_.corpus();
    if (!corpus) return corpus.error();
    auto story = writeTelling(
        ctx, **corpus, s, [&](const std::string& label, double f) { progress(id, 0.01 + 0.44 * f, label); },
        [&teller](const Context& c, const std::vector<eng::Message>& m, double t, const eng::PieceFunc& p) {
          return teller.ChatStream(c, m, t, p);
        });
    if (!story) return story.error();
    rec.script = *story;
    // Saved before the recording, so a failure of the voice does not lose the story. Where a
    // recording exists this is skipped: the new record names no file yet and would cut the old
    // recording loose.
    if (!existing || existing->file.empty())
      if (auto st = writeNarration(rec); !st) return st.error();
  }

  progress(id, 0.45, "Waking the voice");
  teller.Release(ctx);
  engine.Release(ctx);
  if (ctx.done()) return ctx.err().error();
  auto worker = speechWorker::start(*home);
  if (!worker) return worker.error();
  auto dir = narrationsDir();
  if (!dir) return dir.error();
  // The time in seconds gives a new recording its own name, so the old one stays in place until
  // the record is changed. recordingPath relies on the hyphen before it.
  std::string name = id + "-" + std::to_string(std::chrono::duration_cast<std::chrono::seconds>(
                                                   Clock::get().now().time_since_epoch())
                                                   .count()) +
                     ".mp3";
  std::string out = fs::join(*dir, name);
  Json segments = Json::array();
  for (const auto& seg : tellingSegments(rec.script)) segments.push_back(seg);
  Json req{{"cmd", "render"}, {"out", out}, {"segments", segments}};
  auto done = (*worker)->call(ctx, req, [&](const workerEvent& ev) {
    if (ev.label == "Speaking") {
      progress(id, ev.total > 0 ? 0.45 + 0.55 * ev.done / ev.total : 0.45, "Recording");
    } else if (ev.label.rfind("Downloading", 0) == 0 && ev.total > 0) {
      char buf[96];
      std::snprintf(buf, sizeof buf, "Fetching the voice, %.1f of %.1f GB", ev.done / 1e9, ev.total / 1e9);
      progress(id, 0.45, buf);
    } else {
      progress(id, 0.45, ev.label);
    }
  });
  (*worker)->close();
  if (!done) {
    fs::removeFile(out + ".part");
    return done.error();
  }
  rec.file = name;
  rec.seconds = done->seconds;
  rec.createdAt = nowText();
  if (auto st = writeNarration(rec); !st) return st.error();
  // The old file goes only now that the record names the new one. If the write above fails, the
  // old recording is still there.
  if (existing && !existing->file.empty() && existing->file != name) fs::removeFile(fs::join(*dir, existing->file));
  rec.script.clear();
  return rec;
}

void Narrator::StopNarration() { o_.models->jobs().StopGeneration("narrate"); }

std::vector<Narration> Narrator::ListNarrations() {
  std::vector<Narration> out;
  auto dir = narrationsDir();
  if (!dir) return out;
  auto names = fs::listDir(*dir);
  if (!names) return out;
  for (const auto& name : *names) {
    if (!endsWith(name, ".json")) continue;
    auto rec = readNarration(name.substr(0, name.size() - 5));
    if (!rec || rec->file.empty()) continue;
    rec->script.clear();
    out.push_back(*rec);
  }
  return out;
}

Result<std::vector<std::string>> Narrator::GetNarrationScript(const std::string& id) {
  auto rec = readNarration(id);
  if (!rec) return Error("there is no narration of that discourse");
  return rec->script;
}

Status Narrator::DeleteNarration(const std::string& id) {
  auto rec = readNarration(id);
  if (!rec) {
    // A record that is already gone counts as deleted, so a repeated request succeeds.
    if (rec.error().code() == ErrorCode::kNotFound) return Status::ok();
    return rec.error();
  }
  auto dir = narrationsDir();
  if (!dir) return dir.error();
  // The recording goes before the record. If the second removal fails, readNarration finds the
  // file gone and treats the record as a story without a recording.
  if (!rec->file.empty()) fs::removeFile(fs::join(*dir, rec->file));
  return fs::removeFile(fs::join(*dir, id + ".json"));
}

NarrationInfo Narrator::GetNarrationInfo() {
  NarrationInfo info;
  if (!checkCard()) return info;
  info.supported = true;
  auto home = speechHome();
  if (!home) return info;
  double gb = 0;
  if (!speechInstalled(*home)) gb += speechBuild::envGB;
  if (!speechModelReady(*home)) gb += speechBuild::modelGB;
  auto& teller = o_.models->teller();
  if (!teller.WeightsReady()) gb += static_cast<double>(teller.Model().ApproxBytes) / 1e9;
  char buf[64];
  std::snprintf(buf, sizeof buf, "about %.1f GB, once", gb);
  info.download = buf;
  // The exact comparison holds because gb starts at 0 and grows only for something still to be
  // fetched.
  info.ready = gb == 0;
  return info;
}

void Narrator::sweepNarrations() {
  auto dir = narrationsDir();
  if (!dir) return;
  auto names = fs::listDir(*dir);
  if (!names) return;
  std::set<std::string> kept;
  for (const auto& name : *names)
    if (endsWith(name, ".json"))
      if (auto rec = readNarration(name.substr(0, name.size() - 5)); rec && !rec->file.empty()) kept.insert(rec->file);
  auto now = std::filesystem::file_time_type::clock::now();
  for (const auto& name : *names) {
    std::string path = fs::join(*dir, name);
    if (endsWith(name, ".part")) {
      fs::removeFile(path);
    } else if (endsWith(name, ".mp3") && !kept.count(name)) {
      std::error_code ec;
      auto when = std::filesystem::last_write_time(path, ec);
      // narrateLocked names a recording in its record only after it is finished, so a file without
      // a record may just be new; ten minutes of grace keep it. One whose age cannot be read stays
      // too.
      if (!ec && now - when > std::chrono::minutes(10)) fs::removeFile(path);
    }
  }
}

std::optional<std::string> Narrator::recordingPath(const std::string& name) {
  static const RE2 re(R"([a-z0-9.-]+\.mp3)");
  if (!RE2::FullMatch(name, re) || name.find("..") != std::string::npos) return std::nullopt;
  auto dir = narrationsDir();
  if (!dir) return std::nullopt;
  // Only a recording a record of ours names: a stray file dropped into the folder, or one
  // being replaced, is not served.
  auto dash = name.rfind('-');
  // The last hyphen divides the id from the seconds, so an id with hyphens of its own comes out
  // whole.
  if (dash == std::string::npos) return std::nullopt;
  auto rec = readNarration(name.substr(0, dash));
  if (!rec || rec->file != name) return std::nullopt;
  std::string path = fs::join(*dir, name);
  struct stat st {};
  // lstat does not follow links, so a symbolic link with a recording's name is refused.
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return path;
}

// Waits until no narration runs, by taking the lock and giving it back. After the limit it returns
// all the same without telling the caller, and it does not stop the narration itself.
void Narrator::waitIdle(std::chrono::nanoseconds limit) {
  if (narrating_.try_lock_for(limit)) narrating_.unlock();
}

}  // namespace dv
