// "list", "type" and "scroll" through the socket of the sample app, as a
// driver sends them: "list" of its contact list at 200 and at 2000 contacts
// (SAMPLE_CONTACTS), read in turn (the ratio of the two is linear when about
// 10); "type" of 100 and of 1000 characters into its search field and
// "scroll" of one page of the list, against "ping" (a main-thread round
// trip through the socket) taken in turn with them. In process, the agent's
// share: the same commands on a stage run the way the server runs them (a
// worker thread, the main loop turning and woken when the command is done),
// against a bare main-thread round trip in the same run. Figures are medians.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <atomic>
#include <map>
#include <thread>
#include <string>
#include <vector>

#include "core/bridge.h"
#include "support/dispatch.h"
#include "target/stage.h"
#include "bench_support.h"

namespace {

using qbbench::median;
using qbbench::samples;

using Clock = std::chrono::steady_clock;
using namespace qbstage;
using sim::Value;

// Read by the data source whenever the table asks for its row count, so a new value shows only
// after "reloadData" and a layout; the list benchmark also checks each reply's count against it.
int64_t gRows = 200;

// A table of 390 by 600 under a text field; the identifiers "rows" and "field" are the names the
// timed commands address them by.
struct BenchStage : Stage {
  Id table, field;
  BenchStage() {
    method("BenchRows", "NSObject", "tableView:numberOfRowsInSection:", "q@:@q",
           [](const Id&, const sim::Args&) -> Value { return gRows; });
    method("BenchRows", "NSObject", "tableView:cellForRowAtIndexPath:", "@@:@@", [](const Id&, const sim::Args& a) -> Value {
      Id cell = send(a[0].asObject(), "dequeueReusableCellWithIdentifier:forIndexPath:", {"row", a[1]}).asObject();
      send(send(cell, "textLabel").asObject(), "setText:", {"Row " + std::to_string(send(a[1].asObject(), "row").asInt())});
      return cell;
    });
    table = send(sim::makeObject("UITableView"), "initWithFrame:style:", {rectMake(0, 100, 390, 600), int64_t(0)}).asObject();
    send(table, "setAccessibilityIdentifier:", {"rows"});
    send(table, "registerClass:forCellReuseIdentifier:", {cls("UITableViewCell"), "row"});
    // Static, so the source outlives this constructor whatever hold the table keeps on it.
    static Id source = sim::makeObject("BenchRows");
    send(table, "setDataSource:", {source});
    add(root, table);
    field = view(root, rectMake(20, 60, 350, 36), "UITextField");
    send(field, "setAccessibilityIdentifier:", {"field"});
    sim::ui::layoutNow();
    runUntilSettled();
  }
};

// Built on first use and shared by all the benchmarks, so rows, offset and typed text carry over
// from one to the next.
BenchStage& stage() {
  static auto* s = new BenchStage();
  return *s;
}

// Times one command; the clock stops before the reply is checked. On false the iteration has no
// time and no sample, and the caller must leave its loop.
bool timed(benchmark::State& state, const std::string& line, const char* key, const std::function<bool(const QBJson&)>& good) {
  auto t0 = Clock::now();
  QBJson r = qbtest::dispatch(line);
  double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  if (!good(r)) {
    // Both parts are cut short because the "type" line alone runs past 1000 characters.
    state.SkipWithError(("unexpected reply to " + line.substr(0, 80) + ": " + r.dump().substr(0, 300)).c_str());
    return false;
  }
  // The library takes seconds, the samples keep milliseconds: 5 ms is passed on as 0.005 and
  // stored as 5.
  state.SetIterationTime(ms / 1000);
  samples()[key].push_back(ms);
  return true;
}

// The floor: a worker's bare round trip to the main thread and back.
void BM_MainRoundTrip(benchmark::State& state) {
  stage();
  for (auto _ : state) {
    auto t0 = Clock::now();
    std::atomic<bool> done{false};
    std::thread t([&] {
      QBOnMain([] { return std::optional<QBJson>(); });
      done = true;
      sim::wakeMainLoop();
    });
    sim::runLoopUntil([&] { return done.load(); }, 10);
    t.join();
    double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    state.SetIterationTime(ms / 1000);
    samples()["round trip"].push_back(ms);
  }
}

void BM_List(benchmark::State& state) {
  gRows = state.range(0);
  BenchStage& st = stage();
  send(st.table, "reloadData");
  sim::ui::layoutNow();
  // Gives "list 200" or "list 2000", the keys main looks up.
  std::string key = "list " + std::to_string(gRows);
  for (auto _ : state)
    if (!timed(state, "list rows", key.c_str(), [](const QBJson& r) { return r["list"]["count"] == gRows; })) break;
}

void BM_Type1000(benchmark::State& state) {
  stage();
  std::string text;
  // Cycles through a to z, so the text has no spaces; character 999 is 'l' (999 % 26 = 11).
  for (int i = 0; i < 1000; i++) text += char('a' + i % 26);
  for (auto _ : state)
    if (!timed(state, "type id=field " + text, "type 1000", [](const QBJson& r) { return r["ok"] == true; })) break;
}

void BM_ScrollPage(benchmark::State& state) {
  gRows = 2000;
  BenchStage& st = stage();
  send(st.table, "reloadData");
  sim::ui::layoutNow();
  for (auto _ : state) {
    // One page down; back to the top outside the timing.
    if (!timed(state, "scroll rows 0 1800", "scroll page", [](const QBJson& r) { return r["moved"] == QBJson{0, 1800}; })) break;
    // Each reply must report a move of the full 1800, so every pass starts from the top; otherwise
    // the offsets would add up towards the end of the content.
    state.PauseTiming();
    send(st.table, "setContentOffset:", {sim::Point{0, 0}});
    state.ResumeTiming();
  }
}

// --- through the socket ----------------------------------------------------

qbtest::AgentProcess& contactsApp(int n) {
  static std::map<int, qbtest::AgentProcess*> apps;
  auto& a = apps[n];
  if (!a) a = &qbbench::Apps::shared().start({}, {{"SAMPLE_CONTACTS", std::to_string(n)}});
  return *a;
}

// Sends the line, checks the reply, keeps the time under key; false (and the
// benchmark ends with the reason) when the reply is not good.
bool sent(benchmark::State& state, qbtest::AgentProcess& app, const std::string& line, const char* key,
          const std::function<bool(const nlohmann::ordered_json&)>& good, double* spent = nullptr) {
  std::optional<qbbench::Trip> t = qbbench::trip(app.socket(), line, 120);
  if (!t || !good(t->reply)) {
    state.SkipWithError(("unexpected reply to " + line.substr(0, 80) + ": " + (t ? t->reply.dump().substr(0, 300) : "none")).c_str());
    return false;
  }
  if (key) samples()[key].push_back(t->ms);
  if (spent) *spent += t->ms;
  return true;
}

bool okReply(const nlohmann::ordered_json& r) { return r.is_object() && r.value("ok", false); }

void BM_SocketList(benchmark::State& state) {
  qbtest::AgentProcess &small = contactsApp(200), &big = contactsApp(2000);
  if (!small.ready() || !big.ready()) return state.SkipWithError("the sample app did not start");
  auto count = [](int64_t n) {
    return [n](const nlohmann::ordered_json& r) { return okReply(r) && r["list"]["count"] == n; };
  };
  for (auto _ : state) {
    double spent = 0;
    if (!sent(state, small, "ping", "socket ping", okReply, &spent) ||
        !sent(state, small, "list contacts.list", "socket list 200", count(200), &spent) ||
        !sent(state, big, "list contacts.list", "socket list 2000", count(2000), &spent))
      break;
    state.SetIterationTime(spent / 1000);
  }
}

std::string typed(size_t n) {
  std::string text;
  for (size_t i = 0; i < n; i++) text += char('a' + i % 26);
  return "type id=contacts.search " + text;
}

void BM_SocketTypeScroll(benchmark::State& state) {
  qbtest::AgentProcess& app = contactsApp(200);
  if (!app.ready()) return state.SkipWithError("the sample app did not start");
  auto moved = [](int dy) {
    return [dy](const nlohmann::ordered_json& r) { return okReply(r) && r["moved"] == nlohmann::ordered_json{0, dy}; };
  };
  for (auto _ : state) {
    double spent = 0;
    // Each text typed, then the field cleared, and the page scrolled back, untimed.
    if (!sent(state, app, "ping", "socket ping in turn", okReply, &spent) ||
        !sent(state, app, typed(100), "socket type 100", okReply, &spent) ||
        !sent(state, app, "type id=contacts.search", nullptr, okReply) ||
        !sent(state, app, typed(1000), "socket type 1000", okReply, &spent) ||
        !sent(state, app, "type id=contacts.search", nullptr, okReply) ||
        !sent(state, app, "scroll contacts.list 0 1800", "socket scroll page", moved(1800), &spent) ||
        !sent(state, app, "scroll contacts.list 0 -1800", nullptr, moved(-1800)))
      break;
    state.SetIterationTime(spent / 1000);
  }
}

}  // namespace

