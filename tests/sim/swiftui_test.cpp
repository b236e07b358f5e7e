// The stand-in's SwiftUI as the platform makes it: buttons are accessibility
// nodes of the hosting view with no control behind them, Links open their
// URL when activated, inline links are nodes reached through their text's
// links rotor; a Text's drawing lies a pixel around its laid-out box, holds
// its line spacing and what its baseline offset raises it by, and moves
// with an offset where the layout and the export do not; a centred stroke is
// a layer of its own half outside its shape.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "sim/loop.h"
#include "sim/runtime.h"
#include "sim/swift.h"
#include "sim/swiftui.h"
#include "sim/swiftui_drawing.h"
#include "sim/ui/open_url.h"
#include "sim/ui/toolkit.h"
#include "support/scenes.h"

namespace {

using sim::Id;
using sim::Rect;
using sim::send;
namespace sw = sim::swift;
namespace sui = sim::swiftui;
using json = nlohmann::json;

struct Hosted {
  std::unique_ptr<qbtest::Scene> scene = qbtest::buildScene("hidden");
  Id controller, host;
  explicit Hosted(sui::Content content) {
    if (!content.rootView) content.rootView = sw::structValue(sw::structType("SimTests", "Page"), {});
    controller = sui::hostingController(std::move(content));
    send(scene->windows[0], "setRootViewController:", {controller});
    sim::ui::layoutNow();
    host = sui::hostingView(controller);
  }
  std::vector<Id> nodes() const { return send(host, "accessibilityElements").asObjects(); }
  Id node(const std::string& identifier) const {
    for (const Id& e : nodes())
      if (send(e, "accessibilityIdentifier").asString() == identifier) return e;
    return nullptr;
  }
  json exported() const {
    setenv("SWIFTUI_VIEW_DEBUG", "1", 1);
    Id data = send(host, "makeViewDebugData").asObject();
    unsetenv("SWIFTUI_VIEW_DEBUG");
    return json::parse(send(data, "bytes").asString());
  }
  // The layers the hosting view draws into, depth first.
  std::vector<Id> layers() const {
    std::vector<Id> out;
    std::function<void(const Id&)> walk = [&](const Id& l) {
      for (const Id& s : send(l, "sublayers").asObjects()) {
        out.push_back(s);
        walk(s);
      }
    };
    walk(send(host, "layer").asObject());
    return out;
  }
};

std::optional<std::string> linkOf(const Id& node) {
  sw::Any v = sw::object(node);
  for (size_t level = 0; level < sw::levelsOf(v); level++)
    for (const sw::Child& c : sw::childrenAt(v, level))
      if (c.label == "link") return sw::typeName(sw::typeOf(c.value));
  return std::nullopt;
}

TEST(SwiftUIStandIn, ButtonsAreNodesWithNoControlBehindThem) {
  int taps = 0;
  Hosted h({{}, {}, {{"Save", "row.save", [&] { taps++; }, std::nullopt},
                     {"Site", "row.site", nullptr, std::string("https://example.org/site")}}});
  EXPECT_TRUE(send(h.host, "subviews").asObjects().empty()) << "no view, no control";
  Id save = h.node("row.save"), site = h.node("row.site");
  ASSERT_TRUE(save && site);
  EXPECT_FALSE(sim::isKindOf(save, "UIView"));
  EXPECT_EQ(send(save, "accessibilityLabel").asString(), "Save");
  EXPECT_EQ(send(save, "accessibilityTraits").asInt(), int64_t(sim::kTraitButton));
  EXPECT_TRUE(send(save, "accessibilityActivate").asBool());
  EXPECT_EQ(taps, 1);

  EXPECT_EQ(send(site, "accessibilityTraits").asInt(), int64_t(sim::kTraitLink));
  EXPECT_EQ(linkOf(site), std::optional<std::string>("SwiftUI.Link<SwiftUI.Text>"));
  sim::ui::clearOpenedURLs();
  EXPECT_TRUE(send(site, "accessibilityActivate").asBool()) << "a Link opens its URL";
  ASSERT_EQ(sim::ui::openedURLs().size(), 1u);
  EXPECT_EQ(sim::ui::openedURLs()[0].url, "https://example.org/site");

  // The export: a Button and a Link, each holding its title's Text.
  json e = h.exported();
  ASSERT_EQ(e.size(), 2u);
  EXPECT_EQ(e[0]["properties"][0]["attribute"]["readableType"], "Button<Text>");
  EXPECT_EQ(e[1]["properties"][0]["attribute"]["readableType"], "Link<Text>");
  EXPECT_EQ(e[0]["children"][0]["children"][0]["properties"][0]["attribute"]["readableType"], "StyledTextContentView");
}

TEST(SwiftUIStandIn, InlineLinksThroughTheTextsRotor) {
  sui::Drawn text = sui::drawnText("Read more or write", {{20, 20}, {350, 0}}, "about");
  text.spans.push_back({5, 4, std::nullopt, std::nullopt, std::string("https://example.org/more")});
  text.spans.push_back({13, 5, std::nullopt, std::nullopt, std::string("mailto:ada@example.org")});
  Hosted h({{}, {}, {}, {text}});
  Id about = h.node("about");
  ASSERT_TRUE(about);
  EXPECT_FALSE(send(about, "accessibilityActivate").asBool()) << "a Text takes no activation";
  std::vector<Id> rotors = send(about, "accessibilityCustomRotors").asObjects();
  ASSERT_EQ(rotors.size(), 1u);
  EXPECT_EQ(send(rotors[0], "systemRotorType").asInt(), sim::kRotorLink);
  const sim::Block* search = send(rotors[0], "itemSearchBlock").asBlock();
  ASSERT_TRUE(search);
  Id predicate = sim::makeObject("UIAccessibilityCustomRotorSearchPredicate");
  Id current = about;
  std::vector<std::string> labels;
  for (int i = 0; i < 5; i++) {
    send(predicate, "setCurrentItem:",
         {send(sim::makeObject("UIAccessibilityCustomRotorItemResult"), "initWithTargetElement:targetRange:", {current, sim::Value()})});
    Id result = (*search)({predicate}).asObject();
    if (!result) break;
    current = send(result, "targetElement").asObject();
    labels.push_back(send(current, "accessibilityLabel").asString());
    EXPECT_TRUE(linkOf(current)) << "the link's URL is a field of its node";
    EXPECT_FALSE(send(current, "accessibilityActivate").asBool());
    Rect f = send(current, "accessibilityFrame").asRect(), whole = send(about, "accessibilityFrame").asRect();
    EXPECT_GT(f.origin.x, whole.origin.x) << "its own characters' box";
    EXPECT_LT(f.size.width, whole.size.width);
  }
  EXPECT_EQ(labels, (std::vector<std::string>{"more", "write"}));
}

TEST(SwiftUIStandIn, TextDrawingsAroundTheirLaidOutBoxes) {
  const double px = 1.0 / 3;
  const struct {
    const char* name;
    std::function<void(sui::Drawn&)> style;
    double dx, dy, dw, dh;  // the drawing against the export's box, points
    sim::Point moved;       // where accessibility finds it against that box
  } cases[] = {
      {"plain: a pixel larger", [](sui::Drawn&) {}, -px, -px, 2 * px, 2 * px, {0, 0}},
      {"line spacing below its last line", [](sui::Drawn& d) { d.style.lineSpacing = 6; }, -px, -px, 2 * px,
       2 * px + 6, {0, 0}},
      {"raised by its baseline offset", [](sui::Drawn& d) { d.style.baselineOffset = 4; }, -px, -px - 4, 2 * px,
       2 * px + 4, {0, 0}},
      {"drawn elsewhere by an offset", [](sui::Drawn& d) { d.offset = {12, -8}; }, 12 - px, -8 - px, 2 * px, 2 * px,
       {12, -8}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sui::Drawn text = sui::drawnText("Hello there", {{20, 40}, {300, 0}}, "hello");
    c.style(text);
    Hosted h({{}, {}, {}, {text}});
    json e = h.exported();
    ASSERT_EQ(e.size(), 1u);
    const json& props = e[0]["properties"];  // the type, the position, the size
    double x = props[1]["attribute"]["value"][0], y = props[1]["attribute"]["value"][1];
    double w = props[2]["attribute"]["value"][0], hgt = props[2]["attribute"]["value"][1];
    EXPECT_EQ(x, 20) << "the export gives the laid-out box";
    EXPECT_EQ(y, 40);
    Id drawing;
    for (const Id& l : h.layers())
      if (l->isa()->name() == "SwiftUI.CGDrawingLayer") drawing = l;
    ASSERT_TRUE(drawing);
    // The export prints six digits.
    const double tol = 1e-3;
    Rect f = send(drawing, "frame").asRect();
    EXPECT_NEAR(f.origin.x, x + c.dx, tol);
    EXPECT_NEAR(f.origin.y, y + c.dy, tol);
    EXPECT_NEAR(f.size.width, w + c.dw, tol);
    EXPECT_NEAR(f.size.height, hgt + c.dh, tol);
    Rect node = send(h.node("hello"), "accessibilityFrame").asRect();
    Rect hostFrame = send(h.host, "convertRect:toView:", {send(h.host, "bounds"), sim::Value()}).asRect();
    EXPECT_NEAR(node.origin.x - hostFrame.origin.x, x + c.moved.x, tol) << "accessibility finds it where it is drawn";
    EXPECT_NEAR(node.origin.y - hostFrame.origin.y, y + c.moved.y, tol);
    EXPECT_NEAR(node.size.width, w, tol);
  }
}

TEST(SwiftUIStandIn, ACentredStrokeIsALayerOfItsOwn) {
  sui::Drawn card;
  card.kind = sui::Drawn::Kind::shape;
  card.frame = {{20, 40}, {200, 100}};
  card.fill = sui::Colour{1, 1, 1, 1};
  card.border = sui::Colour{0, 0, 1, 1};
  card.borderWidth = 2;
  card.cornerRadius = 10;
  for (auto stroke : {sui::Drawn::Stroke::inside, sui::Drawn::Stroke::centred}) {
    card.stroke = stroke;
    bool own = stroke == sui::Drawn::Stroke::centred;
    SCOPED_TRACE(own ? "centred" : "inside");
    Hosted h({{}, {}, {}, {card}});
    std::vector<Id> layers = h.layers();
    ASSERT_EQ(layers.size(), own ? 2u : 1u);
    EXPECT_EQ(send(layers[0], "borderWidth").asDouble(), own ? 0 : 2) << "the fill's layer";
    EXPECT_EQ(send(layers[0], "frame").asRect(), (Rect{{20, 40}, {200, 100}}));
    if (own) {
      EXPECT_EQ(send(layers[1], "frame").asRect(), (Rect{{19, 39}, {202, 102}})) << "half the stroke outside";
      EXPECT_EQ(send(layers[1], "borderWidth").asDouble(), 2);
      EXPECT_EQ(send(layers[1], "cornerRadius").asDouble(), 11);
      EXPECT_TRUE(send(layers[1], "backgroundColor").isNil());
    }
  }
}

}  // namespace
