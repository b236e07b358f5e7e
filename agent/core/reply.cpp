/*
 * Builds reply objects and their sentences; QBUnsupported fills its sentence through QBFormat,
 * with the command shortened by QBQuoted.
 */
#include "core/reply.h"

#include "core/text.h"

QBJson QBReply(bool ok, const std::optional<std::string>& error) {
  QBJson r = {{"ok", ok}};
  if (error) r["error"] = *error;
  return r;
}

std::string QBFormat(const std::string& pattern, std::initializer_list<std::string> values) {
  std::string out;
  auto next = values.begin();
  for (size_t i = 0; i < pattern.size();) {
    size_t len = 0;
    // Once the values run out, leftover placeholders are copied as plain text.
    if (pattern[i] == '%' && next != values.end())
      for (std::string_view ph : {"%@", "%.0f", "%d"})
        if (pattern.compare(i, ph.size(), ph) == 0) {
          len = ph.size();
          break;
        }
    if (len) {
      // Inserted text is not scanned again: "%@ %d" with "a%d" and "1" gives "a%d 1".
      out += *next++;
      i += len;
    } else {
      out += pattern[i++];
    }
  }
  return out;
}

std::string QBQuoted(std::string_view text) { return QBCutText(text, QB_QUOTED_MAX); }

QBJson QBUnsupported(const std::string& command, const std::string& hint) {
  // Values must follow the placeholders' order: command, protocol number, hint. The hint is not
  // cut.
  return {{"ok", false},
          {"unsupported", command},
          {"error", QBFormat("unsupported: `%@` is not available in this agent (iOS protocol %d): %@",
                             {QBQuoted(command), std::to_string(QB_PROTOCOL), hint})}};
}
