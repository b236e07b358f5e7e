// The stand-in's URL loading system against real loopback servers: sessions,
// tasks, delegates, protocol classes, redirects, TLS and errors.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>

#include "net_support.h"
#include "sim/loop.h"

namespace {

using sim::Args;
using sim::classNamed;
using sim::classObject;
using sim::Id;
using sim::send;
using sim::Value;

// Turns a class name into the object that class methods are sent to. classNamed alone gives the
// class record, which the tests use for alloc instead.
Id cls(const char* name) { return classObject(classNamed(name)); }

// For values known to hold text; what a nil value gives is up to asString.
std::string str(const Value& v) { return v.asString(); }

// --- a delegate that writes down what it is told -------------------------------------

struct DelegateObj : sim::Object {
  using Object::Object;
  // Callbacks run on the session's delegate queue while the test reads from its own thread, so the
  // event list, the data and the held block are written under this lock. The settings below are
  // read without it, so a test sets them before it resumes the task.
  std::mutex lock;
  std::vector<std::string> events;
  std::string data;
  // Passed to the response's completion block as it stands; a test sets the cancel value to end
  // the task at the response.
  int64_t disposition = sim::kURLSessionResponseAllow;
  bool followRedirects = true;
  bool onDelegateQueue = true;
  bool holdDisposition = false;  // keep the response's completion block for the test
  // The completion block of the last response, kept while holdDisposition is set. It stays nil
  // until the response callback has run, which is what the test polls for.
  Value heldAnswer;
  Id session;
  // Each is opened as the last step of its callback, after the event is noted, so a test that has
  // waited on one finds that event in the list.
  nettest::Latch completed, invalid;

