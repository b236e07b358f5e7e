// The MCP server of the CLI: its tool table, its framing of JSON-RPC, the errors a client can act on, and
// the CLI's conveniences. The server runs as a child process speaking over pipes, as a client starts it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "conveniences.h"
#include "mcp.h"
#include "support/agent_process.h"
#include "support/webdriver_process.h"


namespace {

using J = nlohmann::json;
using qbtest::TempDir;

// The binary is run by this full path, taken from the build's QB_BIN_DIR, so execve needs no
// search of PATH.
const std::string kQuobel = QB_BIN_DIR "/quobel";
const std::string kSampleApp = QB_BIN_DIR "/quobel-sample-app";

// The environment for quobel children: ours, without the developer's socket (as an app starter's); on a
// terminal, TERM set and NO_COLOR left out.
std::vector<std::string> childEnvironment(bool terminal) {
  if (!terminal) return qbtest::appStarterEnvironment();
  // TERM is named here along with NO_COLOR so that the value put in front below is the only one
  // the child sees.
  std::vector<std::string> env = qbtest::appStarterEnvironment({"TERM", "NO_COLOR"});
  env.insert(env.begin(), "TERM=xterm");
  return env;
}

// Runs quobel with in, out and err as its descriptors 0, 1 and 2 and returns at once. The caller
// keeps its own copies and must close the child's ends itself, and must also reap the pid.
pid_t spawn(const std::vector<std::string>& args, int in, int out, int err, bool terminal = false) {
  std::vector<std::string> words = {kQuobel};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<std::string> env = childEnvironment(terminal);
  // These point into words and env, which must stay untouched until execve. All of it is built
  // before the fork: a ScriptedAgent thread may be running, and the child of a process with
  // threads may only make async-signal-safe calls, which rules out allocating.
  std::vector<char*> argv, envp;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    // The copies dup2 makes do not inherit O_CLOEXEC, so they survive the exec while the pipe ends
    // they came from are closed by it.
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    execve(argv[0], argv.data(), envp.data());
    // _exit skips the exit handlers and the stdio buffers copied from the test process, which exit
    // would run and flush a second time. 127 reaches the parent as the exit code when execve
    // fails.
    _exit(127);
  }
  return pid;
}

