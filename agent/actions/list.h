// The "list" command: every row of a table or collection read by scrolling
// it, as a person reads a long list, each with its place, its content and
// the ids of its actionable elements; the list is put back where it was.
#pragma once

#include <string>

#include "core/json.h"

// The reply to "list <id>", given the trimmed id. Worker thread.
QBJson QBList(const std::string& id);
