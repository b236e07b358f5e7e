// The command server in this process: its own socket per test, the real
// accept thread and worker pool.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <thread>

#include "core/hooks.h"
#include "core/server.h"
#include "health/activity.h"
#include "sim/app.h"
#include "sim/loop.h"
#include "support/agent_process.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

int64_t hook(const std::string& key) {
  auto h = QBHooks();
  auto it = h.find(key);
  return it == h.end() ? 0 : it->second;
}

// Starts a server on path; true when it is listening.
bool startAt(const std::string& path) {
  setenv("QUOBEL_AGENT_SOCKET", path.c_str(), 1);
  int64_t before = hook("socket_unix");
  QBServerStart();
  unsetenv("QUOBEL_AGENT_SOCKET");
  return hook("socket_unix") == before + 1;
}

int connectTo(const std::string& path) {
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

std::string readAll(int fd) {
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) out.append(buf, size_t(n));
  return out;
}

class Server : public ::testing::Test {
 protected:
  void SetUp() override {
    path = dir.path + "/agent.sock";
    ASSERT_TRUE(startAt(path));
  }
  qbtest::TempDir dir;
  std::string path;
};

TEST(ServerStart, LoadWithoutSocketCountsItsSteps) {
  // This process loaded the agent without a socket variable.
  EXPECT_EQ(hook("constructor"), 1);
  EXPECT_EQ(hook("socket_missing"), 1);
  EXPECT_EQ(hook("activity"), 1);
  EXPECT_EQ(hook("mock_all"), 0);
  EXPECT_EQ(hook("offline"), 0);
}

TEST(ServerStart, SocketPathBound) {
  qbtest::TempDir dir;
  std::string base = dir.path + "/";
  std::string p103 = base + std::string(103 - base.size(), 'a');
  std::string p104 = base + std::string(104 - base.size(), 'b');
  ASSERT_EQ(p103.size(), 103u);
  EXPECT_TRUE(startAt(p103));
  EXPECT_EQ(qbtest::command(p103, "history")["ok"], true);
  int64_t tooLong = hook("socket_path_too_long");
  EXPECT_FALSE(startAt(p104));
  EXPECT_EQ(hook("socket_path_too_long"), tooLong + 1);
}

TEST(ServerStart, StaleSocketIsReplacedRegularFileIsKept) {
  qbtest::TempDir dir;
  std::string stale = dir.path + "/stale.sock";
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, stale.c_str());
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  close(fd);  // a socket file nobody listens on
  EXPECT_TRUE(startAt(stale));
  EXPECT_EQ(qbtest::command(stale, "history")["ok"], true);

  std::string regular = dir.path + "/notes.txt";
  std::ofstream(regular) << "keep me";
  int64_t refused = hook("socket_path_not_socket");
  EXPECT_FALSE(startAt(regular));
  EXPECT_EQ(hook("socket_path_not_socket"), refused + 1);
  std::ifstream in(regular);
  std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(kept, "keep me");
}

