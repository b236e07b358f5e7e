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
// - peak memory of a process that receives one large response with and
//   without the interception (child processes, so that each peak is its own).
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <sys/resource.h>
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

// Each way is what it claims: the stand-in session is never intercepted,
// the shared one always is, exactly once per request.
bool waysAreWhatTheySay(const sim::Id& shared, const sim::Id& plain, const std::string& target) {
  int64_t before = seenByProtocol();
  bool ok = getThrough(plain, target);
  int64_t afterPlain = seenByProtocol();
  ok = getThrough(shared, target) && ok;
  return ok && afterPlain == before && seenByProtocol() == before + 1;
}

// The three ways in an order that turns with the round.
template <typename F>
void inRotation(size_t round, F&& run) {
  for (size_t k = 0; k < 3; ++k) run((round + k) % 3);
}

void BM_Latency(benchmark::State& state) {
  QBNetworkInstall();
  CURL* direct = directHandle(url());
  sim::Id shared = sim::sharedSession(), plain = plainSession();
  std::string target = url();
  for (int i = 0; i < 100; ++i) {  // warm connections and threads
    curl_easy_perform(direct);
    getThrough(shared, target);
    getThrough(plain, target);
  }
  if (!waysAreWhatTheySay(shared, plain, target)) {
    state.SkipWithError("the stand-in session was intercepted, or the shared one was not");
    curl_easy_cleanup(direct);
    return;
  }
  std::vector<double> us[3];  // direct, stand-in, intercepted
  size_t round = 0;
  for (auto _ : state) {
    bool ok = true;
    inRotation(round++, [&](size_t way) {
      auto t0 = Clock::now();
      bool done = way == 0 ? curl_easy_perform(direct) == CURLE_OK : getThrough(way == 1 ? plain : shared, target);
      us[way].push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
      ok = ok && done;
    });
    if (!ok) {
      state.SkipWithError("a request failed");
      break;
    }
  }
  curl_easy_cleanup(direct);
  double d = median(us[0]), s = median(us[1]), i = median(us[2]);
  state.counters["direct_us"] = d;
  state.counters["stand_in_us"] = s;
  state.counters["intercepted_us"] = i;
  state.counters["vs_stand_in"] = s > 0 ? i / s : 0;  // goal: at most 1.25
  state.counters["vs_direct"] = d > 0 ? i / d : 0;
}
BENCHMARK(BM_Latency)->Iterations(3000)->Unit(benchmark::kMicrosecond);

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

void BM_Throughput16InFlight(benchmark::State& state) {
  QBNetworkInstall();
  sim::Id shared = sim::sharedSession(), plain = plainSession();
  std::string target = url();
  directRate(target);  // warm: opens the 16 connections kept for the run
  sessionRate(plain, target);
  sessionRate(shared, target);
  std::vector<double> rate[3];  // direct, stand-in, intercepted
  size_t round = 0;
  for (auto _ : state) {
    bool ok = true;
    inRotation(round++, [&](size_t way) {
      rate[way].push_back(way == 0 ? directRate(target) : sessionRate(way == 1 ? plain : shared, target));
      ok = ok && rate[way].back() > 0;
    });
    if (!ok) {
      state.SkipWithError("requests failed");
      break;
    }
  }
  double d = median(rate[0]), s = median(rate[1]), i = median(rate[2]);
  state.counters["direct_per_s"] = d;
  state.counters["stand_in_per_s"] = s;
  state.counters["intercepted_per_s"] = i;
  state.counters["vs_stand_in"] = s > 0 ? i / s : 0;  // goal: at least 0.8
  state.counters["vs_direct"] = d > 0 ? i / d : 0;
}
BENCHMARK(BM_Throughput16InFlight)->Iterations(6)->Unit(benchmark::kMillisecond);

// The child: loads the URL once and exits; 0 on success.
int memoryChild(const std::string& target, bool intercepted) {
  QBNetworkInstall();
  // Without interception the request goes through a session no protocol sees.
  sim::Id session = intercepted ? sim::sharedSession() : plainSession();
  return getThrough(session, target) ? 0 : 1;
}

std::string gSelf;

// Peak memory, in MB, of a fresh process of this program that loads the path once.
double childPeakMB(const std::string& path, bool intercepted) {
  std::string target = url(path);
  pid_t child = fork();
  if (child == 0) {
    execl(gSelf.c_str(), gSelf.c_str(), "--qb-memory-child", target.c_str(), intercepted ? "intercepted" : "plain",
          static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  struct rusage usage{};
  if (wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return 0;
  return double(usage.ru_maxrss) / 1024.0;
}

void memory(benchmark::State& state, const std::string& path) {
  QBNetworkInstall();
  server();
  double with = 0, without = 0;
  for (auto _ : state) {
    without = childPeakMB(path, false);
    with = childPeakMB(path, true);
    if (!with || !without) {
      state.SkipWithError("the child could not load the response");
      break;
    }
  }
  state.counters["peak_mb_stand_in"] = without;
  state.counters["peak_mb_intercepted"] = with;
  state.counters["vs_stand_in"] = without > 0 ? with / without : 0;  // goal: at most 1.3
}

void BM_PeakMemory256MB(benchmark::State& state) { memory(state, "/large?n=268435456"); }
BENCHMARK(BM_PeakMemory256MB)->Iterations(1)->Unit(benchmark::kMillisecond);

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
      bool met = atMost ? x <= goal : x >= goal;
      std::printf("%s: direct %.1f %s, stand-in session %.1f %s, intercepted %.1f %s; %.2fx the stand-in "
                  "(goal %s %.2fx: %s), %.2fx direct\n",
                  what, double(c[d]), unit, double(c[s]), unit, double(c[i]), unit, x, atMost ? "<=" : ">=", goal,
                  met ? "met" : "NOT met", double(c["vs_direct"]));
    };
    if (auto it = counters_.find("BM_Latency"); it != counters_.end())
      line("latency (median)", "us", it->second, "direct_us", "stand_in_us", "intercepted_us", true, 1.25);
    if (auto it = counters_.find("BM_Throughput16InFlight"); it != counters_.end()) {
      benchmark::UserCounters c = it->second;
      for (const char* k : {"direct_per_s", "stand_in_per_s", "intercepted_per_s"}) c[k] = double(c[k]) / 1000;
      line("16 in flight (median)", "k/s", c, "direct_per_s", "stand_in_per_s", "intercepted_per_s", false, 0.8);
    }
    if (auto it = counters_.find("BM_PeakMemory256MB"); it != counters_.end())
      std::printf("peak memory, 256 MB response: %.1f MB intercepted, %.1f MB stand-in; %.2fx (goal <= 1.30x)\n",
                  double(it->second["peak_mb_intercepted"]), double(it->second["peak_mb_stand_in"]),
                  double(it->second["vs_stand_in"]));
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--qb-memory-child") == 0)
    return memoryChild(argv[2], std::strcmp(argv[3], "intercepted") == 0);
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
