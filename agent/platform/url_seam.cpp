#include "platform/url_seam.h"

#include <map>
#include <memory>
#include <mutex>

#include "platform/sim_glue.h"
#include "sim/runtime.h"
#include "sim/url.h"

using qbsim::ask;
using qbsim::classObject;
using qbsim::id;

namespace {

// A nil or non-text answer becomes none, while an empty string stays a present value, so callers
// can tell a missing answer from an empty one.
std::optional<std::string> textOf(const sim::Value& v) {
  if (!v.isString()) return std::nullopt;
  return v.asString();
}

QBHeaderFields fieldsOf(const sim::Value& v) {
  QBHeaderFields out;
  for (const auto& [k, value] : v.asDict())
    if (value.isString()) out.emplace_back(k, value.asString());
  return out;
}

// Assigns by key, so a name that occurs twice in the list keeps its later value: A=1 followed by
// A=2 gives a single entry A=2.
sim::Dict dictOf(const QBHeaderFields& fields) {
  sim::Dict d;
  for (const auto& [k, v] : fields) d[k] = v;
  return d;
}

// For callers that hold plain text. Those that hold a QBBuffer pass it to makeData themselves, so
// the shared buffer is handed on instead of the text.
sim::Value bytes(const std::string& b) { return sim::makeData(b); }

// Only the address is used, as the key of the associated task; the value is not read.
const char kTaskKey = 0;

}  // namespace

// --- URLs ---

std::string QBURLAbsoluteString(const QBObj& url) { return ask(url, "absoluteString").asString(); }
std::optional<std::string> QBURLScheme(const QBObj& url) { return textOf(ask(url, "scheme")); }
std::optional<std::string> QBURLHost(const QBObj& url) { return textOf(ask(url, "host")); }
std::string QBURLPathExtension(const QBObj& url) { return ask(url, "pathExtension").asString(); }

// Asks NSURLComponents because the path of an NSURL comes back with its escapes decoded. Here
// "/a%2Fb" stays different from "/a/b".
std::optional<std::string> QBURLPercentEncodedPath(const QBObj& url) {
  // The URL is an argument of this message, not its receiver, so an absent one is stopped before
  // the send.
  if (!url) return std::nullopt;
  sim::Id comps =
      ask(classObject("NSURLComponents"), "componentsWithURL:resolvingAgainstBaseURL:", {id(url), false}).asObject();
  // componentsWithURL: answers nil for a URL it cannot parse, which is reported as none too.
  if (!comps) return std::nullopt;
  return textOf(ask(comps, "percentEncodedPath"));
}

// --- requests ---

QBObj QBRequestURL(const QBObj& request) { return qbsim::obj(ask(request, "URL")); }
std::optional<std::string> QBRequestHTTPMethod(const QBObj& request) { return textOf(ask(request, "HTTPMethod")); }

std::optional<QBHeaderFields> QBRequestAllHTTPHeaderFields(const QBObj& request) {
  sim::Value v = ask(request, "allHTTPHeaderFields");
  // Tested before the conversion, because fieldsOf gives an empty list for a dictionary without
  // text entries, and that has to stay different from having no dictionary.
  if (v.isNil()) return std::nullopt;
  return fieldsOf(v);
}

std::optional<std::string> QBRequestValueForHTTPHeaderField(const QBObj& request, const std::string& name) {
  return textOf(ask(request, "valueForHTTPHeaderField:", {name}));
}

QBBuffer QBRequestHTTPBody(const QBObj& request) { return sim::dataShared(ask(request, "HTTPBody").asObject()); }

QBObj QBRequestHTTPBodyStream(const QBObj& request) { return qbsim::obj(ask(request, "HTTPBodyStream")); }
QBObj QBRequestMutableCopy(const QBObj& request) { return qbsim::obj(ask(request, "mutableCopy")); }
void QBRequestSetHTTPBody(const QBObj& request, const std::string& body) { ask(request, "setHTTPBody:", {bytes(body)}); }
void QBRequestSetHTTPBodyStream(const QBObj& request, const QBObj& stream) {
  ask(request, "setHTTPBodyStream:", {id(stream)});
}

