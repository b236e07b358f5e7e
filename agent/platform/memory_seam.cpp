#include "platform/memory_seam.h"

#include <malloc.h>

#include <cstdlib>

// glibc keeps freed blocks of its arenas for reuse, and after a large block
// is freed it raises its mmap threshold, so later large blocks come from the
// arenas too: without a trim their pages stay with the process.
void QBGiveBackFreeMemory() { malloc_trim(0); }

// By default glibc raises its mmap threshold to the size of each large block
// freed (up to 32 MiB), and its trim threshold to twice that. Blocks of that
// size then come from the per-thread arenas, and the free top of a thread's
// arena, which malloc_trim does not shrink, keeps up to that much resident
// per arena: 8 MiB requests on 32 workers left 60-130 MB behind. Fixing both
// thresholds stops the raising.
void QBKeepLargeBlocksApart(size_t bytes) {
  if (std::getenv("GLIBC_TUNABLES") || std::getenv("MALLOC_MMAP_THRESHOLD_") || std::getenv("MALLOC_TRIM_THRESHOLD_"))
    return;
  mallopt(M_MMAP_THRESHOLD, int(bytes));
  mallopt(M_TRIM_THRESHOLD, int(2 * bytes));
}
