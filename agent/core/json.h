// The agent's JSON value: keys keep their insertion order, integers stay
// exact 64-bit values, doubles print in shortest round-trip form.
#pragma once

#include <nlohmann/json.hpp>

using QBJson = nlohmann::ordered_json;

// Rounds half away from zero to the given number of decimals; a value that
// is not finite reads as 0.
double QBRound(double value, int decimals);
