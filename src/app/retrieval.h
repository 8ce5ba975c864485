// Choosing passages of the library for the companion: the discourses a message names, the
// best study-guide passages and the discourses they cite, the best-ranked discourses,
// lexicon entries and biographies of the people named, and for practice questions a
// passage from each practical guide. Also the citation headers of guide passages.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/corpus.h"
#include "app/records.h"

namespace dv {

// A chosen passage: its Source (snippet windowed on the query, 230 characters) and its
// readable text shortened to the budget of its kind.
struct Passage {
  Source source;
  std::string text;
};

// Up to 14 passages for a message, in the order they were chosen. context is the previous
// question of the conversation (its words rank at 0.35), pins the discourses the previous
// answer cited. Never fails; ids the library lacks are skipped.
std::vector<Passage> retrieve(const Corpus& corpus, std::string_view query, std::string_view context,
                              const std::vector<std::string>& pins);

// True when the message speaks of practice: a practice word (sit, meditating, minutes,
// restless, sleepy...) or a lexicon entry of a practice group.
bool aboutPractice(const Corpus& corpus, std::string_view message);
// The practice word test alone (message sorting shares it); folds the message itself.
bool hasPracticeWord(std::string_view message);

// "Early Buddhist Meditation: A Practical Guide" -> "Early Buddhist Meditation".
std::string shortTitle(std::string_view title);
// How a guide chapter is cited: "ch. 8", "appendix C", "part II", or the quoted title.
std::string chapterLocator(std::string_view chapterTitle);
// The line that introduces a guide passage in a prompt and tells how to cite it.
std::string guideHeader(const Source& s);

}  // namespace dv
