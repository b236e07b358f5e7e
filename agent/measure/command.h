// The "measure" command as the dispatcher runs it on a worker thread: wait
// for a running transition (3 s) and for the keyboard to rest (1.5 s), then
// measure on the main thread with a 25 s limit, marked busy while it runs.
#pragma once

#include <optional>

#include "core/json.h"

std::optional<QBJson> QBMeasureCommand();
