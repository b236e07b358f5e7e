// Round trip of "ping" through the agent's socket in the sample app, against
// a bare Unix-socket echo server in this process: the floor any one-command-
// per-connection protocol pays.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <thread>

#include "support/agent_process.h"

namespace {

// Answers one line per connection with a reply of ping's size.
class EchoServer {
 public:
  explicit EchoServer(std::string path) : path_(std::move(path)) {
    fd_ = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path_.c_str(), sizeof addr.sun_path - 1);
    unlink(path_.c_str());
    if (bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd_, 32) != 0) std::abort();
    std::thread([fd = fd_] {
      const std::string reply(420, 'x');
      for (;;) {
        int c = accept(fd, nullptr, nullptr);
        if (c < 0) return;
        std::thread([c, &reply] {
          char buf[16384];
          ssize_t n;
          while ((n = read(c, buf, sizeof buf)) > 0)
            if (memchr(buf, '\n', size_t(n))) break;
          std::string out = reply + "\n";
          (void)!send(c, out.data(), out.size(), MSG_NOSIGNAL);
          close(c);
        }).detach();
      }
    }).detach();
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  int fd_;
};

qbtest::AgentProcess& app() {
  static auto* a = new qbtest::AgentProcess();
  return *a;
}

EchoServer& echo() {
  static qbtest::TempDir* dir = new qbtest::TempDir();
  static auto* e = new EchoServer(dir->path + "/echo.sock");
  return *e;
}

void roundTrips(benchmark::State& state, const std::string& path, const char* line) {
  for (auto _ : state) {
    auto r = qbtest::roundTrip(path, line, 10);
    if (!r || r->empty()) {
      state.SkipWithError("no reply");
      break;
    }
    benchmark::DoNotOptimize(r);
  }
  state.counters["per_s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_EchoFloor(benchmark::State& state) { roundTrips(state, echo().path(), "ping\n"); }
void BM_AgentPing(benchmark::State& state) {
  if (!app().ready()) {
    state.SkipWithError("the sample app did not start");
    return;
  }
  roundTrips(state, app().socket(), "ping\n");
}

BENCHMARK(BM_EchoFloor)->UseRealTime();
BENCHMARK(BM_AgentPing)->UseRealTime();
BENCHMARK(BM_AgentPing)->Threads(8)->UseRealTime();
BENCHMARK(BM_AgentPing)->Threads(32)->UseRealTime();

// Prints the agent's single-client round trip as a multiple of the echo floor.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      if (r.benchmark_name() == "BM_EchoFloor/real_time") echo_ = r.GetAdjustedRealTime();
      if (r.benchmark_name() == "BM_AgentPing/real_time") agent_ = r.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    if (echo_ > 0 && agent_ > 0)
      std::printf("ping round trip: %.1f us, echo floor: %.1f us, ratio %.2fx (goal: at most 1.5x)\n", agent_ / 1000,
                  echo_ / 1000, agent_ / echo_);
  }

 private:
  double echo_ = 0, agent_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
}
