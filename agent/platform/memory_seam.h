// The seam for the process's memory: giving freed memory back to the system.
#pragma once

#include <cstddef>

// Returns the allocator's free memory to the system where it can; a no-op
// on a platform whose allocator does that by itself. Never fails.
void QBGiveBackFreeMemory();

// Makes blocks of at least `bytes` mappings of their own, returned to the
// system when freed, and bounds the free memory each thread's pool keeps;
// a no-op where the allocator needs no such setting, or where the user has
// tuned it already. Never fails.
void QBKeepLargeBlocksApart(size_t bytes);
