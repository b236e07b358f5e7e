// What a driver pays for a tap followed by a read, through the socket of the
// sample app on its Settings screen: "tap settings.save" then "affordances",
// each on a connection of its own, timed from connect to the reply's last
// byte. The read includes the agent's settle after an action (four display
// frames), which a driver pays as well. The floor is the same two round trips
// to bare servers in processes of their own that answer with the agent's own
// reply bytes; agent and floor pairs are made in turn so that they share the
// machine's load. Between pairs the floor's server sits idle as long as the
// agent's read takes, so its first trip pays the wake from that idle wait as
// the agent's tap does: several times what a back-to-back trip costs.
//
// Then two clients at once, each on a thread of its own looping on its own
// target (Save, and the notifications switch, tapped an even number of times
// so that it ends as it began), against the same clients alone, in rounds.
//
// Every reply is checked: a refused tap, a read without elements, without
// the element just tapped or with the switch not flipped ends the benchmark
// with the reason, so that no figure is of errors.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/agent_process.h"
#include "bare_floor.h"
#include "bench_support.h"

namespace {

using nlohmann::ordered_json;
using qbbench::median;

constexpr double kTimeoutS = 15;
constexpr double kSettleFramesMs = 4 * 1000.0 / 60;
// Pairs each client makes in a stretch; even, so that the switch ends as it began.
constexpr int kStretch = 4;

std::unique_ptr<qbtest::AgentProcess> gApp;
std::unique_ptr<qbbench::BareFloorProcess> gTapFloor, gReadFloor;
volatile sig_atomic_t gPids[3] = {-1, -1, -1};
bool gFailed = false;  // a benchmark was aborted: the program then exits 1

void stopAllAndDie(int sig) {
  for (sig_atomic_t pid : gPids)
    if (pid > 0) kill(pid_t(pid), SIGKILL);
  signal(sig, SIG_DFL);
  raise(sig);
}

// A reply as quoted in a message: its first 300 bytes.
std::string excerpt(const std::string& bytes) {
  std::string q = bytes.substr(0, bytes.find_last_not_of('\n') + 1);
  return q.size() > 300 ? q.substr(0, 300) + "..." : q;
}

struct Trip {
  double ms;
  std::string bytes;
};

// One request on a fresh connection, timed as a driver sees it; none without a reply.
std::optional<Trip> trip(const std::string& path, const std::string& line) {
  auto t0 = std::chrono::steady_clock::now();
  auto r = qbtest::roundTrip(path, line + "\n", kTimeoutS);
  double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  if (!r || r->empty()) return std::nullopt;
  return Trip{ms, std::move(*r)};
}

// Why the reply to "tap <target>" is not an accepted tap; "" when it is.
std::string tapProblem(const std::string& target, const std::string& bytes) {
  ordered_json r = ordered_json::parse(bytes, nullptr, false);
  if (r.is_object() && r.value("ok", false) == true) return "";
  return "tap " + target + " was not accepted: " + excerpt(bytes);
}

// The read's elements, or null when it has none.
const ordered_json* elementsOf(const ordered_json& read) {
  if (!read.is_object()) return nullptr;
  auto it = read.find("affordances");
  return it != read.end() && it->is_array() && !it->empty() ? &*it : nullptr;
}

// The read's entry for target, or null.
const ordered_json* entryOf(const ordered_json& read, const std::string& target) {
  return elementsOf(read) ? qbtest::affordance(read, target) : nullptr;
}

// The entry's switch state ("on", "off"), or "" when it shows none.
std::string toggleOf(const ordered_json* entry) {
  if (!entry || !entry->is_object()) return "";
  auto it = entry->find("toggle");
  return it != entry->end() && it->is_string() ? it->get<std::string>() : "";
}

// Why the read after tapping target is not one a driver could go on from;
// "" when it is.
std::string readProblem(const std::string& target, const ordered_json& read, const std::string& bytes) {
  if (!elementsOf(read))
    return "affordances after tap " + target + " came back without elements: " + excerpt(bytes);
  if (!entryOf(read, target)) return "affordances after tap " + target + " lists no " + target + ": " + excerpt(bytes);
  return "";
}

// A driver looping tap-then-read on one target. A switch's state must have
// flipped in each read; toggles() reads it once, untimed, before the first pair.
class Client {
 public:
  explicit Client(std::string target) : target_(std::move(target)) {}

