// The health monitor: with QUOBEL_HEALTH_FILE set, one JSON line per event a
// driver needs to explain a failed run: an exception of the app no one caught
// (on any thread), the fatal signal the process dies of (with the runtime's
// message when it left one), a main-thread freeze and its end.
#pragma once

#include <string>
#include <vector>

#include "core/json.h"

// Installs the exception and fatal-signal handlers and starts the watchdog;
// nothing without a health file. Called once at load.
void QBHealthInstall();

// Appends the object as one compact line to the health file; nothing when
// there is no health file or it cannot be opened.
void QBHealthAppend(const QBJson& record);

// One line per frame of a freeze record, "%-3d %-32s %s": the frame
// number, the image's file name (or "???") and the symbol and offset, else
// the image's base and offset, else the bare address. Frame 0 is looked up
// at its address, the others one byte before it (the calling instruction).
std::vector<std::string> QBStackLines(const std::vector<uintptr_t>& addresses);
