// The cost of the agent's interception, every figure taken in one run
// against one loopback server, one body, kept-alive connections on all three
// ways:
// - latency: the median of a GET made directly with libcurl, through a
//   stand-in session without the agent (what the app pays anyway: the
//   floor), and through the app's shared session (QBURLProtocol passing it
//   on), made in turn in every iteration, the order rotated so that no way
//   always follows the same other;
// - throughput with 16 requests in flight, the three ways, in interleaved
//   rounds, rotated likewise;
// - the same latency and throughput with every thread of the benchmark on
//   one CPU (a child process of this program pinned before it starts any
//   thread): a thread hand-off there costs a few microseconds instead of
//   the wake-up of a halted vCPU, so the ratio measures the agent's own work;
// - peak memory of a process that receives one large response, or sends one
//   large body as data or as a stream, with and without the interception
//   (child processes, so that each peak is its own).
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <sys/resource.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "loopback.h"
#include "net/capture.h"
#include "net/install.h"
#include "sim/url.h"
#include "bench_support.h"

namespace {

using qbbench::median;

using Clock = std::chrono::steady_clock;

// 1 GiB of zeros as gzip, made once (about 1 MB).
const std::string& bomb() {
  static const std::string* b = [] {
    z_stream z{};
    deflateInit2(&z, 9, Z_DEFLATED, 31, 9, Z_DEFAULT_STRATEGY);
    std::string out;
    std::vector<unsigned char> zeros(1 << 20, 0), buffer(1 << 16);
    for (int i = 0; i < 1024; ++i) {
      z.next_in = zeros.data();
      z.avail_in = uInt(zeros.size());
      int flush = i == 1023 ? Z_FINISH : Z_NO_FLUSH;
      do {
        z.next_out = buffer.data();
        z.avail_out = uInt(buffer.size());
        deflate(&z, flush);
        out.append(reinterpret_cast<char*>(buffer.data()), buffer.size() - z.avail_out);
      } while (z.avail_out == 0);
    }
    deflateEnd(&z);
    return new std::string(std::move(out));
  }();
  return *b;
}

qbdemo::LoopbackServer& server() {
  static qbdemo::LoopbackServer* s = [] {
    auto* made = new qbdemo::LoopbackServer();
    made->routes().set_keep_alive_max_count(1000000);
    // A worker per kept-alive connection and then some: with fewer, the 16
    // connections in flight wait on each other at the server, not the client.
    made->routes().new_task_queue = [] { return new httplib::ThreadPool(64); };
    // Served with a known length, so the server does not compress it: the
    // figures are about the client, not the server's encoder.
    made->routes().Get("/item", [](const httplib::Request&, httplib::Response& res) {
      static const std::string body = R"({"id":9007199254740993,"name":"Ada Lovelace"})";
      res.set_content_provider(body.size(), "application/json", [](size_t offset, size_t length, httplib::DataSink& sink) {
        sink.write(body.data() + offset, length);
        return true;
      });
    });
    made->routes().Get("/large", [](const httplib::Request& req, httplib::Response& res) {
      size_t n = std::stoull(req.get_param_value("n"));
      static const std::string chunk(1 << 16, 'x');
      res.set_content_provider(n, "application/octet-stream", [](size_t offset, size_t length, httplib::DataSink& sink) {
        (void)offset;
        sink.write(chunk.data(), std::min(length, chunk.size()));
        return true;
      });
    });
    // Reads an upload to its end and throws it away: the server's memory is
    // not the client's.
    made->routes().Post("/upload", [](const httplib::Request&, httplib::Response& res,
                                      const httplib::ContentReader& content) {
      size_t received = 0;
      content([&](const char*, size_t n) {
        received += n;
        return true;
      });
      res.set_content(std::to_string(received), "text/plain");
    });
    made->routes().Get("/bomb", [](const httplib::Request&, httplib::Response& res) {
      qbdemo::sendEncoded(res, bomb(), "application/octet-stream", "gzip");
    });
    made->start();
    return made;
  }();
  return *s;
}

std::string url(const std::string& path = "/item") { return server().base() + path; }

size_t discard(char*, size_t size, size_t n, void*) { return size * n; }

CURL* directHandle(const std::string& target) {
  CURL* easy = curl_easy_init();
  curl_easy_setopt(easy, CURLOPT_URL, target.c_str());
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, discard);
  curl_easy_setopt(easy, CURLOPT_PROXY, "");
  curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "gzip, deflate, br");
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  return easy;
}

