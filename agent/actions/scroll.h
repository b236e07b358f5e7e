// The "scroll" command: the content of one scroll container moved by a
// distance in pixels (the agent clamps it to the content), or one page of a
// pager turned.
#pragma once

#include <string>

#include "core/json.h"

// The reply to "scroll [mode=page|mode=pixels] [<id>] <dx> <dy>", given the
// trimmed text after "scroll". Worker thread.
QBJson QBScrollCommand(const std::string& text);