TEST_F(Server, OnlyTheOwnerMayConnect) {
  struct stat st{};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// The history reply (its content depends on other tests) or the unknown-command reply.
constexpr const char* kHistory = "history";
constexpr const char* kUnknown = "unknown";

struct Framing {
  const char* name;
  std::vector<std::string> writes;  // sent one after another, with a pause between
  bool halfClose;
  const char* expect;  // kHistory or kUnknown
};

TEST_F(Server, Framing) {
  const Framing cases[] = {
      {"crlf", {"history\r\n"}, false, kHistory},
      {"split writes", {"hist", "ory\n"}, false, kHistory},
      {"two lines in one write", {"history\nhistory\n"}, false, kUnknown},
      {"empty half-close", {}, true, kUnknown},
      {"no newline, half-close", {"history"}, true, kHistory},
      {"invalid utf-8", {"hist\xff\xfeory\n"}, false, kUnknown},
      {"unicode line separator", {"history\xe2\x80\xa8\n"}, false, kHistory},
      {"leading newlines", {"\r\n\nhistory\n"}, false, kHistory},
      {"blank is not trimmed", {" history\n"}, false, kUnknown},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int fd = connectTo(path);
    ASSERT_GE(fd, 0);
    for (size_t i = 0; i < c.writes.size(); ++i) {
      if (i) std::this_thread::sleep_for(30ms);  // two separate reads on the agent's side
      ASSERT_EQ(write(fd, c.writes[i].data(), c.writes[i].size()), ssize_t(c.writes[i].size()));
    }
    if (c.halfClose) shutdown(fd, SHUT_WR);
    std::string raw = readAll(fd);
    close(fd);
    ASSERT_FALSE(raw.empty());
    EXPECT_EQ(raw.back(), '\n');
    EXPECT_EQ(std::count(raw.begin(), raw.end(), '\n'), 1);
    json reply = json::parse(raw);
    ASSERT_TRUE(reply.contains("ms"));
    EXPECT_TRUE(reply["ms"].is_number());
    double ms = reply["ms"].get<double>();
    EXPECT_EQ(std::round(ms * 100) / 100, ms);  // at most two decimals
    reply.erase("ms");
    if (c.expect == kHistory) {
      EXPECT_EQ(reply["ok"], true);
      EXPECT_TRUE(reply["history"].is_array());
    } else {
      EXPECT_EQ(reply, json::parse(R"({"error":"unknown command"})"));
    }
  }
}

TEST_F(Server, OverLongRequestRunsNothing) {
  // A "type" whose text would be cut at the bound must not type the cut text.
  std::string request = "callsites " + std::string(QB_REQUEST_MAX + 20000, 'x');
  auto raw = qbtest::roundTrip(path, request, 30);
  ASSERT_TRUE(raw);
  json reply = json::parse(*raw);
  EXPECT_EQ(reply["ok"], false);
  EXPECT_FALSE(reply.contains("unsupported"));  // the callsites handler never ran
  EXPECT_NE(reply["error"].get<std::string>().find("nothing was run"), std::string::npos);
  EXPECT_TRUE(reply.contains("ms"));

  // Just under the bound, with its newline, the command runs.
  std::string fits = "callsites " + std::string(QB_REQUEST_MAX - 100, 'y') + "\n";
  raw = qbtest::roundTrip(path, fits, 30);
  ASSERT_TRUE(raw);
  EXPECT_EQ(json::parse(*raw)["ok"], false);
  EXPECT_TRUE(json::parse(*raw).contains("unsupported"));
}

TEST_F(Server, TwoHundredConcurrentConnections) {
  constexpr int kClients = 200;
  std::atomic<int> answered{0};
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; ++i)
    clients.emplace_back([&] {
      json r = qbtest::command(path, "history", 30);
      if (r.is_object() && r.value("ok", false)) answered++;
    });
  for (auto& t : clients) t.join();
  EXPECT_EQ(answered.load(), kClients);
}

TEST_F(Server, PeerThatLeavesEarlyDoesNotHurt) {
  int fd = connectTo(path);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, "history\n", 8), 8);
  close(fd);  // gone before the reply: no SIGPIPE, the server goes on
  EXPECT_EQ(qbtest::command(path, "history")["ok"], true);
}

// A connection's whole input after the reply: the bytes of the reply, and
// whether it ended cleanly (end of file) rather than with a reset.
struct Received {
  std::string bytes;
  bool cleanEnd = false;
};
Received receive(int fd, double seconds = 30) {
  Received r;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  char buf[65536];
  for (;;) {
    int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
    pollfd p{fd, POLLIN, 0};
    if (left <= 0 || poll(&p, 1, left) <= 0) return r;
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return r;  // a reset
    if (n == 0) {
      r.cleanEnd = true;
      return r;
    }
    r.bytes.append(buf, size_t(n));
  }
}