  // Takes the lock itself. A caller already holding it would deadlock, since std::mutex is not
  // recursive.
  void note(std::string e) {
    std::lock_guard g(lock);
    events.push_back(std::move(e));
  }
  // Returns a copy made under the lock, so the test can compare or print it while callbacks may
  // still be adding events.
  std::vector<std::string> seen() {
    std::lock_guard g(lock);
    return events;
  }
};

// Compares the queue the callback is running on with the session's own delegate queue. The flag is
// only ever cleared here, so one callback on a wrong queue is remembered to the end of the test.
// It takes the lock, so callbacks call it before locking. The redirect and invalidation callbacks
// do not call it.
void checkQueue(const Id& self, const Id& session) {
  auto& d = static_cast<DelegateObj&>(*self);
  Id current = send(cls("NSOperationQueue"), "currentQueue").asObject();
  if (current != send(session, "delegateQueue").asObject()) {
    std::lock_guard g(d.lock);
    d.onDelegateQueue = false;
  }
}

// Registers the delegate class once per process, however many tests ask for it. Each method gives
// its type encoding: the result, self, the selector, then the arguments. "v@:@@@@?" is thus a void
// method taking three objects and a block, and the handler finds these as a[0] to a[3].
void registerTestClasses() {
  static std::once_flag once;
  std::call_once(once, [] {
    sim::Class* d = sim::registerClass("NetTestDelegate", "NSObject");
    // Makes alloc build a DelegateObj. The static_casts in the methods below, and the pointer cast
    // in makeDelegate, are valid only because of this.
    d->setFactory([](sim::Class* c) { return std::make_shared<DelegateObj>(c); });
    d->addMethod("URLSession:dataTask:didReceiveResponse:completionHandler:", "v@:@@@@?",
                 [](const Id& self, sim::Sel, const Args& a) -> Value {
                   // Self arrives as a plain object reference; the cast gives the methods access
                   // to the recorded state.
                   auto& o = static_cast<DelegateObj&>(*self);
                   checkQueue(self, a[0].asObject());
                   o.note("response " + std::to_string(send(a[2].asObject(), "statusCode").asInt()));
                   // Holding back stores the block instead of calling it, so the task is left
                   // without an answer until the test calls the block itself. Otherwise the answer
                   // is given at once, from within the callback.
                   if (o.holdDisposition) {
                     std::lock_guard g(o.lock);
                     o.heldAnswer = a[3];
                   } else {
                     (*a[3].asBlock())({o.disposition});
                   }
                   return {};
                 });
    d->addMethod("URLSession:dataTask:didReceiveData:", "v@:@@@", [](const Id& self, sim::Sel, const Args& a) -> Value {
      auto& o = static_cast<DelegateObj&>(*self);
      checkQueue(self, a[0].asObject());
      // Held to the end of the method, because the data and the event list change together. The
      // event is therefore pushed directly, as note() would try to take the same lock again.
      std::lock_guard g(o.lock);
      o.data += *sim::dataBytes(a[2].asObject());
      // A body may come in any number of pieces, so consecutive ones are noted as a single event:
      // a response followed by three pieces reads "response 200", "data". The lists the tests
      // expect rely on this.
      if (o.events.empty() || o.events.back() != "data") o.events.push_back("data");
      return {};
    });
    d->addMethod("URLSession:task:willPerformHTTPRedirection:newRequest:completionHandler:", "v@:@@@@@?",
                 [](const Id& self, sim::Sel, const Args& a) -> Value {
                   auto& o = static_cast<DelegateObj&>(*self);
                   // Notes the status of the redirect response and the URL of the proposed
                   // request. Handing that request back to the block follows the redirect; handing
                   // back nil declines it.
                   o.note("redirect " + std::to_string(send(a[2].asObject(), "statusCode").asInt()) + " " +
                          sim::urlString(send(a[3].asObject(), "URL").asObject()));
                   (*a[4].asBlock())({o.followRedirects ? a[3] : Value()});
                   return {};
                 });
    d->addMethod("URLSession:task:didCompleteWithError:", "v@:@@@", [](const Id& self, sim::Sel, const Args& a) -> Value {
      auto& o = static_cast<DelegateObj&>(*self);
      checkQueue(self, a[0].asObject());
      Id e = a[2].asObject();
      // A nil error is written as code 0, so a normal end reads "complete 0" and a cancelled one
      // "complete -999".
      o.note("complete " + std::to_string(e ? send(e, "code").asInt() : 0));
      o.completed.open();
      return {};
    });
    d->addMethod("URLSession:didBecomeInvalidWithError:", "v@:@@", [](const Id& self, sim::Sel, const Args&) -> Value {
      auto& o = static_cast<DelegateObj&>(*self);
      o.note("invalid");
      o.invalid.open();
      return {};
    });
  });
}

// Used for failure messages: {"response 200", "data"} becomes "[response 200][data]".
std::string joined(const std::vector<std::string>& v) {
  std::string out;
  for (const auto& e : v) out += "[" + e + "]";
  return out;
}

// Registration comes first, because the class can be looked up by name only after it. The object
// comes straight from alloc, without an init message, so its fields hold the defaults of
// DelegateObj.
std::shared_ptr<DelegateObj> makeDelegate() {
  registerTestClasses();
  return std::static_pointer_cast<DelegateObj>(classNamed("NetTestDelegate")->alloc());
}

// --- a protocol class that answers requests for local.test itself ----------------------

std::atomic<int> gStarts{0}, gStops{0}, gLate{0};

// Registers a protocol class that answers a load without a server. Its class methods sit on the
// metaclass: they decide whether a request is taken and give the form in which it is loaded. The
// instance methods then play the load back through the client object, and the counters record how
// often loads were started and stopped.
void registerLocalProtocol() {
  static std::once_flag once;
  std::call_once(once, [] {
    sim::Class* p = sim::registerClass("NetTestLocalProtocol", "NSURLProtocol");
    p->metaclass()->addMethod("canInitWithRequest:", "B@:@", [](const Id&, sim::Sel, const Args& a) -> Value {
      // Two ways to match: the made-up host, and one path on whatever host. The path lets a
      // request to the real loopback server show whether this class was asked at all.
      Id url = send(a[0].asObject(), "URL").asObject();
      return str(send(url, "host")) == "local.test" || str(send(url, "path")) == "/intercept-me";
    });
    p->metaclass()->addMethod("canonicalRequestForRequest:", "@@:@", [](const Id&, sim::Sel, const Args& a) -> Value {
      // Works on a copy, so the caller's request keeps its headers. startLoading reports
      // X-Canonical back in its response, which shows that the load runs with the request returned
      // here.
      Id copy = send(a[0].asObject(), "mutableCopy").asObject();
      send(copy, "setValue:forHTTPHeaderField:", {"yes", "X-Canonical"});
      return copy;
    });
    p->addMethod("startLoading", "v@:", [](const Id& self, sim::Sel, const Args&) -> Value {
      gStarts++;
      Id request = send(self, "request").asObject();
      Id client = send(self, "client").asObject();
      std::string body;
      // Nil for a request without a body, which then leaves the text empty and gives the answer
      // "local:".
      Id stream = send(request, "HTTPBodyStream").asObject();
      if (stream) {
        send(stream, "open");
        for (;;) {
          // Reads at most 7 bytes at a time, so that even a short body takes several reads: "the
          // body" has 8 bytes and comes as 7 and then 1. An empty or non-string result ends the
          // loop. The buffer argument is nil, as the bytes are taken from the returned value.
          Value v = send(stream, "read:maxLength:", {Value(), int64_t(7)});
          if (!v.isString() || v.asString().empty()) break;
          body += v.asString();
        }
        send(stream, "close");
      }
      std::string path = str(send(send(request, "URL").asObject(), "path"));
      if (path == "/fail") {
        // A failure ends the load by itself, so the method returns before any response, data or
        // finish is reported.
        send(client, "URLProtocol:didFailWithError:", {self, sim::makeError("TestDomain", 7)});
        return {};
      }
      // The response carries back what the protocol saw of the request, for the test to check
      // through its headers. Status 201 marks the answer as coming from this class, since the
      // server gives 404 for the path used in the comparison.
      Id response = send(send(cls("NSHTTPURLResponse"), "alloc").asObject(),
                         "initWithURL:statusCode:HTTPVersion:headerFields:",
                         {send(request, "URL"), int64_t(201), "HTTP/1.1",
                          sim::Dict{{"Content-Type", "text/plain"},
                                    {"X-Had-Body", send(request, "HTTPBody").isNil() ? "no" : "yes"},
                                    {"X-Canonical", send(request, "valueForHTTPHeaderField:", {"X-Canonical"})},
                                    {"X-Extra", send(request, "valueForHTTPHeaderField:", {"X-Extra"})}}})
                        .asObject();
      // The client is told in the order of a real load: the response first, then the data, then
      // the finish.
      send(client, "URLProtocol:didReceiveResponse:cacheStoragePolicy:",
           {self, response, int64_t(sim::kURLCacheStorageNotAllowed)});
      send(client, "URLProtocol:didLoadData:", {self, sim::makeData("local:" + body)});
      send(client, "URLProtocolDidFinishLoading:", {self});
      return {};
    });
    p->addMethod("stopLoading", "v@:", [](const Id& self, sim::Sel, const Args&) -> Value {
      gStops++;
      // Whatever a protocol says after it was stopped is ignored.
      Id client = send(self, "client").asObject();
      // Sent on purpose after the stop. If it were passed on, the body would read "local:the
      // bodylate" rather than "local:the body".
      send(client, "URLProtocol:didLoadData:", {self, sim::makeData("late")});
      gLate++;
      return {};
    });
  });
}

// A request that could not be made is reported together with its URL but still returned, since the
// fatal ASSERT macros work only in functions that return void. Without a body argument the request
// has none, which differs from an empty one.
Id request(const std::string& url, const std::string& method = "GET", std::optional<std::string> body = std::nullopt,
           std::vector<std::pair<std::string, std::string>> headers = {}) {
  Id r = sim::makeRequest(url, method, headers, body);
  EXPECT_TRUE(r) << url;
  return r;
}

// --- tests ------------------------------------------------------------------------------

TEST(URLLoading, RequestsThroughTheTransport) {
  auto& s = nettest::plain();
  Id session = nettest::session();
  // One row per exchange. The body is optional, so that a request without one is told apart from a
  // request with an empty one.
  struct Case {
    const char* name;
    std::string path;
    std::string method;
    std::optional<std::string> body;
    int64_t status;
    std::string expectBody;
  } cases[] = {
      {"get", "/hello", "GET", std::nullopt, 200, "hello"},
      {"post body", "/echo", "POST", std::string("a=1&b=2"), 200, "a=1&b=2"},
      {"put body", "/echo", "PUT", std::string("{\"k\":1}"), 200, "{\"k\":1}"},
      {"delete", "/echo", "DELETE", std::nullopt, 200, ""},
      {"not found", "/status/404", "GET", std::nullopt, 404, "status 404"},
      {"server error", "/status/500", "GET", std::nullopt, 500, "status 500"},
      {"gzip encoded", "/gzip", "GET", std::nullopt, 200, qbdemo::contactsJSON()},
      {"brotli encoded", "/brotli", "GET", std::nullopt, 200, qbdemo::contactsJSON()},
      {"large", "/big?n=3000000", "GET", std::nullopt, 200, std::string(3000000, 'x')},
  };
  // The cases run one after the other in the same session, so each also shows that the load before
  // it left the session usable.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = nettest::load(session, request(s.url(c.path), c.method, c.body));
    ASSERT_TRUE(r);
    // An HTTP error status is not a load error: 404 and 500 arrive as ordinary responses with a
    // body.
    EXPECT_FALSE(r->error);
    EXPECT_EQ(r->status(), c.status);
    // Must be fatal, because the next lines dereference the optional body.
    ASSERT_TRUE(r->body);
    EXPECT_EQ(r->body->size(), c.expectBody.size());
    // Compared inside EXPECT_TRUE so that a mismatch in the large case does not print two strings
    // of 3,000,000 characters. The size check above gives the useful numbers instead.
    EXPECT_TRUE(*r->body == c.expectBody);
    if (c.path == "/echo") {
      EXPECT_EQ(r->header("x-echo-method"), c.method);  // names ignore case
    }
  }
  // The response keeps the headers the server sent, decoded body or not.
  auto r = nettest::load(session, request(s.url("/gzip")));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->header("Content-Encoding"), "gzip");
  EXPECT_EQ(str(send(r->response, "MIMEType")), "application/json");
}

