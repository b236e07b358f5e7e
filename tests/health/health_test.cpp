// The health file: the fatal line's building, fatal signals and uncaught
// exceptions in child processes, freezes of a really blocked main thread,
// and the agent's own long main-thread work, which is never a freeze.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "core/bridge.h"
#include "core/env.h"
#include "core/hooks.h"
#include "health/fatal.h"
#include "health/health.h"
#include "sim/loop.h"
#include "sim/runtime.h"
#include "sim/swift_runtime.h"
#include "sim/threads.h"
#include "support/agent_process.h"
#include "support/hook_count.h"
#include "support/child_process.h"

namespace {

using qbtest::childCase;
using qbtest::lines;

// Exceptions are switched off for the parse, so a malformed line gives a value whose is_object()
// is false. Tests can then report the line or skip it instead of being thrown out of.
QBJson parse(const std::string& line) { return QBJson::parse(line, nullptr, false); }

int64_t hook(const std::string& key) { return qbtest::hookCount(key); }

// --- the fatal line ------------------------------------------------------------------------

std::string fatalLine(const std::string& message, size_t cap = QB_FATAL_LINE_MAX) {
  // The buffer has exactly cap bytes and QBFatalLine returns how many it used, so the tests see
  // the line cut to its room. The message limit is a separate argument: a line can be cut by
  // either one.
  std::string buf(cap, '\0');
  size_t n = QBFatalLine(buf.data(), cap, 4242, "SIGILL", 1700000000123, message.c_str(), QB_FATAL_MESSAGE_MAX);
  buf.resize(n);
  return buf;
}

// Has to agree with the pid, signal and time that fatalLine passes. Its length also serves to work
// out the tight caps in the cases below.
const std::string kHead = R"({"kind":"fatal","pid":4242,"signal":"SIGILL","at_ms":1700000000123,"message":")";

