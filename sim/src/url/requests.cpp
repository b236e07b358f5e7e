// Requests and responses.
#include <cstdlib>

#include "internal.h"

namespace sim::url {

namespace {

Dict headerDict(const Headers& h) {
  Dict d;
  for (const auto& [k, v] : h) d[k] = v;
  return d;
}

// Strips spaces and tabs from both ends. A string of nothing else gives an empty one; without that
// early return, substr would be called with npos and throw.
std::string trimmed(const std::string& s) {
  size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return {};
  size_t e = s.find_last_not_of(" \t");
  return s.substr(b, e - b + 1);
}

// Gives the typed request without locking it. Code reaching a request that other threads may hold
// takes its lock around the access.
RequestObj& req(const Id& self) { return as<RequestObj>(self); }

void defineRequestReaders(Class* c) {
  defClass(c, "requestWithURL:", "@@:@", [](const Id& self, const Args& a) -> Value {
    auto co = asPtr<ClassObject>(self);
    // Allocating from the class the message was sent to makes this one method yield a mutable
    // request for NSMutableURLRequest. The object is not shared yet, so its fields are set without
    // the lock.
    Id r = co->cls->alloc();
    req(r).url = arg(a, 0).asObject();
    return r;
  });
  defClass(c, "requestWithURL:cachePolicy:timeoutInterval:", "@@:@Qd", [](const Id& self, const Args& a) -> Value {
    auto co = asPtr<ClassObject>(self);
    Id r = co->cls->alloc();
    req(r).url = arg(a, 0).asObject();
    req(r).cachePolicy = arg(a, 1).asInt();
    req(r).timeout = arg(a, 2).asDouble();
    return r;
  });
  def(c, "URL", "@@:", [](const Id& self, const Args&) -> Value { return requestURL(self); });
  def(c, "HTTPMethod", "@@:", [](const Id& self, const Args&) -> Value { return requestMethod(self); });
  def(c, "allHTTPHeaderFields", "@@:", [](const Id& self, const Args&) -> Value {
    Headers h = requestHeaders(self);
    // A request without headers answers nil, not an empty dictionary.
    return h.empty() ? Value() : Value(headerDict(h));
  });
  def(c, "valueForHTTPHeaderField:", "@@:@", [](const Id& self, const Args& a) -> Value {
    auto v = headerValue(requestHeaders(self), arg(a, 0).asString());
    return v ? Value(*v) : Value();
  });
  def(c, "HTTPBody", "@@:", [](const Id& self, const Args&) -> Value { return requestBody(self); });
  def(c, "HTTPBodyStream", "@@:", [](const Id& self, const Args&) -> Value { return requestStream(self); });
  def(c, "timeoutInterval", "d@:", [](const Id& self, const Args&) -> Value { return requestTimeout(self); });
  def(c, "cachePolicy", "Q@:", [](const Id& self, const Args&) -> Value {
    std::lock_guard g(req(self).lock);
    return req(self).cachePolicy;
  });
  def(c, "copy", "@@:", [](const Id& self, const Args&) -> Value {
    // An immutable request has no setters, so it can serve as its own copy. A mutable one needs a
    // new object, or later setter calls would show through in the copy.
    if (!isKindOf(self, "NSMutableURLRequest")) return self;
    return copyRequest(self, "NSURLRequest");
  });
  def(c, "mutableCopy", "@@:", [](const Id& self, const Args&) -> Value {
    return copyRequest(self, "NSMutableURLRequest");
  });
  def(c, "description", "@@:", [](const Id& self, const Args&) -> Value {
    return "<" + self->isa()->name() + " " + urlString(requestURL(self)) + ">";
  });
}

void defineRequestWriters(Class* c) {
  def(c, "setURL:", "v@:@", [](const Id& self, const Args& a) -> Value {
    std::lock_guard g(req(self).lock);
    req(self).url = arg(a, 0).asObject();
    return {};
  });
  def(c, "setHTTPMethod:", "v@:@", [](const Id& self, const Args& a) -> Value {
    std::string m = arg(a, 0).asString();
    std::lock_guard g(req(self).lock);
    // An empty or nil-like method text falls back to GET, the same default a new request has.
    req(self).method = m.empty() ? "GET" : m;
    return {};
  });
  def(c, "setValue:forHTTPHeaderField:", "v@:@@", [](const Id& self, const Args& a) -> Value {
    std::string name = arg(a, 1).asString();
    if (name.empty()) return {};
    std::lock_guard g(req(self).lock);
    Headers& h = req(self).headers;
    // A nil value removes the field, whatever case its name was stored in.
    if (arg(a, 0).isNil()) {
      std::erase_if(h, [&](const auto& p) { return equalsIgnoringCase(p.first, name); });
    } else {
      setHeader(h, name, arg(a, 0).asString());
    }
    return {};
  });
  def(c, "addValue:forHTTPHeaderField:", "v@:@@", [](const Id& self, const Args& a) -> Value {
    std::string name = arg(a, 1).asString();
    if (name.empty() || arg(a, 0).isNil()) return {};
    std::lock_guard g(req(self).lock);
    Headers& h = req(self).headers;
    // Unlike setValue, this extends a field that is there already: "a" and then "b" gives "a,b",
    // under the spelling the name was first stored with.
    auto old = headerValue(h, name);
    setHeader(h, name, old ? *old + "," + arg(a, 0).asString() : arg(a, 0).asString());
    return {};
  });
  def(c, "setAllHTTPHeaderFields:", "v@:@", [](const Id& self, const Args& a) -> Value {
    // The new set is built before the lock is taken and then replaces the old one whole. Going
    // through setHeader folds names that differ only in case into one field; values that are not
    // strings are dropped.
    Headers h;
    for (const auto& [k, v] : arg(a, 0).asDict())
      if (v.isString()) setHeader(h, k, v.asString());
    std::lock_guard g(req(self).lock);
    req(self).headers = std::move(h);
    return {};
  });
  def(c, "setHTTPBody:", "v@:@", [](const Id& self, const Args& a) -> Value {
    Id body = arg(a, 0).asObject();
    std::lock_guard g(req(self).lock);
    // Body and body stream exclude each other, so each setter clears the other field, even when it
    // is given nil. An object that is not data is stored as no body.
    req(self).body = asPtr<DataObj>(body) ? body : nullptr;
    req(self).stream = nullptr;
    return {};
  });
  def(c, "setHTTPBodyStream:", "v@:@", [](const Id& self, const Args& a) -> Value {
    Id stream = arg(a, 0).asObject();
    std::lock_guard g(req(self).lock);
    req(self).stream = stream;
    req(self).body = nullptr;
    return {};
  });
  def(c, "setTimeoutInterval:", "v@:d", [](const Id& self, const Args& a) -> Value {
    std::lock_guard g(req(self).lock);
    req(self).timeout = arg(a, 0).asDouble();
    return {};
  });
  def(c, "setCachePolicy:", "v@:Q", [](const Id& self, const Args& a) -> Value {
    std::lock_guard g(req(self).lock);
    req(self).cachePolicy = arg(a, 0).asInt();
    return {};
  });
}

// Derives the MIME type, text encoding and expected length from the headers. For example,
// Content-Type: Text/HTML; charset="UTF-8" gives mime text/html and textEncoding utf-8, both
// lowercased.
void fillFromHeaders(ResponseObj& r) {
  if (auto type = headerValue(r.headers, "Content-Type")) {
    std::string t = *type;
    size_t semi = t.find(';');
    // Without a semicolon semi is npos, and substr(0, npos) takes the whole value.
    r.mime = lower(trimmed(t.substr(0, semi)));
    if (semi != std::string::npos) {
      std::string params = lower(t.substr(semi + 1));
      size_t cs = params.find("charset=");
      if (cs != std::string::npos) {
        // 8 is the length of "charset="; the value then runs to the next semicolon or to the end
        // of the text.
        std::string v = params.substr(cs + 8);
        v = trimmed(v.substr(0, v.find(';')));
        if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
        r.textEncoding = v;
      }
    }
  }
  if (auto length = headerValue(r.headers, "Content-Length")) {
    char* end = nullptr;
    long long n = std::strtoll(length->c_str(), &end, 10);
    // The number has to reach the end of the text: "120" gives 120, while "12abc" and "-5" give
    // -1, which stands for an unknown length.
    r.expectedLength = (end && *end == '\0' && n >= 0) ? n : -1;
  }
}

}  // namespace

// Compares names ignoring case and returns a copy of the first match. Lists built through
// setHeader hold a name once, so the first match is the only one.
std::optional<std::string> headerValue(const Headers& h, const std::string& name) {
  for (const auto& [k, v] : h)
    if (equalsIgnoringCase(k, name)) return v;
  return std::nullopt;
}

// Replaces the value in place, keeping the field's position and spelling, or appends a new field.
// Keeping names unique depends on writers coming through here or checking headerValue first.
void setHeader(Headers& h, const std::string& name, const std::string& value) {
  for (auto& [k, v] : h)
    if (equalsIgnoringCase(k, name)) {
      v = value;
      return;
    }
  h.emplace_back(name, value);
}

// Copies under the source's lock alone, since nobody else holds the new request yet. The body and
// stream are object references, so both requests then share the same stream object and whatever
// has been read from it.
Id copyRequest(const Id& source, std::string_view className) {
  Id r = cls(className)->alloc();
  auto& s = req(source);
  auto& d = req(r);
  std::lock_guard g(s.lock);
  d.url = s.url;
  d.method = s.method;
  d.headers = s.headers;
  d.body = s.body;
  d.stream = s.stream;
  d.timeout = s.timeout;
  d.cachePolicy = s.cachePolicy;
  d.properties = s.properties;
  return r;
}

// This getter and those below lock the request and return a copy, so the result stays valid while
// another thread calls a setter. The lock is not recursive: a caller must not already hold this
// request's lock.
Id requestURL(const Id& r) {
  std::lock_guard g(req(r).lock);
  return req(r).url;
}
std::string requestMethod(const Id& r) {
  std::lock_guard g(req(r).lock);
  return req(r).method;
}
Headers requestHeaders(const Id& r) {
  std::lock_guard g(req(r).lock);
  return req(r).headers;
}
Id requestBody(const Id& r) {
  std::lock_guard g(req(r).lock);
  return req(r).body;
}
Id requestStream(const Id& r) {
  std::lock_guard g(req(r).lock);
  return req(r).stream;
}
double requestTimeout(const Id& r) {
  std::lock_guard g(req(r).lock);
  return req(r).timeout;
}

Id makeHTTPResponse(const Id& url, int64_t status, const std::string& version, const Headers& headers) {
  auto r = std::static_pointer_cast<ResponseObj>(cls("NSHTTPURLResponse")->alloc());
  r->url = url;
  r->http = true;
  r->status = status;
  r->version = version;
  for (const auto& [k, v] : headers) {
    // Repeated fields are one field whose values are joined.
    auto old = headerValue(r->headers, k);
    // Two fields with the values "a" and "b" end up as one field "a, b", with the first one's
    // spelling.
    setHeader(r->headers, k, old ? *old + ", " + v : v);
  }
  // Runs after the joining, because it reads the finished header list.
  fillFromHeaders(*r);
  return r;
}

void registerRequestClasses() {
  Class* request = registerClass("NSURLRequest", "NSObject");
  // The mutable subclass sets no factory and relies on this one; copyRequest casts objects of both
  // classes to RequestObj. The response classes below are arranged in the same way.
  request->setFactory([](Class* c) { return std::make_shared<RequestObj>(c); });
  defineRequestReaders(request);
  Class* mutableRequest = registerClass("NSMutableURLRequest", "NSURLRequest");
  defineRequestWriters(mutableRequest);

  Class* response = registerClass("NSURLResponse", "NSObject");
  response->setFactory([](Class* c) { return std::make_shared<ResponseObj>(c); });
  def(response, "initWithURL:MIMEType:expectedContentLength:textEncodingName:", "@@:@@q@",
      [](const Id& self, const Args& a) -> Value {
        auto& r = as<ResponseObj>(self);
        r.url = arg(a, 0).asObject();
        r.mime = arg(a, 1).asString();
        r.expectedLength = arg(a, 2).asInt();
        r.textEncoding = arg(a, 3).asString();
        return self;
      });
  def(response, "URL", "@@:", [](const Id& self, const Args&) -> Value { return as<ResponseObj>(self).url; });
  def(response, "MIMEType", "@@:", [](const Id& self, const Args&) -> Value {
    auto& r = as<ResponseObj>(self);
    return r.mime.empty() ? Value() : Value(r.mime);
  });
  def(response, "expectedContentLength", "q@:", [](const Id& self, const Args&) -> Value {
    return as<ResponseObj>(self).expectedLength;
  });
  def(response, "textEncodingName", "@@:", [](const Id& self, const Args&) -> Value {
    auto& r = as<ResponseObj>(self);
    return r.textEncoding.empty() ? Value() : Value(r.textEncoding);
  });

  Class* http = registerClass("NSHTTPURLResponse", "NSURLResponse");
  def(http, "initWithURL:statusCode:HTTPVersion:headerFields:", "@@:@q@@", [](const Id& self, const Args& a) -> Value {
    auto& r = as<ResponseObj>(self);
    r.url = arg(a, 0).asObject();
    r.http = true;
    r.status = arg(a, 1).asInt();
    r.version = arg(a, 2).asString();
    // Starts from an empty list so that nothing from an earlier initialisation mixes with the new
    // fields.
    r.headers.clear();
    for (const auto& [k, v] : arg(a, 3).asDict())
      if (v.isString()) setHeader(r.headers, k, v.asString());
    fillFromHeaders(r);
    return self;
  });
  def(http, "statusCode", "q@:", [](const Id& self, const Args&) -> Value { return as<ResponseObj>(self).status; });
  def(http, "allHeaderFields", "@@:", [](const Id& self, const Args&) -> Value {
    return headerDict(as<ResponseObj>(self).headers);
  });
  def(http, "valueForHTTPHeaderField:", "@@:@", [](const Id& self, const Args& a) -> Value {
    auto v = headerValue(as<ResponseObj>(self).headers, arg(a, 0).asString());
    return v ? Value(*v) : Value();
  });
}

}  // namespace sim::url
