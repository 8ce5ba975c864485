// The library's authored content as shipped: the guides, the lexicon, the biographies and
// the ties between people that the interface draws. Every discourse reference in them must
// lead somewhere, and every quotation must be the translation's own words.
#include <gtest/gtest.h>

#include <re2/re2.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <set>

#include "app/app.h"
#include "app/corpus.h"
#include "app/library.h"
#include "app/marks.h"
#include "guide_builder/guide_builder.h"
#include "platform/embed.h"
#include "platform/unicode.h"
#include "test_util.h"

namespace {

const dv::Corpus& library() { return *dv::loadCorpus().value(); }

dv::Json rawFile(const std::string& path) {
  auto bytes = dv::embed::file(path);
  EXPECT_TRUE(bytes) << path;
  return dv::Json::parse(bytes ? *bytes : std::string_view("[]"));
}

TEST(Content, Lexicon) {
  const dv::Corpus& c = library();
  dv::Json raw = rawFile("corpus/lexicon.json");
  ASSERT_FALSE(raw.empty());
  ASSERT_EQ(c.terms.size(), raw.size());
  std::set<std::string> ids, groupsSeen;
  for (const auto& t : raw) ids.insert(t["id"].get<std::string>());
  EXPECT_EQ(ids.size(), raw.size()) << "two entries share an id";
  const auto& groups = dv::lexiconGroups();
  for (const auto& t : raw) {
    std::string id = t["id"];
    std::string group = t["group"];
    EXPECT_NE(std::find(groups.begin(), groups.end(), group), groups.end()) << id;
    groupsSeen.insert(group);
    for (const auto& f : {"term", "gloss", "short", "long"}) EXPECT_FALSE(t[f].get<std::string>().empty()) << id << " " << f;
    ASSERT_TRUE(t["match"].is_array()) << id;
    EXPECT_FALSE(t["match"].empty()) << id;
    for (const auto& p : t["match"]) EXPECT_GT(dv::matchKey(p.get<std::string>()).size(), 3u) << id << ": " << p;
    for (const auto& s : t["suttas"]) EXPECT_TRUE(c.suttaIdx.count(s.get<std::string>())) << id << ": " << s;
    for (const auto& r : t["related"]) {
      EXPECT_TRUE(ids.count(r.get<std::string>())) << id << ": " << r;
      EXPECT_NE(r.get<std::string>(), id);
    }
  }
  EXPECT_EQ(groupsSeen.size(), groups.size());
  // Each entry is reachable by its own match phrases.
  for (size_t i = 0; i < c.terms.size(); ++i) {
    auto found = dv::termsIn(c, c.terms[i].match.at(0));
    ASSERT_FALSE(found.empty()) << c.terms[i].id;
    EXPECT_EQ(found[0], i) << c.terms[i].id;
  }
}

TEST(Content, Biographies) {
  const dv::Corpus& c = library();
  dv::Json raw = rawFile("corpus/people.json");
  ASSERT_FALSE(raw.empty());
  ASSERT_EQ(c.people.size(), raw.size());
  const std::vector<std::string> groups = {"The Buddha", "Family", "Teachers before awakening", "Senior monks",
                                           "Senior nuns", "Lay followers", "Kings and patrons",
                                           "Wanderers, brahmins and rivals", "Gods and Māra"};
  std::set<std::string> ids, groupsSeen;
  for (const auto& p : raw) {
    std::string id = p["id"];
    EXPECT_TRUE(ids.insert(id).second) << "duplicate " << id;
    EXPECT_TRUE(p["aka"].is_array()) << id;
    std::string group = p["group"];
    EXPECT_NE(std::find(groups.begin(), groups.end(), group), groups.end()) << id;
    groupsSeen.insert(group);
    EXPECT_FALSE(p["suttas"].empty()) << id;
    for (const auto& s : p["suttas"]) EXPECT_TRUE(c.suttaIdx.count(s.get<std::string>())) << id << ": " << s;
    for (const auto& ref : dv::citedIn(c, p["body"].get<std::string>())) EXPECT_FALSE(ref.empty());
  }
  EXPECT_EQ(groupsSeen.size(), groups.size());
  // Everyone is found by every one of their names in a question.
  for (size_t i = 0; i < c.people.size(); ++i) {
    const dv::Person& p = c.people[i];
    std::vector<std::string> names = p.aka;
    names.push_back(p.name);
    for (const auto& n : names) {
      auto found = dv::namedPeople(c, "Tell me about " + n + ".");
      EXPECT_NE(std::find(found.begin(), found.end(), i), found.end()) << p.id << " by " << n;
    }
  }
  // Ordinary prose about practice names nobody.
  std::string prose =
      "When you sit, let the breath come and go. Notice feelings as pleasant, painful or neutral; notice "
      "the mind when it is restless or calm. Mindfulness of the body, of feeling, of mind and of principles "
      "is the path to purity. Greed, hate and delusion fade with practice. The teacher said the mind is "
      "radiant, corrupted by passing defilements. Ethics, immersion and wisdom support each other.";
  std::vector<std::string> named;
  for (size_t i : dv::namedPeople(c, prose)) named.push_back(c.people[i].id);
  EXPECT_TRUE(named.empty()) << named.at(0);
}

TEST(Content, TiesBetweenPeople) {
  const dv::Corpus& c = library();
  auto ties = dv::parseJson(dvtest::readText(std::string(DOVAREN_TEST_DIR) + "/../frontend/src/data/ties.json"));
  ASSERT_TRUE(ties);
  const dv::Json& t = *ties;
  std::vector<std::string> kinds;
  for (const auto& k : t["kinds"]) kinds.push_back(k["id"]);
  EXPECT_EQ(kinds, (std::vector<std::string>{"kin", "teaching", "companions", "support", "opposition", "meeting"}));
  auto known = [&](const dv::Json& kind) { return std::find(kinds.begin(), kinds.end(), kind.get<std::string>()) != kinds.end(); };
  std::set<std::string> withBuddha;
  for (const auto& b : t["buddha"]) {
    std::string id = b["person"];
    EXPECT_TRUE(c.personIdx.count(id)) << id;
    EXPECT_NE(id, "buddha");
    EXPECT_TRUE(known(b["kind"])) << id;
    EXPECT_TRUE(withBuddha.insert(id).second) << "twice: " << id;
  }
  // Everyone else has a tie to the Buddha.
  EXPECT_EQ(withBuddha.size(), c.people.size() - 1);
  ASSERT_FALSE(t["ties"].empty());
  std::set<std::pair<std::string, std::string>> pairs;
  for (const auto& tie : t["ties"]) {
    std::string a = tie["a"], b = tie["b"];
    EXPECT_TRUE(c.personIdx.count(a)) << a;
    EXPECT_TRUE(c.personIdx.count(b)) << b;
    EXPECT_NE(a, b);
    EXPECT_TRUE(known(tie["kind"])) << a << "-" << b;
    EXPECT_TRUE(pairs.insert(std::minmax(a, b)).second) << "twice: " << a << "-" << b;
    for (const auto& s : tie["sources"]) EXPECT_TRUE(c.suttaIdx.count(s.get<std::string>())) << s;
    EXPECT_FALSE(tie["note"].get<std::string>().empty());
  }
  for (const auto& [id, name] : t["short"].items()) EXPECT_TRUE(c.personIdx.count(id)) << id;
}

// ---- references and quotations ----

// Text reduced to what a quotation check compares: folded (case, diacritics), with every
// character that is not a letter or a digit (punctuation, the translator's curly quotes,
// dashes) turned into a space, runs of spaces made one, and a space at each end.
std::string comparable(std::string_view text) {
  std::string folded = dv::fold(text), out = " ";
  for (size_t i = 0; i < folded.size();) {
    uint32_t cp = dv::decodeUtf8(folded, i);
    if (dv::isLetter(cp) || dv::isDigit(cp)) {
      dv::appendUtf8(out, cp);
    } else if (out.back() != ' ') {
      out += ' ';
    }
  }
  if (out.back() != ' ') out += ' ';
  return out;
}

size_t words(const std::string& comparableText) {
  return static_cast<size_t>(std::count(comparableText.begin(), comparableText.end(), ' ')) - 1;
}

// Finds quotations in the discourses they cite.
class QuoteChecker {
 public:
  explicit QuoteChecker(const dv::Corpus& c) : c_(c) {}

