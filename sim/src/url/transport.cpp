// The built-in HTTP and HTTPS transport: libcurl's multi interface on one
// thread of its own. Redirects are reported, not followed; bodies are
// decoded; certificates are verified.
#include <curl/curl.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <unordered_map>

#include "decoder.h"
#include "internal.h"
#include "sim/process.h"

namespace sim::url {

namespace {

// One transfer, owned by jobs_ from begin to finish. libcurl holds raw pointers to it and into its
// fields, such as the header list and the body bytes, so it must stay at one heap address until
// its easy handle is cleaned up.
struct Job {
  TransportJob order;  // what the session asked for
  uint64_t handle = 0;
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  std::string url;
  Id urlObject;
  std::string method;
  int64_t status = 0;
  std::string version;
  Headers responseHeaders;
  bool headersDone = false;
  // Set for a redirect status that came with a Location. The body is then discarded, and finish
  // reports the next request in place of a response.
  bool redirect = false;
  bool streamFailed = false;
  std::unique_ptr<BodyDecoder> decoder;  // for the response's Content-Encoding
  bool decodeFailed = false;
  // Highest upload count reported so far, so progress calls that bring no new bytes report
  // nothing.
  int64_t sentReported = 0;
  char errors[CURL_ERROR_SIZE] = {};

