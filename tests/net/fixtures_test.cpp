// The "fixture" command: parsing, replies, reading the capture, recording,
// and the files that survive a restart.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>

#include "core/hooks.h"
#include "net/capture.h"
#include "net/files.h"
#include "net/fixtures.h"
#include "net/install.h"
#include "core/text.h"
#include "net_support.h"
#include "platform/core_seam.h"

namespace {

using nettest::fixture;
using nettest::hook;
using nettest::pid;
using nettest::seen;
using sim::Id;

std::optional<nettest::Result> load(const std::string& url) {
  return nettest::load(sim::sharedSession(), sim::makeRequest(url));
}
std::string fileText(const std::string& name) { return QBReadFile(QBNetFilePath(name)).value_or("<none>"); }

class Fixtures : public ::testing::Test {
 protected:
  // Rules, patches and the recording switch belong to the process and outlast a test, so they are
  // cleared here. The request counter is not set back. start_ keeps its value, and tests expect
  // their own requests at start_ + 1, start_ + 2 and so on.
  void SetUp() override {
    QBNetworkInstall();
    fixture("clear");
    fixture("patch clear");
    fixture("record off");
    start_ = seen();
  }
  // Puts the real file operations back even when a test stops early at an ASSERT, or its failing
  // ones would be left for the next test.
  void TearDown() override { QBSetNetFileOpsForTesting(std::nullopt); }
  int64_t start_ = 0;
};

// max is the largest number of words, and 0 means no limit. The last word allowed takes the rest
// of the line as it stands, with inner and trailing blanks, which is what lets a JSON body with
// spaces follow the status. Blanks before a word are skipped, so blank input gives no words.
TEST(FixtureWords, SplitsAtBlanksWithARestWord) {
  struct Case {
    const char* text;
    size_t max;
    std::vector<std::string> words;
  } cases[] = {
      {"", 3, {}},
      {"   ", 0, {}},
      {"  a  b\tc ", 0, {"a", "b", "c"}},
      {"add /x hello world", 4, {"add", "/x", "hello", "world"}},
      {"add /api/profile 404 {\"a\": 1, \"b\": 2}", 4, {"add", "/api/profile", "404", "{\"a\": 1, \"b\": 2}"}},
      {"log since 12 345", 3, {"log", "since", "12 345"}},
      {"a\tb  c d ", 2, {"a", "b  c d "}},
      {"one", 1, {"one"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(QBFixtureWords(c.text, c.max), c.words);
  }
}

// Leading blanks and a sign are accepted, reading stops at the first character that is not a
// digit, and no digits give 0. Numbers out of range stop at the limits of int64_t and do not wrap
// round.
TEST(FixtureWords, IntegerValuesAsThePlatformReadsThem) {
  struct Case {
    const char* text;
    int64_t value;
  } cases[] = {{"404", 404},    {"  -7x", -7}, {"+3", 3},    {"x12", 0}, {"", 0}, {"0", 0},
               {"12.9", 12},    {"\t 5 6", 5}, {"99999999999999999999", INT64_MAX},
               {"-99999999999999999999", INT64_MIN}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(QBIntegerValue(c.text), c.value);
  }
}

TEST(FixtureJSON, ScalarsAndExactIntegers) {
  EXPECT_EQ(QBParsedJSON("42"), QBJson(42));
  EXPECT_EQ(QBParsedJSON("\"s\""), QBJson("s"));
  EXPECT_FALSE(QBParsedJSON("{nope"));
  EXPECT_FALSE(QBParsedJSON(""));
  // The first two are just past 2^53 in size and the last is 2^64 - 1. Read as doubles they would
  // be rounded, so writing the same text again shows that integers stay integers.
  auto big = QBParsedJSON(R"({"id":9007199254740993,"neg":-9007199254740993,"u":18446744073709551615})");
  ASSERT_TRUE(big);
  EXPECT_EQ(QBJsonText(*big), R"({"id":9007199254740993,"neg":-9007199254740993,"u":18446744073709551615})");
  // No value and a JSON null print alike, so the text alone does not tell them apart.
  EXPECT_EQ(QBJsonText(std::nullopt), "null");
  EXPECT_EQ(QBJsonText(QBJson(nullptr)), "null");
  EXPECT_EQ(QBJsonText(QBJson("a/\"b")), R"("a/\"b")");
  EXPECT_EQ(QBJsonText(QBJson(std::string("\xff", 1))), "null");  // cannot be written as JSON
}

// Words that are not known and an empty command both give the status map, while a known command
// with bad arguments gives an object with just an error. A refused command must leave the rules
// and patches as they were.
TEST_F(Fixtures, StatusMapAndErrorReplies) {
  fixture("add /a 201 {}");
  fixture(R"(patch /cart {"items.0.price": 9007199254740993, "note": "x"})");
  QBJson status = fixture("");
  std::vector<std::string> keys;
  for (auto it = status.begin(); it != status.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"rules", "seen", "served", "beforeRules", "repeats", "saved", "tagless",
                                            "patches", "mock_all", "offline"}));
  EXPECT_EQ(status["rules"], QBJson::array({"/a -> 201"}));
  // One patch command gives a line for each field path, which is why the count further down is 2
  // after a single command.
  EXPECT_EQ(status["patches"], QBJson::parse(R"(["/cart: items.0.price = 9007199254740993","/cart: note = \"x\""])"));
  EXPECT_EQ(status["repeats"], 0);
  EXPECT_EQ(status["tagless"], false);
  EXPECT_EQ(fixture("nonsense"), status);
  EXPECT_EQ(QBFixtureCommand("s"), status);  // "fixtures" reaches the command with the letter s

  struct Case {
    const char* command;
    const char* error;
  } cases[] = {
      {"add", "add needs a URL substring"},
      {"patch", "patch needs a URL substring and a JSON object"},
      {"patch /cart", "patch needs a JSON object of field paths and values"},
      {"patch /cart [1]", "patch needs a JSON object of field paths and values"},
      {"patch /cart {bad", "patch needs a JSON object of field paths and values"},
      {"patch /cart {}", "patch needs at least one field"},
      {"fields 0 0", "fields needs a JSON array of field paths"},
      {"fields 0 0 {\"a\":1}", "fields needs a JSON array of field paths"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    EXPECT_EQ(fixture(c.command), (QBJson{{"error", c.error}}));
  }
  EXPECT_EQ(fixture("")["patches"].size(), 2u);  // refused commands changed nothing
  // A rule added without a status answers with 200, and it goes after the older rule.
  EXPECT_EQ(fixture("add /b")["rules"], QBJson::parse(R"(["/a -> 201","/b -> 200"])"));
}

// A cursor is a sequence number together with the process id that it came from, since numbers of
// one process mean nothing in another. Three requests are made, and a cursor at the first of them
// leaves the last two.
TEST_F(Fixtures, LogCursorsCarryTheProcessId) {
  fixture("add cursor.test 200 {}");
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(load("https://cursor.test/" + std::to_string(i)));
  QBJson since = fixture("log since " + std::to_string(start_ + 1) + " " + pid());
  EXPECT_EQ(since["requests"].size(), 2u);
  EXPECT_EQ(since["requests"][0]["seq"], start_ + 2);
  EXPECT_EQ(since["seen"], start_ + 3);
  EXPECT_EQ(since["pid"], QBProcessId());
  // A cursor of another process reads from the beginning.
  QBJson stale = fixture("log since " + std::to_string(start_ + 1) + " 1");
  // The log may still hold requests of earlier tests, so reading from the beginning gives at least
  // the three made here and not an exact number.
  EXPECT_GE(stale["requests"].size(), 3u);
  QBJson all = fixture("log");
  EXPECT_TRUE(all.contains("status"));
  EXPECT_EQ(all["requests"].back()["seq"], start_ + 3);
}

TEST_F(Fixtures, FieldsOfRecentBodiesKeepIntegersExact) {
  // The character after the 499 letters takes two UTF-16 units, the 500th and the 501st, so a cut
  // at 500 units would split it.
  std::string big = std::string(499, 'a') + "\xF0\x9F\x98\x80" + "tail";  // a pair across the cut at 500
  fixture("add /feed 200 " + qbdemo::contactsJSON());
  fixture("add /long 200 {\"s\":\"" + big + "\"}");
  ASSERT_TRUE(load("https://x.test/feed"));
  ASSERT_TRUE(load("https://x.test/long"));
  // The paths mix good ones with ones that must find nothing: an index with a leading zero, a
  // negative one, one past the end, an empty part and an empty path. The number 7 is not a path at
  // all and must not make the command fail.
  QBJson f = fixture("fields " + std::to_string(start_) + " " + pid() +
                     R"( ["contacts.0.id","contacts.0.name","count","contacts.01.id","contacts.-1.id","contacts.9.id",)"
                     R"("a..b","","contacts.0","s",7])");
  EXPECT_EQ(f["kept"], QBJson::array({start_ + 1, start_ + 2}));
  ASSERT_EQ(f["entries"].size(), 2u);
  QBJson feed = f["entries"][0]["fields"];
  EXPECT_EQ(feed["contacts.0.id"].dump(), "9007199254740993");
  EXPECT_TRUE(feed["contacts.0.id"].is_number_unsigned() || feed["contacts.0.id"].is_number_integer());
  EXPECT_EQ(feed["contacts.0.name"], "Ada Lovelace");
  EXPECT_EQ(feed["count"], 3);
  // A path that ends at an object gives its JSON as a string, and the id stays exact there too.
  EXPECT_EQ(feed["contacts.0"].get<std::string>().substr(0, 26), R"({"id":9007199254740993,"na)");
  // A path that finds nothing is left out and not given as null, so it cannot be confused with a
  // field whose value is null.
  for (const char* absent : {"contacts.01.id", "contacts.-1.id", "contacts.9.id", "a..b", ""})
    EXPECT_FALSE(feed.contains(absent)) << absent;
  std::string s = f["entries"][1]["fields"]["s"];
  EXPECT_EQ(s, std::string(499, 'a') + "\u2026");  // cut one unit earlier, never half a pair
  EXPECT_TRUE(QBValidUTF8(f.dump()));

  // Only bodies after the cursor.
  QBJson later = fixture("fields " + std::to_string(start_ + 1) + " " + pid() + R"( ["s"])");
  EXPECT_EQ(later["kept"], QBJson::array({start_ + 2}));
}

// A number a reply cannot hold as written (beyond 64 bits or a double's
// range, more digits than a double keeps) comes as its text, as objects do;
// one whose value a reply number holds comes as that number.
TEST_F(Fixtures, FieldsGiveNumbersAsWritten) {
  fixture(R"(add /numbers 200 {"big":12345678901234567890123,"inf":1e400,"long":0.1000000000000000055511151231257827,)"
          R"("z":-0,"one":1.0,"e":1E5,"id":9007199254740993,"o":{"big":12345678901234567890123}})");
  ASSERT_TRUE(load("https://x.test/numbers"));
  QBJson f = fixture("fields " + std::to_string(start_) + " " + pid() +
                     R"( ["big","inf","long","z","one","e","id","o"])");
  ASSERT_EQ(f["entries"].size(), 1u);
  QBJson got = f["entries"][0]["fields"];
  EXPECT_EQ(got.dump(), R"({"big":"12345678901234567890123","inf":"1e400","long":"0.1000000000000000055511151231257827",)"
                        R"("z":-0.0,"one":1.0,"e":100000.0,"id":9007199254740993,"o":"{\"big\":12345678901234567890123}"})");
}

// A rule answers with an HTTP status: anything else is the default, 200.
TEST_F(Fixtures, RuleStatusesAreHTTPStatuses) {
  struct Case {
    const char* status;
    int64_t taken;
  } cases[] = {{"0", 200},   {"-5", 200},  {"99", 200},  {"100", 100}, {"599", 599}, {"600", 200},
               {"9223372036854775807", 200}, {"404.9", 404}, {"x", 200}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    fixture("clear");
    fixture(std::string("add /s ") + c.status + " {}");
    EXPECT_EQ(fixture("")["rules"][0], "/s -> " + std::to_string(c.taken));
    EXPECT_EQ(QBRulesFromFile(std::string("/s\t") + c.status + "\t{}\n")[0].status, c.taken);
  }
  fixture("clear");
  fixture("add /neg -5 {}");
  auto r = load("https://x.test/neg");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status(), 200);
}

// A page is limited by the total size of its bodies, not by their number. An entry that does not
// fit is passed over and counted in more, and a smaller one after it may still go in: of the
// bodies of 900000 bytes two fit, the third does not, and the tiny fourth does.
TEST_F(Fixtures, BodiesPageByWeight) {
  std::string heavy(900000, 'h');
  fixture("add /heavy 200 " + heavy);
  fixture("add /light 200 {}");
  for (const char* path : {"/heavy", "/heavy", "/heavy", "/light"}) ASSERT_TRUE(load(std::string("https://w.test") + path));
  QBJson page = fixture("bodies " + std::to_string(start_) + " " + pid());
  std::vector<int64_t> seqs;
  for (const QBJson& e : page["entries"]) {
    // _w is a key for internal use and must not show in the reply.
    seqs.push_back(e["seq"]);
    EXPECT_FALSE(e.contains("_w"));
  }
  // Two heavy ones fit in a page, the third is skipped, the light one still fits.
  EXPECT_EQ(seqs, (std::vector<int64_t>{start_ + 1, start_ + 2, start_ + 4}));
  EXPECT_EQ(page["more"], 1);
  // The next cursor has to be the last number before the gap, start_ + 2, and not the highest one
  // on the page, or the passed-over body would be lost. The light entry is then sent a second
  // time.
  QBJson rest = fixture("bodies " + std::to_string(start_ + 2) + " " + pid());
  EXPECT_EQ(rest["entries"].size(), 2u);
  EXPECT_EQ(rest["more"], 0);
}

TEST_F(Fixtures, RecordingQueuesRealExchanges) {
  auto& s = nettest::plain();
  EXPECT_EQ(fixture("record"), (QBJson{{"recording", true}}));
  // The switch is also kept as a file, whose presence carries the recording across a restart.
  // Turning it off removes the file.
  EXPECT_EQ(fileText("recording"), "on\n");
  ASSERT_TRUE(load(s.url("/contacts")));
  ASSERT_TRUE(load(s.url("/avatar.png")));
  // 1048577 is one byte more than 1 MiB, and the body is reported as too large.
  ASSERT_TRUE(load(s.url("/big?n=1048577")));
  QBJson page = fixture("recorded 0 0");
  ASSERT_GE(page["entries"].size(), 3u);
  // The three exchanges are counted from the end, so entries queued before them would not disturb
  // the test.
  size_t n = page["entries"].size();
  QBJson contacts = page["entries"][n - 3];
  int64_t first = contacts["seq"];
  // The comparison is with the dumped text, so it fixes the order of the keys as well as their
  // values.
  EXPECT_EQ(contacts.dump(), R"({"method":"GET","host":"127.0.0.1","path":"/contacts","status":200,)"
                             R"("type":"application/json","body":)" +
                                 QBJson(qbdemo::contactsJSON()).dump() + R"(,"seq":)" + std::to_string(first) + "}");
  EXPECT_EQ(page["entries"][n - 2]["skipped"], "binary");
  EXPECT_EQ(page["entries"][n - 1]["skipped"], "too_large");
  EXPECT_EQ(page["more"], 0);
  EXPECT_EQ(page["recording"], true);
  EXPECT_EQ(page["pid"], QBProcessId());

  // Acknowledging drops what the cursor covers; a lost reply reads again.
  std::string ack = "recorded " + std::to_string(first) + " " + pid();
  QBJson next = fixture(ack);
  EXPECT_EQ(next["entries"].size(), 2u);
  EXPECT_EQ(next["entries"][0]["seq"], first + 1);
  // Sending the same cursor twice gives the same reply, because only entries up to the cursor are
  // dropped. A client that lost the reply can simply ask again.
  EXPECT_EQ(fixture(ack), next);

  EXPECT_EQ(fixture("record off"), (QBJson{{"recording", false}}));
  EXPECT_EQ(fileText("recording"), "<none>");
  EXPECT_TRUE(fixture("recorded 0 0")["entries"].empty());
}

TEST_F(Fixtures, RulesFileEscapesAndReadsOldFiles) {
  std::vector<QBRule> rules = {{"/a\tb", 200, "line one\nline two\t\\n stays", false},
                               {"/env", 500, "from the environment", true},
                               {"/plain", 404, "{\"x\":\"\\u00e9\"}", false}};
  std::string text = QBRulesFileText(rules);
  EXPECT_EQ(text, "#quobel-fixtures escaped\n/a\\tb\t200\tline one\\nline two\\t\\\\n stays\n"
                  "/plain\t404\t{\"x\":\"\\\\u00e9\"}\n");
  std::vector<QBRule> back = QBRulesFromFile(text);
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[0].match, "/a\tb");
  EXPECT_EQ(back[0].body, "line one\nline two\t\\n stays");
  EXPECT_EQ(back[1].body, "{\"x\":\"\\u00e9\"}");