// Every case must come out as a whole JSON line, however the message was cut: the fixed head, a
// message that parses back, and the closing quote, brace and newline.
TEST(HealthFatalLine, EscapesCutsAndReplaces) {
  struct Case {
    const char* name;
    std::string message;
    size_t cap;
    std::string expected;  // the message as parsed back
  };
  const Case cases[] = {
      {"quotes, a tab, trailing newline and blanks", "say \"hi\"\\\tend\n\n  ", QB_FATAL_LINE_MAX, "say \"hi\"\\\tend"},
      {"control bytes", std::string("a\x01" "b\x1f" "c", 5), QB_FATAL_LINE_MAX, "a\x01" "b\x1f" "c"},
      {"valid UTF-8 is kept", "Grüße – 日本 😀", QB_FATAL_LINE_MAX, "Grüße – 日本 😀"},
      {"invalid sequences become U+FFFD", "a\xFF" "b\xC3(c\xED\xA0\x80" "d\xF0\x9F\x98", QB_FATAL_LINE_MAX,
       "a\uFFFDb\uFFFD(c\uFFFD\uFFFD\uFFFDd\uFFFD"},
      {"overlong and out of range", "\xC0\xAF\xF5\x80", QB_FATAL_LINE_MAX, "\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"a character split by the 2048-byte read is dropped", std::string(2047, 'x') + "é and more", QB_FATAL_LINE_MAX,
       std::string(2047, 'x')},
      {"the line's room ends inside a character", "ab日本", kHead.size() + 2 + 2 + 3, "ab"},
      {"the line's room ends inside an escape", "ab\tc", kHead.size() + 2 + 5 + 3, "ab"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string line = fatalLine(c.message, c.cap);
    // Stops before the substr calls below, which need at least the head and the three closing
    // bytes.
    ASSERT_GE(line.size(), kHead.size() + 3);
    EXPECT_LE(line.size(), c.cap);
    EXPECT_EQ(line.substr(0, kHead.size()), kHead);
    EXPECT_EQ(line.substr(line.size() - 3), "\"}\n");
    QBJson j = parse(line.substr(0, line.size() - 1));
    ASSERT_TRUE(j.is_object()) << line;
    EXPECT_EQ(j["message"], c.expected);
  }
  EXPECT_NE(fatalLine("a\tb").find("a\\u0009b"), std::string::npos);
  // The longest message a runtime can leave still fits whole, end included.
  std::string worst = fatalLine(std::string(5000, '\x01'));
  EXPECT_EQ(worst.substr(worst.size() - 3), "\"}\n");
  EXPECT_EQ(parse(worst.substr(0, worst.size() - 1))["message"].get<std::string>().size(), QB_FATAL_MESSAGE_MAX);
}

// --- freeze stack lines ---------------------------------------------------------------------

TEST(HealthStackLines, SymbolImageOrAddress) {
  // Any function the agent library exports would do; its name has to be resolvable from an address
  // at run time.
  uintptr_t fn = reinterpret_cast<uintptr_t>(&QBHealthAppend);
  // Frame 0 is looked up at its own address, fn + 3. Frame 1 is looked up at fn, the last place
  // that still belongs to the function, so a lookup two bytes back would miss it. 0x10 lies in no
  // image.
  std::vector<std::string> got = QBStackLines({fn + 3, fn + 1, 0x10});
  ASSERT_EQ(got.size(), 3u);
  std::string image = "libQuobelAgent-0.177.0.so";
  image.resize(32, ' ');
  // Four columns for the number and its blank, 32 for the image and one more blank put the symbol
  // at column 37.
  EXPECT_EQ(got[0].substr(0, 4 + 32 + 1), "0   " + image + " ");
  EXPECT_EQ(got[0].substr(37, 15), "QBHealthAppend(");
  EXPECT_TRUE(got[0].ends_with(" + 3")) << got[0];
  // Later frames are looked up one byte back, and print their own offset.
  EXPECT_TRUE(got[1].starts_with("1   " + image + " QBHealthAppend(")) << got[1];
  EXPECT_TRUE(got[1].ends_with(" + 1")) << got[1];
  std::string unknown = "???";
  unknown.resize(32, ' ');
  EXPECT_EQ(got[2], "2   " + unknown + " 0x10");
}

// The installs are made at load time, so unsetting the variable here would come too late. The test
// binary itself has to be started without it.
TEST(HealthInstall, NothingWithoutAHealthFile) {
  ASSERT_FALSE(QBEnv("QUOBEL_HEALTH_FILE"));
  for (const char* key : {"exception_handler", "fatal_handler", "watchdog"}) EXPECT_EQ(hook(key), 0) << key;
}

// --- children -------------------------------------------------------------------------------

#define CHILD_ONLY() \
  if (childCase().empty()) GTEST_SKIP() << "runs in a child process"

// Builds 2047 bytes followed by "日", so a read of 2048 bytes ends one byte into that character.
// The pieces before it mix valid two-byte text, an invalid byte, a quote, a backslash and a
// control byte; the 900 letters after it lie past the limit.
std::string longInvalid() {
  std::string m = "Fatal error: ";
  while (m.size() < 2046) m += "ü\xFF\"\\\x02";
  // The 13 bytes of the opening and 339 rounds of 6 bytes already make 2047. The resize keeps that
  // length exact if the pieces change, though it may then split one of them.
  m.resize(2047);
  return m + "日本" + std::string(900, 'z');
}

// Gives a signal time to end the process. If it survives, exit code 3 makes the parent's
// WIFSIGNALED check fail, and _Exit runs no destructors or exit handlers on the way.
void waitToDie() {
  std::this_thread::sleep_for(std::chrono::seconds(5));
  std::_Exit(3);
}

// Faults made for real, out of the sanitizers' sight, so that the kernel
// delivers them as it would in the app.
volatile int gZero = 0;
volatile bool gForever = true;

__attribute__((noinline, no_sanitize("address", "undefined"))) void writeThroughNull() {
  *reinterpret_cast<volatile int*>(uintptr_t(gZero)) = 1;
}

__attribute__((noinline, no_sanitize("address", "undefined"))) int divideByZero() {
#if defined(__x86_64__)
  return 7 / gZero;
#else
  raise(SIGFPE);  // integer division does not trap on this machine
  return 0;
#endif
}

__attribute__((noinline, no_sanitize("address", "undefined"))) void readPastAFile() {
  FILE* f = std::tmpfile();
  void* p = mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fileno(f), 0);  // the file is empty
  (void)*static_cast<volatile char*>(p);
}