struct Waiter {
  std::mutex lock;
  std::condition_variable cv;
  int done = 0;
  int failed = 0;
};

// Starts a data task on the session; done counts it when the handler ran.
void start(const sim::Id& session, const std::shared_ptr<Waiter>& w, const std::string& target,
           std::function<void()> then = nullptr) {
  sim::Block handler = [w, then](const sim::Args& a) -> sim::Value {
    bool ok = a.size() > 2 && !a[2].asObject() && a[0].asObject();
    {
      std::lock_guard g(w->lock);
      w->done++;
      if (!ok) w->failed++;
    }
    w->cv.notify_all();
    if (then) then();
    return {};
  };
  sim::Id task = sim::send(session, "dataTaskWithRequest:completionHandler:",
                           {sim::makeRequest(target), sim::Value(handler)})
                     .asObject();
  sim::send(task, "resume");
}

bool getThrough(const sim::Id& session, const std::string& target) {
  auto w = std::make_shared<Waiter>();
  start(session, w, target);
  std::unique_lock g(w->lock);
  return w->cv.wait_for(g, std::chrono::seconds(60), [&] { return w->done == 1; }) && w->failed == 0;
}

// A session of the stand-in that no protocol class sees: the app's cost
// without the agent.
sim::Id plainSession() {
  static sim::Id* s = [] {
    sim::Id config = sim::send(sim::classObject(sim::classNamed("NSURLSessionConfiguration")),
                               "ephemeralSessionConfiguration")
                         .asObject();
    sim::send(config, "setProtocolClasses:", {sim::Value(sim::List{})});
    return new sim::Id(sim::makeSession(config));
  }();
  return *s;
}

int64_t seenByProtocol() {
  QBNetState& net = QBNet();
  std::lock_guard g(net.gNet);
  return net.gSeen;
}

// The floor: a URL protocol that does only what the platform's contract
// asks of one that passes requests on (its own session's task for each, the
// answer handed back on the loading thread that started it), recording
// nothing. What the agent costs beyond it is the agent's own work.
sim::Id floorSession() {
  static sim::Id* s = [] {
    static const char kTask = 0;
    sim::Class* c = sim::registerClass("BenchFloorProtocol", "NSURLProtocol");
    c->metaclass()->addMethod("canInitWithRequest:", "B@:@",
                              [](const sim::Id&, sim::Sel, const sim::Args&) { return sim::Value(true); });
    c->metaclass()->addMethod("canonicalRequestForRequest:", "@@:@",
                              [](const sim::Id&, sim::Sel, const sim::Args& a) { return a[0]; });
    c->addMethod("startLoading", "v@:", [](const sim::Id& self, sim::Sel, const sim::Args&) {
      sim::Id copy = sim::send(sim::send(self, "request").asObject(), "mutableCopy").asObject();
      sim::Id thread = sim::send(sim::classObject(sim::classNamed("NSThread")), "currentThread").asObject();
      std::weak_ptr<sim::Object> weak = self;
      sim::Block done = [weak, thread](const sim::Args& a) -> sim::Value {
        if (sim::Id p = weak.lock())
          sim::send(p, "performSelector:onThread:withObject:waitUntilDone:modes:",
                    {"deliver:", thread, sim::Dict{{"d", a[0]}, {"r", a[1]}, {"e", a[2]}}, false,
                     sim::List{sim::kRunLoopCommonModes}});
        return {};
      };
      sim::Id task = sim::send(plainSession(), "dataTaskWithRequest:completionHandler:", {copy, sim::Value(done)})
                         .asObject();
      self->setAssociated(&kTask, task);
      sim::send(task, "resume");
      return sim::Value();
    });
    c->addMethod("stopLoading", "v@:", [](const sim::Id& self, sim::Sel, const sim::Args&) {
      if (sim::Id task = self->associated(&kTask).asObject()) sim::send(task, "cancel");
      return sim::Value();
    });
    c->addMethod("deliver:", "v@:@", [](const sim::Id& self, sim::Sel, const sim::Args& a) {
      sim::Id client = sim::send(self, "client").asObject();
      const sim::Dict& map = a[0].asDict();
      if (sim::Id error = map.at("e").asObject()) {
        sim::send(client, "URLProtocol:didFailWithError:", {self, error});
        return sim::Value();
      }
      if (sim::Id response = map.at("r").asObject())
        sim::send(client, "URLProtocol:didReceiveResponse:cacheStoragePolicy:",
                  {self, response, int64_t(sim::kURLCacheStorageNotAllowed)});
      sim::send(client, "URLProtocol:didLoadData:", {self, map.at("d")});
      sim::send(client, "URLProtocolDidFinishLoading:", {self});
      return sim::Value();
    });
    sim::Id config = sim::send(sim::classObject(sim::classNamed("NSURLSessionConfiguration")),
                               "ephemeralSessionConfiguration")
                         .asObject();
    sim::send(config, "setProtocolClasses:", {sim::Value(sim::List{sim::classObject(c)})});
    return new sim::Id(sim::makeSession(config));
  }();
  return *s;
}