TEST(URLLoading, BodyStreamsAreSentChunked) {
  auto& s = nettest::plain();
  std::string payload(200000, 's');
  // Made without a body, as the stream set on the next line takes that place.
  Id r = request(s.url("/echo"), "POST", std::nullopt, {{"Content-Type", "application/octet-stream"}});
  send(r, "setHTTPBodyStream:", {sim::makeInputStream(payload)});
  auto res = nettest::load(nettest::session(), r);
  ASSERT_TRUE(res);
  EXPECT_FALSE(res->error);
  EXPECT_EQ(res->header("X-Echo-Chunked"), "1");
  // Compares the optional with the string, so a missing body fails here too instead of being
  // dereferenced.
  EXPECT_TRUE(res->body == payload);

  // With a declared length the stream goes as one sized body.
  r = request(s.url("/echo"), "POST", std::nullopt,
              {{"Content-Length", std::to_string(payload.size())}, {"Content-Type", "application/octet-stream"}});
  // A new stream, since the first request has already read the other one to its end.
  send(r, "setHTTPBodyStream:", {sim::makeInputStream(payload)});
  res = nettest::load(nettest::session(), r);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->header("X-Echo-Chunked"), "0");
  EXPECT_EQ(res->header("X-Echo-Length"), std::to_string(payload.size()));
}

