// Cutting the library into chunks, building the inverted index over them, and reading a
// chunk back.
#include "app/passage_index.h"

#include <algorithm>

#include "app/tokens.h"
#include "platform/heap.h"
#include "platform/parallel.h"
#include "platform/unicode.h"

namespace dv {
namespace {

// Appends the table's rows [from, to), cells joined with " — ", one row a line.
void appendRows(std::string& out, const Block& b, size_t from, size_t to) {
  to = std::min(to, b.rows.size());
  for (size_t r = from; r < to; ++r) {
    for (size_t k = 0; k < b.rows[r].size(); ++k) {
      if (k) out += " — ";
      out += b.rows[r][k];
    }
    out += '\n';
  }
}

size_t joinedRowBytes(const std::vector<std::string>& row) {
  size_t n = 0;
  for (const auto& cell : row) n += cell.size();
  if (!row.empty()) n += (row.size() - 1) * std::string_view(" — ").size();
  return n;
}

bool isGuideHeading(const std::string& kind) { return kind == "h1" || kind == "h2" || kind == "h3"; }

// Whether a block of len bytes begins a new chunk when acc bytes are open: a heading after
// more than headingAfter bytes, any block after 1000, or one that would pass 1500.
bool startsChunk(bool heading, size_t headingAfter, size_t acc, size_t len) {
  return (heading && acc > headingAfter) || (!heading && acc >= 1000) || (acc > 0 && acc + len > 1500);
}

Chunk docChunk(size_t di, size_t ci, size_t from, size_t to) {
  Chunk ch;
  ch.kind = kDocChunk;
  ch.ref = static_cast<int32_t>(di);
  ch.chapter = static_cast<int32_t>(ci);
  ch.from = static_cast<int32_t>(from);
  ch.to = static_cast<int32_t>(to);
  return ch;
}

}  // namespace

// ---- the index ----

PostingList PassageIndex::postings(std::string_view term) const {
  int32_t id = terms_.find(term);
  if (id < 0) return {};
  uint32_t a = postStart_[id], b = postStart_[id + 1];
  return {postChunk_.data() + a, postTf_.data() + a, b - a};
}

size_t PassageIndex::memoryBytes() const {
  size_t n = sizeof(*this) + chunks.capacity() * sizeof(Chunk);
  for (const auto& ch : chunks)
    if (ch.head.capacity() > 15) n += ch.head.capacity() + 1;  // beyond the inline buffer
  for (const auto& list : bySutta) n += sizeof(list) + list.capacity() * sizeof(int32_t);
  n += terms_.memoryBytes() + postStart_.capacity() * sizeof(uint32_t) +
       postChunk_.capacity() * sizeof(int32_t) + postTf_.capacity() * sizeof(uint16_t);
  for (const auto* names : {&suttaTitles, &suttaPalis, &personNames, &termNames})
    for (const auto& s : *names) n += sizeof(s) + (s.capacity() > 15 ? s.capacity() + 1 : 0);
  return n;
}

bool PassageIndex::operator==(const PassageIndex& o) const {
  return chunks == o.chunks && avgLen == o.avgLen && bySutta == o.bySutta && suttaTitles == o.suttaTitles &&
         suttaPalis == o.suttaPalis && personNames == o.personNames && termNames == o.termNames &&
         terms_ == o.terms_ && postStart_ == o.postStart_ && postChunk_ == o.postChunk_ && postTf_ == o.postTf_;
}

size_t passageCount(const PassageIndex& idx) { return idx.chunks.size(); }

namespace {

// What one stretch of the library adds to the index, numbered on its own: its chunks from
// 0, its terms from 0 in the order they first occur in it, its postings in chunk order.
struct IndexPart {
  std::vector<Chunk> chunks;
  TermTable terms;
  std::vector<uint32_t> perTerm;  // postings per term
  std::vector<int32_t> postTerm, postChunk;
  std::vector<uint16_t> postTf;
  uint64_t totalLength = 0;
};

// One pass over a stretch of the library. Each word is looked up once in a cache of raw
// folded words (which remembers its stem, or that it is a stop word), so stemming and the
// stop-word test run once per distinct word. Postings are gathered in chunk order into flat
// arrays, grouped by term when the parts are joined: no sorting, no per-term allocations.
class PartBuilder {
 public:
  PartBuilder(const Corpus& c, IndexPart* part) : c_(c), part_(*part) {}

