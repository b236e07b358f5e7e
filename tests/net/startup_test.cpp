// Start-up and process-wide modes, each in a child process: offline and
// mock-all answers, the environment's fixture file, restoring saved state,
// and files that stay whole when the app is killed in the middle of a save.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>

#include <fstream>
#include <regex>

#include "core/env.h"
#include "core/hooks.h"
#include "net/files.h"
#include "net/fixtures.h"
#include "net/install.h"
#include "net_support.h"
#include "platform/core_seam.h"

namespace {

using nettest::fixture;
using nettest::headersOf;
using nettest::hook;
using sim::Id;
using sim::send;

// A macro and not a function, because GTEST_SKIP returns from the function it stands in. It has to
// come before QBNetworkInstall(), so that a skipped test leaves the parent process untouched.
#define CHILD_ONLY() \
  if (!nettest::inChild()) GTEST_SKIP() << "runs in a child process started by NetStartup"

// Uses the shared session, so the request passes through the agent; nettest::session() would go
// around it.
std::optional<nettest::Result> load(const std::string& url, std::vector<std::pair<std::string, std::string>> headers = {}) {
  return nettest::load(sim::sharedSession(), sim::makeRequest(url, "GET", headers));
}
// Takes the last entry of the whole log, so a request must have been made before the call.
QBJson lastLog() { return fixture("log")["requests"].back(); }


const char* kNothingToRecord =
    "every request is answered in the app and none reaches the network: there is nothing to record";

// --- the children -------------------------------------------------------------------------

TEST(NetChild, OfflineMode) {
  CHILD_ONLY();
  QBNetworkInstall();
  ASSERT_TRUE(QBOffline());
  // This server is running and would answer, so the error below cannot come from a missing
  // listener.
  auto r = load(nettest::plain().url("/hello"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->errorDomain(), "NSURLErrorDomain");
  EXPECT_EQ(r->errorCode(), sim::kURLErrorNotConnectedToInternet);
  EXPECT_EQ(send(r->error, "localizedDescription").asString(), "The Internet connection appears to be offline.");
  EXPECT_EQ(sim::urlString(send(r->error, "userInfo").asDict().at(sim::kErrorFailingURLKey).asObject()),
            nettest::plain().url("/hello"));
  QBJson log = lastLog();
  EXPECT_EQ(log["blocked"], true);
  // No response was received, so the status is null and not 0.
  EXPECT_TRUE(log["status"].is_null());
  EXPECT_EQ(log["took_ms"], 0);
  EXPECT_EQ(log["failed"], "NSURLErrorDomain(-1009)");
  EXPECT_EQ(hook("fixture_blocked"), 1);
  // A blocked request must not make its host appear among those contacted.
  EXPECT_TRUE(fixture("hosts")["hosts"].empty());

  // A matching rule wins over offline mode.
  fixture("add /hello 200 {\"ok\":1}");
  r = load(nettest::plain().url("/hello"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body.value_or(""), "{\"ok\":1}");

  EXPECT_EQ(fixture("record"), (QBJson{{"error", kNothingToRecord}}));
  EXPECT_EQ(fixture("recorded 0 0")["recording"], false);
  // A refused record command must leave no file behind, because a recording file turns recording
  // on at the next start.
  EXPECT_FALSE(QBFileExists(QBNetFilePath("recording")));
}

TEST(NetChild, MockAllMode) {
  CHILD_ONLY();
  QBNetworkInstall();
  ASSERT_TRUE(QBMockAll());
  // Requests that look like images or fonts get an empty 404, by extension in either case or by
  // the Accept header, and others get 200 with an empty JSON object. The last row asks a live
  // server whose real answer differs, so "{}" shows that the request stayed in the app.
  struct Case {
    const char* name;
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    int64_t status;
    std::string type;
    std::string body;
  } cases[] = {
      {"image extension in capitals", "https://cdn.test/logo.PNG", {}, 404, "text/plain", ""},
      {"image wanted", "https://cdn.test/avatar", {{"Accept", "image/webp"}}, 404, "text/plain", ""},
      {"font", "https://cdn.test/f.woff2", {}, 404, "text/plain", ""},
      {"anything else", nettest::plain().url("/contacts"), {}, 200, "application/json", "{}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = load(c.url, c.headers);
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->error);
    EXPECT_EQ(r->status(), c.status);
    // The "?" stands for nil data, which keeps a missing body apart from the empty one expected
    // for images.
    EXPECT_EQ(r->body.value_or("?"), c.body);
    EXPECT_EQ(headersOf(r->response),
              (std::map<std::string, std::string>{{"Content-Type", c.type}, {"X-Quobel-Mocked", "canned"}}));
    QBJson log = lastLog();
    EXPECT_EQ(log["mocked"], "canned");
    EXPECT_EQ(log["status"], c.status);
  }
  EXPECT_EQ(hook("fixture_served"), 0);  // canned answers count no hook
  EXPECT_EQ(fixture("fields 0 0 [\"x\"]")["kept"].size(), 1u);  // only the JSON answer entered the ring
  EXPECT_EQ(fixture("record"), (QBJson{{"error", kNothingToRecord}}));
}

TEST(NetChild, EnvironmentFixtures) {
  CHILD_ONLY();
  QBNetworkInstall();
  QBJson status = fixture("");
  EXPECT_EQ(status["rules"], QBJson::parse(R"(["/env/a -> 201","/env/b -> 404","/env/c -> 200","/env/d -> 200",)"
                                           R"("/env/e -> 200","/env/f -> 200","/env/g -> 200","/env/h -> 404",)"
                                           R"("/env/i -> 200","/env/j -> 200","/env/numbers -> 200"])"));
  EXPECT_EQ(hook("fixtures_loaded"), 1);
  EXPECT_EQ(hook("fixtures_unreadable"), 0);
  auto r = load("https://api.test/env/a");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status(), 201);
  EXPECT_EQ(r->body.value_or(""), R"({"id":9007199254740993,"tags":["a"]})");
  r = load("https://api.test/env/c");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body.value_or("?"), "");
  // A status that is no HTTP status reaches the app as 200.
  r = load("https://api.test/env/g");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status(), 200);
  // An object body is served with every number as it was written.
  r = load("https://api.test/env/numbers");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body.value_or(""), R"({"big":12345678901234567890123,"inf":1e400,"z":-0,"one":1.0,"e":1E5})");

  // Rules from the environment are not saved, so a restart does not load them twice.
  fixture("add /mine 202 mine");
  fixture("save");
  EXPECT_EQ(QBReadFile(QBNetFilePath("fixtures.txt")).value_or(""), "#quobel-fixtures escaped\n/mine\t202\tmine\n");
}

