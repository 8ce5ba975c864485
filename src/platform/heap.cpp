#include "platform/heap.h"

#include <malloc.h>
#include <sys/mman.h>

#include <cstdint>

namespace dv {

namespace {
constexpr int kMiB = 1 << 20;
}

HeapBurst::HeapBurst() {
  // The largest threshold glibc's own adjustment would reach; setting it fixes it there.
  mallopt(M_MMAP_THRESHOLD, 32 * kMiB);
  mallopt(M_TOP_PAD, 16 * kMiB);
  mallopt(M_TRIM_THRESHOLD, 1024 * kMiB);
}

HeapBurst::~HeapBurst() {
  // The defaults for the padding, and for the trim threshold what glibc pairs with the
  // mmap threshold (twice it); then what the burst freed goes back at once.
  mallopt(M_TOP_PAD, 128 * 1024);
  mallopt(M_TRIM_THRESHOLD, 64 * kMiB);
  malloc_trim(0);
}

void adviseHugePages(void* p, size_t bytes) {
#ifdef MADV_HUGEPAGE
  constexpr uintptr_t kHuge = uintptr_t{2} << 20;
  auto from = (reinterpret_cast<uintptr_t>(p) + kHuge - 1) & ~(kHuge - 1);
  auto to = (reinterpret_cast<uintptr_t>(p) + bytes) & ~(kHuge - 1);
  if (to > from) ::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
#endif
}

}  // namespace dv
