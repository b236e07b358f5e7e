// The errors of W3C WebDriver: each code with the HTTP status its table gives, and the body a client
// reads ({"value": {"error", "message", "stacktrace"}}).
#pragma once

#include <nlohmann/json.hpp>

#include <string>

// One error of the table; code is its "error" string ("no such element").
struct QBWDError {
  std::string code;
  std::string message;
};

// The HTTP status of a code of the table; 500 for a code not in it.
int QBWDStatusOf(const std::string& code);

// Whether code is one of the table's.
bool QBWDKnownError(const std::string& code);

// The reply body of an error.
nlohmann::json QBWDErrorBody(const QBWDError& error);

// Shorthands for the codes the endpoint gives most.
QBWDError QBWDInvalidArgument(std::string message);
QBWDError QBWDUnknownError(std::string message);
QBWDError QBWDUnsupported(std::string message);