// Run twice by the parent, with JSON that breaks off and with 100,000 nested arrays. Both must
// count as unreadable without ending the process.
TEST(NetChild, UnreadableEnvironmentFixtures) {
  CHILD_ONLY();
  QBNetworkInstall();
  EXPECT_EQ(hook("fixtures_unreadable"), 1);
  EXPECT_EQ(hook("fixtures_loaded"), 0);
  EXPECT_TRUE(fixture("")["rules"].empty());
}

TEST(NetChild, TooLargeEnvironmentFixtures) {
  CHILD_ONLY();
  QBNetworkInstall();
  EXPECT_EQ(hook("fixtures_too_large"), 1);
  EXPECT_EQ(hook("fixtures_unreadable"), 0);
  EXPECT_EQ(hook("fixtures_loaded"), 0);
  EXPECT_TRUE(fixture("")["rules"].empty());
}

// A home whose rules file is a device and whose patch file holds a patch
// with a path of 100,000 segments next to a good one.
TEST(NetChild, UnusableFilesAreSetAside) {
  CHILD_ONLY();
  QBNetworkInstall();
  EXPECT_EQ(hook("fixtures_saved_set_aside"), 1);
  EXPECT_EQ(hook("patches_set_aside"), 1);
  QBJson status = fixture("");
  EXPECT_TRUE(status["rules"].empty());
  EXPECT_EQ(status["saved"], false);
  EXPECT_EQ(status["patches"], QBJson::parse(R"(["/cart: total = 1e400"])"));
  // The good patch is obeyed, and the app goes on.
  fixture(R"(add /cart 200 {"total":0,"big":12345678901234567890123})");
  auto r = load("https://shop.test/cart");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body.value_or(""), R"({"total":1e400,"big":12345678901234567890123})");
  // What was set aside is kept beside, as it was; what is loaded is saved.
  std::string dir = QBHomeDir() + "/Library/Application Support/quobel/";
  std::vector<std::string> aside;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    if (e.path().filename().string().find(".unusable-") != std::string::npos) aside.push_back(e.path().filename());
  std::sort(aside.begin(), aside.end());
  ASSERT_EQ(aside.size(), 2u);
  EXPECT_TRUE(aside[0].starts_with("fixtures.txt.unusable-"));
  EXPECT_TRUE(std::filesystem::is_symlink(dir + aside[0]));
  EXPECT_TRUE(aside[1].starts_with("patches.json.unusable-"));
  EXPECT_EQ(QBReadFile(dir + aside[1]).value_or("").size(), 2 * 100000u + 100);
  EXPECT_EQ(QBReadFile(dir + "patches.json").value_or(""), R"([{"match":"/cart","set":{"total":1e400}}])");
}

