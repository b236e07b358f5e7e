// The "action" command: one of an element's named accessibility actions,
// picked as a person using an assistive technology would pick it.
#pragma once

#include <string>

#include "core/json.h"

// The reply to "action <json>"; worker thread.
QBJson QBAction(const std::string& text);
