// The agent's URL protocol over the stand-in's URL loading and real loopback
// servers: what the app receives and what the capture records.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <thread>

#include "core/hooks.h"
#include "net/body.h"
#include "net/fixtures.h"
#include "net/install.h"
#include "net/protocol.h"
#include "net_support.h"
#include "platform/core_seam.h"
#include "sim/loop.h"

namespace {

using nettest::fixture;
using nettest::headersOf;
using nettest::hook;
using nettest::pid;
using nettest::seen;
using sim::Args;
using sim::Id;
using sim::send;
using sim::Value;


using nettest::logSince;
using nettest::sentSince;

Id request(const std::string& url, const std::string& method = "GET", std::optional<std::string> body = std::nullopt,
           std::vector<std::pair<std::string, std::string>> headers = {}) {
  Id r = sim::makeRequest(url, method, headers, body);
  EXPECT_TRUE(r) << url;
  return r;
}

// An empty optional means no result came at all; a request that failed still gives a Result, with
// its error set.
std::optional<nettest::Result> load(const Id& r) { return nettest::load(sim::sharedSession(), r); }

std::string gz(const std::string& in) { return qbdemo::gzipped(in); }


// SetUp takes start_ as the last sequence number in use, and the two helpers look only at what
// came after it. A test that calls them again after a further request must first move start_ up
// with seen(), or their count of one no longer holds.
class Interception : public nettest::CleanNetwork {
 protected:
  // The one log entry and sent record made since the test began.
  QBJson onlyLog() {
    QBJson log = logSince(start_);
    EXPECT_EQ(log.size(), 1u) << log.dump();
    return log.empty() ? QBJson() : log.back();
  }
  QBJson onlySent() {
    QBJson sent = sentSince(start_);
    EXPECT_EQ(sent.size(), 1u);
    return sent.empty() ? QBJson() : sent.back();
  }
};

TEST_F(Interception, PassThroughRecordsTheExchange) {
  auto& s = nettest::plain();
  int64_t taken = hook("url_protocol");
  auto r = load(request(s.url("/hello")));
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->error);
  EXPECT_EQ(r->body.value_or(""), "hello");
  EXPECT_EQ(hook("url_protocol"), taken + 1);

  QBJson log = onlyLog();
  EXPECT_EQ(log["seq"], start_ + 1);
  EXPECT_TRUE(log["ms"].is_number_integer());
  EXPECT_TRUE(log["took_ms"].is_number_integer());
  // The two times differ from run to run, so they are checked by type and taken out. The rest is
  // compared as text, which pins the order of the keys as well.
  log.erase("ms");
  log.erase("took_ms");
  EXPECT_EQ(log.dump(), R"({"seq":)" + std::to_string(start_ + 1) +
                            R"(,"method":"GET","host":"127.0.0.1","path":"/hello","rule":null,"rules":0,"status":200})");

  QBJson sent = onlySent();
  EXPECT_EQ(sent["url"], s.url("/hello"));
  EXPECT_TRUE(sent["at"].is_number_integer());
  EXPECT_TRUE(sent["request"].is_null());  // neither a body nor a header
  EXPECT_EQ(sent["done"], true);
  EXPECT_FALSE(sent.contains("_w"));
  QBJson response = sent["response"];
  EXPECT_EQ(response["type"], "text/plain");
  EXPECT_EQ(response["size"], 5);
  EXPECT_EQ(response["text"], "hello");
  EXPECT_NE(std::find(response["headers"].begin(), response["headers"].end(),
                      QBJson::array({"Content-Type", "text/plain"})),
            response["headers"].end());

  QBJson hosts = fixture("hosts");
  EXPECT_NE(std::find(hosts["hosts"].begin(), hosts["hosts"].end(), "127.0.0.1"), hosts["hosts"].end());
}

