// "ping" round trips to the sample app's agent with no other client, and
// with 1000 idle clients connected that never write: idle clients should cost
// a command nothing. Both run against the same app in one run.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "bench_support.h"
#include "support/agent_process.h"

namespace {

constexpr int kIdle = 1000;

qbtest::AgentProcess& app() {
  static auto* a = [] {
    // Room for the idle clients, here and in the app started from here.
    rlimit lim{};
    if (getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur < 4 * kIdle && lim.rlim_max >= 4 * kIdle) {
      lim.rlim_cur = 4 * kIdle;
      setrlimit(RLIMIT_NOFILE, &lim);
    }
    auto* started = new qbtest::AgentProcess();
    // The first commands pay for the pool's threads and the app's first reading.
    for (int i = 0; i < 200 && started->ready(); ++i) qbtest::roundTrip(started->socket(), "ping\n", 10);
    return started;
  }();
  return *a;
}

int connectTo(const std::string& path) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return fd;
  if (fd >= 0) close(fd);
  return -1;
}

void pings(benchmark::State& state, int idle) {
  if (!app().ready()) {
    state.SkipWithError("the sample app did not start");
    return;
  }
  std::vector<int> open;
  for (int i = 0; i < idle; ++i) {
    int fd = connectTo(app().socket());
    if (fd < 0) break;
    open.push_back(fd);
  }
  if (int(open.size()) == idle) {
    for (auto _ : state) {
      auto r = qbtest::roundTrip(app().socket(), "ping\n", 10);
      if (!r || r->empty()) {
        state.SkipWithError("no reply");
        break;
      }
      benchmark::DoNotOptimize(r);
    }
  } else {
    state.SkipWithError("could not open the idle connections");
  }
  for (int fd : open) close(fd);
}

void BM_PingAlone(benchmark::State& state) { pings(state, 0); }
void BM_PingWithIdleClients(benchmark::State& state) { pings(state, kIdle); }

BENCHMARK(BM_PingAlone)->UseRealTime();
BENCHMARK(BM_PingWithIdleClients)->UseRealTime();

// Prints the round trip with the idle clients as a multiple of the one without.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      if (r.benchmark_name() == "BM_PingAlone/real_time") alone_ = r.GetAdjustedRealTime();
      if (r.benchmark_name() == "BM_PingWithIdleClients/real_time") idle_ = r.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    if (alone_ > 0 && idle_ > 0) {
      std::printf("ping with %d idle clients: %.1f us, alone: %.1f us (bar: under 50 ms)\n", kIdle, idle_ / 1000,
                  alone_ / 1000);
      // Idle clients should cost a command nothing.
      qbbench::goal("ping with 1000 idle clients / alone", idle_ / alone_, 1.5);
    }
  }

 private:
  double alone_ = 0, idle_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
}
