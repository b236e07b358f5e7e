// The sample app's agent under many clients at once: idle ones that never
// write while the app's own network is in use, and large requests.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <mutex>
#include <thread>

#include "loopback.h"
#include "support/agent_process.h"

namespace {

using json = nlohmann::ordered_json;

int connectTo(const std::string& path) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return fd;
  if (fd >= 0) close(fd);
  return -1;
}

// Room for this many descriptors here and in the apps started from here.
bool allowDescriptors(rlim_t n) {
  rlimit lim{};
  if (getrlimit(RLIMIT_NOFILE, &lim) != 0) return false;
  if (lim.rlim_cur >= n) return true;
  if (lim.rlim_max < n) return false;
  lim.rlim_cur = n;
  return setrlimit(RLIMIT_NOFILE, &lim) == 0;
}

// A field of /proc/PID/status in kB, or -1.
long statusKb(pid_t pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind(field + ":", 0) == 0) return std::atol(line.c_str() + field.size() + 1);
  return -1;
}

std::string contactsText(const qbtest::AgentProcess& app) {
  json reply = app.send("affordances content");
  if (!reply.contains("content") || !reply["content"].is_array()) return "";
  for (const json& c : reply["content"])
    if (c.value("at", "") == "network.contacts" && c["text"].is_array() && !c["text"].empty() && c["text"][0].is_string())
      return c["text"][0].get<std::string>();
  return "";
}

TEST(ServerUnderLoad, AThousandIdleClientsLeaveTheAgentAndTheNetworkWorking) {
  constexpr int kIdle = 1000;
  ASSERT_TRUE(allowDescriptors(4 * kIdle));
  // The feed is held back until the idle clients are in place, so that its
  // completion has to run while they are.
  std::mutex lock;
  std::condition_variable cv;
  bool released = false;
  std::atomic<bool> asked{false};
  qbdemo::LoopbackServer server;
  server.routes().Get("/contacts", [&](const httplib::Request&, httplib::Response& res) {
    asked = true;
    std::unique_lock g(lock);
    cv.wait_for(g, std::chrono::seconds(30), [&] { return released; });
    res.set_content(qbdemo::contactsJSON(), "application/json");
  });
  qbdemo::addDemoRoutes(server.routes());
  ASSERT_TRUE(server.start());
  qbtest::AgentProcess app(std::map<std::string, std::string>{{"SAMPLE_BASE_URL", server.base()}, {"SAMPLE_OPEN", "network"}});
  ASSERT_TRUE(app.ready()) << app.log();
  ASSERT_TRUE(qbtest::waitFor([&] { return asked.load(); }, 10));

  std::vector<int> idle;
  for (int i = 0; i < kIdle; ++i) {
    int fd = connectTo(app.socket());
    ASSERT_GE(fd, 0) << i << ": " << std::strerror(errno);
    idle.push_back(fd);
  }
  // The figure is printed for the record; the test holds that "ping" answers at all.
  std::vector<double> ms;
  for (int i = 0; i < 20; ++i) {
    auto start = std::chrono::steady_clock::now();
    json ping = app.send("ping", 10);
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    ASSERT_TRUE(ping.is_object() && ping.value("ok", false)) << "no answer to ping with " << kIdle << " idle clients";
  }
  std::sort(ms.begin(), ms.end());
  std::printf("ping with %d idle clients open: median %.2f ms, slowest of 20 %.2f ms\n", kIdle, ms[10], ms.back());

  {
    std::lock_guard g(lock);
    released = true;
  }
  cv.notify_all();
  std::string text;
  EXPECT_TRUE(qbtest::waitFor([&] { return (text = contactsText(app)) == "3 contacts: Ada Lovelace, Alan Turing, Grace Hopper"; }, 15))
      << text;
  for (int fd : idle) close(fd);
}

// Runs count copies of request at once; how many got a refusal.
int concurrently(const qbtest::AgentProcess& app, int count, const std::string& request) {
  std::atomic<int> refused{0};
  std::vector<std::thread> clients;
  for (int i = 0; i < count; ++i)
    clients.emplace_back([&] {
      auto raw = qbtest::roundTrip(app.socket(), request, 60);
      json reply = raw ? json::parse(*raw, nullptr, false) : json();
      if (reply.is_object() && reply.value("ok", true) == false) refused++;
    });
  for (auto& t : clients) t.join();
  return refused.load();
}