TEST_F(Interception, RequestBodiesReachTheNetworkUnchanged) {
  auto& s = nettest::plain();
  std::string json = R"({"id":9007199254740993,"note":"caf\u00e9"})";
  auto r = load(request(s.url("/echo"), "POST", json,
                        {{"Content-Type", "application/json"}, {"X-Probe", "p"}, {"Authorization", "Bearer secret"}}));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body.value_or(""), json);
  EXPECT_EQ(r->header("X-Echo-Header"), "p");
  QBJson side = onlySent()["request"];
  EXPECT_EQ(side["type"], "application/json");
  EXPECT_EQ(side["size"], json.size());
  EXPECT_EQ(side["text"], json);
  EXPECT_EQ(side["headers"], QBJson::parse(R"([["Content-Type","application/json"],["X-Probe","p"]])"));
  EXPECT_EQ(side["dropped"], QBJson::array({"Authorization"}));

  // A body that comes as a stream reaches the network with the same bytes.
  start_ = seen();
  std::string payload(300000, 'b');
  Id streamed = request(s.url("/echo"), "PUT", std::nullopt, {{"Content-Type", "application/octet-stream"}});
  // The request is made without a body and given the stream afterwards. All 300,000 bytes must
  // still arrive, and X-Echo-Length is the server's own count of them.
  send(streamed, "setHTTPBodyStream:", {sim::makeInputStream(payload)});
  r = load(streamed);
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->error);
  EXPECT_EQ(r->header("X-Echo-Method"), "PUT");
  EXPECT_EQ(r->header("X-Echo-Length"), std::to_string(payload.size()));
  EXPECT_TRUE(r->body == payload);
  EXPECT_EQ(onlySent()["request"]["size"], payload.size());
}

// An upload larger than a side record keeps goes on to the network as the
// app's stream gives it: the server has most of it while the app is still
// writing (a FIFO the test writes holds the stream back until then), and
// nothing holds it whole. One answered in the app is read to its end.
TEST_F(Interception, LargeUploadsFlowThrough) {
  auto& s = nettest::plain();
  qbtest::TempDir dir;
  std::string fifo = dir.path + "/upload";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  constexpr size_t kFirst = 2 << 20, kSecond = 1 << 20;
  int64_t countedBefore = s.counted();
  std::atomic<bool> heardFirst{false};
  std::thread writer([&] {
    int fd = open(fifo.c_str(), O_WRONLY);
    std::string chunk(kFirst, 'u');
    for (size_t off = 0; fd >= 0 && off < chunk.size();) off += size_t(std::max<ssize_t>(0, write(fd, chunk.data() + off, chunk.size() - off)));
    heardFirst = qbtest::waitFor([&] { return s.counted() - countedBefore >= int64_t(kFirst - (64 << 10)); }, 10);
    std::string rest(kSecond, 'v');
    for (size_t off = 0; fd >= 0 && off < rest.size();) off += size_t(std::max<ssize_t>(0, write(fd, rest.data() + off, rest.size() - off)));
    if (fd >= 0) close(fd);
  });
  Id streamed = request(s.url("/count"), "PUT", std::nullopt, {{"Content-Type", "application/octet-stream"}});
  send(streamed, "setHTTPBodyStream:",
       {send(sim::classObject(sim::classNamed("NSInputStream")), "inputStreamWithFileAtPath:", {fifo})});
  auto r = nettest::load(sim::sharedSession(), streamed, 30);
  writer.join();
  EXPECT_TRUE(heardFirst) << "the server heard nothing until the app's stream ended";
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->error);
  EXPECT_EQ(r->body.value_or(""), std::to_string(kFirst + kSecond));
  EXPECT_EQ(onlySent()["request"],
            (QBJson{{"type", "application/octet-stream"}, {"size", kFirst + kSecond}, {"skipped", "too_large"},
                    {"headers", QBJson::parse(R"([["Content-Type","application/octet-stream"]])")}}));

  start_ = seen();
  fixture("add /drained 201 {}");
  std::string payload(3 << 20, 'd');
  Id answered = request("https://nowhere.invalid/drained", "PUT", std::nullopt, {});
  send(answered, "setHTTPBodyStream:", {sim::makeInputStream(payload)});
  r = load(answered);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status(), 201);
  EXPECT_EQ(onlySent()["request"]["size"], payload.size());
}

