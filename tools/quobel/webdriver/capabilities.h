// The capabilities of a new session: the W3C merge of "alwaysMatch" with each "firstMatch", each
// candidate checked and matched against what this endpoint is (an app on iOS, no browser), and what the
// match asks for: the app to start, or the socket of one already running.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "webdriver/errors.h"

// The session's timeouts in milliseconds. A script timeout of none means no limit, as W3C allows.
struct QBWDTimeouts {
  std::optional<long long> script = 30000;
  long long pageLoad = 300000;
  long long implicit = 0;
};

// Reads a W3C timeouts object ({"implicit": 500}; also the older {"type": "implicit", "ms": 500}) into
// timeouts; the error ("invalid argument") when a value is no integer from 0 to 2^53-1 or a key is unknown.
std::optional<QBWDError> QBWDReadTimeouts(const nlohmann::json& value, QBWDTimeouts& timeouts);

nlohmann::json QBWDTimeoutsJson(const QBWDTimeouts& timeouts);

struct QBWDCapabilities {
  nlohmann::json matched;  // the merged capabilities that matched, as the client gave them
  // appium:app: the absolute path of the executable to start, with appium:processArguments.
  std::optional<std::string> app;
  std::vector<std::string> args;
  std::vector<std::pair<std::string, std::string>> env;
  std::optional<std::string> socket;  // quobel:socket: an app already launched with the agent
  QBWDTimeouts timeouts;
  double newCommandTimeout = 60;  // seconds a session may go without a command; 0: forever
};

// The body of "POST /session" read into the capabilities of the first candidate that matches, or the
// error: "invalid argument" for capabilities that are malformed, unknown (without a vendor prefix) or
// given in both alwaysMatch and a firstMatch; "session not created" when no candidate matches or the
// match names no app that can be started.
std::variant<QBWDCapabilities, QBWDError> QBWDProcessCapabilities(const nlohmann::json& body);