// Each way is what it claims: the stand-in session is never intercepted,
// the shared one always is, exactly once per request.
bool waysAreWhatTheySay(const sim::Id& shared, const sim::Id& plain, const std::string& target) {
  int64_t before = seenByProtocol();
  bool ok = getThrough(plain, target);
  int64_t afterPlain = seenByProtocol();
  ok = getThrough(shared, target) && ok;
  return ok && afterPlain == before && seenByProtocol() == before + 1;
}

// The ways in an order that turns with the round.
template <typename F>
void inRotation(size_t round, F&& run, size_t ways = 3) {
  for (size_t k = 0; k < ways; ++k) run((round + k) % ways);
}

// Medians of the ways, in their order: direct, stand-in, intercepted, and
// for latency the floor.
struct Figures {
  double direct = 0, standIn = 0, intercepted = 0, floor = 0;
  void put(benchmark::UserCounters& c, const std::string& unit) const {
    c["direct_" + unit] = direct;
    c["stand_in_" + unit] = standIn;
    c["intercepted_" + unit] = intercepted;
    c["vs_stand_in"] = standIn > 0 ? intercepted / standIn : 0;
    c["vs_direct"] = direct > 0 ? intercepted / direct : 0;
    if (floor > 0) {
      c["floor_" + unit] = floor;
      c["floor_vs_stand_in"] = standIn > 0 ? floor / standIn : 0;
    }
  }
};

// Latency rounds: each makes one GET in each way (the floor too), in rotation.
class LatencyRun {
 public:
  LatencyRun() {
    QBNetworkInstall();
    direct_ = directHandle(target_);
    for (int i = 0; i < 100; ++i) {  // warm connections and threads
      curl_easy_perform(direct_);
      getThrough(shared_, target_);
      getThrough(plain_, target_);
      getThrough(floor_, target_);
    }
  }
  ~LatencyRun() { curl_easy_cleanup(direct_); }
  bool waysAreRight() { return waysAreWhatTheySay(shared_, plain_, target_); }
  bool round() {
    bool ok = true;
    inRotation(
        round_++,
        [&](size_t way) {
          auto t0 = Clock::now();
          bool done = way == 0 ? curl_easy_perform(direct_) == CURLE_OK
                               : getThrough(way == 1 ? plain_ : way == 2 ? shared_ : floor_, target_);
          us_[way].push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
          ok = ok && done;
        },
        4);
    return ok;
  }
  Figures medians() const { return {median(us_[0]), median(us_[1]), median(us_[2]), median(us_[3])}; }

