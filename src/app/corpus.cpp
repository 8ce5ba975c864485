#include "app/corpus.h"

#include <re2/re2.h>

#include <algorithm>
#include <charconv>
#include <thread>

#include "app/marks.h"
#include "app/search.h"
#include "platform/embed.h"
#include "platform/gzip.h"

namespace dv {
namespace {

const std::vector<CollectionInfo> kCollections = {
    {"dn", "DN", "Long Discourses", "Dīgha Nikāya",
     "Thirty-four long discourses: debates with brahmins and wanderers, the Buddha's last journey, the fruits of the homeless life."},
    {"mn", "MN", "Middle Discourses", "Majjhima Nikāya",
     "A hundred and fifty-two discourses of middle length — the richest single source for practice and for the Buddha's own account of his search."},
    {"sn", "SN", "Linked Discourses", "Saṁyutta Nikāya",
     "Short discourses gathered by subject: dependent origination, the aggregates, the senses, the path. The doctrinal core."},
    {"an", "AN", "Numbered Discourses", "Aṅguttara Nikāya",
     "Short discourses arranged by the number of items they list, from the Ones to the Elevens. Much of the teaching to lay people is here."},
    {"dhp", "Dhp", "Sayings of the Dhamma", "Dhammapada",
     "Four hundred and twenty-three verses in twenty-six chapters: the best-known anthology of the teaching."},
    {"ud", "Ud", "Heartfelt Sayings", "Udāna", "Eighty short stories, each ending in an inspired utterance."},
    {"iti", "Iti", "So It Was Said", "Itivuttaka",
     "A hundred and twelve short discourses in prose and verse, by tradition remembered by the laywoman Khujjuttarā."},
    {"snp", "Snp", "Anthology of Discourses", "Sutta Nipāta",
     "Verse discourses, among them the Chapter of the Eights and the Way to the Far Shore — widely held to be some of the oldest material there is."},
    {"thag", "Thag", "Verses of the Senior Monks", "Theragāthā",
     "Verses attributed to two hundred and sixty-four monks of the first generations."},
    {"thig", "Thig", "Verses of the Senior Nuns", "Therīgāthā",
     "Verses attributed to seventy-three nuns: among the earliest literature anywhere composed by women."},
    {"kp", "Kp", "Basic Passages", "Khuddakapāṭha",
     "Nine short texts for recitation, including the discourse on love and the discourse on blessings."},
};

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

const char* kNumberNames[] = {"Ones",   "Twos",   "Threes", "Fours",  "Fives",  "Sixes",     "Sevens",
                              "Eights", "Nines",  "Tens",   "Elevens", "Twelves", "Thirteens", "Fourteens"};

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

const char* kPeopleGroups[] = {"The Buddha",   "Family",      "Teachers before awakening",
                               "Senior monks", "Senior nuns", "Lay followers",
                               "Kings and patrons", "Wanderers, brahmins and rivals", "Gods and Māra"};

// Reads a decimal integer; false when the text is not one.
bool toInt(std::string_view s, int64_t* out) {
  if (s.empty()) return false;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), *out);
  return ec == std::errc() && p == s.data() + s.size();
}

}  // namespace

const std::vector<CollectionInfo>& collectionTable() { return kCollections; }

std::string collectionOfAbbrev(const std::string& a) {
  static const std::map<std::string, std::string> table = {
      {"DN", "dn"},   {"MN", "mn"},   {"SN", "sn"},   {"AN", "an"},     {"Dhp", "dhp"},   {"Ud", "ud"},
      {"Iti", "iti"}, {"Snp", "snp"}, {"Sn", "snp"},  {"Thag", "thag"}, {"Thig", "thig"}, {"Kp", "kp"}};
  auto it = table.find(a);
  return it == table.end() ? std::string() : it->second;
}

const Sutta* Corpus::sutta(const std::string& id) const {
  auto it = suttaIdx.find(id);
  return it == suttaIdx.end() ? nullptr : &suttas[it->second];
}

// ---- references ----

