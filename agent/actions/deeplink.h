// The "deeplink" command: opens a URL through the system, as a link from
// another app would reach the app. Only the app's own schemes, and web links
// while the network is not wholly answered locally, are opened.
#pragma once

#include <optional>
#include <string>

#include "core/json.h"

// None when the URL may be opened; else the refusal sentence.
std::optional<std::string> QBOpenable(const std::string& url);
// The reply to "deeplink <url>"; worker thread.
QBJson QBDeeplink(const std::string& text);

// Asks the system to open the URL (queued straight to the main thread) and
// waits up to `seconds` for its completion. Worker thread.
// notAsked: the main thread did not come to the open in time, and it never
// will; noAnswer: the open was asked and the system did not complete it.
enum class QBOpenOutcome { opened, nothingOpened, noAnswer, notAsked };
QBOpenOutcome QBOpenAndWait(const std::string& url, double seconds);