TEST_F(Interception, RulesAnswerInsideTheApp) {
  int64_t served = fixture("")["served"], hooked = hook("fixture_served");
  QBJson added = fixture(R"(add /api/profile 404 {"error": "gone"})");
  EXPECT_EQ(added["rules"], QBJson::array({"/api/profile -> 404"}));
  // A URL with "/api/profile" in it also has "/api", so the request below matches rules 0 and 1,
  // and only their order keeps the answer at 404.
  fixture("add /api 200 second");
  // The word after the pattern is not a number, so the rule falls back to status 200. "hello" is
  // still used up as the status word: the body served further down is "world" alone.
  fixture("add /x hello world");
  EXPECT_EQ(fixture("")["rules"], QBJson::parse(R"(["/api/profile -> 404","/api -> 200","/x -> 200"])"));
  EXPECT_EQ(fixture("add"), QBJson::parse(R"({"error":"add needs a URL substring"})"));

  // The lower index wins; the host is never contacted.
  auto r = load(request("https://nowhere.invalid/api/profile?id=1"));
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->error);
  EXPECT_EQ(r->status(), 404);
  EXPECT_EQ(r->body.value_or(""), R"({"error": "gone"})");
  EXPECT_EQ(headersOf(r->response),
            (std::map<std::string, std::string>{{"Content-Type", "application/json"}, {"X-Quobel-Fixture", "/api/profile"}}));
  QBJson log = onlyLog();
  EXPECT_EQ(log["rule"], 0);
  EXPECT_EQ(log["rules"], 3);
  EXPECT_EQ(log["status"], 404);
  EXPECT_EQ(log["took_ms"], 0);
  EXPECT_EQ(fixture("")["served"], served + 1);
  EXPECT_EQ(hook("fixture_served"), hooked + 1);
  QBJson sent = onlySent();
  // The size is 17 because the body is kept as typed, with the space after the colon; without it
  // the count would be 16. No headers are recorded here.
  EXPECT_EQ(sent["response"], QBJson::parse(R"({"type":"application/json","size":17,"text":"{\"error\": \"gone\"}"})"));

  // Not JSON, still served as JSON.
  r = load(request("https://nowhere.invalid/x/y"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status(), 200);
  EXPECT_EQ(r->body.value_or(""), "world");
  EXPECT_EQ(r->header("Content-Type"), "application/json");

  // Cleared rules no longer answer.
  fixture("clear");
  int64_t before = fixture("")["beforeRules"];
  r = load(request(nettest::plain().url("/status/204?api")));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status(), 204);
  EXPECT_EQ(fixture("")["beforeRules"], before + 1);
}

TEST_F(Interception, RedirectsErrorsAndTLS) {
  auto& s = nettest::plain();
  struct Case {
    const char* name;
    std::string url;
    int64_t status;        // in the log; 0 for a failure
    std::string failed;    // "failed" in the log
    int64_t appError;      // the code the app receives
  } cases[] = {
      {"redirect", s.url("/redirect?code=302&to=/hello"), 200, "", 0},
      {"server error", s.url("/status/500"), 500, "", 0},
      {"refused", "http://127.0.0.1:" + std::to_string(nettest::closedPort()) + "/x", 0, "NSURLErrorDomain(-1004)",
       sim::kURLErrorCannotConnectToHost},
      {"bad encoding", s.url("/bad-gzip"), 0, "NSURLErrorDomain(-1015)", sim::kURLErrorCannotDecodeContentData},
      {"redirect loop", s.url("/loop"), 0, "NSURLErrorDomain(-1007)", sim::kURLErrorHTTPTooManyRedirects},
      {"tls", nettest::secure().url("/contacts"), 200, "", 0},
  };
  // Each case takes a new start_, so onlyLog() also checks that one load makes one entry: the
  // redirect case goes through /redirect and /hello and logs a single 200, the status of the last
  // answer.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start_ = seen();
    auto r = load(request(c.url));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->errorCode(), c.appError);
    QBJson log = onlyLog();
    // A status such as 500 is an answer, not a failure: the app gets the response and no error.
    // Failures have 0 in the table and null in the log.
    if (c.status) {
      EXPECT_EQ(log["status"], c.status);
      EXPECT_EQ(r->status(), c.status);
      EXPECT_FALSE(log.contains("failed"));
    } else {
      EXPECT_TRUE(log["status"].is_null());
      EXPECT_EQ(log["failed"], c.failed);
      EXPECT_TRUE(onlySent()["response"].is_null());
    }
  }
}