 private:
  CURL* direct_ = nullptr;
  sim::Id shared_ = sim::sharedSession(), plain_ = plainSession(), floor_ = floorSession();
  std::string target_ = url();
  std::vector<double> us_[4];
  size_t round_ = 0;
};

constexpr int kLatencyRounds = 3000, kThroughputRounds = 6;

void BM_Latency(benchmark::State& state) {
  LatencyRun run;
  if (!run.waysAreRight()) {
    state.SkipWithError("the stand-in session was intercepted, or the shared one was not");
    return;
  }
  for (auto _ : state)
    if (!run.round()) {
      state.SkipWithError("a request failed");
      break;
    }
  run.medians().put(state.counters, "us");
}
BENCHMARK(BM_Latency)->Iterations(kLatencyRounds)->Unit(benchmark::kMicrosecond);

constexpr int kInFlight = 16, kPerRound = 3000;

// Requests per second with 16 in flight through a session.
double sessionRate(const sim::Id& session, const std::string& target) {
  auto w = std::make_shared<Waiter>();
  auto started = std::make_shared<std::atomic<int>>(0);
  auto more = std::make_shared<std::function<void()>>();
  std::weak_ptr<std::function<void()>> weak = more;
  *more = [w, started, weak, session, target] {
    if (started->fetch_add(1) >= kPerRound) return;
    if (auto next = weak.lock()) start(session, w, target, *next);
  };
  auto t0 = Clock::now();
  for (int i = 0; i < kInFlight; ++i) (*more)();
  std::unique_lock g(w->lock);
  bool finished = w->cv.wait_for(g, std::chrono::seconds(120), [&] { return w->done == kPerRound; });
  double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  return finished && !w->failed ? kPerRound / seconds : 0;
}

// The same with libcurl's multi interface: one multi handle and its 16 easy
// handles for the whole run, so that their connections stay open between
// rounds as the stand-in's transport keeps its own. (A multi made per round
// opened 16 connections at once each time; those beyond the loopback
// server's listen backlog waited a second for their SYN to be sent again,
// and such a round ran at a tenth of the rate.)
double directRate(const std::string& target) {
  struct Direct {
    CURLM* multi = curl_multi_init();
    std::vector<CURL*> handles;
  };
  static Direct* direct = [&] {
    auto* made = new Direct();  // lives for the run
    for (int i = 0; i < kInFlight; ++i) made->handles.push_back(directHandle(target));
    return made;
  }();
  CURLM* multi = direct->multi;
  for (CURL* e : direct->handles) curl_multi_add_handle(multi, e);
  int started = kInFlight, done = 0, failed = 0;
  auto t0 = Clock::now();
  while (done < kPerRound) {
    int running = 0;
    curl_multi_perform(multi, &running);
    int left = 0;
    bool restarted = false;
    while (CURLMsg* m = curl_multi_info_read(multi, &left)) {
      if (m->msg != CURLMSG_DONE) continue;
      if (m->data.result != CURLE_OK) failed++;
      CURL* e = m->easy_handle;
      curl_multi_remove_handle(multi, e);
      done++;
      if (started < kPerRound) {
        curl_multi_add_handle(multi, e);
        started++;
        restarted = true;
      }
    }
    if (done < kPerRound && !restarted) curl_multi_poll(multi, nullptr, 0, 100, nullptr);
  }
  double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  return failed ? 0 : kPerRound / seconds;
}

// Throughput rounds: each runs 3000 requests, 16 in flight, in each way.
class ThroughputRun {
 public:
  ThroughputRun() {
    directRate(target_);  // warm: opens the 16 connections kept for the run
    sessionRate(plain_, target_);
    sessionRate(shared_, target_);
    sessionRate(floor_, target_);
  }
  bool round() {
    bool ok = true;
    inRotation(
        round_++,
        [&](size_t way) {
          rate_[way].push_back(way == 0 ? directRate(target_)
                                        : sessionRate(way == 1 ? plain_ : way == 2 ? shared_ : floor_, target_));
          ok = ok && rate_[way].back() > 0;
        },
        4);
    return ok;
  }
  Figures medians() const { return {median(rate_[0]), median(rate_[1]), median(rate_[2]), median(rate_[3])}; }

