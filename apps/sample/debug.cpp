// What the app does to its own health on request: SAMPLE_FREEZE_AT_START
// ("6", or "3,6" for one freeze after another) blocks the main thread that
// many seconds once the app is active, each freeze a second after the last
// one ended; the Settings screen's Debug section (SAMPLE_DEBUG=1) freezes
// or crashes it from a button (SAMPLE_CRASH_AT_START=1 crashes it at start),
// and the link "sample://freeze?s=<seconds>" freezes it a moment after the
// link was opened, so that the opener has its answer first.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <thread>

#include "sample.h"
#include "sim/app.h"
#include "sim/loop.h"
#include "sim/process.h"
#include "sim/swift_runtime.h"

namespace sample {

namespace {

int64_t epochMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

void freezeQueue(std::vector<double> seconds) {
  if (seconds.empty()) return;
  double first = seconds.front();
  seconds.erase(seconds.begin());
  sim::postAfter(1.0, [first, seconds] {
    freezeMainThread(first);
    freezeQueue(seconds);
  });
}

}  // namespace

void freezeMainThread(double seconds) {
  int64_t from = epochMs();
  auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < until) std::this_thread::sleep_until(until);
  std::printf("sample: main thread frozen %.0f s from %lld to %lld\n", seconds, (long long)from, (long long)epochMs());
  std::fflush(stdout);
}

bool openDebugLink(const std::string& url) {
  const std::string prefix = "sample://freeze?s=";
  if (sim::environment("SAMPLE_DEBUG").value_or("") != "1" || url.rfind(prefix, 0) != 0) return false;
  double seconds = std::atof(url.c_str() + prefix.size());
  if (!(seconds > 0 && seconds <= 60)) return false;
  sim::postAfter(0.05, [seconds] { freezeMainThread(seconds); });
  return true;
}

void crashApp() {
  sim::swiftFatalError("SampleApp/DebugSection.swift:42: Fatal error: Unexpectedly found nil while unwrapping an Optional value");
}

void registerDebug() {
  // SAMPLE_CRASH_AT_START=1: the Debug section's "Crash", a second after the app is active.
  if (sim::environment("SAMPLE_CRASH_AT_START").value_or("") == "1") {
    static bool crashing = false;
    sim::observe(sim::kDidBecomeActive, [](const std::string&, const Id&, const sim::Dict&) {
      if (crashing) return;
      crashing = true;
      sim::postAfter(1.0, [] { crashApp(); });
    });
  }
  std::string wanted = sim::environment("SAMPLE_FREEZE_AT_START").value_or("");
  if (wanted.empty()) return;
  std::vector<double> seconds;
  std::stringstream in(wanted);
  for (std::string piece; std::getline(in, piece, ',');)
    if (double s = std::atof(piece.c_str()); s > 0) seconds.push_back(s);
  static bool started = false;
  sim::observe(sim::kDidBecomeActive, [seconds](const std::string&, const Id&, const sim::Dict&) {
    if (started) return;
    started = true;
    freezeQueue(seconds);
  });
}

}  // namespace sample
