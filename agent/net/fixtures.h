// The "fixture" command: fixture rules, response patches, the request log,
// captured bodies and fields, hosts, and recording of real exchanges; and
// the files in which rules, patches and the recording switch survive a
// restart of the app.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "net/capture.h"

// The reply to "fixture" followed by arg (the text after the word, as it
// came). Runs under gNet; any thread.
QBJson QBFixtureCommand(const std::string& arg);

// Loads the rules file, the environment's fixture file (QUOBEL_FIXTURES),
// the patch file and the recording switch into the capture state. Called
// once at load, before the protocol is registered.
void QBFixturesLoad();

// --- pieces of the command, for tests ---
// Blank-separated words; with max > 0 the (max)th word is the rest of the
// text from its start to the end.
std::vector<std::string> QBFixtureWords(const std::string& text, size_t max);
// Parses JSON text, a bare scalar allowed; none when it does not parse.
// Every number keeps the text it was written with (QBParseJSONExact).
std::optional<QBJson> QBParsedJSON(const std::string& text);
// Compact JSON text of the value, numbers as they were written; "null" for
// none or when it cannot be written.
std::string QBJsonText(const std::optional<QBJson>& value);
// The status a rule answers with: an HTTP status (100 to 599), else 200.
int64_t QBRuleStatus(int64_t status);

// The rules file's text for the given rules (those from the environment are
// left out): a marker line, then one rule per line with tab, newline and
// backslash escaped.
std::string QBRulesFileText(const std::vector<QBRule>& rules);
// The rules a rules file holds; a file without the marker is read as
// written, without escapes.
std::vector<QBRule> QBRulesFromFile(const std::string& text);
