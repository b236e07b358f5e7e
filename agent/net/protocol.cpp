#include "net/protocol.h"

#include <mutex>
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

std::mutex& faultLock() {
  static auto* m = new std::mutex();
  return *m;
}
std::function<void(const std::string&)>& fault() {
  static auto* f = new std::function<void(const std::string&)>();
  return *f;
}
void faultPoint(const char* stage) {
  std::function<void(const std::string&)> f;
  {
    std::lock_guard g(faultLock());
    f = fault();
  }
  if (f) f(stage);
}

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

// The request body as the protocol takes it: the body's bytes, shared; or
// what its stream gives, read only as far as a side record can keep
// (QB_BODY_MAX and a little more), the stream left open when it goes on
// past that, so that an upload of any size is never held whole. A read
// that fails ends the body.
struct Body {
  QBBuffer bytes;  // none: no body
  bool fromStream = false;
  QBObj rest;  // the open stream, when it goes on
};

Body requestBody(const QBObj& request) {
  Body b;
  if ((b.bytes = QBRequestHTTPBody(request))) return b;
  QBObj stream = QBRequestHTTPBodyStream(request);
  if (!stream) return b;
  b.fromStream = true;
  QBBytes bytes;
  QBStreamOpen(stream);
  bool ended = false;
  while (!ended && int64_t(bytes.size()) <= QB_BODY_MAX) {
    auto chunk = QBStreamRead(stream, kReadChunk);
    ended = !chunk || chunk->empty();
    if (!ended) bytes += *chunk;
  }
  if (ended)
    QBStreamClose(stream);
  else
    b.rest = stream;
  b.bytes = std::make_shared<const QBBytes>(std::move(bytes));
  return b;
}

// Reads what is left of a body stream to its end, keeping none of it, and
// closes it; the number of bytes read.
int64_t drain(const QBObj& stream) {
  int64_t n = 0;
  for (;;) {
    auto chunk = QBStreamRead(stream, kReadChunk);
    if (!chunk || chunk->empty()) break;
    n += int64_t(chunk->size());
  }
  QBStreamClose(stream);
  return n;
}

// The request side of a sent record learns the body's whole size once a
// body that went on past what was read has ended. REQUIRES: gNet held.
void setRequestSize(QBNetState& net, int64_t seq, int64_t size) {
  for (auto it = net.gSent.rbegin(); it != net.gSent.rend(); ++it) {
    if (it->value("seq", int64_t(0)) != seq) continue;
    auto side = it->find("request");
    if (side != it->end() && side->is_object()) (*side)["size"] = size;
    return;
  }
}

bool cannedImage(const std::string& extension, const std::string& accept) {
  static const std::unordered_set<std::string>* kImage = new std::unordered_set<std::string>{
      "png", "jpg", "jpeg", "gif", "webp", "svg", "pdf", "mp4", "ttf", "otf", "woff", "woff2"};
  return kImage->count(QBLowerASCII(extension)) > 0 || QBStartsWith(accept, "image/");
}

// Capture records pushed out by a new request. They are let go after the
// lock, and for a passed-through request on the session's queue once the
// answer is on its way: the loading thread runs every request's start and
// end, so what it need not do there it does not.
struct Evicted {
  std::vector<QBJson> sent;
  std::vector<std::shared_ptr<QBJson>> log;
};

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
  std::shared_ptr<Evicted> evicted;
};

// A recorded exchange (before patching), made without the lock.
QBJson recordEntry(const Pending& p, const QBObj& response, const QBBytes* body, const std::optional<std::string>& type) {
  QBObj url = QBRequestURL(p.request);
  std::string method = QBRequestHTTPMethod(p.request).value_or("");
  QBJson entry = {{"method", method.empty() ? "GET" : method},
                  {"host", QBURLHost(url).value_or("")},
                  {"path", QBURLPercentEncodedPath(url).value_or("/")},
                  {"status", QBHTTPResponseStatusCode(response)},
                  {"type", type ? QBJson(*type) : QBJson(nullptr)}};
  static const QBBytes kEmpty;
  const QBBytes& bytes = body ? *body : kEmpty;
  if (!QBTextualType(type)) {
    entry["skipped"] = "binary";
  } else if (int64_t(bytes.size()) > QB_BODY_MAX) {
    entry["skipped"] = "too_large";
  } else if (QBValidUTF8(bytes)) {
    entry["body"] = bytes;
  } else {
    entry["skipped"] = "binary";
  }
  return entry;
}

