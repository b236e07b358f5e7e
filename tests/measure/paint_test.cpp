// Drawing order and effective opacity of layers, and the four clean-up
// passes over node lists, each with the small fixture whose fault it removes.
#include <gtest/gtest.h>

#include <limits>
#include <random>

#include "measure/paint.h"
#include "measure_support.h"

namespace {

using namespace qbmeasure;
using sim::Id;
using sim::send;

// Checks how paintPass numbers layers and multiplies their opacities, how putPaint copies that to
// a node, and how the passes over node lists merge, reparent and relate nodes. Layer tests build a
// small CALayer tree with layer(); the list tests build nodes with shape() and box(), then add
// colours and paint orders by hand. The passes change the vector in place and may remove entries,
// so a test compares numbers() first and then reads nodes by their new positions.
Id layer(const Id& parent = nullptr) {
  Id l = sim::makeObject("CALayer");
  if (parent) send(parent, "addSublayer:", {l});
  return l;
}

TEST(MeasurePaint, OrderAndOpacity) {
  qbstage::Stage st;
  Id root = layer();
  // front is listed before back, so that only its z position can move it behind in the order.
  Id front = layer(root), back = layer(root), under = layer(front);
  send(front, "setZPosition:", {1.0});
  send(front, "setOpacity:", {0.5});
  send(under, "setOpacity:", {0.5});
  Id bright = layer(back);
  // An opacity above 1 counts as 1, so it cannot brighten what is multiplied with it.
  send(bright, "setOpacity:", {1.7});
  Id hidden = layer(root), filtered = layer(root);
  send(hidden, "setHidden:", {true});
  // This layer is not hidden itself; it must vanish from both maps because its parent is.
  Id belowHidden = layer(hidden);
  send(filtered, "setCompositingFilter:", {"multiplyBlendMode"});
  Id notANumber = layer(root);
  // Not a number counts as opacity 0, yet the layer keeps its place in the drawing order.
  send(notANumber, "setOpacity:", {std::numeric_limits<double>::quiet_NaN()});
  QBLayerOrder order;
  QBLayerOpacities opacity;
  paintPass(root, order, opacity);
  // A layer comes before its sublayers, and a whole subtree before the next sibling: root 0, back
  // 1 with bright 2, notANumber 3, front 4 with under 5. The hidden and filtered layers use up no
  // number.
  EXPECT_EQ(order[root], 0);
  EXPECT_EQ(order[back], 1) << "z position 0 draws before the sibling listed first with z position 1";
  EXPECT_EQ(order[bright], 2);
  EXPECT_EQ(order[notANumber], 3);
  EXPECT_EQ(order[front], 4);
  EXPECT_EQ(order[under], 5);
  // Opacity is multiplied down the tree: 0.5 of front times 0.5 of under.
  EXPECT_EQ(opacity[under], 0.25);
  EXPECT_EQ(opacity[bright], 1.0);
  EXPECT_EQ(opacity[notANumber], 0.0);
  for (const Id& gone : {hidden, belowHidden, filtered}) {
    EXPECT_FALSE(order.count(gone));
    EXPECT_FALSE(opacity.count(gone));
  }
  // A node keeps the largest order and the smallest opacity it was given.
  QBJson node = QBJson::object();
  // The first call writes 5 and 0.25. The second brings order 1 and opacity 1, which change
  // neither, and the hidden layer has no entry in the maps, so the third leaves the node as it is.
  putPaint(order, opacity, node, under);
  putPaint(order, opacity, node, back);
  putPaint(order, opacity, node, hidden);
  EXPECT_EQ(node, QBJson::parse(R"({"paintOrder": 5, "opacity": 0.25})"));
}

TEST(MeasurePaint, ListOrderWithoutZPositions) {
  qbstage::Stage st;
  Id root = layer();
  Id a = layer(root), b = layer(root);
  QBLayerOrder order;
  QBLayerOpacities opacity;
  paintPass(root, order, opacity);
  // With equal z positions the sublayer list decides, so the sort by z position has to keep the
  // order of equals.
  EXPECT_LT(order[a], order[b]);
}

// Takes the four edges, not an origin and a size.
QBJson box(double l, double t, double r, double b) { return {{"left", l}, {"top", t}, {"right", r}, {"bottom", b}}; }

// The id has the generated form, a kind and a number, which a merge may replace by a real name.
// All nodes share window 0, so no test here covers nodes of different windows.
QBJson shape(int64_t n, QBJson parent, QBJson bounds) {
  return {{"n", n}, {"parent", parent}, {"kind", "swiftui"}, {"window", 0}, {"unclippedBounds", bounds},
          {"id", "Shape#" + std::to_string(n)}};
}

std::vector<int64_t> numbers(const std::vector<QBJson>& nodes) {
  std::vector<int64_t> out;
  for (const QBJson& n : nodes) out.push_back(n["n"]);
  return out;
}

TEST(MeasureMerge, FillAndBorderOfOneShapeBecomeOneNode) {
  // Nodes 2 and 3 are a fill and a border on one box under one parent; 4 hangs from the border
  // that will go. Nodes 5 and 6 also share a box, but both are fills, and joining them would lose
  // a colour.
  std::vector<QBJson> nodes = {shape(1, nullptr, box(0, 0, 300, 300)), shape(2, 1, box(30, 30, 90, 90)),
                               shape(3, 1, box(30, 30, 90, 90)), shape(4, 3, box(40, 40, 50, 50)),
                               shape(5, 1, box(0, 0, 30, 30)), shape(6, 1, box(0, 0, 30, 30))};
  nodes[1].update({{"fillColor", "#ffffff"}, {"fillAlpha", 1.0}, {"paintOrder", 4}, {"opacity", 1.0}});
  nodes[2].update({{"borderColor", "#ff0000"}, {"borderAlpha", 1.0}, {"borderWidth", 2.0}, {"paintOrder", 5},
                   {"opacity", 0.5}, {"testTag", "card"}});
  nodes[3].update({{"fillColor", "#000000"}, {"fillAlpha", 1.0}});
  nodes[4].update({{"fillColor", "#00ff00"}, {"fillAlpha", 1.0}});
  nodes[5].update({{"fillColor", "#0000ff"}, {"fillAlpha", 1.0}});
  mergeShapes(nodes);
  EXPECT_EQ(numbers(nodes), (std::vector<int64_t>{1, 2, 4, 5, 6})) << "two fills of one box stay two nodes";
  // Node 3 is gone, so node 2 stays at index 1 and node 4 moves to index 2.
  const QBJson& card = nodes[1];
  EXPECT_EQ(card["fillColor"], "#ffffff");
  EXPECT_EQ(card["borderColor"], "#ff0000");
  EXPECT_EQ(card["testTag"], "card");
  EXPECT_EQ(card["paintOrder"], 4) << "a border merged in keeps the fill's order";
  // The smaller of the two opacities, 1.0 and 0.5, is kept.
  EXPECT_EQ(card["opacity"], 0.5);
  EXPECT_EQ(nodes[2]["parent"], 2) << "a child of the merged border now hangs from the shape";
}

TEST(MeasureMerge, OutsetStrokeJoinsItsShape) {
  // Scale 3, a 2-point stroke: its box is 3 pixels larger on every side.
  std::vector<QBJson> nodes = {shape(1, nullptr, box(0, 0, 600, 600)), shape(2, 1, box(97, 97, 303, 203)),
                               shape(3, 1, box(100, 100, 300, 200)), shape(4, 2, box(110, 110, 120, 120))};
  // Half of the stroke's width lies outside the shape: 1 point at scale 3 is 3 pixels, hence 97
  // against 100 on the left and 303 against 300 on the right.
  nodes[1].update({{"borderColor", "#ff0000"}, {"borderAlpha", 1.0}, {"borderWidth", 2.0}, {"id", "card"},
                   {"outsideSrgb", {"borderColor"}}, {"opacity", 0.8}});
  nodes[2].update({{"fillColor", "#ffffff"}, {"fillAlpha", 1.0}, {"paintOrder", 7}});
  nodes[3].update({{"fillColor", "#000000"}, {"fillAlpha", 1.0}});
  mergeOutsetStrokes(nodes, 3);
  // The stroke's node 2 is the one removed, and the shape keeps its own number 3. Standing in the
  // stroke's place keeps it ahead of node 4, which becomes its child.
  ASSERT_EQ(numbers(nodes), (std::vector<int64_t>{1, 3, 4})) << "the shape moves up to the stroke's place";
  const QBJson& card = nodes[1];
  EXPECT_EQ(card["borderColor"], "#ff0000");
  EXPECT_EQ(card["borderWidth"], 2.0);
  EXPECT_EQ(card["fillColor"], "#ffffff");
  EXPECT_EQ(card["id"], "card") << "the stroke's name replaces a generated one";
  EXPECT_EQ(card["outsideSrgb"], QBJson::array({"borderColor"}));
  EXPECT_EQ(card["paintOrder"], 7);
  // The fill had no opacity of its own, so the stroke's value is taken over.
  EXPECT_EQ(card["opacity"], 0.8);
  EXPECT_EQ(nodes[2]["parent"], 3);
}

TEST(MeasureMerge, OutsetStrokeWithTwoCandidatesStays) {
  std::vector<QBJson> nodes = {shape(1, nullptr, box(97, 97, 303, 203)), shape(2, nullptr, box(100, 100, 300, 200)),
                               shape(3, nullptr, box(100.5, 100, 300, 200))};
  // Shrunk by 3 pixels, the stroke's box is 100 to 300, which node 2 meets exactly and node 3
  // misses by half a pixel on the left. Both count as fitting, so the stroke joins neither.
  nodes[0].update({{"borderColor", "#ff0000"}, {"borderAlpha", 1.0}, {"borderWidth", 2.0}});
  nodes[1].update({{"fillColor", "#ffffff"}, {"fillAlpha", 1.0}});
  nodes[2].update({{"fillColor", "#eeeeee"}, {"fillAlpha", 1.0}});
  mergeOutsetStrokes(nodes, 3);
  EXPECT_EQ(numbers(nodes), (std::vector<int64_t>{1, 2, 3}));
  EXPECT_FALSE(nodes[1].contains("borderColor"));
}

TEST(MeasureMerge, OutsetStrokeThroughWrappers) {
  // The shape's wrappers of its own box stand between the stroke and the shape.
  std::vector<QBJson> nodes = {shape(1, nullptr, box(100, 100, 300, 200)), shape(2, 1, box(100, 100, 300, 200)),
                               shape(3, 2, box(100, 100, 300, 200)), shape(4, 3, box(97, 97, 303, 203))};
  nodes[0].update({{"fillColor", "#ffffff"}, {"fillAlpha", 1.0}});
  // The stroke sits at the bottom of the chain 4, 3, 2, 1, while the fill it belongs to is at the
  // top; nodes 2 and 3 have the fill's box but no colour.
  nodes[3].update({{"borderColor", "#ff0000"}, {"borderAlpha", 1.0}, {"borderWidth", 2.0}});
  mergeOutsetStrokes(nodes, 3);
  EXPECT_EQ(numbers(nodes), (std::vector<int64_t>{1, 2, 3}));
  EXPECT_EQ(nodes[0]["borderColor"], "#ff0000");
}

TEST(MeasureMerge, ParentCycleAfterReparentingIsBroken) {
  // Two separate cycles: 1 and 2 name each other, and 3, 4 and 5 form a ring. Node 6 hangs from
  // the first cycle without being part of it, so its parent has to survive.
  std::vector<QBJson> nodes = {shape(1, 2, box(0, 0, 100, 100)), shape(2, 1, box(0, 0, 50, 50)),
                               shape(3, 4, box(0, 0, 10, 10)), shape(4, 5, box(0, 0, 20, 20)),
                               shape(5, 3, box(0, 0, 20, 20)), shape(6, 1, box(0, 0, 5, 5))};
  breakParentCycles(nodes);
  EXPECT_TRUE(nodes[0]["parent"].is_null()) << "the larger of two nodes that are each other's parent is the root";
  EXPECT_EQ(nodes[1]["parent"], 1);
  EXPECT_EQ(nodes[5]["parent"], 1);
  int roots = 0;
  for (const QBJson& n : nodes) {
    // No walk up the parents comes round again.
    std::set<int64_t> seen;
    QBJson cur = n;
    while (cur["parent"].is_number()) {
      // A number met twice on one walk means a cycle; the assertion also ends the loop, which
      // would otherwise run for ever.
      ASSERT_TRUE(seen.insert(cur["n"].get<int64_t>()).second) << "cycle through " << cur["n"];
      int64_t p = cur["parent"];
      // Node n is at index n - 1, which holds because this pass removes and moves nothing.
      cur = nodes[size_t(p - 1)];
    }
    if (n["parent"].is_null()) roots++;
  }
  // One root for each former cycle. Nodes 4 and 5 are equally large, so the test does not say
  // which node of the ring became the root.
  EXPECT_EQ(roots, 2);
}

TEST(MeasureMerge, DrawnInside) {
  // Node 6 is one pixel larger than node 2 on every side. Half a point at scale 3 is 1.5 pixels,
  // so it still counts as lying inside.
  std::vector<QBJson> nodes = {shape(1, nullptr, box(0, 0, 1170, 2532)), shape(2, 1, box(60, 300, 660, 600)),
                               shape(3, 2, box(90, 330, 390, 420)), shape(4, 1, box(60, 700, 660, 900)),
                               shape(5, 4, box(90, 730, 390, 800)), shape(6, 1, box(59, 299, 661, 601))};
  nodes[0].update({{"fillColor", "#f0f0f0"}, {"fillAlpha", 1.0}, {"paintOrder", 0}});
  nodes[1].update({{"fillColor", "#ffffff"}, {"fillAlpha", 1.0}, {"paintOrder", 2}});
  nodes[2].update({{"text", "Label"}, {"paintOrder", 3}});
  nodes[3].update({{"fillColor", "#ffffff"}, {"fillAlpha", 1.0}, {"paintOrder", 4}, {"opacity", 0.0}});
  nodes[4].update({{"text", "Faded"}, {"paintOrder", 5}});
  nodes[5].update({{"paintOrder", 6}});
  setDrawnInside(nodes, 3);
  // Nodes 1 and 2 both hold the label and were drawn before it; node 2 has the later paint order,
  // 2 against 0.
  EXPECT_EQ(nodes[2]["drawnInside"], 2);
  EXPECT_EQ(nodes[4]["drawnInside"], 1) << "a card of opacity 0 is never what something is drawn inside";
  EXPECT_EQ(nodes[5]["drawnInside"], 2) << "half a point of slack";
  EXPECT_FALSE(nodes[0].contains("drawnInside"));
}

// The painters are looked up through a grid; the answer is the plain one:
// of the painters drawn earlier whose box holds the node's (with half a
// point of slack), the latest.
TEST(MeasureMerge, DrawnInsideOverManyBoxes) {
  // The fixed seed repeats the same boxes from run to run with the same standard library, so a
  // failure can be reproduced.
  std::mt19937 random(7);
  std::uniform_real_distribution<double> at(-200, 1400), size(0, 900);
  std::vector<QBJson> nodes;
  for (int64_t i = 1; i <= 400; i++) {
    double l = at(random), t = at(random);
    // Every seventh box gets a hundredth of its width, so very narrow boxes take part as well.
    QBJson n = shape(i, nullptr, box(l, t, l + size(random) * (i % 7 == 0 ? 0.01 : 1), t + size(random)));
    // 400 nodes share 300 possible orders, so some are bound to be equal.
    n["paintOrder"] = int64_t(random() % 300);
    // A third of the nodes have no fill and some have a fill of alpha 0. They cannot be painters,
    // but their own answer is still checked.
    if (i % 3 != 0) n.update({{"fillColor", "#ffffff"}, {"fillAlpha", i % 11 == 0 ? 0.0 : 1.0}});
    nodes.push_back(n);
  }
  // The plain search below reads this copy, taken before the pass writes its results.
  std::vector<QBJson> expected = nodes;
  setDrawnInside(nodes, 3);
  // Half a point at scale 3, in pixels.
  const double slack = 1.5;
  int inside = 0;
  for (size_t j = 0; j < expected.size(); j++) {
    const QBJson& jn = expected[j];
    const QBJson* best = nullptr;
    for (size_t k = 0; k < expected.size(); k++) {
      const QBJson& kn = expected[k];
      if (k == j || !kn.contains("fillColor") || kn["fillAlpha"] == 0.0) continue;
      const QBJson &kb = kn["unclippedBounds"], &jb = jn["unclippedBounds"];
      if (!(kb["right"].get<double>() > kb["left"].get<double>()) || !(kb["bottom"].get<double>() > kb["top"].get<double>()))
        continue;
      // Equal orders are excluded too: a painter has to be drawn strictly earlier.
      if (kn["paintOrder"] >= jn["paintOrder"]) continue;
      if (kb["left"].get<double>() > jb["left"].get<double>() + slack || kb["top"].get<double>() > jb["top"].get<double>() + slack ||
          kb["right"].get<double>() < jb["right"].get<double>() - slack ||
          kb["bottom"].get<double>() < jb["bottom"].get<double>() - slack)
        continue;
      // The strict comparison lets the first in the list win among painters of equal order, and
      // the grid search has to agree.
      if (!best || kn["paintOrder"] > (*best)["paintOrder"]) best = &kn;
    }
    SCOPED_TRACE(jn.dump());
    if (best) {
      inside++;
      EXPECT_EQ(nodes[j]["drawnInside"], (*best)["n"]);
    } else {
      EXPECT_FALSE(nodes[j].contains("drawnInside"));
    }
  }
  // Without this the test would also pass on boxes that hardly ever nest.
  EXPECT_GT(inside, 40) << "the boxes nest often enough to show the search";
}

}  // namespace