// An absent request and a property that was not set both read as false, so a caller cannot tell
// them apart by the result.
bool QBURLProtocolBoolProperty(const std::string& key, const QBObj& request) {
  if (!request) return false;
  return ask(classObject("NSURLProtocol"), "propertyForKey:inRequest:", {key, id(request)}).asBool();
}

void QBURLProtocolSetBoolProperty(bool value, const std::string& key, const QBObj& request) {
  if (!request) return;
  ask(classObject("NSURLProtocol"), "setProperty:forKey:inRequest:", {value, key, id(request)});
}

// --- streams ---

void QBStreamOpen(const QBObj& stream) { ask(stream, "open"); }

// Passes nil as the buffer and takes the bytes from the answer itself instead of from memory
// written through a pointer. textOf keeps the outcomes apart: text for bytes, an empty string at
// the end, none for an answer that is not text.
std::optional<std::string> QBStreamRead(const QBObj& stream, int64_t max) {
  // This send does not go through ask, so both the receiver and its support for the selector are
  // checked first; an object that cannot be read gives none.
  if (!stream || !sim::respondsTo(id(stream), "read:maxLength:")) return std::nullopt;
  sim::Value v = sim::send(id(stream), "read:maxLength:", {sim::Value(), max});
  return textOf(v);
}

void QBStreamClose(const QBObj& stream) { ask(stream, "close"); }

namespace {

// NSStreamStatus values.
enum : int64_t { kNotOpen = 0, kOpen = 2, kAtEnd = 5, kClosed = 6, kError = 7 };

struct ContinuedStream : sim::Object {
  using sim::Object::Object;
  std::mutex lock;
  QBBuffer first;
  size_t offset = 0;
  sim::Id rest;
  QBStreamEnded ended;
  int64_t status = kNotOpen;
  int64_t total = 0;
  bool restClosed = false;
};

ContinuedStream& continued(const sim::Id& self) { return *std::static_pointer_cast<ContinuedStream>(self); }

sim::Class* continuedStreamClass() {
  static sim::Class* c = [] {
    sim::Class* made = sim::registerClass("QBContinuedInputStream", "NSInputStream");
    made->setFactory([](sim::Class* k) { return std::make_shared<ContinuedStream>(k); });
    made->addMethod("open", "v@:", [](const sim::Id& self, sim::Sel, const sim::Args&) {
      ContinuedStream& s = continued(self);
      std::lock_guard g(s.lock);
      if (s.status == kNotOpen) s.status = kOpen;
      return sim::Value();
    });
    made->addMethod("read:maxLength:", "q@:*Q", [](const sim::Id& self, sim::Sel, const sim::Args& a) {
      ContinuedStream& s = continued(self);
      int64_t max = a.size() > 1 ? a[1].asInt() : 0;
      QBStreamEnded ended;
      sim::Value out;
      int64_t total = 0;
      bool failed = false;
      {
        std::lock_guard g(s.lock);
        if (s.status != kOpen || max <= 0) return s.status == kError ? sim::Value(int64_t(-1)) : sim::Value(std::string());
        if (s.first && s.offset < s.first->size()) {
          size_t n = std::min(size_t(max), s.first->size() - s.offset);
          out = sim::Value(s.first->substr(s.offset, n));
          s.offset += n;
          s.total += int64_t(n);
          return out;
        }
        out = sim::send(s.rest, "read:maxLength:", {sim::Value(), max});
        failed = !out.isString();
        if (failed || out.asString().empty()) {
          s.status = failed ? kError : kAtEnd;
          std::swap(ended, s.ended);
        } else {
          s.total += int64_t(out.asString().size());
        }
        total = s.total;
      }
      if (ended) ended(total, failed);  // outside the stream's lock: it takes the capture's
      return out.isString() ? out : sim::Value(int64_t(-1));
    });
    made->addMethod("close", "v@:", [](const sim::Id& self, sim::Sel, const sim::Args&) {
      ContinuedStream& s = continued(self);
      std::lock_guard g(s.lock);
      if (!s.restClosed) sim::send(s.rest, "close");
      s.restClosed = true;
      if (s.status != kError) s.status = kClosed;
      return sim::Value();
    });
    made->addMethod("hasBytesAvailable", "B@:", [](const sim::Id& self, sim::Sel, const sim::Args&) {
      ContinuedStream& s = continued(self);
      std::lock_guard g(s.lock);
      return sim::Value(s.status == kOpen);
    });
    made->addMethod("streamStatus", "Q@:", [](const sim::Id& self, sim::Sel, const sim::Args&) {
      ContinuedStream& s = continued(self);
      std::lock_guard g(s.lock);
      return sim::Value(s.status);
    });
    made->addMethod("streamError", "@@:", [](const sim::Id& self, sim::Sel, const sim::Args&) {
      ContinuedStream& s = continued(self);
      std::lock_guard g(s.lock);
      return s.status == kError ? sim::send(s.rest, "streamError") : sim::Value();
    });
    return made;
  }();
  return c;
}

}  // namespace

