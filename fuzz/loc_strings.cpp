// Arbitrary bytes through the strings-file reader, as a table file of an app
// could hold them. A table that reads must be valid UTF-8 and read back the
// same after being written out again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>

#include "loc/strings_file.h"
#include "core/text.h"

namespace {

std::string quoted(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto table = QBParseStringsFile(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!table) return 0;
  // A leading comment keeps the first two bytes non-zero, so the text reads as UTF-8.
  std::string text = "// again\n";
  for (const auto& [key, value] : *table) {
    if (!QBValidUTF8(key) || !QBValidUTF8(value)) std::abort();
    text += quoted(key) + " = " + quoted(value) + ";\n";
  }
  auto again = QBParseStringsFile(text);
  if (!again || *again != *table) std::abort();
  return 0;
}