TEST_F(Interception, BodiesOverTheBoundsAndTheJSONRing) {
  auto& s = nettest::plain();
  auto r = load(request(s.url("/big?n=2000000")));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body.value_or("").size(), 2000000u);  // the app gets all of it
  EXPECT_EQ(onlySent()["response"]["skipped"], "too_large");

  start_ = seen();
  // The route pads its JSON so that the whole body is n bytes, which puts one response right on
  // the limit and the other a single byte past it.
  for (int64_t n : {QB_BODY_MAX, QB_BODY_MAX + 1}) {
    auto j = load(request(s.url("/json-big?n=" + std::to_string(n))));
    ASSERT_TRUE(j);
    ASSERT_EQ(j->body.value_or("").size(), size_t(n));
  }
  QBJson f = fixture("fields " + std::to_string(start_) + " " + pid() + R"( ["pad"])");
  EXPECT_EQ(f["kept"], QBJson::array({start_ + 1}));  // exactly 1 MiB enters the ring, one byte more does not
  ASSERT_EQ(f["entries"].size(), 1u);
  // The field is 1,048,566 characters long and comes back cut to 500 with an ellipsis. The
  // ellipsis is three bytes in UTF-8, so the size is 503, not 501.
  EXPECT_EQ(f["entries"][0]["fields"]["pad"].get<std::string>().size(), std::string("…").size() + 500);
}