QBObj QBMakeContinuedStream(QBBuffer first, QBObj rest, QBStreamEnded ended) {
  sim::Id made = continuedStreamClass()->alloc();
  ContinuedStream& s = continued(made);
  s.first = std::move(first);
  s.rest = id(rest);
  s.ended = std::move(ended);
  return made;
}

// --- responses ---

bool QBIsHTTPURLResponse(const QBObj& response) { return sim::isKindOf(id(response), "NSHTTPURLResponse"); }

// The class is checked first because a plain NSURLResponse has no statusCode. No HTTP status is 0,
// so the fallback cannot be mistaken for a real one.
int64_t QBHTTPResponseStatusCode(const QBObj& response) {
  return QBIsHTTPURLResponse(response) ? ask(response, "statusCode").asInt() : 0;
}

QBHeaderFields QBHTTPResponseAllHeaderFields(const QBObj& response) {
  return QBIsHTTPURLResponse(response) ? fieldsOf(ask(response, "allHeaderFields")) : QBHeaderFields();
}

std::optional<std::string> QBHTTPResponseValueForHTTPHeaderField(const QBObj& response, const std::string& name) {
  if (!QBIsHTTPURLResponse(response)) return std::nullopt;
  return textOf(ask(response, "valueForHTTPHeaderField:", {name}));
}

QBObj QBResponseURL(const QBObj& response) { return qbsim::obj(ask(response, "URL")); }

QBObj QBMakeHTTPURLResponse(const QBObj& url, int64_t status, const std::string& version,
                            const QBHeaderFields& headerFields) {
  sim::Class* c = sim::classNamed("NSHTTPURLResponse");
  if (!c) return nullptr;
  // The object returned is the initializer's answer, not the allocated one, since an initializer
  // may answer nil or a different object.
  sim::Id made = c->alloc();
  return qbsim::obj(ask(made, "initWithURL:statusCode:HTTPVersion:headerFields:",
                        {id(url), status, version, dictOf(headerFields)}));
}

// --- errors ---

std::string QBURLErrorDomain() { return sim::kURLErrorDomain; }

QBObj QBMakeURLError(int64_t code, const std::string& description, const QBObj& failingURL,
                     const std::string& failingURLString) {
  sim::Dict info{{sim::kLocalizedDescriptionKey, description}, {sim::kErrorFailingURLStringKey, failingURLString}};
  // Without a URL object the key is absent, so a lookup finds nothing; the string form is stored
  // in both cases.
  if (failingURL) info[sim::kErrorFailingURLKey] = id(failingURL);
  return qbsim::obj(ask(classObject("NSError"), "errorWithDomain:code:userInfo:", {sim::kURLErrorDomain, code, info}));
}

std::string QBErrorDomain(const QBObj& error) { return ask(error, "domain").asString(); }
int64_t QBErrorCode(const QBObj& error) { return ask(error, "code").asInt(); }

// --- sessions and tasks ---