  // True when the quotation is in the discourse: its parts between ellipses, in order.
  bool foundIn(const std::string& quote, const std::string& suttaId) {
    const std::string& hay = text(suttaId);
    std::string q = quote;
    for (const char* dots : {"...", "…"})
      for (size_t at; (at = q.find(dots)) != std::string::npos;) q.replace(at, std::strlen(dots), "\x1f");
    size_t from = 0;
    size_t start = 0;
    while (start <= q.size()) {
      size_t cut = q.find('\x1f', start);
      std::string part = comparable(q.substr(start, cut == std::string::npos ? std::string::npos : cut - start));
      if (part.size() > 1) {
        size_t at = hay.find(part, from);
        if (at == std::string::npos) return false;
        from = at + part.size() - 1;
      }
      if (cut == std::string::npos) break;
      start = cut + 1;
    }
    return true;
  }

  // The discourses (in library order, at most `limit`) that hold the quotation.
  std::vector<std::string> whereIs(const std::string& quote, size_t limit) {
    std::vector<std::string> out;
    for (const auto& s : c_.suttas)
      if (out.size() < limit && foundIn(quote, s.id)) out.push_back(s.id);
    return out;
  }

  // The discourses a text names that the library does not have, as written.
  std::vector<std::string> unresolved(const std::string& text) const {
    std::vector<std::string> out;
    re2::StringPiece input(text), m[4];
    size_t pos = 0;
    while (pos < text.size() && dv::referencePattern().Match(input, pos, text.size(), RE2::UNANCHORED, m, 4)) {
      std::string col = dv::collectionOfAbbrev(std::string(m[1])), num(m[2]), sub(m[3].data() ? std::string(m[3]) : "");
      if (dv::resolveParts(c_, col, num, sub).empty()) out.emplace_back(m[0]);
      pos = static_cast<size_t>(m[0].data() - text.data()) + m[0].size();
    }
    return out;
  }