// The next start in that home reads only what the agent could use.
TEST(NetChild, SetAsideFilesStayAside) {
  CHILD_ONLY();
  QBNetworkInstall();
  EXPECT_EQ(hook("fixtures_saved_set_aside"), 0);
  EXPECT_EQ(hook("patches_set_aside"), 0);
  EXPECT_EQ(fixture("")["patches"], QBJson::parse(R"(["/cart: total = 1e400"])"));
}

// As a user who may read the app's files but not change them.
TEST(NetChild, ClearInAnUnwritableDirectory) {
  CHILD_ONLY();
  QBNetworkInstall();  // loaded while still root
  ASSERT_EQ(fixture("")["rules"], QBJson::parse(R"(["/old -> 201","/new\\t -> 202"])"));
  // The group goes first: once the user id is given up, the process may no longer change its
  // group.
  ASSERT_EQ(setgid(65534), 0);
  ASSERT_EQ(setuid(65534), 0);
  QBJson reply = fixture("clear");
  ASSERT_TRUE(reply.contains("error")) << reply.dump();
  EXPECT_NE(reply["error"].get<std::string>().find("fixtures.txt"), std::string::npos);
  EXPECT_NE(reply["error"].get<std::string>().find("Permission denied"), std::string::npos);
  EXPECT_EQ(reply["saved"], true);  // the file is still there: its rules come back at the next start
  // The rules are gone from memory even though the file could not be removed.
  EXPECT_TRUE(reply["rules"].empty());
  // Checked before the save below, which is a second failing write.
  EXPECT_EQ(hook("fixture_write_failed"), 1);
  QBJson saved = fixture("save");
  EXPECT_TRUE(saved.contains("error"));
  EXPECT_EQ(saved["saved"], false);
}

