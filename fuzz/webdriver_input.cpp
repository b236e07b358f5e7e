// What a WebDriver client sends, of any text, through the endpoint's readers: a request's method, path
// and body through the routing (no session exists, so nothing is launched and no app is asked), and a
// JSON body through the capabilities, the timeouts, the actions plan and the dump's reading. Every error
// is one of W3C's table with its status, and every reply is in the {"value": …} envelope.
// The input's first line is "METHOD PATH"; the rest is the body.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "webdriver/actions.h"
#include "webdriver/capabilities.h"
#include "webdriver/endpoint.h"
#include "webdriver/reading.h"

namespace {

void checkError(const QBWDError& e) {
  if (!QBWDKnownError(e.code) || e.message.empty()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  size_t nl = text.find('\n');
  std::string line = text.substr(0, nl), body = nl == std::string::npos ? "" : text.substr(nl + 1);
  size_t blank = line.find(' ');
  std::string method = line.substr(0, blank), path = blank == std::string::npos ? "/" : line.substr(blank + 1);
  // A new session would start the program its body names: "/session" however many slashes it has.
  std::string bare;
  for (char c : path)
    if (c != '/') bare += c;
  if (bare != "session") {
    static QBWDEndpoint endpoint;
    QBWDReply reply = endpoint.handle(method, path, body);
    if (!reply.body.is_object() || !reply.body.contains("value")) std::abort();
    if (reply.status != 200) {
      const auto& v = reply.body["value"];
      if (!v.is_object() || !v.contains("error") || !v["error"].is_string()) std::abort();
      if (QBWDStatusOf(v["error"].get<std::string>()) != reply.status) std::abort();
    }
  }
  if (QBWDNestsDeeper(body, QBWDEndpoint::kMaxDepth)) return 0;
  nlohmann::json json = nlohmann::json::parse(body, nullptr, false);
  if (json.is_discarded()) return 0;
  auto caps = QBWDProcessCapabilities(json);
  if (auto* e = std::get_if<QBWDError>(&caps)) checkError(*e);
  QBWDTimeouts timeouts;
  if (auto e = QBWDReadTimeouts(json, timeouts)) checkError(*e);
  auto plan = QBWDPlanActions(json);
  if (auto* e = std::get_if<QBWDError>(&plan)) checkError(*e);
  auto nodes = QBWDReadDump(json);
  for (size_t i = 0; i < nodes.size(); ++i) {
    QBWDRect r = QBWDVisibleBounds(nodes, i);
    if (r.width < 0 || r.height < 0) std::abort();
  }
  if (!nodes.empty()) QBWDHitTest(nodes, 10, 10);
  return 0;
}
