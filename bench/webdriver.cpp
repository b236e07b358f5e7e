// What the WebDriver endpoint costs a client over the agent's own socket, on the same app in one run:
//   - find by accessibility id then click, two HTTP requests on one kept-alive connection as clients
//     make them, against the socket's "tap" of the same element (Save on Settings), goal <= 1.5x (with
//     the find's own reading, "resolve", timed beside it);
//   - the page source of the contact list (200 rows) against the socket's "dump" of it, goal <= 2x (with
//     the source's own reading, "dump reach", timed beside it for where the time goes).
// `quobel webdriver --port 0` starts each app for a session of its own; the two ways are timed in turn
// so that they share the machine's load. Every reply is checked (a click refused, a find that finds
// nothing, a source without the list), and a failed check ends the benchmark with the reason, so that no
// figure is of errors. The server and its apps are stopped however the program ends.
#include <benchmark/benchmark.h>

#include <httplib.h>

#include "bench_support.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/agent_process.h"
#include "support/webdriver_process.h"
#include "bench_support.h"

namespace {

using J = nlohmann::json;
using qbbench::median;

constexpr const char* kElementKey = "element-6066-11e4-a52e-4f735466cecf";
constexpr double kTimeoutS = 30;

std::unique_ptr<qbtest::WebDriverProcess> gServer;
// The server and the apps of its sessions, killed by a signal that ends the program.
volatile sig_atomic_t gPids[3] = {-1, -1, -1};
bool gFailed = false;

void stopAllAndDie(int sig) {
  for (sig_atomic_t pid : gPids)
    if (pid > 0) kill(pid_t(pid), SIGKILL);
  signal(sig, SIG_DFL);
  raise(sig);
}

double msSince(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

std::string excerpt(const std::string& bytes) { return bytes.size() > 300 ? bytes.substr(0, 300) + "..." : bytes; }

// A W3C client's connection to the server, kept alive between requests.
class Client {
 public:
  explicit Client(int port) : http_("127.0.0.1", port) {
    http_.set_keep_alive(true);
    http_.set_tcp_nodelay(true);  // as clients send: a request's head and body wait for no ACK
    http_.set_read_timeout(int(kTimeoutS));
  }

  // The reply's status and body, or none without a reply; ms (if given) the time from sending to the
  // reply's last byte, as the agent's commands are timed, before its JSON is read.
  std::optional<std::pair<int, J>> send(const std::string& method, const std::string& path, const J& body = J::object(),
                                        double* ms = nullptr) {
    std::string text = method == "POST" ? body.dump() : "";
    auto t0 = std::chrono::steady_clock::now();
    httplib::Result r = method == "GET"      ? http_.Get(path)
                        : method == "DELETE" ? http_.Delete(path)
                                             : http_.Post(path, text, "application/json");
    if (ms) *ms = msSince(t0);
    if (!r) return std::nullopt;
    return std::pair<int, J>{r->status, J::parse(r->body, nullptr, false)};
  }

 private:
  httplib::Client http_;
};

// A session of the server with its own app; the socket its agent answers at.
struct Session {
  std::string id, socket;
  long long pid = 0;
  std::string error;
};

Session startSession(Client& client, const std::map<std::string, std::string>& env) {
  Session s;
  J caps = {{"platformName", "iOS"},
            {"appium:app", QB_BIN_DIR "/quobel-sample-app"},
            {"appium:processArguments", {{"env", env}}},
            {"appium:newCommandTimeout", 0}};
  auto r = client.send("POST", "/session", {{"capabilities", {{"alwaysMatch", caps}}}});
  if (!r || r->first != 200) {
    s.error = "no session: " + (r ? excerpt(r->second.dump()) : "no reply");
    return s;
  }
  s.id = r->second["value"].value("sessionId", "");
  s.socket = r->second["value"]["capabilities"].value("quobel:socket", "");
  s.pid = qbtest::command(s.socket, "ping").value("pid", 0LL);
  if (s.id.empty() || s.pid <= 0) s.error = "the session's app does not answer: " + excerpt(r->second.dump());
  return s;
}

Session gSettings, gContacts;  // apps opened on Settings and on the contact list
std::unique_ptr<Client> gClient;

void abortWith(benchmark::State& state, const std::string& why) {
  state.SkipWithError(why.c_str());
  gFailed = true;
}

struct FindClick {
  double findMs, clickMs;
};

// Find then click through the endpoint; their times, or none with why set.
std::optional<FindClick> findAndClick(const std::string& id, std::string& why) {
  const std::string session = "/session/" + gSettings.id;
  double findMs = 0, clickMs = 0;
  auto found = gClient->send("POST", session + "/element", {{"using", "accessibility id"}, {"value", id}}, &findMs);
  std::string reference;
  if (found && found->first == 200 && found->second["value"].is_object())
    reference = found->second["value"].value(kElementKey, "");
  if (reference.empty()) {
    why = "find " + id + ": " + (found ? excerpt(found->second.dump()) : "no reply");
    return std::nullopt;
  }
  auto clicked = gClient->send("POST", session + "/element/" + reference + "/click", J::object(), &clickMs);
  if (!clicked || clicked->first != 200 || !clicked->second["value"].is_null()) {
    why = "click " + id + ": " + (clicked ? excerpt(clicked->second.dump()) : "no reply");
    return std::nullopt;
  }
  return FindClick{findMs, clickMs};
}

// The agent's command on a connection of its own, timed from connect to the reply's last byte; its time,
// or none with why set when the reply fails ok.
std::optional<double> agentCommand(const std::string& socket, const std::string& line, bool (*ok)(const J&), std::string& why) {
  auto t0 = std::chrono::steady_clock::now();
  auto r = qbtest::roundTrip(socket, line + "\n", kTimeoutS);
  double ms = msSince(t0);
  J reply = r ? J::parse(*r, nullptr, false) : J();
  if (!ok(reply)) {
    why = line + ": " + (r ? excerpt(*r) : "no reply");
    return std::nullopt;
  }
  return ms;
}

bool tapped(const J& r) { return r.is_object() && r.value("ok", false) == true; }
bool dumped(const J& r) { return r.is_object() && r.dump().find("contacts.list") != std::string::npos; }
bool looked(const J& r) { return r.is_array() && r.size() == 1 && r[0].value("id", "") == "settings.save"; }
bool judged(const J& r) { return dumped(r) && r.dump().find("\"covered\":true") != std::string::npos; }

void BM_FindClickAgainstTap(benchmark::State& state) {
  std::vector<double> endpoint, finds, clicks, socket, lookups;
  std::string why;
  for (auto _ : state) {
    auto e = findAndClick("settings.save", why);
    auto s = e ? agentCommand(gSettings.socket, "tap settings.save", tapped, why) : std::nullopt;
    // The find's own reading through the socket, for where its time goes: the screen read as a tap reads it.
    auto l = s ? agentCommand(gSettings.socket, "resolve settings.save", looked, why) : std::nullopt;
    if (!l) {
      abortWith(state, why);
      break;
    }
    endpoint.push_back(e->findMs + e->clickMs);
    finds.push_back(e->findMs);
    clicks.push_back(e->clickMs);
    socket.push_back(*s);
    lookups.push_back(*l);
    state.SetIterationTime(endpoint.back() / 1000);
  }
  double me = median(endpoint), ms = median(socket);
  state.counters["endpoint_ms"] = me;
  state.counters["find_ms"] = median(finds);
  state.counters["click_ms"] = median(clicks);
  state.counters["tap_ms"] = ms;
  state.counters["lookup_ms"] = median(lookups);
  state.counters["x_tap"] = ms > 0 ? me / ms : 0;
}

void BM_PageSourceAgainstDump(benchmark::State& state) {
  std::vector<double> source, dump, reach;
  std::string why;
  const std::string path = "/session/" + gContacts.id + "/source";
  for (auto _ : state) {
    double ms = 0;
    auto r = gClient->send("GET", path, J::object(), &ms);
    if (!r || r->first != 200 || !r->second["value"].is_string() ||
        r->second["value"].get<std::string>().find("name=\"contacts.list\"") == std::string::npos) {
      abortWith(state, "page source: " + (r ? excerpt(r->second.dump()) : "no reply"));
      break;
    }
    auto d = agentCommand(gContacts.socket, "dump", dumped, why);
    // The page source's own reading, for where its time goes.
    auto a = d ? agentCommand(gContacts.socket, "dump reach", judged, why) : std::nullopt;
    if (!a) {
      abortWith(state, why);
      break;
    }
    source.push_back(ms);
    dump.push_back(*d);
    reach.push_back(*a);
    state.SetIterationTime(ms / 1000);
  }
  double msrc = median(source), md = median(dump);
  state.counters["source_ms"] = msrc;
  state.counters["dump_ms"] = md;
  state.counters["reach_ms"] = median(reach);
  state.counters["x_dump"] = md > 0 ? msrc / md : 0;
}

BENCHMARK(BM_FindClickAgainstTap)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(60);
BENCHMARK(BM_PageSourceAgainstDump)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);

// The figures after the table, from the runs that were not aborted.
class FigureReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs)
      if (!r.error_occurred) counters_[r.run_name.function_name] = r.counters;
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    if (counters_.count("BM_FindClickAgainstTap")) {
      auto& c = counters_["BM_FindClickAgainstTap"];
      std::printf("find settings.save by accessibility id then click it through the endpoint: median %.2f ms (find "
                  "%.2f ms, click %.2f ms); the agent's socket tap of it %.2f ms; ratio %.2fx (goal <= 1.5x)%s; the "
                  "find's own reading, resolve <id>, %.2f ms\n",
                  double(c["endpoint_ms"]), double(c["find_ms"]), double(c["click_ms"]), double(c["tap_ms"]),
                  double(c["x_tap"]), double(c["x_tap"]) <= 1.5 ? "" : " NOT met", double(c["lookup_ms"]));
      qbbench::goal("WebDriver find + click, against the socket tap", c["x_tap"], 1.5);
    }
    if (counters_.count("BM_PageSourceAgainstDump")) {
      auto& c = counters_["BM_PageSourceAgainstDump"];
      std::printf("page source of the contact list (200 rows) through the endpoint: median %.2f ms; the agent's "
                  "socket dump of it %.2f ms; ratio %.2fx (goal <= 2x)%s; the source's own reading, dump reach, "
                  "%.2f ms\n",
                  double(c["source_ms"]), double(c["dump_ms"]), double(c["x_dump"]), double(c["x_dump"]) <= 2 ? "" : " NOT met",
                  double(c["reach_ms"]));
      qbbench::goal("WebDriver page source of 200 rows, against the socket dump", c["x_dump"], 2);
    }
  }

 private:
  std::map<std::string, benchmark::UserCounters> counters_;
};

