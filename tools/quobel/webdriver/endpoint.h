// The WebDriver endpoint without its HTTP: a request's method, path and body in, the W3C reply out
// (its status and its {"value": …} body). It routes to the commands, holds the sessions, and never lets
// a request's fault escape as anything but a W3C error.
#pragma once

#include <nlohmann/json.hpp>

#include <string>

#include "webdriver/session.h"

struct QBWDReply {
  int status = 200;
  nlohmann::json body;
};

class QBWDEndpoint {
 public:
  // The deepest nesting of arrays and objects a request's body may have.
  static constexpr int kMaxDepth = 64;

  // path: below the base path, beginning with "/" ("/session/…/element"). body: the request's bytes.
  QBWDReply handle(const std::string& method, const std::string& path, const std::string& body);

  // Ends the sessions idle for longer than their limit; returns how many.
  size_t endIdleSessions();
  // Refuses new sessions and ends every session (their apps too).
  void endAll();

  QBWDSessions& sessions() { return sessions_; }

 private:
  QBWDSessions sessions_;
};

// Whether the JSON text nests arrays and objects deeper than depth (strings are skipped; the text need
// not be valid JSON).
bool QBWDNestsDeeper(const std::string& text, int depth);
