// What an agent's reply means to a WebDriver client: taken, or refused with the W3C error that fits the
// agent's sentence (its message is the sentence itself).
#pragma once

#include <nlohmann/json.hpp>

#include <optional>

#include "webdriver/errors.h"

// What was asked of the agent, for the errors that depend on it.
enum class QBWDAsked {
  element,  // something done to an element the client holds: an id that no longer resolves is stale
  gesture,  // a touch at a place: a finger that would leave the screen is out of bounds
  other,
};

// None when the agent took the command (neither "ok": false nor an "error"); else the error:
//   "covered: …"                            element click intercepted
//   "not on screen: …", "… is disabled …",
//   a scroll container, no editable node     element not interactable
//   "no element matches …"                   stale element reference (element), no such element (else)
//   "off screen: …" (a drag)                  move target out of bounds
//   anything else                            unknown error
std::optional<QBWDError> QBWDRefusal(const nlohmann::json& reply, QBWDAsked asked);
