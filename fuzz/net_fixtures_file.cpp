// Rules files of any bytes: what is read, written again and read back is
// the same rules.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "net/fixtures.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<QBRule> rules = QBRulesFromFile(text);
  std::vector<QBRule> again = QBRulesFromFile(QBRulesFileText(rules));
  if (again.size() != rules.size()) std::abort();
  for (size_t i = 0; i < rules.size(); ++i)
    if (again[i].match != rules[i].match || again[i].status != rules[i].status || again[i].body != rules[i].body)
      std::abort();
  return 0;
}
