// Data, streams, URLs and errors.
#include <cstdlib>
#include <cstring>

#include "sim/loop.h"
#include "internal.h"

namespace sim::url {

// --- helpers -------------------------------------------------------------------

void runGuarded(const std::function<void()>& f) {
  // An exception that reaches this point always ends the process. A Raised is first shown to the
  // uncaught-exception handler, if one is set, and abort follows even when that handler returns.
  try {
    f();
  } catch (const Raised& r) {
    if (auto h = uncaughtExceptionHandler()) h(r.exception);
    std::abort();
  } catch (...) {
    // Anything that is not a Raised carries no exception object to hand over, so the handler is
    // skipped.
    std::abort();
  }
}

// Folds ASCII letters only and does not depend on the locale. Bytes of multi-byte UTF-8 characters
// pass through unchanged, so the length stays the same.
std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return s;
}

// Because lower folds only ASCII, "Content-Type" equals "content-type", while "Ü" and "ü" still
// differ.
bool equalsIgnoringCase(const std::string& a, const std::string& b) { return lower(a) == lower(b); }

// --- streams ---------------------------------------------------------------------

StreamObj::~StreamObj() {
  // Covers a stream dropped without close. The close method nulls the pointer, so the file is not
  // closed twice.
  if (file) std::fclose(file);
}

