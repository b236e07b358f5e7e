// The page source of the screen now, and what the element commands read from it: an element's node,
// with its tag (the XCUIElementType name) and attributes.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <variant>

#include "webdriver/errors.h"

class QBWDSession;

// The page source XML of one "dump reach" of the session's app.
std::variant<std::string, QBWDError> QBWDReadSource(QBWDSession& session);

struct QBWDSourceNode {
  std::string tag;
  std::map<std::string, std::string> attributes;
};

// The first element node of the page source whose "name" is the agent id; none when there is none or
// the text is no XML.
std::optional<QBWDSourceNode> QBWDSourceNodeOf(const std::string& pageSource, const std::string& agentId);