  void suttas(size_t from, size_t to) {
    for (size_t s = from; s < to; ++s) cutSutta(s);
  }

  // The guides, the people and the lexicon, which follow the discourses.
  void rest() {
    for (size_t d = 0; d < c_.docs.size(); ++d)
      for (size_t ch = 0; ch < c_.docs[d].chapters.size(); ++ch) cutChapter(d, ch);
    for (size_t p = 0; p < c_.people.size(); ++p) addPerson(p);
    for (size_t t = 0; t < c_.terms.size(); ++t) addTerm(t);
  }

 private:
  int32_t termOf(std::string_view word) {
    int32_t raw = raw_.find(word);
    if (raw >= 0) return rawTerm_[raw];
    int32_t term = -1;
    if (!isStopWord(word)) {
      stemmed_.assign(word);
      stemInPlace(stemmed_);
      size_t before = part_.terms.size();
      term = part_.terms.add(stemmed_);
      if (part_.terms.size() > before) {
        open_.push_back({-1, 0});
        part_.perTerm.push_back(0);
      }
    }
    raw_.add(word);
    rawTerm_.push_back(term);
    return term;
  }

  // Counts the text's tokens, each at the given weight, into the chunk being built.
  void addText(std::string_view text, uint32_t weight) {
    const int32_t open = static_cast<int32_t>(part_.chunks.size());
    forEachWord(text, word_, [&](std::string_view w, size_t chars) {
      if (chars < 2) return;
      int32_t t = termOf(w);
      if (t < 0) return;
      Tally& tally = open_[t];
      if (tally.chunk != open) {
        tally = {open, 0};
        distinct_.push_back(t);
      }
      tally.count += weight;
      length_ += weight;
    });
  }

  // Appends the chunk, whose body and heading have been counted, and its postings.
  void emit(Chunk ch) {
    const int32_t id = static_cast<int32_t>(part_.chunks.size());
    ch.length = static_cast<int32_t>(length_);
    part_.totalLength += length_;
    for (int32_t t : distinct_) {
      part_.postTerm.push_back(t);
      part_.postChunk.push_back(id);
      part_.postTf.push_back(static_cast<uint16_t>(std::min<uint32_t>(open_[t].count, 65535)));
      ++part_.perTerm[t];
    }
    distinct_.clear();
    length_ = 0;
    part_.chunks.push_back(std::move(ch));
  }

  void cutSutta(size_t si) {
    const Sutta& s = c_.suttas[si];
    size_t start = 0, acc = 0;
    bool added = false;
    auto close = [&](size_t to) {
      if (!added) return;
      if (start == 0) {
        addText(s.title, 3);
        addText(s.pali, 3);
      }
      Chunk ch;
      ch.kind = kSuttaChunk;
      ch.ref = static_cast<int32_t>(si);
      ch.from = static_cast<int32_t>(start);
      ch.to = static_cast<int32_t>(to);
      emit(std::move(ch));
    };
    for (size_t bi = 0; bi < s.blocks.size(); ++bi) {
      const Block& b = s.blocks[bi];
      if (startsChunk(b.kind == "h2" || b.kind == "h3", 300, acc, b.text.size())) {
        close(bi);
        start = bi;
        acc = 0;
        added = false;
      }
      addText(b.text, 1);
      acc += b.text.size();
      added = true;
    }
    close(s.blocks.size());
  }

  void cutChapter(size_t di, size_t ci) {
    const DocChapter& chapter = c_.docs[di].chapters[ci];
    std::string current, own;  // the heading in force, and the open chunk's heading
    size_t start = 0, acc = 0;
    bool added = false;
    auto close = [&](size_t to) {
      if (!added) return;
      addText(chapter.title, 3);
      addText(own, 3);
      Chunk ch = docChunk(di, ci, start, to);
      ch.head = own;
      emit(std::move(ch));
    };
    for (size_t bi = 0; bi < chapter.blocks.size(); ++bi) {
      const Block& b = chapter.blocks[bi];
      if (b.kind == "toc") continue;  // contents entries are navigation, not text
      bool heading = isGuideHeading(b.kind);
      bool big = b.kind == "table" && b.rows.size() > 8 && b.text.size() > 1500;
      if (big || startsChunk(heading, 250, acc, b.text.size())) {
        close(bi);
        start = bi + (big ? 1 : 0);
        acc = 0;
        added = false;
      }
      if (heading) current = b.text;
      if (acc == 0) own = current;
      if (big) {
        sliceTable(docChunk(di, ci, bi, bi + 1), chapter, b, current);
        continue;
      }
      addText(b.text, 1);
      acc += b.text.size();
      added = true;
    }
    close(chapter.blocks.size());
  }

