#include "platform/heap.h"

#include <malloc.h>
#include <sys/mman.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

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

void adviseHugePagesForThreadHeap() {
  void* probe = std::malloc(64);
  auto at = reinterpret_cast<uintptr_t>(probe);
  std::free(probe);
  FILE* maps = std::fopen("/proc/self/maps", "re");
  if (!maps) return;
  // The mapping that holds the probe, and the reserved (inaccessible) mapping right after
  // it, which the allocator turns usable as the heap grows.
  uintptr_t from = 0, to = 0;
  char line[512];
  while (std::fgets(line, sizeof line, maps)) {
    unsigned long start = 0, end = 0;
    char perms[8] = {};
    if (std::sscanf(line, "%lx-%lx %7s", &start, &end, perms) != 3) continue;
    if (to == 0) {
      if (at >= start && at < end) from = start, to = end;
    } else {
      if (start == to && perms[0] == '-' && perms[1] == '-' && perms[2] == '-') to = end;
      break;
    }
  }
  std::fclose(maps);
  if (to > from) adviseHugePages(reinterpret_cast<void*>(from), to - from);
}

}  // namespace dv
