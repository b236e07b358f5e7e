// What a person scripting against the agent wants besides one round trip: waiting until the agent is up,
// repeating a refused command, and replies that are easy to read on a terminal.
#pragma once

#include <nlohmann/json.hpp>

#include <iosfwd>
#include <string>

#include "client.h"

// Whether a reply text is an object with "ok": false.
bool QBReplyRefused(const std::string& reply);

// Sends line like QBSendCommand and, while the agent refuses it ("ok": false), sends it again until it is
// taken or retrySeconds have passed; a try that gets no reply ends the loop at once. Returns the last try.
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