__attribute__((noinline, no_sanitize("address", "undefined"))) int recurse(int n) {
  volatile char pad[4096];
  pad[0] = char(n);
  return gForever ? recurse(n + 1) + pad[0] : 0;
}

TEST(HealthChild, Case) {
  CHILD_ONLY();
  rlimit none{0, 0};
  setrlimit(RLIMIT_CORE, &none);
  std::string c = childCase();
  std::printf("hooks exception_handler=%lld fatal_handler=%lld watchdog=%lld\n", (long long)hook("exception_handler"),
              (long long)hook("fatal_handler"), (long long)hook("watchdog"));
  std::fflush(stdout);
  if (c == "trap" || c == "no_runtime" || c == "long_path") sim::swiftFatalError("Fatal error: \"index\" out of range\tat 3\n");
  if (c == "long_invalid") sim::swiftFatalError(longInvalid());
  if (c == "user_trap") {
    sim::swiftSetCrashMessage("Fatal error: sent by hand");
    kill(getpid(), SIGTRAP);
    waitToDie();
  }
  if (c == "two_threads") {
    std::atomic<int> ready{0};
    auto trapper = [&ready](const char* message) {
      ready++;
      while (ready.load() < 2) {
      }
      sim::swiftFatalError(message);
    };
    std::thread a(trapper, "Fatal error: from thread A");
    std::thread b(trapper, "Fatal error: from thread B");
    a.join();
    b.join();
    waitToDie();
  }
  if (c == "exception") {
    sim::post([] { sim::raise("NSInternalInconsistencyException", "the list changed while it was read"); });
    sim::runLoopUntil([] { return false; }, 10);
    std::_Exit(4);
  }
  if (c == "segv") writeThroughNull();
  if (c == "user_segv") {
    kill(getpid(), SIGSEGV);
    waitToDie();
  }
  if (c == "bus") readPastAFile();
  if (c == "fpe") std::printf("%d\n", divideByZero());
  if (c == "abort") std::abort();
  if (c == "stack_overflow") std::printf("%d\n", recurse(0));
  if (c == "thread_exception") {
    std::thread([] { throw std::out_of_range("row 7 of 3"); }).join();
    waitToDie();
  }
  if (c == "thread_raised") {
    std::thread([] { sim::raise("NSRangeException", "index 7 beyond bounds [0 .. 2]"); }).join();
    waitToDie();
  }
  FAIL() << "unknown case " << c;
}