TEST(URLLoading, Redirects) {
  auto& s = nettest::plain();
  Id session = nettest::session();
  // The method and body a request starts with, against those that reach the target. Each row sends
  // "payload", including the GET one, where the expected echo is empty.
  struct Case {
    const char* name;
    int code;
    std::string method;
    std::string finalMethod;
    std::string finalBody;
  } cases[] = {
      {"302 turns POST into GET", 302, "POST", "GET", ""},
      {"303 turns POST into GET", 303, "POST", "GET", ""},
      {"307 keeps method and body", 307, "POST", "POST", "payload"},
      {"308 keeps method and body", 308, "POST", "POST", "payload"},
      {"301 keeps GET", 301, "GET", "GET", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The server redirects with the given code to /echo, which reports the method and body that
    // arrived there.
    std::string url = s.url("/redirect?code=" + std::to_string(c.code) + "&to=/echo");
    auto r = nettest::load(session, request(url, c.method, std::string("payload")));
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->error);
    EXPECT_EQ(r->header("X-Echo-Method"), c.finalMethod);
    // The "?" keeps a missing body apart from an empty one, so the rows expecting "" pass only if
    // there is an empty body.
    EXPECT_EQ(r->body.value_or("?"), c.finalBody);
    // The response carries the URL that finally answered, not the one first asked for.
    EXPECT_EQ(sim::urlString(send(r->response, "URL").asObject()), s.url("/echo"));
  }
  // An endless chain of redirects has to end in an error of its own rather than keep the load
  // running.
  auto loop = nettest::load(session, request(s.url("/loop")));
  ASSERT_TRUE(loop);
  EXPECT_EQ(loop->errorCode(), sim::kURLErrorHTTPTooManyRedirects);

  // A streamed body cannot be sent again to a 307 target.
  Id streamed = request(s.url("/redirect?code=307&to=/echo"), "POST");
  // The stream is read to its end by the first request. A 307 keeps the body, so the second
  // request would need bytes that are gone, and the load fails instead of sending an empty body.
  send(streamed, "setHTTPBodyStream:", {sim::makeInputStream("once")});
  auto exhausted = nettest::load(session, streamed);
  ASSERT_TRUE(exhausted);
  EXPECT_EQ(exhausted->errorCode(), sim::kURLErrorRequestBodyStreamExhausted);
}

