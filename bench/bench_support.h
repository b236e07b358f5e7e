// What the benchmark programs share: the samples they collect by name, and
// their medians; a driver's timed round trip; the ratios printed with their
// goals and the cost curves, both kept for `./run bench`'s summary; and the
// program run as a stand-in app of one screen, for figures taken through the
// agent's socket.
#pragma once

#include <benchmark/benchmark.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/app.h"
#include "sim/runtime.h"
#include "support/agent_process.h"

namespace qbbench {

// Samples by name, kept for the program's summary.
inline std::map<std::string, std::vector<double>>& samples() {
  static std::map<std::string, std::vector<double>> s;
  return s;
}

// The middle value (the mean of the two middle ones for an even count); 0 for none.
inline double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The console's table, keeping each run's counters by benchmark name for a
// summary printed after it (a run that failed keeps none).
class CountersReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs)
      if (!r.error_occurred) counters_[r.run_name.function_name] = r.counters;
    ConsoleReporter::ReportRuns(runs);
  }

 protected:
  std::map<std::string, benchmark::UserCounters> counters_;
};

// --- a driver's round trip --------------------------------------------------

struct Trip {
  double ms = 0;
  nlohmann::ordered_json reply;
  size_t bytes = 0;
};

// One command on a fresh connection, timed from connect to the reply's last
// byte as a driver sees it; none without a reply.
inline std::optional<Trip> trip(const std::string& socket, const std::string& line, double timeoutS = 30) {
  auto t0 = std::chrono::steady_clock::now();
  std::optional<std::string> r = qbtest::roundTrip(socket, line + "\n", timeoutS);
  double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  if (!r || r->empty()) return std::nullopt;
  return Trip{ms, nlohmann::ordered_json::parse(*r, nullptr, false), r->size()};
}

// --- figures kept for the run's summary ---------------------------------------

// QB_BENCH_OUT, set by `./run bench`: the folder where every program adds its
// ratios (summary.tsv) and the points of its cost curves (curves.tsv).
inline void keep(const char* file, const std::string& line) {
  const char* dir = std::getenv("QB_BENCH_OUT");
  if (!dir || !*dir) return;
  if (FILE* f = std::fopen((std::string(dir) + "/" + file).c_str(), "a")) {
    std::fputs((line + "\n").c_str(), f);
    std::fclose(f);
  }
}

// Prints a ratio with its goal (at most goal) and keeps it for the summary.
inline void goal(const std::string& figure, double ratio, double atMost) {
  bool met = ratio > 0 && ratio <= atMost;
  std::printf("%s: %.2fx (goal <= %.2fx) %s\n", figure.c_str(), ratio, atMost, met ? "met" : "NOT met");
  char line[512];
  std::snprintf(line, sizeof line, "%s\t%.2f\t%.2f\t%s", figure.c_str(), ratio, atMost, met ? "met" : "NOT met");
  keep("summary.tsv", line);
}

// One point of a command's cost curve: its time at a size (elements, rows,
// bytes in flight: the unit names the axis in the picture).
inline void curve(const std::string& command, const std::string& unit, double size, double ms) {
  if (!(size > 0) || !(ms > 0)) return;
  char line[512];
  std::snprintf(line, sizeof line, "%s\t%s\t%g\t%.4f", command.c_str(), unit.c_str(), size, ms);
  keep("curves.tsv", line);
}

// --- this program as a stand-in app -----------------------------------------

inline std::function<void()>& appScreen() {
  static auto* f = new std::function<void()>();
  return *f;
}

// Runs this program as a stand-in app when its first argument is "--as-app":
// build() makes its one screen once it has launched, and the agent preloaded
// by the benchmark that started it answers on its socket. Returns whether it
// ran as an app (it then runs until killed).
inline bool runAsApp(int argc, char** argv, const std::function<void(const std::vector<std::string>&)>& build) {
  if (argc < 2 || std::string(argv[1]) != "--as-app") return false;
  std::vector<std::string> args(argv + 2, argv + argc);
  appScreen() = [build, args] { build(args); };
  sim::Class* delegate = sim::registerClass("Bench.AppDelegate", "UIResponder");
  delegate->addMethod("application:didFinishLaunchingWithOptions:", "B@:@@",
                      [](const sim::Id&, sim::Sel, const sim::Args&) -> sim::Value {
                        appScreen()();
                        return true;
                      });
  sim::applicationMain(0, nullptr, "Bench.AppDelegate");
  return true;
}

// The apps a benchmark program started, stopped when it ends or is stopped by
// a signal (the runner's process group covers a crash).
class Apps {
 public:
  static Apps& shared() {
    static auto* a = new Apps();
    return *a;
  }
  // This program as an app showing the screen args name, or another binary
  // (the sample app when binary is empty); ready() tells whether it answers.
  qbtest::AgentProcess& start(std::vector<std::string> args, std::map<std::string, std::string> env = {},
                              std::string binary = {}) {
    if (binary.empty() && !args.empty() && args[0] == "--as-app") binary = self();
    apps_.push_back(std::make_unique<qbtest::AgentProcess>(std::move(env), binary, std::move(args)));
    for (volatile sig_atomic_t& p : pids_)
      if (p <= 0) {
        p = apps_.back()->pid();
        break;
      }
    static bool handlers = [] {
      for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGABRT, SIGSEGV}) signal(sig, killAndDie);
      return true;
    }();
    (void)handlers;
    return *apps_.back();
  }
  void stopAll() {
    for (volatile sig_atomic_t& p : pids_) p = -1;
    apps_.clear();
  }

 private:
  static std::string self() {
    char path[4096];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    return n > 0 ? std::string(path, size_t(n)) : std::string();
  }
  static void killAndDie(int sig) {
    for (sig_atomic_t p : shared().pids_)
      if (p > 0) kill(pid_t(p), SIGKILL);
    signal(sig, SIG_DFL);
    raise(sig);
  }
  std::vector<std::unique_ptr<qbtest::AgentProcess>> apps_;
  volatile sig_atomic_t pids_[32] = {};
};

}  // namespace qbbench
