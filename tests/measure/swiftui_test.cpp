// SwiftUI's own drawing in the measure: one node per layer that shows a
// fill, a border, a clip or an image; the debug export's texts placed on the
// drawings they were drawn into; parents from the layer tree; names and test
// tags from the screen's elements; the notes of what found no place.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "measure/swiftui.h"
#include "screen/reader.h"
#include "measure_support.h"
#include "sim/swift.h"
#include "sim/swiftui.h"
#include "sim/swiftui_drawing.h"
#include "sim/url.h"

namespace {

using namespace qbmeasure;
using sim::Id;
using sim::rectMake;
using sim::send;
namespace sui = sim::swiftui;
using Kind = sui::Drawn::Kind;

// Keeps the export variable set for one scope. A test that declares this has it from that line to
// its end, and the destructor unsets it so that the next test starts without it. Any value set
// beforehand is not restored.
struct DebugExport {
  DebugExport() { setenv("SWIFTUI_VIEW_DEBUG", "1", 1); }
  ~DebugExport() { unsetenv("SWIFTUI_VIEW_DEBUG"); }
};

// Puts a hosting view into the stage's root view. The type given to the controller shows up in the
// view's class name, which is how the tests find the host's node:
// SwiftUI._UIHostingView<StageTests.CardView>. The frame is in the root's coordinates, so a host
// at y 100 shifts everything drawn in it by 100 points.
Id hostOn(qbstage::Stage& st, const sim::Rect& frame) {
  namespace sw = sim::swift;
  Id controller =
      sui::hostingController({sw::structValue(sw::structType("StageTests", "CardView"), {}), sw::TreeNode{}, {}});
  Id host = sui::hostingView(controller);
  send(host, "setFrame:", {frame});
  st.add(st.root, host);
  return host;
}

// Sets only the kind and the frame. The caller gives it the fill or border that makes it worth a
// node, and the frame counts from the parent drawing's corner.
sui::Drawn shape(sim::Rect frame) {
  sui::Drawn d;
  d.kind = Kind::shape;
  d.frame = frame;
  return d;
}

// Takes the four edges in pixels, not an origin and a size. The stage has 3 pixels to a point, so
// a width of 100 points shows as right minus left = 300.
QBJson box(double l, double t, double r, double b) { return {{"left", l}, {"top", t}, {"right", r}, {"bottom", b}}; }

// Keeps the reply's order, which the tests rely on for reading order. Only the presence of the key
// counts, not its value, and platform views with the same key are left out by their kind.
std::vector<QBJson> nodesOf(const QBJson& reply, const char* key) {
  std::vector<QBJson> out;
  for (const QBJson& n : reply["nodes"])
    if (n["kind"] == "swiftui" && n.contains(key)) out.push_back(n);
  return out;
}

// Finds a node by its number "n". A node that is not in the reply gives SIZE_MAX, so a missing
// parent fails an "is before its child" check instead of passing as index 0.
size_t indexOf(const QBJson& reply, const QBJson& node) {
  for (size_t i = 0; i < reply["nodes"].size(); i++)
    if (reply["nodes"][i]["n"] == node["n"]) return i;
  return SIZE_MAX;
}

// The hosting view's export as it answers, for a test to alter.
QBJson exportOf(const Id& host) {
  // Asks the host directly, not through the measure, so the records follow what was last drawn.
  // Tests change a few values in them and hand them back with setDebugData.
  Id data = send(host, "makeViewDebugData").asObject();
  return QBJson::parse(send(data, "bytes").asString());
}

// Tries the matching rule alone, without a stage. The distance is the sum of both shifts: 3 + 2 =
// 5 is placed and 3 + 3 = 6 is not, though the straight line for 3 and 3 is only about 4.2. In
// size, half a point of width and one of height still match, while 1.6 points do not.
TEST(SwiftUIMatch, DrawingRules) {
  const QBSize size{100, 20};
  const struct {
    const char* name;
    std::vector<QBRect> drawings;
    // Runs parallel to drawings: a true entry marks a drawing that an earlier text has taken.
    std::vector<bool> used;
    QBRect at;
    std::optional<QBRect> placed;
    // Index into drawings of the one chosen. It is compared only when a place is expected, so the
    // 0 in the "no place" rows means nothing.
    size_t drawing;
  } cases[] = {
      {"3 right and 2 below the drawing (distance 5): the drawing's rectangle", {{{10, 10}, {100.5, 21}}}, {false},
       {{13, 12}, size}, QBRect{{10, 10}, {100.5, 21}}, 0},
      {"3 right and 3 below (distance 6): not near enough", {{{10, 10}, {100, 20}}}, {false}, {{13, 13}, size},
       std::nullopt, 0},
      {"a size 1.6 points off is another size", {{{10, 10}, {101.6, 20}}}, {false}, {{10, 10}, size}, std::nullopt, 0},
      {"the nearer of two drawings of its size", {{{40, 10}, {100, 20}}, {{11, 10}, {100, 20}}}, {false, false},
       {{10, 10}, size}, QBRect{{11, 10}, {100, 20}}, 1},
      {"a tie goes to the earlier drawing", {{{12, 10}, {100, 20}}, {{8, 10}, {100, 20}}}, {false, false},
       {{10, 10}, size}, QBRect{{12, 10}, {100, 20}}, 0},
      {"a single line inside a two-line drawing of its width and x: its own box", {{{10, 0}, {100, 40}}}, {false},
       {{10, 12}, size}, QBRect{{10, 12}, size}, 0},
      {"two such drawings: no place", {{{10, 0}, {100, 40}}, {{10, 2}, {100, 40}}}, {false, false}, {{10, 12}, size},
       std::nullopt, 0},
      {"a drawing more than a line taller does not hold it", {{{10, 0}, {100, 61}}}, {false}, {{10, 12}, size},
       std::nullopt, 0},
      {"a drawing taken by an earlier text is out of play", {{{10, 10}, {100, 20}}}, {true}, {{10, 10}, size},
       std::nullopt, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto found = QBMatchDrawing(c.drawings, c.used, c.at, size, 20);
    ASSERT_EQ(found.has_value(), c.placed.has_value());
    // The assertion above leaves the test when the two sides disagree, so here both are empty or
    // both are set, and reading c.placed below is allowed.
    if (!found) continue;
    EXPECT_DOUBLE_EQ(found->rect.origin.x, c.placed->origin.x);
    EXPECT_DOUBLE_EQ(found->rect.origin.y, c.placed->origin.y);
    EXPECT_DOUBLE_EQ(found->rect.size.width, c.placed->size.width);
    EXPECT_DOUBLE_EQ(found->rect.size.height, c.placed->size.height);
    // The rectangle alone would not tell which drawing was used: a text placed on its own box
    // returns that box, yet the drawing that holds it must still be known.
    EXPECT_EQ(found->drawing, c.drawing);
  }
}

// Draws one layer for each way to earn or miss a node, then looks the nodes up by colour or box.
// Each fill has a colour of its own so that a lookup by colour can find only that layer.
TEST(SwiftUIMeasure, LayersThatShowSomethingBecomeNodes) {
  qbstage::Stage st;
  Id host = hostOn(st, rectMake(0, 100, 390, 600));
  sui::Drawn fill = shape(rectMake(20, 20, 100, 50));
  fill.fill = sui::Colour{1, 0, 0, 1};
  // The right edge is the furthest off: 20.3 + 100.2 = 120.5 against the fill's 120. A larger
  // shift here would test two nodes instead of one.
  sui::Drawn stroke = shape(rectMake(20.3, 20.2, 100.2, 50));  // within half a point: the same node
  stroke.border = sui::Colour{0, 0, 1, 1};
  stroke.borderWidth = 2;
  sui::Drawn clear = shape(rectMake(20, 100, 100, 50));
  clear.fill = sui::Colour{1, 1, 1, 0};
  sui::Drawn clip;
  clip.frame = rectMake(20, 200, 200, 100);
  clip.clip = true;
  // Its frame counts from the clipping layer, which is 200 points wide. It runs from 150 to 250,
  // so the last 50 points stick out and have to be cut.
  sui::Drawn inside = shape(rectMake(150, 0, 100, 50));
  inside.fill = sui::Colour{0, 1, 0, 1};
  clip.children.push_back(inside);
  sui::Drawn image;
  image.kind = Kind::image;
  image.frame = rectMake(20, 320, 40, 40);
  sui::Drawn hidden = shape(rectMake(20, 400, 100, 50));
  hidden.fill = sui::Colour{0, 0, 0, 1};
  hidden.opacity = 0;
  sui::Drawn pill = shape(rectMake(200, 20, 100, 30));  // drawn as a shape layer's fill
  pill.fill = sui::Colour{1, 0.5, 0, 1};
  pill.cornerRadius = 15;
  sui::setDrawn(host, {fill, stroke, clear, clip, image, hidden, pill});
  QBJson r = measure();

  QBJson host_ = nodeWith(r, "view", "SwiftUI._UIHostingView<StageTests.CardView>");
  ASSERT_FALSE(host_.is_null());
  QBJson card = nodeWith(r, "fillColor", "#ff0000");
  ASSERT_FALSE(card.is_null()) << r["nodes"].dump();
  EXPECT_EQ(card["kind"], "swiftui");
  EXPECT_EQ(card["borderColor"], "#0000ff") << "the stroke within half a point joins the fill's node";
  EXPECT_EQ(card["borderWidth"], 2.0);
  // The fill's own box, not the union with the stroke: left 20 * 3 = 60, top (100 + 20) * 3 = 360,
  // right 120 * 3 = 360, bottom 170 * 3 = 510.
  EXPECT_EQ(card["unclippedBounds"], box(60, 360, 360, 510));
  EXPECT_EQ(card["parent"], host_["n"]);
  EXPECT_EQ(card["id"], "Shape#0");
  // Exactly one node carries the stroke's colour, so the stroke did not also leave a node of its
  // own.
  EXPECT_EQ(countWith(r, "borderColor", "#0000ff"), 1u);

  QBJson clipNode = nodeWith(r, "unclippedBounds", box(60, 900, 660, 1200));
  ASSERT_FALSE(clipNode.is_null()) << "a layer that clips is a node though it shows nothing";
  EXPECT_EQ(clipNode["clipsChildren"], true);
  QBJson green = nodeWith(r, "fillColor", "#00ff00");
  ASSERT_FALSE(green.is_null());
  EXPECT_EQ(green["parent"], clipNode["n"]) << "its parent from the layer tree";
  EXPECT_EQ(green["unclippedBounds"], box(510, 900, 810, 1050));
  // The clip ends at (20 + 200) * 3 = 660, and the green layer would run on to (20 + 250) * 3 =
  // 810. The unclipped box above keeps the 810.
  EXPECT_EQ(green["bounds"], box(510, 900, 660, 1050)) << "cut by the clipping layer above it";

  QBJson picture = nodeWith(r, "unclippedBounds", box(60, 1260, 180, 1380));
  ASSERT_FALSE(picture.is_null());
  // Images have a count of their own: this is number 0 although shapes came before it.
  EXPECT_EQ(picture["id"], "Image#0");
  EXPECT_FALSE(picture.contains("image")) << "the image flag stays inside the reading";

  // The green part 0.5 becomes 0.5 * 255 = 127.5, rounded up to 128, which is 80 in hex.
  QBJson pillNode = nodeWith(r, "fillColor", "#ff8000");
  ASSERT_FALSE(pillNode.is_null()) << "a shape layer's fill colour";
  EXPECT_EQ(pillNode["unclippedBounds"], box(600, 360, 900, 450));
  EXPECT_TRUE(nodeWith(r, "unclippedBounds", box(60, 600, 360, 750)).is_null()) << "a fill of alpha 0 is nothing";
  EXPECT_TRUE(nodeWith(r, "fillColor", "#000000").is_null()) << "a fill at opacity 0 shows nothing";
  for (const QBJson& n : r["nodes"]) EXPECT_FALSE(n.contains("image"));
  // This test declares no DebugExport, and that is what makes the missing key meaningful.
  EXPECT_FALSE(r["swiftui"].contains("exports")) << "without the variable the export is never asked";
}

// Draws one card with five texts, measures it and checks each text's node. The flag changes
// nothing in what is drawn, only which parent is expected: the card's node when texts are drawn in
// layers inside it, the hosting view's node when each has a drawing view of its own.
void placedTexts(bool layers) {
  qbstage::Stage st;
  DebugExport debug;
  Id host = hostOn(st, rectMake(0, 100, 390, 600));
  sui::Drawn card = shape(rectMake(20, 20, 340, 300));
  card.fill = sui::Colour{1, 1, 0.9, 1};
  card.children.push_back(sui::drawnText("Hello", rectMake(10, 10, 300, 0)));
  sui::Drawn caption = sui::drawnText("Updated just now", rectMake(10, 50, 300, 0), "card.caption");
  // The colour's alpha and the layer's opacity are kept apart in the reply: 0.6 goes to textAlpha
  // and the 0.5 below to opacity. They are not multiplied into 0.3.
  caption.style.foreground = {0.2, 0.2, 0.2, 0.6};
  caption.opacity = 0.5;
  card.children.push_back(caption);
  sui::Drawn motto = sui::drawnText("Pioneers since 1843", rectMake(10, 90, 300, 0));
  motto.style.fontName = "DejaVuSerif";
  motto.style.size = 15;
  card.children.push_back(motto);
  sui::Drawn draft;
  draft.frame = rectMake(10, 130, 300, 40);
  // The opacity sits on the stack around the text, not on the text, so the 0 expected for "Draft"
  // can only come from following the layers above it. Unlike a fill at opacity 0, the text still
  // gets a node.
  draft.opacity = 0;
  draft.children.push_back(sui::drawnText("Draft", rectMake(0, 0, 300, 0), "card.draft"));
  card.children.push_back(draft);
  sui::Drawn wrapped = sui::drawnText("A longer text that the layout breaks into two lines", rectMake(10, 180, 300, 0));
  card.children.push_back(wrapped);
  sui::setDrawn(host, {card});
  QBJson r = measure();

  QBJson cardNode = nodeWith(r, "fillColor", "#ffffe6");
  QBJson hostNode = nodeWith(r, "view", "SwiftUI._UIHostingView<StageTests.CardView>");
  ASSERT_FALSE(cardNode.is_null()) << r["nodes"].dump();
  std::vector<QBJson> texts = nodesOf(r, "text");
  // Must stop the test on a wrong count, since the loop and the lines after it index both texts
  // and the expected table by position.
  ASSERT_EQ(texts.size(), 5u) << r["nodes"].dump();
  // A text with an identifier uses it as its id; the others are numbered among themselves. So the
  // third text is Text#1, not Text#2, because "card.caption" uses up no number.
  const struct {
    const char* text;
    double opacity, textAlpha;
    const char* id;
  } expected[] = {{"Hello", 1, 1, "Text#0"},
                  {"Updated just now", 0.5, 0.6, "card.caption"},
                  {"Pioneers since 1843", 1, 1, "Text#1"},
                  {"Draft", 0, 1, "card.draft"},
                  {"A longer text that the layout breaks into two lines", 1, 1, "Text#2"}};
  for (size_t i = 0; i < texts.size(); i++) {
    const QBJson& t = texts[i];
    SCOPED_TRACE(expected[i].text);
    EXPECT_EQ(t["text"], expected[i].text) << "emitted in reading order";
    if (layers) {
      EXPECT_EQ(t["parent"], cardNode["n"]) << "drawn inside the card's layer";
    } else {
      EXPECT_EQ(t["parent"], hostNode["n"]) << "a drawing view in the hosting view";
    }
    EXPECT_EQ(t["opacity"], expected[i].opacity) << "its drawing layer's effective opacity";
    EXPECT_EQ(t["textAlpha"], expected[i].textAlpha);
    EXPECT_EQ(t["id"], expected[i].id);
    EXPECT_EQ(t["textBounds"], t["unclippedBounds"]);
    EXPECT_LT(indexOf(r, cardNode), indexOf(r, t)) << "a parent before its children";
    // The "unmeasured" entry is there only when something could not be read, so its presence is
    // tested before looking inside it.
    EXPECT_FALSE(t.contains("unmeasured") && t["unmeasured"].contains("typeface")) << t.dump();
  }
  EXPECT_EQ(texts[1]["testTag"], "card.caption");
  // On its drawing: a pixel around the box it is laid out in.
  EXPECT_EQ(texts[0]["textBounds"]["left"], 90.0 - 1);
  // The laid-out top is (100 host + 20 card + 10 text) * 3 = 390, and the drawing begins one pixel
  // above it.
  EXPECT_EQ(texts[0]["textBounds"]["top"], 390.0 - 1);
  EXPECT_EQ(texts[2]["resolvedTypeface"]["family"], "DejaVu Serif");
  EXPECT_EQ(texts[2]["typeMetrics"]["fontSize"], 15.0);
  EXPECT_GE(texts[4]["textLines"].size(), 2u);
  EXPECT_TRUE(texts[4]["typeMetrics"].contains("lineHeight")) << "two lines in their own box give the pitch";

  const QBJson& notes = r["swiftui"];
  // The stage has a single hosting view, so the export is asked for once in a measure.
  EXPECT_EQ(notes["exports"], 1);
  EXPECT_GT(notes["export_bytes"].get<int64_t>(), 100);
  EXPECT_TRUE(notes["export_ms"].is_number());
  EXPECT_EQ(notes["never_drawn_texts"], 0);
  EXPECT_EQ(notes["lost_texts"], 0);
  // The two counts above are present as 0 once an export was read, but this total is left out when
  // it would be 0. Test for the missing key, not for a zero.
  EXPECT_FALSE(notes.contains("unplaced_texts"));
  EXPECT_FALSE(notes.contains("swiftui_text")) << "the export read, no text comes from accessibility alone";
  EXPECT_FALSE(r.contains("unmeasured")) << "every node has its opacity";
}

// Since 17.0 texts are drawn into drawing layers inside the layers of their
// stacks; before, each into a drawing view of its own in the hosting view.
TEST(SwiftUIMeasure, TextsArePlacedOnTheDrawingsTheyWereDrawnInto) {
  for (const char* system : {"17.5", "16.4"}) {
    SCOPED_TRACE(system);
    // Has to be set before placedTexts builds its stage and host, because the version decides how
    // the texts are drawn.
    setenv("SIM_OS_VERSION", system, 1);
    bool layers = std::string(system) == "17.5";
    placedTexts(layers);
    // Reached even when an assertion in placedTexts fails, since that returns only from the
    // helper. Later tests therefore do not inherit the version.
    unsetenv("SIM_OS_VERSION");
  }
}

// Texts as SwiftUI lays them out: one on a drawing a pixel larger is placed
// on the drawing; one whose drawing holds its line spacing or what its
// baseline offset raises it by is placed on its own box inside it; one an
// offset draws elsewhere finds its drawing's size but not its place. A
// stroke drawn on the edge of a filled card, in a layer of its own half
// outside the card, joins the card's node.
TEST(SwiftUIMeasure, TextsAndStrokesAsSwiftUILaysThemOut) {
  qbstage::Stage st;
  DebugExport debug;
  Id host = hostOn(st, rectMake(0, 100, 390, 600));
  sui::Drawn card = shape(rectMake(10, 10, 370, 400));
  card.fill = sui::Colour{1, 1, 0.9, 1};
  card.border = sui::Colour{0, 0, 1, 1};
  card.borderWidth = 2;
  card.cornerRadius = 12;
  // Half of the 2-point border lies outside the card, so the stroke's layer begins one point
  // further out than the fill. That is more than the half point by which equal boxes may differ,
  // so this is a separate case of joining.
  card.stroke = sui::Drawn::Stroke::centred;
  card.children.push_back(sui::drawnText("Plain", rectMake(20, 20, 300, 0)));
  sui::Drawn spaced = sui::drawnText("Spaced", rectMake(20, 80, 300, 0));
  // The spacing makes the drawing taller than the laid-out box, so the sizes no longer match and
  // the text must be found as held inside its drawing.
  spaced.style.lineSpacing = 6;
  card.children.push_back(spaced);
  sui::Drawn raised = sui::drawnText("Raised", rectMake(20, 140, 300, 0));
  raised.style.baselineOffset = 5;
  card.children.push_back(raised);
  sui::Drawn nudged = sui::drawnText("Nudged", rectMake(20, 200, 300, 0));
  // Moves the drawing but not the laid-out box. The shift adds up to 12 + 8 = 20 points, well past
  // the distance of 5 that still counts as the same place.
  nudged.offset = {12, -8};
  card.children.push_back(nudged);
  sui::setDrawn(host, {card});
  QBJson r = measure();

  // The card at (10, 110) in the window; its texts 20 points further in.
  const struct {
    // The tops add the host, the card and the text: "Plain" is at 100 + 10 + 20 = 130, "Spaced" at
    // 100 + 10 + 80 = 190.
    const char* text;
    double top;   // the laid-out box's top, in points in the window
    bool onDrawing;  // placed on its drawing (a pixel around the box), else on its own box
  } placed[] = {{"Plain", 130, true}, {"Spaced", 190, false}, {"Raised", 250, false}};
  for (const auto& p : placed) {
    SCOPED_TRACE(p.text);
    QBJson t = nodeWith(r, "text", p.text);
    ASSERT_FALSE(t.is_null()) << r["swiftui"].dump();
    double px = p.onDrawing ? 1 : 0;
    EXPECT_EQ(t["textBounds"]["left"], 30 * 3.0 - px);
    EXPECT_EQ(t["textBounds"]["top"], p.top * 3 - px);
  }
  EXPECT_TRUE(nodeWith(r, "text", "Nudged").is_null());
  const QBJson& notes = r["swiftui"];
  // A drawing of the right size exists, only elsewhere, so the text counts as lost. The
  // never-drawn count is for texts with no free drawing to match.
  EXPECT_EQ(notes["lost_texts"], 1) << notes.dump();
  EXPECT_EQ(notes["never_drawn_texts"], 0);
  ASSERT_EQ(notes["unplaced"].size(), 1u);
  EXPECT_EQ(notes["unplaced"][0]["reason"], "not_at_its_place");
  EXPECT_EQ(notes["unplaced"][0]["box"]["left"], 30 * 3.0) << "where it is laid out";
  EXPECT_EQ(notes["unplaced"][0]["box"]["top"], 310 * 3.0);

  QBJson cardNode = nodeWith(r, "fillColor", "#ffffe6");
  ASSERT_FALSE(cardNode.is_null()) << r["nodes"].dump();
  EXPECT_EQ(cardNode["borderColor"], "#0000ff") << "the stroke joined the card";
  EXPECT_EQ(cardNode["borderWidth"], 2.0);
  // 10 * 3 = 30 and (100 + 10) * 3 = 330. With the stroke's outer point the box would have begun
  // at 27 and 327.
  EXPECT_EQ(cardNode["unclippedBounds"], box(30, 330, 1140, 1530)) << "the card's box, not the stroke's";
  EXPECT_EQ(countWith(r, "borderColor", "#0000ff"), 1u);
}

// Starts from a real export, bends single values in it and checks under which reason each text is
// reported. Later steps reuse the stage with a new drawing each time.
TEST(SwiftUIMeasure, TextsThatFindNoPlaceAreCountedWithTheirReason) {
  qbstage::Stage st;
  DebugExport debug;
  Id host = hostOn(st, rectMake(0, 100, 390, 600));
  sui::setDrawn(host, {sui::drawnText("Shown", rectMake(20, 20, 300, 0)), sui::drawnText("Spare", rectMake(20, 200, 300, 0))});
  QBJson exported = exportOf(host);
  ASSERT_EQ(exported.size(), 2u);
  // The export says "Spare" is drawn far from its drawing, and lists a text
  // of a size nothing was drawn at, and "Shown" twice at one place.
  QBJson elsewhere = exported[1];
  // In a text's record, property 2 holds the position and property 3, used below, the size. The
  // drawing stays at y 200, so the text is now 200 points away from it.
  elsewhere["children"][0]["properties"][2]["attribute"]["value"] = {20, 400};
  QBJson never = exported[0];
  never["children"][0]["properties"][3]["attribute"]["value"] = {300, 90};
  QBJson twice = exported[0];
  // Order matters: the unaltered "Shown" comes first and takes the drawing, which leaves none for
  // its copy at the end.
  sui::setDebugData(host, QBJson::array({exported[0], elsewhere, never, twice}).dump());
  QBJson r = measure();

  std::vector<QBJson> texts = nodesOf(r, "text");
  ASSERT_EQ(texts.size(), 1u) << r["nodes"].dump();
  EXPECT_EQ(texts[0]["text"], "Shown");
  const QBJson& notes = r["swiftui"];
  EXPECT_EQ(notes["lost_texts"], 1) << notes.dump();
  EXPECT_EQ(notes["never_drawn_texts"], 2) << "the second \"Shown\" finds its drawing taken";
  // The sum of the two counts above, 1 + 2.
  EXPECT_EQ(notes["unplaced_texts"], 3);
  ASSERT_EQ(notes["unplaced"].size(), 3u);
  QBJson hostNode = nodeWith(r, "view", "SwiftUI._UIHostingView<StageTests.CardView>");
  std::map<std::string, QBJson> byReason;
  for (const QBJson& u : notes["unplaced"]) {
    EXPECT_EQ(u["host"], hostNode["n"]);
    EXPECT_EQ(u["scrollDepth"], 0);
    // A later entry replaces an earlier one with the same reason, so the two never-drawn texts
    // share one slot. The map shows which reasons occur, not how often.
    byReason[u["reason"]] = u;
  }
  ASSERT_TRUE(byReason.count("not_at_its_place"));
  // (100 + 400) * 3 = 1500: the altered position, not the drawing's.
  EXPECT_EQ(byReason["not_at_its_place"]["box"]["top"], 1500.0) << "where the export says it is, in the window";
  EXPECT_TRUE(byReason.count("never_drawn"));

  // Past 300 unplaced texts the rest are counted but not listed.
  QBJson many = QBJson::array();
  // Two more than the list may hold, so the total and the list's length have to differ.
  for (int i = 0; i < 302; i++) many.push_back(never);
  sui::setDebugData(host, many.dump());
  QBJson crowded = measure();
  EXPECT_EQ(crowded["swiftui"]["unplaced_texts"], 302);
  EXPECT_EQ(crowded["swiftui"]["never_drawn_texts"], 302);
  EXPECT_EQ(crowded["swiftui"]["unplaced"].size(), 300u);

  // A text the walk already measured at that place (a label over the
  // drawing) gives no second node and is no unplaced text.
  sui::setDrawn(host, {sui::drawnText("Twice", rectMake(20, 20, 300, 0))});
  QBJson alone = measure();
  QBJson drawn = nodeWith(alone, "text", "Twice");
  ASSERT_FALSE(drawn.is_null());
  const QBJson& b = drawn["textBounds"];
  // The reply is in pixels and the label takes points, hence the division by 3. The label then
  // covers exactly the box the drawn text was given.
  double left = b["left"].get<double>() / 3, top = b["top"].get<double>() / 3;
  Id label = st.label(st.root, "Twice",
                      rectMake(left, top, b["right"].get<double>() / 3 - left, b["bottom"].get<double>() / 3 - top));
  // At the back the label comes before the hosting view among the subviews, so the walk has
  // measured it by the time the drawn text looks for a place.
  send(st.root, "sendSubviewToBack:", {label});
  QBJson both = measure();
  EXPECT_EQ(countWith(both, "text", "Twice"), 1u) << both["nodes"].dump();
  EXPECT_EQ(nodeWith(both, "text", "Twice")["kind"], "uikit");
  EXPECT_FALSE(both["swiftui"].contains("unplaced_texts"));
  send(label, "removeFromSuperview");

  // The same text drawn twice at one place: the first takes the place, the
  // second finds it taken.
  sui::setDrawn(host, {sui::drawnText("Twin", rectMake(20, 20, 300, 0)), sui::drawnText("Twin", rectMake(20, 20, 300, 0))});
  QBJson twins = measure();
  EXPECT_EQ(countWith(twins, "text", "Twin"), 1u);
  EXPECT_EQ(twins["swiftui"]["unplaced_texts"], 1);
  EXPECT_EQ(twins["swiftui"]["never_drawn_texts"], 1);
}

// Nests one scroll view in another and scrolls both, with a text outside, texts in each, a filled
// tile, and a scroll view in a transparent stack. Checks that places follow the offsets, and that
// nodes wait until the scroll view they belong under has been walked.
TEST(SwiftUIMeasure, ScrollViewsHoldTheirTexts) {
  qbstage::Stage st;
  DebugExport debug;
  Id host = hostOn(st, rectMake(0, 100, 390, 600));
  sui::Drawn feed;
  feed.kind = Kind::scroll;
  feed.frame = rectMake(0, 50, 390, 400);
  feed.contentSize = {390, 1200};
  feed.identifier = "feed";
  feed.children.push_back(sui::drawnText("Far down", rectMake(20, 300, 300, 0), "feed.far"));
  sui::Drawn shelf;
  shelf.kind = Kind::scroll;
  // Counts from the feed's content, not from the host, so the feed's offset moves this scroll view
  // as well.
  shelf.frame = rectMake(0, 100, 390, 80);
  shelf.contentSize = {1000, 80};
  shelf.children.push_back(sui::drawnText("Chip", rectMake(500, 10, 100, 0), "feed.chip"));
  feed.children.push_back(shelf);
  sui::Drawn tile = shape(rectMake(20, 500, 200, 100));
  tile.fill = sui::Colour{0, 0.5, 0, 1};
  tile.children.push_back(sui::drawnText("On the tile", rectMake(10, 10, 180, 0)));
  feed.children.push_back(tile);
  // A scroll view the walk never reaches (in a stack at opacity 0): its
  // text waits for it and then goes under the hosting view.
  sui::Drawn veiled;
  veiled.frame = rectMake(0, 460, 390, 100);
  veiled.opacity = 0;
  sui::Drawn hiddenScroll;
  hiddenScroll.kind = Kind::scroll;
  hiddenScroll.frame = rectMake(0, 0, 390, 100);
  hiddenScroll.contentSize = {390, 300};
  hiddenScroll.children.push_back(sui::drawnText("Veiled", rectMake(20, 10, 300, 0)));
  veiled.children.push_back(hiddenScroll);
  sui::setDrawn(host, {sui::drawnText("Header", rectMake(20, 10, 300, 0)), feed, veiled});
  // The scroll views have to exist as subviews before they can be looked up and scrolled below.
  sim::ui::layoutNow();
  Id outer = nullptr, inner = nullptr;
  for (const Id& v : send(host, "subviews").asObjects())
    if (sim::isKindOf(v, "UIScrollView") && !outer) outer = v;
  ASSERT_TRUE(outer);
  for (const Id& v : send(outer, "subviews").asObjects())
    if (sim::isKindOf(v, "UIScrollView")) inner = v;
  ASSERT_TRUE(inner);
  // The two offsets are on different axes, so that a mix-up between the chain's scroll views would
  // show in the numbers.
  send(outer, "setContentOffset:", {sim::Point{0, 50}});
  send(inner, "setContentOffset:", {sim::Point{300, 0}});
  QBJson r = measure();

  QBJson outerNode = nodeWith(r, "testTag", "feed");
  ASSERT_FALSE(outerNode.is_null()) << r["nodes"].dump();
  QBJson far = nodeWith(r, "text", "Far down");
  ASSERT_FALSE(far.is_null()) << r["swiftui"].dump();
  // Each text lies on its drawing, a pixel around the box the export gives.
  EXPECT_EQ(far["textBounds"]["top"], (100 + 50 + 300 - 50) * 3.0 - 1) << "the export's box is in the scroll's content";
  EXPECT_EQ(far["parent"], outerNode["n"]) << "held until the walk reached its scroll view";
  EXPECT_LT(indexOf(r, outerNode), indexOf(r, far));
  QBJson chip = nodeWith(r, "text", "Chip");
  ASSERT_FALSE(chip.is_null()) << "found through the chain of two scroll views: " << r["swiftui"].dump();
  EXPECT_EQ(chip["textBounds"]["left"], (500 - 300) * 3.0 - 1);
  // Host 100, feed 50, shelf 100, less the 50 scrolled, plus 10 in the shelf: 210 points, so 630
  // pixels less one. Only the outer offset affects the top, and only the inner one the left.
  EXPECT_EQ(chip["textBounds"]["top"], (100 + 50 + 100 - 50 + 10) * 3.0 - 1);
  QBJson header = nodeWith(r, "text", "Header");
  ASSERT_FALSE(header.is_null());
  EXPECT_EQ(header["parent"], nodeWith(r, "view", "SwiftUI._UIHostingView<StageTests.CardView>")["n"]);
  QBJson tileNode = nodeWith(r, "fillColor", "#008000");
  QBJson onTile = nodeWith(r, "text", "On the tile");
  ASSERT_FALSE(tileNode.is_null());
  ASSERT_FALSE(onTile.is_null());
  // The tile starts 500 - 50 = 450 points down a view 400 points high, so it is scrolled out of
  // sight and still has a node.
  EXPECT_EQ(tileNode["parent"], outerNode["n"]) << "held for the scroll view with the nodes below it";
  EXPECT_EQ(onTile["parent"], tileNode["n"]);
  EXPECT_LT(indexOf(r, outerNode), indexOf(r, tileNode));
  EXPECT_LT(indexOf(r, tileNode), indexOf(r, onTile));
  QBJson veiledText = nodeWith(r, "text", "Veiled");
  ASSERT_FALSE(veiledText.is_null());
  EXPECT_EQ(veiledText["parent"], header["parent"]) << "its scroll view was never walked";
  // The 0 comes from the stack two levels up; the scroll view and the text set no opacity of their
  // own.
  EXPECT_EQ(veiledText["opacity"], 0.0);
  EXPECT_EQ(r["swiftui"]["never_drawn_texts"], 0);
  EXPECT_FALSE(r["swiftui"].contains("unplaced"));
}

// Has the export give its texts in the description form instead, and checks what can still be read
// from it: a named font, kerning and paragraph spacing come through, the font of an unstyled text
// does not.
TEST(SwiftUIMeasure, TheExportsDescriptionForm) {
  qbstage::Stage st;
  DebugExport debug;
  Id host = hostOn(st, rectMake(0, 100, 390, 600));
  sui::Drawn custom = sui::drawnText("Serif", rectMake(20, 20, 300, 0));
  custom.style.fontName = "DejaVuSerif";
  custom.style.size = 15;
  custom.style.kerning = 0.5;
  // Left without a font name on purpose: this is the text whose typeface has to be reported as
  // unmeasured.
  sui::Drawn body = sui::drawnText("Body", rectMake(20, 80, 300, 0));
  sui::Drawn spaced = sui::drawnText("Two lines at a fixed height of twenty-four points each", rectMake(20, 140, 250, 0));
  spaced.style.fontName = "DejaVuSans";
  spaced.style.lineHeight = 24;
  spaced.style.lineSpacing = 2;
  sui::setDrawn(host, {custom, body, spaced}, sui::TextForms::description);
  QBJson r = measure();
  QBJson serif = nodeWith(r, "text", "Serif");
  ASSERT_FALSE(serif.is_null()) << r["nodes"].dump();
  EXPECT_EQ(serif["resolvedTypeface"]["family"], "DejaVu Serif");
  EXPECT_EQ(serif["typeMetrics"]["letterSpacing"], 0.5);
  EXPECT_EQ(serif["textAlpha"], 1.0);
  QBJson plain = nodeWith(r, "text", "Body");
  ASSERT_FALSE(plain.is_null());
  ASSERT_TRUE(plain.contains("unmeasured"));
  EXPECT_EQ(plain["unmeasured"]["typeface"], "the font SwiftUI drew the text with could not be read")
      << "a text style's family cannot be rebuilt from the description";
  EXPECT_EQ(plain["unmeasured"]["typeMetrics"], plain["unmeasured"]["typeface"]);
  QBJson fixed = nodeWith(r, "text", "Two lines at a fixed height of twenty-four points each");
  ASSERT_FALSE(fixed.is_null()) << r["swiftui"].dump();
  // 24 + 2 = 26 points from one line to the next.
  EXPECT_EQ(fixed["typeMetrics"]["lineHeight"], 26.0) << "the paragraph's fixed line height and its spacing";
  EXPECT_GE(fixed["textLines"].size(), 2u);
}

TEST(SwiftUIMeasure, ExportsThatAreNotRead) {
  qbstage::Stage st;
  Id host = hostOn(st, rectMake(0, 100, 390, 600));
  sui::setDrawn(host, {sui::drawnText("Alone", rectMake(20, 20, 300, 0))});
  {
    QBJson r = measure();
    // Text colour comes only from the export, so looking for that key tells the export's texts
    // from the element's, which has just the text and its box.
    EXPECT_TRUE(nodesOf(r, "textColor").empty()) << "no variable: no text from the export";
    EXPECT_EQ(r["swiftui"]["swiftui_text"],
              "the app was not launched with SwiftUI's debug export: only the text and its box are read");
    EXPECT_FALSE(nodeWith(r, "text", "Alone").is_null()) << "the element's text and box";
  }
  // Declared here and not at the top, because the block above has to run without the variable.
  DebugExport debug;
  // 100000 open brackets, none closed: a reader that went one call deeper per bracket would run
  // out of stack.
  std::string deep(100000, '[');
  const struct {
    const char* name;
    std::string data;
  } cases[] = {{"not JSON", "{\"properties\": ["}, {"not a list", "{}"}, {"nested past any bound", deep}, {"empty", ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sui::setDebugData(host, c.data);
    QBJson r = measure();
    // Counts exports that were asked for and answered, readable or not. The byte count below is
    // the raw length too, so "{}" gives 2 and the empty answer 0.
    EXPECT_EQ(r["swiftui"]["exports"], 1);
    EXPECT_EQ(r["swiftui"]["export_bytes"], int64_t(c.data.size()));
    EXPECT_FALSE(r["swiftui"].contains("never_drawn_texts")) << "the export counts as not read";
    EXPECT_EQ(r["swiftui"]["swiftui_text"], "SwiftUI's debug export answered for no view: only the text and its box are read");
  }
}

// Gives the measure more layers, more depth and more texts than it will read, and checks that it
// stops at its bounds and still answers.
TEST(SwiftUIMeasure, HostileHostingViewsStayBounded) {
  qbstage::Stage st;
  DebugExport debug;
  Id host = hostOn(st, rectMake(0, 100, 390, 600));
  std::vector<sui::Drawn> views;
  for (int i = 0; i < 5000; i++) {
    // Fills a grid of 39 by 60 places, 2340 in all, so tile 2340 is back on tile 0's place. Tiles
    // are 10 points apart, far more than the half point within which boxes join.
    sui::Drawn tile = shape(rectMake(i % 39 * 10, i / 39 % 60 * 10, 9.5, 9.5));
    tile.fill = sui::Colour{0, 0, 1, 1};
    views.push_back(tile);
  }
  sui::setDrawn(host, views);
  // And a fill 1000 layers down, past the depth the reading follows.
  Id at = send(host, "layer").asObject();
  for (int i = 0; i < 1000; i++) {
    Id inner = sim::makeObject("CALayer");
    send(inner, "setFrame:", {rectMake(0, 0, 300, 300)});
    // Each layer goes into the one before it, making a chain and not a row. Index 0 puts the
    // chain's first layer ahead of the tiles.
    send(at, "insertSublayer:atIndex:", {inner, int64_t(0)});
    at = inner;
  }
  // Only the innermost layer has a colour, so red in the reply would mean the whole chain was
  // followed.
  send(at, "setBackgroundColor:", {send(rgb(1, 0, 0), "CGColor")});
  QBJson r = measure();
  EXPECT_LE(nodesOf(r, "fillColor").size(), 3002u) << "layers are read up to a bound";
  EXPECT_GT(nodesOf(r, "fillColor").size(), 2000u);
  EXPECT_TRUE(nodeWith(r, "fillColor", "#ff0000").is_null()) << "past the depth the reading follows";

  QBJson many = QBJson::array();
  QBJson exported = exportOf(host);
  // Turns a tile's record into a text's: no children, the type name of a text view, and a string
  // property. Nothing drawn on this host is a text, so every copy that is read ends up unplaced.
  QBJson record = exported[0];
  record["children"] = QBJson::array();
  record["properties"][0]["attribute"]["readableType"] = "StyledTextContentView";
  QBJson value;
  value["id"] = 1;
  value["attribute"]["name"] = "string";
  value["attribute"]["value"] = "Lost{\n}";
  record["properties"].push_back(value);
  for (int i = 0; i < 2500; i++) many.push_back(record);
  sui::setDebugData(host, many.dump());
  QBJson crowded = measure();
  // Defaults to 0 because the key is left out when all texts are placed; the check below then
  // fails with a plain number.
  int64_t unplaced = crowded["swiftui"].value("unplaced_texts", int64_t(0));
  EXPECT_GT(unplaced, 1990);
  EXPECT_LE(unplaced, 2001) << "about 2000 texts are read from one export";
  EXPECT_EQ(crowded["swiftui"]["unplaced"].size(), 300u);
}

// The screen's elements on a hosting view that draws: its texts and the
// platform views it holds at the time of the reading, in reading order.
TEST(SwiftUIMeasure, DrawnTextsAreTheScreensElements) {
  qbstage::Stage st;
  Id host = hostOn(st, rectMake(0, 100, 390, 600));
  sui::setDrawn(host, {sui::drawnText("Drawn", rectMake(20, 20, 300, 0), "drawn.text")});
  // Added after the drawing was set, so the reading has to look at the host's subviews as they are
  // now.
  st.button(host, "Added later", rectMake(20, 300, 200, 44));
  sim::ui::layoutNow();
  QBScreenRef screen = QBReadScreen();
  std::vector<std::string> labels;
  for (const QBElementRef& e : screen->all()) labels.push_back(e->label());
  const std::vector<std::string> expected = {"Drawn", "Added later"};
  EXPECT_EQ(labels, expected);
  // The comparison above does not stop the test, so an empty screen has to end it here before the
  // first element is used.
  ASSERT_FALSE(screen->all().empty());
  EXPECT_EQ(screen->all()[0]->kind(), "swiftui");
  EXPECT_EQ(screen->all()[0]->ident(), "drawn.text");
}

// Texts in scroll views the export names by boxes no scroll view has: tried
// in every scroll view, a text that fits in two is ambiguous, one that fits
// in none has lost its scroll view.
TEST(SwiftUIMeasure, TextsWhoseScrollViewIsNotFound) {
  qbstage::Stage st;
  DebugExport debug;
  Id host = hostOn(st, rectMake(0, 100, 390, 600));
  // Both lists hold the same two texts at the same places in their content, so a text's position
  // alone cannot tell which list it is in.
  auto list = [](double y) {
    sui::Drawn d;
    d.kind = Kind::scroll;
    d.frame = rectMake(0, y, 390, 200);
    d.contentSize = {390, 600};
    d.children.push_back(sui::drawnText("Same", rectMake(20, 20, 300, 0)));
    d.children.push_back(sui::drawnText("Other", rectMake(20, 100, 300, 0)));
    return d;
  };
  sui::setDrawn(host, {list(0), list(300)});
  QBJson exported = exportOf(host);
  ASSERT_EQ(exported.size(), 2u);
  // Only the first list's record is sent back. With its box moved to y 700 it matches neither
  // list, so both texts are tried in each: "Same" fits both.
  QBJson first = exported[0];
  first["properties"][1]["attribute"]["value"] = {0, 700};  // a box no scroll view has
  // Moves "Other" to (200, 150) while both lists draw it at (20, 100). That is 180 + 50 = 230
  // points off, so it fits in neither.
  first["children"][1]["children"][0]["properties"][2]["attribute"]["value"] = {200, 150};
  sui::setDebugData(host, QBJson::array({first}).dump());
  QBJson r = measure();
  EXPECT_TRUE(nodesOf(r, "text").empty()) << r["nodes"].dump();
  std::map<std::string, QBJson> byReason;
  for (const QBJson& u : r["swiftui"]["unplaced"]) byReason[u["reason"]] = u;
  ASSERT_TRUE(byReason.count("two_scroll_views")) << r["swiftui"].dump();
  ASSERT_TRUE(byReason.count("scroll_view_not_found"));
  // One scroll view lies between the text and the host, and the depth is reported though that
  // scroll view was not found.
  EXPECT_EQ(byReason["two_scroll_views"]["scrollDepth"], 1);
  // Both texts have drawings of their size, so they count as lost and not as never drawn.
  EXPECT_EQ(r["swiftui"]["lost_texts"], 2);
}

}  // namespace