 private:
  bool installed_ = (QBNetworkInstall(), true);
  sim::Id shared_ = sim::sharedSession(), plain_ = plainSession(), floor_ = floorSession();
  std::string target_ = url();
  std::vector<double> rate_[4];
  size_t round_ = 0;
};

void BM_Throughput16InFlight(benchmark::State& state) {
  ThroughputRun run;
  for (auto _ : state)
    if (!run.round()) {
      state.SkipWithError("requests failed");
      break;
    }
  run.medians().put(state.counters, "per_s");
}
BENCHMARK(BM_Throughput16InFlight)->Iterations(kThroughputRounds)->Unit(benchmark::kMillisecond);

std::string gSelf;

// The child pinned to one CPU: both measurements, their medians on stdout
// as "latency D S I" and "throughput D S I".
int oneCpuChild() {
  cpu_set_t allowed;
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return 1;
  int cpu = 0;
  while (cpu < CPU_SETSIZE && !CPU_ISSET(cpu, &allowed)) ++cpu;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(cpu, &one);
  // Before any thread starts: every thread made later inherits the mask.
  if (cpu == CPU_SETSIZE || sched_setaffinity(0, sizeof one, &one) != 0) return 1;
  Figures latency, throughput;
  {
    LatencyRun run;
    if (!run.waysAreRight()) return 1;
    for (int i = 0; i < kLatencyRounds; ++i)
      if (!run.round()) return 1;
    latency = run.medians();
  }
  {
    ThroughputRun run;
    for (int i = 0; i < kThroughputRounds; ++i)
      if (!run.round()) return 1;
    throughput = run.medians();
  }
  std::printf("latency %f %f %f %f\nthroughput %f %f %f %f\n", latency.direct, latency.standIn, latency.intercepted,
              latency.floor, throughput.direct, throughput.standIn, throughput.intercepted, throughput.floor);
  return 0;
}

void BM_OneCPU(benchmark::State& state) {
  for (auto _ : state) {
    std::string command = "'" + gSelf + "' --qb-one-cpu";
    FILE* out = popen(command.c_str(), "r");
    Figures latency, throughput;
    int read = out ? std::fscanf(out, "latency %lf %lf %lf %lf throughput %lf %lf %lf %lf", &latency.direct,
                                 &latency.standIn, &latency.intercepted, &latency.floor, &throughput.direct,
                                 &throughput.standIn, &throughput.intercepted, &throughput.floor)
                   : 0;
    int status = out ? pclose(out) : -1;
    if (read != 8 || status != 0) {
      state.SkipWithError("the child on one CPU could not measure");
      break;
    }
    latency.put(state.counters, "us");
    benchmark::UserCounters rates;
    throughput.put(rates, "per_s");
    for (const auto& [k, v] : rates) state.counters["tp_" + k] = v;
  }
}
BENCHMARK(BM_OneCPU)->Iterations(1)->Unit(benchmark::kMillisecond);

// What the memory child sends: nothing (a GET), or a POST of 256 MB whose
// body is data or a stream over the same bytes.
enum class Upload { none, data, stream };
constexpr size_t kUploadBytes = size_t(256) << 20;

// A POST request with the upload's body; the app's own bytes are the only copy it keeps.
sim::Id uploadRequest(const std::string& target, Upload upload) {
  sim::Id request = sim::makeRequest(target, "POST");
  std::string bytes(kUploadBytes, 'u');
  if (upload == Upload::data)
    sim::send(request, "setHTTPBody:", {sim::makeData(std::move(bytes))});
  else
    sim::send(request, "setHTTPBodyStream:", {sim::makeInputStream(std::move(bytes))});
  return request;
}

