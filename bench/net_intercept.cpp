// The cost of the agent's interception: the median latency of a GET through
// the app's shared session (QBURLProtocol passing it to the network) against
// the same request made directly with libcurl, measured in one run against
// one loopback server; and requests per second with 16 in flight.
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "loopback.h"
#include "net/install.h"
#include "sim/url.h"

namespace {

using Clock = std::chrono::steady_clock;

qbdemo::LoopbackServer& server() {
  static qbdemo::LoopbackServer* s = [] {
    auto* made = new qbdemo::LoopbackServer();
    made->routes().set_keep_alive_max_count(1000000);
    // Served with a known length, so the server does not compress it: the
    // figures are about the client, not the server's encoder.
    made->routes().Get("/item", [](const httplib::Request&, httplib::Response& res) {
      static const std::string body = R"({"id":9007199254740993,"name":"Ada Lovelace"})";
      res.set_content_provider(body.size(), "application/json", [](size_t offset, size_t length, httplib::DataSink& sink) {
        sink.write(body.data() + offset, length);
        return true;
      });
    });
    made->start();
    return made;
  }();
  return *s;
}

std::string url() { return server().base() + "/item"; }

size_t discard(char*, size_t size, size_t n, void*) { return size * n; }

// One reused handle: connections are kept alive, as the stand-in's transport keeps them.
struct Direct {
  CURL* easy = curl_easy_init();
  std::string target = url();
  Direct() {
    curl_easy_setopt(easy, CURLOPT_URL, target.c_str());
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, discard);
    curl_easy_setopt(easy, CURLOPT_PROXY, "");
    curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "gzip, deflate, br");
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  }
  ~Direct() { curl_easy_cleanup(easy); }
  bool get() { return curl_easy_perform(easy) == CURLE_OK; }
};

struct Waiter {
  std::mutex lock;
  std::condition_variable cv;
  int done = 0;
  int failed = 0;
};

// Starts a data task on the session; done counts it when the handler ran.
void start(const sim::Id& session, const std::shared_ptr<Waiter>& w, std::function<void()> then = nullptr) {
  sim::Block handler = [w, then](const sim::Args& a) -> sim::Value {
    bool ok = a.size() > 2 && !a[2].asObject() && sim::dataBytes(a[0].asObject());
    {
      std::lock_guard g(w->lock);
      w->done++;
      if (!ok) w->failed++;
    }
    w->cv.notify_all();
    if (then) then();
    return {};
  };
  sim::Id task = sim::send(session, "dataTaskWithRequest:completionHandler:", {sim::makeRequest(url()), sim::Value(handler)})
                     .asObject();
  sim::send(task, "resume");
}

bool getThrough(const sim::Id& session) {
  auto w = std::make_shared<Waiter>();
  start(session, w);
  std::unique_lock g(w->lock);
  return w->cv.wait_for(g, std::chrono::seconds(10), [&] { return w->done == 1; }) && w->failed == 0;
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

sim::Id plainSession() {
  sim::Id config = sim::send(sim::classObject(sim::classNamed("NSURLSessionConfiguration")), "ephemeralSessionConfiguration")
                       .asObject();
  return sim::send(sim::classObject(sim::classNamed("NSURLSession")), "sessionWithConfiguration:", {config}).asObject();
}

// Each iteration makes the three requests in turn, so all three see the
// same server and machine state.
void BM_InterceptedVsDirect(benchmark::State& state) {
  QBNetworkInstall();
  Direct direct;
  sim::Id shared = sim::sharedSession();
  sim::Id plain = plainSession();
  for (int i = 0; i < 50; ++i) {  // warm connections and threads
    direct.get();
    getThrough(shared);
    getThrough(plain);
  }
  std::vector<double> directUs, interceptedUs, standInUs;
  for (auto _ : state) {
    auto t0 = Clock::now();
    bool a = direct.get();
    auto t1 = Clock::now();
    bool b = getThrough(shared);
    auto t2 = Clock::now();
    bool c = getThrough(plain);
    auto t3 = Clock::now();
    if (!a || !b || !c) {
      state.SkipWithError("a request failed");
      break;
    }
    directUs.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
    interceptedUs.push_back(std::chrono::duration<double, std::micro>(t2 - t1).count());
    standInUs.push_back(std::chrono::duration<double, std::micro>(t3 - t2).count());
  }
  double d = median(directUs), i = median(interceptedUs), s = median(standInUs);
  state.counters["direct_us"] = d;
  state.counters["intercepted_us"] = i;
  state.counters["stand_in_us"] = s;  // the stand-in's session without the agent
  state.counters["ratio"] = d > 0 ? i / d : 0;
}
BENCHMARK(BM_InterceptedVsDirect)->Iterations(2000)->Unit(benchmark::kMicrosecond);

// Keeps 16 requests in flight through the interception until total are done.
void BM_Intercepted16InFlight(benchmark::State& state) {
  QBNetworkInstall();
  sim::Id shared = sim::sharedSession();
  constexpr int kInFlight = 16, kTotal = 4000;
  for (auto _ : state) {
    auto w = std::make_shared<Waiter>();
    auto started = std::make_shared<std::atomic<int>>(0);
    auto more = std::make_shared<std::function<void()>>();
    *more = [&, w, started, more] {
      if (started->fetch_add(1) < kTotal) start(shared, w, *more);
    };
    auto t0 = Clock::now();
    for (int i = 0; i < kInFlight; ++i) (*more)();
    std::unique_lock g(w->lock);
    bool finished = w->cv.wait_for(g, std::chrono::seconds(120), [&] { return w->done == kTotal; });
    double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    if (!finished || w->failed) {
      state.SkipWithError("requests did not complete");
      break;
    }
    state.counters["requests_per_s"] = kTotal / seconds;
    *more = nullptr;  // ends the chain's self-reference
  }
}
BENCHMARK(BM_Intercepted16InFlight)->Iterations(1)->Unit(benchmark::kMillisecond);

// The same 16 in flight with libcurl's multi interface directly.
void BM_Direct16InFlight(benchmark::State& state) {
  constexpr int kInFlight = 16, kTotal = 4000;
  std::string target = url();
  for (auto _ : state) {
    CURLM* multi = curl_multi_init();
    std::vector<CURL*> handles;
    auto add = [&] {
      CURL* e = curl_easy_init();
      curl_easy_setopt(e, CURLOPT_URL, target.c_str());
      curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, discard);
      curl_easy_setopt(e, CURLOPT_PROXY, "");
      curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
      curl_multi_add_handle(multi, e);
    };
    int started = 0, done = 0, failed = 0;
    auto t0 = Clock::now();
    for (; started < kInFlight; ++started) add();
    while (done < kTotal) {
      int running = 0;
      curl_multi_perform(multi, &running);
      int left = 0;
      bool added = false;
      while (CURLMsg* m = curl_multi_info_read(multi, &left)) {
        if (m->msg != CURLMSG_DONE) continue;
        if (m->data.result != CURLE_OK) failed++;
        curl_multi_remove_handle(multi, m->easy_handle);
        curl_easy_cleanup(m->easy_handle);
        done++;
        if (started < kTotal) {
          add();
          started++;
          added = true;
        }
      }
      // A handle just added starts at the next perform, not after a wait.
      if (done < kTotal && !added) curl_multi_poll(multi, nullptr, 0, 100, nullptr);
    }
    double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    curl_multi_cleanup(multi);
    if (failed) {
      state.SkipWithError("requests failed");
      break;
    }
    state.counters["requests_per_s"] = kTotal / seconds;
  }
}
BENCHMARK(BM_Direct16InFlight)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