BENCHMARK(BM_MainRoundTrip)->UseManualTime()->Iterations(200);
BENCHMARK(BM_List)->Arg(200)->Arg(2000)->UseManualTime()->Iterations(7)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Type1000)->UseManualTime()->Iterations(100);
BENCHMARK(BM_ScrollPage)->UseManualTime()->Iterations(100);
// The apps start after the in-process runs, so that their frames weigh on none of them.
BENCHMARK(BM_SocketList)->UseManualTime()->Iterations(15)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SocketTypeScroll)->UseManualTime()->Iterations(30)->Unit(benchmark::kMillisecond);


int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  qbbench::Apps::shared().stopAll();
  auto m = [](const char* key) { return median(samples()[key]); };
  std::printf("\n");
  // Through the socket.
  double ping = m("socket ping"), l200 = m("socket list 200"), l2000 = m("socket list 2000");
  if (l200 > 0 && l2000 > 0) {
    std::printf("list through the socket: ping %.3f ms; 200 contacts %.1f ms (%.1f us per row); 2000 contacts %.1f ms "
                "(%.1f us per row)\n",
                ping, l200, l200 * 1000 / 200, l2000, l2000 * 1000 / 2000);
    qbbench::curve("list, contact list", "rows", 200, l200);
    qbbench::curve("list, contact list", "rows", 2000, l2000);
    qbbench::goal("list through the socket, t(2000 contacts)/t(200)", l2000 / l200, 11.0);
  }
  double pingTurn = m("socket ping in turn"), t100 = m("socket type 100"), t1000 = m("socket type 1000");
  double scroll = m("socket scroll page");
  if (pingTurn > 0 && t1000 > 0) {
    std::printf("through the socket, in turn with ping (%.3f ms): type of 100 characters %.3f ms, of 1000 %.3f ms; "
                "scroll of one page %.3f ms\n",
                pingTurn, t100, t1000, scroll);
    std::string line100 = typed(100), line1000 = typed(1000);
    qbbench::curve("type", "bytes in flight", double(line100.size() + 1), t100);
    qbbench::curve("type", "bytes in flight", double(line1000.size() + 1), t1000);
    // An acting command pays its turn, the wait for a still interface and the
    // act: a few main-thread round trips, whatever the text's length.
    qbbench::goal("type of 1000 characters through the socket / ping", t1000 / pingTurn, 10.0);
    qbbench::goal("scroll of one page through the socket / ping", scroll / pingTurn, 10.0);
  }
  // In process: the agent's share.
  double rt = m("round trip"), i200 = m("list 200"), i2000 = m("list 2000"), type = m("type 1000");
  double page = m("scroll page");
  std::printf("in process: main-thread round trip %.3f ms; list 200 rows %.1f ms (%.3f ms per row), 2000 rows %.1f ms "
              "(%.3f ms per row); type of 1000 characters %.3f ms; scroll of one page %.3f ms\n",
              rt, i200, i200 / 200, i2000, i2000 / 2000, type, page);
  if (i200 > 0) qbbench::goal("agent's share in process, list t(2000 rows)/t(200)", i2000 / i200, 11.0);
  if (rt > 0) {
    qbbench::goal("agent's share in process, type of 1000 characters / main-thread round trip", type / rt, 10.0);
    qbbench::goal("agent's share in process, scroll of one page / main-thread round trip", page / rt, 10.0);
  }
  benchmark::Shutdown();
  return 0;
}