// REQUIRES: gNet held.
void queueRecorded(QBNetState& net, QBJson entry) {
  int64_t w = QBQueueWeight(entry);
  if (net.gQueueBytes + w <= QB_QUEUE_BYTES_MAX) {
    entry["seq"] = ++net.gQueueSeq;
    net.gQueue.push_back(std::move(entry));
    net.gQueueBytes += w;
  } else {
    net.gDropped++;
  }
}

// Copies the keys of a patch outcome into the log entry. REQUIRES: gNet held.
void mergeOutcome(QBJson& log, QBJson& outcome) {
  for (auto it = outcome.begin(); it != outcome.end(); ++it) log[it.key()] = std::move(it.value());
}

// A request that ends in failure: its log entry and sent record complete as
// failed, unless they were completed already. REQUIRES: gNet held.
void completeFailed(QBNetState& net, QBJson& log, int64_t seq, const std::string& failed, int64_t tookMs) {
  if (log.contains("took_ms")) return;
  QBSentFinish(net, seq, std::nullopt);
  log["status"] = nullptr;
  log["failed"] = failed;
  log["took_ms"] = tookMs;
  QBOrderLogEntry(log);
}

// A header's value by its name, ignoring case, as the request or response answers it.
std::optional<std::string> fieldValue(const QBHeaderFields& fields, const std::string& name) {
  for (const auto& [k, v] : fields)
    if (QBLowerASCII(k) == QBLowerASCII(name)) return v;
  return std::nullopt;
}

void completePassThrough(const Pending& p, QBBuffer body, const QBObj& response, const QBObj& error) {
  faultPoint("complete");
  QBObj http = QBIsHTTPURLResponse(response) ? response : nullptr;
  QBObj handed = http;
  QBNetState& net = QBNet();
  int64_t took = QBRoundedMs(QBUptimeMs() - p.start);
  if (error || !http) {
    std::lock_guard g(net.gNet);
    completeFailed(net, *p.log, p.seq,
                   error ? failedText(QBErrorDomain(error), QBErrorCode(error)) : std::string("no_response"), took);
  } else {
    // Everything but the bookkeeping is made before the lock is taken.
    QBHeaderFields fields = QBHTTPResponseAllHeaderFields(http);
    std::optional<std::string> type = fieldValue(fields, "Content-Type");
    std::optional<QBJson> recorded;
    if (p.recording) recorded = recordEntry(p, http, body.get(), type);
    QBJson outcome = QBJson::object();
    if (!p.patches.empty())
      if (auto changed = applyPatches(body.get(), type, p.patches, outcome))
        body = std::make_shared<const QBBytes>(std::move(*changed));
    handed = QBPatchedResponse(http, QBPatchedCount(outcome));
    QBBuffer ringBody;  // the buffer the app gets, shared
    if (body && type && QBContains(QBLowerASCII(*type), "json")) ringBody = body;
    std::optional<QBJson> side = QBWithHeaderFields(QBBodySide(type, body.get(), std::nullopt),
                                                    handed == http ? fields : QBHTTPResponseAllHeaderFields(handed));
    int64_t status = QBHTTPResponseStatusCode(handed);
    std::lock_guard g(net.gNet);
    QBJson& log = *p.log;
    if (recorded) queueRecorded(net, std::move(*recorded));
    mergeOutcome(log, outcome);
    QBRingAdd(net, p.seq, std::move(ringBody));
    QBSentFinish(net, p.seq, std::move(side));
    log["status"] = status;
    log["took_ms"] = took;
    QBOrderLogEntry(log);
  }
  QBObj protocol = p.protocol.lock();
  // A stopped protocol object tells its client nothing more.
  if (!protocol || stopped(protocol)) return;
  QBPerformDeliver(protocol, p.thread, body ? std::move(body) : std::make_shared<const QBBytes>(), handed, error);
  // The task has ended: nothing is left for stopLoading to cancel. Letting
  // it go here frees it, its requests and this completion on the session's
  // queue instead of on the loading thread when the protocol goes.
  QBURLProtocolSetTask(protocol, nullptr);
}