  // Locked anew for each report; null once the receiver is gone, and the report is then dropped.
  std::shared_ptr<LoadSink> sink() const { return order.sink.lock(); }
};

// Header bytes are usually ASCII; anything that is not UTF-8 is read as
// Latin-1, so every header value is valid text.
std::string headerText(const char* p, size_t n) {
  std::string s(p, n);
  bool ascii = true;
  for (unsigned char c : s) ascii = ascii && c < 0x80;
  if (ascii) return s;
  // Well-formed UTF-8 stays as it is.
  size_t i = 0;
  bool utf8 = true;
  while (i < s.size() && utf8) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // Sequence length from the lead byte's high bits, or 0 for a byte that cannot start one. A
    // lone 0xE9 asks for three bytes, finds the string too short and falls through to Latin-1.
    size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (len == 0 || i + len > s.size()) utf8 = false;
    for (size_t k = 1; utf8 && k < len; ++k) utf8 = (static_cast<unsigned char>(s[i + k]) >> 6) == 2;
    i += len;
  }
  if (utf8) return s;
  std::string out;
  for (unsigned char c : s) {
    if (c < 0x80) {
      out += char(c);
    } else {
      // Latin-1 values from 0x80 up take two bytes in UTF-8: 0xE9 becomes 0xC3 0xA9.
      out += char(0xC0 | (c >> 6));
      out += char(0x80 | (c & 0x3F));
    }
  }
  return out;
}

std::string trimmedLine(const char* p, size_t n) {
  while (n > 0 && (p[n - 1] == '\r' || p[n - 1] == '\n')) --n;
  return std::string(p, n);
}

// Other 3xx statuses, such as 304, reach the sink as ordinary responses.
bool isRedirect(int64_t status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// libcurl calls this once for each header line. Any result other than n ends the transfer, so
// lines that are skipped return n as well.
size_t onHeader(char* p, size_t size, size_t count, void* user) {
  auto* job = static_cast<Job*>(user);
  size_t n = size * count;
  if (job->headersDone) return n;  // trailers
  std::string line = trimmedLine(p, n);
  if (line.rfind("HTTP/", 0) == 0) {
    // "HTTP/1.1 200 OK" gives version "HTTP/1.1" and status 200. With no blank in the line, the
    // whole of it is the version and the status is 0.
    size_t sp = line.find(' ');
    job->version = line.substr(0, sp);
    job->status = sp == std::string::npos ? 0 : std::atoll(line.c_str() + sp + 1);
    // One transfer can bring several header blocks, such as a 103 and then a 200. Each status line
    // starts afresh, so the headers of the first do not end up in the second.
    job->responseHeaders.clear();
    return n;
  }
  if (line.empty()) {
    if (job->status >= 100 && job->status < 200) return n;  // an interim response
    job->headersDone = true;
    // A 302 without a Location is not followed; it is delivered like any other response.
    job->redirect = isRedirect(job->status) && headerValue(job->responseHeaders, "Location").has_value();
    // The decoder has to exist before the first body bytes, which arrive after this blank line.
    // Where there is none, onBody hands the bytes on as received.
    if (!job->redirect)
      if (auto enc = headerValue(job->responseHeaders, "Content-Encoding")) job->decoder = BodyDecoder::forEncoding(*enc);
    if (!job->redirect)
      if (auto s = job->sink())
        s->loadResponse(job->order.gen, makeHTTPResponse(job->urlObject, job->status, job->version, job->responseHeaders));
    return n;
  }
  size_t colon = line.find(':');
  if (colon == std::string::npos || colon == 0) return n;
  std::string name = line.substr(0, colon);
  size_t v = line.find_first_not_of(" \t", colon + 1);
  std::string value = v == std::string::npos ? "" : line.substr(v);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.pop_back();
  job->responseHeaders.emplace_back(headerText(name.data(), name.size()), headerText(value.data(), value.size()));
  return n;
}

size_t onBody(char* p, size_t size, size_t count, void* user) {
  auto* job = static_cast<Job*>(user);
  size_t n = size * count;
  if (job->redirect || n == 0) return n;
  std::string bytes;
  if (job->decoder) {
    // A result below n makes libcurl stop with CURLE_WRITE_ERROR; the flag tells finish that the
    // decoder was the cause.
    if (!job->decoder->feed(p, n, bytes)) {
      job->decodeFailed = true;
      return 0;  // ends the transfer
    }
  } else {
    bytes.assign(p, n);
  }
  // The decoder can take input without yielding output yet, so an empty result is not reported.
  if (!bytes.empty())
    if (auto s = job->sink()) s->loadData(job->order.gen, std::move(bytes));
  return n;
}

// Fills libcurl's upload buffer from the body stream. The stream answers with a string: an empty
// one returns 0, which libcurl takes as the end of the body, and any other kind of value counts as
// a failed read.
size_t onRead(char* buffer, size_t size, size_t count, void* user) {
  auto* job = static_cast<Job*>(user);
  Value v = send(job->order.stream, "read:maxLength:", {Value(), int64_t(size * count)});
  if (!v.isString()) {
    job->streamFailed = true;
    return CURL_READFUNC_ABORT;
  }
  std::string bytes = v.asString();
  size_t n = std::min(bytes.size(), size * count);
  std::memcpy(buffer, bytes.data(), n);
  return n;
}

// libcurl calls this often, also when nothing moved. A result other than 0 would abort the
// transfer.
int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t ultotal, curl_off_t ulnow) {
  auto* job = static_cast<Job*>(user);
  if (ulnow > job->sentReported) {
    job->sentReported = ulnow;
    if (auto s = job->sink()) s->loadSent(job->order.gen, ulnow, ultotal);
  }
  return 0;
}

// Maps a failed transfer's code to a URL loading error. finish asks here last, after its own flags
// for a failed stream or decoder.
int64_t urlErrorFor(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST: return kURLErrorCannotFindHost;
    case CURLE_COULDNT_CONNECT: return kURLErrorCannotConnectToHost;
    case CURLE_OPERATION_TIMEDOUT: return kURLErrorTimedOut;
    case CURLE_PEER_FAILED_VERIFICATION: return kURLErrorServerCertificateUntrusted;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_USE_SSL_FAILED: return kURLErrorSecureConnectionFailed;
    case CURLE_GOT_NOTHING:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM: return kURLErrorNetworkConnectionLost;
    case CURLE_BAD_CONTENT_ENCODING:
    case CURLE_WRITE_ERROR: return kURLErrorCannotDecodeContentData;  // only the decoder refuses a write
    case CURLE_TOO_MANY_REDIRECTS: return kURLErrorHTTPTooManyRedirects;
    case CURLE_FILESIZE_EXCEEDED: return kURLErrorDataLengthExceedsMaximum;
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_SHUTDOWN_FAILED: return kURLErrorSecureConnectionFailed;
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH: return kURLErrorServerCertificateUntrusted;
    case CURLE_COULDNT_RESOLVE_PROXY: return kURLErrorCannotFindHost;
    case CURLE_RANGE_ERROR: return kURLErrorBadServerResponse;
    case CURLE_UNSUPPORTED_PROTOCOL: return kURLErrorUnsupportedURL;
    case CURLE_URL_MALFORMAT: return kURLErrorBadURL;
    case CURLE_WEIRD_SERVER_REPLY: return kURLErrorBadServerResponse;
    default: return kURLErrorUnknown;
  }
}