 private:
  const std::string& text(const std::string& id) {
    auto it = texts_.find(id);
    if (it != texts_.end()) return it->second;
    std::string all;
    if (const dv::Sutta* s = c_.sutta(id))
      for (const auto& b : s->blocks) all += b.text + " ";
    return texts_[id] = comparable(all);
  }

  const dv::Corpus& c_;
  std::map<std::string, std::string> texts_;
};

// A tally of what was checked, printed so the figures can be reported.
struct Tally {
  int references = 0, quotations = 0, failures = 0;
};

// Checks one quotation against the discourses its references name; reports a failure
// with where it stands.
void checkQuote(QuoteChecker& qc, const dv::Corpus& c, const std::string& where, const std::string& quote,
                const std::string& refs, Tally& tally) {
  ++tally.quotations;
  std::vector<std::string> ids = dv::citedIn(c, refs);
  bool found = std::any_of(ids.begin(), ids.end(), [&](const std::string& id) { return qc.foundIn(quote, id); });
  if (!found) {
    ++tally.failures;
    ADD_FAILURE() << where << ": the quotation is not in " << (ids.empty() ? "any discourse (" + refs + ")" : refs)
                  << ":\n  “" << quote << "”";
  }
}

void checkReferences(QuoteChecker& qc, const std::string& where, const std::string& text, Tally& tally) {
  re2::StringPiece input(text);
  while (RE2::FindAndConsume(&input, dv::referencePattern())) ++tally.references;
  for (const auto& ref : qc.unresolved(text)) {
    ++tally.failures;
    ADD_FAILURE() << where << ": " << ref << " is not a discourse in the library";
  }
}

// The shelf, file and typeface of each guide of this release.
struct GuideEntry {
  const char *shelf, *file, *font;
};
const std::map<std::string, GuideEntry>& guideTable() {
  static const std::map<std::string, GuideEntry> t = {
      {"before-you-sit", {"practice", "Before_You_Sit.pdf", "Lora"}},
      {"meditation-guide", {"practice", "Early_Buddhist_Meditation_Guide.pdf", "Source Serif 4"}},
      {"field-guide", {"practice", "A_Field_Guide_to_Mental_States.pdf", "Source Serif 4"}},
      {"doctrine", {"theory", "early-buddhism-doctrine.pdf", "DejaVu Serif"}},
      {"open-questions", {"history", "Open-Questions-Pre-Sectarian-Buddhism.pdf", "Inter"}},
      {"fault-lines", {"history", "Doctrinal-Fault-Lines-Early-Buddhism.pdf", "Palatino Linotype"}},
      {"three-answers", {"history", "Three_Answers_to_One_Question.pdf", "Gelasio"}},
      {"ladders", {"history", "The_Ladders.pdf", "Gelasio"}},
      {"mind", {"theory", "Mind_Without_an_Owner.pdf", "DejaVu Serif"}},
      {"sources", {"history", "How_We_Know_What_the_Early_Texts_Say.pdf", "DejaVu Serif"}},
      {"awakening", {"theory", "What_Was_Realised.pdf", "DejaVu Serif"}},
      {"oldest-poems", {"history", "The_Oldest_Poems.pdf", "DejaVu Serif"}},
      {"nibbana", {"theory", "The_Fire_Gone_Out.pdf", "DejaVu Serif"}},
      {"setting", {"history", "The_Conversation_the_Buddha_Joined.pdf", "DejaVu Serif"}},
      {"knowing", {"theory", "Knowing_and_Seeing.pdf", "DejaVu Serif"}},
      {"action", {"theory", "Action_and_Its_Training.pdf", "DejaVu Serif"}},
  };
  return t;
}

std::vector<guide_builder::Guide> guideSources() {
  return guide_builder::BuildGuides(std::filesystem::path(DOVAREN_TEST_DIR) / ".." / "corpus" / "guides" / "src");
}

TEST(Content, GuidesAsBuilt) {
  const dv::Corpus& c = library();
  auto sources = guideSources();
  // The program carries exactly the guides written, in the builder's order.
  ASSERT_EQ(c.docs.size(), sources.size()) << "the build is older than the guides' sources";
  for (size_t i = 0; i < sources.size(); ++i) {
    const dv::Document& d = c.docs[i];
    EXPECT_EQ(d.id, sources[i].id);
    if (auto e = guideTable().find(d.id); e != guideTable().end()) {
      EXPECT_EQ(d.shelf, e->second.shelf) << d.id;
      EXPECT_EQ(d.file, e->second.file) << d.id;
      ASSERT_TRUE(d.font) << d.id;
      EXPECT_EQ(d.font->family, e->second.font) << d.id;
    } else {
      ADD_FAILURE() << d.id << " is not one of the library's guides";
    }
    ASSERT_GE(d.chapters.size(), 3u) << d.id;
    // Every contents entry leads to a heading with its own words.
    for (const auto& b : d.chapters[1].blocks) {
      if (b.kind != "toc") continue;
      ASSERT_TRUE(b.to) << d.id << ": " << b.text;
      ASSERT_LT(static_cast<size_t>(b.to->chapter), d.chapters.size()) << d.id << ": " << b.text;
      const auto& blocks = d.chapters[b.to->chapter].blocks;
      ASSERT_LT(static_cast<size_t>(b.to->block), blocks.size()) << d.id << ": " << b.text;
      EXPECT_EQ(blocks[b.to->block].text, b.text) << d.id;
      EXPECT_EQ(blocks[b.to->block].kind, b.level == 0 ? "h1" : "h2") << d.id << ": " << b.text;
    }
  }
}

// What the library tab and the reader are given: every guide, counted, listed, opened, and
// its original carried.
TEST(Content, EveryGuideIsListedReadableAndHasItsOriginal) {
  dvtest::TempDir dir;
  dv::App app{dv::AppOptions{dir.path(), nullptr, nullptr}};
  auto sources = guideSources();
  auto info = app.library().GetCorpusInfo();
  ASSERT_TRUE(info);
  EXPECT_EQ(info->documents, static_cast<int64_t>(sources.size()));
  auto docs = app.library().ListDocuments();
  ASSERT_TRUE(docs);
  ASSERT_EQ(docs->size(), sources.size());
  for (size_t i = 0; i < sources.size(); ++i) {
    const dv::DocMeta& m = (*docs)[i];
    EXPECT_EQ(m.id, sources[i].id);
    EXPECT_EQ(m.shelf, sources[i].shelf) << m.id;
    EXPECT_GT(m.words, 300) << m.id;
    auto d = app.library().GetDocument(m.id);
    ASSERT_TRUE(d) << m.id;
    EXPECT_EQ((*d)->chapters.size(), sources[i].record["chapters"].size()) << m.id;
    auto pdf = dv::embed::file("corpus/pdf/" + (*d)->file);
    ASSERT_TRUE(pdf) << m.id << ": no original " << (*d)->file;
    EXPECT_EQ(pdf->substr(0, 5), "%PDF-") << m.id;
  }
}

TEST(Content, GuideReferencesAndQuotations) {
  const dv::Corpus& c = library();
  QuoteChecker qc(c);
  Tally tally;
  // Block quotations with their reference lines, from the sources so a failure names the line.
  for (const auto& g : guideSources())
    for (const auto& q : g.quotations) {
      std::string where = "guide " + g.id + " (" + g.id + ".md:" + std::to_string(q.line) + ")";
      if (dv::resolve(c, q.ref).empty()) {
        ++tally.failures;
        ADD_FAILURE() << where << ": the reference line \"" << q.ref << "\" names no discourse in the library";
        continue;
      }
      checkQuote(qc, c, where, q.text, q.ref, tally);
    }
  // Every reference in the guides as built, and every quotation in running text written as
  // “words” (REF).
  static const RE2 inlineQuote(R"(“([^“”]+)”\s*\(([^()]+)\))");
  for (const auto& d : c.docs)
    for (size_t ch = 2; ch < d.chapters.size(); ++ch)
      for (const auto& b : d.chapters[ch].blocks) {
        std::string where = "guide " + d.id + ", “" + d.chapters[ch].title + "” (" + b.id + ")";
        checkReferences(qc, where, b.text, tally);
        if (b.kind == "cite" || (b.look && b.look->contains("bar"))) continue;  // block quotations, above
        re2::StringPiece input(b.text);
        std::string quote, refs;
        while (RE2::FindAndConsume(&input, inlineQuote, &quote, &refs))
          if (RE2::PartialMatch(refs, dv::referencePattern())) checkQuote(qc, c, where, quote, refs, tally);
      }
  std::cout << "[ guides ] " << c.docs.size() << " guides: " << tally.references << " references, "
            << tally.quotations << " quotations checked, " << tally.failures << " failures\n";
}

// In the lexicon and the biographies quotations stand in straight or curly double quotation
// marks, and many quoted words are glosses or translators' terms rather than quotations.
// So: words quoted and followed at once by a reference in parentheses are held to that
// reference. Other quoted words of at least three words, in a paragraph (or list item)
// that cites discourses, must be in one of them; when they are not, they fail if they are
// found in a few other discourses (the paragraph credits the wrong text) or if they are
// long (six words or more) and found nowhere. Words found in many discourses are stock
// formulas (epithets, the opening "So I have heard"), which no one text owns; shorter
// words found nowhere are glosses. Words quoted in a sentence that names a later source
// (the Vinaya, the commentaries), or found nowhere in a paragraph that names one, are that
// source's. All of these are counted. Paragraphs that cite no discourse quote commentaries
// or scholars.
// Names of the sources outside the discourses that the lexicon and the lives quote.
bool namesLaterSource(const std::string& text) {
  static const RE2 later(R"((?i)\b(vinaya|commentar|visuddhimagga|buddhaghosa|jātaka|jataka|apadāna|apadana|abhidhamma|milinda|mahāvastu|tradition))");
  return RE2::PartialMatch(text, later);
}

// The sentence of `text` around byte `at`.
std::string sentenceAt(const std::string& text, size_t at) {
  static const std::string ends[] = {". ", "? ", "! "};
  size_t a = 0, b = text.size();
  for (const auto& e : ends) {
    size_t x = text.rfind(e, at);
    if (x != std::string::npos) a = std::max(a, x + 2);
    size_t y = text.find(e, at);
    if (y != std::string::npos) b = std::min(b, y + 1);
  }
  return text.substr(a, b - a);
}

void checkEntryText(QuoteChecker& qc, const dv::Corpus& c, const std::string& where, const std::string& text,
                    Tally& tally, int& glosses, int& formulas, int& later) {
  constexpr size_t kStock = 10;  // found in this many discourses, words are a formula
  checkReferences(qc, where, text, tally);
  static const RE2 quoted(R"(["“]([^"“”]+)["”](\s*\(([^()]+)\))?)");
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    std::string para = text.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
    start = nl == std::string::npos ? text.size() : nl + 1;
    std::vector<std::string> cited = dv::citedIn(c, para);
    if (cited.empty()) continue;
    re2::StringPiece input(para);
    std::string quote, paren, refs;
    while (RE2::FindAndConsume(&input, quoted, &quote, &paren, &refs)) {
      const size_t at = static_cast<size_t>(input.data() - para.data()) - paren.size() - 1;
      if (!refs.empty() && RE2::PartialMatch(refs, dv::referencePattern())) {
        checkQuote(qc, c, where, quote, refs, tally);
        continue;
      }
      size_t n = words(comparable(quote));
      if (n < 3) continue;
      if (std::any_of(cited.begin(), cited.end(), [&](const std::string& id) { return qc.foundIn(quote, id); })) {
        ++tally.quotations;
        continue;
      }
      std::vector<std::string> found = qc.whereIs(quote, kStock);
      if (found.size() >= kStock) {
        ++formulas;
        continue;
      }
      if (namesLaterSource(sentenceAt(para, at)) || (found.empty() && namesLaterSource(para))) {
        ++later;
        continue;
      }
      std::string elsewhere = found.empty() ? "" : found[0];
      if (elsewhere.empty() && n < 6) {
        ++glosses;
        continue;
      }
      ++tally.quotations;
      ++tally.failures;
      std::string names;
      for (const auto& id : cited) names += (names.empty() ? "" : ", ") + c.sutta(id)->label;
      if (elsewhere.empty())
        ADD_FAILURE() << where << ": the quotation is in none of the discourses (" << names << "):\n  “" << quote << "”";
      else
        ADD_FAILURE() << where << ": the quotation is in " << c.sutta(elsewhere)->label << ", not in " << names
                      << ":\n  “" << quote << "”";
    }
  }
}

