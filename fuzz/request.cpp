// Arbitrary bytes through the server's framing, the dispatcher and the reply,
// in process (no socket), as a driver could send them: in one or two reads, with or
// without an end of input, several lines at once, or padded past the request
// bound. A request that is complete gets exactly one JSON value and a
// newline: an object with "ms", or the flat list "callsites all" answers;
// one that is not gets nothing yet. The socket itself (accept, partial
// sends, the drain, the end of the connection) is the server tests' to cover.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/client.h"
#include "core/server.h"
#include "net/files.h"
#include "net/fixtures.h"
#include "sim/loop.h"

namespace {

enum : uint8_t {
  kHalfClose = 1,  // the input ends after the request
  kSplit = 2,      // two reads, cut at the second byte's position
  kPad = 4,        // the request repeated until it is past the bound
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // "fixture" commands save their files; here they go nowhere, so that the
  // run stays fast and leaves no home behind.
  QBSetNetFileOpsForTesting(QBNetFileOps{
      [](const std::string&, const std::string&) -> std::optional<std::string> { return std::nullopt; },
      [](const std::string&) -> std::optional<std::string> { return std::nullopt; }});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > 65536) return 0;
  const uint8_t flags = data[0];
  const size_t cut = data[1];
  // Kept from input to input: a padded request's 8 MiB are not paged in anew.
  static std::string request;
  request.assign(reinterpret_cast<const char*>(data + 2), size - 2);
  if (flags & kPad) {
    if (request.empty()) request.push_back('x');
    // Whole pieces just past the bound, copied in doubling runs rather than
    // a piece at a time.
    size_t piece = request.size(), padded = ((QB_REQUEST_MAX + QB_READ_CHUNK) / piece + 1) * piece;
    request.resize(padded);
    for (size_t at = piece; at < padded;) {
      size_t n = std::min(at, padded - at);
      std::memcpy(request.data() + at, request.data(), n);
      at += n;
    }
  }
  const bool ends = flags & kHalfClose;
  std::string_view all(request);
  size_t first = (flags & kSplit) ? std::min(cut, all.size()) : all.size();
  std::vector<std::string_view> reads = {all.substr(0, first), all.substr(first)};

  // The request runs on a worker beside the main thread, which runs the
  // app's loop for the commands that need it, as in the app.
  std::string reply;
  std::atomic<bool> gone{false}, done{false};
  std::thread worker([&] {
    QBClientWatch watch(&gone);
    reply = QBServerReplyForTesting(reads, ends);
    done = true;
    sim::post([] {});  // the loop sees it at once
  });
  // The driver hangs up 50 ms after it sent: a wait still running then
  // ("waitroute x 60000") ends, as it does for a driver that left.
  if (!sim::runLoopUntil([&] { return done.load(); }, 0.05)) {
    gone = true;
    sim::runLoopUntil([&] { return done.load(); }, 60);
  }
  worker.join();
  static int runs = 0;
  if (++runs % 64 == 0) {  // rules and patches the inputs added stay few
    QBFixtureCommand(" clear");
    QBFixtureCommand(" patch clear");
    QBFixtureCommand(" record off");
  }
  const bool complete = ends || request.find('\n') != std::string::npos || request.size() > QB_REQUEST_MAX;
  if (!complete) {
    if (!reply.empty()) std::abort();  // the server waits for the rest
    return 0;
  }
  if (reply.empty() || reply.back() != '\n' || reply.find('\n') != reply.size() - 1) std::abort();
  auto parsed = nlohmann::json::parse(reply, nullptr, false);
  if (parsed.is_discarded()) std::abort();
  if (parsed.is_array()) {
    // Only the callsites list is a bare list.
    size_t at = request.find("callsites all");
    if (at == std::string::npos || !QBRequestText(std::string_view(request).substr(0, at)).empty()) std::abort();
    return 0;
  }
  if (!parsed.is_object() || !parsed.contains("ms")) std::abort();
  if ((flags & kPad) && request.find('\n') > QB_REQUEST_MAX + QB_READ_CHUNK && parsed.value("ok", true)) std::abort();
  return 0;
}
