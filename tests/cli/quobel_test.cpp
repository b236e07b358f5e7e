// End-to-end checks of the quobel CLI: it runs as a child process against a fake agent served from this
// process, and launches and stops small shell-script apps.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli/cli_support.h"
#include "support/agent_process.h"

// Checks what a caller of quobel can observe: exit status, exact stdout and stderr, the request
// line that reaches the socket, and the processes and files that launch and stop leave behind.
// FakeAgent answers on a thread of its own and records each request it reads, so a test can
// compare what was sent with what was printed. QuobelCli gives a test its directory and socket
// path. QuobelLaunch adds real child processes, which it must reap and, at the end, kill. In the
// launch tests the fake agent may come up only after launch has recorded its pid, because launch
// refuses a socket that already answers.
extern char** environ;

namespace {

using qbtest::TempDir;
using qbtest::waitFor;

using namespace qbcli;  // the CLI runner and file helpers

// libc is loaded into every process anyway, so preloading it stands in for the agent without changing
// what the app does.
std::string harmlessPreload() {
  // dladdr maps the address of a libc function back to the file it was loaded from, so the path
  // fits the machine the test runs on. The fixed path serves only when that lookup fails.
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&getpid), &info) == 0 || !info.dli_fname) return "/lib/x86_64-linux-gnu/libc.so.6";
  return info.dli_fname;
}

// Stands in for the agent's server: one connection at a time, one request line each, answered by the
// handler. A handler result of none keeps the connection open without a reply until the client leaves.
class FakeAgent {
 public:
  using Handler = std::function<std::optional<std::string>(const std::string& request)>;

  // replyBeforeReading: answer and close at once, leaving the request unread, as an agent that refuses
  // an oversized request does.
  FakeAgent(std::string path, Handler handler, bool replyBeforeReading = false)
      : path_(std::move(path)), handler_(std::move(handler)), replyBeforeReading_(replyBeforeReading) {
    // The socket is bound and listening before the constructor returns, so a quobel started right
    // afterwards can connect even if the thread has not run yet; its connection waits in the
    // backlog.
    listen_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // addr starts out zeroed, so copying at most one byte less than the array holds leaves a
    // terminating NUL.
    std::strncpy(addr.sun_path, path_.c_str(), sizeof addr.sun_path - 1);
    // bind fails with "Address already in use" when the file exists, even if nobody listens on it.
    unlink(path_.c_str());
    bool bound = bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && listen(listen_, 32) == 0;
    EXPECT_TRUE(bound) << path_ << ": " << std::strerror(errno);
    EXPECT_EQ(pipe2(stop_, O_CLOEXEC), 0);
    // The thread starts last, once the socket and the pipe exist. It is assigned in the body
    // rather than in the initializer list, because mutex_ and requests_ are declared after thread_
    // and must be constructed before serve() uses them.
    thread_ = std::thread([this] { serve(); });
  }

  // The byte written here is never read, so the pipe stays readable and every later readable()
  // returns false. That ends a wait inside handle() as well as the one in serve().
  ~FakeAgent() {
    char c = 0;
    (void)!write(stop_[1], &c, 1);
    // The join comes before the closes: the thread polls these descriptors until it ends, and a
    // closed number could be reused for something else.
    thread_.join();
    close(listen_);
    close(stop_[0]);
    close(stop_[1]);
    unlink(path_.c_str());
  }

  // Returns a copy made under the lock, since the serving thread may append while the test
  // compares.
  std::vector<std::string> requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }

 private:
  // Waits for fd to be readable; false when stopping.
  bool readable(int fd) {
    // The stop pipe is watched beside fd, so no wait here can outlast the destructor. A hang-up on
    // fd also wakes poll and counts as readable; the read that follows then reports the end.
    pollfd fds[2] = {{fd, POLLIN, 0}, {stop_[0], POLLIN, 0}};
    while (poll(fds, 2, -1) < 0)
      if (errno != EINTR) return false;
    // Stopping wins when both descriptors are ready, so a client that keeps sending cannot hold up
    // the destructor.
    return !(fds[1].revents & POLLIN);
  }

  // Handles a connection to its end before accepting the next. A client that is kept waiting
  // without a reply therefore holds back those queued behind it.
  void serve() {
    while (readable(listen_)) {
      int conn = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
      if (conn < 0) continue;
      handle(conn);
      close(conn);
    }
  }

  void handle(int conn) {
    // In this mode the handler gets an empty request and nothing is added to requests_, so a test
    // cannot check here what was sent.
    if (replyBeforeReading_) {
      std::string reply = handler_("").value_or("");
      send(conn, reply.data(), reply.size(), MSG_NOSIGNAL);
      return;
    }
    std::string request;
    char buf[16384];
    // A request may arrive in many pieces, so reading goes on until a newline shows up, the client
    // closes or the agent stops. Whatever has arrived by then is treated as the request.
    while (request.find('\n') == std::string::npos && readable(conn)) {
      ssize_t n = read(conn, buf, sizeof buf);
      if (n <= 0) break;
      request.append(buf, size_t(n));
    }
    // Takes off only the line's terminator: "ping\n" is recorded as "ping", and a lone "\n" as the
    // empty string.
    if (!request.empty() && request.back() == '\n') request.pop_back();
    {
      // The request is recorded before the reply goes out, so a client that has its reply can rely
      // on requests() holding its request. The lock is released before the handler runs, so a slow
      // handler does not block requests().
      std::lock_guard<std::mutex> lock(mutex_);
      requests_.push_back(request);
    }
    std::optional<std::string> reply = handler_(request);
    // No reply differs from an empty one. None waits here until the client closes or the agent
    // stops, for testing timeouts; an empty string skips the send loop below and closes at once,
    // for testing a connection closed without a reply.
    if (!reply) {
      while (readable(conn) && read(conn, buf, sizeof buf) > 0) {
      }
      return;
    }
    size_t sent = 0;
    // send may take only part of the reply, so sent marks where to go on. MSG_NOSIGNAL turns a
    // client that has left into an error return; otherwise SIGPIPE would end the whole test
    // process.
    while (sent < reply->size()) {
      ssize_t n = send(conn, reply->data() + sent, reply->size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += size_t(n);
    }
  }

  std::string path_;
  Handler handler_;
  bool replyBeforeReading_;
  int listen_ = -1;
  // The read end, stop_[0], is polled by the serving thread; the write end, stop_[1], is used by
  // the destructor alone.
  int stop_[2] = {-1, -1};
  std::thread thread_;
  // Guards requests_, which the serving thread and the test share. It is mutable so that the const
  // requests() can lock it.
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
};

