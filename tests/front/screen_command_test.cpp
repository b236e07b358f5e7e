/*
 * Sends text commands through the dispatcher and checks the JSON replies against a navigation
 * scene. The commands share one history of screens: "screen" records the screen it reports, while
 * "route" reports without recording. The tests therefore look at the end of the history and not at
 * its full content, and a screen change must settle before the next command reads it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/dispatcher.h"
#include "sim/loop.h"
#include "sim/runtime.h"
#include "support/dispatch.h"
#include "support/scenes.h"

namespace {

using sim::send;

using qbtest::dispatch;

// Counts how many entries at the end of the history equal the key. The index is tested before it
// is lowered, so h[0] is still looked at and an empty history gives 0. For [A, B, B] and B the
// result is 2.
size_t historyEnds(const std::string& key) {
  std::vector<std::string> h = QBHistory();
  size_t n = 0;
  for (size_t i = h.size(); i-- > 0 && h[i] == key;) ++n;
  return n;
}

TEST(ScreenCommands, ScreenRouteAndHistory) {
  auto scene = qbtest::navigationScene(5, true);
  const QBJson form = {{"key", "Fixture.FormController"}, {"source", "controller"}};
  EXPECT_EQ(dispatch("screen"), form);
  EXPECT_EQ(dispatch("screen"), form);
  // The same screen twice is one history entry.
  std::vector<std::string> h = QBHistory();
  ASSERT_FALSE(h.empty());
  EXPECT_EQ(h.back(), "Fixture.FormController");
  EXPECT_EQ(historyEnds("Fixture.FormController"), 1u);

  send((*scene)["nav"], "popViewControllerAnimated:", {false});
  qbtest::settleTransitions();
  // "route" names the new screen without settling and leaves the history alone.
  EXPECT_EQ(dispatch("route"),
            (QBJson{{"ok", true}, {"screen", {{"key", "Fixture.ListController"}, {"source", "controller"}}}}));
  // The form is still the last entry although the list is showing; the "screen" command that
  // follows adds the list after it.
  EXPECT_EQ(QBHistory().back(), "Fixture.FormController");
  dispatch("screen");
  h = QBHistory();
  ASSERT_GE(h.size(), 2u);
  EXPECT_EQ(h[h.size() - 2], "Fixture.FormController");
  EXPECT_EQ(h.back(), "Fixture.ListController");
  QBJson history = dispatch("history");
  EXPECT_EQ(history["ok"], true);
  EXPECT_EQ(history["history"].back(), "Fixture.ListController");
}

TEST(ScreenCommands, PairForm) {
  auto scene = qbtest::navigationScene(5, true);
  const struct {
    const char* request;
    bool matches;
  } cases[] = {
      {"tap @Fixture.FormController Submit", true},
      {"tap @FormController Submit", true},  // the module may be left out
      {"type @FormController id=form.email hello", true},
      {"tap @ListController submit", false},
      {"tap @Fixture.FormControllerX submit", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    QBJson reply = dispatch(c.request);
    if (c.matches) {
      // The verb's own handler ran with the rest of the line: "tap" took
      // the form's button by its label, "type" the form's email field.
      EXPECT_EQ(reply["via"], std::string(c.request).rfind("tap ", 0) == 0 ? "sendActions" : "insert") << reply.dump();
      EXPECT_FALSE(reply.contains("screen"));
    } else {
      EXPECT_EQ(reply["ok"], false);
      EXPECT_EQ(reply["screen"], (QBJson{{"key", "Fixture.FormController"}, {"source", "controller"}}));
      // Both mismatching requests start with "tap @", five characters, so the name runs from index
      // 5 to the next space: "ListController" in the first. A mismatching row with a longer verb
      // would need another offset.
      std::string name = std::string(c.request).substr(5, std::string(c.request).find(' ', 5) - 5);
      EXPECT_EQ(reply["error"], "screen mismatch: the pair names '" + name +
                                    "', the current screen is 'Fixture.FormController' (controller); the id is not "
                                    "resolved");
    }
  }
}

TEST(ScreenCommands, Locstats) {
  QBJson reply = dispatch("locstats");
  EXPECT_EQ(reply["ok"], true);
  EXPECT_TRUE(reply["stats"].is_object());
}

}  // namespace
