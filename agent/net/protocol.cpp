#include "net/protocol.h"

#include <optional>
#include <unordered_set>

#include "core/env.h"
#include "core/hooks.h"
#include "net/body.h"
#include "net/capture.h"
#include "net/headers.h"
#include "net/patch.h"
#include "core/text.h"
#include "platform/front_seam.h"
#include "platform/url_seam.h"

namespace {

constexpr int64_t kReadChunk = 65536;
constexpr int64_t kNotConnectedToInternet = -1009;
constexpr int64_t kCannotConnectToHost = -1004;
constexpr int64_t kUnknown = -1;
const char kStoppedKey = 0;  // associated with a protocol object once stopLoading ran

QBJson headerMap(const QBHeaderFields& fields) {
  QBJson map = QBJson::object();
  for (const auto& [k, v] : fields) map[k] = v;
  return map;
}

QBHeaderFields headerFields(const QBJson& map) {
  QBHeaderFields fields;
  for (auto it = map.begin(); it != map.end(); ++it)
    if (it.value().is_string()) fields.emplace_back(it.key(), it.value().get<std::string>());
  return fields;
}

std::string failedText(const std::string& domain, int64_t code) { return domain + "(" + std::to_string(code) + ")"; }

bool stopped(const QBObj& protocol) { return QBAssociatedString(protocol, &kStoppedKey).has_value(); }

// The request body: its bytes, or what its stream yields (read to the end,
// or to the first failed read); none for a request with neither.
std::optional<QBBytes> requestBody(const QBObj& request, bool& fromStream) {
  fromStream = false;
  if (auto body = QBRequestHTTPBody(request)) return body;
  QBObj stream = QBRequestHTTPBodyStream(request);
  if (!stream) return std::nullopt;
  fromStream = true;
  QBBytes bytes;
  QBStreamOpen(stream);
  for (;;) {
    auto chunk = QBStreamRead(stream, kReadChunk);
    if (!chunk || chunk->empty()) break;
    bytes += *chunk;
  }
  QBStreamClose(stream);
  return bytes;
}

bool cannedImage(const std::string& extension, const std::string& accept) {
  static const std::unordered_set<std::string>* kImage = new std::unordered_set<std::string>{
      "png", "jpg", "jpeg", "gif", "webp", "svg", "pdf", "mp4", "ttf", "otf", "woff", "woff2"};
  return kImage->count(QBLowerASCII(extension)) > 0 || QBStartsWith(accept, "image/");
}

// Everything the completion of a passed-through request keeps.
struct Pending {
  QBWeakObj protocol;
  std::shared_ptr<QBJson> log;
  QBObj request;
  std::vector<QBJson> patches;
  QBObj thread;
  int64_t seq = 0;
  double start = 0;
  bool recording = false;
};

// REQUIRES: gNet held.
void recordExchange(QBNetState& net, const Pending& p, const QBObj& response, const std::optional<QBBytes>& body,
                    const std::optional<std::string>& type) {
  QBObj url = QBRequestURL(p.request);
  std::string method = QBRequestHTTPMethod(p.request).value_or("");
  QBJson entry = {{"method", method.empty() ? "GET" : method},
                  {"host", QBURLHost(url).value_or("")},
                  {"path", QBURLPercentEncodedPath(url).value_or("/")},
                  {"status", QBHTTPResponseStatusCode(response)},
                  {"type", type ? QBJson(*type) : QBJson(nullptr)}};
  QBBytes bytes = body.value_or(QBBytes());
  if (!QBTextualType(type)) {
    entry["skipped"] = "binary";
  } else if (int64_t(bytes.size()) > QB_BODY_MAX) {
    entry["skipped"] = "too_large";
  } else if (QBValidUTF8(bytes)) {
    entry["body"] = bytes;
  } else {
    entry["skipped"] = "binary";
  }
  int64_t w = QBQueueWeight(entry);
  if (net.gQueueBytes + w <= QB_QUEUE_BYTES_MAX) {
    entry["seq"] = ++net.gQueueSeq;
    net.gQueue.push_back(std::move(entry));
    net.gQueueBytes += w;
  } else {
    net.gDropped++;
  }
}

void completePassThrough(const Pending& p, std::optional<QBBytes> body, const QBObj& response, const QBObj& error) {
  QBObj http = QBIsHTTPURLResponse(response) ? response : nullptr;
  QBObj handed = http;
  QBNetState& net = QBNet();
  {
    std::lock_guard g(net.gNet);
    QBJson& log = *p.log;
    int64_t took = QBRoundedMs(QBUptimeMs() - p.start);
    if (error || !http) {
      QBSentFinish(net, p.seq, std::nullopt);
      log["status"] = nullptr;
      log["failed"] = error ? failedText(QBErrorDomain(error), QBErrorCode(error)) : std::string("no_response");
      log["took_ms"] = took;
    } else {
      std::optional<std::string> type = QBHTTPResponseValueForHTTPHeaderField(http, "Content-Type");
      if (p.recording) recordExchange(net, p, http, body, type);
      if (!p.patches.empty()) body = applyPatches(body, type, p.patches, log);
      handed = QBPatchedResponse(http, QBPatchedCount(log));
      if (type && QBContains(QBLowerASCII(*type), "json")) QBRingAdd(net, p.seq, body);
      QBSentFinish(net, p.seq,
                   QBWithHeaders(QBBodySide(type, body, std::nullopt), headerMap(QBHTTPResponseAllHeaderFields(handed))));
      log["status"] = QBHTTPResponseStatusCode(handed);
      log["took_ms"] = took;
    }
    QBOrderLogEntry(log);
  }
  QBObj protocol = p.protocol.lock();
  // A stopped protocol object tells its client nothing more.
  if (!protocol || stopped(protocol)) return;
  QBPerformDeliver(protocol, p.thread, body.value_or(QBBytes()), handed, error);
}

void failRequest(const QBObj& protocol, int64_t code, const std::string& description, const QBObj& url,
                 const std::string& urlString) {
  QBClientDidFailWithError(protocol, QBMakeURLError(code, description, url, urlString));
}

void startLoading(const QBObj& protocol) {
  QBHook("url_protocol");
  QBObj request = QBURLProtocolRequest(protocol);
  QBObj url = QBRequestURL(request);
  std::string urlString = QBURLAbsoluteString(url);
  bool fromStream = false;
  std::optional<QBBytes> body = requestBody(request, fromStream);
  std::optional<std::string> contentType = QBRequestValueForHTTPHeaderField(request, "Content-Type");
  std::optional<std::string> contentEncoding = QBRequestValueForHTTPHeaderField(request, "Content-Encoding");
  QBJson requestHeaders = headerMap(QBRequestAllHTTPHeaderFields(request).value_or(QBHeaderFields()));
  std::string method = QBRequestHTTPMethod(request).value_or("");
  if (method.empty()) method = "GET";
  std::string host = QBURLHost(url).value_or("");
  std::string path = QBURLPercentEncodedPath(url).value_or("");
  if (path.empty()) path = "/";
  std::string extension = QBURLPathExtension(url);
  std::string accept = QBRequestValueForHTTPHeaderField(request, "Accept").value_or("");

  enum class Way { rule, offline, missingSession, canned, network } way;
  int64_t status = 0;
  std::string type;
  QBBytes answer;
  QBJson headers;
  Pending pending;
  QBNetState& net = QBNet();
  {
    std::lock_guard g(net.gNet);
    std::optional<size_t> rule;
    for (size_t i = 0; i < net.gRules.size() && !rule; ++i)
      if (!net.gRules[i].match.empty() && QBContains(urlString, net.gRules[i].match)) rule = i;
    size_t ruleCount = net.gRules.size();
    int64_t seq = ++net.gSeen;
    if (ruleCount == 0) net.gBeforeRules++;

    auto log = std::make_shared<QBJson>(QBJson{{"seq", seq},
                                                {"ms", QBRoundedMs(QBUptimeMs())},
                                                {"method", method},
                                                {"host", host},
                                                {"path", path},
                                                {"rule", rule ? QBJson(int64_t(*rule)) : QBJson(nullptr)},
                                                {"rules", int64_t(ruleCount)}});
    net.gLog.push_back(log);
    while (net.gLog.size() > QB_LOG_MAX) net.gLog.pop_front();

    std::optional<QBJson> side;
    if (body) side = QBBodySide(contentType, body, contentEncoding);
    side = QBWithHeaders(side, requestHeaders);
    std::string logged = QBRedactURL(urlString);
    int64_t weight = QBUtf16Length(logged) + (side ? QBSideWeight(*side) : 0) + 300;
    net.gSent.push_back(QBJson{{"seq", seq},
                               {"url", logged},
                               {"at", QBEpochMs()},
                               {"request", side ? *side : QBJson(nullptr)},
                               {"response", nullptr},
                               {"done", false},
                               {"_w", weight}});
    net.gSentBytes += weight;
    QBTrimSent(net);

    std::vector<QBJson> patches;
    for (const QBJson& patch : net.gPatches) {
      std::string match = patch.value("match", "");
      if (!match.empty() && QBContains(urlString, match)) patches.push_back(patch);
    }

    QBJson& entry = *log;
    if (rule) {
      way = Way::rule;
      const QBRule& r = net.gRules[*rule];
      std::optional<QBBytes> b = QBBytes(r.body);
      if (!patches.empty()) b = applyPatches(b, std::string("application/json"), patches, entry);
      answer = b.value_or(QBBytes());
      QBSentFinish(net, seq, QBBodySide(std::string("application/json"), b, std::nullopt));
      QBRingAdd(net, seq, b);
      status = r.status;
      type = "application/json";
      entry["status"] = status;
      entry["took_ms"] = 0;
      net.gServed++;
      headers = QBPatchedHeaders(QBJson{{"X-Quobel-Fixture", r.match}}, QBPatchedCount(entry));
    } else if (QBOffline()) {
      way = Way::offline;
      QBSentFinish(net, seq, std::nullopt);
      entry["status"] = nullptr;
      entry["took_ms"] = 0;
      entry["blocked"] = true;
      entry["failed"] = failedText(QBURLErrorDomain(), kNotConnectedToInternet);
    } else if (!net.gPass && !QBMockAll()) {
      // Without a pass-through session nothing can reach the network; the
      // request fails instead of getting an answer nobody asked for.
      way = Way::missingSession;
      QBSentFinish(net, seq, std::nullopt);
      entry["status"] = nullptr;
      entry["took_ms"] = 0;
      entry["failed"] = failedText(QBURLErrorDomain(), kCannotConnectToHost);
    } else if (!net.gPass || QBMockAll()) {
      way = Way::canned;
      bool image = cannedImage(extension, accept);
      status = image ? 404 : 200;
      type = image ? "text/plain" : "application/json";
      std::optional<QBBytes> b = QBBytes(image ? "" : "{}");
      if (!patches.empty()) b = applyPatches(b, type, patches, entry);
      answer = b.value_or(QBBytes());
      QBSentFinish(net, seq, QBBodySide(type, b, std::nullopt));
      if (QBContains(type, "json")) QBRingAdd(net, seq, b);
      entry["status"] = status;
      entry["took_ms"] = 0;
      entry["mocked"] = "canned";
      headers = QBPatchedHeaders(QBJson{{"X-Quobel-Mocked", "canned"}}, QBPatchedCount(entry));
    } else {
      way = Way::network;
      if (net.gHosts.size() <= QB_HOSTS_MAX - 1)
        net.gHosts.insert(host);
      else if (!net.gHosts.count(host))
        net.gHostsMore = true;
      pending = Pending{protocol, log, request, std::move(patches), nullptr, seq, 0, net.gRecording};
    }
    QBOrderLogEntry(entry);
  }

  switch (way) {
    case Way::rule:
      QBHook("fixture_served");
      QBURLProtocolAnswer(protocol, status, type, answer, headerFields(headers));
      return;
    case Way::offline:
      QBHook("fixture_blocked");
      failRequest(protocol, kNotConnectedToInternet, "The Internet connection appears to be offline.", url, urlString);
      return;
    case Way::missingSession:
      QBHook("pass_session_missing");
      failRequest(protocol, kCannotConnectToHost,
                  "The request was not sent: the agent has no session to pass it to the network.", url, urlString);
      return;
    case Way::canned:
      QBURLProtocolAnswer(protocol, status, type, answer, headerFields(headers));
      return;
    case Way::network:
      break;
  }

  QBObj pass;
  {
    std::lock_guard g(net.gNet);
    pass = net.gPass;
  }
  QBObj copy = QBRequestMutableCopy(request);
  if (fromStream) QBRequestSetHTTPBody(copy, body.value_or(QBBytes()));
  QBURLProtocolSetBoolProperty(true, QB_PASS_PROPERTY, copy);
  pending.start = QBUptimeMs();
  pending.thread = QBCurrentThread();
  QBObj task = QBSessionDataTask(pass, copy, [pending](std::optional<std::string> data, QBObj response, QBObj error) {
    try {
      completePassThrough(pending, std::move(data), response, error);
    } catch (const std::exception&) {
      // The session's queue belongs to the app: the agent's own failure
      // fails the request there instead of ending the process.
      QBHook("url_protocol_failed");
      QBObj protocol = pending.protocol.lock();
      if (protocol && !stopped(protocol)) {
        QBObj url = QBRequestURL(pending.request);
        QBPerformDeliver(protocol, pending.thread, QBBytes(), nullptr,
                         QBMakeURLError(kUnknown, "The agent could not handle the response.", url,
                                        QBURLAbsoluteString(url)));
      }
    }
  });
  if (!task) {
    {
      std::lock_guard g(net.gNet);
      QBSentFinish(net, pending.seq, std::nullopt);
      QBJson& entry = *pending.log;
      entry["status"] = nullptr;
      entry["took_ms"] = 0;
      entry["failed"] = failedText(QBURLErrorDomain(), kUnknown);
      QBOrderLogEntry(entry);
    }
    failRequest(protocol, kUnknown, "The request could not be passed to the network.", url, urlString);
    return;
  }
  QBURLProtocolSetTask(protocol, task);
  QBTaskResume(task);
}

void stopLoading(const QBObj& protocol) {
  QBSetAssociatedString(protocol, &kStoppedKey, "stopped");
  if (QBObj task = QBURLProtocolTask(protocol)) QBTaskCancel(task);
}

void answerRequest(const QBObj& protocol, int64_t status, const std::string& type, const std::string& body,
                   const QBHeaderFields& given) {
  QBHeaderFields fields{{"Content-Type", type}};
  for (const auto& [k, v] : given) {
    bool replaced = false;
    for (auto& f : fields)
      if (f.first == k) {
        f.second = v;
        replaced = true;
      }
    if (!replaced) fields.emplace_back(k, v);
  }
  QBObj request = QBURLProtocolRequest(protocol);
  QBObj response = QBMakeHTTPURLResponse(QBRequestURL(request), status, "HTTP/1.1", fields);
  QBClientDidReceiveResponse(protocol, response);
  if (!body.empty()) QBClientDidLoadData(protocol, body);
  QBClientDidFinishLoading(protocol);
}

void deliver(const QBObj& protocol, const std::string& body, const QBObj& response, const QBObj& error) {
  if (stopped(protocol)) return;
  if (error) {
    QBClientDidFailWithError(protocol, error);
    return;
  }
  if (response) QBClientDidReceiveResponse(protocol, response);
  QBClientDidLoadData(protocol, body);
  QBClientDidFinishLoading(protocol);
}

bool canInit(const QBObj& request) {
  auto scheme = QBURLScheme(QBRequestURL(request));
  if (!scheme) return false;
  std::string s = QBLowerASCII(*scheme);
  return (s == "http" || s == "https") && !QBURLProtocolBoolProperty(QB_PASS_PROPERTY, request);
}

// The agent's own failures never reach the app as exceptions: the request
// fails instead.
template <class F>
void guarded(const QBObj& protocol, F&& f) {
  try {
    f();
  } catch (const std::exception&) {
    QBHook("url_protocol_failed");
    QBObj request = QBURLProtocolRequest(protocol);
    QBObj url = QBRequestURL(request);
    failRequest(protocol, kUnknown, "The agent could not handle the request.", url, QBURLAbsoluteString(url));
  }
}

}  // namespace