QBObj QBEphemeralSessionConfiguration() {
  return qbsim::obj(ask(classObject("NSURLSessionConfiguration"), "ephemeralSessionConfiguration"));
}

QBObj QBSessionWithConfiguration(const QBObj& configuration) {
  if (!configuration) return nullptr;
  return qbsim::obj(ask(classObject("NSURLSession"), "sessionWithConfiguration:", {id(configuration)}));
}

QBObj QBSessionDataTask(const QBObj& session, const QBObj& request, QBDataTaskCompletion completion) {
  if (!session || !request) return nullptr;
  // The completion is moved into the block, so what it captured lives as long as a copy of the
  // block does.
  sim::Block handler = [completion = std::move(completion)](const sim::Args& a) -> sim::Value {
    // Each argument is read only when it was passed, so a short argument list counts as nil for
    // the rest.
    sim::Id data = a.size() > 0 ? a[0].asObject() : nullptr;
    completion(sim::dataShared(data), a.size() > 1 ? a[1].asObject() : nullptr, a.size() > 2 ? a[2].asObject() : nullptr);
    return {};
  };
  try {
    // A new data task is suspended; nothing is loaded until QBTaskResume.
    return qbsim::obj(ask(session, "dataTaskWithRequest:completionHandler:", {id(request), sim::Value(handler)}));
  } catch (const sim::Raised&) {
    return nullptr;  // an invalidated session makes no task
  }
}

void QBTaskResume(const QBObj& task) { ask(task, "resume"); }
void QBTaskCancel(const QBObj& task) { ask(task, "cancel"); }

// --- the protocol class ---

bool QBDefineURLProtocolClass(const std::string& name, QBURLProtocolMethods m) {
  // Allocated once and not deleted, so a call made while the process exits can still lock it.
  static std::mutex* lock = new std::mutex();
  std::lock_guard g(*lock);
  // Looked up under the same lock as the registration below, so two threads cannot both find the
  // name free. When the class exists, the methods passed in are dropped and the first set stays in
  // force.
  if (sim::classNamed(name)) return true;
  if (!sim::classNamed("NSURLProtocol")) return false;
  // The method closures that call back share this one constant copy, so the callbacks live as long
  // as the methods that use them.
  auto methods = std::make_shared<const QBURLProtocolMethods>(std::move(m));
  sim::Class* c = sim::registerClass(name, "NSURLProtocol");
  // Added to the metaclass because it is a class method. With no callback or no request the answer
  // is false, so the class declines the request.
  c->metaclass()->addMethod("canInitWithRequest:", "B@:@", [methods](const sim::Id&, sim::Sel, const sim::Args& a) {
    return sim::Value(methods->canInit && !a.empty() && methods->canInit(a[0].asObject()));
  });
  c->metaclass()->addMethod("canonicalRequestForRequest:", "@@:@", [](const sim::Id&, sim::Sel, const sim::Args& a) {
    return a.empty() ? sim::Value() : a[0];
  });
  c->addMethod("startLoading", "v@:", [methods](const sim::Id& self, sim::Sel, const sim::Args&) {
    if (methods->start) methods->start(self);
    return sim::Value();
  });
  c->addMethod("stopLoading", "v@:", [methods](const sim::Id& self, sim::Sel, const sim::Args&) {
    if (methods->stop) methods->stop(self);
    return sim::Value();
  });
  // The encoding reads void, self, selector, then a 64-bit integer and three objects, which are
  // the four arguments the guard below asks for.
  c->addMethod("answer:type:body:headers:", "v@:q@@@", [methods](const sim::Id& self, sim::Sel, const sim::Args& a) {
    if (methods->answer && a.size() >= 4)
      methods->answer(self, a[0].asInt(), a[1].asString(), sim::dataBytes(a[2].asObject()).value_or(std::string()),
                      fieldsOf(a[3]));
    return sim::Value();
  });
  c->addMethod("deliver:", "v@:@", [methods](const sim::Id& self, sim::Sel, const sim::Args& a) {
    if (!methods->deliver || a.empty()) return sim::Value();
    const sim::Dict& map = a[0].asDict();
    // A missing key reads as a null object. The keys must stay the same as those QBPerformDeliver
    // packs.
    auto at = [&](const char* key) {
      auto it = map.find(key);
      return it == map.end() ? sim::Id() : it->second.asObject();
    };
    methods->deliver(self, sim::dataShared(at("d")), at("r"), at("e"));
    return sim::Value();
  });
  c->addMethod("task", "@@:", [](const sim::Id& self, sim::Sel, const sim::Args&) { return self->associated(&kTaskKey); });
  // A call without an argument stores nil, which clears the task.
  c->addMethod("setTask:", "v@:@", [](const sim::Id& self, sim::Sel, const sim::Args& a) {
    self->setAssociated(&kTaskKey, a.empty() ? sim::Value() : a[0]);
    return sim::Value();
  });
  return true;
}