// The reply is captured by value because the handler outlives this call and runs later on the
// agent's thread.
FakeAgent::Handler always(std::string reply) {
  return [reply](const std::string&) { return reply; };
}

class QuobelCli : public ::testing::Test {
 protected:
  // dir must stay declared before socket, whose initializer reads dir.path.
  TempDir dir;
  std::string socket = dir.path + "/agent.sock";
};

// The status depends on the top level of the reply alone: 1 for an "error" key or for "ok" being
// false, 0 for other JSON, and 2 when there is no single JSON value to judge.
TEST_F(QuobelCli, ExitStatusFollowsTheReplyAndCompactRepliesPrintAsReceived) {
  struct Case {
    const char* name;
    std::string reply;  // what the agent sends
    int code;
    std::string out;
    std::string err;  // a part of stderr; empty: stderr must be empty
  };
  // An "error" key outweighs "ok": true, while either key nested deeper changes nothing. Text that
  // is not JSON is still printed, so the caller can see what came back. A reply without a final
  // newline gets one.
  const Case cases[] = {
      {"ok true", "{\"ok\": true, \"pid\": 7}\n", 0, "{\"ok\": true, \"pid\": 7}\n", ""},
      {"refusal", "{\"ok\":false,\"error\":\"covered: x\",\"ms\":1.5}\n", 1, "{\"ok\":false,\"error\":\"covered: x\",\"ms\":1.5}\n", ""},
      {"no ok key", "{\"error\":\"unknown command\",\"ms\":0.02}\n", 1, "{\"error\":\"unknown command\",\"ms\":0.02}\n", ""},
      {"an error beside another flag", "{\"saved\":false,\"error\":\"cannot write\"}\n", 1,
       "{\"saved\":false,\"error\":\"cannot write\"}\n", ""},
      {"an error beside ok true", "{\"ok\":true,\"error\":\"x\"}\n", 1, "{\"ok\":true,\"error\":\"x\"}\n", ""},
      {"error only nested", "{\"ok\":true,\"log\":{\"error\":\"x\"}}\n", 0, "{\"ok\":true,\"log\":{\"error\":\"x\"}}\n", ""},
      {"ok that is not a boolean", "{\"ok\":0}\n", 0, "{\"ok\":0}\n", ""},
      {"ok false only nested", "{\"ok\":true,\"inner\":{\"ok\":false}}\n", 0, "{\"ok\":true,\"inner\":{\"ok\":false}}\n", ""},
      {"a list", "[1,2]\n", 0, "[1,2]\n", ""},
      {"no final newline", "{\"ok\":false}", 1, "{\"ok\":false}\n", ""},
      {"not JSON", "it broke\n", 2, "it broke\n", "quobel: the reply from " + socket + " is not JSON\n"},
      {"two objects", "{\"ok\":true}\n{\"ok\":true}\n", 2, "{\"ok\":true}\n{\"ok\":true}\n", "is not JSON"},
      {"closed without a reply", "", 2, "", "quobel: " + socket + " closed the connection without a reply\n"},
  };
  // The handler reads reply on the agent's thread while the loop below sets it, hence the mutex.
  // Both are declared before agent, so they are destroyed only after its thread has been joined.
  std::string reply;
  std::mutex mutex;
  FakeAgent agent(socket, [&](const std::string&) {
    std::lock_guard<std::mutex> lock(mutex);
    return std::optional<std::string>(reply);
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard<std::mutex> lock(mutex);
      reply = c.reply;
    }
    Outcome run = runQuobel({"--socket", socket, "ping"});
    EXPECT_EQ(run.code, c.code);
    EXPECT_EQ(run.out, c.out);
    if (c.err.empty()) {
      EXPECT_EQ(run.err, "");
    } else {
      EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
    }
  }
  // Exactly one request per case, which also shows that quobel does not send again after a reply
  // it cannot use.
  EXPECT_EQ(agent.requests(), std::vector<std::string>(std::size(cases), "ping"));
}

TEST_F(QuobelCli, WordsAreJoinedWithSingleBlanksIntoOneLine) {
  struct Case {
    std::vector<std::string> args;
    std::string sent;
  };
  // Blanks inside an argument survive, because arguments are joined and never split. "--" lets a
  // word be sent that would otherwise be an option, such as -5, or one of quobel's own
  // subcommands, such as stop. An empty argument is still a command, sent as an empty line, unlike
  // no argument at all, which is a usage error.
  const Case cases[] = {
      {{"--socket", socket, "tap", "@Home", "login"}, "tap @Home login"},
      {{"--socket=" + socket, "type", "two  blanks", "kept"}, "type two  blanks kept"},
      {{"--socket", socket, "scroll", "--pretty"}, "scroll --pretty"},  // options end at the command
      {{"--socket", socket, "--", "-5", "launch"}, "-5 launch"},
      {{"--socket", socket, "--", "stop"}, "stop"},
      {{"--socket", socket, "--", "mcp", "--", "x"}, "mcp -- x"},
      {{"--socket", socket, "--", "wait-ready"}, "wait-ready"},
      {{"--socket", socket, ""}, ""},
  };
  FakeAgent agent(socket, always("{\"ok\":true}\n"));
  std::vector<std::string> expected;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sent);
    Outcome run = runQuobel(c.args);
    EXPECT_EQ(run.code, 0) << run.err;
    // Collected in the order of the runs, so the final comparison checks order and number as well
    // as text.
    expected.push_back(c.sent);
  }
  EXPECT_EQ(agent.requests(), expected);
}

