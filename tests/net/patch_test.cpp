// Patching JSON bodies field by field: the outcome recorded for the driver,
// exact numbers, and patches applied to the app's real traffic.
#include <gtest/gtest.h>

#include "core/text.h"
#include "net/capture.h"
#include "net/fixtures.h"
#include "net/install.h"
#include "net/json_text.h"
#include "net/patch.h"
#include "net_support.h"

namespace {

using nettest::fixture;
using nettest::pid;
using nettest::seen;
using sim::Id;

// applyPatches() receives no URL, so "match" has no bearing on the direct calls below. The set
// goes through QBJson::parse, which turns 1.10 into a double; tests about a written value's text
// must build their patch another way.
QBJson patchOf(const std::string& setJSON) { return QBJson{{"match", "/"}, {"set", QBJson::parse(setJSON)}}; }

// Fields succeed or fail one by one: in the array case 0.a changes from 1 to 2 while 1.a is
// refused, and the outcome holds both lists. A null parent becomes an object, but a number does
// not, so count.value is refused. An index must be written plainly: "01" is no index, and "-1" is
// out of range. The bare 42 is valid JSON yet is skipped as not_json, having no fields to patch.
TEST(ApplyPatches, FieldOutcomes) {
  struct Case {
    const char* body;
    const char* set;
    const char* expectBody;  // nullptr: left unchanged
    // In "real", a bare null says that the field did not exist, while the string "null" says that
    // it existed and held null. Values appear as their JSON text, so the string Ann carries its
    // own quotes.
    const char* expectOutcome;
  } cases[] = {
      {R"({"user":null})", R"({"user.name":"Ann"})", R"({"user":{"name":"Ann"}})",
       R"({"patched":[{"field":"user.name","real":null,"patched":"\"Ann\""}]})"},
      {R"({"items":[{"p":1},{"p":2},{"p":3}]})", R"({"items.3.price":1,"items.-1.price":1,"items.x":1,"items.01.p":1})",
       nullptr,
       R"({"patch_skipped":[{"field":"items.3.price","why":"index_out_of_range"},{"field":"items.-1.price","why":"index_out_of_range"},{"field":"items.x","why":"not_an_index"},{"field":"items.01.p","why":"not_an_index"}]})"},
      {R"({"count":3})", R"({"count.value":1,"a..b":1})", nullptr,
       R"({"patch_skipped":[{"field":"count.value","why":"not_an_object"},{"field":"a..b","why":"empty_segment"}]})"},
      {R"({"id":9007199254740993,"n":null,"list":[1,2]})", R"({"n":-9223372036854775808,"list.1":{"k":true}})",
       R"({"id":9007199254740993,"n":-9223372036854775808,"list":[1,{"k":true}]})",
       R"({"patched":[{"field":"n","real":"null","patched":"-9223372036854775808"},{"field":"list.1","real":"2","patched":"{\"k\":true}"}]})"},
      {R"([{"a":1}])", R"({"0.a":2,"1.a":3})", R"([{"a":2}])",
       R"({"patched":[{"field":"0.a","real":"1","patched":"2"}],"patch_skipped":[{"field":"1.a","why":"index_out_of_range"}]})"},
      {"42", R"({"a":1})", nullptr, R"({"patch_skipped":"not_json"})"},
      {"{not json", R"({"a":1})", nullptr, R"({"patch_skipped":"not_json"})"},
      {R"({"a":"\udc00"})", R"({"b":2})", nullptr, R"({"patch_skipped":"not_json"})"},  // a lone surrogate
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.body) + " with " + c.set);
    QBJson outcome = QBJson::object();
    std::string body = c.body;
    // The charset parameter is there to show that a media type with parameters still counts as
    // JSON.
    auto changed = applyPatches(&body, std::string("application/json; charset=utf-8"), {patchOf(c.set)}, outcome);
    if (c.expectBody) {
      // Stops the test before an empty optional is dereferenced.
      ASSERT_TRUE(changed);
      EXPECT_EQ(*changed, c.expectBody);
    } else {
      EXPECT_FALSE(changed);
    }
    // Compared as printed text, so the order of fields and the difference between a number and a
    // string count too.
    EXPECT_EQ(outcome.dump(), c.expectOutcome);
  }
}