  bool toggles(const std::string& socket) {
    auto read = trip(socket, "affordances");
    ordered_json r = read ? ordered_json::parse(read->bytes, nullptr, false) : ordered_json();
    toggle_ = toggleOf(entryOf(r, target_));
    if (toggle_->empty()) {
      error_ = "affordances shows no switch " + target_ + ": " + (read ? excerpt(read->bytes) : "no reply");
      return false;
    }
    return true;
  }

  // One pair's time in milliseconds, or none with error() set.
  std::optional<double> pair(const std::string& socket) {
    auto tap = trip(socket, "tap " + target_);
    if (!tap) return fail("no reply to tap " + target_);
    if (std::string p = tapProblem(target_, tap->bytes); !p.empty()) return fail(p);
    auto read = trip(socket, "affordances");
    if (!read) return fail("no reply to affordances after tap " + target_);
    ordered_json r = ordered_json::parse(read->bytes, nullptr, false);
    if (std::string p = readProblem(target_, r, read->bytes); !p.empty()) return fail(p);
    if (toggle_) {
      std::string now = toggleOf(entryOf(r, target_));
      if (now.empty()) return fail("affordances after tap " + target_ + " shows no switch state: " + excerpt(read->bytes));
      if (now == *toggle_) return fail("affordances after tap " + target_ + " still shows it " + now);
      toggle_ = now;
    }
    lastTap_ = std::move(tap->bytes);
    lastRead_ = std::move(read->bytes);
    lastTapMs_ = tap->ms;
    return tap->ms + read->ms;
  }

  const std::string& error() const { return error_; }
  // The replies of the last pair that passed, and its tap's time.
  const std::string& lastTap() const { return lastTap_; }
  double lastTapMs() const { return lastTapMs_; }
  const std::string& lastRead() const { return lastRead_; }

 private:
  std::optional<double> fail(std::string why) {
    error_ = std::move(why);
    return std::nullopt;
  }

