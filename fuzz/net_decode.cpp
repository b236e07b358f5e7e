// Bodies of any bytes, content types and encodings through the side-record
// builder and the decoders: a record that is valid JSON, never a crash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "net/body.h"
#include "core/text.h"

namespace {

const char* kEncodings[] = {nullptr, "gzip", "x-gzip", "deflate", "br", "identity", "zstd", "gzip, br", " GZip "};
const char* kTypes[] = {nullptr, "application/json", "image/png", "text/plain; charset=utf-8", "application/octet-stream"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const char* encoding = kEncodings[data[0] % (sizeof kEncodings / sizeof *kEncodings)];
  const char* type = kTypes[data[1] % (sizeof kTypes / sizeof *kTypes)];
  QBBytes body(reinterpret_cast<const char*>(data + 2), size - 2);
  QBJson side = QBBodySide(type ? std::optional<std::string>(type) : std::nullopt, body,
                           encoding ? std::optional<std::string>(encoding) : std::nullopt);
  int shown = int(side.contains("skipped")) + int(side.contains("text")) + int(side.contains("raw_b64"));
  if (shown > 1 || side["size"] != body.size()) std::abort();
  if (side.contains("text") && !QBValidUTF8(side["text"].get<std::string>())) std::abort();
  side.dump();  // throws (and so fails) on text that is not UTF-8

  bool tooLarge = false;
  auto inflated = QBInflate(body, 4096, tooLarge);
  if (inflated && (tooLarge || inflated->size() > 4096)) std::abort();
  return 0;
}
