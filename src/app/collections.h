// The catalogue the reader browses: collections with their groups and the groups' display
// names, and the order of the biographies. The collections themselves are described once,
// in collection_table.h.
#pragma once

#include <string>
#include <vector>

#include "app/collection_table.h"
#include "app/corpus_records.h"

namespace dv {

// The display name of a group of discourses ("mn-1" -> "The First Fifty · MN 1–50").
std::string groupName(const std::string& col, const std::string& group);
// One Collection per row of the collection table, in its order, with the groups of the
// discourses (in file order of their first discourse) and their counts.
std::vector<Collection> buildCollections(const std::vector<Sutta>& suttas);
// The people sorted stably by the order of their groups; unknown groups last.
std::vector<Person> sortedPeople(const std::vector<Person>& people);

}  // namespace dv