namespace {

// The streamStatus method returns these numbers as they are, so renumbering them would change what
// callers see. Bytes are delivered only in the open state.
constexpr int64_t kStreamNotOpen = 0, kStreamOpen = 2, kStreamAtEnd = 5, kStreamClosed = 6, kStreamError = 7;

// Goes through alloc, so the class and its factory must already be registered by
// registerValueClasses; the as<StreamObj> casts depend on that factory.
Id makeStreamObject() { return cls("NSInputStream")->alloc(); }

// Returns the bytes as a string value, or the integer -1 on failure. An empty string means that
// nothing was read: the stream is not open, is at its end, or max was not positive. Callers tell
// the cases apart by the value's type and by streamStatus.
Value readStream(const Id& self, int64_t max) {
  auto& s = as<StreamObj>(self);
  // Offset, file position and status change together, so the whole read runs under the stream's
  // lock, the same one that open, close and the status getters take.
  std::lock_guard g(s.lock);
  // A failed stream keeps answering -1 on every later read, whatever max is. Checking max here
  // also keeps the casts to size_t below from turning a negative number into a huge one.
  if (s.status != kStreamOpen || max <= 0) return s.status == kStreamError ? Value(int64_t(-1)) : Value(std::string());
  std::string out;
  if (s.data) {
    // Clamps the read to what is left: with 10 bytes, offset 8 and max 5, n is 2. The offset never
    // passes the size, so the subtraction cannot wrap.
    size_t n = std::min(size_t(max), s.data->size() - s.offset);
    out.assign(*s.data, s.offset, n);
    s.offset += n;
    // A memory stream reaches its end together with the last byte, so hasBytesAvailable turns
    // false without a further empty read. A file stream needs that extra read.
    if (s.offset >= s.data->size()) s.status = kStreamAtEnd;
    return out;
  }
  // An open stream must have either data or a file behind it; one with neither is turned into a
  // failed stream.
  if (!s.file) {
    s.status = kStreamError;
    return int64_t(-1);
  }
  // Makes room for the largest possible read, then trims to what fread delivered, so no zero
  // padding reaches the caller.
  out.resize(size_t(max));
  size_t n = std::fread(out.data(), 1, out.size(), s.file);
  out.resize(n);
  // A short but non-empty read leaves the stream open. Only a read of zero bytes is examined, and
  // ferror then separates a failure from a plain end of file.
  if (n == 0) {
    if (std::ferror(s.file)) {
      s.status = kStreamError;
      s.error = makeError("NSPOSIXErrorDomain", 5, {});
      return int64_t(-1);
    }
    s.status = kStreamAtEnd;
  }
  return out;
}

// --- URLs ---------------------------------------------------------------------------

bool isSchemeChar(char c, bool first) {
  // Letters may stand anywhere in a scheme; digits, plus, minus and dot only after the first
  // character. So "h2" passes and "2h" does not.
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  return !first && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.');
}

// Returns 0 to 15, or -1 for a character that is not a hex digit. Callers test for the negative
// value before doing arithmetic with it.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decides whether text may be parsed as a URL at all. Nothing is repaired: a space or a raw
// non-ASCII byte makes the whole text unacceptable and must be percent-encoded beforehand.
bool allowedURLText(const std::string& t) {
  for (size_t i = 0; i < t.size(); ++i) {
    // Unsigned, so that bytes from 0x80 up compare as large values and are rejected by the range
    // test instead of appearing negative.
    unsigned char c = static_cast<unsigned char>(t[i]);
    // The range test comes first for a reason: strchr would find a zero byte as the terminator of
    // its list.
    if (c <= 0x20 || c >= 0x7F || std::strchr("\"<>\\^`{|}", c)) return false;
    // Every percent sign must start a complete escape. "%4" at the end of the text and "%zz" are
    // both refused.
    if (c == '%' && (i + 2 >= t.size() || hexValue(t[i + 1]) < 0 || hexValue(t[i + 2]) < 0)) return false;
  }
  return true;
}

// Moves the path segment by segment from in to out, dropping "." and letting ".." remove the last
// segment already moved. For "/a/b/../c", out grows to "/a/b", the ".." cuts it back to "/a", and
// "/c" is appended, giving "/a/c".
std::string removeDotSegments(const std::string& path) {
  std::string in = path, out;
  // Each pass shortens in, which is what ends the loop. A new branch must keep that property.
  while (!in.empty()) {
    if (in.rfind("../", 0) == 0) {
      in.erase(0, 3);
    } else if (in.rfind("./", 0) == 0) {
      in.erase(0, 2);
    } else if (in.rfind("/./", 0) == 0) {
      in.replace(0, 3, "/");
    } else if (in == "/.") {
      in = "/";
    } else if (in.rfind("/../", 0) == 0 || in == "/..") {
      in = in == "/.." ? "/" : in.substr(3);
      // Cuts out back to before its last slash. With nothing left to remove, out just becomes
      // empty, so "/../x" gives "/x" and cannot climb above the root.
      size_t cut = out.rfind('/');
      out.erase(cut == std::string::npos ? 0 : cut);
    } else if (in == "." || in == "..") {
      in.clear();
    } else {
      // The search skips a leading slash, so that a segment is taken together with the slash
      // before it and at least one character is consumed.
      size_t next = in.find('/', in[0] == '/' ? 1 : 0);
      out += in.substr(0, next);
      in = next == std::string::npos ? "" : in.substr(next);
    }
  }
  return out;
}

// Decodes the path and drops one trailing slash, except from the root "/". That is why
// lastPathComponent gives "b" for "/a/b/" instead of an empty string.
std::string decodedPath(const URLParts& p) {
  auto d = percentDecode(p.path);
  if (!d) return {};
  std::string path = *d;
  if (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// Expects a path from decodedPath, with the trailing slash gone. The root is answered as "/" and a
// path without a slash is returned whole.
std::string lastComponent(const std::string& path) {
  if (path.empty()) return {};
  if (path == "/") return "/";
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The extension needs text on both sides of the last dot: "a.tar.gz" gives "gz", while ".profile"
// and "name." give an empty string.
std::string extensionOf(const std::string& component) {
  size_t dot = component.rfind('.');
  if (dot == std::string::npos || dot == 0 || dot + 1 == component.size()) return {};
  return component.substr(dot + 1);
}

Value textOrNone(bool present, const std::string& s) { return present ? Value(s) : Value(); }

// Supplies the description that makeURLError stores in userInfo. Codes without a case of their own
// get the generic sentence, so the result is never null.
const char* describeURLError(int64_t code) {
  switch (code) {
    case kURLErrorCancelled: return "cancelled";
    case kURLErrorBadURL: return "bad URL";
    case kURLErrorTimedOut: return "The request timed out.";
    case kURLErrorUnsupportedURL: return "unsupported URL";
    case kURLErrorCannotFindHost: return "A server with the specified hostname could not be found.";
    case kURLErrorCannotConnectToHost: return "Could not connect to the server.";
    case kURLErrorNetworkConnectionLost: return "The network connection was lost.";
    case kURLErrorHTTPTooManyRedirects: return "too many HTTP redirects";
    case kURLErrorNotConnectedToInternet: return "The Internet connection appears to be offline.";
    case kURLErrorBadServerResponse: return "The server returned a response that could not be read.";
    case kURLErrorCannotDecodeContentData: return "The response body could not be decoded.";
    case kURLErrorRequestBodyStreamExhausted: return "The request body stream was used up.";
    case kURLErrorSecureConnectionFailed: return "A TLS error occurred; a secure connection to the server could not be made.";
    case kURLErrorServerCertificateUntrusted: return "The certificate for this server is invalid.";
    case kURLErrorCannotCreateFile: return "The download file could not be created.";
    case kURLErrorCannotWriteToFile: return "The download file could not be written.";
    default: return "An unknown error occurred.";
  }
}

}  // namespace

// Decodes in one pass, so "%2541" becomes "%41" and not "A". An escape that is incomplete or not
// hex is copied literally instead of failing the call. The result may hold any bytes, valid UTF-8
// or not.
std::optional<std::string> percentDecode(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && hexValue(s[i + 1]) >= 0 && hexValue(s[i + 2]) >= 0) {
      out.push_back(char(hexValue(s[i + 1]) * 16 + hexValue(s[i + 2])));
      // Skips the two digits just used; the loop's own increment steps over the percent sign.
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// Splits text from left to right into scheme, authority, path, query and fragment, without
// decoding or changing case. The has flags record that a delimiter was present, even with nothing
// after it, so joinURL can put it back. A relative reference is accepted too and simply has an
// empty scheme.
std::optional<URLParts> parseURL(const std::string& text) {
  if (text.empty() || !allowedURLText(text)) return std::nullopt;
  URLParts p;
  size_t i = 0;
  size_t colon = text.find(':');
  if (colon != std::string::npos && colon > 0) {
    bool scheme = true;
    for (size_t k = 0; k < colon; ++k)
      if (!isSchemeChar(text[k], k == 0)) scheme = false;
    // A colon ends a scheme only if it comes before any slash, question mark or hash. In "a/b:c"
    // it therefore belongs to the path.
    if (scheme && text.find_first_of("/?#") > colon) {
      p.scheme = text.substr(0, colon);
      i = colon + 1;
    }
  }
  if (text.compare(i, 2, "//") == 0) {
    p.hasAuthority = true;
    size_t end = text.find_first_of("/?#", i + 2);
    if (end == std::string::npos) end = text.size();
    std::string auth = text.substr(i + 2, end - i - 2);
    i = end;
    // The last @ separates user information from the host, while the first colon within that
    // information separates user from password: "u:p:q@h" gives user "u" and password "p:q".
    size_t at = auth.rfind('@');
    if (at != std::string::npos) {
      std::string info = auth.substr(0, at);
      auth = auth.substr(at + 1);
      size_t c = info.find(':');
      p.hasUser = true;
      p.user = info.substr(0, c);
      if (c != std::string::npos) {
        p.hasPassword = true;
        p.password = info.substr(c + 1);
      }
    }
    std::string port;
    bool hasPort = false;
    // A bracketed host may contain colons, so it is read up to the closing bracket. "[::1]:8080"
    // gives host "::1", stored without brackets, and port "8080"; only a port may follow the
    // bracket.
    if (!auth.empty() && auth[0] == '[') {
      size_t close = auth.find(']');
      if (close == std::string::npos) return std::nullopt;
      p.host = auth.substr(1, close - 1);
      std::string rest = auth.substr(close + 1);
      if (!rest.empty()) {
        if (rest[0] != ':') return std::nullopt;
        hasPort = true;
        port = rest.substr(1);
      }
    } else {
      size_t c = auth.rfind(':');
      p.host = auth.substr(0, c);
      if (c != std::string::npos) {
        hasPort = true;
        port = auth.substr(c + 1);
      }
    }
    if (hasPort) {
      if (port.size() > 5) return std::nullopt;
      for (char ch : port)
        if (ch < '0' || ch > '9') return std::nullopt;
      if (!port.empty() && std::atoi(port.c_str()) > 65535) return std::nullopt;
      p.port = port;
    }
  }
  size_t end = text.find_first_of("?#", i);
  p.path = text.substr(i, end == std::string::npos ? std::string::npos : end - i);
  // Only a question mark ahead of the hash starts a query. In "p#a?b" the fragment is "a?b" and
  // there is no query.
  if (end != std::string::npos && text[end] == '?') {
    size_t hash = text.find('#', end);
    p.hasQuery = true;
    p.query = text.substr(end + 1, hash == std::string::npos ? std::string::npos : hash - end - 1);
    // Moves end on to the hash, or to npos if there is none, so the fragment step below works with
    // or without a query.
    end = hash;
  }
  if (end != std::string::npos) {
    p.hasFragment = true;
    p.fragment = text.substr(end + 1);
  }
  return p;
}

// Puts the parts from parseURL together again. The text can differ from the original in one
// detail: a colon followed by an empty port is left out.
std::string joinURL(const URLParts& p) {
  std::string s;
  if (!p.scheme.empty()) s += p.scheme + ":";
  if (p.hasAuthority) {
    s += "//";
    if (p.hasUser) {
      s += p.user;
      if (p.hasPassword) s += ":" + p.password;
      s += "@";
    }
    // A colon in the host can only be written inside brackets, which parseURL removed; without
    // them the host's tail would read as a port.
    s += p.host.find(':') != std::string::npos ? "[" + p.host + "]" : p.host;
    if (!p.port.empty()) s += ":" + p.port;
  }
  s += p.path;
  if (p.hasQuery) s += "?" + p.query;
  if (p.hasFragment) s += "#" + p.fragment;
  return s;
}

std::optional<std::string> resolveURL(const std::string& base, const std::string& reference) {
  auto b = parseURL(base);
  auto r = parseURL(reference);
  if (!b || !r) return std::nullopt;
  URLParts t;
  if (!r->scheme.empty()) {
    t = *r;
    t.path = removeDotSegments(r->path);
  } else {
    if (r->hasAuthority) {
      t = *r;
      t.path = removeDotSegments(r->path);
    } else {
      t = *b;
      t.hasFragment = false;
      // An empty path keeps the base's path, and also its query unless the reference brings its
      // own. Any other path replaces the query, even with none.
      if (r->path.empty()) {
        if (r->hasQuery) {
          t.hasQuery = true;
          t.query = r->query;
        }
      } else {
        t.hasQuery = r->hasQuery;
        t.query = r->query;
        if (r->path[0] == '/') {
          t.path = removeDotSegments(r->path);
        } else {
          std::string merged;
          if (b->hasAuthority && b->path.empty()) {
            merged = "/" + r->path;
          } else {
            size_t slash = b->path.rfind('/');
            // The reference replaces everything after the base's last slash: "/a/b" and "c" merge
            // into "/a/c".
            merged = (slash == std::string::npos ? "" : b->path.substr(0, slash + 1)) + r->path;
          }
          t.path = removeDotSegments(merged);
        }
      }
    }
    t.scheme = b->scheme;
    // The fragment comes from the reference alone; the base's is never inherited.
    t.hasFragment = r->hasFragment;
    t.fragment = r->fragment;
  }
  return joinURL(t);
}

// The pointer leads into the URL object, so it may be used only while something keeps that object
// alive. It is null when url is not a URLObj.
const URLParts* partsOf(const Id& url) {
  auto u = asPtr<URLObj>(url);
  return u ? &u->parts : nullptr;
}

void registerValueClasses() {
  // --- NSData ---
  Class* data = registerClass("NSData", "NSObject");
  data->setFactory([](Class* c) { return std::make_shared<DataObj>(c); });
  defClass(data, "dataWithBytes:length:", "@@:rvQ", [](const Id&, const Args& a) -> Value {
    std::string bytes = arg(a, 0).asString();
    int64_t n = arg(a, 1).asInt();
    // The length can only shorten the bytes. A negative length, or one beyond the end, leaves them
    // whole.
    if (n >= 0 && size_t(n) < bytes.size()) bytes.resize(size_t(n));
    return makeData(std::move(bytes));
  });
  defClass(data, "data", "@@:", [](const Id&, const Args&) -> Value { return makeData(std::string()); });
  def(data, "bytes", "r^v@:", [](const Id& self, const Args&) -> Value { return *as<DataObj>(self).bytes; });
  def(data, "length", "Q@:", [](const Id& self, const Args&) -> Value {
    return int64_t(as<DataObj>(self).bytes->size());
  });
  def(data, "isEqualToData:", "B@:@", [](const Id& self, const Args& a) -> Value {
    auto other = dataBytes(arg(a, 0).asObject());
    return other && *other == *as<DataObj>(self).bytes;
  });
  // Returning the same object is enough, since the bytes are held as a const string and no method
  // here changes them.
  def(data, "copy", "@@:", [](const Id& self, const Args&) -> Value { return self; });

  // --- NSInputStream ---
  Class* stream = registerClass("NSInputStream", "NSObject");
  stream->setFactory([](Class* c) { return std::make_shared<StreamObj>(c); });
  defClass(stream, "inputStreamWithData:", "@@:@", [](const Id&, const Args& a) -> Value {
    auto bytes = dataBytes(arg(a, 0).asObject());
    if (!bytes) return {};
    return makeInputStream(std::move(*bytes));
  });
  // Only records the path. A missing file shows up later, when open sets the error status and
  // streamError.
  defClass(stream, "inputStreamWithFileAtPath:", "@@:@", [](const Id&, const Args& a) -> Value {
    Id s = makeStreamObject();
    as<StreamObj>(s).path = arg(a, 0).asString();
    return s;
  });
  def(stream, "open", "v@:", [](const Id& self, const Args&) -> Value {
    auto& s = as<StreamObj>(self);
    std::lock_guard g(s.lock);
    // A stream opens once. After close, end or error this does nothing, so it cannot be rewound by
    // opening it again.
    if (s.status != kStreamNotOpen) return {};
    if (s.data) {
      s.status = s.data->empty() ? kStreamAtEnd : kStreamOpen;
    } else if ((s.file = std::fopen(s.path.c_str(), "rb"))) {
      s.status = kStreamOpen;
    } else {
      s.status = kStreamError;
      s.error = makeError("NSPOSIXErrorDomain", errno, {});
    }
    return {};
  });
  def(stream, "close", "v@:", [](const Id& self, const Args&) -> Value {
    auto& s = as<StreamObj>(self);
    std::lock_guard g(s.lock);
    if (s.file) std::fclose(s.file);
    s.file = nullptr;
    // An error outlives close, so that its cause can still be read afterwards.
    if (s.status != kStreamError) s.status = kStreamClosed;
    return {};
  });
  // The bytes come back as the return value, so argument 0, the buffer, is not touched.
  def(stream, "read:maxLength:", "q@:*Q", [](const Id& self, const Args& a) -> Value {
    return readStream(self, arg(a, 1).asInt());
  });
  def(stream, "hasBytesAvailable", "B@:", [](const Id& self, const Args&) -> Value {
    auto& s = as<StreamObj>(self);
    std::lock_guard g(s.lock);
    return s.status == kStreamOpen;
  });
  def(stream, "streamStatus", "Q@:", [](const Id& self, const Args&) -> Value {
    auto& s = as<StreamObj>(self);
    std::lock_guard g(s.lock);
    return s.status;
  });
  def(stream, "streamError", "@@:", [](const Id& self, const Args&) -> Value {
    auto& s = as<StreamObj>(self);
    std::lock_guard g(s.lock);
    return s.error;
  });

  // --- NSURL ---
  Class* u = registerClass("NSURL", "NSObject");
  u->setFactory([](Class* c) { return std::make_shared<URLObj>(c); });
  defClass(u, "URLWithString:", "@@:@", [](const Id&, const Args& a) -> Value { return makeURL(arg(a, 0).asString()); });
  defClass(u, "URLWithString:relativeToURL:", "@@:@@", [](const Id&, const Args& a) -> Value {
    Id base = arg(a, 1).asObject();
    if (!base) return makeURL(arg(a, 0).asString());
    // The stored text is already absolute if the base is, because the reference is resolved here
    // and not on each later access.
    auto resolved = resolveURL(urlString(base), arg(a, 0).asString());
    return resolved ? makeURL(*resolved) : Value();
  });
  defClass(u, "fileURLWithPath:", "@@:@", [](const Id&, const Args& a) -> Value {
    std::string path = arg(a, 0).asString(), encoded;
    for (unsigned char c : path) {
      if (c <= 0x20 || c >= 0x7F || std::strchr("\"<>\\^`{|}%#?", c)) {
        char buf[4];
        std::snprintf(buf, sizeof buf, "%%%02X", c);
        encoded += buf;
      } else {
        encoded += char(c);
      }
    }
    return makeURL("file://" + encoded);
  });
  def(u, "absoluteString", "@@:", [](const Id& self, const Args&) -> Value { return as<URLObj>(self).text; });
  def(u, "scheme", "@@:", [](const Id& self, const Args&) -> Value {
    auto& p = as<URLObj>(self).parts;
    return textOrNone(!p.scheme.empty(), p.scheme);
  });
  def(u, "host", "@@:", [](const Id& self, const Args&) -> Value {
    auto& p = as<URLObj>(self).parts;
    return textOrNone(p.hasAuthority && !p.host.empty(), p.host);
  });
  def(u, "port", "@@:", [](const Id& self, const Args&) -> Value {
    auto& p = as<URLObj>(self).parts;
    return p.port.empty() ? Value() : Value(int64_t(std::atoi(p.port.c_str())));
  });
  def(u, "user", "@@:", [](const Id& self, const Args&) -> Value {
    auto& p = as<URLObj>(self).parts;
    return textOrNone(p.hasUser, p.user);
  });
  def(u, "password", "@@:", [](const Id& self, const Args&) -> Value {
    auto& p = as<URLObj>(self).parts;
    return textOrNone(p.hasPassword, p.password);
  });
  def(u, "path", "@@:", [](const Id& self, const Args&) -> Value { return decodedPath(as<URLObj>(self).parts); });
  def(u, "query", "@@:", [](const Id& self, const Args&) -> Value {
    auto& p = as<URLObj>(self).parts;
    return textOrNone(p.hasQuery, p.query);
  });
  def(u, "fragment", "@@:", [](const Id& self, const Args&) -> Value {
    auto& p = as<URLObj>(self).parts;
    return textOrNone(p.hasFragment, p.fragment);
  });
  def(u, "lastPathComponent", "@@:", [](const Id& self, const Args&) -> Value {
    return lastComponent(decodedPath(as<URLObj>(self).parts));
  });
  def(u, "pathExtension", "@@:", [](const Id& self, const Args&) -> Value {
    return extensionOf(lastComponent(decodedPath(as<URLObj>(self).parts)));
  });
  def(u, "isFileURL", "B@:", [](const Id& self, const Args&) -> Value {
    return lower(as<URLObj>(self).parts.scheme) == "file";
  });
  def(u, "description", "@@:", [](const Id& self, const Args&) -> Value { return as<URLObj>(self).text; });
  def(u, "isEqual:", "B@:@", [](const Id& self, const Args& a) -> Value {
    auto other = asPtr<URLObj>(arg(a, 0).asObject());
    return other && other->text == as<URLObj>(self).text;
  });
  def(u, "copy", "@@:", [](const Id& self, const Args&) -> Value { return self; });

  // --- NSURLComponents: the parts of a URL as written ---
  Class* comp = registerClass("NSURLComponents", "NSObject");
  comp->setFactory([](Class* c) { return std::make_shared<URLObj>(c); });
  defClass(comp, "componentsWithURL:resolvingAgainstBaseURL:", "@@:@B", [](const Id&, const Args& a) -> Value {
    auto source = asPtr<URLObj>(arg(a, 0).asObject());
    if (!source) return {};
    Id c = cls("NSURLComponents")->alloc();
    as<URLObj>(c).text = source->text;
    as<URLObj>(c).parts = source->parts;
    return c;
  });
  def(comp, "scheme", "@@:", [](const Id& self, const Args&) -> Value {
    auto& p = as<URLObj>(self).parts;
    return textOrNone(!p.scheme.empty(), p.scheme);
  });
  def(comp, "host", "@@:", [](const Id& self, const Args&) -> Value {
    auto& p = as<URLObj>(self).parts;
    return textOrNone(p.hasAuthority, p.host);
  });
  def(comp, "port", "@@:", [](const Id& self, const Args&) -> Value {
    auto& p = as<URLObj>(self).parts;
    return p.port.empty() ? Value() : Value(int64_t(std::atoi(p.port.c_str())));
  });
  def(comp, "percentEncodedPath", "@@:", [](const Id& self, const Args&) -> Value { return as<URLObj>(self).parts.path; });
  def(comp, "path", "@@:", [](const Id& self, const Args&) -> Value {
    // Unlike the path of NSURL, this keeps a trailing slash.
    auto d = percentDecode(as<URLObj>(self).parts.path);
    return d ? Value(*d) : Value();
  });
  def(comp, "percentEncodedQuery", "@@:", [](const Id& self, const Args&) -> Value {
    auto& p = as<URLObj>(self).parts;
    return textOrNone(p.hasQuery, p.query);
  });
  def(comp, "URL", "@@:", [](const Id& self, const Args&) -> Value { return makeURL(joinURL(as<URLObj>(self).parts)); });

  // --- NSError ---
  Class* err = registerClass("NSError", "NSObject");
  err->setFactory([](Class* c) { return std::make_shared<ErrorObj>(c); });
  defClass(err, "errorWithDomain:code:userInfo:", "@@:@q@", [](const Id&, const Args& a) -> Value {
    return makeError(arg(a, 0).asString(), arg(a, 1).asInt(), arg(a, 2).asDict());
  });
  def(err, "domain", "@@:", [](const Id& self, const Args&) -> Value { return as<ErrorObj>(self).domain; });
  def(err, "code", "q@:", [](const Id& self, const Args&) -> Value { return as<ErrorObj>(self).code; });
  def(err, "userInfo", "@@:", [](const Id& self, const Args&) -> Value { return as<ErrorObj>(self).userInfo; });
  def(err, "localizedDescription", "@@:", [](const Id& self, const Args&) -> Value {
    auto& e = as<ErrorObj>(self);
    // A description in userInfo wins only if it is a string; otherwise a sentence is built from
    // the domain and code.
    if (auto it = e.userInfo.find(kLocalizedDescriptionKey); it != e.userInfo.end() && it->second.isString())
      return it->second;
    return "The operation couldn\u2019t be completed. (" + e.domain + " error " + std::to_string(e.code) + ".)";
  });
}

}  // namespace sim::url

namespace sim {

using namespace url;

Id makeData(std::string bytes) {
  auto d = std::make_shared<DataObj>(cls("NSData"));
  d->bytes = std::make_shared<const std::string>(std::move(bytes));
  return d;
}

Id makeData(std::shared_ptr<const std::string> bytes) {
  auto d = std::make_shared<DataObj>(cls("NSData"));
  // A null pointer leaves the field as the constructor set it, since the NSData methods
  // dereference it unchecked.
  if (bytes) d->bytes = std::move(bytes);
  return d;
}

// Hands out the shared buffer without copying, where dataBytes copies it. Null means that data is
// not a DataObj.
std::shared_ptr<const std::string> dataShared(const Id& data) {
  auto d = asPtr<DataObj>(data);
  return d ? d->bytes : nullptr;
}

std::optional<std::string> dataBytes(const Id& data) {
  auto d = asPtr<DataObj>(data);
  if (!d) return std::nullopt;
  return *d->bytes;
}

Id makeInputStream(std::string bytes) {
  Id s = cls("NSInputStream")->alloc();
  // Must be set before open, which chooses between memory and file by this field.
  as<StreamObj>(s).data = std::make_shared<const std::string>(std::move(bytes));
  return s;
}

// Text that does not parse gives null, so text and parts agree in every URL made here. The text is
// kept exactly as given.
Id makeURL(const std::string& text) {
  auto parts = parseURL(text);
  if (!parts) return nullptr;
  auto u = std::make_shared<URLObj>(cls("NSURL"));
  u->text = text;
  u->parts = std::move(*parts);
  return u;
}

std::string urlString(const Id& url) {
  auto u = asPtr<URLObj>(url);
  return u ? u->text : std::string();
}

Id makeError(const std::string& domain, int64_t code, Dict userInfo) {
  auto e = std::make_shared<ErrorObj>(cls("NSError"));
  e->domain = domain;
  e->code = code;
  e->userInfo = std::move(userInfo);
  return e;
}

// Stores the failing URL both as an object and as text, and omits both keys when there is none.
// The description is what localizedDescription will return.
Id makeURLError(int64_t code, const Id& failingURL) {
  Dict info{{kLocalizedDescriptionKey, describeURLError(code)}};
  if (failingURL) {
    info[kErrorFailingURLKey] = failingURL;
    info[kErrorFailingURLStringKey] = urlString(failingURL);
  }
  return makeError(kURLErrorDomain, code, std::move(info));
}

}  // namespace sim
