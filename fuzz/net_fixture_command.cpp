// Command lines of any text through the "fixture" command: one JSON reply
// object every time, also for deep or long JSON (run with a large -max_len).
// Files go to memory so that the run stays fast.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>

#include "net/capture.h"
#include "net/files.h"
#include "net/fixtures.h"
#include "core/text.h"

namespace {

std::map<std::string, std::string>& files() {
  static auto* f = new std::map<std::string, std::string>();
  return *f;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setenv("QUOBEL_SIM_HOME", "/tmp/quobel-fuzz-home", 1);
  QBSetNetFileOpsForTesting(QBNetFileOps{
      [](const std::string& path, const std::string& bytes) -> std::optional<std::string> {
        if (bytes.size() > (1 << 20)) return std::string("too large for the fuzzer's disk");
        files()[path] = bytes;
        return std::nullopt;
      },
      [](const std::string& path) -> std::optional<std::string> {
        files().erase(path);
        return std::nullopt;
      }});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string line(reinterpret_cast<const char*>(data), size);
  if (!QBValidUTF8(line) || line.find('\n') != std::string::npos) return 0;  // as the server hands lines over
  // The line is also a captured body, so that "fields" reads fuzzed JSON.
  {
    QBNetState& net = QBNet();
    std::lock_guard g(net.gNet);
    QBRingAdd(net, ++net.gSeen, std::make_shared<const QBBytes>(line));
  }
  QBJson reply = QBFixtureCommand(line);
  if (!reply.is_object()) std::abort();
  reply.dump();
  static int calls = 0;
  if (++calls % 64 == 0) {  // keep the state small
    QBFixtureCommand(" clear");
    QBFixtureCommand(" patch clear");
    QBFixtureCommand(" record off");
  }
  return 0;
}
