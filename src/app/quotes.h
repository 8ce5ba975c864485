// Checking an answer of the companion against the library: every quotation it attributes
// to a discourse is looked up in that discourse's text, and every discourse reference it
// makes is looked up in the library. The interface shows the result beside the answer; it
// changes nothing that is stored or sent to the model.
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
  bool found = false;   // the words occur in that discourse
  std::string blockId;  // the block where the quotation begins, or ""
};

struct RefCheck {
  std::string label;    // the reference as written, as "MN 10"
  std::string suttaId;  // the discourse it names, or ""
  bool inLibrary = false;
};

struct AnswerCheck {
  std::vector<QuoteCheck> quotes;
  std::vector<RefCheck> refs;
};

void to_json(Json& j, const QuoteCheck& v);
void to_json(Json& j, const RefCheck& v);
void to_json(Json& j, const AnswerCheck& v);

// The quotations of an answer (text between straight or curly double quotation marks, or a
// block quotation, of at least 4 words) with the discourse each is attributed to and
// whether it is found there, and the distinct discourse references of the answer.
AnswerCheck checkAnswer(const Corpus& c, std::string_view answer);

// Whether quote occurs in the discourse, comparing folded words only (case, diacritics,
// punctuation and quotation marks ignored); an ellipsis in the quote may skip words. Gives
// the id of the block where it begins, or nothing.
bool findQuote(const Sutta& s, std::string_view quote, std::string* blockId);

}  // namespace dv
