// The "measure" command as the dispatcher runs it on a worker thread: wait
// for a running transition and for the keyboard, then measure on the main
// thread with a 25 s limit.
#pragma once

#include <optional>

#include "core/json.h"

std::optional<QBJson> QBMeasureCommand();