  // A large table is indexed as slices of about 800 bytes of rows, so that one table does
  // not swamp a chunk and a hit can point at the rows that matched.
  void sliceTable(Chunk proto, const DocChapter& chapter, const Block& b, const std::string& head) {
    size_t total = 0, first = 0;
    for (size_t r = 0; r < b.rows.size(); ++r) {
      for (const auto& cell : b.rows[r]) addText(cell, 1);
      total += joinedRowBytes(b.rows[r]);
      if (total >= 800 || r + 1 == b.rows.size()) {
        addText(chapter.title, 3);
        Chunk ch = proto;
        ch.rowFrom = static_cast<int32_t>(first);
        ch.rowTo = static_cast<int32_t>(r + 1);
        ch.head = head;
        emit(std::move(ch));
        total = 0;
        first = r + 1;
      }
    }
  }

  void addPerson(size_t pi) {
    const Person& p = c_.people[pi];
    addText(p.role, 1);
    addText(p.summary, 1);
    addText(p.body, 1);
    addText(p.name, 3);
    for (const auto& a : p.aka) addText(a, 3);
    Chunk ch;
    ch.kind = kPersonChunk;
    ch.ref = static_cast<int32_t>(pi);
    emit(std::move(ch));
  }

  void addTerm(size_t ti) {
    const Term& t = c_.terms[ti];
    addText(t.shortText, 1);
    addText(t.longText, 1);
    addText(t.term, 3);
    addText(t.gloss, 3);
    for (const auto& m : t.match) addText(m, 3);
    Chunk ch;
    ch.kind = kTermChunk;
    ch.ref = static_cast<int32_t>(ti);
    emit(std::move(ch));
  }

  const Corpus& c_;
  IndexPart& part_;
  TermTable raw_;                 // raw folded word -> position in rawTerm_
  std::vector<int32_t> rawTerm_;  // its term id, or -1 for a stop word
  std::vector<char> word_;
  std::string stemmed_;
  struct Tally {
    int32_t chunk;   // the chunk the count belongs to (a stale one counts as zero)
    uint32_t count;  // weighted occurrences in that chunk
  };
  std::vector<Tally> open_;        // per term
  std::vector<int32_t> distinct_;  // terms of the chunk being built, in first-seen order
  uint64_t length_ = 0;
};

// The bytes of text a discourse gives the index, a measure of the work it takes.
size_t suttaBytes(const Sutta& s) {
  size_t n = s.title.size() + s.pali.size() + 1;
  for (const auto& b : s.blocks) n += b.text.size();
  return n;
}

size_t restBytes(const Corpus& c) {
  size_t n = 0;
  for (const auto& d : c.docs)
    for (const auto& ch : d.chapters)
      for (const auto& b : ch.blocks) {
        n += b.text.size();
        if (b.kind == "table")
          for (const auto& row : b.rows) n += joinedRowBytes(row);
      }
  for (const auto& p : c.people) n += p.summary.size() + p.body.size() + p.role.size();
  for (const auto& t : c.terms) n += t.shortText.size() + t.longText.size();
  return n;
}

}  // namespace

// Joins the parts, in library order, into the index. A term's id is its place among the
// library's terms by first occurrence, so the terms of each part are added in their own
// order after those of the parts before it: the ids come out as one pass over the whole
// library would give them. Postings are grouped by term with one counting pass, part after
// part, so each term's list stays in chunk order.
class IndexBuilder {
 public:
  IndexBuilder(const Corpus& c, PassageIndex* idx) : c_(c), idx_(*idx) {}