// A quobel mcp server on pipes: one message a line each way.
class McpServer {
 public:
  // args are the words after "mcp". The pipes are close-on-exec so that another child started
  // later does not inherit the write end of this server's input: the server sees its input end
  // only when the last copy of that end is closed.
  explicit McpServer(std::vector<std::string> args) {
    int in[2], out[2];
    EXPECT_EQ(pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
    // stderr goes to a file rather than a pipe, so the server cannot block on it while no one
    // reads; stderrText() reads it back at any time while dir_ exists.
    errPath_ = dir_.path + "/stderr";
    int err = open(errPath_.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    args.insert(args.begin(), "mcp");
    pid_ = spawn(args, in[0], out[1], err);
    // The parent gives up the child's ends. If it kept out[1], read() in next() would never report
    // the end of the output after the server has gone.
    close(in[0]);
    close(out[1]);
    close(err);
    in_ = in[1];
    out_ = out[0];
  }
  // Ends the server the way a client does, by closing its input, and kills it only after 10 s. A
  // test that has already had its exit status leaves pid_ at -1, so nothing is signalled or waited
  // for twice.
  ~McpServer() {
    closeInput();
    if (pid_ > 0 && !exitStatus(10)) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(out_);
  }

  // The newline is what ends a message, so an empty text sends a blank line. The pipe blocks: a
  // text larger than it holds gets through only as the server reads it.
  void send(const std::string& text) {
    std::string line = text + "\n";
    ASSERT_EQ(write(in_, line.data(), line.size()), ssize_t(line.size()));
  }
  // dump() without an indent writes one line and escapes newlines inside strings, so a message
  // cannot be split in two.
  void send(const J& message) { send(message.dump()); }

  // The next message the server writes, or none within seconds.
  std::optional<J> next(double seconds = 30) {
    // The limit covers the whole call: chunks that arrive without completing a line do not extend
    // it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
      // One read may bring several lines. The buffer is looked at before polling, so with "A\nB\n"
      // read at once this call returns A and the next returns B without touching the pipe.
      if (size_t end = buffer_.find('\n'); end != std::string::npos) {
        std::string line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        // Parsing without exceptions gives a discarded value for bad JSON. That fails the test but
        // is still returned, so the caller goes on with its own checks.
        J message = J::parse(line, nullptr, false);
        EXPECT_FALSE(message.is_discarded()) << line;
        return message;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd p{out_, POLLIN, 0};
      // Less than a whole millisecond left counts as time up. A line received in part stays in
      // buffer_ and is completed by a later call.
      if (left.count() <= 0 || poll(&p, 1, int(left.count())) <= 0) return std::nullopt;
      char chunk[65536];
      ssize_t n = read(out_, chunk, sizeof chunk);
      // The end of the output, or a read error, gives the same answer as a timeout: no message.
      if (n <= 0) return std::nullopt;
      buffer_.append(chunk, size_t(n));
    }
  }

  // Takes the next message as the reply, so it may be used only while no other answer is due;
  // tests with several calls in flight use toolCall, send and next instead. Ids count up from 1
  // for each server.
  J request(const std::string& method, J params = J::object(), double seconds = 30) {
    J message = {{"jsonrpc", "2.0"}, {"id", ++id_}, {"method", method}, {"params", std::move(params)}};
    send(message);
    std::optional<J> reply = next(seconds);
    if (!reply) return J();
    EXPECT_EQ((*reply)["id"], id_) << reply->dump();
    return *reply;
  }

  // tools/call's result.
  J call(const std::string& tool, J args = J::object(), double seconds = 30) {
    // A protocol error carries "error" and no "result", and so gives null here, while a tool that
    // fails still gives a result, with isError true.
    return request("tools/call", {{"name", tool}, {"arguments", std::move(args)}}, seconds).value("result", J());
  }

  // May be called twice: the destructor calls it again, and -1 keeps it from closing a descriptor
  // number that has since been given to something else.
  void closeInput() {
    if (in_ >= 0) close(in_);
    in_ = -1;
  }
  // Polls for the end of the server and reaps it. The value is the raw wait status, to be read
  // with WIFEXITED and WEXITSTATUS; none means it was still running when the time was up.
  std::optional<int> exitStatus(double seconds) {
    int status = 0;
    bool ended = qbtest::waitFor([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, seconds);
    if (!ended) return std::nullopt;
    // Once reaped, the pid may be given to another process, so it is forgotten here and pid() is
    // of use only before this.
    pid_ = -1;
    return status;
  }
  pid_t pid() const { return pid_; }
  std::string stderrText() const {
    std::ifstream in(errPath_);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  TempDir dir_;
  std::string errPath_;
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1;
  // What was read beyond the last line returned by next().
  std::string buffer_;
  int id_ = 0;
};

// The result must have a content array with at least one item: it is const, so indexing cannot add
// what is not there. An item without "text" gives an empty string.
std::string firstText(const J& result) { return result["content"][0].value("text", ""); }

// A Unix socket listening at path.
int listenAt(const std::string& path) {
  // The caller owns the descriptor returned. The backlog of 64 leaves room for the 32 calls a
  // server may have in flight even when no one accepts them.
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // addr starts zeroed and its last byte is never written, so the path is always terminated.
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  EXPECT_EQ(listen(fd, 64), 0);
  return fd;
}

// A socket that listens but never accepts: connections are made and no reply ever comes.
class SilentAgent {
 public:
  // The kernel completes a connection to a Unix socket as soon as it is queued, so a client can
  // connect and write its request and then waits for a reply.
  explicit SilentAgent(const std::string& path) : fd_(listenAt(path)) {}
  ~SilentAgent() { close(fd_); }
  SilentAgent(const SilentAgent&) = delete;
  SilentAgent& operator=(const SilentAgent&) = delete;

 private:
  int fd_ = -1;
};

// Only builds the message. The id may be a number or a string, and since nothing waits for the
// reply, many calls can be sent before any is answered.
J toolCall(const J& id, const std::string& tool, J args) {
  return {{"jsonrpc", "2.0"}, {"id", id}, {"method", "tools/call"}, {"params", {{"name", tool}, {"arguments", std::move(args)}}}};
}

// Each case names a tool and its args, and has either "line", the command line they must build, or
// "reject", words the refusal must contain.
J loadCases() {
  std::ifstream in(QB_SOURCE_DIR "/tests/mcp/tool_cases.json");
  return J::parse(in);
}

const QBMcpTool* tool(const std::string& name) {
  for (const auto& t : QBMcpTools())
    if (t.name == name) return &t;
  return nullptr;
}

// Walks the whole schema, through objects and arrays. Only a "pattern" whose value is a string
// counts: a property that happens to be called pattern has an object there and is merely searched
// further.
void collectPatterns(const J& schema, std::vector<std::string>& out) {
  if (schema.is_object()) {
    for (auto it = schema.begin(); it != schema.end(); ++it) {
      if (it.key() == "pattern" && it->is_string()) out.push_back(*it);
      collectPatterns(*it, out);
    }
  } else if (schema.is_array()) {
    for (const auto& item : schema) collectPatterns(item, out);
  }
}

// ---- the tool table

TEST(McpTools, EachToolTakesWhatItsSchemaAllowsAndBuildsItsCommandLine) {
  const J cases = loadCases();
  std::map<std::string, int> covered;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dump());
    const QBMcpTool* t = tool(c["tool"]);
    ASSERT_NE(t, nullptr);
    ++covered[t->name];
    // The misfit is the reason the arguments are refused, or nothing when the schema allows them.
    std::optional<std::string> why = QBMcpMisfit(t->schema, c["args"]);
    if (c.contains("line")) {
      ASSERT_FALSE(why) << *why;
      EXPECT_EQ(t->line(c["args"]), c["line"].get<std::string>());
      // Without a timeout of its own, a call must still give the agent at least 30 s to reply.
      if (!c["args"].contains("timeout_s")) {
        EXPECT_GE(t->replyWait(c["args"]), 30);
      }
    } else {
      ASSERT_TRUE(why);
      EXPECT_NE(why->find(c["reject"].get<std::string>()), std::string::npos) << *why;
    }
  }
  for (const auto& t : QBMcpTools()) {
    SCOPED_TRACE(t.name);
    // A tool without a case was never counted, and looking it up gives 0: adding a tool means
    // adding a case to the JSON file.
    EXPECT_GT(covered[t.name], 0) << "no case for this tool";
    EXPECT_EQ(t.schema["type"], "object");
    EXPECT_EQ(t.description.find('\n'), std::string::npos);
    // Every pattern has a check of its own in the server; one it could not check would refuse every call.
    std::vector<std::string> patterns;
    collectPatterns(t.schema, patterns);
    // "x" has to fit each pattern taken alone, so a new pattern that excludes "x" fails here as
    // well, even if the server can check it.
    for (const auto& p : patterns) EXPECT_FALSE(QBMcpMisfit({{"type", "string"}, {"pattern", p}}, "x")) << p;
  }
}

// A tool is listed exactly when the agent answers its command: a command that lands without its tool's
// flag flipped, or a flag flipped early, fails here by name.
TEST(McpTools, BuiltFlagsFollowTheAgentsCommandTable) {
  qbtest::AgentProcess agent;
  ASSERT_TRUE(agent.ready());
  // These lines are really sent to the agent below, so a tool's first accepted case must be one
  // that can run there.
  std::map<std::string, std::string> sample;  // each tool's first accepted case
  for (const auto& c : loadCases())
    if (c.contains("line") && !sample.count(c["tool"])) sample[c["tool"]] = c["line"];
  for (const auto& t : QBMcpTools()) {
    SCOPED_TRACE(t.name + ": " + sample[t.name]);
    J reply = agent.send(sample[t.name], 60);
    // Only the key "unsupported" marks a command as not built. A command refused for another
    // reason, such as a control that is not on the screen, is one the agent knows.
    const bool unsupported = reply.is_object() && reply.contains("unsupported");
    EXPECT_EQ(t.built, !unsupported) << (t.built ? "the agent does not build this command: set the tool's built flag to false"
                                                 : "the agent answers this command: set the tool's built flag to true")
                                     << "\n" << reply.dump();
  }
}

// Entry point for the client test: writes every tool, built or not, so that a standard validator can
// check the schemas of tools that tools/list does not show yet.
TEST(McpToolsChild, WriteEveryTool) {
  const char* out = std::getenv("QB_MCP_TOOLS_OUT");
  // An ordinary run has no such variable and skips this; the file is written only when another
  // test names it.
  if (!out) GTEST_SKIP() << "QB_MCP_TOOLS_OUT names the file to write";
  J tools = J::array();
  for (const auto& t : QBMcpTools())
    tools.push_back({{"name", t.name}, {"built", t.built}, {"description", t.description}, {"inputSchema", t.schema}});
  std::ofstream(out) << tools.dump();
}

// replyWait is in seconds while timeout_ms is in milliseconds: 90000 ms needs at least 90 s, or
// the server would give up before the agent does. For a raw command line, timeout_s is taken
// exactly as given, 70 here.
TEST(McpTools, WaitingCommandsWaitForTheReplyAsLongAsTheyAreTold) {
  EXPECT_GE(tool("settle")->replyWait({{"timeout_ms", 90000}}), 90);
  EXPECT_GE(tool("waitroute")->replyWait({{"route", "x"}, {"timeout_ms", 120000}}), 120);
  EXPECT_EQ(tool("command")->replyWait({{"line", "settle 120 60000"}, {"timeout_s", 70}}), 70);
}

// ---- framing

TEST(McpProtocol, VersionIsTheClientsWhenSpokenElseTheNewest) {
  McpServer server({"--socket", "/nonexistent/agent.sock"});
  // A version the server does not speak, one left out and one that is not a string are all
  // answered with the newest, never with an error.
  const std::pair<J, std::string> cases[] = {
      {"2025-06-18", "2025-06-18"}, {"2024-11-05", "2024-11-05"}, {"2025-11-25", "2025-11-25"},
      {"1999-01-01", "2025-11-25"}, {J(), "2025-11-25"},          {7, "2025-11-25"},
  };
  for (const auto& [asked, answered] : cases) {
    SCOPED_TRACE(asked.dump());
    J params = {{"capabilities", J::object()}, {"clientInfo", {{"name", "test"}, {"version", "1"}}}};
    // The null case stands for a client that leaves the key out, not for one that sends null.
    if (!asked.is_null()) params["protocolVersion"] = asked;
    J reply = server.request("initialize", params);
    EXPECT_EQ(reply["result"]["protocolVersion"], answered) << reply.dump();
    EXPECT_TRUE(reply["result"]["capabilities"].contains("tools"));
    EXPECT_EQ(reply["result"]["serverInfo"]["name"], "quobel");
  }
}

TEST(McpProtocol, MalformedInputGetsErrorObjectsAndTheServerGoesOn) {
  McpServer server({"--socket", "/nonexistent/agent.sock"});
  struct Case {
    std::string line;
    int code;  // 0: no answer is due
    // The id the error must carry: the request's own when it could be read, as 5 in the message
    // with version 1.0, and null when the message has no usable id.
    J id;
  };
  // Text that is not JSON gives -32700, and JSON that is not a valid single request, a batch
  // included, gives -32600. Without an id, a notifications/ method is left unanswered but
  // tools/list is an error. The two long rows nest 100000 brackets or more: the unclosed one is a
  // parse error, while the balanced one is valid JSON and so only a bad request, and neither may
  // exhaust the stack.
  const Case cases[] = {
      {"not json", -32700, nullptr},
      {"{\"jsonrpc\":\"2.0\",\"id\":1,", -32700, nullptr},
      {"[{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}]", -32600, nullptr},
      {"[]", -32600, nullptr},
      {"42", -32600, nullptr},
      {"{\"jsonrpc\":\"2.0\",\"method\":\"tools/list\"}", -32600, nullptr},
      {"{\"jsonrpc\":\"2.0\",\"id\":null,\"method\":\"ping\"}", -32600, nullptr},
      {"{\"jsonrpc\":\"2.0\",\"id\":{},\"method\":\"ping\"}", -32600, nullptr},
      {"{\"jsonrpc\":\"1.0\",\"id\":5,\"method\":\"ping\"}", -32600, 5},
      {"{\"id\":6,\"method\":\"ping\"}", -32600, 6},
      {"{\"jsonrpc\":\"2.0\",\"id\":7}", -32600, 7},
      {"{\"jsonrpc\":\"2.0\",\"id\":8,\"method\":3}", -32600, 8},
      {"{\"jsonrpc\":\"2.0\",\"id\":\"x\",\"method\":\"resources/list\"}", -32601, "x"},
      {"{\"jsonrpc\":\"2.0\",\"id\":9,\"method\":\"tools/list\",\"params\":[1]}", -32602, 9},
      {"{\"jsonrpc\":\"2.0\",\"id\":10,\"method\":\"tools/call\",\"params\":{}}", -32602, 10},
      {"{\"jsonrpc\":\"2.0\",\"id\":11,\"method\":\"tools/call\",\"params\":{\"name\":\"nope\"}}", -32602, 11},
      {"{\"jsonrpc\":\"2.0\",\"method\":\"notifications/initialized\"}", 0, nullptr},
      {"{\"jsonrpc\":\"2.0\",\"method\":\"notifications/whatever\",\"params\":{}}", 0, nullptr},
      {"{\"jsonrpc\":\"2.0\",\"id\":13,\"result\":{}}", 0, nullptr},
      {"", 0, nullptr},
      {"[" + std::string(200000, '[') , -32700, nullptr},
      {std::string(100000, '[') + std::string(100000, ']'), -32600, nullptr},
  };
  std::vector<Case> all(std::begin(cases), std::end(cases));
  // A tool whose command is not built yet is not callable either.
  for (const auto& t : QBMcpTools())
    if (!t.built) {
      // One such tool is enough. When every tool is built, this adds no case and the test still
      // holds.
      all.push_back({J{{"jsonrpc", "2.0"}, {"id", 12}, {"method", "tools/call"}, {"params", {{"name", t.name}}}}.dump(),
                     -32602, 12});
      break;
    }
  for (const Case& c : all) {
    // The trace is cut because some lines are 200000 characters long.
    SCOPED_TRACE(c.line.substr(0, 100));
    server.send(c.line);
    // A ping after each message tells an answer that is due from one that is not.
    server.send(J{{"jsonrpc", "2.0"}, {"id", "probe"}, {"method", "ping"}});
    // With a code, two messages are due, the error and then the probe's answer. With code 0 only
    // the probe is answered, so an answer that was not due shows up here under the wrong id.
    std::optional<J> first = server.next();
    ASSERT_TRUE(first) << "the server stopped answering";
    if (c.code != 0) {
      EXPECT_EQ((*first)["jsonrpc"], "2.0");
      EXPECT_EQ((*first)["id"], c.id) << first->dump();
      EXPECT_EQ((*first)["error"]["code"], c.code) << first->dump();
      EXPECT_TRUE((*first)["error"]["message"].is_string());
      first = server.next();
      ASSERT_TRUE(first) << "the server stopped answering";
    }
    EXPECT_EQ((*first)["id"], "probe") << first->dump();
    EXPECT_EQ((*first)["result"], J::object());
  }
  // A message longer than the bound is refused without being held in full.
  server.send(std::string(17 * 1024 * 1024, 'x'));
  // The 17 MiB went out as one line, so exactly one error is due for it. The ping that follows
  // shows that the rest of the line was skipped and not read as further messages.
  std::optional<J> tooLong = server.next();
  ASSERT_TRUE(tooLong);
  EXPECT_EQ((*tooLong)["error"]["code"], -32600);
  EXPECT_EQ(server.request("ping")["result"], J::object());

  server.closeInput();
  std::optional<int> status = server.exitStatus(10);
  ASSERT_TRUE(status) << "the server did not end when its input closed";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
}

TEST(McpProtocol, ToolsListShowsBuiltToolsOnlyWithTheirSchemas) {
  McpServer server({"--socket", "/nonexistent/agent.sock"});
  J tools = server.request("tools/list")["result"]["tools"];
  std::vector<std::string> names;
  for (const auto& t : tools) {
    names.push_back(t["name"]);
    EXPECT_EQ(t["inputSchema"]["type"], "object");
    EXPECT_FALSE(t["description"].get<std::string>().empty());
  }
  std::vector<std::string> built;
  for (const auto& t : QBMcpTools())
    if (t.built) built.push_back(t.name);
  // The lists are compared as vectors, so tools/list must also keep the order of the table.
  EXPECT_EQ(names, built);
  for (const char* expected : {"ping", "screen", "affordances", "fixture", "command"})
    EXPECT_NE(std::find(names.begin(), names.end(), expected), names.end()) << expected;
}

// ---- errors a client can act on

TEST(McpErrors, NoAgentBadArgumentsAndNoReplyAreToolErrorsWithOneSentence) {
  TempDir dir;
  const std::string silent = dir.path + "/silent.sock";
  // The second and third cases share this agent. The bad argument is refused before anything is
  // sent, so its answer does not depend on the agent ever replying.
  SilentAgent agent(silent);

  struct Case {
    std::string socket, tool;
    J args;
    std::string says;
  };
  const Case cases[] = {
      {dir.path + "/none.sock", "ping", J::object(), "no agent answers: cannot connect to " + dir.path + "/none.sock"},
      {silent, "command", {{"line", "ping"}, {"timeout_s", 1}}, "no reply from the agent within 1 s"},
      {silent, "affordances", {{"content", "yes"}}, "`content` must be a boolean; nothing was sent to the app"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tool + " " + c.socket);
    McpServer server({"--socket", c.socket});
    J result = server.call(c.tool, c.args);
    EXPECT_EQ(result["isError"], true) << result.dump();
    // rfind from position 0 can match only at the start, so this checks a prefix: the message may
    // go on after it, but on the same line.
    EXPECT_EQ(firstText(result).rfind(c.says, 0), 0u) << result.dump();
    EXPECT_EQ(firstText(result).find('\n'), std::string::npos);
  }
}

TEST(McpErrors, TheLaunchedAppIsEndedWithTheClientAndItsExitIsReported) {
  // The app is the server's child: watch it by the pid it reports.
  TempDir dir;
  const std::string socket = dir.path + "/agent.sock";
  // The words after "--" are the app that the server launches itself, with its agent at this
  // socket. The test uses the same path further down to reach the agent without going through the
  // server.
  McpServer server({"--socket", socket, "--", kSampleApp});
  J ping = server.call("ping");
  ASSERT_EQ(ping["isError"], false) << ping.dump() << server.stderrText();
  J reply = J::parse(firstText(ping));
  const pid_t app = reply["pid"].get<pid_t>();
  // The pid is passed to kill() below, where 0 or a negative number would mean a whole group of
  // processes.
  ASSERT_GT(app, 0);

  J read = server.call("affordances");
  ASSERT_EQ(read["isError"], false) << read.dump();
  EXPECT_TRUE(J::parse(firstText(read))["affordances"].is_array());

  // A refusal is a tool result, never a protocol error: the sentence first, the whole reply after it.
  J refused = server.call("fixture", {{"sub", "add"}});
  EXPECT_EQ(refused["isError"], true);
  EXPECT_EQ(firstText(refused), "add needs a URL substring");
  EXPECT_EQ(J::parse(refused["content"][1]["text"].get<std::string>())["error"], "add needs a URL substring");
  J unsupported = server.call("command", {{"line", "callsites"}});
  EXPECT_EQ(unsupported["isError"], true);
  EXPECT_EQ(firstText(unsupported).rfind("unsupported: `callsites`", 0), 0u) << unsupported.dump();
  // Something that is no command has "error" but no "ok": a tool error too.
  J unknown = server.call("command", {{"line", "no such command"}});
  EXPECT_EQ(unknown["isError"], true);
  EXPECT_EQ(firstText(unknown), "unknown command");

  // Killed while calls wait in it: their requests were sent, so they may or may not have run. All 32
  // are seated in the agent once it refuses one more wait; one that lost its seat to that probe is
  // answered so and sent again.
  const J wait = {{"route", "NoSuchScreen"}, {"timeout_ms", 60000}};
  const std::string noSeat = "busy: 32 commands are already waiting";
  // The ids still owed an answer. Each one is struck off as its answer comes, so the set must be
  // empty at the end.
  std::set<J> waiting;
  int sent = 0;
  auto sendWait = [&] {
    J id = "w" + std::to_string(sent++);
    server.send(toolCall(id, "waitroute", wait));
    waiting.insert(id);
  };
  for (int i = 0; i < 32; ++i) sendWait();
  ASSERT_TRUE(qbtest::waitFor(
      [&] {
        // Takes every refusal that has arrived, until 0.05 s pass without one, and replaces each
        // refused call with a new one under a new id. That keeps 32 calls waiting before the agent
        // is probed.
        while (std::optional<J> refused = server.next(0.05)) {
          EXPECT_EQ(firstText((*refused)["result"]).rfind(noSeat, 0), 0u) << refused->dump();
          waiting.erase((*refused)["id"]);
          sendWait();
        }
        // Sent straight to the agent, past the server's own bound on calls. A refusal for want of
        // a seat means all 32 are taken; any other reply means some are not seated yet, and the
        // loop goes round again.
        auto busy = qbtest::command(socket, "waitroute NoSuchScreen 1");
        return busy.is_object() && busy.value("error", "").starts_with(noSeat);
      },
      10));
  ASSERT_EQ(kill(app, SIGKILL), 0);
  const std::string killed = "the app " + kSampleApp + " was killed by signal 9 (Killed)";
  while (!waiting.empty()) {
    std::optional<J> m = server.next(10);
    ASSERT_TRUE(m) << waiting.size() << " calls not answered";
    // erase gives 1 only for an id still owed, so a call answered twice, or an answer to an
    // unknown id, fails here.
    ASSERT_EQ(waiting.erase((*m)["id"]), 1u) << m->dump();
    EXPECT_EQ(firstText((*m)["result"]), killed + " during the call; the command may or may not have run; start the MCP server again to "
                             "relaunch it")
        << m->dump();
  }
  // For a call made after the app's death the server can say for certain that nothing was sent,
  // unlike for those that were waiting.
  J gone = server.call("screen");
  EXPECT_EQ(gone["isError"], true);
  EXPECT_EQ(firstText(gone), killed + "; nothing was sent; start the MCP server again to relaunch it") << gone.dump();
  server.closeInput();
  EXPECT_TRUE(server.exitStatus(10));
}

TEST(McpErrors, ClosingTheInputStopsTheAppAndAnAppThatCannotStartIsSaid) {
  // Declared outside the blocks because the app is looked for once its server has gone.
  pid_t app = -1;
  {
    McpServer server({"--", kSampleApp});
    J ping = server.call("ping");
    ASSERT_EQ(ping["isError"], false) << ping.dump();
    app = J::parse(firstText(ping))["pid"].get<pid_t>();
    server.closeInput();
    ASSERT_TRUE(server.exitStatus(20));
  }
  // Reaped by the server, so the pid is gone (or already someone else's, never the app's zombie).
  EXPECT_TRUE(qbtest::waitFor([&] { return kill(app, 0) != 0; }, 5));

  // A client that gives up signals the server; the app goes with it.
  {
    McpServer server({"--", kSampleApp});
    J ping = server.call("ping");
    ASSERT_EQ(ping["isError"], false) << ping.dump();
    app = J::parse(firstText(ping))["pid"].get<pid_t>();
    ASSERT_EQ(kill(server.pid(), SIGTERM), 0);
    std::optional<int> status = server.exitStatus(10);
    ASSERT_TRUE(status);
    // The server must catch SIGTERM and exit by itself: death by the signal would make WIFEXITED
    // false and leave it no chance to stop the app.
    EXPECT_TRUE(WIFEXITED(*status)) << *status;
  }
  // Signal 0 sends nothing and only asks whether the pid exists.
  EXPECT_TRUE(qbtest::waitFor([&] { return kill(app, 0) != 0; }, 5));

  // The server itself starts even though the app cannot; the reason is given to the client as the
  // result of its first call.
  McpServer broken({"--", "/nonexistent/app"});
  J result = broken.call("ping");
  EXPECT_EQ(result["isError"], true);
  EXPECT_EQ(firstText(result).rfind("/nonexistent/app could not be started with the agent: cannot start /nonexistent/app", 0), 0u)
      << result.dump();
}

// ---- conveniences

struct Outcome {
  // Stays -1 when quobel was ended by a signal instead of exiting.
  int code = -1;
  std::string out, err;
};

// Runs quobel with args; with a terminal, its standard output is a pseudo-terminal.
Outcome runQuobel(const std::vector<std::string>& args, bool terminal = false) {
  TempDir dir;
  // In both cases out[0] is the end read here and out[1] the child's: openpty fills in the master
  // first, pipe2 the reading end.
  int out[2] = {-1, -1};
  if (terminal) {
    EXPECT_EQ(openpty(&out[0], &out[1], nullptr, nullptr, nullptr), 0);
  } else {
    EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
  }
  const std::string errPath = dir.path + "/stderr";
  int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  // An empty standard input, so quobel cannot wait for typing or take the test's own input.
  int devNull = open("/dev/null", O_RDONLY | O_CLOEXEC);
  pid_t pid = spawn(args, devNull, out[1], err, terminal);
  // As long as this process held the writing end open, the loop below would never see the output
  // end.
  close(out[1]);
  close(err);
  close(devNull);
  Outcome run;
  char chunk[4096];
  for (;;) {
    pollfd p{out[0], POLLIN, 0};
    if (poll(&p, 1, 60000) <= 0) break;
    ssize_t n = read(out[0], chunk, sizeof chunk);
    if (n <= 0) break;  // a pseudo-terminal says EIO once the child has gone
    run.out.append(chunk, size_t(n));
  }
  close(out[0]);
  int status = 0;
  // Waited for only after the output has been read: a child with more to print than the pipe holds
  // would block in write and never exit.
  waitpid(pid, &status, 0);
  if (WIFEXITED(status)) run.code = WEXITSTATUS(status);
  std::ifstream in(errPath);
  run.err.assign(std::istreambuf_iterator<char>(in), {});
  return run;
}

TEST(QuobelConveniences, WaitReadyAnswersOnceThePingDoesAndGivesUpWithASentence) {
  TempDir dir;
  const auto start = std::chrono::steady_clock::now();
  Outcome none = runQuobel({"--socket", dir.path + "/none.sock", "wait-ready", "--timeout", "0.5"});
  double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(none.code, 2);
  EXPECT_NE(none.err.find("no agent answered \"ping\" at " + dir.path + "/none.sock within 0.5 s"), std::string::npos)
      << none.err;
  // The lower bound shows that quobel kept trying for the whole 0.5 s instead of giving up at the
  // first failed connection; the upper one is loose, for slow machines.
  EXPECT_GE(took, 0.5);
  EXPECT_LT(took, 10);

  qbtest::AgentProcess agent;
  ASSERT_TRUE(agent.ready());
  Outcome ready = runQuobel({"--socket", agent.socket(), "wait-ready"});
  EXPECT_EQ(ready.code, 0) << ready.err;
  EXPECT_EQ(J::parse(ready.out)["pid"], agent.pid());
  // Wrong usage also exits with 2: wait-ready takes no further word, and --pretty does not go with
  // it.
  EXPECT_EQ(runQuobel({"wait-ready", "extra"}).code, 2);
  EXPECT_EQ(runQuobel({"--pretty", "wait-ready"}).code, 2);
}

// Answers the nth connection with replies[n], the last one for every later connection.
class ScriptedAgent {
 public:
  ScriptedAgent(std::string path, std::vector<std::string> replies) : path_(std::move(path)), replies_(std::move(replies)) {
    // The socket listens before the constructor returns, so a client may connect at once even if
    // the thread has not run yet.
    listen_ = listenAt(path_);
    thread_ = std::thread([this] {
      while (!stop_) {
        pollfd p{listen_, POLLIN, 0};
        // Wakes every 50 ms to look at stop_, which bounds how long the destructor waits for an
        // idle thread.
        if (poll(&p, 1, 50) <= 0) continue;
        int conn = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
        if (conn < 0) continue;
        char buf[4096];
        std::string request;
        // Reads the whole request line before replying. A client that hangs up without one is
        // still counted and uses up a reply.
        while (request.find('\n') == std::string::npos) {
          ssize_t n = read(conn, buf, sizeof buf);
          if (n <= 0) break;
          request.append(buf, size_t(n));
        }
        size_t n = count_++;
        // With three replies, connections 0, 1 and 2 get their own and connection 3 gets
        // replies[2] again. The list must not be empty, or size() - 1 would wrap round.
        std::string reply = replies_[std::min(n, replies_.size() - 1)] + "\n";
        (void)!::send(conn, reply.data(), reply.size(), MSG_NOSIGNAL);
        close(conn);
      }
    });
  }
  ~ScriptedAgent() {
    // The order matters: the thread uses listen_ until it has seen stop_, so the descriptor is
    // closed only after the join.
    stop_ = true;
    thread_.join();
    close(listen_);
  }
  size_t count() const { return count_; }

 private:
  std::string path_;
  std::vector<std::string> replies_;
  int listen_ = -1;
  std::atomic<bool> stop_{false};
  // Atomic because the test reads it while the thread may still be counting. It counts
  // connections, which for quobel means tries.
  std::atomic<size_t> count_{0};
  std::thread thread_;
};

TEST(QuobelConveniences, RetryUntilOkRepeatsARefusalUntilItIsTakenOrTheTimeIsUp) {
  TempDir dir;
  const std::string refused = R"({"ok":false,"error":"covered: 'Save' is under 'Sheet'"})";
  {
    ScriptedAgent agent(dir.path + "/a.sock", {refused, refused, R"({"ok":true,"via":"activate"})"});
    Outcome run = runQuobel({"--socket", dir.path + "/a.sock", "--retry-until-ok", "10", "tap", "Save"});
    EXPECT_EQ(run.code, 0) << run.err;
    // The two refusals that came first are not printed, so a script reading the output sees only
    // the final reply.
    EXPECT_EQ(run.out, "{\"ok\":true,\"via\":\"activate\"}\n");
    EXPECT_EQ(agent.count(), 3u);
  }
  {
    ScriptedAgent agent(dir.path + "/b.sock", {refused});
    Outcome run = runQuobel({"--socket", dir.path + "/b.sock", "--retry-until-ok", "0.5", "tap", "Save"});
    EXPECT_EQ(run.code, 1);
    EXPECT_EQ(run.out, refused + "\n");  // only the last try is printed
    EXPECT_GE(agent.count(), 2u);
  }
  {
    // Only "ok": false is repeated: an unknown command will not become known.
    ScriptedAgent agent(dir.path + "/c.sock", {R"({"error":"unknown command"})"});
    Outcome run = runQuobel({"--socket", dir.path + "/c.sock", "--retry-until-ok", "5", "nope"});
    EXPECT_EQ(run.code, 1);
    EXPECT_EQ(agent.count(), 1u);
  }
  // A time that is not a number is wrong usage, and exits with 2 rather than the 1 of a refused
  // command.
  EXPECT_EQ(runQuobel({"--retry-until-ok", "soon", "ping"}).code, 2);
  Outcome launch = runQuobel({"--retry-until-ok", "1", "launch", "--", "/bin/true"});
  EXPECT_EQ(launch.code, 2);
  EXPECT_NE(launch.err.find("--retry-until-ok does not apply to launch"), std::string::npos) << launch.err;
}

// ---- calls in flight

TEST(McpCalls, AtMost32InFlightACancelledOneIsNotAnsweredAndTheClosedInputEndsTheRest) {
  TempDir dir;
  SilentAgent agent(dir.path + "/silent.sock");
  McpServer server({"--socket", dir.path + "/silent.sock"});
  // 600 s is far longer than the test, so these calls end only by being cancelled or by the input
  // closing.
  const J waiting = {{"line", "ping"}, {"timeout_s", 600}};
  const J probe = {{"jsonrpc", "2.0"}, {"id", "probe"}, {"method", "ping"}};
  // A call is answered while another waits, and so is the protocol's ping.
  server.send(toolCall(1, "command", waiting));
  server.send(toolCall("quick", "affordances", {{"content", "yes"}}));
  server.send(probe);
  // A set, because the two answers may come in either order; call 1 must not be among them.
  std::set<J> answered;
  for (int i = 0; i < 2; ++i)
    if (std::optional<J> m = server.next(10)) answered.insert((*m)["id"]);
  EXPECT_EQ(answered, (std::set<J>{"quick", "probe"}));

  // Call 1 is still waiting, so ids 2 to 32 fill the 32 places exactly.
  for (int i = 2; i <= 32; ++i) server.send(toolCall(i, "command", waiting));
  server.send(toolCall(33, "command", waiting));  // one past the bound
  server.send(toolCall(5, "command", waiting));   // an id that is in flight
  server.send(J{{"jsonrpc", "2.0"}, {"method", "notifications/cancelled"}, {"params", {{"requestId", 99}}}});
  server.send(probe);
  // Calls 33 and 5 both arrive when the places are full, yet 5 is told that its id is taken, not
  // that there is no room. The cancellation of the unknown id 99 gets no answer, so the next
  // message after these two is the probe's.
  const std::pair<J, int> refusals[] = {{33, -32000}, {5, -32600}};
  for (const auto& [id, code] : refusals) {
    SCOPED_TRACE(id.dump());
    std::optional<J> m = server.next(10);
    ASSERT_TRUE(m);
    EXPECT_EQ((*m)["id"], id) << m->dump();
    EXPECT_EQ((*m)["error"]["code"], code) << m->dump();
  }
  std::optional<J> ping = server.next(10);
  ASSERT_TRUE(ping);
  EXPECT_EQ((*ping)["id"], "probe");

  // Cancelled calls are never answered and give back their places: a new call is taken (its answer,
  // after its 1 s, is a result) once they have let go.
  for (int i = 1; i <= 32; ++i)
    server.send(J{{"jsonrpc", "2.0"}, {"method", "notifications/cancelled"}, {"params", {{"requestId", i}, {"reason", "test"}}}});
  std::optional<J> again;
  bool taken = qbtest::waitFor(
      [&] {
        // Sent anew on each round, since the places may not be free yet. A refusal comes as
        // "error" and a call that was taken as "result", which is what the check below tells
        // apart; each round reads the one answer to its own call, so none is left over.
        server.send(toolCall("again", "command", {{"line", "ping"}, {"timeout_s", 1}}));
        again = server.next(10);
        return again && (*again)["id"] == "again" && again->contains("result");
      },
      10);
  ASSERT_TRUE(taken) << (again ? again->dump() : "no answer");
  EXPECT_EQ(firstText((*again)["result"]).rfind("no reply from the agent within 1 s", 0), 0u) << again->dump();
  // If a cancelled call had been answered, that message would come out before the probe's answer.
  server.send(probe);
  ping = server.next(10);
  ASSERT_TRUE(ping);
  EXPECT_EQ((*ping)["id"], "probe") << "a cancelled call was answered: " << ping->dump();

  // The input closes while calls wait: they end with it, and so does the server, at once.
  for (int i = 100; i < 110; ++i) server.send(toolCall(i, "command", waiting));
  server.send(probe);
  // The probe was sent after the ten calls, so its answer shows that the server has read them
  // before the input closes.
  ASSERT_TRUE(server.next(10));
  const auto start = std::chrono::steady_clock::now();
  server.closeInput();
  std::optional<int> status = server.exitStatus(10);
  ASSERT_TRUE(status) << "the server went on after its input closed";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 5);
}

// One notion of a refusal: the CLI's exit status, --retry-until-ok and the MCP tool result read each
// reply the same way, through QBReplyVerdictOf.
TEST(QuobelConveniences, EveryReaderTakesTheSameVerdictOfAReply) {
  using V = QBReplyVerdict;
  // The rows fix the order of the rules: "ok" that is the boolean false is a refusal unless
  // "running" is true; otherwise an "error" key means failed; everything else is taken. So "ok": 0
  // is taken alone but failed next to an error, and only the top level of an object counts.
  const struct {
    const char* reply;
    V verdict;
  } cases[] = {
      {R"({"ok":true,"via":"activate"})", V::taken},
      {R"({"ok":false,"error":"covered: 'Save' is under 'Sheet'"})", V::refused},
      {R"({"ok":false})", V::refused},
      {R"({"error":"unknown command"})", V::failed},
      {R"({"saved":false,"error":"cannot write"})", V::failed},
      {R"({"ok":true,"error":"x"})", V::failed},
      {R"({"ok":0,"error":"x"})", V::failed},
      {R"({"ok":0})", V::taken},
      // Work that began on a main thread that did not finish: sending it again may do it twice.
      {R"({"ok":false,"running":true,"error":"the main thread did not finish in 10 s: ..."})", V::failed},
      {R"({"ok":false,"running":false,"error":"x"})", V::refused},
      {R"({"ok":"false"})", V::taken},
      {R"({"ok":true,"inner":{"ok":false,"error":"x"}})", V::taken},
      {R"([{"ok":false}])", V::taken},
      {R"("error")", V::taken},
  };
  TempDir dir;
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    EXPECT_EQ(QBReplyVerdictOf(J::parse(c.reply)), c.verdict);
    // The verdict must not depend on which of the two JSON types a reader parses into.
    EXPECT_EQ(QBReplyVerdictOf(nlohmann::ordered_json::parse(c.reply)), c.verdict);

    // Each case has a path of its own: closing a Unix socket leaves its file behind, and binding
    // to the same path again would fail.
    const std::string path = dir.path + "/" + std::to_string(n++) + ".sock";
    ScriptedAgent agent(path, {c.reply});
    Outcome run = runQuobel({"--socket", path, "--retry-until-ok", "0.3", "tap", "Save"});
    EXPECT_EQ(run.code, c.verdict == V::taken ? 0 : 1) << run.err;
    // Only a refusal may be sent again. This has to come before the MCP call below, which makes a
    // connection of its own and would raise the count.
    EXPECT_EQ(agent.count() > 1, c.verdict == V::refused) << agent.count();
    McpServer server({"--socket", path});
    J result = server.call("command", {{"line", "tap Save"}});
    // The tool result does not tell refused from failed, and neither does the exit status, which
    // is 1 for both.
    EXPECT_EQ(result["isError"], c.verdict != V::taken) << result.dump();
  }
}

