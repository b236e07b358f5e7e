/*
 * Keeps the table that ties each error code to its HTTP status and builds error replies from it.
 * Status and membership queries both go through rowOf, so a code added to the table is known to
 * both at once. The body builder does not consult the table and writes whatever code it is given.
 */
#include "webdriver/errors.h"

#include <string_view>

namespace {

struct Row {
  std::string_view code;
  int status;
};

constexpr Row kTable[] = {
    {"element click intercepted", 400},
    {"element not interactable", 400},
    {"insecure certificate", 400},
    {"invalid argument", 400},
    {"invalid cookie domain", 400},
    {"invalid element state", 400},
    {"invalid selector", 400},
    {"invalid session id", 404},
    {"javascript error", 500},
    {"move target out of bounds", 500},
    {"no such alert", 404},
    {"no such cookie", 404},
    {"no such element", 404},
    {"no such frame", 404},
    {"no such window", 404},
    {"no such shadow root", 404},
    {"script timeout", 500},
    {"session not created", 500},
    {"stale element reference", 404},
    {"detached shadow root", 404},
    {"timeout", 500},
    {"unable to set cookie", 500},
    {"unable to capture screen", 500},
    {"unexpected alert open", 500},
    {"unknown command", 404},
    {"unknown error", 500},
    {"unknown method", 405},
    {"unsupported operation", 500},
};

// Compares whole codes exactly, case included; null means the code has no row.
const Row* rowOf(std::string_view code) {
  for (const Row& r : kTable)
    if (r.code == code) return &r;
  return nullptr;
}

}  // namespace

int QBWDStatusOf(const std::string& code) {
  const Row* r = rowOf(code);
  // "no such element" gives 404; a misspelt code is not reported, it just gets 500.
  return r ? r->status : 500;
}

bool QBWDKnownError(const std::string& code) { return rowOf(code) != nullptr; }

nlohmann::json QBWDErrorBody(const QBWDError& error) {
  // The stacktrace is left empty but stays present, so the body has the same three keys for each
  // error.
  return {{"value", {{"error", error.code}, {"message", error.message}, {"stacktrace", ""}}}};
}

QBWDError QBWDInvalidArgument(std::string message) { return {"invalid argument", std::move(message)}; }
QBWDError QBWDUnknownError(std::string message) { return {"unknown error", std::move(message)}; }
QBWDError QBWDUnsupported(std::string message) { return {"unsupported operation", std::move(message)}; }
