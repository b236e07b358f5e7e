// The command server in this process: its own socket per test, the real
// accept thread and worker pool.
#include <gtest/gtest.h>
#include <sys/socket.h>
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
  EXPECT_TRUE(qbtest::waitFor([&] { return hook("socket_accept_stopped") == stopped + 1; }, 5));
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