// Each way of dying, in a child: the process ends of its signal, and the
// health file holds what explains it, every line JSON: an exception record
// when an exception ended it, then one "fatal" line naming the signal, with
// the runtime's message when it left one.
TEST(HealthSignals, EveryLastLineParses) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    int signal;
    const char* message;    // in the fatal line; nullptr: no fatal line
    const char* exception;  // the exception record's name and reason; nullptr: none
    const char* reason = "";
  };
  const Case cases[] = {
      {"trap", {}, SIGILL, "Fatal error: \"index\" out of range\tat 3", nullptr},
      {"user_trap", {}, SIGTRAP, "Fatal error: sent by hand", nullptr},
      {"two_threads", {}, SIGILL, "from thread", nullptr},
      {"long_invalid", {}, SIGILL, "Fatal error: ", nullptr},
      {"no_runtime", {{"SIM_SWIFT_RUNTIME", "0"}}, SIGILL, "", nullptr},  // no message to read
      {"long_path", {}, SIGILL, nullptr, nullptr},  // a path the fixed buffer cannot hold: no fatal writer
      {"exception", {}, SIGABRT, "", "NSInternalInconsistencyException", "the list changed while it was read"},
      {"segv", {}, SIGSEGV, "", nullptr},
      {"user_segv", {}, SIGSEGV, "", nullptr},
      {"bus", {}, SIGBUS, "", nullptr},
      {"fpe", {}, SIGFPE, "", nullptr},
      {"abort", {}, SIGABRT, "", nullptr},
      {"stack_overflow", {}, SIGSEGV, "", nullptr},
      {"thread_exception", {}, SIGABRT, "", "std::out_of_range", "row 7 of 3"},
      {"thread_raised", {}, SIGABRT, "", "NSRangeException", "index 7 beyond bounds [0 .. 2]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    qbtest::TempDir dir;
    std::string path = dir.path + "/health.jsonl";
    if (std::string(c.name) == "long_path") {
      std::string deep = dir.path;
      for (int i = 0; i < 5; i++) deep += "/" + std::string(200, 'd');
      std::filesystem::create_directories(deep);
      path = deep + "/health.jsonl";
      ASSERT_GE(path.size(), 1024u);
    }
    auto env = c.env;
    env["QUOBEL_HEALTH_FILE"] = path;
    // Under a sanitizer its own report of a fault would end the child with
    // an exit code; without one the app dies of the signal, as here.
    for (const char* sanitizer : {"ASAN_OPTIONS", "TSAN_OPTIONS"}) {
      const char* options = std::getenv(sanitizer);
      env[sanitizer] = std::string(options ? options : "") + ":handle_segv=0:handle_sigbus=0:handle_sigfpe=0";
    }
    qbtest::ChildCaseRun run = qbtest::runChildCase("HealthChild.Case", c.name, env, 30);
    ASSERT_TRUE(run.finished) << run.output;
    EXPECT_TRUE(WIFSIGNALED(run.status) && WTERMSIG(run.status) == c.signal) << run.output;
    std::vector<std::string> got = lines(path);
    for (const std::string& l : got) EXPECT_TRUE(parse(l).is_object()) << l;
    bool fatalWriter = std::string(c.name) != "long_path";
    EXPECT_NE(run.output.find(fatalWriter ? "fatal_handler=1" : "fatal_handler=0"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("exception_handler=1 "), std::string::npos);
    EXPECT_NE(run.output.find("watchdog=1"), std::string::npos);
    size_t expected = (c.exception ? 1 : 0) + (c.message ? 1 : 0);
    // One fatal line, also when two threads trap at once.
    EXPECT_EQ(got.size(), expected) << run.output;
    if (got.size() != expected) continue;
    if (c.exception) {
      QBJson j = parse(got[0]);
      EXPECT_EQ(j["kind"], "exception");
      EXPECT_EQ(j["name"], c.exception);
      EXPECT_EQ(j["reason"], c.reason);
      EXPECT_FALSE(j["stack"].empty());
      std::vector<std::string> keys;
      for (auto& [k, v] : j.items()) keys.push_back(k);
      EXPECT_EQ(keys, (std::vector<std::string>{"kind", "pid", "name", "reason", "at_ms", "stack"}));
    }
    if (!c.message) continue;
    const std::string& line = got.back();
    QBJson j = parse(line);
    EXPECT_EQ(j["kind"], "fatal");
    EXPECT_EQ(j["signal"], std::string("SIG") + sigabbrev_np(c.signal));
    EXPECT_GT(j["pid"].get<int64_t>(), 0);
    EXPECT_NEAR(double(j["at_ms"].get<int64_t>()), double(QBEpochMs()), 60000.0);
    // Written byte by byte, in this order.
    EXPECT_TRUE(line.starts_with("{\"kind\":\"fatal\",\"pid\":" + std::to_string(j["pid"].get<int64_t>()) +
                                 ",\"signal\":\"" + j["signal"].get<std::string>() + "\",\"at_ms\":"))
        << line;
    if (*c.message)
      EXPECT_NE(j["message"].get<std::string>().find(c.message), std::string::npos) << line;
    else
      EXPECT_EQ(j["message"], "") << line;
    if (std::string(c.name) == "trap") {
      EXPECT_EQ(j["message"], c.message);
    }
    if (std::string(c.name) == "long_invalid") {
      // Cut at 2048 bytes, inside the first "日", which is dropped whole.
      std::string expected;
      for (char ch : longInvalid().substr(0, 2047)) expected += ch == '\xFF' ? std::string("\uFFFD") : std::string(1, ch);
      EXPECT_EQ(j["message"], expected);
    }
  }
}

// A health file that is no regular file is never written and never holds
// the app up: a FIFO without a reader (whose plain open would wait for one
// for ever) and one with a reader, for the exception writer and the signal
// handler's writer alike. The app dies as it would without the agent.
TEST(HealthSignals, OnlyRegularFilesAreWritten) {
  struct Case {
    const char* child;
    int signal;
    bool reader;
  };
  const Case cases[] = {
      {"exception", SIGABRT, false},
      {"trap", SIGILL, false},
      {"exception", SIGABRT, true},
      {"trap", SIGILL, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.child) + (c.reader ? ", a FIFO with a reader" : ", a FIFO without a reader"));
    qbtest::TempDir dir;
    std::string path = dir.path + "/health.jsonl";
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    int reader = c.reader ? open(path.c_str(), O_RDONLY | O_NONBLOCK) : -1;
    qbtest::ChildCaseRun run = qbtest::runChildCase("HealthChild.Case", c.child, {{"QUOBEL_HEALTH_FILE", path}}, 20);
    ASSERT_TRUE(run.finished) << run.output;
    ASSERT_TRUE(WIFSIGNALED(run.status)) << run.output;
    EXPECT_EQ(WTERMSIG(run.status), c.signal) << run.output;
    if (reader >= 0) {
      char buf[256];
      EXPECT_LE(read(reader, buf, sizeof buf), 0);
      close(reader);
    }
  }
}