int run() {
  gServer = std::make_unique<qbtest::WebDriverProcess>();
  gPids[0] = gServer->pid();
  if (gServer->port() <= 0) {
    std::fprintf(stderr, "webdriver: the server did not start\n%s", gServer->log().c_str());
    return 1;
  }
  gClient = std::make_unique<Client>(gServer->port());
  gSettings = startSession(*gClient, {{"SAMPLE_OPEN", "settings"}});
  gPids[1] = pid_t(gSettings.pid);
  gContacts = startSession(*gClient, {});
  gPids[2] = pid_t(gContacts.pid);
  for (const Session* s : {&gSettings, &gContacts})
    if (!s->error.empty()) {
      std::fprintf(stderr, "webdriver: %s\n%s", s->error.c_str(), gServer->log().c_str());
      return 1;
    }
  FigureReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return gFailed ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGABRT, SIGSEGV}) signal(sig, stopAllAndDie);
  int rc = run();
  // Ending the server ends its sessions' apps; a program that returns early still ends them here.
  for (const Session* s : {&gSettings, &gContacts})
    if (!s->id.empty()) gClient->send("DELETE", "/session/" + s->id);
  gClient.reset();
  gPids[0] = -1;
  gServer.reset();
  // A server that had to be killed leaves its apps: they go too.
  for (auto& pid : gPids) {
    std::error_code none;
    auto exe = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", none);
    if (pid > 0 && exe.filename() == "quobel-sample-app") kill(pid_t(pid), SIGKILL);
    pid = -1;
  }
  return rc;
}
