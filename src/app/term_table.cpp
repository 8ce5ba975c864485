// The interned-string table of the passage index.
#include <algorithm>
#include <cstring>

#include "app/passage_index.h"

namespace dv {

namespace {

// Up to 8 bytes of p, little-endian, zero-padded.
uint64_t load8(const char* p, size_t n) {
  uint64_t v = 0;
  if (n >= 8) {
    memcpy(&v, p, 8);
    return v;
  }
  for (size_t i = 0; i < n; ++i) v |= static_cast<uint64_t>(static_cast<unsigned char>(p[i])) << (8 * i);
  return v;
}

// A multiply-xorshift hash, eight bytes a step: words are short, so most take one step.
uint64_t hashKey(std::string_view k, uint64_t head) {
  uint64_t h = (k.size() + 1) * 0x9E3779B97F4A7C15ull;
  h = (h ^ head) * 0xFF51AFD7ED558CCDull;
  for (size_t i = 8; i < k.size(); i += 8) {
    h ^= h >> 29;
    h = (h ^ load8(k.data() + i, std::min<size_t>(8, k.size() - i))) * 0xC4CEB9FE1A85EC53ull;
  }
  return h ^ (h >> 32);
}

uint32_t tagOf(uint64_t hash, size_t len) {
  return (static_cast<uint32_t>(hash >> 32) & 0xFFFFFF00u) | static_cast<uint32_t>(std::min<size_t>(len, 255));
}

}  // namespace

size_t TermTable::probe(std::string_view k, uint64_t head, uint32_t tag, size_t hash) const {
  const size_t mask = slots_.size() - 1;
  for (size_t i = hash & mask;; i = (i + 1) & mask) {
    const Slot& s = slots_[i];
    if (s.id < 0) return i;
    if (s.tag != tag || s.head != head) continue;
    if (k.size() <= 8) return i;  // head and length say it all
    std::string_view stored = key(s.id);
    if (stored.size() == k.size() && memcmp(stored.data() + 8, k.data() + 8, k.size() - 8) == 0) return i;
  }
}

int32_t TermTable::find(std::string_view k) const {
  if (slots_.empty()) return -1;
  uint64_t head = load8(k.data(), k.size()), h = hashKey(k, head);
  return slots_[probe(k, head, tagOf(h, k.size()), h)].id;
}

int32_t TermTable::add(std::string_view k) {
  if ((size() + 1) * 2 > slots_.size()) grow();
  uint64_t head = load8(k.data(), k.size()), h = hashKey(k, head);
  uint32_t tag = tagOf(h, k.size());
  Slot& s = slots_[probe(k, head, tag, h)];
  if (s.id >= 0) return s.id;
  int32_t id = static_cast<int32_t>(size());
  arena_.append(k);
  offsets_.push_back(static_cast<uint32_t>(arena_.size()));
  s = {head, tag, id};
  return id;
}

void TermTable::grow() {
  // Rehashing needs the full hash, so the keys are hashed again (only on growth).
  std::vector<Slot> slots(std::max<size_t>(64, slots_.size() * 2), Slot{0, 0, -1});
  slots_.swap(slots);
  const size_t mask = slots_.size() - 1;
  for (int32_t id = 0; id < static_cast<int32_t>(size()); ++id) {
    std::string_view k = key(id);
    uint64_t head = load8(k.data(), k.size()), h = hashKey(k, head);
    size_t i = h & mask;
    while (slots_[i].id >= 0) i = (i + 1) & mask;
    slots_[i] = {head, tagOf(h, k.size()), id};
  }
}

size_t TermTable::memoryBytes() const {
  return arena_.capacity() + offsets_.capacity() * sizeof(uint32_t) + slots_.capacity() * sizeof(Slot);
}

}  // namespace dv
