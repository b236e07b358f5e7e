// Runs a command as the server does: on a worker thread, while this (main)
// thread turns the loop so the command can reach the interface.
#pragma once

#include <string>

#include "core/json.h"

namespace qbtest {

// The reply, or null when the command answered nothing within 30 s.
QBJson dispatch(const std::string& text);

}  // namespace qbtest
