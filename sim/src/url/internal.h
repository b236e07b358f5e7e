// Typed storage behind the URL loading system's method tables, shared by
// its files. Private to the stand-in.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "../define.h"
#include "sim/runtime.h"
#include "sim/url.h"

namespace sim::url {

// --- defining methods ------------------------------------------------------------

using namespace define;  // def, defClass, cls, arg, as, asPtr, callBlock

// Runs an app callback; an exception it raises ends the process as an
// uncaught exception does.
void runGuarded(const std::function<void()>& f);
std::string lower(std::string s);
bool equalsIgnoringCase(const std::string& a, const std::string& b);

// --- values -------------------------------------------------------------------

struct DataObj : Object {
  using Object::Object;
  // Immutable once made; shared by the data objects made from it, so a body
  // handed on is never copied.
  std::shared_ptr<const std::string> bytes = std::make_shared<const std::string>();
};

struct StreamObj : Object {
  using Object::Object;
  std::mutex lock;
  std::shared_ptr<const std::string> data;  // a stream over bytes
  std::string path;                         // or over a file
  std::FILE* file = nullptr;
  size_t offset = 0;
  int64_t status = 0;  // NSStreamStatus: 0 not open, 2 open, 5 at end, 6 closed, 7 error
  Id error;
  ~StreamObj() override;
};

struct URLParts {
  std::string scheme;  // as written
  bool hasAuthority = false;
  std::string user, password, host, port;  // host without brackets
  bool hasUser = false, hasPassword = false;
  std::string path;  // percent-encoded, as written
  bool hasQuery = false, hasFragment = false;
  std::string query, fragment;
};
std::optional<URLParts> parseURL(const std::string& text);
std::string joinURL(const URLParts& p);
// Resolves a reference against a base URL text; none when it is no URL.
std::optional<std::string> resolveURL(const std::string& base, const std::string& reference);
std::optional<std::string> percentDecode(const std::string& s);

struct URLObj : Object {
  using Object::Object;
  std::string text;
  URLParts parts;
};
const URLParts* partsOf(const Id& url);

struct ErrorObj : Object {
  using Object::Object;
  std::string domain;
  int64_t code = 0;
  Dict userInfo;
};

// --- threads and queues -------------------------------------------------------

// A thread's run loop as seen from other threads: work posted to it runs on
// that thread in order. The main thread's goes to the main loop.
class RunQueue {
 public:
  virtual ~RunQueue() = default;
  virtual void post(std::function<void()> task) = 0;
};

struct ThreadObj : Object {
  using Object::Object;
  std::shared_ptr<RunQueue> queue;  // none: the thread runs no loop
  std::string name;
  bool main = false;
};
Id currentThread();
// The URL loading thread: made on first use, runs for the process.
Id loadingThread();
void postToLoadingThread(std::function<void()> task);
bool onLoadingThread();

struct OpQueueObj : Object {
  using Object::Object;
  bool main = false;
  std::mutex lock;
  std::condition_variable idle;
  std::deque<std::function<void()>> pending;
  int64_t maxConcurrent = -1;
  int64_t running = 0;
  std::string name;
};
Id makeSerialQueue(const std::string& name);
void addOperation(const Id& queue, std::function<void()> op);

// --- requests and responses ---------------------------------------------------

using Headers = std::vector<std::pair<std::string, std::string>>;

struct RequestObj : Object {
  using Object::Object;
  mutable std::mutex lock;
  Id url;
  std::string method = "GET";
  Headers headers;  // names unique ignoring case, first spelling kept
  Id body;          // NSData
  Id stream;        // NSInputStream
  double timeout = 60;
  int64_t cachePolicy = 0;
  Dict properties;  // NSURLProtocol properties
};
// A new request of the given class with the fields of the source.
Id copyRequest(const Id& source, std::string_view className);
Id requestURL(const Id& request);
std::string requestMethod(const Id& request);
Headers requestHeaders(const Id& request);
Id requestBody(const Id& request);
Id requestStream(const Id& request);
double requestTimeout(const Id& request);
std::optional<std::string> headerValue(const Headers& h, const std::string& name);
void setHeader(Headers& h, const std::string& name, const std::string& value);

struct ResponseObj : Object {
  using Object::Object;
  Id url;
  std::string mime;
  int64_t expectedLength = -1;
  std::string textEncoding;
  bool http = false;
  int64_t status = 0;
  std::string version;
  Headers headers;
};
Id makeHTTPResponse(const Id& url, int64_t status, const std::string& version, const Headers& headers);

// --- loading ------------------------------------------------------------------

// Where a load reports; gen tells a stale load's reports from the current one.
class LoadSink {
 public:
  virtual ~LoadSink() = default;
  virtual void loadResponse(uint64_t gen, const Id& response) = 0;
  virtual void loadData(uint64_t gen, std::string bytes) = 0;
  // Data that others hold too (a protocol handing on a buffer it keeps).
  virtual void loadShared(uint64_t gen, std::shared_ptr<const std::string> bytes) { loadData(gen, *bytes); }
  virtual void loadSent(uint64_t gen, int64_t sent, int64_t total) = 0;
  virtual void loadRedirect(uint64_t gen, const Id& request, const Id& response) = 0;
  virtual void loadFinished(uint64_t gen) = 0;
  virtual void loadFailed(uint64_t gen, const Id& error) = 0;
};

// One load of one request by the built-in transport.
struct TransportJob {
  Id request;  // the request as the system sends it
  std::optional<std::string> body;
  Id stream;  // a body stream, read while sending
  double idleTimeout = 60;
  double resourceTimeout = 604800;
  std::weak_ptr<LoadSink> sink;
  uint64_t gen = 0;
};
uint64_t transportStart(TransportJob job);
void transportCancel(uint64_t handle);

void registerValueClasses();
void registerThreadClasses();
void registerRequestClasses();
void registerSessionClasses();

}  // namespace sim::url