TEST(NetChild, SavedStateIsRestored) {
  CHILD_ONLY();
  QBNetworkInstall();
  QBJson status = fixture("");
  // The file has no escaped mark, so the backslash and t in /new\t stay two characters and do not
  // become a tab. The line "not a rule" has no fields and is dropped.
  EXPECT_EQ(status["rules"], QBJson::parse(R"(["/old -> 201","/new\\t -> 202"])"));  // read as written
  EXPECT_EQ(status["saved"], true);
  // One of the five entries in patches.json survives; the others lack a set object or a match
  // text, or are not objects at all.
  EXPECT_EQ(status["patches"], QBJson::parse(R"(["/cart: total = 9007199254740993"])"));
  EXPECT_EQ(hook("fixtures_saved_loaded"), 1);
  EXPECT_EQ(fixture("recorded 0 0")["recording"], true);
  auto old = load("https://shop.test/old");
  ASSERT_TRUE(old);
  // Only the first two tabs separate fields, so a later tab belongs to the body.
  EXPECT_EQ(old->body.value_or(""), "{\"a\":1}\tsecond field");
  // Temporary files of writers killed while saving are gone; others stay.
  std::string dir = QBHomeDir() + "/Library/Application Support/quobel/";
  // The first name carries the process id of a writer that does not exist. The second carries
  // none, so its age of an hour decides.
  for (const char* gone : {"fixtures.txt.qbtmp-999999999-abcdef", "patches.json.Ab12Cd"})
    EXPECT_FALSE(QBFileExists(dir + gone)) << gone;
  // Process 1 is always running, so its file may still be in use. The recording file has just been
  // written and is too young to remove.
  for (const char* kept : {"fixtures.txt.qbtmp-1-abcdef", "recording.Xy34Zw", "notes.txt"})
    EXPECT_TRUE(QBFileExists(dir + kept)) << kept;
  // A patch without a text match was not loaded, so every request still completes.
  QBJson log = lastLog();
  EXPECT_EQ(log["status"], 201) << log.dump();
  EXPECT_TRUE(fixture("").contains("patches"));
}

// The tab and the newline are the separators of fixtures.txt, so a lost escape would split the
// rule. The text depends on i alone, which lets ReadBack rebuild it for comparison, and the 2,000
// letters make each save longer to write.
std::string loopBody(int i) { return "body " + std::to_string(i) + "\twith a tab\nand a newline " + std::string(2000, 'p'); }

// Never ends by itself; the parent kills it. Each pass saves its rule before adding its patch, and
// ReadBack relies on this order when it compares the two counts.
TEST(NetChild, SaveLoop) {
  CHILD_ONLY();
  QBNetworkInstall();
  for (int i = 0;; ++i) {
    QBFixtureCommand(" add /r" + std::to_string(i) + " 200 " + loopBody(i));
    QBJson saved = fixture("save");
    fixture("patch /p" + std::to_string(i) + " {\"n\": " + std::to_string(i) + "}");
    // Switches recording on in even passes and off in odd ones, so that this state keeps changing
    // too.
    fixture(i % 2 ? "record off" : "record");
    if (saved.contains("error")) ADD_FAILURE() << saved.dump();
    std::printf("saved %d\n", i);
    // Output goes to a file and is buffered, so without the flush the parent would see the marks
    // late or not at all.
    std::fflush(stdout);
  }
}

TEST(NetChild, ReadBack) {
  CHILD_ONLY();
  QBNetworkInstall();
  QBJson status = fixture("");
  size_t k = status["rules"].size();
  ASSERT_GE(k, 1u);
  // Rules must run from /r0 without a gap: a kill may cost the newest one, not one in the middle.
  for (size_t j = 0; j < k; ++j) EXPECT_EQ(status["rules"][j], "/r" + std::to_string(j) + " -> 200");
  // Whole rules, old or new: every body exactly as it was saved.
  std::vector<QBRule> rules = QBRulesFromFile(QBReadFile(QBNetFilePath("fixtures.txt")).value_or(""));
  ASSERT_EQ(rules.size(), k);
  for (size_t j = 0; j < k; ++j) EXPECT_EQ(rules[j].body, loopBody(int(j))) << j;
  size_t m = status["patches"].size();
  // A kill between the save of /r5 and the patch /p5 leaves six rules and five patches; a wider
  // difference would mean a finished save was lost.
  EXPECT_TRUE(m == k || m + 1 == k) << m << " patches for " << k << " rules";
  for (size_t j = 0; j < m; ++j) EXPECT_EQ(status["patches"][j], "/p" + std::to_string(j) + ": n = " + std::to_string(j));
  auto text = QBReadFile(QBNetFilePath("patches.json"));
  ASSERT_TRUE(text);
  // With exceptions off, a broken text parses to a discarded value, which is not an array, so the
  // check fails without throwing.
  EXPECT_TRUE(QBJson::parse(*text, nullptr, false).is_array());
}

// --- the parents ---------------------------------------------------------------------------