TEST_F(QuobelCli, PrettyIndentsKeepingKeyOrderAndExactNumbers) {
  // The values are picked to show a lossy round trip. A map sorted by key would print "a" before
  // "z". 9007199254740993 is 2^53 + 1, which a double rounds to 9007199254740992. The two bytes of
  // "s" are one UTF-8 character that must not turn into an escape.
  FakeAgent agent(socket, always("{\"z\":1,\"a\":{\"b\":[1,2.5]},\"n\":12.34,\"big\":9007199254740993,"
                                 "\"s\":\"\xc3\xa9\",\"ok\":false}\n"));
  Outcome run = runQuobel({"--pretty", "--socket", socket, "measure"});
  // The status comes from "ok": false in the reply; indenting does not affect it.
  EXPECT_EQ(run.code, 1);
  EXPECT_EQ(run.out,
            "{\n"
            "  \"z\": 1,\n"
            "  \"a\": {\n"
            "    \"b\": [\n"
            "      1,\n"
            "      2.5\n"
            "    ]\n"
            "  },\n"
            "  \"n\": 12.34,\n"
            "  \"big\": 9007199254740993,\n"
            "  \"s\": \"\xc3\xa9\",\n"
            "  \"ok\": false\n"
            "}\n");
  EXPECT_EQ(run.err, "");
}

TEST_F(QuobelCli, NoAgentGivesExitTwoNamingTheSocket) {
  // A socket file nobody listens on, as an app that died leaves behind.
  const std::string stale = dir.path + "/stale.sock";
  // The leading :: is needed because the fixture's member named socket hides the function.
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, stale.c_str(), sizeof addr.sun_path - 1);
  // bind creates the file, and without a listen every connect to it is refused. Closing the
  // descriptor leaves the file in place.
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  close(fd);

  // A Unix socket address on Linux holds 108 bytes of path, so these 120 characters cannot fit
  // whatever the directory is called. The path must be reported as too long rather than cut to a
  // different one.
  const std::string tooLong = dir.path + "/" + std::string(120, 'x');
  struct Case {
    std::string path;
    std::string err;
  };
  const Case cases[] = {
      {dir.path + "/missing.sock", "quobel: cannot connect to " + dir.path + "/missing.sock: No such file or directory\n"},
      {stale, "quobel: cannot connect to " + stale + ": Connection refused\n"},
      {tooLong, "quobel: cannot connect to " + tooLong + ": File name too long\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    Outcome run = runQuobel({"--socket", c.path, "ping"});
    EXPECT_EQ(run.code, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, c.err);
  }
}

TEST_F(QuobelCli, AgentThatDoesNotAnswerInTimeGivesExitTwo) {
  // The request is read and recorded but never answered, so the timeout covers waiting for the
  // reply and not just connecting.
  FakeAgent agent(socket, [](const std::string&) { return std::nullopt; });
  Outcome run = runQuobel({"--socket", socket, "--timeout", "0.3", "settle"});
  EXPECT_EQ(run.code, 2);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "quobel: no reply from " + socket + " within 0.3 s\n");
  EXPECT_EQ(agent.requests(), std::vector<std::string>{"settle"});
}

TEST_F(QuobelCli, ReplyIsReadWhenTheAgentClosesBeforeReadingALongRequest) {
  FakeAgent agent(socket, always("{\"ok\":false,\"error\":\"the request is too long\"}\n"), true);
  // Well past the socket's buffer, so that sending runs into the closed connection. One argument may
  // hold at most 128 KiB, hence many words.
  std::vector<std::string> args = {"--socket", socket, "type"};
  // Sixteen words of 100,000 bytes with "type" and the blanks between make a line of 1,600,020
  // bytes.
  args.insert(args.end(), 16, std::string(100000, 'a'));
  Outcome run = runQuobel(args);
  // Status 1 is the verdict of the reply. A quobel that gave up when sending failed would exit
  // with 2 and lose the agent's explanation.
  EXPECT_EQ(run.code, 1) << run.err;
  EXPECT_EQ(run.out, "{\"ok\":false,\"error\":\"the request is too long\"}\n");
}

TEST_F(QuobelCli, SocketDefaultsToTheEnvironment) {
  const std::string runtime = dir.path + "/runtime";
  ASSERT_EQ(mkdir(runtime.c_str(), 0700), 0);
  ASSERT_EQ(mkdir((runtime + "/quobel").c_str(), 0700), 0);
  // Both agents are up in every case and answer differently, so the output tells which socket was
  // chosen.
  FakeAgent named(socket, always("{\"ok\":true,\"from\":\"named\"}\n"));
  FakeAgent xdg(runtime + "/quobel/agent.sock", always("{\"ok\":true,\"from\":\"xdg\"}\n"));
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    std::string out;
  };
  // QUOBEL_AGENT_SOCKET wins over XDG_RUNTIME_DIR, and set but empty it counts as not set.
  const Case cases[] = {
      {"QUOBEL_AGENT_SOCKET", {{"QUOBEL_AGENT_SOCKET", socket}}, "{\"ok\":true,\"from\":\"named\"}\n"},
      {"XDG_RUNTIME_DIR", {{"XDG_RUNTIME_DIR", runtime}}, "{\"ok\":true,\"from\":\"xdg\"}\n"},
      {"both", {{"QUOBEL_AGENT_SOCKET", socket}, {"XDG_RUNTIME_DIR", runtime}}, "{\"ok\":true,\"from\":\"named\"}\n"},
      {"empty QUOBEL_AGENT_SOCKET", {{"QUOBEL_AGENT_SOCKET", ""}, {"XDG_RUNTIME_DIR", runtime}}, "{\"ok\":true,\"from\":\"xdg\"}\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome run = runQuobel({"ping"}, c.env);
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.out, c.out);
  }
  // With neither variable the shared fallback is used; the help names it rather than this test probing
  // a socket that a developer's own app might be listening on.
  Outcome help = runQuobel({"--help"});
  // The fallback path contains the user id, so it has to be built here rather than written out.
  const std::string fallback = "/tmp/quobel-" + std::to_string(getuid()) + "/agent.sock";
  EXPECT_NE(help.out.find("(here: " + fallback + ")"), std::string::npos) << help.out;
}

