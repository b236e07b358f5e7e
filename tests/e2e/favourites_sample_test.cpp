// The sample app's SwiftUI tab through its socket, as SwiftUI makes it:
// its rows are accessibility nodes activated as such, a Link row opens its
// URL, the card's inline link takes the link's way; the measure reads the
// rows' titles and the card's texts from what SwiftUI drew, places each by
// the rule its drawing calls for, says which it could not, and joins the
// card's stroke to its fill. The tab bar's titles fit their labels.
#include <gtest/gtest.h>

#include "support/agent_process.h"

namespace {

using json = nlohmann::ordered_json;

struct Favourites {
  qbtest::AgentProcess app{std::map<std::string, std::string>{{"SAMPLE_FAVOURITES", "tab"}, {"SWIFTUI_VIEW_DEBUG", "1"}}};
  bool shown() {
    return app.ready() && qbtest::waitFor(
                              [&] {
                                return app.send("route")["screen"].value("key", "").find("FavouritesList") !=
                                       std::string::npos;
                              },
                              10);
  }
};

const json* nodeWith(const json& measure, const char* key, const json& value) {
  for (const json& n : measure["nodes"])
    if (n.contains(key) && n[key] == value) return &n;
  return nullptr;
}

TEST(FavouritesSample, RowsAreActivatedAndLinksOpened) {
  Favourites f;
  ASSERT_TRUE(f.shown()) << f.app.log();
  json dump = f.app.send("dump");
  std::string text = dump.dump();
  EXPECT_EQ(text.find("\"UIButton\""), std::string::npos) << "no control behind the rows";

  const struct {
    const char* command;
    const char* via;
  } taps[] = {
      {"tap favourites.row.contact", "activate"},      // the button's node performs its action
      {"tap favourites.row.website", "activate"},      // a Link's node opens its URL
      {"tap favourites.card.more › example.org", "open_link"},  // an inline link, through the text's rotor
  };
  for (const auto& t : taps) {
    SCOPED_TRACE(t.command);
    json r = f.app.send(t.command);
    EXPECT_EQ(r["ok"], true) << r.dump();
    EXPECT_EQ(r["via"], t.via) << r.dump();
    if (std::string(t.via) == "activate" && std::string(t.command).find("contact") != std::string::npos) {
      EXPECT_EQ(f.app.send("waitroute ContactID 3000")["ok"], true);
      EXPECT_EQ(f.app.send("back")["ok"], true);
      EXPECT_EQ(f.app.send("waitroute FavouritesList 3000")["ok"], true);
      EXPECT_EQ(f.app.send("settle")["ok"], true);
    }
  }
}

TEST(FavouritesSample, MeasureReadsWhatSwiftUIDrew) {
  Favourites f;
  ASSERT_TRUE(f.shown()) << f.app.log();
  json m = f.app.send("measure");
  ASSERT_EQ(m["ok"], true) << m.dump().substr(0, 400);

  // The rows' titles are SwiftUI's texts, not labels of controls.
  for (const char* title : {"Ada Lovelace", "Grace Hopper", "Recently added", "Pinned notes", "Project website"}) {
    SCOPED_TRACE(title);
    const json* t = nodeWith(m, "text", title);
    ASSERT_TRUE(t) << m["swiftui"].dump();
    EXPECT_EQ((*t)["kind"], "swiftui");
    EXPECT_EQ(t->value("view", ""), "") << "no view draws it";
  }

  // The card sits at (16, 404) points: a title placed on its drawing (a
  // pixel around its box at x 72), the motto on its own box (its drawing
  // holds its line spacing), the badge not at all (an offset draws it away).
  const json* title = nodeWith(m, "text", "Your favourites");
  const json* motto = nodeWith(m, "text", "Ada & Grace, pioneers since 1843");
  ASSERT_TRUE(title && motto);
  EXPECT_EQ((*title)["textBounds"]["left"], 72 * 3.0 - 1);
  EXPECT_EQ((*motto)["textBounds"]["left"], 32 * 3.0);
  EXPECT_EQ((*motto)["textBounds"]["top"], (404 + 92) * 3.0);
  EXPECT_FALSE(nodeWith(m, "testTag", "favourites.card.badge"));
  const json& notes = m["swiftui"];
  EXPECT_EQ(notes["never_drawn_texts"], 0) << notes.dump();
  EXPECT_EQ(notes["lost_texts"], 1);
  ASSERT_EQ(notes["unplaced"].size(), 1u);
  EXPECT_EQ(notes["unplaced"][0]["reason"], "not_at_its_place");
  EXPECT_EQ(notes["unplaced"][0]["box"]["left"], (16 + 44) * 3.0) << "where it is laid out";

  // The card's fill and its stroke, drawn on two layers, are one node.
  const json* card = nodeWith(m, "fillColor", "#f5f5fa");
  ASSERT_TRUE(card) << m["nodes"].dump();
  EXPECT_EQ((*card)["borderColor"], "#c7c7cc");
  EXPECT_EQ((*card)["borderWidth"], 1.0);
  EXPECT_EQ((*card)["unclippedBounds"], (json{{"left", 48.0}, {"top", 1212.0}, {"right", 1122.0}, {"bottom", 1812.0}}));
  size_t strokes = 0;
  for (const json& n : m["nodes"])
    if (n.value("borderColor", "") == "#c7c7cc") strokes++;
  EXPECT_EQ(strokes, 1u);

  // The tab bar's titles: each text no taller than its label.
  size_t tabs = 0;
  for (const json& n : m["nodes"]) {
    if (!n.contains("text") || n["kind"] != "uikit" || !n.contains("textBounds")) continue;
    std::string t = n["text"];
    if (t != "Contacts" && t != "Settings" && t != "Network" && t != "Favourites" && t != "Discover") continue;
    SCOPED_TRACE(t);
    tabs++;
    EXPECT_GE(n["textBounds"]["top"].get<double>(), n["unclippedBounds"]["top"].get<double>());
    EXPECT_LE(n["textBounds"]["bottom"].get<double>(), n["unclippedBounds"]["bottom"].get<double>());
    EXPECT_EQ(n["typeMetrics"].value("fontSize", 0.0), 10.0) << n.dump();
  }
  EXPECT_EQ(tabs, 5u);
}

}  // namespace