TEST(Content, LexiconAndBiographyQuotations) {
  const dv::Corpus& c = library();
  QuoteChecker qc(c);
  Tally terms, people;
  int glosses = 0, formulas = 0, later = 0;
  for (const auto& t : c.terms) {
    checkEntryText(qc, c, "lexicon " + t.id + " (short)", t.shortText, terms, glosses, formulas, later);
    checkEntryText(qc, c, "lexicon " + t.id + " (long)", t.longText, terms, glosses, formulas, later);
  }
  for (const auto& p : c.people) {
    checkEntryText(qc, c, "biography " + p.id + " (summary)", p.summary, people, glosses, formulas, later);
    checkEntryText(qc, c, "biography " + p.id + " (body)", p.body, people, glosses, formulas, later);
  }
  std::cout << "[ lexicon ] " << c.terms.size() << " entries: " << terms.references << " references, "
            << terms.quotations << " quotations checked, " << terms.failures << " failures\n"
            << "[ biographies ] " << c.people.size() << " people: " << people.references << " references, "
            << people.quotations << " quotations checked, " << people.failures << " failures; "
            << formulas << " stock formulas, " << later << " quotations of later sources and " << glosses
            << " glosses left unchecked\n";
}

// The checker itself, on a discourse every build has.
TEST(Content, QuotationCheckerFindsOnlyTheTranslationsWords) {
  const dv::Corpus& c = library();
  QuoteChecker qc(c);
  ASSERT_TRUE(c.sutta("sn54.2"));
  // Case, curly quotes, punctuation and an ellipsis are allowed for.
  EXPECT_TRUE(qc.foundIn("mendicants, when MINDFULNESS of breathing is developed and cultivated it's very fruitful", "sn54.2"));
  EXPECT_TRUE(qc.foundIn("Mendicants, when mindfulness of breathing … is very fruitful and beneficial.", "sn54.2"));
  // Another discourse, a changed word, words out of order, and a part of a word are not.
  EXPECT_FALSE(qc.foundIn("Mendicants, when mindfulness of breathing is developed and cultivated it’s very fruitful", "mn1"));
  EXPECT_FALSE(qc.foundIn("when mindfulness of breathing is developed and cultivated it is very fruitful", "sn54.2"));
  EXPECT_FALSE(qc.foundIn("very fruitful and beneficial … Mendicants, when mindfulness", "sn54.2"));
  EXPECT_FALSE(qc.foundIn("endicants, when", "sn54.2"));
  EXPECT_EQ(qc.unresolved("See MN 10, SN 22.59, Dhp 183 and AN 4.41, not MN 999 or SN 99.1."),
            (std::vector<std::string>{"MN 999", "SN 99.1"}));
}

}  // namespace