TEST_F(QuobelCli, UsageErrorsExitTwoAndSendNothing) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // Each err is a part of stderr, often just the words that tell the case apart. A host name is
  // turned down even with --allow-remote, and nan is no positive number although C's number
  // parsing accepts it.
  const Case cases[] = {
      {{}, "quobel: no command given\nusage: quobel "},
      {{"--bogus", "ping"}, "quobel: unknown option '--bogus'\nTry 'quobel --help'"},
      {{"-x", "ping"}, "quobel: unknown option '-x'"},
      {{"--timeout", "soon", "ping"}, "quobel: --timeout needs a positive number of seconds, not 'soon'"},
      {{"--timeout", "0", "ping"}, "not '0'"},
      {{"--timeout"}, "quobel: option '--timeout' needs a value"},
      {{"--pretty=yes", "ping"}, "quobel: option '--pretty' takes no value"},
      {{"--pretty", "launch", "--", "true"}, "quobel: --pretty and --timeout do not apply to launch"},
      {{"type", "two\nlines"}, "quobel: the command must be one line"},
      {{"launch"}, "quobel launch: no APP given\nTry 'quobel launch --help'"},
      {{"launch", "--frobnicate", "--", "true"}, "quobel launch: unknown option '--frobnicate'"},
      {{"launch", "--env", "NOVALUE", "--", "true"}, "quobel launch: --env needs KEY=VALUE, not 'NOVALUE'"},
      {{"launch", "--env", "=x", "--", "true"}, "--env needs KEY=VALUE"},
      {{"launch", "--wait", "-1", "--", "true"}, "quobel launch: --wait needs a positive number"},
      {{"stop", "now"}, "quobel stop: unexpected argument 'now'"},
      {{"stop", "--wait", "nan"}, "quobel stop: --wait needs a positive number"},
      {{"webdriver", "--port", "http"}, "quobel: --port takes 0 to 65535, not 'http'"},
      {{"webdriver", "--port", "70000"}, "quobel: --port takes 0 to 65535"},
      {{"webdriver", "--host", "0.0.0.0"}, "quobel webdriver: 0.0.0.0 is not a loopback address"},
      {{"webdriver", "--host", "example.com", "--allow-remote"}, "--host takes an IP address or localhost"},
      {{"webdriver", "--base-path", "wd"}, "--base-path must begin with '/'"},
      {{"webdriver", "extra"}, "quobel: webdriver takes no argument 'extra'"},
  };
  // The agent listens and the environment names its socket, so a command line wrongly accepted
  // would show up in requests().
  FakeAgent agent(socket, always("{\"ok\":true}\n"));
  for (const Case& c : cases) {
    std::string name;
    // Brackets around each argument keep an empty one, or one with blanks or a newline,
    // recognizable in the trace.
    for (const auto& a : c.args) name += "[" + a + "]";
    SCOPED_TRACE(name);
    Outcome run = runQuobel(c.args, {{"QUOBEL_AGENT_SOCKET", socket}});
    EXPECT_EQ(run.code, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
  }
  EXPECT_TRUE(agent.requests().empty());
  // launch writes this file when it starts an app, so its absence shows that the launch cases
  // stopped at their arguments.
  EXPECT_FALSE(exists(socket + ".pid"));
}

TEST_F(QuobelCli, HelpGoesToStdoutWithExitZero) {
  struct Case {
    std::vector<std::string> args;
    std::string usage;
    std::string option;
  };
  // Help wins over a command or an app that follows it: neither "ping" nor "true" is run, and the
  // socket "x" need not exist.
  const Case cases[] = {
      {{"--help"}, "usage: quobel [--socket PATH] [--pretty] [--timeout S] COMMAND...\n", "--timeout S"},
      {{"-h"}, "usage: quobel [--socket PATH]", "--pretty"},
      // The agent's commands, a line each with its arguments.
      {{"--help"}, "usage: quobel [--socket PATH]", "\ncommands:\n  ping "},
      {{"--help"}, "usage: quobel [--socket PATH]", "\n  waitroute <text> [<limit-ms>]  waits until"},
      {{"--socket", "x", "--help", "ping"}, "usage: quobel [--socket PATH]", "--pretty"},
      {{"launch", "--help"}, "usage: quobel launch [--socket PATH] [--home DIR] [--env K=V]...", "--agent LIB"},
      {{"launch", "-h", "--", "true"}, "usage: quobel launch", "--wait S"},
      {{"stop", "--help"}, "usage: quobel stop [--socket PATH] [--wait S]\n", "SIGKILL"},
      {{"webdriver", "--help"}, "usage: quobel webdriver [--host ADDRESS] [--port N]", "http://127.0.0.1:4723"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.usage);
    Outcome run = runQuobel(c.args);
    EXPECT_EQ(run.code, 0);
    // rfind with position 0 can match only at the start, so this asks whether the output begins
    // with the usage line.
    EXPECT_EQ(run.out.rfind(c.usage, 0), 0u) << run.out;
    EXPECT_NE(run.out.find(c.option), std::string::npos);
    EXPECT_NE(run.out.find("\nexit status:\n"), std::string::npos);
    EXPECT_EQ(run.err, "");
  }
}

