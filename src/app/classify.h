// Sorting a message into a question ("ask") or a journal entry ("journal"): a word test
// settles the obvious questions, the companion model sorts the rest. The Companion's
// classify and SetTurnMode are defined beside these, in classify.cpp.
#pragma once

#include <string>
#include <string_view>

namespace dv {

// "ask" when the message has none of the practice words (sat, meditating, minutes, today,
// felt, restless, sleepy, calm, ...) and so is obviously a question; empty text when the
// model has to decide.
std::string obviousMode(std::string_view message);

// The sorting instruction sent to the model (an embedded file, easy to read and change).
std::string_view sortingInstruction();

// The mode a sorting reply stands for: "journal" when the reply, lower-cased, contains
// that word, else "ask".
std::string modeOfReply(std::string_view reply);

// text in double quotes with quotes, backslashes and control characters escaped, for
// diagnostic lines.
std::string quoted(std::string_view text);

}  // namespace dv
