#include <gtest/gtest.h>

#include "commands/commands.h"
#include "core/command_help.h"
#include "core/dispatcher.h"
#include "core/reply.h"
#include "core/text.h"
#include "net/fixtures.h"

namespace {

struct PrefixCase {
  const char* request;
  const char* expectUnsupported;  // the command the reply names, or null for the unknown-command reply
};

// The table is matched in order, by exact word or by prefix.
TEST(Dispatcher, CommandTablePrefixes) {
  const PrefixCase cases[] = {
      {"callsites", "callsites"},
      {"callsites x", "callsites x"},
      {"callsitesall", "callsitesall"},
      {"waitroutex", nullptr},
      {"tap", nullptr},
      {"type", nullptr},
      {"list", nullptr},
      {"drag", nullptr},
      {"action", nullptr},
      {"Ping", nullptr},
      {"ping ", nullptr},
      {"", nullptr},
      {"ping\nping", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    auto reply = QBDispatch(c.request);
    ASSERT_TRUE(reply && reply->is_object());
    if (c.expectUnsupported) {
      EXPECT_EQ((*reply)["unsupported"], c.expectUnsupported);
      EXPECT_EQ((*reply)["ok"], false);
    } else {
      EXPECT_EQ((*reply)["error"], "unknown command");
      // A verb without its argument gets a hint beside the same error.
      bool verb = c.request == std::string("tap") || c.request == std::string("type") ||
                  c.request == std::string("list") || c.request == std::string("drag") ||
                  c.request == std::string("action");
      EXPECT_EQ(reply->contains("hint"), verb) << reply->dump();
      if (verb) {
        EXPECT_EQ((*reply)["hint"].get<std::string>().rfind(c.request + std::string(" "), 0), 0u);
      }
      EXPECT_EQ(reply->size(), verb ? 2u : 1u) << reply->dump();
    }
  }
  // "scroll" is a prefix without a blank: "scrollfoo" reaches its row.
  EXPECT_EQ(*QBDispatch("scrollfoo"), (QBJson{{"ok", false}, {"error", "scroll needs [<id>] <dx> <dy>, in pixels"}}));
}

// The help lines (the CLI's --help, the hints) and the command table agree: each line is a command a
// row runs, each row is named by a line, and a line's verb sent bare, when no row takes it, gets the
// unknown-command reply with that line as its hint.
TEST(Dispatcher, HelpLinesAndTheTableAgree) {
  const QBCommandTable table = QBCommandsTable();
  for (const QBCommandHelp& c : QBCommandHelpTable) {
    SCOPED_TRACE(c.syntax);
    // The line's words up to its first argument, with a word for an argument it needs.
    std::string syntax = c.syntax;
    size_t at = syntax.find_first_of("<[{|");
    std::string request = syntax.substr(0, at);
    if (at != std::string::npos && (syntax[at] == '<' || syntax[at] == '{'))
      request += "x";
    else
      request = QBTrimBlanks(request);
    auto hit = QBMatchRow(table, request);
    ASSERT_TRUE(hit);
    EXPECT_NE(hit->row->test, QBMatch::any) << request;
    if (QBMatchRow(table, c.verb)->row->test == QBMatch::any) {
      auto reply = QBDispatch(c.verb);
      ASSERT_TRUE(reply && reply->contains("hint")) << c.verb;
      EXPECT_NE((*reply)["hint"].get<std::string>().find(std::string(c.syntax) + ": " + c.what), std::string::npos);
      EXPECT_EQ((*reply)["error"], "unknown command");
    }
  }
  for (const QBCommandRow& row : table.rows) {
    if (row.test == QBMatch::any) continue;
    SCOPED_TRACE(row.text);
    std::string text = QBTrimBlanks(row.text);
    bool named = false;
    for (const QBCommandHelp& c : QBCommandHelpTable) {
      std::string plain;  // the syntax without its brackets: "affordances [content]" names "affordances content"
      for (char ch : std::string(c.syntax))
        if (ch != '[' && ch != ']') plain += ch;
      named = named || QBStartsWith(plain, text);
    }
    EXPECT_TRUE(named);
  }
}

// Where a request's command may run: the row's place; the pair form, which
// reads the screen first, always on a worker.
TEST(Dispatcher, WhereCommandsRun) {
  const struct {
    const char* request;
    QBRunOn place;
  } cases[] = {
      {"history", QBRunOn::server},     {"no such command", QBRunOn::server}, {"", QBRunOn::server},
      {"ping", QBRunOn::main},          {"ping ", QBRunOn::server},           {"screen", QBRunOn::worker},
      {"settle 10", QBRunOn::worker},   {"tap @Home ok", QBRunOn::worker},    {"tap ok", QBRunOn::worker},
      {"list @Home", QBRunOn::worker},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    EXPECT_EQ(QBRunPlace(c.request), c.place);
  }
}

// What each kind of row hands its handler.
TEST(Dispatcher, RowArguments) {
  QBCommandTable table;
  // The handler is a stub, since this test looks only at the hit and not at a reply.
  auto row = [](QBMatch m, const char* text, QBArg a) {
    return QBCommandRow{m, text, a, [](const std::string&) { return std::nullopt; }};
  };
  // "go  far " loses the row's text and then the blanks at both ends, leaving "far"; "raw  x "
  // loses only "raw"; "all of it " arrives complete, with the row's own word. A plain "go" misses
  // because its row's text includes the blank.
  table.rows = {row(QBMatch::equals, "ping", QBArg::none), row(QBMatch::prefix, "go ", QBArg::trimmed),
                row(QBMatch::prefix, "raw", QBArg::raw), row(QBMatch::prefix, "all", QBArg::whole)};
  const struct {
    const char* request;
    const char* row;  // null: no row matches
    // Not compared when row is null, because the loop moves on first.
    const char* arg;
  } cases[] = {
      {"ping", "ping", ""},          {"ping ", nullptr, ""},          {"go  far ", "go ", "far"},
      {"raw  x ", "raw", "  x "},    {"rawx", "raw", "x"},            {"all of it ", "all", "all of it "},
      {"go", nullptr, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    const std::string request = c.request;  // the hit's view points into it
    std::optional<QBRowHit> hit = QBMatchRow(table, request);
    ASSERT_EQ(hit.has_value(), c.row != nullptr);
    if (!hit) continue;
    EXPECT_STREQ(hit->row->text, c.row);
    EXPECT_EQ(hit->arg, c.arg);
  }
}

// "fixture" hands over the rest of the line untrimmed, so "fixtures" reaches
// the fixture command with the single letter s.
TEST(Dispatcher, FixtureRowPassesTheRestAsItIs) {
  QBCommandTable table = QBCommandsTable();
  for (const char* rest : {"s", "", " log", "  hosts ", "\tlog"}) {
    SCOPED_TRACE(rest);
    std::string request = std::string("fixture") + rest;
    std::optional<QBRowHit> hit = QBMatchRow(table, request);
    ASSERT_TRUE(hit);
    EXPECT_STREQ(hit->row->text, "fixture");
    EXPECT_EQ(hit->arg, rest);
    auto reply = QBDispatch(request);
    ASSERT_TRUE(reply);
    // The handler called directly with the same rest supplies the expected reply.
    EXPECT_EQ(*reply, QBFixtureCommand(rest));
    EXPECT_FALSE(reply->contains("unsupported"));
  }
}

TEST(Dispatcher, CallsitesHintNamesTheWholeRequest) {
  auto reply = QBDispatch("callsites everything");
  ASSERT_TRUE(reply);
  EXPECT_EQ((*reply)["error"],
            "unsupported: `callsites everything` is not available in this agent (iOS protocol 1): iOS lists every "
            "element's name with `callsites all`");
  EXPECT_EQ((*reply)["unsupported"], "callsites everything");
  EXPECT_EQ((*QBDispatch("callsites id=tab.settings"))["unsupported"], "callsites id=tab.settings");
  // A long request comes back once, under "unsupported"; the sentence quotes its start.
  const std::string text = "callsites " + std::string(100000, 'y');
  reply = QBDispatch(text);
  ASSERT_TRUE(reply);
  EXPECT_EQ((*reply)["unsupported"], text);
  EXPECT_EQ((*reply)["error"], "unsupported: `" + text.substr(0, 256) +
                                   "…` is not available in this agent (iOS protocol 1): iOS lists every element's name "
                                   "with `callsites all`");
}

// Callers may add keys to a reply, as done here with "ms". If the unknown-command reply were one
// shared object, that key would turn up in the next one.
TEST(Dispatcher, UnknownReplyIsAFreshObject) {
  auto first = QBDispatch("nothing");
  ASSERT_TRUE(first);
  (*first)["ms"] = 12.5;
  auto second = QBDispatch("nothing");
  ASSERT_TRUE(second);
  EXPECT_FALSE(second->contains("ms"));
}

TEST(Dispatcher, PairFormWithoutScreenRefusesAndNamesTheScreen) {
  auto reply = QBDispatch("tap @Contacts Save");
  ASSERT_TRUE(reply);
  EXPECT_EQ((*reply)["ok"], false);
  // Holds only while no window has a controller: the current screen's key is then null, which
  // cannot equal 'Contacts', so the tap is refused before its id is looked up.
  EXPECT_EQ((*reply)["screen"], (QBJson{{"key", nullptr}, {"source", "none"}, {"reason", "no window has a controller"}}));
  EXPECT_EQ((*reply)["error"],
            "screen mismatch: the pair names 'Contacts', the current screen is 'null' (none); the id is not resolved");
}

TEST(Dispatcher, PairFormNeedsARest) {
  // Without anything after the screen name it is no pair: the tap handler
  // gets it as an id.
  auto reply = QBDispatch("tap @Contacts");
  ASSERT_TRUE(reply);
  EXPECT_EQ((*reply)["error"], "no element matches '@Contacts' (ids are this agent's own, 0.177.0)");
}

TEST(Dispatcher, HistoryKeepsFiftyWithoutRepeats) {
  // The next check compares the full list, so other entries added earlier in this process would
  // break it.
  QBHistoryAdd("A");
  QBHistoryAdd("A");
  EXPECT_EQ(QBHistory(), std::vector<std::string>{"A"});
  // With "A" this makes 52 entries; the cap of 50 drops the two oldest, "A" and "S0", leaving S1
  // to S50.
  for (int i = 0; i < 51; ++i) QBHistoryAdd("S" + std::to_string(i));
  auto h = QBHistory();
  ASSERT_EQ(h.size(), 50u);
  EXPECT_EQ(h.front(), "S1");
  EXPECT_EQ(h.back(), "S50");
  auto reply = QBDispatch("history");
  ASSERT_TRUE(reply);
  EXPECT_EQ((*reply)["history"].size(), 50u);
  EXPECT_EQ((*reply)["ok"], true);
}

TEST(Reply, Builders) {
  EXPECT_EQ(QBReply(true), (QBJson{{"ok", true}}));
  EXPECT_EQ(QBReply(false, "no"), (QBJson{{"ok", false}, {"error", "no"}}));
  EXPECT_EQ(QBReply(true).dump(), "{\"ok\":true}");
  auto u = QBUnsupported("x y", "a hint");
  // Comparing the dumped text also pins the key order: "ok", "unsupported", "error" is the order
  // of insertion, not the alphabet.
  EXPECT_EQ(u.dump(), "{\"ok\":false,\"unsupported\":\"x y\",\"error\":\"unsupported: `x y` is not available in this "
                      "agent (iOS protocol 1): a hint\"}");
}

TEST(Json, NumbersPrintShortestAndIntegersStayExact) {
  EXPECT_EQ(QBJson(12.34).dump(), "12.34");
  EXPECT_EQ(QBJson(QBRound(2.675 * 1000, 2)).dump(), "2675.0");
  // This is 2^53 + 1, which a double cannot hold; parsed as one it would print ending in 992.
  EXPECT_EQ(QBJson::parse("9007199254740993").dump(), "9007199254740993");
  // 0.125 is exact in binary, so this is a true tie: 12.5 hundredths go away from zero to 13, and
  // likewise for the negative value.
  EXPECT_EQ(QBRound(0.125, 2), 0.13);
  EXPECT_EQ(QBRound(-0.125, 2), -0.13);
  // JSON has no way to write infinity, so rounding turns it into 0.
  EXPECT_EQ(QBRound(std::numeric_limits<double>::infinity(), 2), 0);
}

}  // namespace