bool sendAll(int fd, const std::string& bytes) {
  size_t off = 0;
  while (off < bytes.size()) {
    ssize_t n = send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    off += size_t(n);
  }
  return true;
}

// A server with narrowed limits, started for one test.
struct LimitedServer {
  explicit LimitedServer(const QBServerLimits& limits) {
    QBServerSetLimitsForTesting(limits);
    started = startAt(path);
    QBServerSetLimitsForTesting(QBServerLimits{});
  }
  qbtest::TempDir dir;
  std::string path = dir.path + "/agent.sock";
  bool started = false;
};

// Idle clients hold a descriptor each, never a worker: commands of other
// clients keep being answered, by more idle ones than the pool has threads.
TEST_F(Server, IdleClientsHoldNoWorker) {
  std::vector<int> idle;
  for (int i = 0; i < 100; ++i) {
    int fd = connectTo(path);
    ASSERT_GE(fd, 0);
    idle.push_back(fd);
  }
  ASSERT_EQ(write(idle[0], "h", 1), 1);  // a slow writer among them
  EXPECT_EQ(qbtest::command(path, "history", 10)["ok"], true);
  ASSERT_EQ(write(idle[0], "istory\n", 7), 7);
  Received slow = receive(idle[0]);
  EXPECT_TRUE(slow.cleanEnd);
  EXPECT_EQ(json::parse(slow.bytes)["ok"], true);
  for (int fd : idle) close(fd);
}

// The reply always reaches the client: the input it still sends after the
// request is read and dropped, and the connection ends cleanly.
TEST_F(Server, InputAfterTheRequestIsDrainedNotReset) {
  struct Case {
    const char* name;
    std::string input;  // all written before anything is read, as a careless driver does
    std::string after;  // written once the reply has been read
    const char* error;  // part of the expected error; empty: the history reply
  };
  std::string lines;
  for (int i = 0; i < 20000; ++i) lines += "history\n";
  const Case cases[] = {
      {"over-long, still sending", std::string(QB_REQUEST_MAX + (4 << 20), 'x'), "", "request too long"},
      {"pipelined lines", lines, "", "unknown command"},
      {"one line, more after the reply", "history\n", std::string(1 << 20, 'y'), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int fd = connectTo(path);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(sendAll(fd, c.input));
    Received r = receive(fd);
    EXPECT_TRUE(sendAll(fd, c.after));
    close(fd);
    EXPECT_TRUE(r.cleanEnd);
    ASSERT_FALSE(r.bytes.empty());
    EXPECT_EQ(std::count(r.bytes.begin(), r.bytes.end(), '\n'), 1);
    json reply = json::parse(r.bytes);
    if (*c.error) {
      EXPECT_NE(reply["error"].get<std::string>().find(c.error), std::string::npos) << reply.dump();
    } else {
      EXPECT_EQ(reply["ok"], true) << reply.dump();
    }
  }
}

// "ping" and "tap" go to the main thread itself, which sends the reply. When
// the main thread does not come to them, a worker answers each within the one
// time limit for the main thread, counted from when the request arrived.
TEST_F(Server, PingWithAFrozenMainThreadAnswersWithinOneLimit) {
  json live;
  std::atomic<bool> answered{false};
  std::thread client([&] {
    live = qbtest::command(path, "ping", 10);
    answered = true;
  });
  EXPECT_TRUE(sim::runLoopUntil([&] { return answered.load(); }, 10));  // this is the main thread
  client.join();
  EXPECT_EQ(live["ok"], true) << live.dump();
  EXPECT_TRUE(live["display"].contains("width")) << live.dump();

  // Now this thread runs no loop while the clients wait.
  auto start = std::chrono::steady_clock::now();
  json tapped;
  double tapWaited = 0;
  std::thread tapper([&] {
    tapped = qbtest::command(path, "tap anything", 30);
    tapWaited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  });
  json frozen = qbtest::command(path, "ping", 30);
  double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  tapper.join();
  EXPECT_EQ(frozen["ok"], true) << frozen.dump();
  EXPECT_EQ(frozen["display"], json({{"ok", false}, {"error", "the main thread did not answer in 10 s"}}));
  EXPECT_EQ(tapped["ok"], false) << tapped.dump();
  EXPECT_EQ(tapped["error"], "the main thread did not answer in 10 s") << tapped.dump();
  // One limit, not one for the main thread and another for the worker.
  for (double w : {waited, tapWaited}) {
    EXPECT_GE(w, 9.5);
    EXPECT_LT(w, 12.0);
  }

  // What waited for the main thread runs once it is back, and ping answers from it again.
  answered = false;
  std::thread again([&] {
    live = qbtest::command(path, "ping", 10);
    answered = true;
  });
  EXPECT_TRUE(sim::runLoopUntil([&] { return answered.load(); }, 10));
  again.join();
  EXPECT_TRUE(live["display"].contains("width")) << live.dump();
}

// Draining is bounded: a client that never stops sending is closed.
TEST(ServerLimits, DrainingEnds) {
  QBServerLimits limits;
  limits.drainBytes = 1 << 20;
  limits.drainMs = 60000;
  LimitedServer server(limits);
  ASSERT_TRUE(server.started);
  int fd = connectTo(server.path);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(sendAll(fd, "history\n"));
  std::string reply;
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) reply.append(buf, size_t(n));  // ends: the agent shut its side
  EXPECT_EQ(json::parse(reply)["ok"], true);
  std::string chunk(65536, 'z');
  size_t sent = 0;
  while (sendAll(fd, chunk) && sent < (256u << 20)) sent += chunk.size();
  EXPECT_LT(sent, 256u << 20) << "the agent kept reading";
  close(fd);
}