// Launched apps outlive quobel; as the subreaper this process inherits them, can reap them and read how
// they ended. Each started process group is killed at the end of the test whatever happened.
class QuobelLaunch : public QuobelCli {
 protected:
  // This has to be in place before an app is orphaned, because the kernel picks the new parent at
  // the moment quobel exits.
  void SetUp() override { ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0); }
  void TearDown() override {
    // The negative pid addresses a process group, which works because each app leads a group of
    // its own. A pid that has been reaped must already be off the list, since its number may by
    // then belong to someone else; reap() sees to that.
    for (pid_t pid : started) {
      kill(-pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }

  // The file needs no execute permission, as the tests pass its path to /bin/sh.
  std::string script(const std::string& name, const std::string& body) {
    std::string path = dir.path + "/" + name;
    writeFile(path, body);
    return path;
  }

  // The wait status of our child pid once it has ended, or none after 10 s.
  std::optional<int> reap(pid_t pid) {
    int status = 0;
    // waitpid gives -1 while pid is not, or not yet, a child of this process. That counts as not
    // done, so an orphan about to be re-parented here is waited for too.
    bool done = waitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; }, 10);
    if (done) std::erase(started, pid);
    return done ? std::optional<int>(status) : std::nullopt;
  }

  // Starts sh -c body in a session of its own, as launch does, and records its pid at socket.pid.
  pid_t startApp(const std::string& body) {
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // A new session makes pid the id of its process group as well, so a signal to -pid reaches
    // whatever the shell starts.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    std::string sh = "/bin/sh", dashC = "-c", text = body;
    char* argv[] = {sh.data(), dashC.data(), text.data(), nullptr};
    pid_t pid = -1;
    EXPECT_EQ(posix_spawn(&pid, "/bin/sh", nullptr, &attr, argv, environ), 0);
    posix_spawnattr_destroy(&attr);
    started.push_back(pid);
    // Writes the form stop expects: the pid, a blank, the start time and a newline, such as "4711
    // 98765". The start time can be read even if the app has already ended, because an unreaped
    // child keeps its /proc entry.
    writeFile(socket + ".pid", std::to_string(pid) + " " + startOf(pid) + "\n");
    return pid;
  }

  // The pid that launch recorded, or 0.
  pid_t recordedPid() const { return std::atoi(readFile(socket + ".pid").c_str()); }

  // Runs quobel launch while a fake agent with handler comes up at the socket once the app has been
  // started, as the agent inside it would.
  Outcome launchWithAgent(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
                          std::optional<FakeAgent>& agent, FakeAgent::Handler handler) {
    // The agent is built in the caller's optional, so it goes on answering after this function
    // returns. The thread is joined first, so the caller never sees it half made.
    std::thread appear([&] {
      if (waitFor([&] { return recordedPid() > 0; }, 20)) agent.emplace(socket, handler);
    });
    Outcome run = runQuobel(args, env);
    appear.join();
    return run;
  }

  // Answers "ping" with the pid launch recorded.
  FakeAgent::Handler pingAnswer() {
    // The pid is read anew for each request, because the handler is created before launch has
    // recorded one. It has to match: launch does not accept an answer that names another process
    // as its app's.
    return [this](const std::string& request) -> std::optional<std::string> {
      if (request != "ping") return "{\"error\":\"unknown command\"}\n";
      return "{\"ok\":true,\"pid\":" + std::to_string(recordedPid()) + "}\n";
    };
  }

  // Pids of children not yet reaped; TearDown kills and waits for each.
  std::vector<pid_t> started;
  const std::string preload = harmlessPreload();
};

std::map<std::string, std::string> readEnvFile(const std::string& path) {
  std::map<std::string, std::string> env;
  std::istringstream in(readFile(path));
  // Splits at the first "=", so "QB_MARK=a=b" gives the key QB_MARK and the value "a=b". Lines
  // without "=" are skipped.
  for (std::string line; std::getline(in, line);)
    if (auto eq = line.find('='); eq != std::string::npos) env[line.substr(0, eq)] = line.substr(eq + 1);
  return env;
}

