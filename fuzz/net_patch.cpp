// Bodies and patches of any text through the patcher: a body comes back
// only when a field was patched, as JSON, and every outcome is recorded.
// The first line is the patch's "set" object, the rest the body.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/text.h"
#include "net/fixtures.h"
#include "net/patch.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  size_t nl = text.find('\n');
  if (nl == std::string::npos) return 0;
  std::optional<QBJson> set = QBParsedJSON(text.substr(0, nl));  // as the command reads it
  if (!set || !set->is_object() || set->empty()) return 0;
  std::string body = text.substr(nl + 1);
  QBJson outcome = QBJson::object();
  std::optional<QBBytes> changed =
      applyPatches(&body, std::string("application/json"), {QBJson{{"match", "/"}, {"set", *set}}}, outcome);
  if (changed.has_value() != outcome.contains("patched")) std::abort();
  if (changed && !QBParsedJSON(*changed)) std::abort();
  outcome.dump();
  return 0;
}
