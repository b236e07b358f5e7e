// The seam for the process's memory: giving freed memory back to the system.
#pragma once

// Returns the allocator's free memory to the system where it can; a no-op
// on a platform whose allocator does that by itself. Never fails.
void QBGiveBackFreeMemory();
