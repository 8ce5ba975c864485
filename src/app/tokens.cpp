#include "app/tokens.h"

#include <unordered_set>

namespace dv {

namespace {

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

bool endsWith(const std::string& s, std::string_view tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

void stemInPlace(std::string& w) {
  if (w.size() < 4) return;
  size_t len = w.size();
  if (len >= 5 && endsWith(w, "ies")) {
    w.resize(len - 3);
    w += 'y';
  } else if (endsWith(w, "sses")) {
    w.resize(len - 2);
  } else if (endsWith(w, "s") && !endsWith(w, "ss") && !endsWith(w, "us") && !endsWith(w, "is")) {
    w.resize(len - 1);
  }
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
    char last = w[kept - 1];
    if (last == w[kept - 2] && last != 'l' && last != 's' && last != 'z') w.pop_back();
  }
  if (kept > 4 && !w.empty() && w.back() == 'e') w.pop_back();
}

bool isStopWord(std::string_view word) {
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

std::vector<std::string> tokens(std::string_view text) {
  std::vector<std::string> out;
  std::vector<char> buf;
  forEachWord(text, buf, [&](std::string_view w, size_t chars) {
    if (chars < 2 || isStopWord(w)) return;
    out.push_back(stem(w));
  });
  return out;
}

}  // namespace dv