bool parseRange(const std::string& col, const std::string& id, SuttaRange* out) {
  std::string_view rest = id;
  if (rest.substr(0, col.size()) == col) rest.remove_prefix(col.size());
  size_t hyphen = rest.find('-');
  if (hyphen == std::string_view::npos) return false;
  std::string_view head = rest.substr(0, hyphen), tail = rest.substr(hyphen + 1);
  int64_t major = -1;
  if (size_t dot = head.find('.'); dot != std::string_view::npos) {
    if (!toInt(head.substr(0, dot), &major)) return false;
    head = head.substr(dot + 1);
  }
  int64_t lo, hi;
  if (!toInt(head, &lo) || !toInt(tail, &hi)) return false;
  out->major = major;
  out->lo = lo;
  out->hi = hi;
  return true;
}

std::string resolveParts(const Corpus& c, const std::string& col, const std::string& num, const std::string& sub) {
  std::string candidate = col + num + (sub.empty() ? "" : "." + sub);
  if (c.suttaIdx.count(candidate)) return candidate;
  int64_t a = 0, b = 0;
  if (!toInt(num, &a)) a = 0;
  if (!sub.empty() && !toInt(sub, &b)) b = 0;
  auto it = c.ranges.find(col);
  if (it == c.ranges.end()) return "";
  for (const auto& r : it->second) {
    bool hit = sub.empty() ? (r.major == -1 && r.lo <= a && a <= r.hi)
                           : (r.major == a && r.lo <= b && b <= r.hi);
    if (hit) return c.suttas[r.idx].id;
  }
  return "";
}

const RE2& referencePattern() {
  static const RE2* re = new RE2(
      R"(\b(DN|MN|SN|AN|Dhp|Ud|Iti|Snp|Sn|Thag|Thig|Kp)\.?[ \x{00a0}]?(\d{1,4})(?:[.:](\d{1,4}))?)");
  return *re;
}

namespace {

std::string trimSpace(const std::string& s) {
  size_t a = s.find_first_not_of(" \t\r\n\v\f");
  if (a == std::string::npos) return "";
  size_t b = s.find_last_not_of(" \t\r\n\v\f");
  return s.substr(a, b - a + 1);
}

}  // namespace

std::string resolve(const Corpus& c, const std::string& text) {
  std::string t = trimSpace(text);
  std::string abbrev, num, sub;
  if (!RE2::PartialMatch(t, referencePattern(), &abbrev, &num, &sub)) return "";
  return resolveParts(c, collectionOfAbbrev(abbrev), num, sub);
}

std::vector<std::string> citedIn(const Corpus& c, const std::string& text) {
  std::vector<std::string> out;
  re2::StringPiece input(text);
  std::string abbrev, num, sub;
  while (RE2::FindAndConsume(&input, referencePattern(), &abbrev, &num, &sub)) {
    std::string id = resolveParts(c, collectionOfAbbrev(abbrev), num, sub);
    if (!id.empty() && std::find(out.begin(), out.end(), id) == out.end()) out.push_back(id);
  }
  return out;
}

std::string groupName(const std::string& col, const std::string& group) {
  if (auto it = kGroupNames.find(group); it != kGroupNames.end()) return it->second;
  std::string rest = group;
  if (rest.rfind(col + "-", 0) == 0) rest = rest.substr(col.size() + 1);
  int64_t n = 0;
  if (!toInt(rest, &n)) n = 0;
  if (col == "an" && n >= 1 && n <= 14) return std::string("The ") + kNumberNames[n - 1];
  if (col == "sn" && n >= 1 && n <= 56) return std::to_string(n) + " · " + kLinkedBooks[n - 1];
  if ((col == "thag" || col == "thig") && n >= 1 && n <= 14) return std::string("The ") + kNumberNames[n - 1];
  return std::to_string(n);
}