// Replies far longer than a pipe holds, written by calls that end together, come out one whole line each.
TEST(McpCalls, AnswersWrittenTogetherNeverInterleave) {
  TempDir dir;
  // 1 << 20 is 1048576 characters, while a pipe on Linux holds 65536 bytes by default, so each
  // answer needs many writes, and another could slip in between them if the server did not prevent
  // it.
  const std::string reply = R"({"ok":true,"pad":")" + std::string(1 << 20, 'x') + R"("})";
  ScriptedAgent agent(dir.path + "/a.sock", {reply});
  McpServer server({"--socket", dir.path + "/a.sock"});
  // Below the bound of 32 calls in flight, so none is refused.
  constexpr int kCalls = 16;
  for (int i = 0; i < kCalls; ++i) server.send(toolCall(i, "command", {{"line", "ping"}}));
  std::set<int> ids;
  for (int i = 0; i < kCalls; ++i) {
    std::optional<J> m = server.next(30);
    ASSERT_TRUE(m) << i;  // next() fails the test on a line that is not JSON
    ids.insert((*m)["id"].get<int>());
    EXPECT_EQ(firstText((*m)["result"]), reply);
  }
  // A set holds each id once, so 16 ids from 16 messages mean that every call was answered exactly
  // once.
  EXPECT_EQ(ids.size(), size_t(kCalls));
}