// --- freezes --------------------------------------------------------------------------------

std::vector<QBJson> records(const std::string& path, const char* kind) {
  // Callers poll the file while another process or thread appends to it. A line that is not whole
  // yet does not parse and is passed over until the next round.
  std::vector<QBJson> out;
  for (const std::string& l : lines(path)) {
    QBJson j = parse(l);
    if (j.is_object() && j["kind"] == kind) out.push_back(j);
  }
  return out;
}

// The app freezes its main thread for 6 s while the agent queues two long
// blocks of its own behind it (1 s, then 6 s): the app's freeze is recorded,
// the agent's blocks are not, although the shorter one ends while the
// longer one still runs.
TEST(HealthChild, AgentWorkIsNoFreeze) {
  CHILD_ONLY();
  std::string path = *QBEnv("QUOBEL_HEALTH_FILE");
  int64_t frozeAt = QBEpochMs();
  sim::blockMainThread(6000);
  std::atomic<int> done{0};
  std::thread agent([&done] {
    // Lets the app's freeze take hold first. The 100 ms further down put the short block ahead of
    // the long one, and the extra thread lets both be pending at once. The main thread is then
    // held from about 0 to 6 s by the app, to 7 s by the short block and to 13 s by the long one.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    std::thread shortBlock([&done] {
      QBOnMainBusy([] { std::this_thread::sleep_for(std::chrono::seconds(1)); return std::optional<QBJson>(); }, 25);
      done++;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    QBOnMainBusy([] { std::this_thread::sleep_for(std::chrono::seconds(6)); return std::optional<QBJson>(); }, 25);
    shortBlock.join();
    done++;
  });
  // The blocks run on this thread, so the loop has to keep turning until both are done; a plain
  // join here would leave them waiting.
  ASSERT_TRUE(sim::runLoopUntil([&] { return done.load() == 2; }, 40));
  agent.join();
  // One more watchdog round after the last block, for a late record.
  ASSERT_TRUE(sim::runLoopUntil([&] { return records(path, "freeze_end").size() == 1; }, 5));
  std::vector<QBJson> freezes = records(path, "freeze"), ends = records(path, "freeze_end");
  ASSERT_EQ(freezes.size(), 1u);
  EXPECT_EQ(freezes[0]["seq"], 1);
  EXPECT_EQ(ends[0]["seq"], 1);
  EXPECT_NEAR(double(freezes[0]["began_ms"].get<int64_t>()), double(frozeAt), 600.0);
  // If the agent's blocks counted as part of the freeze, its end would lie near 13000 ms instead
  // of 6000.
  EXPECT_NEAR(double(ends[0]["ended_ms"].get<int64_t>() - frozeAt), 6000.0, 600.0);
  EXPECT_EQ(hook("freeze"), 1);
}