TEST(URLLoading, DelegateSeesEventsInOrderOnItsQueue) {
  auto& s = nettest::plain();
  auto d = makeDelegate();
  Id session = nettest::session({}, d);
  Id task = send(session, "dataTaskWithRequest:", {request(s.url("/redirect?code=302&to=/bytes/100000"))}).asObject();
  // A new task does nothing until it is resumed, so the delegate cannot miss an early event.
  EXPECT_EQ(send(task, "state").asInt(), sim::kURLSessionTaskStateSuspended);
  send(task, "resume");
  ASSERT_TRUE(d->completed.wait(10)) << joined(d->seen());
  // The whole list is compared, so an extra, missing or misplaced event fails. "data" stands once
  // for all pieces of the body; their contents are checked below.
  EXPECT_EQ(d->seen(), (std::vector<std::string>{"redirect 302 " + s.url("/bytes/100000"), "response 200", "data",
                                                  "complete 0"}));
  EXPECT_EQ(d->data, std::string(100000, 'x'));
  EXPECT_TRUE(d->onDelegateQueue);
  EXPECT_EQ(send(task, "state").asInt(), sim::kURLSessionTaskStateCompleted);
  // Counts the body of the final answer alone: 100000 bytes, with nothing added for the redirect
  // before it.
  EXPECT_EQ(send(task, "countOfBytesReceived").asInt(), 100000);

  // Declining the redirect makes the redirect response the answer.
  auto d2 = makeDelegate();
  d2->followRedirects = false;
  Id session2 = nettest::session({}, d2);
  send(send(session2, "dataTaskWithRequest:", {request(s.url("/redirect?code=301&to=/hello"))}).asObject(), "resume");
  ASSERT_TRUE(d2->completed.wait(10));
  // No request goes to the target: the 301 itself is passed on as the response, and the task ends
  // without an error.
  EXPECT_EQ(d2->seen(), (std::vector<std::string>{"redirect 301 " + s.url("/hello"), "response 301", "complete 0"}));

  // Cancelling at the response ends the task with the cancel error.
  auto d3 = makeDelegate();
  d3->disposition = sim::kURLSessionResponseCancel;
  Id session3 = nettest::session({}, d3);
  send(send(session3, "dataTaskWithRequest:", {request(s.url("/big?n=1000"))}).asObject(), "resume");
  ASSERT_TRUE(d3->completed.wait(10));
  // -999 is the code of a cancelled load. No "data" appears, although the server had 1000 bytes to
  // send.
  EXPECT_EQ(d3->seen(), (std::vector<std::string>{"response 200", "complete -999"}));

  // The delegate answers only after the load has ended: what was held back
  // is told after the answer, or dropped for a cancel.
  for (int64_t answer : {sim::kURLSessionResponseAllow, sim::kURLSessionResponseCancel}) {
    SCOPED_TRACE(answer);
    auto late = makeDelegate();
    late->holdDisposition = true;
    Id task = send(nettest::session({}, late), "dataTaskWithRequest:", {request(s.url("/big?n=1000"))}).asObject();
    send(task, "resume");
    // Waits for the load itself to end while the delegate still owes its answer. Only then does
    // answering test the delivery of events that were held back.
    ASSERT_TRUE(qbtest::waitFor([&] { return send(task, "state").asInt() == sim::kURLSessionTaskStateCompleted; }, 10));
    // The task's state says nothing about how far the delegate has got, so the stored block is
    // waited for separately, and read under the lock.
    ASSERT_TRUE(qbtest::waitFor(
        [&] {
          std::lock_guard g(late->lock);
          return late->heldAnswer.asBlock() != nullptr;
        },
        10));
    // The task already counts as completed, yet neither data nor completion may be told before the
    // answer.
    EXPECT_EQ(late->seen(), (std::vector<std::string>{"response 200"}));
    Value block;
    {
      // The block is copied under the lock and called after its release, because the callbacks it
      // sets off take the same lock.
      std::lock_guard g(late->lock);
      block = late->heldAnswer;
    }
    (*block.asBlock())({answer});
    ASSERT_TRUE(late->completed.wait(10));
    if (answer == sim::kURLSessionResponseAllow)
      EXPECT_EQ(late->seen(), (std::vector<std::string>{"response 200", "data", "complete 0"}));
    else
      EXPECT_EQ(late->seen(), (std::vector<std::string>{"response 200", "complete -999"}));
  }

  // The session's one task has ended, so the invalidation can finish and be told to the delegate.
  // After it, asking for a new task raises instead of giving one that would never run.
  send(session3, "finishTasksAndInvalidate");
  EXPECT_TRUE(d3->invalid.wait(10));
  EXPECT_THROW(send(session3, "dataTaskWithRequest:", {request(s.url("/hello"))}), sim::Raised);
}

TEST(URLLoading, Failures) {
  // A port with nothing listening on it, so the connection is refused at once and the test does
  // not depend on a timeout.
  int port = nettest::closedPort();
  Id session = nettest::session();
  auto refused = nettest::load(session, request("http://127.0.0.1:" + std::to_string(port) + "/x"));
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->errorDomain(), "NSURLErrorDomain");
  EXPECT_EQ(refused->errorCode(), sim::kURLErrorCannotConnectToHost);
  // There is no body at all, not an empty one, when no response arrived.
  EXPECT_FALSE(refused->body);
  EXPECT_EQ(str(send(refused->error, "localizedDescription")), "Could not connect to the server.");

  auto bad = nettest::load(session, request(nettest::plain().url("/bad-gzip")));
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->errorCode(), sim::kURLErrorCannotDecodeContentData);

  // Encoded bodies decode whole or fail as undecodable, never as a success
  // with part of the body.
  for (const char* enc : {"gzip", "deflate", "raw-deflate", "br"})
    for (const char* shape : {"whole", "cut", "junk", "twice"}) {
      SCOPED_TRACE(std::string(enc) + " " + shape);
      // The server encodes one known text in the way asked for and then leaves it whole or spoils
      // it, so each decoder meets the same four shapes.
      auto r = nettest::load(session, request(nettest::plain().url("/shaped?enc=" + std::string(enc) + "&shape=" + shape)));
      ASSERT_TRUE(r);
      if (std::string(shape) == "whole") {
        EXPECT_FALSE(r->error);
        // The different ending shows that the last bytes were decoded too; 40000 equal characters
        // alone would not show where a loss occurred.
        EXPECT_EQ(r->body.value_or(""), std::string(40000, 'k') + "end");
        // "raw-deflate" is a name used only in the request to the server. Both deflate forms are
        // announced as "deflate", so the decoder has to tell them apart from the bytes.
        EXPECT_EQ(r->header("Content-Encoding"), std::string(enc) == "raw-deflate" ? "deflate" : enc);
      } else {
        EXPECT_EQ(r->errorCode(), sim::kURLErrorCannotDecodeContentData);
        EXPECT_FALSE(r->body);
      }
    }

  // Fails because of its scheme, so no server is needed at that address.
  auto unsupported = nettest::load(session, request("ftp://127.0.0.1/x"));
  ASSERT_TRUE(unsupported);
  EXPECT_EQ(unsupported->errorCode(), sim::kURLErrorUnsupportedURL);

  // Cancelling a task in flight.
  auto& s = nettest::plain();
  auto d = makeDelegate();
  Id task = send(nettest::session({}, d), "dataTaskWithRequest:", {request(s.url("/slow"))}).asObject();
  send(task, "resume");
  // Waits until the server is holding the request. Cancelling earlier could end a task that had
  // not yet reached the network, which would be a different case.
  ASSERT_TRUE(qbtest::waitFor([&] { return s.slowWaiting() > 0; }, 10));
  send(task, "cancel");
  ASSERT_TRUE(d->completed.wait(10));
  // No response event: the cancel came before the server had answered.
  EXPECT_EQ(d->seen(), (std::vector<std::string>{"complete -999"}));
  Id error = send(task, "error").asObject();
  // The error names the URL that failed, and the same error stays available on the task after
  // completion.
  EXPECT_EQ(sim::urlString(send(error, "userInfo").asDict().at(sim::kErrorFailingURLKey).asObject()),
            s.url("/slow"));
}

