// How the allocator behaves while a burst of allocations runs (the library's load).
#pragma once

#include <cstddef>

namespace dv {

// While one lives, the allocator grows its heaps 16 MiB at a time, serves blocks of up to
// 32 MiB from them and keeps what is freed, so that the many allocations of a load take
// their pages a few at a time and reuse freed ones instead of faulting in fresh ones (a
// page fault costs a few microseconds, more on a virtual machine, and a load touches tens
// of thousands of pages). Its end hands the free memory back to the system. Settings are
// process-wide: make one, on the thread that runs the burst.
class HeapBurst {
 public:
  HeapBurst();
  ~HeapBurst();
  HeapBurst(const HeapBurst&) = delete;
  HeapBurst& operator=(const HeapBurst&) = delete;
};

// Asks for the 2 MiB stretches wholly inside [p, p + bytes) to be backed by huge pages
// where the system allows it, so that a large buffer written front to back takes one page
// fault per 2 MiB instead of one per 4 KiB. Only a hint: nothing changes where the system
// does not allow it. The buffer must stay mapped at least as long as it is used.
void adviseHugePages(void* p, size_t bytes);

// The same for the heap the calling thread allocates from (its arena's reserved stretch,
// which the allocator makes usable as it grows), so that the many small allocations of a
// burst fill huge pages too. Found through /proc/self/maps; nothing happens where it
// cannot be.
void adviseHugePagesForThreadHeap();

}  // namespace dv
