// What a person scripting against the agent wants besides one round trip: waiting until the agent is up,
// repeating a refused command, and replies that are easy to read on a terminal.
#pragma once

#include <nlohmann/json.hpp>

#include <iosfwd>
#include <string>

#include "client.h"

// What a reply means to whoever sent the command; the CLI's exit status, --retry-until-ok and the MCP
// tool results all read it from here. Only the top level counts.
enum class QBReplyVerdict {
  taken,    // anything else, lists and other values included
  refused,  // "ok": false (a boolean): the app's state may let a later try through
  failed,   // an "error" without "ok": false (an unknown command, a failed write), or work that began on a main
            // thread that did not finish in time ("running": true): trying again will not help, or may do it twice
};

template <class Json>
QBReplyVerdict QBReplyVerdictOf(const Json& reply) {
  if (!reply.is_object()) return QBReplyVerdict::taken;
  auto running = reply.find("running");
  if (running != reply.end() && running->is_boolean() && running->template get<bool>()) return QBReplyVerdict::failed;
  auto ok = reply.find("ok");
  if (ok != reply.end() && ok->is_boolean() && !ok->template get<bool>()) return QBReplyVerdict::refused;
  return reply.contains("error") ? QBReplyVerdict::failed : QBReplyVerdict::taken;
}

// Sends line like QBSendCommand and, while the agent refuses it (QBReplyVerdict::refused), sends it again
// until it is taken or retrySeconds have passed; a try that gets no reply ends the loop at once. Returns the
// last try.
QBSendResult QBSendUntilOk(const std::string& path, const std::string& line, double timeoutSeconds,
                           double retrySeconds);

// The reply indented by two blanks, in its own key order and with its numbers as parsed; with colour,
// keys, strings, numbers and the literals carry terminal colours.
std::string QBPrettyText(const nlohmann::ordered_json& reply, bool colour);

// Whether standard output is a terminal that takes colours (not when NO_COLOR is set or TERM is dumb).
bool QBColourOut();

// "quobel wait-ready": polls "ping" at path until the agent answers it with "ok": true, then prints the
// reply. Returns the exit status: 0 answered, 2 not within timeoutSeconds (a sentence on standard error).
int QBWaitReady(const std::string& path, double timeoutSeconds);

void QBWaitReadyHelp(std::ostream& out);