bool QBURLProtocolDefine() {
  QBURLProtocolMethods m;
  m.canInit = [](const QBObj& request) {
    try {
      return canInit(request);
    } catch (const std::exception&) {
      return false;
    }
  };
  m.start = [](const QBObj& p) { guarded(p, [&] { startLoading(p); }); };
  m.stop = [](const QBObj& p) { stopLoading(p); };
  m.answer = [](const QBObj& p, int64_t status, const std::string& type, const std::string& body,
                const QBHeaderFields& headers) { answerRequest(p, status, type, body, headers); };
  m.deliver = [](const QBObj& p, const std::string& body, const QBObj& response, const QBObj& error) {
    deliver(p, body, response, error);
  };
  return QBDefineURLProtocolClass(QB_PROTOCOL_CLASS, std::move(m));
}

QBObj QBPatchedResponse(const QBObj& response, int64_t patched) {
  QBObj url = QBResponseURL(response);
  if (patched == 0 || !url) return response;
  QBJson headers = QBPatchedHeaders(headerMap(QBHTTPResponseAllHeaderFields(response)), patched);
  return QBMakeHTTPURLResponse(url, QBHTTPResponseStatusCode(response), "HTTP/1.1", headerFields(headers));
}

QBObj QBSetPassSession(QBObj session) {
  QBNetState& net = QBNet();
  std::lock_guard g(net.gNet);
  std::swap(net.gPass, session);
  return session;
}