TEST(URLLoading, TLSVerifiesAgainstTheDeviceRoots) {
  auto& s = nettest::secure();
  auto r = nettest::load(nettest::session(), request(s.url("/contacts")));
  ASSERT_TRUE(r);
  // The description is read only if there is an error, as a nil one has none to give.
  EXPECT_FALSE(r->error) << (r->error ? str(send(r->error, "localizedDescription")) : "");
  EXPECT_EQ(r->body.value_or(""), qbdemo::contactsJSON());

  // A server whose certificate the device does not trust.
  qbtest::TempDir dir;
  // Made freshly in a temporary directory, so it is not among the roots the device trusts. The
  // directory, the certificate and the server are declared in this order and destroyed in reverse,
  // which keeps the certificate alive as long as the server that was given its address.
  qbdemo::Certificate other = qbdemo::makeCertificate(dir.path);
  qbdemo::LoopbackServer stranger(&other);
  stranger.routes().Get("/", [](const httplib::Request&, httplib::Response& res) { res.set_content("x", "text/plain"); });
  ASSERT_TRUE(stranger.start());
  auto refused = nettest::load(nettest::session(), request(stranger.base() + "/"));
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->errorCode(), sim::kURLErrorServerCertificateUntrusted);
}

TEST(URLLoading, ProtocolClassesPerConfigurationAndRegistered) {
  registerLocalProtocol();
  // The counters are never reset, so the test checks how far they moved from these values.
  int starts = gStarts, stops = gStops;
  // No server has this name; an answer can come only from the protocol class.
  Id local = request("https://local.test/answer", "POST", std::string("the body"));
  Id config = send(cls("NSURLSessionConfiguration"), "ephemeralSessionConfiguration").asObject();
  send(config, "setProtocolClasses:", {Value(sim::List{cls("NetTestLocalProtocol")})});
  // Headers of the configuration must already be on the request when the protocol sees it, which
  // the X-Extra header of the answer shows.
  send(config, "setHTTPAdditionalHeaders:", {sim::Dict{{"X-Extra", "from config"}}});
  Id session = sim::makeSession(config);  // the stand-in alone, past the agent's replacement
  auto r = nettest::load(session, local);
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->error);
  EXPECT_EQ(r->status(), 201);
  EXPECT_EQ(r->body.value_or(""), "local:the body");  // the late data after stopLoading is dropped
  EXPECT_EQ(r->header("X-Had-Body"), "no");           // protocols see the body as a stream
  EXPECT_EQ(r->header("X-Canonical"), "yes");
  EXPECT_EQ(r->header("X-Extra"), "from config");
  EXPECT_EQ(gStarts - starts, 1);
  // The stop may come after the completion handler has run, so it is waited for rather than
  // checked at once.
  ASSERT_TRUE(qbtest::waitFor([&] { return gStops - stops == 1; }, 10));  // stopped after finishing

  auto failed = nettest::load(session, request("https://local.test/fail"));
  ASSERT_TRUE(failed);
  // The protocol's own error arrives unchanged, with its domain and code, and is not turned into a
  // URL error.
  EXPECT_EQ(failed->errorDomain(), "TestDomain");
  EXPECT_EQ(failed->errorCode(), 7);

  // A class registered with the system serves the shared session but not
  // sessions made from a configuration.
  EXPECT_TRUE(send(cls("NSURLProtocol"), "registerClass:", {cls("NetTestLocalProtocol")}).asBool());
  // Both loads run while the class is registered, and the fatal checks wait until it has been
  // unregistered. A failed ASSERT before that point would leave the class registered for the tests
  // that follow.
  auto shared = nettest::load(sim::sharedSession(), request(nettest::plain().url("/intercept-me")));
  auto own = nettest::load(nettest::session(), request(nettest::plain().url("/intercept-me")));
  send(cls("NSURLProtocol"), "unregisterClass:", {cls("NetTestLocalProtocol")});
  ASSERT_TRUE(shared);
  EXPECT_EQ(shared->status(), 201);
  ASSERT_TRUE(own);
  EXPECT_EQ(own->status(), 404);  // the server's own answer
  // Only subclasses of NSURLProtocol are accepted; others are refused with false instead of an
  // exception.
  EXPECT_FALSE(send(cls("NSURLProtocol"), "registerClass:", {cls("NSObject")}).asBool());

  // Background sessions load outside the app: no protocol classes, no
  // completion handlers.
  Id background = send(cls("NSURLSessionConfiguration"), "backgroundSessionConfigurationWithIdentifier:", {"bg"}).asObject();
  EXPECT_EQ(str(send(background, "identifier")), "bg");
  send(background, "setProtocolClasses:", {Value(sim::List{cls("NetTestLocalProtocol")})});
  Id bgSession = sim::makeSession(background);
  // nettest::load works with a completion handler, which a background session refuses by raising.
  // The same kind of request succeeds below through a delegate.
  EXPECT_THROW(nettest::load(bgSession, request(nettest::plain().url("/hello"))), sim::Raised);
  auto d = makeDelegate();
  Id bgDelegated = sim::makeSession(background, d);
  send(send(bgDelegated, "dataTaskWithRequest:", {request(nettest::plain().url("/hello"))}).asObject(), "resume");
  ASSERT_TRUE(d->completed.wait(10));
  EXPECT_EQ(d->data, "hello");
}