bool unsafeHeaderText(const std::string& s) {
  // The explicit length 3 puts the NUL into the set; built from the bare literal, the string would
  // end before it.
  return s.find_first_of(std::string("\r\n\0", 3)) != std::string::npos;
}

// The request for the next hop of a redirect, or none when a streamed body
// cannot be sent again.
Id redirectRequest(const Job& job, bool& exhausted) {
  // Tells the two null results apart: true means the body stream was already used up, false means
  // Location gave no usable URL.
  exhausted = false;
  auto location = headerValue(job.responseHeaders, "Location");
  auto target = location ? resolveURL(job.url, *location) : std::nullopt;
  Id url = target ? makeURL(*target) : nullptr;
  if (!url) return nullptr;
  Id next = copyRequest(job.order.request, "NSMutableURLRequest");
  auto& r = as<RequestObj>(next);
  std::lock_guard g(r.lock);
  r.url = url;
  // 303 turns each method but HEAD into GET, while 301 and 302 do so for POST alone. A PUT
  // answered with 302 stays a PUT, and 307 and 308 keep method and body.
  bool toGet = (job.status == 303 && r.method != "HEAD") || ((job.status == 301 || job.status == 302) && r.method == "POST");
  if (toGet) {
    r.method = "GET";
    r.body = nullptr;
    r.stream = nullptr;
    // These headers describe the body that was just dropped.
    std::erase_if(r.headers, [](const auto& h) {
      return equalsIgnoringCase(h.first, "Content-Type") || equalsIgnoringCase(h.first, "Content-Length");
    });
  } else if (job.order.stream) {
    exhausted = true;
    return nullptr;
  } else if (job.order.body) {
    r.body = makeData(*job.order.body);
  }
  return next;
}

class Transport {
 public:
  Transport() {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    multi_ = curl_multi_init();
    // Idle connections stay open for the next requests, as the platform's
    // pool keeps them: libcurl's own bound follows the transfers in flight,
    // and closed a connection whenever fewer ran than a moment before, so
    // that requests in flight together kept opening new ones (past the
    // server's listen backlog, each then waited for its SYN to be sent again).
    curl_multi_setopt(multi_, CURLMOPT_MAXCONNECTS, 64L);
    if (const char* ca = std::getenv("SIM_CA_FILE")) trustedRoots_ = ca;
    // Started last, because run reads multi_ and trustedRoots_ without a lock.
    std::thread([this] { run(); }).detach();
  }

  // Queues the job for the transport thread and returns without waiting. Failures, even of the
  // setup, arrive through the sink.
  uint64_t start(TransportJob order) {
    auto job = std::make_unique<Job>();
    job->order = std::move(order);
    uint64_t handle;
    {
      std::lock_guard g(lock_);
      handle = next_++;
      job->handle = handle;
      adding_.push_back(std::move(job));
    }
    // Cuts short the poll in run, which could otherwise sleep for up to a second before it sees
    // the job.
    curl_multi_wakeup(multi_);
    return handle;
  }

  // Takes effect when the transport thread next empties the queue, so reports can still arrive
  // after this returns; their gen lets the receiver tell them apart. A handle that has already
  // finished is ignored.
  void cancel(uint64_t handle) {
    {
      std::lock_guard g(lock_);
      cancelling_.push_back(handle);
    }
    curl_multi_wakeup(multi_);
  }

 private:
  void run() {
    for (;;) {
      std::vector<std::unique_ptr<Job>> adding;
      std::vector<uint64_t> cancelling;
      {
        // The lists are swapped out and worked through with the lock released, so a sink called
        // from begin or finish can itself call start or cancel without a deadlock.
        std::lock_guard g(lock_);
        adding.swap(adding_);
        cancelling.swap(cancelling_);
      }
      // Additions go before cancellations: a job started and cancelled within one round must be in
      // jobs_ for its cancellation to find it.
      for (auto& job : adding) begin(std::move(job));
      for (uint64_t h : cancelling) {
        auto it = jobs_.find(h);
        if (it != jobs_.end()) finish(it->second.get(), CURLE_ABORTED_BY_CALLBACK, true);
      }
      int running = 0;
      curl_multi_perform(multi_, &running);
      int left = 0;
      while (CURLMsg* m = curl_multi_info_read(multi_, &left)) {
        if (m->msg != CURLMSG_DONE) continue;
        Job* job = nullptr;
        curl_easy_getinfo(m->easy_handle, CURLINFO_PRIVATE, reinterpret_cast<char**>(&job));
        // finish removes the easy handle, which invalidates m, so the result is passed by value
        // and m is not read again.
        if (job) finish(job, m->data.result, false);
      }
      curl_multi_poll(multi_, nullptr, 0, 1000, nullptr);
    }
  }