// Many concurrent requests at the bound: reading them costs the app at most
// twice the bytes in flight, and what running them cost comes back once they
// are done.
TEST(ServerUnderLoad, LargeRequestsCostBoundedMemoryAndGiveItBack) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers' allocators keep freed memory on purpose";
#endif
  constexpr int kClients = 32;
  qbtest::AgentProcess app;
  ASSERT_TRUE(app.ready()) << app.log();
  // Idle means after the app has served as many clients at once with
  // smaller requests: the allocator keeps a little for each thread that ran.
  concurrently(app, kClients, std::string(32768, 'w') + "\n");
  const long idleKb = statusKb(app.pid(), "VmRSS");
  ASSERT_GT(idleKb, 0);
  const std::string cut((8u << 20) + 16384, 'y');  // no newline: cut at the bound, refused unrun
  const long inFlightKb = long(kClients) * long(cut.size() / 1024);
  {
    std::ofstream reset("/proc/" + std::to_string(app.pid()) + "/clear_refs");
    reset << "5";  // the peak starts again from here
  }
  EXPECT_EQ(concurrently(app, kClients, cut), kClients);
  const long readPeakKb = statusKb(app.pid(), "VmHWM");
  EXPECT_LE(readPeakKb - idleKb, 2 * inFlightKb);

  // Within the bound, "tap" runs (and is refused: no element has that id). The first round
  // leaves the allocator a little per thread that ran; from then on the app
  // comes back to the same figure after each round.
  const std::string runs = "tap " + std::string((8u << 20) - 100, 'x') + "\n";
  {
    std::ofstream reset("/proc/" + std::to_string(app.pid()) + "/clear_refs");
    reset << "5";
  }
  EXPECT_EQ(concurrently(app, kClients, runs), kClients);
  const long runPeakKb = statusKb(app.pid(), "VmHWM");
  long firstKb = 0;
  EXPECT_TRUE(qbtest::waitFor([&] { return (firstKb = statusKb(app.pid(), "VmRSS")) <= idleKb * 5 / 4; }, 10))
      << "idle " << idleKb << " kB, now " << firstKb << " kB";
  EXPECT_EQ(concurrently(app, kClients, runs), kClients);
  long nowKb = 0;
  EXPECT_TRUE(qbtest::waitFor([&] { return (nowKb = statusKb(app.pid(), "VmRSS")) <= firstKb * 11 / 10; }, 10))
      << "after the first round " << firstKb << " kB, now " << nowKb << " kB";
  std::printf("%d x 8 MiB (%ld kB in flight): idle %ld kB; peak reading cut requests +%ld kB; peak running tap +%ld kB; "
              "after the first round %ld kB, after the second %ld kB\n",
              kClients, inFlightKb, idleKb, readPeakKb - idleKb, runPeakKb - idleKb, firstKb, nowKb);
}

// A thousand drivers that ask for a long wait and hang up at once: their
// waits end with them, hold no worker, and the agent answers readings and
// new waits as before. A half-closed client (done writing, still reading)
// is no hung-up one: it gets its reply.
TEST(ServerUnderLoad, AbandonedWaitsEndWithTheirDrivers) {
  ASSERT_TRUE(allowDescriptors(4096));
  qbtest::AgentProcess app;
  ASSERT_TRUE(app.ready()) << app.log();
  const std::string line = "settle 60000 60000\n";  // a quiet period that never comes in time
  for (int i = 0; i < 1000; i++) {
    int fd = connectTo(app.socket());
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, line.data(), line.size()), ssize_t(line.size()));
    close(fd);
  }
  // Every seat for a wait is free again: a new wait runs, is not refused busy.
  json route;
  EXPECT_TRUE(qbtest::waitFor(
      [&] {
        route = app.send("waitroute Nowhere 50", 5);
        return route.value("error", "") == "route never matched 'Nowhere'";
      },
      10))
      << route.dump();
  EXPECT_EQ(app.send("screen", 5)["key"], "SampleApp.ContactsViewController");

  int fd = connectTo(app.socket());
  ASSERT_GE(fd, 0);
  const std::string wait = "waitroute Nowhere 300\n";
  ASSERT_EQ(write(fd, wait.data(), wait.size()), ssize_t(wait.size()));
  shutdown(fd, SHUT_WR);
  std::string reply;
  char buf[512];
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) reply.append(buf, size_t(n));
  close(fd);
  EXPECT_NE(reply.find("route never matched 'Nowhere'"), std::string::npos) << reply;
}

}  // namespace
