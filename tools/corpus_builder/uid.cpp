// Discourse ids: collection, label, group and reading order.

#include <algorithm>
#include <charconv>

#include "app/collection_table.h"
#include "corpus_builder/builder.h"

namespace corpus_builder {

namespace {

// Place of a collection in the library file's reading order; -1 when unknown.
int CollectionRank(std::string_view col) {
  const dv::CollectionRow* row = dv::collectionRow(col);
  return row ? row->readingRank : -1;
}

// Reads a whole non-negative decimal number; false on anything else.
bool ReadInt(std::string_view s, int* out) {
  if (s.empty()) return false;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), *out);
  return ec == std::errc() && end == s.data() + s.size();
}

// Group number (from 1) of discourse `n` when groups are runs of numbers; `ends` holds
// the last number of every group but the final one (zeros unused).
int GroupByNumber(int n, const std::array<int, 3>& ends) {
  int g = 1;
  for (int end : ends) {
    if (end == 0 || n <= end) return g;
    ++g;
  }
  return g;
}

}  // namespace

const std::vector<std::string>& CollectionOrder() {
  static const std::vector<std::string> order = [] {
    std::vector<std::string> v(std::size(dv::kCollectionTable));
    for (const auto& row : dv::kCollectionTable) v[row.readingRank] = std::string(row.id);
    return v;
  }();
  return order;
}

bool ParseUid(std::string_view uid, Uid* out) {
  size_t letters = 0;
  while (letters < uid.size() && uid[letters] >= 'a' && uid[letters] <= 'z') ++letters;
  Uid u;
  u.col = std::string(uid.substr(0, letters));
  if (CollectionRank(u.col) < 0) return false;
  std::string_view rest = uid.substr(letters);
  std::string_view head = rest, tail;
  if (size_t dash = rest.find('-'); dash != std::string_view::npos) {
    head = rest.substr(0, dash);
    tail = rest.substr(dash + 1);
  }
  if (size_t dot = head.find('.'); dot != std::string_view::npos) {
    if (!ReadInt(head.substr(0, dot), &u.book)) return false;
    head = head.substr(dot + 1);
  }
  if (!ReadInt(head, &u.lo)) return false;
  u.hi = u.lo;
  if (!tail.empty() && !ReadInt(tail, &u.hi)) return false;
  if (rest.find('-') != std::string_view::npos && tail.empty()) return false;
  *out = u;
  return true;
}

std::string CollectionOf(std::string_view uid) {
  Uid u;
  return ParseUid(uid, &u) ? u.col : std::string();
}

std::string LabelOf(std::string_view uid) {
  Uid u;
  if (!ParseUid(uid, &u)) return std::string(uid);
  std::string label(dv::collectionRow(u.col)->abbrev);
  label += ' ';
  for (char c : uid.substr(u.col.size())) {
    if (c == '-')
      label += "\u2013";  // ranges are shown with an en dash
    else
      label += c;
  }
  return label;
}

std::string GroupOf(std::string_view uid) {
  Uid u;
  if (!ParseUid(uid, &u)) return std::string();
  // Collections numbered straight through (the long and middle discourses, the
  // Itivuttaka) are grouped by the traditional divisions of that numbering.
  const auto& ends = dv::collectionRow(u.col)->groupEnds;
  if (ends[0] != 0) return u.col + "-" + std::to_string(GroupByNumber(u.lo, ends));
  if (u.book < 0) return u.col;  // dhp, kp: one group
  return u.col + "-" + std::to_string(u.book);
}

bool ReadingOrderLess(std::string_view a, std::string_view b) {
  Uid ua, ub;
  bool oka = ParseUid(a, &ua), okb = ParseUid(b, &ub);
  if (oka != okb) return oka;  // unknown ids last
  if (!oka) return a < b;
  auto key = [](const Uid& u) {
    return std::tuple(CollectionRank(u.col), u.book, u.lo, u.hi);
  };
  if (key(ua) != key(ub)) return key(ua) < key(ub);
  return a < b;  // keeps the order total, so sorting is deterministic
}

void SortReadingOrder(std::vector<std::string>* uids) {
  std::sort(uids->begin(), uids->end(),
            [](const std::string& a, const std::string& b) { return ReadingOrderLess(a, b); });
}

}  // namespace corpus_builder
