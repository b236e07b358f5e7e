/*
 * Checks the functions that give screen elements their text ids, using literal inputs only. The
 * main table feeds candidate lists and fallback names to QBLadderIds and compares the chosen ids,
 * their tiers and their distinctness. The remaining tests cover the helpers around it: class and
 * step names, cell texts, overlay ids, former ids and id lookup. The tests share no state, so
 * their order does not matter.
 */
#include <gtest/gtest.h>

#include "screen/ids.h"

namespace {

// The four lists run in parallel, one entry per element. A candidate pairs its rung with its text,
// and a lower rung is preferred. The expected tier is the rung of the text used, or 4 when the id
// had to be numbered.
struct LadderCase {
  const char* name;
  std::vector<QBCandidates> candidates;
  std::vector<std::string> fallbacks;
  std::vector<std::string> ids;
  std::vector<int64_t> tiers;
};

TEST(Ids, Ladder) {
  // Numbering counts per text and skips taken ids. In the last row Save#0 is the third element's
  // own text, so the two Save labels become Save#1 and Save#2.
  const LadderCase cases[] = {
      {"same label, nothing else", {{{3, "Save"}}, {{3, "Save"}}}, {"UIButton", "UIButton"}, {"Save#0", "Save#1"}, {4, 4}},
      {"same label, own identifiers",
       {{{0, "save.top"}, {3, "Save"}}, {{0, "save.bottom"}, {3, "Save"}}},
       {"UIButton", "UIButton"},
       {"save.top", "save.bottom"},
       {0, 0}},
      {"one shared path",
       {{{2, "VC > view[0]"}}, {{2, "VC > view[0]"}}, {{2, "VC > view[0]"}}},
       {"a", "b", "c"},
       {"VC > view[0]#0", "VC > view[0]#1", "VC > view[0]#2"},
       {4, 4, 4}},
      {"no candidates: fallbacks numbered", {{}, {}}, {"element", "text"}, {"element#0", "text#0"}, {4, 4}},
      {"unique on a higher rung", {{{2, "P"}, {3, "Save"}}, {{2, "P"}, {3, "Open"}}}, {"x", "x"}, {"Save", "Open"}, {3, 3}},
      {"localization key wins over path", {{{1, "main/L:save"}, {2, "P1"}}}, {"x"}, {"main/L:save"}, {1}},
      // An identifier of one element equal to the label of another: each keeps
      // its lowest unique rung, as the ids do not collide.
      {"identifier equals another's label, no collision",
       {{{0, "Done"}, {2, "VC > button[0]"}, {3, "OK"}}, {{2, "VC > button[1]"}, {3, "Done"}}},
       {"UIButton", "UIButton"},
       {"Done", "VC > button[1]"},
       {0, 2}},
      // A real collision: the identifier keeps the text, the label passes over
      // to the next rung, or is numbered when it has none.
      {"identifier equals another's label id",
       {{{3, "Settings"}, {4, "#0.1"}}, {{0, "Settings"}, {3, "gear"}}, {{3, "Done"}}, {{0, "Done"}}},
       {"UIButton", "UIButton", "x", "x"},
       {"#0.1", "Settings", "Done#0", "Done"},
       {4, 0, 4, 0}},
      // A numbered id never equals another element's own text.
      {"numbered id equals another's identifier",
       {{{3, "Save"}}, {{3, "Save"}}, {{0, "Save#0"}}},
       {"b", "b", "c"},
       {"Save#1", "Save#2", "Save#0"},
       {4, 4, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<int64_t> tiers;
    auto ids = QBLadderIds(c.candidates, c.fallbacks, &tiers);
    EXPECT_EQ(ids, c.ids);
    EXPECT_EQ(tiers, c.tiers);
    // Catches a new row whose expected ids themselves contain a duplicate.
    std::set<std::string> distinct(ids.begin(), ids.end());
    EXPECT_EQ(distinct.size(), ids.size());
  }
}

TEST(Ids, ClassNames) {
  EXPECT_TRUE(QBPrivateClassName("_UIButtonBarButton"));
  // A leading underscore marks a private name, except in mangled Swift names.
  EXPECT_FALSE(QBPrivateClassName("_TtC9SampleApp4Cell"));
  EXPECT_FALSE(QBPrivateClassName("UIButton"));
  EXPECT_EQ(QBFallbackName("_UILabelHost", true, false), "text");
  EXPECT_EQ(QBFallbackName("_UILabelHost", false, false), "element");
  EXPECT_EQ(QBFallbackName("_UILabelHost", false, true), "_UILabelHost");
  EXPECT_EQ(QBFallbackName("SampleApp.Cell", false, false), "SampleApp.Cell");

  // The chain runs from the class itself up to its ancestors. A private first name gives way to
  // the first public one; UI or NS is cut only before a capital, then the first letter is lowered,
  // so UIButton gives button but NSstring gives nSstring.
  struct Step {
    std::vector<std::string> chain;
    bool legacy;
    const char* step;
  } steps[] = {
      {{"_UIPrivateButton", "UIButton", "UIControl"}, false, "button"},
      {{"_NSPrivate", "NSObject"}, false, "object"},
      {{"_X", "_Y"}, false, "object"},
      {{"_X", "UI"}, false, "uI"},
      {{"_X", "NSstring"}, false, "nSstring"},
      {{"_X", "MyView", "UIView"}, false, "myView"},
      {{"_X", "UIButton"}, true, "_X"},
      {{"UILabel", "UIView"}, false, "UILabel"},
      {{}, false, ""},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.step);
    EXPECT_EQ(QBPathStepName(s.chain, s.legacy), s.step);
  }
}

TEST(Ids, CellCandidates) {
  EXPECT_EQ(QBCellCandidate("#0.3", true, "Ada", "UITableViewCell", false, false), "#0.3");
  EXPECT_EQ(QBCellCandidate("#0.3", false, "Ada", "UILabel", true, false), "#0.3 Ada");
  EXPECT_EQ(QBCellCandidate("#1.0", false, "", "_UIPrivate", true, false), "#1.0 text");
  EXPECT_EQ(QBCellCandidate("#1.0", false, "", "_UIPrivate", true, true), "#1.0 _UIPrivate");
}

TEST(Ids, OverlayIdsSkipTheirOwn) {
  // X is taken and X#1 is the second overlay's own text, so the first overlay moves on to X#2.
  EXPECT_EQ(QBOverlayIds({"X", "Y"}, {"X", "X#1"}), (std::vector<std::string>{"X#2", "X#1"}));
  EXPECT_EQ(QBOverlayIds({"A"}, {"B", "B"}), (std::vector<std::string>{"B", "B#1"}));
  EXPECT_EQ(QBOverlayIds({}, {}), std::vector<std::string>{});
}

TEST(Ids, ComposeOldIdsAndIndex) {
  // The number, the empty string, the new id itself and the repeated old1 must all drop out,
  // leaving old1 and old2.
  QBJson older = QBJson::array({"old1", 5, "", "new", "old1", "old2"});
  EXPECT_EQ(QBComposeOldIds("new", older, "cur", 2, "Label", {"Label", "Other"}),
            (std::vector<std::string>{"old1", "old2", "Label", "cur"}));
  EXPECT_EQ(QBComposeOldIds("new", older, "cur", 3, "Label", {"Label"}), (std::vector<std::string>{"old1", "old2", "cur"}));
  EXPECT_EQ(QBComposeOldIds("new", QBJson(), "new", 4, "L", {"L", "L"}), std::vector<std::string>{});
  // The index counts within the list that holds the id, so c gives 0 and not 2.
  EXPECT_EQ(QBIdIndex({"a", "b"}, {"c"}, "b"), 1);
  EXPECT_EQ(QBIdIndex({"a", "b"}, {"c"}, "c"), 0);
  EXPECT_EQ(QBIdIndex({"a"}, {}, "z"), QBNotFound);
}

}  // namespace
