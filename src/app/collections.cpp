/*
 * Turns the flat list of discourses into the browsable catalogue, and puts the biographies in
 * display order. buildCollections walks the collection table and gathers each row's discourses,
 * asking groupName for a title when a new group id turns up. groupName tries a table of fixed
 * names before it builds one from the group's number. The tables are constant and nothing is kept
 * between calls, so results depend on the arguments and tables alone.
 */
#include "app/collections.h"

#include <algorithm>
#include <map>

#include "app/references.h"

namespace dv {
namespace {

// Fixed names, keyed by the whole group id. An entry here wins over the numbered names in
// groupName: "thig-10" is "The Elevens", where its number alone would give "The Tens".
const std::map<std::string, std::string> kGroupNames = {
    {"dn-1", "The Chapter on Ethics · DN 1–13"},
    {"dn-2", "The Great Chapter · DN 14–23"},
    {"dn-3", "The Pāṭika Chapter · DN 24–34"},
    {"mn-1", "The First Fifty · MN 1–50"},
    {"mn-2", "The Middle Fifty · MN 51–100"},
    {"mn-3", "The Final Fifty · MN 101–152"},
    {"iti-1", "The Ones · Iti 1–27"},
    {"iti-2", "The Twos · Iti 28–49"},
    {"iti-3", "The Threes · Iti 50–99"},
    {"iti-4", "The Fours · Iti 100–112"},
    {"dhp", "The twenty-six chapters"},
    {"kp", "The nine passages"},
    {"snp-1", "1 · The Serpent"},
    {"snp-2", "2 · The Lesser Chapter"},
    {"snp-3", "3 · The Great Chapter"},
    {"snp-4", "4 · The Chapter of the Eights"},
    {"snp-5", "5 · The Way to the Far Shore"},
    {"ud-1", "1 · Awakening"},
    {"ud-2", "2 · Mucalinda"},
    {"ud-3", "3 · Nanda"},
    {"ud-4", "4 · Meghiya"},
    {"ud-5", "5 · Soṇa"},
    {"ud-6", "6 · Blind from Birth"},
    {"ud-7", "7 · The Lesser Chapter"},
    {"ud-8", "8 · Pāṭali Village"},
    {"thag-15", "The Sixteens"},
    {"thag-16", "The Twenties"},
    {"thag-17", "The Thirties"},
    {"thag-18", "The Forties"},
    {"thag-19", "The Fifties"},
    {"thag-20", "The Sixties"},
    {"thag-21", "The Great Book"},
    {"thig-10", "The Elevens"},
    {"thig-11", "The Twelves"},
    {"thig-12", "The Sixteens"},
    {"thig-13", "The Twenties"},
    {"thig-14", "The Thirties"},
    {"thig-15", "The Forties"},
    {"thig-16", "The Great Book"},
};

// Group n is entry n - 1. The upper bound of 14 in groupName must stay equal to the length of this
// list.
const char* kNumberNames[] = {"Ones",   "Twos",   "Threes", "Fours",  "Fives",  "Sixes",     "Sevens",
                              "Eights", "Nines",  "Tens",   "Elevens", "Twelves", "Thirteens", "Fourteens"};

// Book n of "sn" is entry n - 1, so an entry added or dropped in the middle would shift every
// later title. groupName's bound of 56 is the length of this list.
const char* kLinkedBooks[] = {
    "Devatā · Deities", "Devaputta · Gods", "Kosala · King Pasenadi", "Māra", "Bhikkhunī · Nuns", "Brahmā",
    "Brāhmaṇa · Brahmins", "Vaṅgīsa", "Vana · In the Woods", "Yakkha · Spirits", "Sakka", "Nidāna · Causation",
    "Abhisamaya · Comprehension", "Dhātu · Elements", "Anamatagga · The Unknowable Beginning", "Kassapa",
    "Lābhasakkāra · Gains and Honour", "Rāhula", "Lakkhaṇa", "Opamma · Similes", "Bhikkhu · Monks",
    "Khandha · The Aggregates", "Rādha", "Diṭṭhi · Views", "Okkanta · Arrival", "Uppāda · Arising",
    "Kilesa · Corruptions", "Sāriputta", "Nāga · Dragons", "Supaṇṇa · Phoenixes", "Gandhabba · Fairies",
    "Valāhaka · Cloud Gods", "Vacchagotta", "Jhāna · Absorption", "Saḷāyatana · The Six Sense Fields",
    "Vedanā · Feeling", "Mātugāma · Women", "Jambukhādaka", "Sāmaṇḍaka", "Moggallāna", "Citta the Householder",
    "Gāmaṇi · Chiefs", "Asaṅkhata · The Unconditioned", "Abyākata · The Undeclared", "Magga · The Path",
    "Bojjhaṅga · The Awakening Factors", "Satipaṭṭhāna · Mindfulness Meditation", "Indriya · The Faculties",
    "Sammappadhāna · Right Efforts", "Bala · Powers", "Iddhipāda · Bases of Psychic Power", "Anuruddha",
    "Jhāna · Absorption", "Ānāpāna · Breathing", "Sotāpatti · Stream-Entry", "Sacca · The Truths"};

// A group's position here is its rank in sortedPeople. The text must equal Person::group exactly,
// or its people fall to the end.
const char* kPeopleGroups[] = {"The Buddha",   "Family",      "Teachers before awakening",
                               "Senior monks", "Senior nuns", "Lay followers",
                               "Kings and patrons", "Wanderers, brahmins and rivals", "Gods and Māra"};

}  // namespace

std::string groupName(const std::string& col, const std::string& group) {
  if (auto it = kGroupNames.find(group); it != kGroupNames.end()) return it->second;
  std::string rest = group;
  // "sn-12" becomes "12" here, and the "sn" case below then gives "12 · Nidāna · Causation".
  if (rest.rfind(col + "-", 0) == 0) rest = rest.substr(col.size() + 1);
  int64_t n = 0;
  // Text that isn't a number counts as 0, which fails the range tests below and is returned as
  // "0".
  if (!parseInt(rest, &n)) n = 0;
  if (col == "an" && n >= 1 && n <= 14) return std::string("The ") + kNumberNames[n - 1];
  if (col == "sn" && n >= 1 && n <= 56) return std::to_string(n) + " · " + kLinkedBooks[n - 1];
  if ((col == "thag" || col == "thig") && n >= 1 && n <= 14) return std::string("The ") + kNumberNames[n - 1];
  return std::to_string(n);
}

std::vector<Collection> buildCollections(const std::vector<Sutta>& suttas) {
  std::vector<Collection> out;
  // Going by table row keeps a collection without discourses in the result, with count 0. A
  // discourse whose collection has no row is left out.
  for (const auto& row : kCollectionTable) {
    Collection c{std::string(row.id), std::string(row.abbrev), std::string(row.name),
                 std::string(row.pali), std::string(row.blurb), 0, {}};
    for (const auto& s : suttas) {
      if (s.col != c.id) continue;
      ++c.count;
      auto g = std::find_if(c.groups.begin(), c.groups.end(), [&](const Group& x) { return x.id == s.group; });
      if (g == c.groups.end()) {
        c.groups.push_back({s.group, groupName(s.col, s.group), 0});
        // push_back may move the vector's storage and so invalidate g, which is why it is taken
        // again before the count goes up.
        g = c.groups.end() - 1;
      }
      ++g->count;
    }
    out.push_back(std::move(c));
  }
  return out;
}

std::vector<Person> sortedPeople(const std::vector<Person>& people) {
  auto rank = [](const std::string& g) {
    for (size_t i = 0; i < std::size(kPeopleGroups); ++i)
      if (g == kPeopleGroups[i]) return i;
    return std::size(kPeopleGroups);
  };
  // Sorts a copy, because crossIndex records people by their position in the corpus list;
  // reordering that list would make personIdx point at the wrong person.
  std::vector<Person> out = people;
  std::stable_sort(out.begin(), out.end(),
                   [&](const Person& a, const Person& b) { return rank(a.group) < rank(b.group); });
  return out;
}

}  // namespace dv
