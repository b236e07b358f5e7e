// Text of JSON that the stand-in's exports write by hand (it links no JSON
// library).
#pragma once

#include <cstdio>
#include <string>

namespace sim {

// The string as a JSON string literal: quotes, backslashes and control
// characters escaped; other bytes (UTF-8) as they are.
inline std::string jsonQuoted(const std::string& s) {
  std::string out = "\"";
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += ch;
    }
  }
  return out + "\"";
}

}  // namespace sim