// The name "busy" only has to be non-empty. Without one the child would skip its test and still
// exit with 0.
TEST(HealthFreeze, AgentWorkIsNoFreeze) {
  qbtest::TempDir dir;
  qbtest::ChildCaseRun run =
      qbtest::runChildCase("HealthChild.AgentWorkIsNoFreeze", "busy", {{"QUOBEL_HEALTH_FILE", dir.path + "/health.jsonl"}}, 80);
  ASSERT_TRUE(run.finished);
  EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.output;
}

// The main thread blocks in one system call for 6 s: the watchdog's stack
// sample neither cuts the call short nor wakes it, and the freeze is
// recorded with the stack of the thread where it blocks (in the C library).
TEST(HealthChild, BlockedMainThread) {
  CHILD_ONLY();
  std::string path = *QBEnv("QUOBEL_HEALTH_FILE"), c = childCase();
  constexpr int kMs = 6000;
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  long result = -1, expected = 0;
  int64_t start = QBEpochMs();
  if (c == "sleep") {
    result = long(sleep(kMs / 1000));
  } else if (c == "poll") {
    pollfd p{fds[0], POLLIN, 0};
    result = poll(&p, 1, kMs);
  } else if (c == "condition wait") {
    pthread_mutex_t m = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t cond = PTHREAD_COND_INITIALIZER;
    timespec until{};
    clock_gettime(CLOCK_REALTIME, &until);
    until.tv_sec += kMs / 1000;
    pthread_mutex_lock(&m);
    result = pthread_cond_timedwait(&cond, &m, &until);  // once: an unsignalled wake-up is 0
    pthread_mutex_unlock(&m);
    expected = ETIMEDOUT;
  } else {
    FAIL() << "unknown case " << c;
  }
  int64_t took = QBEpochMs() - start;
  EXPECT_EQ(result, expected) << "errno " << errno;
  EXPECT_GE(took, kMs - 20);
  ASSERT_TRUE(sim::runLoopUntil([&] { return !records(path, "freeze_end").empty(); }, 5));
  std::vector<QBJson> freezes = records(path, "freeze");
  ASSERT_EQ(freezes.size(), 1u);
  EXPECT_LT(freezes[0]["detected_ms"].get<int64_t>(), start + took);
  ASSERT_FALSE(freezes[0]["stack"].empty());
  EXPECT_TRUE(freezes[0]["stack"][0].get<std::string>().starts_with("0   libc.so")) << freezes[0]["stack"][0];
}

TEST(HealthFreeze, BlockedMainThreadIsUndisturbed) {
  const char* cases[] = {"sleep", "poll", "condition wait"};
  qbtest::TempDir dirs[3];
  qbtest::ChildCaseRun runs[3];
  std::vector<std::thread> children;
  for (int i = 0; i < 3; i++)
    children.emplace_back([&, i] {
      runs[i] = qbtest::runChildCase("HealthChild.BlockedMainThread", cases[i],
                                     {{"QUOBEL_HEALTH_FILE", dirs[i].path + "/health.jsonl"}}, 40);
    });
  for (std::thread& t : children) t.join();
  for (int i = 0; i < 3; i++) {
    SCOPED_TRACE(cases[i]);
    ASSERT_TRUE(runs[i].finished) << runs[i].output;
    EXPECT_TRUE(WIFEXITED(runs[i].status) && WEXITSTATUS(runs[i].status) == 0) << runs[i].output;
  }
}

