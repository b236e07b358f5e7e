// The sample app's Compose tab through its socket: the featured pager is
// marked and chosen by a paged scroll, and scrolls of the cards report the
// distance the cards made, a long one and one too small to move.
#include <gtest/gtest.h>

#include "support/agent_process.h"

namespace {

using json = nlohmann::ordered_json;

struct Discover {
  qbtest::AgentProcess app{std::map<std::string, std::string>{{"SAMPLE_OPEN", "discover"}}};
  bool shown() {
    return app.ready() &&
           qbtest::waitFor([&] { return qbtest::affordance(app.send("affordances"), "discover.featured"); }, 10);
  }
};

TEST(DiscoverSample, TheFeaturedPagerIsMarkedAndTurnedByAPagedScroll) {
  Discover d;
  ASSERT_TRUE(d.shown()) << d.app.log();
  json r = d.app.send("affordances");
  const json* featured = qbtest::affordance(r, "discover.featured");
  ASSERT_TRUE(featured) << r.dump();
  EXPECT_EQ((*featured)["pager"], true) << featured->dump();
  EXPECT_EQ((*featured)["pages"], 5) << featured->dump();
  EXPECT_EQ((*featured)["page"], 0) << featured->dump();
  const json* cards = qbtest::affordance(r, "discover.cards");
  ASSERT_TRUE(cards) << r.dump();
  EXPECT_FALSE(cards->contains("pager"));

  // No id: the paged scroller of the screen is the pager.
  r = d.app.send("scroll mode=page 300 0");
  EXPECT_EQ(r["ok"], true) << r.dump();
  EXPECT_EQ(r["container"], "discover.featured") << r.dump();
  EXPECT_EQ(r["page"], json({0, 1})) << r.dump();
  EXPECT_EQ(d.app.send("settle")["ok"], true);
  EXPECT_EQ((*qbtest::affordance(d.app.send("affordances"), "discover.featured"))["page"], 1);
}

TEST(DiscoverSample, CardScrollsReportWhatTheCardsMade) {
  Discover d;
  ASSERT_TRUE(d.shown()) << d.app.log();
  const struct {
    const char* command;
    json moved;
    bool atEdge;
  } steps[] = {
      {"scroll discover.cards 0 30000", {0, 30000}, false},
      {"scroll discover.cards 0 1", {0, 0}, false},  // a third of a point: no step, no edge
      {"scroll discover.cards 0 -1", {0, 0}, false},
      {"scroll discover.cards 0 -30000", {0, -30000}, false},
      {"scroll discover.cards 0 -300", {0, 0}, true},  // at the top
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.command);
    json r = d.app.send(s.command);
    EXPECT_EQ(r["ok"], true) << r.dump();
    EXPECT_EQ(r["moved"], s.moved) << r.dump();
    EXPECT_EQ(r.contains("at_edge"), s.atEdge) << r.dump();
  }
}

}  // namespace