// A patch changes the fields it names and nothing else: every other number
// keeps its text, whatever a double or a 64-bit integer would make of it,
// and the values it writes keep theirs.
TEST(ApplyPatches, NumbersKeepTheirText) {
  // Each group defeats a different shortcut. 18446744073709551616 is one past the unsigned 64-bit
  // range and -9223372036854775809 one below the signed; 1e400 overflows a double and 4.9e-325
  // underflows it; -0 loses its sign as an integer; 1.50 and 1E5 would be respelled;
  // 9007199254740993 is 2^53 + 1, which a double rounds.
  const char* numbers[] = {"12345678901234567890123", "18446744073709551616", "-9223372036854775809", "1e400",
                           "-1e400",  "1.7976931348623157e309", "-0", "-0.0", "1.0", "1.50", "1E5", "-1.25e-3",
                           "0.1000000000000000055511151231257827", "9007199254740993", "4.9e-325", "0"};
  for (const char* x : numbers) {
    SCOPED_TRACE(x);
    std::string n = x;
    // Puts the number at the top level, in an array and in a nested object. For 1.50 and page 1 it
    // gives {"n":1.50,"list":[1.50,{"k":1.50}],"meta":{"page":1}}, so comparing with body("7")
    // checks that only the page moved.
    auto body = [&](const std::string& page) {
      return R"({"n":)" + n + R"(,"list":[)" + n + R"(,{"k":)" + n + R"(}],"meta":{"page":)" + page + "}}";
    };
    std::string in = body("1");
    QBJson outcome = QBJson::object();
    auto changed = applyPatches(&in, std::string("application/json"), {patchOf(R"({"meta.page":7})")}, outcome);
    ASSERT_TRUE(changed) << outcome.dump();
    EXPECT_EQ(*changed, body("7"));
    // What a field held is shown as it was written.
    outcome = QBJson::object();
    changed = applyPatches(&in, std::nullopt, {patchOf(R"({"n":2})")}, outcome);
    ASSERT_TRUE(changed);
    // For 1.50 the outcome must say "1.50", not "1.5".
    EXPECT_EQ(outcome["patched"][0]["real"], n);
  }
  // The value written keeps its text too, in the body and in the outcome.
  std::string in = R"({"price":1,"total":2})";
  QBJson outcome = QBJson::object();
  // Read with QBParsedJSON because QBJson::parse, used by patchOf(), would drop the zero of 1.10
  // and throw on 1e400.
  std::optional<QBJson> set = QBParsedJSON(R"({"price":1.10,"total":1e400})");
  ASSERT_TRUE(set);
  auto changed = applyPatches(&in, std::nullopt, {QBJson{{"match", "/"}, {"set", *set}}}, outcome);
  ASSERT_TRUE(changed);
  EXPECT_EQ(*changed, R"({"price":1.10,"total":1e400})");
  EXPECT_EQ(outcome["patched"][0]["patched"], "1.10");
  EXPECT_EQ(outcome["patched"][1]["patched"], "1e400");
  // Applying the patch must leave the caller's set as it was.
  EXPECT_EQ(QBJsonText(*set), R"({"price":1.10,"total":1e400})");
}