// A full table makes room for a new client by ending the oldest request
// still arriving; one full of answered clients that keep their connection
// open refuses the newcomer with one line instead.
TEST(ServerLimits, AFullTableEndsTheOldestUnfinishedRequestFirst) {
  QBServerLimits limits;
  limits.connections = 4;
  limits.drainMs = 60000;
  LimitedServer server(limits);
  ASSERT_TRUE(server.started);
  int64_t busy = hook("socket_busy_refused"), roomed = hook("socket_oldest_closed");
  auto historyOk = [&] {
    json reply = qbtest::command(server.path, "history", 5);
    return reply.is_object() && reply.value("ok", false) == true;
  };

  // Idle clients, oldest first: each newcomer closes the oldest of them.
  std::vector<int> idle;
  for (int i = 0; i < 4; ++i) idle.push_back(connectTo(server.path));
  ASSERT_TRUE(sendAll(idle[3], "hist"));  // a slow writer, the youngest
  EXPECT_TRUE(qbtest::waitFor(historyOk, 10));
  Received ended = receive(idle[0]);
  EXPECT_TRUE(ended.cleanEnd);
  json closed = json::parse(ended.bytes, nullptr, false);
  EXPECT_EQ(closed.value("error", "").rfind("closed to make room: 4 connections were open", 0), 0u) << ended.bytes;
  EXPECT_GE(hook("socket_oldest_closed"), roomed + 1);
  ASSERT_TRUE(sendAll(idle[3], "ory\n"));  // the youngest was kept, and is answered
  EXPECT_EQ(json::parse(receive(idle[3]).bytes, nullptr, false).value("ok", false), true);
  for (int fd : idle) close(fd);

  // Answered clients that keep their connection open hold their places.
  std::vector<int> held;
  for (int i = 0; i < 4; ++i) {
    int fd = connectTo(server.path);
    ASSERT_TRUE(sendAll(fd, "history\n"));
    ASSERT_TRUE(receive(fd).cleanEnd);
    held.push_back(fd);
  }
  std::optional<json> refused;
  ASSERT_TRUE(qbtest::waitFor(
      [&] {
        int fd = connectTo(server.path);
        sendAll(fd, "history\n");
        Received r = receive(fd);
        close(fd);
        json reply = json::parse(r.bytes, nullptr, false);
        if (reply.is_object() && reply.value("ok", true) == false) refused = reply;
        return refused.has_value();
      },
      10));
  EXPECT_NE((*refused)["error"].get<std::string>().find("too many connections: 4 are open; nothing was run"),
            std::string::npos)
      << refused->dump();
  EXPECT_GE(hook("socket_busy_refused"), busy + 1);
  for (int fd : held) close(fd);
  EXPECT_TRUE(qbtest::waitFor(historyOk, 10));  // closed connections free their places
}