  void join(std::vector<IndexPart>& parts) {
    size_t chunkCount = 0;
    for (const auto& p : parts) chunkCount += p.chunks.size();
    idx_.chunks.reserve(chunkCount);
    idx_.bySutta.resize(c_.suttas.size());
    std::vector<std::vector<int32_t>> termIds(parts.size());
    std::vector<int32_t> firstChunk(parts.size());
    uint64_t totalLength = 0;
    for (size_t k = 0; k < parts.size(); ++k) {
      IndexPart& part = parts[k];
      firstChunk[k] = static_cast<int32_t>(idx_.chunks.size());
      for (auto& ch : part.chunks) {
        if (ch.kind == kSuttaChunk) idx_.bySutta[ch.ref].push_back(static_cast<int32_t>(idx_.chunks.size()));
        idx_.chunks.push_back(std::move(ch));
      }
      totalLength += part.totalLength;
      if (k == 0) {
        idx_.terms_ = std::move(part.terms);  // the first part's ids are the library's
        continue;
      }
      termIds[k].resize(part.terms.size());
      for (size_t t = 0; t < part.terms.size(); ++t)
        termIds[k][t] = idx_.terms_.add(part.terms.key(static_cast<int32_t>(t)));
    }
    if (!idx_.chunks.empty()) idx_.avgLen = static_cast<double>(totalLength) / idx_.chunks.size();

    const size_t terms = idx_.terms_.size();
    std::vector<uint32_t> perTerm(terms, 0);
    for (size_t k = 0; k < parts.size(); ++k)
      for (size_t t = 0; t < parts[k].perTerm.size(); ++t) perTerm[k == 0 ? t : termIds[k][t]] += parts[k].perTerm[t];
    idx_.postStart_.assign(terms + 1, 0);
    for (size_t t = 0; t < terms; ++t) idx_.postStart_[t + 1] = idx_.postStart_[t] + perTerm[t];
    idx_.postChunk_.resize(idx_.postStart_[terms]);
    idx_.postTf_.resize(idx_.postStart_[terms]);
    std::vector<uint32_t>& next = perTerm;  // reused: where each term's next posting goes
    std::copy(idx_.postStart_.begin(), idx_.postStart_.end() - 1, next.begin());
    for (size_t k = 0; k < parts.size(); ++k) {
      const IndexPart& part = parts[k];
      const int32_t* ids = k == 0 ? nullptr : termIds[k].data();
      for (size_t i = 0; i < part.postTerm.size(); ++i) {  // stable: chunk order is kept per term
        int32_t t = ids ? ids[part.postTerm[i]] : part.postTerm[i];
        uint32_t at = next[t]++;
        idx_.postChunk_[at] = firstChunk[k] + part.postChunk[i];
        idx_.postTf_[at] = part.postTf[i];
      }
    }
  }

  void foldNames() {
    for (const auto& s : c_.suttas) {
      idx_.suttaTitles.push_back(fold(s.title));
      idx_.suttaPalis.push_back(fold(s.pali));
    }
    for (const auto& p : c_.people) {
      std::string names = p.name;
      for (const auto& a : p.aka) names += " " + a;
      idx_.personNames.push_back(fold(names));
    }
    for (const auto& t : c_.terms) idx_.termNames.push_back(fold(t.term + " " + t.gloss));
  }

