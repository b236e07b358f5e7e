// Input a hostile or careless peer sends: long header values, deep JSON,
// failures inside the agent. The app keeps its requests, the driver gets
// clear replies, and the records stay complete.
#include <gtest/gtest.h>
#include <unicode/regex.h>

#include <random>
#include <stdexcept>

#include "core/regex.h"
#include "net/capture.h"
#include "net/files.h"
#include "net/fixtures.h"
#include "net/headers.h"
#include "net/install.h"
#include "net/patch.h"
#include "net/protocol.h"
#include "net_support.h"

namespace {

using nettest::fixture;
using nettest::pid;
using nettest::seen;

// The one-pass value check says what the two regular expressions say.
TEST(SecretValue, AgreesWithTheRegularExpressions) {
  QBRegex token("eyJ[A-Za-z0-9_-]{4,}\\.[A-Za-z0-9_-]{4,}\\.");
  QBRegex credential("\\b(bearer|basic|token)\\s+[A-Za-z0-9._~+/=-]{8,}", UREGEX_CASE_INSENSITIVE);
  const char* pieces[] = {"eyJ", "abcd", "ab", ".", ".", "-", "_", " ", "\t", "Bearer", "BASIC", "token", "toKen",
                          "x", "\u00e9", "\u200b", "\u00ad", "\v", "\u0085", "\u017f", "\u212a", "=", "/", "\u00a0", "1", "ey", "J", "\u0301", "\u3000"};
  std::mt19937 rng(13);
  int positives = 0;
  for (int i = 0; i < 20000; ++i) {
    std::string s;
    int n = int(rng() % 12);
    for (int k = 0; k < n; ++k) s += pieces[rng() % std::size(pieces)];
    bool expected = token.find(s) || credential.find(s);
    positives += expected;
    ASSERT_EQ(QBSecretValue(s), expected) << s;
  }
  EXPECT_GT(positives, 100);  // the sample reaches both patterns
  // Case folding as the expressions do it: the long s and the Kelvin sign.
  EXPECT_TRUE(QBSecretValue("Ba\u017fic abcdefgh"));
  EXPECT_TRUE(QBSecretValue("to\u212aen abcdefgh"));
  EXPECT_FALSE(QBSecretValue("\u00e9bearer abcdefgh"));  // no word boundary
}

// Values built to make a backtracking matcher take quadratic time are
// answered in one pass (the suite's time limit catches a regression).
TEST(SecretValue, LongHostileValues) {
  std::string eyj;
  while (eyj.size() < 2000000) eyj += "eyJ";
  std::string twoParts = eyj + "." + eyj;
  std::string bearers;
  while (bearers.size() < 2000000) bearers += "bearer ";
  std::string blanks = "token" + std::string(2000000, ' ') + "short";
  for (const std::string* v : {&eyj, &twoParts, &bearers, &blanks}) EXPECT_FALSE(QBSecretValue(*v));
  EXPECT_TRUE(QBSecretValue(twoParts + "."));
  EXPECT_TRUE(QBSecretValue(bearers + "abcdefgh"));
  QBJson safe = QBSafeHeaders(QBJson::array({QBJson::array({"X-Trace", twoParts + "."})}));
  EXPECT_EQ(safe["headers"][0][1], "[redacted]");
}

class Hostile : public nettest::CleanNetwork {
 protected:
  void TearDown() override {
    QBSetProtocolFaultForTesting(nullptr);
    CleanNetwork::TearDown();
  }
  QBJson logSince() { return nettest::logSince(start_); }
  QBJson sentSince() { return nettest::sentSince(start_); }
};

TEST_F(Hostile, DeepJSONIsRefusedOrSkipped) {
  std::string deep = std::string(60000, '[') + std::string(60000, ']');
  QBJson before = fixture("");
  for (const std::string& command : {"patch /x " + deep, "patch /x {\"a\":" + deep + "}", "fields 0 0 " + deep}) {
    SCOPED_TRACE(command.substr(0, 20));
    QBJson reply = fixture(command);
    ASSERT_TRUE(reply.contains("error"));
    EXPECT_NE(reply["error"].get<std::string>().find("deeper than 512 levels"), std::string::npos);
  }
  EXPECT_EQ(fixture("")["patches"], before["patches"]);
  // Nesting at the bound is accepted.
  std::string atBound = "{\"a\":" + std::string(511, '[') + std::string(511, ']') + "}";
  EXPECT_FALSE(fixture("patch /x " + atBound).contains("error"));
  fixture("patch clear");

  // A deep body the app receives is delivered whole; reading its fields
  // skips it instead of overflowing the stack.
  std::string body = "{\"a\":" + std::string(100000, '[') + std::string(100000, ']') + ",\"b\":1}";
  fixture("add /deep 200 " + body);
  auto r = nettest::load(sim::sharedSession(), sim::makeRequest("https://nowhere.invalid/deep"));
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->body == body);
  QBJson fields = fixture("fields " + std::to_string(start_) + " " + pid() + " [\"a\",\"b\"]");
  EXPECT_TRUE(fields["entries"].empty()) << fields.dump().substr(0, 200);
  EXPECT_EQ(fields["kept"].size(), 1u);

