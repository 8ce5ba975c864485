// Placeholder while the retrieval is being written; replaced before the branch is merged.
#include "app/retrieval.h"

namespace dv {

std::vector<Passage> retrieve(const Corpus&, std::string_view, std::string_view, const std::vector<std::string>&) {
  return {};
}
bool aboutPractice(const Corpus&, std::string_view) { return false; }
bool hasPracticeWord(std::string_view) { return false; }
std::string shortTitle(std::string_view title) { return std::string(title); }
std::string chapterLocator(std::string_view chapterTitle) { return std::string(chapterTitle); }
std::string guideHeader(const Source& s) { return s.label; }

}  // namespace dv