 private:
  const Corpus& c_;
  PassageIndex& idx_;
};

std::shared_ptr<const PassageIndex> buildIndex(const Corpus& c, size_t splitAt) {
  splitAt = std::min(splitAt, c.suttas.size());
  auto idx = std::make_shared<PassageIndex>();
  IndexBuilder builder(c, idx.get());
  // Parts: the discourses before splitAt, those from it, the rest of the library. This
  // thread indexes the first and the last, the other thread the middle one and the folded
  // names, which no part reads.
  std::vector<IndexPart> parts(3);
  beside(
      [&] {
        adviseHugePagesForThreadHeap();
        PartBuilder(c, &parts[1]).suttas(splitAt, c.suttas.size());
        builder.foldNames();
      },
      [&] {
        PartBuilder(c, &parts[0]).suttas(0, splitAt);
        PartBuilder(c, &parts[2]).rest();
      });
  builder.join(parts);
  return idx;
}

std::shared_ptr<const PassageIndex> buildIndex(const Corpus& c) {
  // The split that gives this thread three fifths of the text (the rest of the library and
  // the discourses up to it) and the other the discourses after it: the other thread also
  // folds the names, and starts later.
  size_t rest = restBytes(c), total = rest;
  std::vector<size_t> sizes(c.suttas.size());
  for (size_t i = 0; i < c.suttas.size(); ++i) total += sizes[i] = suttaBytes(c.suttas[i]);
  size_t splitAt = 0, mine = rest;
  while (splitAt < sizes.size() && 5 * (mine + sizes[splitAt]) <= 3 * total) mine += sizes[splitAt++];
  return buildIndex(c, splitAt);
}

// ---- reading a chunk back ----

namespace {

// Appends the text of blocks [from, to), tables as their rows when rowsForTables.
void appendBlocks(std::string& out, const std::vector<Block>& bs, size_t from, size_t to, bool rowsForTables) {
  to = std::min(to, bs.size());
  for (size_t i = from; i < to; ++i) {
    const Block& b = bs[i];
    if (rowsForTables && b.kind == "table" && !b.rows.empty()) {
      appendRows(out, b, 0, b.rows.size());
      out += '\n';
    } else {
      out += b.text;
      out += "\n\n";
    }
  }
}

// A guide chunk's text: its blocks, or the rows of the table slice it is.
void appendDocChunk(std::string& out, const Corpus& c, const Chunk& ch) {
  if (static_cast<size_t>(ch.ref) >= c.docs.size()) return;
  const auto& chapters = c.docs[ch.ref].chapters;
  if (static_cast<size_t>(ch.chapter) >= chapters.size()) return;
  const auto& bs = chapters[ch.chapter].blocks;
  if (ch.rowTo == 0)
    appendBlocks(out, bs, ch.from, ch.to, true);
  else if (static_cast<size_t>(ch.from) < bs.size())
    appendRows(out, bs[ch.from], ch.rowFrom, ch.rowTo);
}

}  // namespace

std::string chunkText(const Corpus& c, const Chunk& ch) {
  std::string out;
  const size_t ref = static_cast<size_t>(ch.ref);
  switch (ch.kind) {
    case kSuttaChunk:
      if (ref < c.suttas.size()) appendBlocks(out, c.suttas[ref].blocks, ch.from, ch.to, false);
      break;
    case kDocChunk:
      appendDocChunk(out, c, ch);
      break;
    case kPersonChunk:
      if (ref < c.people.size()) out = c.people[ref].summary + "\n\n" + c.people[ref].body;
      break;
    case kTermChunk:
      if (ref < c.terms.size()) out = c.terms[ref].shortText + "\n\n" + c.terms[ref].longText;
      break;
  }
  return std::string(trimSpace(out));
}

std::string chunkHeading(const Corpus& c, const Chunk& ch) {
  switch (ch.kind) {
    case kSuttaChunk: {
      const Sutta& s = c.suttas[ch.ref];
      return ch.from == 0 ? s.title + " " + s.pali : "";
    }
    case kDocChunk: {
      const std::string& title = c.docs[ch.ref].chapters[ch.chapter].title;
      return ch.rowTo > 0 ? title : title + " " + ch.head;
    }
    case kPersonChunk: {
      const Person& p = c.people[ch.ref];
      std::string h = p.name;
      for (const auto& a : p.aka) h += " " + a;
      return h;
    }
    default: {
      const Term& t = c.terms[ch.ref];
      std::string h = t.term + " " + t.gloss;
      for (const auto& m : t.match) h += " " + m;
      return h;
    }
  }
}

Source source(const Corpus& c, const Chunk& ch, const std::string& snippet) {
  switch (ch.kind) {
    case kSuttaChunk: {
      const Sutta& x = c.suttas[ch.ref];
      return Source{"sutta", x.id, x.label, x.title, 0, ch.from, snippet};
    }
    case kDocChunk: {
      const Document& d = c.docs[ch.ref];
      const std::string& chapter = d.chapters[ch.chapter].title;
      std::string title = chapter;
      if (!ch.head.empty() && ch.head != chapter) title += " › " + ch.head;
      return Source{"doc", d.id, d.title, title, ch.chapter, ch.from, snippet};
    }
    case kTermChunk: {
      const Term& t = c.terms[ch.ref];
      return Source{"term", t.id, t.term, t.gloss, 0, 0, t.shortText};
    }
    default: {
      const Person& p = c.people[ch.ref];
      return Source{"person", p.id, p.name, p.role, 0, 0, snippet};
    }
  }
}

}  // namespace dv