  std::string target_, error_, lastTap_, lastRead_;
  std::optional<std::string> toggle_;
  double lastTapMs_ = 0;
};

void abortWith(benchmark::State& state, const std::string& why) {
  state.SkipWithError(why.c_str());
  gFailed = true;
}

// The floor's pair: the same two round trips to the bare servers.
std::optional<double> floorPair() {
  auto tap = trip(gTapFloor->path(), "tap settings.save");
  auto read = trip(gReadFloor->path(), "affordances");
  if (!tap || !read) return std::nullopt;
  return tap->ms + read->ms;
}

// One client, in turn with the floor; medians in milliseconds (the pair's, its
// tap's, the floor's) and the ratio to the floor.
void BM_TapThenRead(benchmark::State& state) {
  Client save("settings.save");
  std::vector<double> floor, pairs, taps;
  for (auto _ : state) {
    std::optional<double> f = floorPair();
    if (!f) {
      abortWith(state, "the bare floor did not answer");
      break;
    }
    std::optional<double> p = save.pair(gApp->socket());
    if (!p) {
      abortWith(state, save.error());
      break;
    }
    floor.push_back(*f);
    pairs.push_back(*p);
    taps.push_back(save.lastTapMs());
    state.SetIterationTime(*p / 1000);
  }
  double mf = median(floor), mp = median(pairs);
  state.counters["floor_ms"] = mf;
  state.counters["pair_ms"] = mp;
  state.counters["tap_ms"] = median(taps);
  state.counters["x_floor"] = mf > 0 ? mp / mf : 0;
}

// kStretch pairs, appended to times; stops early when the other client failed.
bool stretch(Client& c, std::vector<double>& times, std::atomic<bool>& stop) {
  for (int i = 0; i < kStretch && !stop; ++i) {
    std::optional<double> p = c.pair(gApp->socket());
    if (!p) {
      stop = true;
      return false;
    }
    times.push_back(*p);
  }
  return !stop;
}

// Rounds of each client alone, then both at once on two threads; per client
// the medians alone and together, and their ratio.
void BM_TwoClients(benchmark::State& state) {
  Client clients[2] = {Client("settings.save"), Client("settings.notifications")};
  if (!clients[1].toggles(gApp->socket())) return abortWith(state, clients[1].error());
  std::vector<double> alone[2], together[2];
  for (auto _ : state) {
    std::atomic<bool> stop{false};
    bool ok = stretch(clients[0], alone[0], stop) && stretch(clients[1], alone[1], stop);
    auto t0 = std::chrono::steady_clock::now();
    if (ok) {
      std::thread a([&] { stretch(clients[0], together[0], stop); });
      std::thread b([&] { stretch(clients[1], together[1], stop); });
      a.join();
      b.join();
      ok = !stop;
    }
    if (!ok) {
      abortWith(state, !clients[0].error().empty() ? clients[0].error() : clients[1].error());
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  const char* names[2] = {"save", "switch"};
  for (int i = 0; i < 2; ++i) {
    double ma = median(alone[i]), mt = median(together[i]);
    state.counters[std::string(names[i]) + "_alone_ms"] = ma;
    state.counters[std::string(names[i]) + "_together_ms"] = mt;
    state.counters[std::string(names[i]) + "_x_alone"] = ma > 0 ? mt / ma : 0;
  }
}

BENCHMARK(BM_TapThenRead)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(60);
// An iteration is one round: each client alone, then both together (the time).
BENCHMARK(BM_TwoClients)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

// The figures after the table, from the runs that were not aborted.
class PairReporter : public qbbench::CountersReporter {
 public:
  void Finalize() override {
    ConsoleReporter::Finalize();
    if (counters_.count("BM_TapThenRead")) {
      auto& c = counters_["BM_TapThenRead"];
      std::printf("tap settings.save then affordances, one client: median %.2f ms a pair (the tap %.2f ms); bare "
                  "floor (the same two round trips to echo servers in processes of their own) %.3f ms\n",
                  double(c["pair_ms"]), double(c["tap_ms"]), double(c["floor_ms"]));
      // The read after an action waits four display frames by design.
      double floor = double(c["floor_ms"]) + kSettleFramesMs;
      qbbench::goal("tap then affordances / (bare floor + the read's four-frame settle)", double(c["pair_ms"]) / floor,
                    1.5);
    }
    if (counters_.count("BM_TwoClients")) {
      auto& c = counters_["BM_TwoClients"];
      std::printf("two clients at once, tap then affordances: settings.save median %.2f ms a pair (alone %.2f ms); "
                  "settings.notifications median %.2f ms (alone %.2f ms)\n",
                  double(c["save_together_ms"]), double(c["save_alone_ms"]), double(c["switch_together_ms"]),
                  double(c["switch_alone_ms"]));
      // One pair of hands: each client waits at most for the other's action.
      qbbench::goal("two clients at once, settings.save / alone", double(c["save_x_alone"]), 2.0);
      qbbench::goal("two clients at once, settings.notifications / alone", double(c["switch_x_alone"]), 2.0);
    }
  }
};

// The agent's replies to a first pair, untimed, for the floors to answer
// with: the floor's trips then carry the bytes the agent's do.
std::string firstReplies(std::string& tapBytes, std::string& readBytes) {
  Client first("settings.save");
  if (!first.pair(gApp->socket())) return first.error();
  tapBytes = first.lastTap();
  readBytes = first.lastRead();
  return "";
}

int run() {
  gApp = std::make_unique<qbtest::AgentProcess>(std::map<std::string, std::string>{{"SAMPLE_OPEN", "settings"}});
  gPids[0] = gApp->pid();
  if (!gApp->ready()) {
    std::fprintf(stderr, "tap_read: the sample app did not start\n%s", gApp->log().c_str());
    return 1;
  }
  std::string tapBytes, readBytes;
  if (std::string p = firstReplies(tapBytes, readBytes); !p.empty()) {
    std::fprintf(stderr, "tap_read: %s\n", p.c_str());
    return 1;
  }
  qbtest::TempDir dir;
  gTapFloor = std::make_unique<qbbench::BareFloorProcess>(dir.path + "/tap.sock", tapBytes);
  gPids[1] = gTapFloor->pid();
  gReadFloor = std::make_unique<qbbench::BareFloorProcess>(dir.path + "/read.sock", readBytes);
  gPids[2] = gReadFloor->pid();

  PairReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  gPids[1] = -1;  // so that a late signal kills no reused pid
  gPids[2] = -1;
  gReadFloor.reset();
  gTapFloor.reset();
  return gFailed ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGABRT, SIGSEGV}) signal(sig, stopAllAndDie);
  int rc = run();
  gPids[0] = -1;
  gApp.reset();  // stops the sample app, however run() ended
  return rc;
}
