// The sample app's network screen against a loopback server: what the agent
// captured and what the screen shows.
#include <gtest/gtest.h>

#include <set>

#include "loopback.h"
#include "support/agent_process.h"

namespace {

using json = nlohmann::ordered_json;

// The texts "affordances content" reads, by the identifier they are at.
std::map<std::string, std::string> screenTexts(const qbtest::AgentProcess& app) {
  std::map<std::string, std::string> out;
  json reply = app.send("affordances content");
  if (!reply.contains("content") || !reply["content"].is_array()) return out;
  for (const json& c : reply["content"]) {
    if (c.contains("at") && c["at"].is_string() && c.contains("text") && c["text"].is_array() && !c["text"].empty() &&
        c["text"][0].is_string())
      out[c["at"].get<std::string>()] = c["text"][0].get<std::string>();
  }
  return out;
}

const char* kIdents[] = {"network.contacts", "network.avatar", "network.gzip", "network.brotli", "network.patched"};

// Waits until every row has ended loading; the texts then on screen.
std::map<std::string, std::string> loadedTexts(const qbtest::AgentProcess& app) {
  std::map<std::string, std::string> texts;
  qbtest::waitFor(
      [&] {
        texts = screenTexts(app);
        for (const char* id : kIdents)
          if (!texts.count(id) || texts[id].find("loading") != std::string::npos) return false;
        return true;
      },
      20);
  return texts;
}

// Over HTTP, and over HTTPS with the server's certificate installed as a root.
TEST(NetworkScreen, LoadsTheFeedTheAvatarAndTheEncodedFeeds) {
  for (bool tls : {false, true}) {
    SCOPED_TRACE(tls ? "https" : "http");
    qbtest::TempDir certDir;
    qbdemo::Certificate cert;
    if (tls) {
      cert = qbdemo::makeCertificate(certDir.path);
      ASSERT_FALSE(cert.certPath.empty());
    }
    qbdemo::LoopbackServer server(tls ? &cert : nullptr);
    qbdemo::addDemoRoutes(server.routes());
    ASSERT_TRUE(server.start());
    std::map<std::string, std::string> env{{"SAMPLE_BASE_URL", server.base()}, {"SAMPLE_OPEN", "network"}};
    if (tls) env["SIM_CA_FILE"] = cert.certPath;
    qbtest::AgentProcess app(env);
    ASSERT_TRUE(app.ready()) << app.log();

    std::map<std::string, std::string> texts;
    bool shown = qbtest::waitFor(
        [&] {
          texts = screenTexts(app);
          for (const char* id : kIdents) {
            if (!texts.count(id) || texts[id].find("loading") != std::string::npos) return false;
          }
          return true;
        },
        20);
    ASSERT_TRUE(shown) << app.log();
    EXPECT_EQ(texts["network.status"], "Server: " + server.base());
    EXPECT_EQ(texts["network.contacts"], "3 contacts: Ada Lovelace, Alan Turing, Grace Hopper");
    EXPECT_EQ(texts["network.avatar"], "avatar loaded (" + std::to_string(qbdemo::avatarPNG().size()) + " bytes)");
    EXPECT_EQ(texts["network.gzip"], "gzip: 3 contacts");
    EXPECT_EQ(texts["network.brotli"], "brotli: 3 contacts");
    EXPECT_EQ(texts["network.patched"], "patched: 3 contacts: Ada Lovelace, Alan Turing, Grace Hopper");

    json log;
    ASSERT_TRUE(qbtest::waitFor(
        [&] {
          log = app.send("fixture log");
          return log.contains("requests") && log["requests"].size() == 5;
        },
        10))
        << log.dump();
    std::set<std::string> paths;
    for (const json& r : log["requests"]) {
      SCOPED_TRACE(r.dump());
      paths.insert(r["path"].get<std::string>());
      EXPECT_EQ(r["method"], "GET");
      EXPECT_EQ(r["host"], tls ? "localhost" : "127.0.0.1");
      EXPECT_EQ(r["status"], 200);
      EXPECT_TRUE(r["rule"].is_null());
    }
    EXPECT_EQ(paths, (std::set<std::string>{"/contacts", "/avatar.png", "/gzip", "/brotli"}));
  }
}

// A patch saved by a driver renames the first contact of the patched feed
// on screen; offline, every row shows the error the app received.
TEST(NetworkScreen, PatchedFeedAndOfflineMode) {
  qbdemo::LoopbackServer server;
  qbdemo::addDemoRoutes(server.routes());
  ASSERT_TRUE(server.start());
  qbtest::TempDir home;
  {
    qbtest::AgentProcess first({{"SAMPLE_BASE_URL", server.base()}, {"SAMPLE_OPEN", "network"}, {"QUOBEL_SIM_HOME", home.path}});
    ASSERT_TRUE(first.ready()) << first.log();
    json set = first.send(R"(fixture patch feed=patched {"contacts.0.name": "Patched Ada"})");
    ASSERT_FALSE(set.contains("error")) << set.dump();
  }
  qbtest::AgentProcess app({{"SAMPLE_BASE_URL", server.base()}, {"SAMPLE_OPEN", "network"}, {"QUOBEL_SIM_HOME", home.path}});
  ASSERT_TRUE(app.ready()) << app.log();
  std::map<std::string, std::string> texts = loadedTexts(app);
  EXPECT_EQ(texts["network.patched"], "patched: 3 contacts: Patched Ada, Alan Turing, Grace Hopper") << app.log();
  EXPECT_EQ(texts["network.contacts"], "3 contacts: Ada Lovelace, Alan Turing, Grace Hopper");  // not matched
  json patched, log = app.send("fixture log");
  for (const json& r : log["requests"])
    if (r.contains("patched")) patched = r;
  ASSERT_TRUE(patched.is_object());
  EXPECT_EQ(patched["patched"][0], (json{{"field", "contacts.0.name"}, {"real", "\"Ada Lovelace\""}, {"patched", "\"Patched Ada\""}}));

  qbtest::AgentProcess offline({{"SAMPLE_BASE_URL", server.base()}, {"SAMPLE_OPEN", "network"}, {"QUOBEL_OFFLINE", "1"}});
  ASSERT_TRUE(offline.ready()) << offline.log();
  texts = loadedTexts(offline);
  EXPECT_EQ(texts["network.status"], "Server: " + server.base() + "\nOffline: the app's requests fail inside it.");
  EXPECT_EQ(texts["network.gzip"], "gzip: failed (The Internet connection appears to be offline.)");
  json offlineLog = offline.send("fixture log");
  EXPECT_EQ(offlineLog["requests"].size(), 5u);
  for (const json& r : offlineLog["requests"]) EXPECT_EQ(r["blocked"], true) << r.dump();
}

// The screen's offline switch starts the app again in place, offline: the
// same process with the same socket answers, its requests fail with the
// offline error on screen; turned off, the app starts again online.
TEST(NetworkScreen, OfflineSwitchRelaunchesTheAppOffline) {
  qbdemo::LoopbackServer server;
  qbdemo::addDemoRoutes(server.routes());
  ASSERT_TRUE(server.start());
  qbtest::AgentProcess app({{"SAMPLE_BASE_URL", server.base()}, {"SAMPLE_OPEN", "network"}});
  ASSERT_TRUE(app.ready()) << app.log();
  std::map<std::string, std::string> texts = loadedTexts(app);
  ASSERT_EQ(texts["network.gzip"], "gzip: 3 contacts") << app.log();
  auto switchState = [&] {
    json reply = app.send("affordances");
    for (const json& a : reply["affordances"])
      if (a.value("id", "") == "network.offline") return a.value("toggle", "");
    return reply.dump();
  };
  EXPECT_EQ(switchState(), "off");

  // Turned on and back off before the app starts again: it keeps running as it is (an unsaved rule, which
  // a new image would not have, is still there).
  ASSERT_FALSE(app.send("fixture add /marker 200 {}").contains("error"));
  for (int i = 0; i < 2; i++) ASSERT_EQ(app.send("tap network.offline")["ok"], true);
  ASSERT_TRUE(qbtest::waitFor([&] { return app.log().find("offline switch was turned back") != std::string::npos; }, 10))
      << app.log();
  EXPECT_EQ(app.send("fixture")["rules"], json::array({"/marker -> 200"}));
  EXPECT_EQ(app.send("ping")["offline"], false);
  EXPECT_EQ(switchState(), "off");
  EXPECT_EQ(screenTexts(app)["network.status"], "Server: " + server.base());

  for (bool offline : {true, false}) {
    SCOPED_TRACE(offline ? "turned on" : "turned off");
    json tapped = app.send("tap network.offline");
    ASSERT_EQ(tapped["ok"], true) << tapped.dump();
    EXPECT_EQ(tapped["via"], "switch");
    // The reply came from the image that was asked; the new one answers the same socket.
    json ping;
    ASSERT_TRUE(qbtest::waitFor(
        [&] {
          ping = app.send("ping", 2);
          return ping.is_object() && ping.value("ok", false) && ping.value("offline", !offline) == offline;
        },
        20))
        << ping.dump() << app.log();
    EXPECT_EQ(ping["pid"], app.pid());
    texts = loadedTexts(app);
    EXPECT_EQ(switchState(), offline ? "on" : "off");
    if (offline) {
      EXPECT_EQ(texts["network.status"], "Server: " + server.base() + "\nOffline: the app's requests fail inside it.");
      EXPECT_EQ(texts["network.gzip"], "gzip: failed (The Internet connection appears to be offline.)");
      json log = app.send("fixture log");
      ASSERT_EQ(log["requests"].size(), 5u) << log.dump();
      for (const json& r : log["requests"]) EXPECT_EQ(r["blocked"], true) << r.dump();
    } else {
      EXPECT_EQ(texts["network.status"], "Server: " + server.base());
      EXPECT_EQ(texts["network.gzip"], "gzip: 3 contacts");
    }
  }
}

TEST(NetworkScreen, WithoutABaseURLSaysSoAndLoadsNothing) {
  qbtest::AgentProcess app(std::map<std::string, std::string>{{"SAMPLE_OPEN", "network"}});
  ASSERT_TRUE(app.ready()) << app.log();
  std::map<std::string, std::string> texts;
  ASSERT_TRUE(qbtest::waitFor([&] { return !(texts = screenTexts(app))["network.status"].empty(); }, 10));
  EXPECT_EQ(texts["network.status"], "Set SAMPLE_BASE_URL to choose a server.");
  EXPECT_EQ(app.send("fixture log")["requests"], json::array());
}

}  // namespace
