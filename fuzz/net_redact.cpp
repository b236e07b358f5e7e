// Header lists and URLs of any text through the redaction: bounds hold and
// no secret survives in what is kept.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "net/headers.h"
#include "core/text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  if (!QBValidUTF8(text)) return 0;  // platform strings are always text
  // Lines of "name\0value" make the header list.
  QBJson pairs = QBJson::array();
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    size_t nul = line.find('\0');
    if (nul == std::string::npos)
      pairs.push_back(QBJson::array({line}));  // not a pair: skipped
    else
      pairs.push_back(QBJson::array({line.substr(0, nul), line.substr(nul + 1)}));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  QBJson safe = QBSafeHeaders(pairs);
  if (safe["headers"].size() > 64 || safe["dropped"].size() > 64) std::abort();
  int64_t total = 0;
  for (const QBJson& p : safe["headers"]) {
    std::string name = p[0], value = p[1];
    total += QBUtf16Length(name) + QBUtf16Length(value);
    if (QBSecretName(name) || QBUtf16Length(value) > 1024) std::abort();
    if (value != "[redacted]" && QBSecretValue(value)) std::abort();
  }
  if (total > 8192) std::abort();
  safe.dump();

  std::string logged = QBRedactURL(text);
  if (!QBValidUTF8(logged)) std::abort();
  return 0;
}
