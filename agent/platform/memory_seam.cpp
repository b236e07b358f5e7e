#include "platform/memory_seam.h"

#include <malloc.h>

// glibc keeps freed blocks of its arenas for reuse, and after a large block
// is freed it raises its mmap threshold, so later large blocks come from the
// arenas too: without a trim their pages stay with the process.
void QBGiveBackFreeMemory() { malloc_trim(0); }
