// Checking an answer of the companion against the library: every quotation it attributes
// to a discourse or a guide chapter is looked up in that text, and every discourse
// reference and guide citation it makes is looked up in the library. The interface shows
// the result beside the answer; it changes nothing that is stored or sent to the model.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/corpus.h"
#include "platform/json.h"

namespace dv {

struct QuoteCheck {
  std::string text;     // the quoted words as the answer writes them
  std::string suttaId;  // the discourse the quotation is attributed to, or ""
  bool found = false;   // the words occur in that discourse or guide chapter
  std::string blockId;  // the block where the quotation begins, or ""
  std::string docId;    // the guide the quotation is attributed to, or ""
  int chapter = -1;     // with docId: the chapter it is attributed to
  int block = -1;       // with docId and found: the block's position in the chapter
};

struct RefCheck {
  std::string label;    // the reference as written, as "MN 10"
  std::string suttaId;  // the discourse it names, or ""
  bool inLibrary = false;
};

// A study-guide citation: an italic title followed by a chapter locator, as the companion
// is told to cite, "*Early Buddhist Meditation*, ch. 8".
struct GuideCheck {
  std::string label;  // title and locator as written, without emphasis marks
  std::string docId;  // the guide the title names, or ""
  int chapter = -1;   // the chapter the locator names, or -1
  bool inLibrary = false;
};

struct AnswerCheck {
  std::vector<QuoteCheck> quotes;
  std::vector<RefCheck> refs;
  std::vector<GuideCheck> guides;
};

void to_json(Json& j, const QuoteCheck& v);
void to_json(Json& j, const RefCheck& v);
void to_json(Json& j, const GuideCheck& v);
void to_json(Json& j, const AnswerCheck& v);

// The quotations of an answer (text between straight or curly double quotation marks, or a
// block quotation, of at least 4 words) with the discourse or guide chapter each is
// attributed to and whether it is found there, and the distinct discourse references and
// guide citations of the answer.
AnswerCheck checkAnswer(const Corpus& c, std::string_view answer);

// The chapter of the guide that a citation's locator names, by the chapter titles: "ch. 8",
// "chapter 8" and "§8" the title that begins with that number (or "Chapter 8") and a
// point, colon or dash; "appendix A" and "part II" the title that begins so; any other
// locator (a chapter title, quotation marks removed) the first title that contains it, or
// that it contains. -1 when no chapter answers.
int chapterFor(const Document& d, std::string_view locator);

// Whether quote occurs in the discourse, comparing folded words only (case, diacritics,
// punctuation and quotation marks ignored); an ellipsis in the quote may skip words. Gives
// the id of the block where it begins, or nothing.
bool findQuote(const Sutta& s, std::string_view quote, std::string* blockId);

}  // namespace dv