// A whole request has a deadline from its connection's start: a client that
// trickles a byte at a time is refused when it passes, not kept alive by each byte.
TEST(ServerLimits, ATricklingRequestMeetsItsDeadline) {
  QBServerLimits limits;
  limits.requestMs = 400;
  LimitedServer server(limits);
  ASSERT_TRUE(server.started);
  int fd = connectTo(server.path);
  std::atomic<bool> stop{false};
  std::thread trickle([&] {
    for (int i = 0; i < 100 && !stop; ++i) {
      if (!sendAll(fd, "h")) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });
  Received r = receive(fd);
  stop = true;
  trickle.join();
  close(fd);
  json reply = json::parse(r.bytes, nullptr, false);
  EXPECT_EQ(reply.value("error", ""),
            "no complete request arrived within 0.4 s; nothing was run; send one command line ending with a newline")
      << r.bytes;
}

// All unfinished requests together hold at most the bound: past it a large
// one is refused with one line, while short commands still run.
TEST(ServerLimits, UnfinishedRequestsTogetherHoldABoundedSize) {
  QBServerLimits limits;
  limits.heldBytes = 4 << 20;
  LimitedServer server(limits);
  ASSERT_TRUE(server.started);
  std::string chunk(1 << 20, 'x');
  std::vector<int> big;
  for (int i = 0; i < 3; ++i) {
    int fd = connectTo(server.path);
    ASSERT_TRUE(sendAll(fd, chunk));  // 3 MiB held, no newline yet
    big.push_back(fd);
  }
  int over = connectTo(server.path);
  sendAll(over, chunk);
  sendAll(over, chunk);
  Received r = receive(over);
  close(over);
  json reply = json::parse(r.bytes, nullptr, false);
  EXPECT_NE(reply.value("error", "").find("MiB of unfinished requests already; nothing was run"), std::string::npos)
      << r.bytes.substr(0, 200);
  EXPECT_EQ(qbtest::command(server.path, "history", 5).value("ok", false), true);
  for (int fd : big) close(fd);
}

TEST(ServerLimits, ARequestThatNeverEndsIsRefused) {
  QBServerLimits limits;
  limits.idleMs = 200;
  LimitedServer server(limits);
  ASSERT_TRUE(server.started);
  int fd = connectTo(server.path);
  ASSERT_TRUE(sendAll(fd, "hist"));
  Received r = receive(fd);
  close(fd);
  EXPECT_TRUE(r.cleanEnd);
  json reply = json::parse(r.bytes);
  EXPECT_EQ(reply["ok"], false);
  EXPECT_EQ(reply["error"],
            "no complete request arrived within 0.2 s; nothing was run; send one command line ending with a newline");
}

// The socket's mode keeps other users out; should it be loosened, the peer
// check still answers them with one refusal and runs nothing.
TEST_F(Server, APeerOfAnotherUserGetsOneRefusal) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  ASSERT_EQ(chmod(dir.path.c_str(), 0755), 0);
  ASSERT_EQ(chmod(path.c_str(), 0666), 0);
  int64_t refusedBefore = hook("socket_peer_refused");
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Only system calls here: the parent has other threads.
    close(out[0]);
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size());
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) _exit(4);
    if (write(fd, "history\n", 8) != 8) _exit(5);
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0)
      if (write(out[1], buf, size_t(n)) != n) _exit(6);
    _exit(n == 0 ? 0 : 7);  // 7: a reset instead of an end
  }
  close(out[1]);
  std::string got = readAll(out[0]);
  close(out[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  ASSERT_EQ(std::count(got.begin(), got.end(), '\n'), 1) << got;
  json reply = json::parse(got);
  EXPECT_EQ(reply["ok"], false);
  EXPECT_FALSE(reply.contains("history"));
  EXPECT_EQ(reply["error"], "refused: this agent answers only the user " + std::to_string(geteuid()) +
                                " its app runs as, and the peer runs as user 65534; nothing was run");
  EXPECT_EQ(hook("socket_peer_refused"), refusedBefore + 1);
  EXPECT_EQ(qbtest::command(path, "history")["ok"], true);  // the owner still gets in
}

// Accept failures: transient ones are retried, anything else ends the loop
// and says so in the counters.
TEST(ServerAccept, TransientErrorsAreRetried) {
  std::atomic<int> calls{0};
  QBServerSetAcceptForTesting([&](int listenFd) {
    int n = calls++;
    if (n < 4) {
      errno = (n % 2) ? EMFILE : ECONNABORTED;
      return -1;
    }
    return accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
  });
  qbtest::TempDir dir;
  std::string path = dir.path + "/agent.sock";
  ASSERT_TRUE(startAt(path));
  EXPECT_EQ(qbtest::command(path, "history", 10)["ok"], true);
  EXPECT_GE(calls.load(), 5);
  QBServerSetAcceptForTesting(nullptr);
}

TEST(ServerAccept, FatalErrorEndsTheLoopAndIsCounted) {
  int64_t stopped = hook("socket_accept_stopped");
  QBServerSetAcceptForTesting([](int) {
    errno = EBADF;
    return -1;
  });
  qbtest::TempDir dir;
  std::string path = dir.path + "/agent.sock";
  ASSERT_TRUE(startAt(path));
  int fd = connectTo(path);  // accept is tried once a client waits
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(qbtest::waitFor([&] { return hook("socket_accept_stopped") == stopped + 1; }, 5));
  close(fd);
  QBServerSetAcceptForTesting(nullptr);
}

TEST(RequestText, TrimsNewlinesOnly) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"ping\n", "ping"},       {"ping\r\n", "ping"},   {"\r\rping\r", "ping"},
      {"ping\x0b\x0c", "ping"}, {"\xc2\x85ping", "ping"}, {"pi\nng", "pi\nng"},
      {"\tping\t", "\tping\t"}, {"\xc3\x28", ""},        {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(QBRequestText(c.in), c.out);
  }
}

TEST(Activity, ResignAndBecomeActive) {
  sim::becomeActive();
  int32_t before = QBResigned();
  sim::resignActive();
  EXPECT_FALSE(QBActive());
  sim::becomeActive();
  EXPECT_TRUE(QBActive());
  EXPECT_EQ(QBResigned(), before + 1);
}

TEST(Activity, ContentSizeWords) {
  EXPECT_EQ(QBContentSizeWord(std::string("UICTContentSizeCategoryL")), "large");
  EXPECT_EQ(QBContentSizeWord(std::string("UICTContentSizeCategoryAccessibilityXXXL")), "accessibility-xxxl");
  EXPECT_EQ(QBContentSizeWord(std::string("UICTContentSizeCategoryXS")), "xs");
  EXPECT_EQ(QBContentSizeWord(std::string("SomethingNew")), "SomethingNew");
  EXPECT_EQ(QBContentSizeWord(std::nullopt), "unknown");
  sim::setPreferredContentSizeCategory("UICTContentSizeCategoryAccessibilityXXXL");
  EXPECT_EQ(QBContentSize(), "accessibility-xxxl");
  sim::setPreferredContentSizeCategory("UICTContentSizeCategoryL");
}

}  // namespace