TEST_F(QuobelLaunch, LaunchStartsTheAppWithItsEnvironmentAndStopEndsIt) {
  const std::string home = dir.path + "/home";
  const std::string envFile = dir.path + "/env.txt";
  // The environment is written to a side file and then renamed, so once envFile exists it is
  // complete. exec lets sleep take over the shell's pid, so the recorded pid is the process that
  // the signal ends.
  const std::string app = script("app.sh", "env > \"$1.part\" && mv \"$1.part\" \"$1\"\necho started >&2\nexec sleep 300\n");

  std::optional<FakeAgent> agent;
  Outcome run = launchWithAgent({"launch", "--socket", socket, "--home", home, "--env", "QB_MARK=a=b", "--env",
                                 "QB_OTHER=1", "--agent", preload, "--", "/bin/sh", app, envFile},
                                {}, agent, pingAnswer());
  ASSERT_EQ(run.code, 0) << run.err;
  const std::string pidText = readFile(socket + ".pid");
  const pid_t pid = std::atoi(pidText.c_str());
  // This must hold before pid joins started: atoi gives 0 for an unreadable file, and TearDown's
  // kill with 0 or -1 would hit this process's own group or every process it may signal.
  ASSERT_GT(pid, 1);
  started.push_back(pid);
  EXPECT_EQ(pidText, std::to_string(pid) + " " + startOf(pid) + "\n");
  for (const std::string& file : {socket + ".pid", socket + ".log"}) {
    struct stat st {};
    // lstat does not follow links, so a symbolic link in place of either file would fail the
    // S_ISREG check.
    ASSERT_EQ(lstat(file.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u) << file;
  }
  EXPECT_EQ(run.out, "socket " + socket + "\npid " + std::to_string(pid) + "\nhome " + home + "\n");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(getsid(pid), pid) << "the app leads a session of its own";

  // The fake agent answers on its own, not from within the script, so launch may return before the
  // script has written anything. The log below is waited for likewise.
  ASSERT_TRUE(waitFor([&] { return exists(envFile); }, 10));
  auto env = readEnvFile(envFile);
  EXPECT_EQ(env["LD_PRELOAD"], preload);
  EXPECT_EQ(env["QUOBEL_AGENT_SOCKET"], socket);
  EXPECT_EQ(env["QUOBEL_SIM_HOME"], home);
  EXPECT_EQ(env["QB_MARK"], "a=b");
  EXPECT_EQ(env["QB_OTHER"], "1");
  EXPECT_TRUE(waitFor([&] { return readFile(socket + ".log") == "started\n"; }, 10)) << readFile(socket + ".log");

  // A second launch at the same socket would lose track of the first app.
  Outcome again = runQuobel({"launch", "--socket", socket, "--agent", preload, "--", "/bin/sh", app, envFile});
  EXPECT_EQ(again.code, 2);
  EXPECT_NE(again.err.find("still runs at " + socket + " (pid " + std::to_string(pid) + ")"), std::string::npos)
      << again.err;
  // The refused launch must leave the record of the first app as it was, or the stop below could
  // not find it.
  EXPECT_EQ(readFile(socket + ".pid"), pidText);

  Outcome stop = runQuobel({"stop", "--socket", socket});
  EXPECT_EQ(stop.code, 0) << stop.err;
  EXPECT_EQ(stop.out, "stopped " + std::to_string(pid) + "\n");
  EXPECT_FALSE(exists(socket + ".pid"));
  // stop is not the app's parent and cannot collect its status; the app stays a zombie until this
  // call reads how it ended.
  auto status = reap(pid);
  ASSERT_TRUE(status);
  EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGTERM) << *status;

  Outcome stopAgain = runQuobel({"stop", "--socket", socket});
  EXPECT_EQ(stopAgain.code, 2);
  EXPECT_EQ(stopAgain.err, "quobel: nothing is running at " + socket + " (no " + socket + ".pid)\n");
}