TEST(URLLoading, UploadAndDownloadTasks) {
  auto& s = nettest::plain();
  Id session = nettest::session();
  // Shared with the handler by value, so the latch lives as long as either side still uses it.
  auto w = std::make_shared<nettest::Latch>();
  std::string got;
  sim::Block handler = [&, w](const Args& a) -> Value {
    // "?" marks an answer without data, so that it differs from an empty upload.
    got = sim::dataBytes(a[0].asObject()).value_or("?");
    w->open();
    return {};
  };
  Id up = send(session, "uploadTaskWithRequest:fromData:completionHandler:",
               {request(s.url("/echo"), "PUT"), sim::makeData("uploaded"), Value(handler)})
              .asObject();
  // Upload tasks count as data tasks, so code that checks for the data task class also meets them.
  EXPECT_TRUE(sim::isKindOf(up, "NSURLSessionDataTask"));
  send(up, "resume");
  ASSERT_TRUE(w->wait(10));
  EXPECT_EQ(got, "uploaded");

  auto done = std::make_shared<nettest::Latch>();
  std::string path, contents;
  sim::Block downloaded = [&, done](const Args& a) -> Value {
    path = str(send(a[0].asObject(), "path"));
    // The file is read inside the handler because it is removed once the handler has returned. The
    // path is kept so that the removal can be checked afterwards.
    std::ifstream in(path, std::ios::binary);
    contents.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    done->open();
    return {};
  };
  Id down = send(session, "downloadTaskWithRequest:completionHandler:", {request(s.url("/avatar.png")), Value(downloaded)})
                .asObject();
  send(down, "resume");
  ASSERT_TRUE(done->wait(10));
  EXPECT_EQ(contents, qbdemo::avatarPNG());
  // The file is the app's only while the handler runs.
  EXPECT_TRUE(qbtest::waitFor([&] { return !std::filesystem::exists(path); }, 10));
}

TEST(URLLoading, PerformingOnThreads) {
  registerTestClasses();
  sim::Class* k = sim::registerClass("NetTestPerformer", "NSObject");
  // Static because the method's lambda captures nothing; the values are set back below in case the
  // test runs more than once in a process.
  static std::atomic<int> calls{0};
  static std::atomic<bool> onMain{false};
  calls = 0;
  onMain = false;
  // Adds its argument instead of counting calls: with 2 passed, a total of 2 shows both that the
  // object arrived and that the method ran once. A second call would give 4.
  k->addMethod("ping:", "v@:@", [](const Id&, sim::Sel, const Args& a) -> Value {
    onMain = send(cls("NSThread"), "isMainThread").asBool();
    calls += int(a[0].asInt());
    return {};
  });
  Id o = k->alloc();
  Id mainThread = send(cls("NSThread"), "mainThread").asObject();
  // The test itself runs on the main thread, and with waitUntilDone false the call is only queued
  // there. It runs once the loop below is turned.
  send(o, "performSelector:onThread:withObject:waitUntilDone:modes:",
       {"ping:", mainThread, int64_t(2), false, sim::List{sim::kRunLoopCommonModes}});
  ASSERT_TRUE(sim::runLoopUntil([] { return calls == 2; }, 10));
  EXPECT_TRUE(onMain);
  EXPECT_EQ(send(cls("NSThread"), "currentThread").asObject(), mainThread);
}