bool QBURLProtocolRegisterClass(const std::string& name) {
  sim::Class* c = sim::classNamed(name);
  // False until a class of this name exists, so QBDefineURLProtocolClass comes first.
  if (!c) return false;
  return ask(classObject("NSURLProtocol"), "registerClass:", {sim::classObject(c)}).asBool();
}

QBObj QBURLProtocolRequest(const QBObj& protocol) { return qbsim::obj(ask(protocol, "request")); }
QBObj QBURLProtocolTask(const QBObj& protocol) { return qbsim::obj(ask(protocol, "task")); }
void QBURLProtocolSetTask(const QBObj& protocol, const QBObj& task) { ask(protocol, "setTask:", {id(task)}); }

void QBURLProtocolAnswer(const QBObj& protocol, int64_t status, const std::string& type, const std::string& body,
                         const QBHeaderFields& headers) {
  // Message arguments are values of the runtime, so the body is wrapped as data and the headers as
  // a dictionary; the method unwraps both before it calls the callback.
  ask(protocol, "answer:type:body:headers:", {status, type, bytes(body), dictOf(headers)});
}

void QBPerformDeliver(const QBObj& protocol, const QBObj& thread, QBBuffer body, const QBObj& response,
                      const QBObj& error) {
  // performSelector: carries a single object, so the three values travel in one dictionary.
  sim::Dict map{{"d", sim::makeData(std::move(body))}, {"r", id(response)}, {"e", id(error)}};
  // Returns without waiting for the delivery. The message runs when the target thread's run loop
  // turns in one of the common modes, so that thread needs a running loop.
  ask(protocol, "performSelector:onThread:withObject:waitUntilDone:modes:",
      {"deliver:", id(thread), map, false, sim::List{sim::kRunLoopCommonModes}});
}

QBObj QBCurrentThread() { return qbsim::obj(ask(classObject("NSThread"), "currentThread")); }

// --- the client ---

void QBClientDidReceiveResponse(const QBObj& protocol, const QBObj& response) {
  ask(ask(protocol, "client").asObject(), "URLProtocol:didReceiveResponse:cacheStoragePolicy:",
      {id(protocol), id(response), int64_t(sim::kURLCacheStorageNotAllowed)});
}

void QBClientDidLoadData(const QBObj& protocol, const std::string& data) {
  ask(ask(protocol, "client").asObject(), "URLProtocol:didLoadData:", {id(protocol), bytes(data)});
}

void QBClientDidLoadData(const QBObj& protocol, QBBuffer data) {
  ask(ask(protocol, "client").asObject(), "URLProtocol:didLoadData:", {id(protocol), sim::makeData(std::move(data))});
}

void QBClientDidFinishLoading(const QBObj& protocol) {
  ask(ask(protocol, "client").asObject(), "URLProtocolDidFinishLoading:", {id(protocol)});
}

// Ends the load in place of QBClientDidFinishLoading; the two are not both sent for one load.
void QBClientDidFailWithError(const QBObj& protocol, const QBObj& error) {
  ask(ask(protocol, "client").asObject(), "URLProtocol:didFailWithError:", {id(protocol), id(error)});
}
