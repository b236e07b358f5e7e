// Paint reading: the effective alpha of a text's ink for texts built on a
// stage, one case per way a text can be faint or invisible.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "screen/paint.h"
#include "target/stage.h"

namespace {

using namespace qbstage;

// The components run from 0 to 1. The cases mostly vary the last one, because only the alpha
// affects the result.
Id rgba(double r, double g, double b, double a) {
  return send(cls("UIColor"), "colorWithRed:green:blue:alpha:", {r, g, b, a}).asObject();
}
// The opacity is set on the view's layer, since the layers are what the reading climbs.
void opacity(const Id& view, double o) { send(send(view, "layer").asObject(), "setOpacity:", {o}); }

// The SwiftUI reading defaults to none, which is itself one of the table's cases; the SwiftUI test
// at the end passes its own.
QBJson paintOf(const QBElementRef& e, const QBPaintSwiftUI* swiftUI = nullptr) {
  return QBPaintOf(QBPaintCanvasOf(nullptr), {e}, swiftUI);
}

TEST(Paint, UIKitTexts) {
  struct Case {
    const char* name;
    std::function<QBElementRef(Stage&)> make;
    // The expected alpha is JSON so that null, meaning the ink could not be read, stays distinct
    // from 0.0, meaning it was read and is invisible.
    QBJson alpha;
  };
  const Case cases[] = {
      {"an opaque label", [](Stage& st) { return element(st.label(st.root, "Hello", rectMake(10, 100, 200, 30)), "a"); },
       1.0},
      {"half colour in a half view",
       [](Stage& st) {
         // The colour's alpha and the opacity above it multiply: 0.5 * 0.5 = 0.25.
         Id box = st.view(st.root, rectMake(0, 90, 390, 60));
         opacity(box, 0.5);
         Id l = st.label(box, "Faded", rectMake(10, 10, 200, 30));
         send(l, "setTextColor:", {rgba(0, 0, 0, 0.5)});
         return element(l, "a");
       },
       0.25},
      {"partial opacity multiplied up three layers",
       [](Stage& st) {
         // The label's own layer counts along with its ancestors: 0.5 * 0.4 * 0.5 = 0.1.
         Id outer = st.view(st.root, rectMake(0, 90, 390, 200));
         Id middle = st.view(outer, rectMake(0, 0, 390, 100));
         opacity(outer, 0.5);
         opacity(middle, 0.4);
         Id l = st.label(middle, "Deep", rectMake(10, 10, 200, 30));
         opacity(l, 0.5);
         return element(l, "a");
       },
       0.1},
      {"a transparent colour", [](Stage& st) {
         // A fully transparent colour is a successful reading, so the answer is 0.0 and not null.
         Id l = st.label(st.root, "Ghost", rectMake(10, 100, 200, 30));
         send(l, "setTextColor:", {rgba(1, 0, 0, 0)});
         return element(l, "a");
       },
       0.0},
      {"a zero-opacity layer above", [](Stage& st) {
         // The label itself is opaque; the single factor of 0 above it is enough to bring the
         // product to 0.
         Id box = st.view(st.root, rectMake(0, 90, 390, 60));
         opacity(box, 0);
         return element(st.label(box, "Gone", rectMake(10, 10, 200, 30)), "a");
       },
       0.0},
      {"a hidden layer above", [](Stage& st) {
         // The opacity of the box stays at its default here, so the 0 comes from the hidden flag
         // alone.
         Id box = st.view(st.root, rectMake(0, 90, 390, 60));
         send(send(box, "layer").asObject(), "setHidden:", {true});
         return element(st.label(box, "Hidden", rectMake(10, 10, 200, 30)), "a");
       },
       0.0},
      {"runs at 1 and 0.2 give the highest", [](Stage& st) {
         // Each range is a start and a length: {0, 6} covers "Bright" and {6, 4} covers " dim".
         // The text counts as visible as long as one part of it is, so the result is the larger of
         // 1 and 0.2.
         Id text = send(sim::makeObject("NSMutableAttributedString"), "initWithString:", {"Bright dim"}).asObject();
         send(text, "addAttribute:value:range:", {"NSColor", rgba(0, 0, 0, 1), sim::List{0, 6}});
         send(text, "addAttribute:value:range:", {"NSColor", rgba(0, 0, 0, 0.2), sim::List{6, 4}});
         Id l = st.label(st.root, "", rectMake(10, 100, 200, 30));
         send(l, "setAttributedText:", {text});
         return element(l, "a");
       },
       1.0},
      {"all runs transparent", [](Stage& st) {
         // The one run covers all five characters, so no visible run is left to raise the highest
         // alpha above 0.
         Id text = send(sim::makeObject("NSMutableAttributedString"), "initWithString:", {"Clear"}).asObject();
         send(text, "addAttribute:value:range:", {"NSColor", rgba(0, 0, 0, 0), sim::List{0, 5}});
         Id l = st.label(st.root, "", rectMake(10, 100, 200, 30));
         send(l, "setAttributedText:", {text});
         return element(l, "a");
       },
       0.0},
      {"rounded to 4 places", [](Stage& st) {
         Id l = st.label(st.root, "Odd", rectMake(10, 100, 200, 30));
         send(l, "setTextColor:", {rgba(0, 0, 0, 0.123456)});
         return element(l, "a");
       },
       0.1235},
      {"a button gives its title label's", [](Stage& st) {
         // State 0 is the normal control state. The colour belongs to the button's title, so the
         // reading has to go from the button to its title label to find 0.6.
         Id b = st.button(st.root, "Save", rectMake(10, 100, 100, 40));
         send(b, "setTitleColor:forState:", {rgba(0, 0, 1, 0.6), int64_t(0)});
         return element(b, "a");
       },
       0.6},
      {"a plain view finds the label showing its text", [](Stage& st) {
         // The label is two levels below the cell, so looking at direct subviews would not find
         // it. It is recognised by its text, which equals the cell's accessibility label.
         Id cell = st.view(st.root, rectMake(0, 100, 390, 60));
         Id inner = st.view(cell, rectMake(0, 0, 390, 60));
         Id l = st.label(inner, "Row title", rectMake(10, 10, 200, 30));
         send(l, "setTextColor:", {rgba(0, 0, 0, 0.7)});
         send(cell, "setAccessibilityLabel:", {"Row title"});
         return element(cell, "a");
       },
       0.7},
      {"a plain view with no such label", [](Stage& st) {
         // With no label to read, the answer is null; reporting 1 or 0 would claim something about
         // ink that was never found.
         Id cell = st.view(st.root, rectMake(0, 100, 390, 60));
         send(cell, "setAccessibilityLabel:", {"Nothing shows this"});
         return element(cell, "a");
       },
       nullptr},
      {"an empty field shows its placeholder label", [](Stage& st) {
         // The placeholder has spaces around it and the label does not, so the two must match with
         // the surrounding spaces ignored.
         Id f = st.view(st.root, rectMake(10, 100, 300, 40), "UITextField");
         send(f, "setPlaceholder:", {" Email "});
         Id l = st.label(f, "Email", rectMake(0, 0, 300, 40));
         send(l, "setTextColor:", {rgba(0, 0, 0, 0.3)});
         return element(f, "a");
       },
       0.3},
      {"an empty field without a placeholder label", [](Stage& st) {
         // The placeholder string alone is not enough: without a label drawing it there is no ink
         // to read.
         Id f = st.view(st.root, rectMake(10, 100, 300, 40), "UITextField");
         send(f, "setPlaceholder:", {"Email"});
         return element(f, "a");
       },
       nullptr},
      {"a field with text reads its own colour", [](Stage& st) {
         // No inner label exists here, so 0.8 can only come from the text colour of the field
         // itself.
         Id f = st.view(st.root, rectMake(10, 100, 300, 40), "UITextField");
         send(f, "setText:", {"me@example.com"});
         send(f, "setTextColor:", {rgba(0, 0, 0, 0.8)});
         return element(f, "a");
       },
       0.8},
      {"a SwiftUI element without a reading", [](Stage& st) {
         // The third argument marks the element as SwiftUI. Its alpha comes from a reading, and
         // this table passes none, so the answer is null.
         return element(st.view(st.root, rectMake(10, 100, 300, 40)), "a", "swiftui");
       },
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a stage of its own, so views and opacities of one case cannot change the
    // next.
    Stage st;
    QBElementRef e = c.make(st);
    // Layout runs after the case is built and before the paint is read, so the reading sees views
    // that have been laid out.
    sim::ui::layoutNow();
    EXPECT_EQ(paintOf(e), (QBJson{{"alpha", c.alpha}}));
  }
}

TEST(Paint, ListsTakeTheHighestAndAnyUnreadableIsNull) {
  Stage st;
  Id faint = st.label(st.root, "Faint", rectMake(10, 100, 200, 30));
  send(faint, "setTextColor:", {rgba(0, 0, 0, 0.25)});
  Id half = st.label(st.root, "Half", rectMake(10, 140, 200, 30));
  send(half, "setTextColor:", {rgba(0, 0, 0, 0.5)});
  // A bare view has no text and no label, which makes it the unreadable member of the lists below.
  Id bare = st.view(st.root, rectMake(10, 180, 200, 30));
  QBPaintCanvasRef canvas = QBPaintCanvasOf(st.window);
  // The highest of 0.25 and 0.5 wins, so a list is as visible as its most visible text.
  EXPECT_EQ(QBPaintOf(canvas, {element(faint, "f"), element(half, "h")}, nullptr), (QBJson{{"alpha", 0.5}}));
  // The readable 0.25 is not used as a fallback: one unreadable element makes the whole answer
  // null.
  EXPECT_EQ(QBPaintOf(canvas, {element(faint, "f"), element(bare, "b")}, nullptr), (QBJson{{"alpha", nullptr}}));
  EXPECT_EQ(QBPaintOf(canvas, {}, nullptr), (QBJson{{"alpha", nullptr}}));
}

TEST(Paint, LayerOpacityStopsAtAHiddenLayerAndAfter200) {
  Stage st;
  Id v = st.root;
  for (int i = 0; i < 250; i++) {
    v = st.view(v, rectMake(0, 0, 10, 10));
    opacity(v, 0.99);
  }
  // The climb starts at the deepest of 250 layers. Stopping after 200 gives about 0.134, while
  // climbing all of them would give about 0.081, so the small tolerance still tells the two apart
  // and only absorbs rounding.
  double climbed = layerOpacity(send(v, "layer").asObject());
  EXPECT_NEAR(climbed, std::pow(0.99, 200), 1e-9) << "at most 200 layers are climbed";
  // No layer gives 1, the factor that leaves a product unchanged.
  EXPECT_EQ(layerOpacity(nullptr), 1);
}

// A SwiftUI reading built from a measure reply's nodes and the stage's
// drawing layers.
TEST(Paint, SwiftUITextsTakeTheMeasuredAlphaTimesTheirDrawingLayer) {
  Stage st;
  // The class has to be registered before the helper below creates layers by its name.
  sim::Class* drawing = sim::registerClass("StageDrawingLayer", "CALayer", "StageTests");
  (void)drawing;
  auto drawingLayer = [&](const Id& parentView, const sim::Rect& frame, double o) {
    Id l = sim::makeObject("StageDrawingLayer");
    send(l, "setFrame:", {frame});
    send(l, "setContents:", {rgba(0, 0, 0, 1)});
    send(l, "setOpacity:", {o});
    send(send(parentView, "layer").asObject(), "addSublayer:", {l});
    return l;
  };
  // The host starts at window y 100, and its opacity of 0.5 applies to every drawing layer added
  // to it.
  Id host = st.view(st.root, rectMake(0, 100, 390, 400));
  opacity(host, 0.5);
  drawingLayer(host, rectMake(0, 0, 390, 400), 1);   // the whole host
  // In window coordinates this layer spans y 200 to 250, which covers the text "Invisible" at y
  // 210 to 230.
  drawingLayer(host, rectMake(0, 100, 390, 50), 0);  // a zero-opacity layer
  double scale = 3;
  // Positions are given in points and written in pixels: a text at x 20, y 120 gets left 60 and
  // top 360. The measure reply carries the same scale as its density, so the reader can convert
  // back.
  auto node = [scale](const char* text, double x, double y, double w, double h, double alpha) {
    return QBJson{{"kind", "swiftui"},
                  {"text", text},
                  {"textAlpha", alpha},
                  {"textBounds", {{"left", x * scale}, {"top", y * scale}, {"right", (x + w) * scale},
                                  {"bottom", (y + h) * scale}}}};
  };
  QBJson measure = {{"density", scale},
                    {"nodes", {node("Caption", 20, 120, 100, 20, 0.6), node("Invisible", 20, 210, 100, 20, 1),
                               node("Caption", 20, 400, 100, 20, 1), {{"kind", "uikit"}, {"text", "Other"}}}}};
  QBPaintSwiftUI reading = QBPaintSwiftUIRead(st.window, measure);
  // Four nodes go in and three texts come out, as the "uikit" node is not a SwiftUI text.
  ASSERT_EQ(reading.texts.size(), 3u);
  // The zero-opacity layer has to be kept in the reading; if it were dropped, "Invisible" would
  // fall to the full-size layer and come out as 0.5.
  ASSERT_EQ(reading.layers.size(), 2u);
  // These views are added after the reading was taken, so they play no part in it; their label and
  // frame are what gets matched against the measured texts.
  auto swift = [&](const char* label, double x, double y) {
    auto e = element(st.view(st.root, rectMake(x, y, 100, 20)), "s", "swiftui");
    e->setLabel(label);
    return e;
  };
  struct Case {
    const char* name;
    QBElementRef e;
    QBJson alpha;
  };
  // The first caption is one point off its measured place and gives 0.6 * 0.5 = 0.3. The second is
  // 2 points from the caption at y 400 and 278 from the one at y 120, so it takes 1 * 0.5.
  // "Missing" sits exactly where a caption was measured, yet gets null, because position without
  // the same text is no match. The last one has the right text but no measured caption near it,
  // and the nearest is not taken at any distance.
  const Case cases[] = {
      {"faded caption in the host", swift("Caption", 21, 121), 0.3},
      {"the nearer of two equal texts", swift("Caption", 20, 398), 0.5},
      {"inside the zero-opacity layer", swift("Invisible", 20, 210), 0.0},
      {"a text the measure did not find", swift("Missing", 20, 120), nullptr},
      {"the right text too far away", swift("Caption", 300, 700), nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(paintOf(c.e, &reading), (QBJson{{"alpha", c.alpha}}));
  }
}

}  // namespace