// When the whole body is refused, patch_skipped is a single string and not a list of fields. The
// outcome is renewed before each call so that an earlier reason cannot satisfy a later check.
TEST(ApplyPatches, WholeBodySkips) {
  QBJson outcome = QBJson::object();
  EXPECT_FALSE(applyPatches(nullptr, std::nullopt, {patchOf(R"({"a":1})")}, outcome));
  EXPECT_EQ(outcome["patch_skipped"], "no_body");

  std::string body = R"({"a":0})";
  outcome = QBJson::object();
  // The body is valid JSON, so the image type alone causes the refusal.
  EXPECT_FALSE(applyPatches(&body, std::string("image/png"), {patchOf(R"({"a":1})")}, outcome));
  EXPECT_EQ(outcome["patch_skipped"], "not_json");
  outcome = QBJson::object();
  EXPECT_TRUE(applyPatches(&body, std::nullopt, {patchOf(R"({"a":1})")}, outcome));  // no type passes
  // Nine bytes: the seven of {"a":0}, the NUL and one brace. Without the explicit length the
  // string would end at the NUL and be valid JSON.
  std::string nul("{\"a\":0}\0{}", 9);  // what follows a NUL byte is no end of the text
  outcome = QBJson::object();
  EXPECT_FALSE(applyPatches(&nul, std::nullopt, {patchOf(R"({"a":1})")}, outcome));
  EXPECT_EQ(outcome["patch_skipped"], "not_json");

  // Valid JSON of 2000008 bytes, so its size is the reason for the refusal.
  std::string big = R"({"a":")" + std::string(2000000, 'x') + R"("})";
  outcome = QBJson::object();
  EXPECT_FALSE(applyPatches(&big, std::string("application/json"), {patchOf(R"({"a":1})")}, outcome));
  EXPECT_EQ(outcome["patch_skipped"], "too_large");

  // Nesting that would overflow the stack when copied or printed is not parsed.
  std::string deep = std::string(200000, '[') + std::string(200000, ']');
  outcome = QBJson::object();
  // The brackets balance, which leaves the depth of 200000 as the reason.
  EXPECT_FALSE(applyPatches(&deep, std::string("application/json"), {patchOf(R"({"0":1})")}, outcome));
  EXPECT_EQ(outcome["patch_skipped"], "too_deep");

  // Long values are shown cut, written whole; later patches see earlier ones.
  std::string value(300, 'v');
  body = R"({"a":{"b":1}})";
  outcome = QBJson::object();
  // The first patch puts 300 v's in a.b; the second adds a.c and then sets a.b to 3. That makes
  // three entries, and b keeps its place ahead of c because it is replaced, not re-added.
  auto changed = applyPatches(&body, std::nullopt,
                              {QBJson{{"match", "/"}, {"set", {{"a.b", value}}}}, patchOf(R"({"a.c":2,"a.b":3})")},
                              outcome);
  ASSERT_TRUE(changed);
  EXPECT_EQ(*changed, R"({"a":{"b":3,"c":2}})");
  ASSERT_EQ(outcome["patched"].size(), 3u);
  // The cut applies to the JSON text, quotes included: the opening quote and 199 v's make 200
  // characters, then comes the ellipsis, and the closing quote is lost.
  EXPECT_EQ(outcome["patched"][0]["patched"], "\"" + std::string(199, 'v') + "\u2026");
  // The third entry replaced what the first patch wrote, so it shows the v's and not the body's
  // original 1.
  EXPECT_EQ(outcome["patched"][2]["real"], "\"" + std::string(199, 'v') + "\u2026");
}

// Writing the whole text and then cutting it serves as the reference; the direct cut must agree at
// each length, including 0.
TEST(JsonTextCut, MatchesCuttingTheWholeText) {
  std::string deep = std::string(400, '[') + std::string(400, ']');
  const char* docs[] = {R"({"a":[1,2.5,"x\"y\n",null,true],"b":{"c":"caf\u00e9 \ud83d\ude00"}})", R"("short")",
                        "9007199254740993", "[]", "{}", R"(["\u0001\u001f", "\\"])"};
  std::vector<QBJson> values;
  for (const char* d : docs) values.push_back(QBJson::parse(d));
  // Its text is 800 characters, so even the cut at 500 ends inside the nesting, before the first
  // closing bracket's partners are done.
  values.push_back(QBJson::parse(deep));
  values.push_back(QBJson(std::string(5000, 'z')));
  values.push_back(QBJson(nullptr));
  for (const QBJson& v : values)
    for (int64_t n : {0, 1, 5, 9, 10, 11, 30, 500}) {
      SCOPED_TRACE(v.dump().substr(0, 60) + " cut " + std::to_string(n));
      EXPECT_EQ(QBJsonTextCut(v, n), QBCutText(QBJsonText(v), n));
    }
}

