// The "ping" reply: the agent's state gathered from every subsystem.
#pragma once

#include "core/json.h"

// The "ping" reply with its 18 keys.
QBJson QBPingReply();
