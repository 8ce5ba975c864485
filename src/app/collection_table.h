// The collections of discourses: the one table of their ids, abbreviations, names, orders
// and group boundaries. The program and the corpus builder both read it, so a collection is
// described here and nowhere else. Header-only and free of dependencies for that reason.
#pragma once

#include <array>
#include <string_view>

namespace dv {

struct CollectionRow {
  std::string_view id;      // as in discourse ids: "mn"
  std::string_view abbrev;  // as references and labels write it: "MN"
  std::string_view name, pali, blurb;
  // Place of the collection's discourses in the library file (its reading order), which is
  // not the order of this table (the order the reader lists the collections in).
  int readingRank;
  // For collections numbered straight through: the last number of every group but the final
  // one (DN 1–13, 14–23, 24–34); zeros are unused. All zero for collections whose groups
  // are their books ("sn12.1" is in "sn-12") or that have one group ("dhp").
  std::array<int, 3> groupEnds;
};

// In the order the reader lists them.
inline constexpr CollectionRow kCollectionTable[] = {
    {"dn", "DN", "Long Discourses", "Dīgha Nikāya",
     "Thirty-four long discourses: debates with brahmins and wanderers, the Buddha's last journey, the fruits of the homeless life.",
     0, {13, 23, 0}},
    {"mn", "MN", "Middle Discourses", "Majjhima Nikāya",
     "A hundred and fifty-two discourses of middle length — the richest single source for practice and for the Buddha's own account of his search.",
     1, {50, 100, 0}},
    {"sn", "SN", "Linked Discourses", "Saṁyutta Nikāya",
     "Short discourses gathered by subject: dependent origination, the aggregates, the senses, the path. The doctrinal core.",
     2, {0, 0, 0}},
    {"an", "AN", "Numbered Discourses", "Aṅguttara Nikāya",
     "Short discourses arranged by the number of items they list, from the Ones to the Elevens. Much of the teaching to lay people is here.",
     3, {0, 0, 0}},
    {"dhp", "Dhp", "Sayings of the Dhamma", "Dhammapada",
     "Four hundred and twenty-three verses in twenty-six chapters: the best-known anthology of the teaching.",
     5, {0, 0, 0}},
    {"ud", "Ud", "Heartfelt Sayings", "Udāna", "Eighty short stories, each ending in an inspired utterance.",
     6, {0, 0, 0}},
    {"iti", "Iti", "So It Was Said", "Itivuttaka",
     "A hundred and twelve short discourses in prose and verse, by tradition remembered by the laywoman Khujjuttarā.",
     7, {27, 49, 99}},
    {"snp", "Snp", "Anthology of Discourses", "Sutta Nipāta",
     "Verse discourses, among them the Chapter of the Eights and the Way to the Far Shore — widely held to be some of the oldest material there is.",
     8, {0, 0, 0}},
    {"thag", "Thag", "Verses of the Senior Monks", "Theragāthā",
     "Verses attributed to two hundred and sixty-four monks of the first generations.",
     9, {0, 0, 0}},
    {"thig", "Thig", "Verses of the Senior Nuns", "Therīgāthā",
     "Verses attributed to seventy-three nuns: among the earliest literature anywhere composed by women.",
     10, {0, 0, 0}},
    {"kp", "Kp", "Basic Passages", "Khuddakapāṭha",
     "Nine short texts for recitation, including the discourse on love and the discourse on blessings.",
     4, {0, 0, 0}},
};

// Other abbreviations that references use for a collection. Each is tried after its
// collection's own, so "Snp" wins over "Sn".
struct AbbrevAlias {
  std::string_view abbrev, id;
};
inline constexpr AbbrevAlias kAbbrevAliases[] = {{"Sn", "snp"}};

// The row of a collection id, or null.
constexpr const CollectionRow* collectionRow(std::string_view id) {
  for (const auto& row : kCollectionTable)
    if (row.id == id) return &row;
  return nullptr;
}

}  // namespace dv