void failRequest(const QBObj& protocol, int64_t code, const std::string& description, const QBObj& url,
                 const std::string& urlString) {
  QBClientDidFailWithError(protocol, QBMakeURLError(code, description, url, urlString));
}

// What a request taken by the protocol is, read from the request without
// the lock.
struct Taken {
  QBObj request, url;
  std::string urlString, method, host, path;
  QBHeaderFields headers;
  Body body;
  std::optional<QBJson> side;  // the request side record
  std::string logged;          // the URL with its secrets redacted
};

Taken takeRequest(const QBObj& protocol) {
  Taken t;
  t.request = QBURLProtocolRequest(protocol);
  t.url = QBRequestURL(t.request);
  t.urlString = QBURLAbsoluteString(t.url);
  t.body = requestBody(t.request);
  t.headers = QBRequestAllHTTPHeaderFields(t.request).value_or(QBHeaderFields());
  std::optional<std::string> contentType = fieldValue(t.headers, "Content-Type");
  std::optional<std::string> contentEncoding = fieldValue(t.headers, "Content-Encoding");
  t.method = QBRequestHTTPMethod(t.request).value_or("");
  if (t.method.empty()) t.method = "GET";
  t.host = QBURLHost(t.url).value_or("");
  t.path = QBURLPercentEncodedPath(t.url).value_or("");
  if (t.path.empty()) t.path = "/";
  // Side records are built here, before the capture lock: redaction and
  // decoding cost time the other requests and commands need not wait for.
  std::optional<QBJson> side;
  if (t.body.bytes) side = QBBodySide(contentType, t.body.bytes.get(), contentEncoding);
  t.side = QBWithHeaderFields(std::move(side), t.headers);
  t.logged = QBRedactURL(t.urlString);
  return t;
}

// The request in the capture state while it runs, so that a failure of the
// agent's own can still complete it.
struct InFlight {
  std::shared_ptr<QBJson> log;
  int64_t seq = 0;
};