class Patching : public nettest::CleanNetwork {
 protected:
  // An empty log gives null because back() on an empty array is undefined. Indexing that null
  // gives null again, so a check fails without a crash.
  QBJson lastLog() {
    QBJson log = nettest::logSince(start_);
    return log.empty() ? QBJson() : log.back();
  }
};

TEST_F(Patching, PassedThroughResponsesArePatched) {
  auto& s = nettest::plain();
  fixture(R"(patch /contacts {"contacts.0.name": "Patched Name", "contacts.0.id": 9007199254740993})");
  auto r = nettest::load(sim::sharedSession(), sim::makeRequest(s.url("/contacts")));
  ASSERT_TRUE(r);
  ASSERT_FALSE(r->error);
  QBJson doc = QBJson::parse(r->body.value_or(""));
  EXPECT_EQ(doc["contacts"][0]["name"], "Patched Name");
  // A reader going through a double would give 9007199254740992 here.
  EXPECT_EQ(doc["contacts"][0]["id"].dump(), "9007199254740993");
  EXPECT_EQ(doc["contacts"][1], QBJson::parse(qbdemo::contactsJSON())["contacts"][1]);  // untouched
  auto headers = nettest::headersOf(r->response);
  // The header counts patched fields, not patches: one patch set two.
  EXPECT_EQ(headers["X-Quobel-Patched"], "2");
  // The server's length described the body before patching, so it must not reach the app.
  EXPECT_EQ(headers.count("Content-Length"), 0u);
  QBJson log = lastLog();
  ASSERT_EQ(log["patched"].size(), 2u) << log.dump();
  EXPECT_EQ(log["patched"][0]["field"], "contacts.0.name");
  EXPECT_EQ(log["patched"][0]["patched"], "\"Patched Name\"");
  EXPECT_EQ(log["status"], 200);
  // The record and the ring hold what the app received.
  QBJson sent = fixture("bodies " + std::to_string(start_) + " " + pid())["entries"].back();
  EXPECT_EQ(QBJson::parse(sent["response"]["text"].get<std::string>())["contacts"][0]["name"], "Patched Name");
  QBJson fields = fixture("fields " + std::to_string(start_) + " " + pid() + R"( ["contacts.0.id"])");
  EXPECT_EQ(fields["entries"][0]["fields"]["contacts.0.id"].dump(), "9007199254740993");

  // A patch whose fields all fail leaves the body byte for byte, with no header.
  fixture("patch clear");
  fixture(R"(patch /contacts {"contacts.99.name": "x"})");
  // Moves the mark forward so that lastLog() cannot return the first request's entry.
  start_ = seen();
  r = nettest::load(sim::sharedSession(), sim::makeRequest(s.url("/contacts")));
  ASSERT_TRUE(r);
  // Compared as raw text, since a body parsed and written again could be equal in content but
  // differ in bytes.
  EXPECT_EQ(r->body.value_or(""), qbdemo::contactsJSON());
  EXPECT_EQ(nettest::headersOf(r->response).count("X-Quobel-Patched"), 0u);
  EXPECT_EQ(lastLog()["patch_skipped"][0]["why"], "index_out_of_range");
}

TEST_F(Patching, RuleAnswersArePatched) {
  fixture(R"(add /api/me 200 {"name":"real","n":1})");
  fixture(R"(patch /api/me {"name":"patched"})");
  // Names under .invalid never resolve, so the answer can come only from the rule.
  auto r = nettest::load(sim::sharedSession(), sim::makeRequest("https://nowhere.invalid/api/me"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body.value_or(""), R"({"name":"patched","n":1})");
  // Compares the whole map, so an unexpected extra header fails the test as well.
  EXPECT_EQ(nettest::headersOf(r->response),
            (std::map<std::string, std::string>{
                {"Content-Type", "application/json"}, {"X-Quobel-Fixture", "/api/me"}, {"X-Quobel-Patched", "1"}}));
  // For an answer made by a rule, "real" is the value that the rule supplied.
  EXPECT_EQ(lastLog()["patched"][0]["real"], "\"real\"");
}

}  // namespace