// The sample app freezes for 3 s, then for 6 s: only the second is a freeze,
// recorded once with its end, the records spanning it within 10 %.
TEST(HealthFreeze, SampleAppFreezes) {
  qbtest::TempDir dir;
  std::string path = dir.path + "/health.jsonl";
  qbtest::AgentProcess app({{"QUOBEL_HEALTH_FILE", path}, {"SAMPLE_FREEZE_AT_START", "3,6"}});
  ASSERT_TRUE(app.ready()) << app.log();
  ASSERT_TRUE(qbtest::waitFor([&] { return app.log().find("frozen 6 s") != std::string::npos; }, 30)) << app.log();
  // The app can log the end of its freeze before the watchdog has written the record, so the
  // record gets a wait of its own.
  ASSERT_TRUE(qbtest::waitFor([&] { return !records(path, "freeze_end").empty(); }, 5));
  std::string log = app.log();
  long long fromMs = 0, toMs = 0;
  size_t at = log.find("frozen 6 s from ");
  ASSERT_NE(at, std::string::npos);
  ASSERT_EQ(std::sscanf(log.c_str() + at, "frozen 6 s from %lld to %lld", &fromMs, &toMs), 2);
  double from = double(fromMs), to = double(toMs);
  std::vector<QBJson> freezes = records(path, "freeze"), ends = records(path, "freeze_end");
  ASSERT_EQ(freezes.size(), 1u) << log;
  ASSERT_EQ(ends.size(), 1u);
  EXPECT_EQ(freezes[0]["seq"], ends[0]["seq"]);
  double began = double(freezes[0]["began_ms"].get<int64_t>()), ended = double(ends[0]["ended_ms"].get<int64_t>());
  EXPECT_NEAR(began, from, 600.0);
  EXPECT_NEAR(ended, to, 600.0);
  EXPECT_NEAR(ended - began, 6000.0, 600.0);
  // A freeze is reported once it has lasted about 5 s, which is why the 3 s one leaves no record
  // and the 6 s one does.
  EXPECT_NEAR(double(freezes[0]["detected_ms"].get<int64_t>()) - began, 5000.0, 500.0);
  std::vector<std::string> keys;
  for (auto& [k, v] : freezes[0].items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"kind", "pid", "seq", "began_ms", "detected_ms", "stack"}));
  ASSERT_FALSE(freezes[0]["stack"].empty());
  for (size_t i = 0; i < freezes[0]["stack"].size(); i++) {
    // "%-3d %-32s %s": the number, the image's name, the place.
    std::string frame = freezes[0]["stack"][i], number = std::to_string(i);
    // Pads like "%-3d", which does not shorten a longer number: frame 7 becomes "7  ", while frame
    // 1000 stays as it is.
    number.resize(std::max<size_t>(number.size(), 3), ' ');
    EXPECT_EQ(frame.substr(0, number.size() + 1), number + " ") << frame;
    // The number, a blank, 32 columns for the image and another blank come to number.size() + 34,
    // so a longer line has at least one character of place.
    ASSERT_GT(frame.size(), number.size() + 34) << frame;
    EXPECT_NE(frame[number.size() + 1], ' ') << frame;
  }
  QBJson hooks = app.send("ping")["hooks"];
  EXPECT_EQ(hooks["freeze"], 1);
  EXPECT_EQ(hooks["watchdog"], 1);
}

}  // namespace

namespace {

// The sample app's runtime trap: the app dies of SIGILL and the health file
// holds the runtime's message.
TEST(HealthSignals, SampleAppCrash) {
  rlimit none{0, 0};
  setrlimit(RLIMIT_CORE, &none);  // the app inherits it: no core file
  qbtest::TempDir dir;
  std::string path = dir.path + "/health.jsonl";
  qbtest::AgentProcess app(std::map<std::string, std::string>{{"QUOBEL_HEALTH_FILE", path}, {"SAMPLE_CRASH_AT_START", "1"}});
  // No ready() check comes first, because the app dies while starting. An empty status means that
  // it was still running after 20 s.
  std::optional<int> status = app.waitExit(20);
  ASSERT_TRUE(status) << app.log();
  ASSERT_TRUE(WIFSIGNALED(*status));
  EXPECT_EQ(WTERMSIG(*status), SIGILL);
  std::vector<std::string> got = lines(path);
  ASSERT_EQ(got.size(), 1u);
  QBJson j = parse(got[0]);
  EXPECT_EQ(j["kind"], "fatal");
  EXPECT_EQ(j["signal"], "SIGILL");
  EXPECT_EQ(j["message"],
            "SampleApp/DebugSection.swift:42: Fatal error: Unexpectedly found nil while unwrapping an Optional value");
}

}  // namespace