  // A wide body's field is printed only as far as its cut.
  std::string wide = "{\"a\":[\"" + std::string(300000, '1') + "\",{\"k\":\"" + std::string(300000, '2') + "\"}]}";
  fixture("add /wide 200 " + wide);
  start_ = seen();
  r = nettest::load(sim::sharedSession(), sim::makeRequest("https://nowhere.invalid/wide"));
  ASSERT_TRUE(r);
  fields = fixture("fields " + std::to_string(start_) + " " + pid() + " [\"a\"]");
  ASSERT_EQ(fields["entries"].size(), 1u);
  EXPECT_EQ(fields["entries"][0]["fields"]["a"], "[\"" + std::string(498, '1') + "\u2026");
}

std::string dottedPath(size_t segments) {
  std::string path = "a";
  for (size_t i = 1; i < segments; ++i) path += ".a";
  return path;
}

// A field path creates the objects it names: one of 100,000 segments would
// nest the patched body past what writing it out can take. Such a patch is
// refused, and a path at the bound is applied.
TEST_F(Hostile, DeepFieldPathsAreRefused) {
  for (size_t segments : {size_t(100000), QB_PATCH_PATH_MAX + 1}) {
    SCOPED_TRACE(segments);
    QBJson reply = fixture("patch /contacts {\"" + dottedPath(segments) + "\":1,\"ok\":2}");
    EXPECT_EQ(reply["why"], "too_deep");
    ASSERT_TRUE(reply["error"].is_string());
    EXPECT_TRUE(reply["error"].get<std::string>().starts_with("too_deep: the field path 'a.a.a"));
    EXPECT_LT(reply["error"].get<std::string>().size(), 600u);  // the path is quoted cut
    EXPECT_TRUE(fixture("")["patches"].empty());
    EXPECT_FALSE(QBFileExists(QBNetFilePath("patches.json")));
  }
  QBJson outcome = QBJson::object();
  std::string body = "{}";
  QBJson set{{dottedPath(100000), 1}};
  EXPECT_FALSE(applyPatches(&body, std::nullopt, {QBJson{{"match", "/"}, {"set", set}}}, outcome));
  EXPECT_EQ(outcome["patch_skipped"][0]["why"], "too_deep");

  fixture("add /deep 200 {\"keep\":12345678901234567890123}");
  ASSERT_FALSE(fixture("patch /deep {\"" + dottedPath(QB_PATCH_PATH_MAX) + "\":1}").contains("error"));
  auto r = nettest::load(sim::sharedSession(), sim::makeRequest("https://nowhere.invalid/deep"));
  ASSERT_TRUE(r);
  std::string nested;
  for (size_t i = 1; i < QB_PATCH_PATH_MAX; ++i) nested += "{\"a\":";
  nested += "1" + std::string(QB_PATCH_PATH_MAX - 1, '}');
  EXPECT_EQ(r->body.value_or(""), "{\"keep\":12345678901234567890123,\"a\":" + nested + "}");
  EXPECT_EQ(logSince()[0]["patched"].size(), 1u);
}

// A failure of the agent's own fails the request and completes its records.
TEST_F(Hostile, AgentFailuresCompleteTheRecords) {
  struct Case {
    const char* stage;
    std::string url;
  } cases[] = {{"start", "https://nowhere.invalid/rule"}, {"complete", nettest::plain().url("/hello")}};
  fixture("add /rule 200 {}");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stage);
    start_ = seen();
    std::string stage = c.stage;
    QBSetProtocolFaultForTesting([stage](const std::string& at) {
      if (at == stage) throw std::runtime_error("injected");
    });
    auto r = nettest::load(sim::sharedSession(), sim::makeRequest(c.url));
    QBSetProtocolFaultForTesting(nullptr);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->errorCode(), sim::kURLErrorUnknown);
    QBJson log = logSince();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_TRUE(log[0]["status"].is_null());
    EXPECT_EQ(log[0]["failed"], "NSURLErrorDomain(-1)");
    EXPECT_TRUE(log[0]["took_ms"].is_number_integer());
    QBJson sent = sentSince();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["done"], true);
    EXPECT_TRUE(sent[0]["response"].is_null());
  }
  // Requests after the failure are recorded as usual.
  start_ = seen();
  auto r = nettest::load(sim::sharedSession(), sim::makeRequest(nettest::plain().url("/hello")));
  ASSERT_TRUE(r);
  EXPECT_EQ(logSince()[0]["status"], 200);
}

}  // namespace
