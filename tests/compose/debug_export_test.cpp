// SwiftUI's view debug export read into boxes: controls and scrolls passed
// down to the views under them, the variable that enables it, one parse per
// reading, and input of the wrong shape or depth.
#include <gtest/gtest.h>

#include <cstdlib>

#include "screen/debug_export.h"
#include "sim/swiftui.h"
#include "sim/ui/geometry.h"
#include "sim/ui/toolkit.h"

namespace {

using sim::Id;
using sim::rectMake;
using sim::swiftui::DebugView;

QBJson walked(const std::vector<DebugView>& views) {
  QBJson out = QBJson::array();
  for (const QBJson& v : QBJson::parse(sim::swiftui::debugJson(views))) exportWalk(v, false, false, out, 0);
  return out;
}

TEST(DebugExport, ControlsAndScrolls) {
  QBJson out = walked({{"VStack<TupleView>", rectMake(0, 0, 390, 800), {},
                        {{"ScrollView<LazyVStack<Row>>", rectMake(0, 100, 390, 600), {},
                          {{"Text", rectMake(10, 110, 100, 20), "Title", {}},
                           {"ButtonStyleContainer<Label>", rectMake(10, 140, 100, 40), {},
                            {{"Text", rectMake(20, 150, 80, 20), "Go", {}}}}}},
                         {"ModifiedContent<Text, _PaddingLayout>", rectMake(0, 700, 390, 40), "Footer", {}}}}});
  // One row for each view in walk order. The two flags differ at the view that sets them: the
  // ScrollView at y 100 is not itself inScroll, while the button container at y 140 is itself a
  // control. Both then hold for the text at y 150, and neither reaches the footer at y 700, a
  // sibling of the scroll.
  struct Want {
    double y;
    bool inScroll, control;
  } want[] = {{0, false, false}, {100, false, false}, {110, true, false},
              {140, true, true}, {150, true, true},   {700, false, false}};
  ASSERT_EQ(out.size(), std::size(want));
  for (size_t i = 0; i < out.size(); i++) {
    SCOPED_TRACE(i);
    EXPECT_EQ(out[i]["box"][1], want[i].y);
    EXPECT_EQ(out[i]["inScroll"], want[i].inScroll);
    EXPECT_EQ(out[i]["control"], want[i].control);
  }
  EXPECT_EQ(walked({{"Text", rectMake(0, 0, 1, 1), "<Button>", {}}})[0]["control"], false)
      << "a control word in the text, not the type";
  EXPECT_EQ(walked({{"Optional<Button<Text>>", rectMake(0, 0, 1, 1), {}, {}}})[0]["control"], false)
      << "only the type's head before its first '<' counts";
}

TEST(DebugExport, ShapesAndBounds) {
  // A pair needs exactly two entries, each a finite number or a text that is a number to its last
  // character: "2.5" gives 2.5, while "2px" and "inf" give no pair.
  auto pair = [](const char* text) { return exportPair(QBJson::parse(text)); };
  EXPECT_EQ(pair("[1, \"2.5\"]"), std::make_pair(1.0, 2.5));
  EXPECT_FALSE(pair("[1]"));
  EXPECT_FALSE(pair("[1, 2, 3]"));
  EXPECT_FALSE(pair("[1, \"inf\"]"));
  EXPECT_FALSE(pair("[1, \"2px\"]"));
  EXPECT_FALSE(pair("[1, null]"));

  // Property 3 gives the first two numbers of the box and property 4 the last two, joined as they
  // stand to 1, 2, 3, 4. The id 4.0 counts as 4, but the id "0" does not count as 0, so the type
  // Button is never seen.
  QBJson n = QBJson::parse(R"({"properties": [{"id": "0", "attribute": {"readableType": "Button"}},
                                             {"id": 3, "attribute": {"value": [1, 2]}},
                                             {"id": 4.0, "attribute": {"value": [3, 4]}}]})");
  QBJson out = QBJson::array();
  exportWalk(n, false, false, out, 0);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0]["control"], false) << "a property id given as text is passed over";
  EXPECT_EQ(out[0]["box"], QBJson({1, 2, 3, 4}));

  // A chain deeper than the walk goes: 401 views are read.
  QBJson deep = n;
  // Each pass wraps the chain in one more parent with the same box, which makes 501 nested views.
  // Depths 0 to 400 are read and the 100 innermost are dropped without an error.
  for (int i = 0; i < 500; i++) deep = QBJson{{"properties", n["properties"]}, {"children", {deep}}};
  out = QBJson::array();
  exportWalk(deep, false, false, out, 0);
  EXPECT_EQ(out.size(), 401u);
}

TEST(DebugExport, OnlyWithTheVariable) {
  sim::ui::resetForTesting();
  namespace sw = sim::swift;
  Id controller = sim::swiftui::hostingController(
      {sw::structValue(sw::structType("ExportTests", "Feed"), {}), sw::TreeNode{}, {}});
  Id host = sim::swiftui::hostingView(controller);
  sim::swiftui::setDebugViews(host, {{"Text", rectMake(0, 0, 10, 10), "A", {}}});
  QBScreen screen;
  // Cleared first, as the variable may be set in the environment the tests run in.
  unsetenv("SWIFTUI_VIEW_DEBUG");
  EXPECT_FALSE(exportedNodes(screen, host));
  setenv("SWIFTUI_VIEW_DEBUG", "1", 1);
  // The same screen now answers, so the refusal above was not remembered in it.
  std::optional<QBJson> nodes = exportedNodes(screen, host);
  ASSERT_TRUE(nodes);
  EXPECT_EQ(nodes->size(), 1u);
  sim::swiftui::setDebugViews(host, {});
  EXPECT_EQ(exportedNodes(screen, host)->size(), 1u) << "parsed once per reading";
  // The parsed nodes belong to a screen, so only a new one sees that the views are gone.
  QBScreen next;
  EXPECT_EQ(exportedNodes(next, host)->size(), 0u);
  EXPECT_FALSE(exportedNodes(next, nullptr));

  // Text nested far deeper than any view tree is not parsed; nor is text
  // that is not JSON or not a list.
  for (std::string bad : {std::string(100000, '[') + std::string(100000, ']'), std::string("{\"a\": "),
                          std::string("{\"children\": []}"), std::string("\x01\xff")}) {
    sim::swiftui::setDebugData(host, bad);
    // A new screen for each text, or the nodes of the previous one would be answered again.
    QBScreen third;
    // No value and an empty list both pass here.
    EXPECT_EQ(exportedNodes(third, host).value_or(QBJson()).size(), 0u);
  }
  unsetenv("SWIFTUI_VIEW_DEBUG");
  sim::ui::resetForTesting();
}

}  // namespace