TEST(QuobelConveniences, PrettyIsColouredOnATerminalOnly) {
  TempDir dir;
  // Chosen to show what printing keeps and what it changes: keys stay in the order received, 1.50
  // becomes 1.5, and an empty object stays on one line.
  const std::string reply = R"({"ok":true,"n":1.50,"list":["a",null],"empty":{}})";
  ScriptedAgent agent(dir.path + "/a.sock", {reply});
  Outcome plain = runQuobel({"--socket", dir.path + "/a.sock", "--pretty", "ping"});
  EXPECT_EQ(plain.out, "{\n  \"ok\": true,\n  \"n\": 1.5,\n  \"list\": [\n    \"a\",\n    null\n  ],\n  \"empty\": {}\n}\n");
  Outcome coloured = runQuobel({"--socket", dir.path + "/a.sock", "--pretty", "ping"}, true);
  std::string stripped;
  for (size_t i = 0; i < coloured.out.size(); ++i) {
    if (coloured.out[i] == '\033') {
      // Jumps to the m that ends the colour sequence; the loop's own step then passes it.
      i = coloured.out.find('m', i);
      continue;
    }
    // A terminal turns each newline into a carriage return and a newline, which the pipe does not,
    // so the returns are dropped before comparing.
    if (coloured.out[i] != '\r') stripped += coloured.out[i];
  }
  // The codes are 34, blue, for a key, 35, magenta, for true and 32, green, for a string, each
  // followed by a reset, so that the colon stays plain.
  EXPECT_NE(coloured.out.find("\033[34m\"ok\"\033[0m: \033[35mtrue\033[0m"), std::string::npos) << coloured.out;
  EXPECT_NE(coloured.out.find("\033[32m\"a\"\033[0m"), std::string::npos);
  EXPECT_EQ(stripped, plain.out);
}

}  // namespace