std::string writeFile(const std::string& dir, const std::string& name, const std::string& text) {
  std::string path = dir + "/" + name;
  // The state directory does not exist yet in a fresh home.
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  // The temporary stream closes at the end of the statement, so the file is complete before a
  // child reads it.
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

TEST(NetStartup, ModesAndFilesAtLoad) {
  qbtest::TempDir dir;
  std::string fixtures = writeFile(dir.path, "env.json", R"([
      {"match": "/env/a", "body": {"id": 9007199254740993, "tags": ["a"]}, "code": 201, "status": 500},
      {"match": "/env/b", "status": "404"},
      {"match": 5}, {"nomatch": "/x"}, "text",
      {"match": "/env/c"},
      {"match": "/env/d", "code": 7.9}, {"match": "/env/e", "code": 0}, {"match": "/env/f", "status": -5},
      {"match": "/env/g", "code": 9223372036854775807}, {"match": "/env/h", "code": 404.9},
      {"match": "/env/i", "code": 1e400}, {"match": "/env/j", "code": 12345678901234567890123},
      {"match": "/env/numbers", "body": {"big": 12345678901234567890123, "inf": 1e400, "z": -0, "one": 1.0, "e": 1E5}}])");
  std::string unreadable = writeFile(dir.path, "bad.json", "{\"match\": ");
  std::string deep = writeFile(dir.path, "deep.json", std::string(100000, '[') + std::string(100000, ']'));
  // Past the bound, though it would load: nothing of it is read.
  std::string large = R"([{"match": "/large"})";
  large += std::string(QB_STARTUP_FILE_MAX + 1 - large.size() - 1, ' ') + "]";
  std::string tooLarge = writeFile(dir.path, "large.json", large);
  std::string fifo = dir.path + "/fifo.json";  // no writer: reading it would wait for ever
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  qbtest::TempDir saved;
  std::string state = saved.path + "/Library/Application Support/quobel";
  writeFile(state, "fixtures.txt", "/old\t201\t{\"a\":1}\tsecond field\nnot a rule\n/new\\t\t202\tb\n");
  writeFile(state, "patches.json",
            R"([{"match": "/cart", "set": {"total": 9007199254740993}, "note": "kept"}, {"match": "/no-set"}, 3,
                {"match": 7, "set": {"a": 1}}, {"set": {"a": 1}}])");
  writeFile(state, "recording", "on\n");
  writeFile(state, "fixtures.txt.qbtmp-999999999-abcdef", std::string(100000, 'x'));  // its writer is gone
  writeFile(state, "fixtures.txt.qbtmp-1-abcdef", "a writer that still runs");
  writeFile(state, "patches.json.Ab12Cd", "[");  // an earlier build's, an hour old
  std::filesystem::last_write_time(state + "/patches.json.Ab12Cd",
                                   std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
  writeFile(state, "recording.Xy34Zw", "on\n");  // an earlier build's, being written now
  writeFile(state, "notes.txt", "not ours");

  struct Case {
    const char* child;
    std::map<std::string, std::string> env;
  } cases[] = {
      {"NetChild.OfflineMode", {{"QUOBEL_OFFLINE", "1"}}},
      {"NetChild.MockAllMode", {{"QUOBEL_MOCK_ALL", "1"}}},
      {"NetChild.EnvironmentFixtures", {{"QUOBEL_FIXTURES", fixtures}}},
      {"NetChild.UnreadableEnvironmentFixtures", {{"QUOBEL_FIXTURES", unreadable}}},
      {"NetChild.UnreadableEnvironmentFixtures", {{"QUOBEL_FIXTURES", deep}}},
      {"NetChild.UnreadableEnvironmentFixtures", {{"QUOBEL_FIXTURES", "/dev/zero"}}},
      {"NetChild.UnreadableEnvironmentFixtures", {{"QUOBEL_FIXTURES", fifo}}},
      {"NetChild.UnreadableEnvironmentFixtures", {{"QUOBEL_FIXTURES", dir.path}}},
      {"NetChild.TooLargeEnvironmentFixtures", {{"QUOBEL_FIXTURES", tooLarge}}},
      {"NetChild.SavedStateIsRestored", {{"QUOBEL_SIM_HOME", saved.path}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.child);
    nettest::ChildRun run = nettest::runChild(c.child, c.env);
    EXPECT_TRUE(run.passed()) << run.output;
    EXPECT_NE(run.output.find("[  PASSED  ] 1 test"), std::string::npos) << run.output;
  }

  // Files of the agent's own that it cannot use: set aside at the first
  // start, and the next start is clean.
  qbtest::TempDir unusable;
  std::string unusableState = unusable.path + "/Library/Application Support/quobel";
  std::filesystem::create_directories(unusableState);
  std::filesystem::create_symlink("/dev/zero", unusableState + "/fixtures.txt");
  std::string path = "a";
  for (int i = 1; i < 100000; ++i) path += ".a";
  std::string patches = R"([{"match": "/cart", "set": {")" + path + R"(": 1}},)" +
                        R"( {"match": "/cart", "set": {"total": 1e400}}])";
  patches += std::string(2 * 100000 + 100 - patches.size(), ' ');
  writeFile(unusableState, "patches.json", patches);
  for (const char* child : {"NetChild.UnusableFilesAreSetAside", "NetChild.SetAsideFilesStayAside"}) {
    SCOPED_TRACE(child);
    nettest::ChildRun run = nettest::runChild(child, {{"QUOBEL_SIM_HOME", unusable.path}});
    EXPECT_TRUE(run.passed()) << run.output;
  }

  // A home the app may read but not write (the child gives up root).
  qbtest::TempDir locked;
  std::string lockedState = locked.path + "/Library/Application Support/quobel";
  writeFile(lockedState, "fixtures.txt", "/old\t201\t{}\n/new\\t\t202\tb\n");
  for (std::string p = lockedState; p.size() >= locked.path.size(); p = std::filesystem::path(p).parent_path().string())
    std::filesystem::permissions(p, std::filesystem::perms(0755));
  nettest::ChildRun run = nettest::runChild("NetChild.ClearInAnUnwritableDirectory", {{"QUOBEL_SIM_HOME", locked.path}});
  EXPECT_TRUE(run.passed()) << run.output;
  EXPECT_TRUE(std::filesystem::exists(lockedState + "/fixtures.txt"));
}

// Kills the app with SIGKILL in the middle of a series of saves, then
// starts it again: what it reads back is whole.
TEST(NetStartup, FilesStayWholeWhenKilledWhileSaving) {
  // The kill comes at different points, with few and with many rules in the file.
  for (int after : {5, 40, 120}) {
    SCOPED_TRACE("killed after " + std::to_string(after) + " saves");
    // The output lies outside the home, so the child's state directory holds nothing but its own
    // files.
    qbtest::TempDir home, out;
    std::string output = out.path + "/loop.txt";
    pid_t child = nettest::startChild("NetChild.SaveLoop", {{"QUOBEL_SIM_HOME", home.path}}, output);
    // Must stop here on failure: kill() with -1 would signal every process it may reach.
    ASSERT_GT(child, 0);
    // The newline keeps "saved 5" from matching "saved 50". Counting starts at 0, so this mark
    // means six finished saves.
    std::string mark = "saved " + std::to_string(after) + "\n";
    bool reached = qbtest::waitFor(
        [&] {
          std::ifstream in(output);
          std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
          return text.find(mark) != std::string::npos;
        },
        60);
    // Comes before the check of reached, so that the endless child is stopped even when the wait
    // timed out.
    kill(child, SIGKILL);
    int status = 0;
    // Waits until the child is gone, so that it cannot still be writing when ReadBack starts on
    // the same home.
    waitpid(child, &status, 0);
    ASSERT_TRUE(reached);
    // Makes sure the loop was still running when the signal came and had not ended by itself.
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

    nettest::ChildRun run = nettest::runChild("NetChild.ReadBack", {{"QUOBEL_SIM_HOME", home.path}});
    EXPECT_TRUE(run.passed()) << run.output;
  }
}

}  // namespace