void startLoading(const QBObj& protocol, InFlight& flight) {
  QBHook("url_protocol");
  Taken t = takeRequest(protocol);

  enum class Way { rule, offline, missingSession, canned, network } way;
  std::optional<QBRule> rule;
  std::vector<QBJson> patches;
  Pending pending;
  QBObj pass;
  auto evicted = std::make_shared<Evicted>();
  QBNetState& net = QBNet();
  {
    std::lock_guard g(net.gNet);
    std::optional<size_t> ruleAt;
    for (size_t i = 0; i < net.gRules.size() && !ruleAt; ++i)
      if (!net.gRules[i].match.empty() && QBContains(t.urlString, net.gRules[i].match)) ruleAt = i;
    size_t ruleCount = net.gRules.size();
    int64_t seq = ++net.gSeen;
    if (ruleCount == 0) net.gBeforeRules++;

    // Made key by key: a list of pairs would copy every value once more.
    auto log = std::make_shared<QBJson>(QBJson::object());
    {
      QBJson& e = *log;
      e["seq"] = seq;
      e["ms"] = QBRoundedMs(QBUptimeMs());
      e["method"] = t.method;
      e["host"] = t.host;
      e["path"] = t.path;
      e["rule"] = ruleAt ? QBJson(int64_t(*ruleAt)) : QBJson(nullptr);
      e["rules"] = int64_t(ruleCount);
    }
    net.gLog.push_back(log);
    while (net.gLog.size() > QB_LOG_MAX) {
      evicted->log.push_back(std::move(net.gLog.front()));
      net.gLog.pop_front();
    }
    flight = {log, seq};

    int64_t weight = QBUtf16Length(t.logged) + (t.side ? QBSideWeight(*t.side) : 0) + 300;
    QBJson& sent = net.gSent.emplace_back(QBJson::object());
    sent["seq"] = seq;
    sent["url"] = std::move(t.logged);
    sent["at"] = QBEpochMs();
    sent["request"] = t.side ? std::move(*t.side) : QBJson(nullptr);
    sent["response"] = nullptr;
    sent["done"] = false;
    sent["_w"] = weight;
    net.gSentBytes += weight;
    QBTrimSent(net, &evicted->sent);

    for (const QBJson& patch : net.gPatches) {
      auto match = patch.find("match");
      if (match != patch.end() && match->is_string() && !match->get_ref<const std::string&>().empty() &&
          QBContains(t.urlString, match->get_ref<const std::string&>()))
        patches.push_back(patch);
    }

    QBJson& entry = *log;
    if (ruleAt) {
      way = Way::rule;
      rule = net.gRules[*ruleAt];
    } else if (QBOffline()) {
      way = Way::offline;
      QBSentFinish(net, seq, std::nullopt);
      entry["status"] = nullptr;
      entry["took_ms"] = 0;
      entry["blocked"] = true;
      entry["failed"] = failedText(QBURLErrorDomain(), kNotConnectedToInternet);
      QBOrderLogEntry(entry);
    } else if (!net.gPass && !QBMockAll()) {
      // Without a pass-through session nothing can reach the network; the
      // request fails instead of getting an answer nobody asked for.
      way = Way::missingSession;
      completeFailed(net, entry, seq, failedText(QBURLErrorDomain(), kCannotConnectToHost), 0);
    } else if (QBMockAll()) {
      way = Way::canned;
    } else {
      way = Way::network;
      if (net.gHosts.size() <= QB_HOSTS_MAX - 1)
        net.gHosts.insert(t.host);
      else if (!net.gHosts.count(t.host))
        net.gHostsMore = true;
      pending = Pending{protocol, log, t.request, std::move(patches), nullptr, seq, 0, net.gRecording, evicted};
      pass = net.gPass;
    }
  }

  faultPoint("start");
  // A body answered in the app goes nowhere: what is left of it is read
  // only for its size.
  std::optional<int64_t> bodySize;
  if (t.body.rest && way != Way::network) bodySize = int64_t(t.body.bytes->size()) + drain(t.body.rest);
  if (way == Way::rule || way == Way::canned) {
    // The answer is made in the app: patched and described without the lock,
    // then recorded.
    int64_t status;
    std::string type;
    QBBytes answer;
    QBJson headers;
    if (way == Way::rule) {
      status = rule->status;
      type = "application/json";
      answer = std::move(rule->body);
      headers = QBJson{{"X-Quobel-Fixture", rule->match}};
    } else {
      bool image = cannedImage(QBURLPathExtension(t.url), fieldValue(t.headers, "Accept").value_or(""));
      status = image ? 404 : 200;
      type = image ? "text/plain" : "application/json";
      answer = image ? "" : "{}";
      headers = QBJson{{"X-Quobel-Mocked", "canned"}};
    }
    QBJson outcome = QBJson::object();
    if (!patches.empty())
      if (auto changed = applyPatches(&answer, type, patches, outcome)) answer = std::move(*changed);
    headers = QBPatchedHeaders(headers, QBPatchedCount(outcome));
    QBJson side = QBBodySide(type, &answer, std::nullopt);
    bool ring = QBContains(type, "json") && int64_t(answer.size()) <= QB_BODY_MAX;
    {
      std::lock_guard g(net.gNet);
      QBJson& entry = *flight.log;
      mergeOutcome(entry, outcome);
      if (bodySize) setRequestSize(net, flight.seq, *bodySize);
      QBSentFinish(net, flight.seq, std::move(side));
      if (ring) QBRingAdd(net, flight.seq, std::make_shared<const QBBytes>(answer));
      entry["status"] = status;
      entry["took_ms"] = 0;
      if (way == Way::rule)
        net.gServed++;
      else
        entry["mocked"] = "canned";
      QBOrderLogEntry(entry);
    }
    if (way == Way::rule) QBHook("fixture_served");
    QBURLProtocolAnswer(protocol, status, type, answer, headerFields(headers));
    return;
  }
  if (bodySize) {
    std::lock_guard g(net.gNet);
    setRequestSize(net, flight.seq, *bodySize);
  }
  if (way == Way::offline) {
    QBHook("fixture_blocked");
    failRequest(protocol, kNotConnectedToInternet, "The Internet connection appears to be offline.", t.url,
                t.urlString);
    return;
  }
  if (way == Way::missingSession) {
    QBHook("pass_session_missing");
    failRequest(protocol, kCannotConnectToHost,
                "The request was not sent: the agent has no session to pass it to the network.", t.url, t.urlString);
    return;
  }

  QBObj copy = QBRequestMutableCopy(t.request);
  if (t.body.rest) {
    int64_t seq = flight.seq;
    QBRequestSetHTTPBodyStream(copy, QBMakeContinuedStream(t.body.bytes, t.body.rest, [seq](int64_t total, bool) {
                                 QBNetState& net = QBNet();
                                 std::lock_guard g(net.gNet);
                                 setRequestSize(net, seq, total);
                               }));
  } else if (t.body.fromStream) {
    QBRequestSetHTTPBody(copy, *t.body.bytes);
  }
  QBURLProtocolSetBoolProperty(true, QB_PASS_PROPERTY, copy);
  pending.start = QBUptimeMs();
  pending.thread = QBCurrentThread();
  QBObj task = QBSessionDataTask(pass, copy, [pending](QBBuffer data, QBObj response, QBObj error) {
    try {
      completePassThrough(pending, std::move(data), response, error);
      *pending.evicted = {};
    } catch (const std::exception&) {
      // The session's queue belongs to the app: the agent's own failure
      // fails the request there instead of ending the process.
      QBHook("url_protocol_failed");
      QBNetState& net = QBNet();
      {
        std::lock_guard g(net.gNet);
        completeFailed(net, *pending.log, pending.seq, failedText(QBURLErrorDomain(), kUnknown),
                       QBRoundedMs(QBUptimeMs() - pending.start));
      }
      QBObj protocol = pending.protocol.lock();
      if (protocol && !stopped(protocol)) {
        QBObj url = QBRequestURL(pending.request);
        QBPerformDeliver(protocol, pending.thread, std::make_shared<const QBBytes>(), nullptr,
                         QBMakeURLError(kUnknown, "The agent could not handle the response.", url,
                                        QBURLAbsoluteString(url)));
      }
    }
  });
  if (!task) {
    {
      std::lock_guard g(net.gNet);
      completeFailed(net, *pending.log, pending.seq, failedText(QBURLErrorDomain(), kUnknown), 0);
    }
    failRequest(protocol, kUnknown, "The request could not be passed to the network.", t.url, t.urlString);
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

void deliver(const QBObj& protocol, const QBBuffer& body, const QBObj& response, const QBObj& error) {
  if (stopped(protocol)) return;
  if (error) {
    QBClientDidFailWithError(protocol, error);
    return;
  }
  if (response) QBClientDidReceiveResponse(protocol, response);
  QBClientDidLoadData(protocol, body ? body : std::make_shared<const QBBytes>());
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
void guardedStart(const QBObj& protocol) {
  InFlight flight;
  try {
    startLoading(protocol, flight);
  } catch (const std::exception&) {
    QBHook("url_protocol_failed");
    if (flight.log) {
      QBNetState& net = QBNet();
      std::lock_guard g(net.gNet);
      completeFailed(net, *flight.log, flight.seq, failedText(QBURLErrorDomain(), kUnknown), 0);
    }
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
  m.start = [](const QBObj& p) { guardedStart(p); };
  m.stop = [](const QBObj& p) { stopLoading(p); };
  m.answer = [](const QBObj& p, int64_t status, const std::string& type, const std::string& body,
                const QBHeaderFields& headers) { answerRequest(p, status, type, body, headers); };
  m.deliver = [](const QBObj& p, const QBBuffer& body, const QBObj& response, const QBObj& error) {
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

void QBSetProtocolFaultForTesting(std::function<void(const std::string& stage)> f) {
  std::lock_guard g(faultLock());
  fault() = std::move(f);
}