TEST_F(Interception, DecodersOnRealCompressedBodies) {
  auto& s = nettest::plain();
  std::string json = qbdemo::contactsJSON();
  auto r = load(request(s.url("/raw-gzip")));  // gzip bytes, no encoding header
  ASSERT_TRUE(r);
  QBJson response = onlySent()["response"];
  EXPECT_EQ(response["encoding"], "gzip");
  EXPECT_EQ(response["text"], json);

  // Brotli streams have no signature at the start, unlike gzip's 1f 8b, so the header has to name
  // them. Cut in half, the stream cannot be decoded to its end and is recorded as skipped. The
  // fake gzip has the signature and then plain text: decoding fails and the record keeps the raw
  // bytes in base64.
  std::string whole = qbdemo::brotliCompressed(json);
  struct Case {
    const char* name;
    std::string body;
    const char* encoding;
    QBJson expect;  // the request side without its headers
  } cases[] = {
      {"gzip", gz(json), "gzip", {{"encoding", "gzip"}, {"text", json}}},
      {"brotli", whole, "br", {{"encoding", "br"}, {"text", json}}},
      {"brotli cut short", whole.substr(0, whole.size() / 2), "br", {{"encoding", "br"}, {"skipped", "encoded"}}},
      {"gzip that is not", std::string("\x1f\x8b not really"), "gzip",
       {{"raw_b64", QBBase64(std::string("\x1f\x8b not really"))}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start_ = seen();
    auto e = load(request(s.url("/echo"), "POST", c.body,
                          {{"Content-Type", "application/json"}, {"Content-Encoding", c.encoding}}));
    ASSERT_TRUE(e);
    QBJson side = onlySent()["request"];
    EXPECT_EQ(side["size"], c.body.size());
    for (auto it = c.expect.begin(); it != c.expect.end(); ++it) EXPECT_EQ(side[it.key()], it.value()) << it.key();
    // Text must be missing wherever the case does not expect it, so a half-decoded body cannot get
    // into the record as if it were whole.
    EXPECT_EQ(side.contains("text"), c.expect.contains("text"));
  }
}

TEST_F(Interception, ConcurrentRequests) {
  auto& s = nettest::plain();
  constexpr int kCount = 32;
  struct Tally {
    std::mutex lock;
    std::condition_variable cv;
    int done = 0, ok = 0;
  };
  // Each handler shares ownership, because one that runs after the 20 second wait has failed would
  // otherwise write to a stack object that is gone.
  auto tally = std::make_shared<Tally>();
  for (int i = 0; i < kCount; ++i) {
    sim::Block handler = [tally, i](const Args& a) -> Value {
      std::lock_guard g(tally->lock);
      // Each request asks for a length of its own, 1000 to 1031 bytes, so an answer handed to the
      // wrong task counts as done but not as ok.
      if (sim::dataBytes(a[0].asObject()).value_or("") == std::string(1000 + i, 'x')) tally->ok++;
      tally->done++;
      tally->cv.notify_all();
      return {};
    };
    Id task = send(sim::sharedSession(), "dataTaskWithRequest:completionHandler:",
                   {request(s.url("/bytes/" + std::to_string(1000 + i))), Value(handler)})
                  .asObject();
    send(task, "resume");
  }
  {
    std::unique_lock g(tally->lock);
    ASSERT_TRUE(tally->cv.wait_for(g, std::chrono::seconds(20), [&] { return tally->done == kCount; }));
    EXPECT_EQ(tally->ok, kCount);
  }
  QBJson log = logSince(start_);
  ASSERT_EQ(log.size(), size_t(kCount));
  std::set<int64_t> seqs;
  for (const QBJson& e : log) {
    seqs.insert(e["seq"].get<int64_t>());
    EXPECT_EQ(e["status"], 200);
  }
  EXPECT_EQ(seqs.size(), size_t(kCount));
  for (const QBJson& rec : sentSince(start_)) EXPECT_EQ(rec["done"], true);
}

TEST_F(Interception, CancelledRequestIsLoggedAsFailed) {
  auto& s = nettest::plain();
  auto latch = std::make_shared<nettest::Latch>();
  auto code = std::make_shared<std::atomic<int64_t>>(0);
  sim::Block handler = [code, latch](const Args& a) -> Value {
    *code = a[2].asObject() ? send(a[2].asObject(), "code").asInt() : 0;
    latch->open();
    return {};
  };
  int waiting = s.slowWaiting();
  Id task = send(sim::sharedSession(), "dataTaskWithRequest:completionHandler:", {request(s.url("/slow")), Value(handler)})
                .asObject();
  send(task, "resume");
  // Cancelling sooner could stop the task before anything was sent. Waiting until the server holds
  // the request makes the cancel hit an exchange under way.
  ASSERT_TRUE(qbtest::waitFor([&] { return s.slowWaiting() > waiting; }, 10));
  send(task, "cancel");
  ASSERT_TRUE(latch->wait(10));
  EXPECT_EQ(code->load(), sim::kURLErrorCancelled);
  // The app may hear of the cancel before the record is finished, hence the polling. onlyLog()
  // checks its count on each try, so the entry must be there already and gain "failed" later.
  ASSERT_TRUE(qbtest::waitFor([&] { return onlyLog().contains("failed"); }, 10));
  EXPECT_EQ(onlyLog()["failed"], "NSURLErrorDomain(-999)");
  EXPECT_EQ(onlySent()["done"], true);
}

// Fixed faults --------------------------------------------------------------------------

TEST_F(Interception, SecretsInURLsAreRedactedInTheRecord) {
  auto r = load(request(nettest::plain().url("/hello?api_key=s3cret&page=2&access_token=t0k")));
  ASSERT_TRUE(r);
  std::string url = onlySent()["url"];
  EXPECT_EQ(url, nettest::plain().url("/hello?api_key=[redacted]&page=2&access_token=[redacted]"));
  // Searches the whole dump, so the value would be found in a field other than url as well.
  EXPECT_EQ(fixture("bodies 0 0").dump().find("s3cret"), std::string::npos);
}

TEST_F(Interception, WithoutAPassThroughSessionRequestsFail) {
  // Setting a session gives back the one before. It is put back straight after the load, ahead of
  // the ASSERT, since a failed ASSERT leaves the function and later tests would be without a
  // session.
  QBObj pass = QBSetPassSession(nullptr);
  int64_t missing = hook("pass_session_missing");
  auto r = load(request(nettest::plain().url("/hello")));
  QBSetPassSession(pass);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->errorDomain(), "NSURLErrorDomain");
  EXPECT_EQ(r->errorCode(), sim::kURLErrorCannotConnectToHost);
  EXPECT_FALSE(r->response);
  EXPECT_EQ(hook("pass_session_missing"), missing + 1);
  QBJson log = onlyLog();
  EXPECT_TRUE(log["status"].is_null());
  EXPECT_EQ(log["failed"], "NSURLErrorDomain(-1004)");
  EXPECT_FALSE(log.contains("mocked"));
}

// A client that writes down what the protocol tells it.
struct ClientObj : sim::Object {
  using Object::Object;
  std::mutex lock;
  std::vector<std::string> calls;
  void note(const char* c) {
    std::lock_guard g(lock);
    calls.push_back(c);
  }
};

Id makeClient() {
  static std::once_flag once;
  // The class is registered once per process, however often a client is made. The factory makes a
  // ClientObj for each alloc, which is what makes the static_cast in the methods valid.
  std::call_once(once, [] {
    sim::Class* c = sim::registerClass("NetTestClient", "NSObject");
    c->setFactory([](sim::Class* k) { return std::make_shared<ClientObj>(k); });
    for (const char* sel : {"URLProtocol:didReceiveResponse:cacheStoragePolicy:", "URLProtocol:didLoadData:",
                            "URLProtocolDidFinishLoading:", "URLProtocol:didFailWithError:"})
      c->addMethod(sel, "v@:", [sel](const Id& self, sim::Sel, const Args&) -> Value {
        static_cast<ClientObj&>(*self).note(sel);
        return {};
      });
  });
  return sim::classNamed("NetTestClient")->alloc();
}

TEST_F(Interception, NothingIsDeliveredAfterStopLoading) {
  auto& s = nettest::plain();
  int waiting = s.slowWaiting();
  Id client = makeClient();
  // Drives the protocol by hand, without a session, so the test decides when loading stops and
  // sees what the client is told directly.
  Id protocol = sim::classNamed(QB_PROTOCOL_CLASS)->alloc();
  send(protocol, "initWithRequest:cachedResponse:client:", {request(s.url("/slow")), Value(), client});
  // Started on the main thread, so deliveries would come through its loop.
  send(protocol, "startLoading");
  ASSERT_TRUE(qbtest::waitFor([&] { return s.slowWaiting() > waiting; }, 10));
  send(protocol, "stopLoading");
  // The record is still completed...
  ASSERT_TRUE(sim::runLoopUntil([&] { return onlyLog().contains("failed"); }, 10));
  EXPECT_EQ(onlyLog()["failed"], "NSURLErrorDomain(-999)");
  // ...and whatever was queued for the main loop has run, telling the client nothing.
  bool drained = false;
  // Posted last, so it runs after whatever was queued before it. Without it the check below could
  // pass only because a delivery was still waiting.
  sim::post([&] { drained = true; });
  ASSERT_TRUE(sim::runLoopUntil([&] { return drained; }, 10));
  std::lock_guard g(static_cast<ClientObj&>(*client).lock);
  EXPECT_TRUE(static_cast<ClientObj&>(*client).calls.empty());
}

TEST_F(Interception, LogAndHostBounds) {
  fixture("add bounds.test 200 {}");
  // The rule answers these, so no connection is made. They get the numbers start_ + 1 to start_ +
  // 301, and a log of 300 then begins at start_ + 2.
  for (int i = 0; i < 301; ++i) ASSERT_TRUE(load(request("https://bounds.test/" + std::to_string(i))));
  QBJson log = fixture("log")["requests"];
  ASSERT_EQ(log.size(), 300u);  // the 301st pushed out the oldest
  EXPECT_EQ(log.back()["seq"], start_ + 301);
  EXPECT_EQ(log.front()["seq"], start_ + 2);
  EXPECT_LE(sentSince(0).size(), 200u);

  // Hosts passed through: at most 1000 are kept, then "more" is set.
  fixture("clear");
  int port = nettest::closedPort();
  // Hosts from earlier tests count towards the bound. With 1 already there, the loop sends 1000
  // requests to new hosts: 1001 in all, one more than is kept.
  size_t have = fixture("hosts")["hosts"].size();
  auto done = std::make_shared<std::atomic<int>>(0);
  int sent = 0;
  for (int i = 0; int(have) + sent < 1001 && i < 1100; ++i) {
    std::string host = "127.0." + std::to_string(1 + i / 250) + "." + std::to_string(1 + i % 250);
    sim::Block handler = [done](const Args&) -> Value {
      (*done)++;
      return {};
    };
    send(send(sim::sharedSession(), "dataTaskWithRequest:completionHandler:",
              {request("http://" + host + ":" + std::to_string(port) + "/"), Value(handler)})
             .asObject(),
         "resume");
    sent++;
  }
  ASSERT_TRUE(qbtest::waitFor([&] { return *done == sent; }, 60));
  QBJson hosts = fixture("hosts");
  EXPECT_EQ(hosts["hosts"].size(), 1000u);
  EXPECT_EQ(hosts["more"], true);
  EXPECT_TRUE(std::is_sorted(hosts["hosts"].begin(), hosts["hosts"].end()));
}

}  // namespace
