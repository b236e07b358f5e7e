// Opening the health file for one record, from any thread or a signal
// handler.
#pragma once

// A descriptor for appending one record to the health file at path, or -1.
// Only a regular file is written (created 0600 when missing): a FIFO, a
// device or a socket is refused, and the open never waits (a FIFO without a
// reader would hold the dying app there for ever). Async-signal-safe.
int QBHealthFileOpen(const char* path);
