// QBURLProtocol: the URL protocol class through which the app's HTTP and
// HTTPS requests pass. Each request is answered by a fixture rule, refused
// offline, answered with a canned answer, or passed through to the network,
// and is recorded in the capture state.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "core/json.h"
#include "platform/object.h"

inline constexpr const char* QB_PROTOCOL_CLASS = "QBURLProtocol";
// The request property that marks a passed-through request.
inline constexpr const char* QB_PASS_PROPERTY = "quobel.pass";

// Makes the class QBURLProtocol in the runtime (once); false when the
// platform has no URL protocol base class.
bool QBURLProtocolDefine();

// The response unchanged when nothing was patched or it has no URL;
// otherwise a new HTTP response with the same URL and status and the
// patched headers.
QBObj QBPatchedResponse(const QBObj& response, int64_t patched);

// Sets the pass-through session (made at load; tests replace it, none
// standing for a session that could not be made); returns the previous one.
QBObj QBSetPassSession(QBObj session);

// For tests: called at the named stage of a request ("start" once the
// request is in the log, "complete" when its exchange ends); a throw there
// stands for a failure of the agent's own. None removes it.
void QBSetProtocolFaultForTesting(std::function<void(const std::string& stage)> fault);
