#include "front/settle.h"

#include <atomic>

#include "core/env.h"

namespace {
std::atomic<double> gLastAction{0};
}

void QBNoteAction() { gLastAction = QBUptimeMs(); }
double QBLastActionMs() { return gLastAction; }