// The child: makes the request once and exits; 0 on success.
int memoryChild(const std::string& target, bool intercepted, Upload upload) {
  QBNetworkInstall();
  // Without interception the request goes through a session no protocol sees.
  sim::Id session = intercepted ? sim::sharedSession() : plainSession();
  if (upload == Upload::none) return getThrough(session, target) ? 0 : 1;
  auto w = std::make_shared<Waiter>();
  std::string answer;
  sim::Block handler = [w, &answer](const sim::Args& a) -> sim::Value {
    std::lock_guard g(w->lock);
    if (a.size() > 2 && !a[2].asObject() && a[0].asObject()) answer = sim::dataBytes(a[0].asObject()).value_or("");
    w->done++;
    w->cv.notify_all();
    return {};
  };
  sim::Id task = sim::send(session, "dataTaskWithRequest:completionHandler:",
                           {uploadRequest(target, upload), sim::Value(handler)})
                     .asObject();
  sim::send(task, "resume");
  std::unique_lock g(w->lock);
  bool done = w->cv.wait_for(g, std::chrono::seconds(120), [&] { return w->done == 1; });
  return done && answer == std::to_string(kUploadBytes) ? 0 : 1;  // the server received every byte
}

const char* uploadName(Upload u) { return u == Upload::data ? "data" : u == Upload::stream ? "stream" : "none"; }

