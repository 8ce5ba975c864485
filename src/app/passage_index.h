// The passage index over the whole library.
//
// The library is cut into passages ("chunks"): discourses and guide chapters by size and
// headings, one chunk per person and one per lexicon entry. An inverted index over their
// stemmed terms is built once, as the last step of reading the library, and is read-only
// afterwards, so any number of searches may share it without a lock.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/corpus.h"
#include "app/records.h"

namespace dv {

enum ChunkKind : uint8_t { kSuttaChunk = 0, kDocChunk = 1, kPersonChunk = 2, kTermChunk = 3 };

struct Chunk {
  uint8_t kind = kSuttaChunk;
  int32_t ref = 0;      // position of the discourse, guide, person or term in its list
  int32_t chapter = 0;  // guide chapter; 0 for the other kinds
  int32_t from = 0, to = 0;        // block range [from, to) within the discourse or chapter
  int32_t rowFrom = 0, rowTo = 0;  // row range of table block `from`; rowTo > 0 marks a slice
  int32_t length = 0;   // weighted token count: body tokens + 3 x heading tokens
  std::string head;     // guide chunks: the heading the chunk began under

  bool operator==(const Chunk&) const = default;
};

// A read-only view of one term's postings, in ascending chunk order.
struct PostingList {
  const int32_t* chunk = nullptr;
  const uint16_t* tf = nullptr;  // weighted term frequency, saturating at 65535
  size_t size = 0;
};

// Interned strings with dense ids; open addressing over one byte arena, because the build
// looks up every word of the library and a node-based map would dominate its time. Each
// slot carries the key's first 8 bytes, so most words are matched with one memory access.
class TermTable {
 public:
  int32_t find(std::string_view key) const;  // id, or -1
  int32_t add(std::string_view key);         // id of the key, added if new
  std::string_view key(int32_t id) const {
    return std::string_view(arena_).substr(offsets_[id], offsets_[id + 1] - offsets_[id]);
  }
  size_t size() const { return offsets_.size() - 1; }
  size_t memoryBytes() const;
  // The same keys with the same ids.
  bool operator==(const TermTable& o) const { return offsets_ == o.offsets_ && arena_ == o.arena_; }

 private:
  struct Slot {
    uint64_t head;  // the key's first 8 bytes, zero-padded
    uint32_t tag;   // hash bits above, min(length, 255) in the low byte
    int32_t id;     // -1 when empty
  };
  // The slot index to use for key: the slot holding it, or the empty slot ending its probe.
  size_t probe(std::string_view key, uint64_t head, uint32_t tag, size_t hash) const;
  void grow();
  std::string arena_;
  std::vector<uint32_t> offsets_{0};
  std::vector<Slot> slots_;  // capacity a power of two, at most half full
};

class PassageIndex {
 public:
  std::vector<Chunk> chunks;  // discourses, guides, then one per person, then one per term
  double avgLen = 0;          // mean chunk length; 0 when there are no chunks
  std::vector<std::vector<int32_t>> bySutta;  // per discourse, its chunks in block order

  PostingList postings(std::string_view term) const;
  size_t termCount() const { return terms_.size(); }
  size_t postingCount() const { return postChunk_.size(); }
  // Bytes held by the index (chunks, postings, term dictionary, name keys).
  size_t memoryBytes() const;
  // Everything equal: chunks, terms and their ids, postings, names.
  bool operator==(const PassageIndex& o) const;

  // Folded names the exact-match part of search compares against, made once here so that
  // a search does not fold four thousand titles.
  std::vector<std::string> suttaTitles, suttaPalis, personNames, termNames;

 private:
  friend class IndexBuilder;
  TermTable terms_;
  std::vector<uint32_t> postStart_;  // per term id, with one extra entry at the end
  std::vector<int32_t> postChunk_;
  std::vector<uint16_t> postTf_;
};

// Builds the index once, as the last step of reading the library; read-only afterwards.
// The work is shared by two threads.
std::shared_ptr<const PassageIndex> buildIndex(const Corpus& c);
// The same with the discourses from splitAt on indexed by the second thread; the index is
// the same whatever splitAt is.
std::shared_ptr<const PassageIndex> buildIndex(const Corpus& c, size_t splitAt);
// Number of indexed passages (chunks).
size_t passageCount(const PassageIndex& idx);

// The chunk's readable text, trimmed.
std::string chunkText(const Corpus& c, const Chunk& ch);
// The heading text indexed with the chunk at three times the weight of its body.
std::string chunkHeading(const Corpus& c, const Chunk& ch);
// The chunk as a cited passage; snippet is used except for lexicon terms, which show their
// short note.
Source source(const Corpus& c, const Chunk& ch, const std::string& snippet);

}  // namespace dv