  void begin(std::unique_ptr<Job> job) {
    Id request = job->order.request;
    job->urlObject = requestURL(request);
    job->url = urlString(job->urlObject);
    job->method = requestMethod(request);
    CURL* e = curl_easy_init();
    if (!e) {
      if (auto s = job->sink()) s->loadFailed(job->order.gen, makeURLError(kURLErrorUnknown, job->urlObject));
      return;
    }
    job->easy = e;
    curl_easy_setopt(e, CURLOPT_PRIVATE, job.get());
    curl_easy_setopt(e, CURLOPT_URL, job->url.c_str());
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    // The empty string turns proxies off, including those named by environment variables.
    curl_easy_setopt(e, CURLOPT_PROXY, "");
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    // Bodies are decoded here, not by curl, so that a body that ends early
    // or carries more than its stream fails as the platform fails it.
    curl_easy_setopt(e, CURLOPT_HTTP_CONTENT_DECODING, 0L);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, job->errors);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, job.get());
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, job.get());
    curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(e, CURLOPT_XFERINFODATA, job.get());
    curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
    if (!trustedRoots_.empty()) curl_easy_setopt(e, CURLOPT_CAINFO, trustedRoots_.c_str());

    // Zero or a negative value selects the default: 60 seconds idle, and 604800 seconds (seven
    // days) for the whole load.
    double idle = job->order.idleTimeout > 0 ? job->order.idleTimeout : 60;
    double resource = job->order.resourceTimeout > 0 ? job->order.resourceTimeout : 604800;
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, long(std::min(idle, 1e6) * 1000));
    // The idle timeout is expressed as a speed below 1 byte per second for that many whole
    // seconds, at least one: 2.5 becomes 3 and 0.2 becomes 1.
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, long(std::max(1.0, std::ceil(std::min(idle, 1e6)))));
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, long(std::min(resource, 1e7) * 1000));

    Headers headers = requestHeaders(request);
    std::optional<int64_t> declaredLength;
    bool userAgent = false, expect = false, acceptEncoding = false;
    for (const auto& [name, value] : headers) {
      // A line break would split the header in two, and a colon in the name would move the point
      // where the value begins.
      if (name.empty() || unsafeHeaderText(name) || unsafeHeaderText(value) || name.find(':') != std::string::npos)
        continue;
      // libcurl writes this header itself from the body's size. The app's number is used just for
      // a streamed body, whose size is not known here.
      if (equalsIgnoringCase(name, "Content-Length")) {
        char* end = nullptr;
        long long n = std::strtoll(value.c_str(), &end, 10);
        if (end && *end == '\0' && n >= 0) declaredLength = n;
        continue;
      }
      userAgent = userAgent || equalsIgnoringCase(name, "User-Agent");
      expect = expect || equalsIgnoringCase(name, "Expect");
      acceptEncoding = acceptEncoding || equalsIgnoringCase(name, "Accept-Encoding");
      // curl drops a header given as "Name:"; "Name;" sends it empty.
      std::string line = value.empty() ? name + ";" : name + ": " + value;
      job->headers = curl_slist_append(job->headers, line.c_str());
    }
    // A bare "Expect:" stops libcurl from adding its own "100-continue" and waiting for the
    // server's go-ahead before a larger body.
    if (!expect) job->headers = curl_slist_append(job->headers, "Expect:");
    if (!acceptEncoding) job->headers = curl_slist_append(job->headers, "Accept-Encoding: gzip, deflate, br");
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, job->headers);
    if (!userAgent) {
      static const std::string agent = executableName() + "/1 SimURLLoading/1";
      curl_easy_setopt(e, CURLOPT_USERAGENT, agent.c_str());
    }

    const std::string& m = job->method;
    if (m == "HEAD") {
      curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    } else if (job->order.body) {
      // The explicit size lets a body contain zero bytes. libcurl does not copy POSTFIELDS, so the
      // bytes must live in the job until cleanup.
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(job->order.body->size()));
      curl_easy_setopt(e, CURLOPT_POSTFIELDS, job->order.body->data());
      // POSTFIELDS implies POST; this replaces the verb alone, so a PUT still sends its body.
      if (m != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, m.c_str());
    } else if (job->order.stream) {
      send(job->order.stream, "open");
      curl_easy_setopt(e, CURLOPT_POST, 1L);
      curl_easy_setopt(e, CURLOPT_READFUNCTION, onRead);
      curl_easy_setopt(e, CURLOPT_READDATA, job.get());
      // -1 means an unknown length, which HTTP/1.1 sends in chunks.
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(declaredLength.value_or(-1)));
      if (m != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, m.c_str());
    } else if (m == "POST") {
      // Without an explicit empty body, libcurl would try to read one through its default read
      // callback.
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(0));
      curl_easy_setopt(e, CURLOPT_POSTFIELDS, "");
    } else if (m != "GET") {
      curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, m.c_str());
    }
    Job* raw = job.get();
    // Moving the pointer into the map leaves the Job at its address, so the pointers given to
    // libcurl above stay valid.
    jobs_[raw->handle] = std::move(job);
    curl_multi_add_handle(multi_, e);
  }

  // Ends a job; cancelled jobs report nothing (the task has moved on).
  void finish(Job* job, CURLcode code, bool cancelled) {
    // Keeps the job alive to the end of this function, past its removal from the map.
    std::unique_ptr<Job> owned = std::move(jobs_[job->handle]);
    jobs_.erase(job->handle);
    // The header list is freed after the easy handle, which refers to it until its cleanup.
    curl_multi_remove_handle(multi_, job->easy);
    curl_easy_cleanup(job->easy);
    curl_slist_free_all(job->headers);
    if (job->order.stream) send(job->order.stream, "close");
    if (cancelled) return;
    auto sink = job->sink();
    if (!sink) return;
    uint64_t gen = job->order.gen;
    if (code == CURLE_OK && job->redirect) {
      bool exhausted = false;
      Id next = redirectRequest(*job, exhausted);
      Id response = makeHTTPResponse(job->urlObject, job->status, job->version, job->responseHeaders);
      if (next) {
        sink->loadRedirect(gen, next, response);
      } else if (exhausted) {
        sink->loadFailed(gen, makeURLError(kURLErrorRequestBodyStreamExhausted, job->urlObject));
      } else {
        sink->loadFailed(gen, makeURLError(kURLErrorBadServerResponse, job->urlObject));
      }
      return;
    }
    // An encoded body that stops before the end of its stream is cut short.
    bool cut = job->decoder && job->decoder->sawInput() && !job->decoder->ended();
    // A response that brought no body bytes, as to HEAD, is not cut short even if it names an
    // encoding. Success without complete headers falls through and is reported as a bad server
    // response.
    if (code == CURLE_OK && job->headersDone && !cut) {
      sink->loadFinished(gen);
      return;
    }
    int64_t err = job->streamFailed                  ? kURLErrorUnknown
                  : job->decodeFailed || (code == CURLE_OK && cut) ? kURLErrorCannotDecodeContentData
                  : code == CURLE_OK                 ? kURLErrorBadServerResponse
                                                     : urlErrorFor(code);
    sink->loadFailed(gen, makeURLError(err, job->urlObject));
  }

  // Used on the transport thread once that runs, except for curl_multi_wakeup, which libcurl
  // allows from other threads.
  CURLM* multi_;
  std::string trustedRoots_;  // extra roots of the device, PEM
  // Guards adding_, cancelling_ and next_.
  std::mutex lock_;
  std::vector<std::unique_ptr<Job>> adding_;
  std::vector<uint64_t> cancelling_;
  uint64_t next_ = 1;
  std::unordered_map<uint64_t, std::unique_ptr<Job>> jobs_;  // on the transport thread only
};

Transport& transport() {
  // Not destroyed at exit, because the detached thread goes on using it.
  static Transport* t = new Transport();  // lives for the process
  return *t;
}

}  // namespace

uint64_t transportStart(TransportJob job) { return transport().start(std::move(job)); }

void transportCancel(uint64_t handle) { transport().cancel(handle); }

}  // namespace sim::url
