// "quobel mcp": a Model Context Protocol server on standard input and output. Each tool turns its
// arguments into one agent command line, sends it on a connection of its own, and hands the agent's JSON
// reply back as text. Calls run concurrently; a cancelled one has its connection closed and no answer.
#pragma once

#include <nlohmann/json.hpp>

#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

struct QBMcpTool {
  std::string name;
  // Listed by tools/list and callable only once the agent answers its command; flip when it lands.
  bool built = false;
  std::string description;  // one line, for the model
  nlohmann::json schema;    // JSON Schema of the arguments
  // The command line for arguments that fit the schema.
  std::function<std::string(const nlohmann::json& args)> line;
  // Seconds to wait for the reply (some commands wait inside the app for as long as they are told).
  std::function<double(const nlohmann::json& args)> replyWait;
};

// Every tool, built or not, in the order tools/list gives them.
const std::vector<QBMcpTool>& QBMcpTools();

// Why value does not fit schema (one sentence naming the argument), or none when it fits. Covers the
// keywords the tool schemas use: type, properties, required, additionalProperties, enum, minLength,
// pattern (the few patterns of the table), minimum, maximum, anyOf, oneOf.
std::optional<std::string> QBMcpMisfit(const nlohmann::json& schema, const nlohmann::json& value);

// Serves the protocol until standard input ends, standard output breaks or a terminating signal comes;
// then the calls in flight are cancelled. app, when not empty, is launched first with the agent (through
// quobel launch) and ended at the close. socket empty: the default socket, or a private one when app is
// given. Returns the exit status.
int QBMcpServe(const std::string& socket, const std::vector<std::string>& app);

void QBMcpHelp(std::ostream& out);