// Peak memory, in MB, of a fresh process of this program that makes the request once.
double childPeakMB(const std::string& path, bool intercepted, Upload upload) {
  std::string target = url(path);
  pid_t child = fork();
  if (child == 0) {
    execl(gSelf.c_str(), gSelf.c_str(), "--qb-memory-child", target.c_str(), intercepted ? "intercepted" : "plain",
          uploadName(upload), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  struct rusage usage{};
  if (wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return 0;
  return double(usage.ru_maxrss) / 1024.0;
}

void memory(benchmark::State& state, const std::string& path, Upload upload = Upload::none) {
  QBNetworkInstall();
  server();
  double with = 0, without = 0;
  for (auto _ : state) {
    without = childPeakMB(path, false, upload);
    with = childPeakMB(path, true, upload);
    if (!with || !without) {
      state.SkipWithError("the child could not make the request");
      break;
    }
  }
  state.counters["peak_mb_stand_in"] = without;
  state.counters["peak_mb_intercepted"] = with;
  state.counters["vs_stand_in"] = without > 0 ? with / without : 0;  // goal: at most 1.3
}

void BM_PeakMemory256MB(benchmark::State& state) { memory(state, "/large?n=268435456"); }
BENCHMARK(BM_PeakMemory256MB)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_PeakMemoryUpload256MBData(benchmark::State& state) { memory(state, "/upload", Upload::data); }
BENCHMARK(BM_PeakMemoryUpload256MBData)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_PeakMemoryUpload256MBStream(benchmark::State& state) { memory(state, "/upload", Upload::stream); }
BENCHMARK(BM_PeakMemoryUpload256MBStream)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_PeakMemoryGzipBomb1GiB(benchmark::State& state) { memory(state, "/bomb"); }
BENCHMARK(BM_PeakMemoryGzipBomb1GiB)->Iterations(1)->Unit(benchmark::kMillisecond);

// The figures as ratios with their goals, after the table.
class RatioReporter : public qbbench::CountersReporter {
 public:
  void Finalize() override {
    ConsoleReporter::Finalize();
    auto line = [](const char* what, const char* unit, benchmark::UserCounters& c, const char* d, const char* s,
                   const char* i, bool atMost, double goal) {
      double x = c["vs_stand_in"];
      std::string judged = "no goal";
      if (goal > 0) {
        char text[64];
        std::snprintf(text, sizeof text, "goal %s %.2fx: %s", atMost ? "<=" : ">=", goal,
                      (atMost ? x <= goal : x >= goal) ? "met" : "NOT met");
        judged = text;
      }
      std::printf("%s: direct %.1f %s, stand-in session %.1f %s, intercepted %.1f %s; %.2fx the stand-in (%s), "
                  "%.2fx direct\n",
                  what, double(c[d]), unit, double(c[s]), unit, double(c[i]), unit, x, judged.c_str(),
                  double(c["vs_direct"]));
    };
    auto rates = [](benchmark::UserCounters c, const char* prefix) {
      benchmark::UserCounters out;
      for (const char* k : {"direct_per_s", "stand_in_per_s", "intercepted_per_s", "vs_stand_in", "vs_direct",
                            "floor_per_s", "floor_vs_stand_in"}) {
        double v = c[std::string(prefix) + k];
        out[k] = std::strstr(k, "per_s") ? v / 1000 : v;
      }
      return out;
    };
    // Many CPUs: each hand-off between threads wakes a halted vCPU, which
    // the agent's three (the platform's contract) pay on every request.
    // The floor: what a protocol that records nothing costs the stand-in.
    auto floorLine = [](benchmark::UserCounters& c) {
      double f = c["floor_us"], i = c["intercepted_us"];
      std::printf("  floor (a pass-through protocol that records nothing) %.1f us, %.2fx the stand-in; the agent's "
                  "own work %.1f us a request\n",
                  f, double(c["floor_vs_stand_in"]), i - f);
    };
    auto floorRateLine = [](benchmark::UserCounters& c) {
      std::printf("  floor (a pass-through protocol that records nothing) %.1f k/s, %.2fx the stand-in\n",
                  double(c["floor_per_s"]), double(c["floor_vs_stand_in"]));
    };
    if (auto it = counters_.find("BM_Latency"); it != counters_.end()) {
      line("latency (median), many CPUs", "us", it->second, "direct_us", "stand_in_us", "intercepted_us", true, 0);
      floorLine(it->second);
    }
    if (auto it = counters_.find("BM_OneCPU"); it != counters_.end()) {
      line("latency (median), one CPU", "us", it->second, "direct_us", "stand_in_us", "intercepted_us", true, 1.25);
      floorLine(it->second);
    }
    if (auto it = counters_.find("BM_Throughput16InFlight"); it != counters_.end()) {
      benchmark::UserCounters c = rates(it->second, "");
      line("16 in flight (median), many CPUs", "k/s", c, "direct_per_s", "stand_in_per_s", "intercepted_per_s", false,
           0.8);
      floorRateLine(c);
    }
    if (auto it = counters_.find("BM_OneCPU"); it != counters_.end()) {
      benchmark::UserCounters c = rates(it->second, "tp_");
      line("16 in flight (median), one CPU", "k/s", c, "direct_per_s", "stand_in_per_s", "intercepted_per_s", false,
           0.8);
      floorRateLine(c);
    }
    for (const auto& [name, what] : std::map<std::string, const char*>{
             {"BM_PeakMemory256MB", "256 MB response"},
             {"BM_PeakMemoryUpload256MBData", "256 MB upload as data"},
             {"BM_PeakMemoryUpload256MBStream", "256 MB upload as a stream"}})
      if (auto it = counters_.find(name); it != counters_.end())
        std::printf("peak memory, %s: %.1f MB intercepted, %.1f MB stand-in; %.2fx (goal <= 1.30x)\n", what,
                    double(it->second["peak_mb_intercepted"]), double(it->second["peak_mb_stand_in"]),
                    double(it->second["vs_stand_in"]));
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::strcmp(argv[1], "--qb-memory-child") == 0) {
    Upload upload = std::strcmp(argv[4], "data") == 0     ? Upload::data
                    : std::strcmp(argv[4], "stream") == 0 ? Upload::stream
                                                          : Upload::none;
    return memoryChild(argv[2], std::strcmp(argv[3], "intercepted") == 0, upload);
  }
  if (argc == 2 && std::strcmp(argv[1], "--qb-one-cpu") == 0) return oneCpuChild();
  gSelf = "/proc/self/exe";
  char path[4096];
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n > 0) gSelf.assign(path, size_t(n));
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