TEST_F(QuobelLaunch, LaunchMakesAFreshHomeAndUsesTheDefaultAgentVariable) {
  const std::string envFile = dir.path + "/env.txt";
  const std::string app = script("app.sh", "env > \"$1.part\" && mv \"$1.part\" \"$1\"\nexec sleep 300\n");
  std::optional<FakeAgent> agent;
  // No --socket, --home or --agent: the first and last come from the environment, and launch makes
  // the home.
  Outcome run = launchWithAgent({"launch", "--", "/bin/sh", app, envFile},
                                {{"QUOBEL_AGENT_SOCKET", socket}, {"QUOBEL_AGENT_LIB", preload}}, agent, pingAnswer());
  ASSERT_EQ(run.code, 0) << run.err;
  started.push_back(recordedPid());
  const std::string prefix = "socket " + socket + "\npid " + std::to_string(started.back()) + "\nhome /tmp/quobel-home-";
  ASSERT_EQ(run.out.rfind(prefix, 0), 0u) << run.out;
  // Takes the text after "home " without the final newline. For a last line of "home /tmp/x\n", 12
  // characters, that is 12 - 6 = 6 characters: "/tmp/x".
  const std::string home = run.out.substr(run.out.rfind("home ") + 5, run.out.size() - run.out.rfind("home ") - 6);
  struct stat st {};
  EXPECT_EQ(stat(home.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  ASSERT_TRUE(waitFor([&] { return exists(envFile); }, 10));
  auto env = readEnvFile(envFile);
  EXPECT_EQ(env["QUOBEL_SIM_HOME"], home);
  EXPECT_EQ(env["LD_PRELOAD"], preload);
  EXPECT_EQ(runQuobel({"stop"}, {{"QUOBEL_AGENT_SOCKET", socket}}).code, 0);
  // Succeeds whether or not stop has already removed the directory, as remove_all accepts a path
  // that does not exist.
  std::filesystem::remove_all(home);
}

TEST_F(QuobelLaunch, LaunchFailsClearlyWhenTheAppExitsOrNeverAnswers) {
  // Neither level of this path exists yet, so launch has to make both; their modes are checked at
  // the end.
  const std::string runDir = dir.path + "/run/deeper";
  const std::string sock = runDir + "/agent.sock";
  const std::string appPid = dir.path + "/app.pid";
  struct Case {
    const char* name;
    std::string body;  // of sh -c
    std::string err;
  };
  // The order matters for the log check after the loop: the first case writes to the log and the
  // last writes nothing, so an empty log proves it was truncated and not appended to.
  const Case cases[] = {
      {"exits at once", "echo cannot start >&2; exit 3",
       "quobel: /bin/sh exited with status 3 before its agent answered at " + sock + "; its output is in " + sock +
           ".log\n"},
      {"killed at once", "kill -9 $$", "quobel: /bin/sh was killed by signal 9 (Killed) before its agent answered at"},
      {"never answers", "echo $$ > " + appPid + "; exec sleep 300",
       "did not answer at " + sock + " within 0.4 s; the app was ended; its output is in " + sock + ".log\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome run = runQuobel({"launch", "--socket", sock, "--agent", preload, "--wait", "0.4", "--", "/bin/sh", "-c", c.body});
    EXPECT_EQ(run.code, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
    // One newline means one line of message, with no second complaint following the first.
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_FALSE(exists(sock + ".pid"));
  }
  EXPECT_EQ(readFile(sock + ".log"), "") << "each launch starts a fresh log";
  // The app that never answered was ended and reaped by launch itself.
  const pid_t neverAnswered = std::atoi(readFile(appPid).c_str());
  ASSERT_GT(neverAnswered, 1);
  // Signal 0 only asks whether the pid exists, and a zombie still does. An app that launch had
  // killed but not waited for would have come to this process unreaped, and the call would
  // succeed.
  EXPECT_EQ(kill(neverAnswered, 0), -1);
  EXPECT_EQ(errno, ESRCH);

  struct stat st {};
  ASSERT_EQ(stat(runDir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(stat((dir.path + "/run").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(QuobelLaunch, LaunchRefusesWhatCannotWork) {
  // Pads the path to exactly 104 bytes, one more than allowed. With a directory of 20 characters
  // that is 20 + 1 + 83.
  const std::string longSocket = dir.path + "/" + std::string(104 - dir.path.size() - 1, 's');
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {{"--agent", preload, "--", dir.path + "/no-such-app"},
       "quobel: cannot start " + dir.path + "/no-such-app: No such file or directory\n"},
      {{"--agent", dir.path + "/no-agent.so", "--", "true"},
       "quobel: cannot use the agent library " + dir.path + "/no-agent.so: No such file or directory\n"},
      {{"--socket", longSocket, "--agent", preload, "--", "true"},
       "quobel: the socket path " + longSocket + " is 104 bytes long; the agent takes at most 103\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err);
    // The case's arguments come after these, so its --socket overrides the one given here. Naming
    // a home spares launch from making one.
    std::vector<std::string> args = {"launch", "--socket", socket, "--home", dir.path};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Outcome run = runQuobel(args);
    EXPECT_EQ(run.code, 2);
    EXPECT_EQ(run.err, c.err);
    EXPECT_FALSE(exists(socket + ".pid"));
  }
}

TEST_F(QuobelLaunch, StopEndsTheWholeProcessGroup) {
  const std::string childPid = dir.path + "/child.pid";
  // A shell without job control keeps its background child in its own process group, which is what
  // lets one signal reach both. The rename makes sure the pid is complete when read, and wait
  // keeps the shell alive until then.
  const pid_t pid = startApp("sleep 300 & echo $! > " + childPid + ".part; mv " + childPid + ".part " + childPid + "; wait");
  ASSERT_TRUE(waitFor([&] { return exists(childPid); }, 10));
  const pid_t child = std::atoi(readFile(childPid).c_str());
  ASSERT_GT(child, 1);
  started.push_back(child);

  Outcome run = runQuobel({"stop", "--socket", socket});
  EXPECT_EQ(run.code, 0) << run.err;
  // The shell goes first: its child is handed to this process only once the shell has ended.
  auto status = reap(pid);
  ASSERT_TRUE(status);
  EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGTERM);
  auto childStatus = reap(child);  // the shell's own child, orphaned to us
  ASSERT_TRUE(childStatus);
  EXPECT_TRUE(WIFSIGNALED(*childStatus) && WTERMSIG(*childStatus) == SIGTERM);
}

TEST_F(QuobelLaunch, StopKillsAnAppThatIgnoresSigterm) {
  const std::string ready = dir.path + "/ready";
  // An ignored signal stays ignored across exec, so sleep does not react to SIGTERM either. The
  // ready file is made after the trap, so stop cannot signal the shell before it is set.
  const pid_t pid = startApp("trap '' TERM; touch " + ready + "; exec sleep 300");
  ASSERT_TRUE(waitFor([&] { return exists(ready); }, 10));
  Outcome run = runQuobel({"stop", "--socket", socket, "--wait", "0.3"});
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_FALSE(exists(socket + ".pid"));
  auto status = reap(pid);
  ASSERT_TRUE(status);
  // SIGKILL as the cause shows that stop went beyond SIGTERM once its 0.3 s had passed.
  EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGKILL);
}

TEST_F(QuobelLaunch, StopWithNothingRunningExitsTwo) {
  const pid_t gone = startApp("exit 0");
  // Reaping first frees the pid, so stop finds no such process rather than a zombie.
  ASSERT_TRUE(reap(gone));
  Outcome stale = runQuobel({"stop", "--socket", socket});
  EXPECT_EQ(stale.code, 2);
  EXPECT_EQ(stale.err, "quobel: nothing is running at " + socket + " (pid " + std::to_string(gone) + " has ended; " +
                           socket + ".pid was removed)\n");
  EXPECT_FALSE(exists(socket + ".pid"));

  writeFile(socket + ".pid", "not a pid\n");
  Outcome garbage = runQuobel({"stop", "--socket", socket});
  EXPECT_EQ(garbage.code, 2);
  EXPECT_EQ(garbage.err, "quobel: " + socket + ".pid holds no process id and start time; nothing was signalled\n");
}

}  // namespace

namespace {

// A pid file is trusted only when it is the caller's own and names the very process that was launched:
// after the app has ended its pid may belong to an unrelated process, and a shared directory may hold a
// file planted by another user.
TEST_F(QuobelLaunch, StopSignalsOnlyTheAppThePidFileRecords) {
  // The symbolic link case moves the genuine pid file here and links to it. The contents are then
  // valid, and only the link itself can be the reason to refuse.
  const std::string real = dir.path + "/real.pid";
  struct Case {
    const char* name;
    std::function<void(pid_t)> plant;  // turns the pid file written by startApp into the case's
    std::string err;
    bool pidFileKept;
  };
  const Case cases[] = {
      {"pid taken by another process",
       [&](pid_t pid) {
         // A start time one tick later than the real one, say 98766 for 98765, makes the live
         // process look like a later holder of the same pid.
         writeFile(socket + ".pid", std::to_string(pid) + " " + std::to_string(std::atoll(startOf(pid).c_str()) + 1) + "\n");
       },
       "has ended, and its pid is now another process's; " + socket + ".pid was removed)\n", false},
      {"another user's file", [&](pid_t) { ASSERT_EQ(chown((socket + ".pid").c_str(), 65534, 65534), 0); },
       "cannot use " + socket + ".pid: it belongs to user 65534, not to you; nothing was signalled\n", true},
      {"a symbolic link",
       [&](pid_t) {
         ASSERT_EQ(rename((socket + ".pid").c_str(), real.c_str()), 0);
         ASSERT_EQ(symlink(real.c_str(), (socket + ".pid").c_str()), 0);
       },
       "cannot use " + socket + ".pid: it is a symbolic link; nothing was signalled\n", true},
      {"no start time", [&](pid_t pid) { writeFile(socket + ".pid", std::to_string(pid) + "\n"); },
       socket + ".pid holds no process id and start time; nothing was signalled\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Only root may give a file away, so this case is left out for other users.
    if (geteuid() != 0 && std::string(c.name) == "another user's file") continue;
    const pid_t pid = startApp("exec sleep 300");
    c.plant(pid);
    Outcome run = runQuobel({"stop", "--socket", socket});
    EXPECT_EQ(run.code, 2);
    EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
    // Only a record whose app has certainly ended is removed. A file that is refused or cannot be
    // understood stays as evidence for the user.
    EXPECT_EQ(exists(socket + ".pid"), c.pidFileKept);
    int status = 0;
    // With WNOHANG, 0 means the child has not ended; a signal from stop would have shown here as
    // its pid.
    EXPECT_EQ(waitpid(pid, &status, WNOHANG), 0) << "the process was signalled";
    // stop must have left the app alone, so the test ends it before the next case starts another
    // at the same pid file.
    kill(pid, SIGKILL);
    reap(pid);
    unlink((socket + ".pid").c_str());
    unlink(real.c_str());
  }
}

// Files planted where launch writes its log and pid file make it refuse rather than write through them.
TEST_F(QuobelLaunch, LaunchRefusesPlantedFiles) {
  const std::string victim = dir.path + "/victim";
  struct Case {
    const char* name;
    std::string file;  // socket.log or socket.pid
    std::function<void(const std::string&)> plant;
    std::string why;
  };
  const auto asSymlink = [&](const std::string& f) { ASSERT_EQ(symlink(victim.c_str(), f.c_str()), 0); };
  // A hard link looks like a regular file of the user's own; its link count gives it away.
  const auto asHardLink = [&](const std::string& f) { ASSERT_EQ(link(victim.c_str(), f.c_str()), 0); };
  const auto asOthers = [&](const std::string& f) {
    writeFile(f, "theirs");
    ASSERT_EQ(chown(f.c_str(), 65534, 65534), 0);
  };
  const Case cases[] = {
      {"log symlink", socket + ".log", asSymlink, "it is a symbolic link"},
      {"pid symlink", socket + ".pid", asSymlink, "it is a symbolic link"},
      {"log hard link", socket + ".log", asHardLink, "it has other hard links"},
      {"log of another user", socket + ".log", asOthers, "it belongs to user 65534"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(victim, "precious");
    c.plant(c.file);
    Outcome run = runQuobel({"launch", "--socket", socket, "--home", dir.path, "--agent", preload, "--wait", "0.3", "--",
                             "/bin/sh", "-c", "exec sleep 300"});
    EXPECT_EQ(run.code, 2);
    EXPECT_EQ(run.err, "quobel: refusing " + c.file + ": " + c.why + "; remove it or name another socket\n");
    // Checks that the file behind the link was neither truncated nor written to.
    EXPECT_EQ(readFile(victim), "precious");
    // unlink removes the planted name and not what it points to. The log goes as well, so that
    // each case starts from an empty place.
    unlink(c.file.c_str());
    unlink((socket + ".log").c_str());
    EXPECT_FALSE(exists(socket + ".pid"));
  }
}

TEST_F(QuobelLaunch, LaunchRefusesAPathItCannotUseOrThatAnotherAgentHolds) {
  {
    // The block ends this agent and takes its socket file away before other things are planted at
    // the same path.
    FakeAgent other(socket, always("{\"ok\":true,\"pid\":4242}\n"));
    Outcome run = runQuobel({"launch", "--socket", socket, "--agent", preload, "--", "/bin/sh", "-c", "exec sleep 300"});
    EXPECT_EQ(run.code, 2);
    EXPECT_EQ(run.err, "quobel: another app's agent answers at " + socket +
                           " (pid 4242); nothing was launched; end that app first, or pass --replace to take the "
                           "socket from it\n");
    EXPECT_FALSE(exists(socket + ".pid"));
    // A single "ping" is all launch sends to an agent that is not its own.
    EXPECT_EQ(other.requests(), std::vector<std::string>{"ping"});

    // Asked to, launch goes on; here the new app has no agent, so the other one still answers.
    Outcome replace = runQuobel({"launch", "--socket", socket, "--agent", preload, "--wait", "0.3", "--replace", "--",
                                 "/bin/sh", "-c", "exec sleep 300"});
    EXPECT_EQ(replace.code, 2);
    EXPECT_NE(replace.err.find("did not answer at " + socket + " within 0.3 s (pid 4242 answers there)"), std::string::npos)
        << replace.err;
  }
  // Frees the path for the cases below; it does no harm if nothing is left there.
  unlink(socket.c_str());
  struct Case {
    const char* kind;
    std::function<void()> plant;
  };
  // The link points to nothing, so launch has to look at the link itself; following it would look
  // like a free path.
  const Case cases[] = {
      {"a regular file", [&] { writeFile(socket, "x"); }},
      {"a directory", [&] { ASSERT_EQ(mkdir(socket.c_str(), 0700), 0); }},
      {"a symbolic link", [&] { ASSERT_EQ(symlink((dir.path + "/elsewhere").c_str(), socket.c_str()), 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    c.plant();
    Outcome run = runQuobel({"launch", "--socket", socket, "--agent", preload, "--", "/bin/sh", "-c", "exec sleep 300"});
    EXPECT_EQ(run.code, 2);
    EXPECT_EQ(run.err, "quobel: " + socket + " is " + c.kind +
                           ", and the agent listens only at a socket; nothing was launched; remove it or name another "
                           "socket with --socket\n");
    // Removes a file, an empty directory or the link itself, where unlink would fail on the
    // directory.
    std::filesystem::remove(socket);
  }
}

}  // namespace