  // A file without the marker reads as written: later fields join with tabs,
  // backslashes stay, short lines are skipped.
  back = QBRulesFromFile("/old\t201\t{\"a\":\"x\\ny\"}\t more\nbroken line\n/two\tx\tb\n");
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[0].body, "{\"a\":\"x\\ny\"}\t more");
  EXPECT_EQ(back[0].status, 201);
  EXPECT_EQ(back[1].status, 200);  // no status: the default, as "add" takes it
  EXPECT_TRUE(QBRulesFromFile(std::string("/bad\t200\t\xff\n")).empty());  // not UTF-8

  fixture("add /saved 203 a\tb");
  fixture("save");
  EXPECT_EQ(fileText("fixtures.txt"), "#quobel-fixtures escaped\n/saved\t203\ta\\tb\n");
  EXPECT_EQ(fixture("")["saved"], true);
  fixture("clear");
  EXPECT_EQ(fileText("fixtures.txt"), "<none>");
  EXPECT_EQ(fixture("")["saved"], false);
}

TEST_F(Fixtures, FailedWritesAreReported) {
  std::atomic<int> attempts{0};
  // The first operation writes and the second removes. A returned string is the error, so both
  // fail whenever they are called, and the counter shows that they were reached.
  QBSetNetFileOpsForTesting(QBNetFileOps{[&](const std::string&, const std::string&) -> std::optional<std::string> {
                                           attempts++;
                                           return std::string("could not write the file: No space left on device");
                                         },
                                         [&](const std::string&) -> std::optional<std::string> {
                                           attempts++;
                                           return std::string("could not remove the file: Read-only file system");
                                         }});
  struct Case {
    const char* command;
    const char* file;
  } cases[] = {{"save", "fixtures.txt"},       {"patch /p {\"a\":1}", "patches.json"}, {"record", "recording"},
               {"record off", "recording"},    {"clear", "fixtures.txt"},          {"patch clear", "patches.json"}};
  fixture("add /kept 200 {}");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    int64_t failed = hook("fixture_write_failed");
    int before = attempts;
    QBJson reply = fixture(c.command);
    // One command makes exactly one attempt at its file, with no silent retry.
    EXPECT_EQ(attempts, before + 1);
    ASSERT_TRUE(reply.contains("error")) << reply.dump();
    // The error must name the file, since the commands between them touch three different ones.
    EXPECT_NE(reply["error"].get<std::string>().find(c.file), std::string::npos);
    EXPECT_EQ(hook("fixture_write_failed"), failed + 1);
    std::string command = c.command;
    if (command == "save" || command == "record") {
      EXPECT_EQ(reply["saved"], false);
    }
  }
  QBSetNetFileOpsForTesting(std::nullopt);
  // In memory the changes were made.
  EXPECT_TRUE(fixture("")["rules"].empty());
  EXPECT_TRUE(fixture("")["patches"].empty());
  // A write that works again reports no error.
  EXPECT_FALSE(fixture("save").contains("error"));
}

}  // namespace
