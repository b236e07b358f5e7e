// The sample app started with the agent inserted, driven through its socket.
#include <gtest/gtest.h>

#include "support/agent_process.h"

namespace {

using json = nlohmann::ordered_json;

TEST(AgentEndToEnd, PingHasItsEighteenKeys) {
  qbtest::AgentProcess app;
  ASSERT_TRUE(app.ready()) << app.log();
  json ping = app.send("ping");
  // Eighteen keys of ping's own and "ms", which is added to each object reply, so the list has
  // nineteen entries.
  const char* keys[] = {"ok",        "pid",     "version",      "protocol", "platform", "hooks",  "mock_all",
                        "offline",   "os",      "display",      "animations", "content_size", "active", "resigned",
                        "asking",    "requested", "bundle",     "scroll_modes", "ms"};
  std::vector<std::string> got;
  // ordered_json keeps keys in the order they were sent, so the comparison below checks their
  // order as well as their names. A new key in ping has to be added here at its place.
  for (auto& [k, v] : ping.items()) got.push_back(k);
  EXPECT_EQ(got, std::vector<std::string>(std::begin(keys), std::end(keys)));
  EXPECT_EQ(ping["pid"], app.pid());
  EXPECT_EQ(ping["version"], "0.177.0");
  EXPECT_EQ(ping["protocol"], 1);
  EXPECT_EQ(ping["platform"], "ios");
  EXPECT_EQ(ping["hooks"]["constructor"], 1);
  EXPECT_EQ(ping["hooks"]["socket_unix"], 1);
  EXPECT_EQ(ping["hooks"]["activity"], 1);
  EXPECT_EQ(ping["active"], true);
  EXPECT_EQ(ping["scroll_modes"], true);
  // The sample app's key window: 390 x 844 points at scale 3.
  EXPECT_EQ(ping["display"], json::parse(R"({"width":1170,"height":2532,"scale":3.0})"));
  // The comparison above takes 3 and 3.0 as equal, so the number's type needs its own check.
  EXPECT_TRUE(ping["display"]["scale"].is_number_float());
  EXPECT_EQ(ping["bundle"], "com.quobel.sample");
}

// Only exactly "1" switches a mode on.
TEST(AgentEndToEnd, EnvironmentSwitches) {
  // An empty value and a removed variable are separate cases, and both leave the mode off. "1 "
  // shows that blanks are not trimmed.
  struct Case {
    const char* value;  // "\x01unset" removes the variable
    bool on;
  } cases[] = {{"1", true}, {"1 ", false}, {"true", false}, {"", false}, {"\x01unset", false}, {"0", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    qbtest::AgentProcess app(std::map<std::string, std::string>{{"QUOBEL_MOCK_ALL", c.value}, {"QUOBEL_OFFLINE", c.value}});
    ASSERT_TRUE(app.ready()) << app.log();
    json ping = app.send("ping");
    EXPECT_EQ(ping["mock_all"], c.on);
    EXPECT_EQ(ping["offline"], c.on);
    // A mode's entry in "hooks" is there only while the mode is on; when off it is absent, not 0.
    EXPECT_EQ(ping["hooks"].contains("mock_all"), c.on);
    EXPECT_EQ(ping["hooks"].contains("offline"), c.on);
  }
}

TEST(AgentEndToEnd, EveryObjectReplyCarriesMs) {
  qbtest::AgentProcess app;
  ASSERT_TRUE(app.ready()) << app.log();
  // Replies that report an error are timed too, as "nonsense" shows.
  for (const char* cmd : {"ping", "history", "nonsense", "callsites x", "tap @Somewhere x", "settle"}) {
    SCOPED_TRACE(cmd);
    json r = app.send(cmd);
    ASSERT_TRUE(r.is_object());
    EXPECT_TRUE(r["ms"].is_number());
  }
  // An unknown command is told by its "error" text; the reply has no "ok" at all, so a client
  // cannot rely on finding "ok" set to false.
  json unknown = app.send("nonsense");
  EXPECT_FALSE(unknown.contains("ok"));
  EXPECT_EQ(unknown["error"], "unknown command");
}

}  // namespace

namespace {

// The app's own string tables are found, in the language the user prefers.
TEST(AgentEndToEnd, LocalizationFollowsTheLanguagePreference) {
  // The preference is handed over in the environment at launch, so each language needs an app
  // process of its own.
  for (const char* lang : {"de", "en"}) {
    SCOPED_TRACE(lang);
    qbtest::AgentProcess app(std::map<std::string, std::string>{{"SIM_LANGUAGES", lang}});
    ASSERT_TRUE(app.ready()) << app.log();
    json stats = app.send("locstats");
    EXPECT_EQ(stats["ok"], true);
    EXPECT_EQ(stats["stats"]["lang"], lang);
    EXPECT_GE(stats["stats"]["tables"].get<int>(), 2);
    EXPECT_TRUE(app.send("screen")["key"].is_string());
  }
}

}  // namespace

namespace {

// The measure names the locale the app runs in.
TEST(AgentEndToEnd, MeasureNamesTheUsersLocale) {
  // The first language decides. Without a region of its own it gets US, so "de,en" gives de_US,
  // while "de-CH" keeps its region and is written with an underscore.
  const struct {
    const char* languages;  // empty: unset
    const char* locale;
  } cases[] = {{"", "en_US"}, {"de,en", "de_US"}, {"de-CH,en", "de_CH"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.languages);
    std::map<std::string, std::string> env;
    // An empty entry must leave the variable out, so that the default locale is tested and not an
    // empty list.
    if (*c.languages) env["SIM_LANGUAGES"] = c.languages;
    qbtest::AgentProcess app(env);
    ASSERT_TRUE(app.ready()) << app.log();
    json m = app.send("measure");
    // The measure reply can be long, so a failure prints only its first 300 characters.
    EXPECT_EQ(m["ok"], true) << m.dump().substr(0, 300);
    EXPECT_EQ(m["locale"], c.locale);
  }
}

}  // namespace