TEST(URLs, PartsAsWrittenAndResolved) {
  // path is percent-decoded and encodedPath is as written, so "/a/b%20c.PNG" has the path "/a/b
  // c.PNG". Scheme, host and extension keep their case, and an IPv6 host loses its brackets. In
  // rows marked invalid the other columns are not looked at.
  struct Case {
    const char* text;
    bool valid;
    const char* scheme;
    const char* host;
    const char* path;
    const char* encodedPath;
    const char* extension;
  } cases[] = {
      {"https://h.example:8443/a/b%20c.PNG?q=1#f", true, "https", "h.example", "/a/b c.PNG", "/a/b%20c.PNG", "PNG"},
      {"HTTPS://H/", true, "HTTPS", "H", "/", "/", ""},
      {"http://h", true, "http", "h", "", "", ""},
      {"http://[::1]:80/x.json", true, "http", "::1", "/x.json", "/x.json", "json"},
      {"data:text/plain,hi", true, "data", "", "text/plain,hi", "text/plain,hi", ""},
      {"/relative/path.txt", true, "", "", "/relative/path.txt", "/relative/path.txt", "txt"},
      {"http://h/a b", false, "", "", "", "", ""},
      {"http://h/%zz", false, "", "", "", "", ""},
      {"", false, "", "", "", "", ""},
      {"http://h:99999/", false, "", "", "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Id u = sim::makeURL(c.text);
    // Bad text gives no URL at all: a space, a broken percent escape, an empty string, or a port
    // above 65535.
    EXPECT_EQ(bool(u), c.valid);
    if (!u) continue;
    EXPECT_EQ(str(send(u, "scheme")), c.scheme);
    EXPECT_EQ(str(send(u, "host")), c.host);
    EXPECT_EQ(str(send(u, "path")), c.path);
    EXPECT_EQ(str(send(u, "pathExtension")), c.extension);
    // The encoded path is asked of the components, as the URL's own path is already decoded.
    Id comps = send(cls("NSURLComponents"), "componentsWithURL:resolvingAgainstBaseURL:", {u, false}).asObject();
    EXPECT_EQ(str(send(comps, "percentEncodedPath")), c.encodedPath);
  }
  // The base has both a last segment and a query, to show what a reference replaces. "../d" drops
  // "c", goes up from /a/b/ to /a/ and gives /a/d. "?z" keeps the whole path and changes only the
  // query.
  Id base = sim::makeURL("http://h/a/b/c?x");
  auto resolve = [&](const char* ref) {
    return sim::urlString(send(cls("NSURL"), "URLWithString:relativeToURL:", {ref, base}).asObject());
  };
  EXPECT_EQ(resolve("../d"), "http://h/a/d");
  EXPECT_EQ(resolve("/e?y"), "http://h/e?y");
  EXPECT_EQ(resolve("?z"), "http://h/a/b/c?z");
  EXPECT_EQ(resolve("//other/p"), "http://other/p");
  EXPECT_EQ(resolve("https://x/./y/../z"), "https://x/z");
}

TEST(URLRequests, HeadersAndProperties) {
  Id r = request("https://h/x");
  EXPECT_EQ(str(send(r, "HTTPMethod")), "GET");
  // Without headers the result is nil, not an empty dictionary.
  EXPECT_TRUE(send(r, "allHTTPHeaderFields").isNil());
  send(r, "setValue:forHTTPHeaderField:", {"a", "X-One"});
  // Adding to an existing header joins the values with a comma, whatever the case of the name: "a"
  // and then "b" give "a,b".
  send(r, "addValue:forHTTPHeaderField:", {"b", "x-one"});
  EXPECT_EQ(str(send(r, "valueForHTTPHeaderField:", {"X-ONE"})), "a,b");
  // Setting nil removes the header, again ignoring case.
  send(r, "setValue:forHTTPHeaderField:", {Value(), "x-one"});
  EXPECT_TRUE(send(r, "valueForHTTPHeaderField:", {"X-One"}).isNil());

  Id proto = cls("NSURLProtocol");
  send(proto, "setProperty:forKey:inRequest:", {true, "quobel.pass", r});
  EXPECT_TRUE(send(proto, "propertyForKey:inRequest:", {"quobel.pass", r}).asBool());
  // The copy is immutable and takes the properties along, so a mark set on a request survives
  // copying.
  Id frozen = send(r, "copy").asObject();
  EXPECT_FALSE(sim::isKindOf(frozen, "NSMutableURLRequest"));
  EXPECT_TRUE(send(proto, "propertyForKey:inRequest:", {"quobel.pass", frozen}).asBool());
  // An immutable request's properties cannot be changed.
  send(proto, "setProperty:forKey:inRequest:", {false, "quobel.pass", frozen});
  EXPECT_TRUE(send(proto, "propertyForKey:inRequest:", {"quobel.pass", frozen}).asBool());

  // The body is set first, so that setting the stream has something to clear.
  send(r, "setHTTPBody:", {sim::makeData("b")});
  send(r, "setHTTPBodyStream:", {sim::makeInputStream("s")});
  EXPECT_TRUE(send(r, "HTTPBody").isNil());  // body and stream exclude each other
}

}  // namespace