std::vector<Collection> buildCollections(const std::vector<Sutta>& suttas) {
  std::vector<Collection> out;
  for (const auto& row : kCollections) {
    Collection c{row.id, row.abbrev, row.name, row.pali, row.blurb, 0, {}};
    for (const auto& s : suttas) {
      if (s.col != c.id) continue;
      ++c.count;
      auto g = std::find_if(c.groups.begin(), c.groups.end(), [&](const Group& x) { return x.id == s.group; });
      if (g == c.groups.end()) {
        c.groups.push_back({s.group, groupName(s.col, s.group), 0});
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
  std::vector<Person> out = people;
  std::stable_sort(out.begin(), out.end(),
                   [&](const Person& a, const Person& b) { return rank(a.group) < rank(b.group); });
  return out;
}

// ---- reading the library ----

Result<std::string> readGz(const std::string& path) {
  auto data = embed::file(path);
  if (!data) return Error("open " + path + ": file does not exist");
  return gunzip(*data);
}

void crossIndex(Corpus& c) {
  for (size_t i = 0; i < c.suttas.size(); ++i) {
    const Sutta& s = c.suttas[i];
    c.suttaIdx[s.id] = i;
    SuttaRange r;
    if (parseRange(s.col, s.id, &r)) {
      r.idx = i;
      c.ranges[s.col].push_back(r);
    }
  }
  for (size_t i = 0; i < c.docs.size(); ++i) c.docIdx[c.docs[i].id] = i;
  auto known = [&](const std::string& id) { return c.suttaIdx.count(id) > 0; };
  for (size_t i = 0; i < c.people.size(); ++i) {
    Person& p = c.people[i];
    c.personIdx[p.id] = i;
    std::erase_if(p.suttas, [&](const std::string& id) { return !known(id); });
  }
  for (size_t i = 0; i < c.terms.size(); ++i) c.termIdx[c.terms[i].id] = i;
  for (Term& t : c.terms) {
    std::erase_if(t.suttas, [&](const std::string& id) { return !known(id); });
    std::erase_if(t.related, [&](const std::string& id) { return id == t.id || !c.termIdx.count(id); });
  }
}

Result<std::shared_ptr<Corpus>> readCorpus(bool withIndex) {
  auto c = std::make_shared<Corpus>();
  {
    auto text = readGz("corpus/suttas.json.gz");
    if (!text) return Error::wrap("the discourses could not be read", text.error());
    auto s = decodeSuttas(*text);
    if (!s) return Error::wrap("the discourses could not be read", s.error());
    c->suttas = std::move(*s);
  }
  {
    auto text = readGz("corpus/documents.json.gz");
    if (!text) return Error::wrap("the guides could not be read", text.error());
    auto d = decodeDocuments(*text);
    if (!d) return Error::wrap("the guides could not be read", d.error());
    c->docs = std::move(*d);
  }
  auto peopleFile = embed::file("corpus/people.json");
  if (!peopleFile) return Error("open corpus/people.json: file does not exist");
  auto people = decodePeople(*peopleFile);
  if (!people) return Error::wrap("the biographies could not be read", people.error());
  c->people = std::move(*people);

  auto lexiconFile = embed::file("corpus/lexicon.json");
  if (!lexiconFile) return Error("open corpus/lexicon.json: file does not exist");
  auto terms = decodeTerms(*lexiconFile);
  if (!terms) return Error::wrap("the lexicon could not be read", terms.error());
  c->terms = std::move(*terms);
  crossIndex(*c);
  c->matcher = buildMatcher(c->terms);
  c->docMarked = std::make_shared<MarkedGuideCache>();
  c->collections = buildCollections(c->suttas);
  if (withIndex) c->index = buildIndex(*c);
  return c;
}

namespace {

struct LoadState {
  std::once_flag once;
  std::optional<Result<std::shared_ptr<const Corpus>>> result;
};

LoadState& loadState() {
  static LoadState* s = new LoadState();
  return *s;
}

}  // namespace

Result<std::shared_ptr<const Corpus>> loadCorpus() {
  LoadState& s = loadState();
  // call_once makes every concurrent caller wait for the one read and see its result.
  std::call_once(s.once, [&] {
    auto r = readCorpus(true);
    if (r)
      s.result.emplace(std::shared_ptr<const Corpus>(std::move(*r)));
    else
      s.result.emplace(r.error());
  });
  return *s.result;
}

}  // namespace dv
