// The view-graph type search over fixture graphs: typed and untyped views,
// the subgraphs found in the graph object's memory, the root list's bound,
// and a platform without the graph functions (in a child process).
#include "front/graph_search.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "front/screen_key.h"
#include "sim/runtime.h"
#include "support/scenes.h"
#include "swift_fixtures.h"

namespace {

using fx::Any;
using fx::Type;
namespace sw = fx::sw;
using Tree = sw::TreeNode;

Any generator(bool typed, Type viewType) {
  Type g = sw::structType("SwiftUI", typed ? "TypedUnaryViewGenerator" : "UnaryViewGenerator", {viewType});
  return sw::structValue(g, {{"viewType", sw::metatype(viewType)}});
}

// A controller whose root view holds the generator (when given) and whose
// host's root subgraph holds the tree.
sim::Id withGraph(std::optional<Any> gen, const Tree& tree) {
  auto root = sw::makeSubgraph(tree);
  std::vector<sw::Child> rootFields;
  if (gen) rootFields.push_back({"generator", *gen});
  Any rootView = sw::structValue(sw::structType("SwiftUI", "RootView"), rootFields);
  auto graph = sw::makeViewGraph({root});
  graph->set("rootSubgraph", sw::instance(root));
  return fx::controllerWith({{"host", sw::structValue(sw::structType("SwiftUI", "Host"),
                                                     {{"_rootView", rootView}, {"viewGraph", sw::instance(graph)}})}});
}

TEST(GraphSearch, Cases) {
  Type home = fx::app("Home"), row = fx::app("Row"), pinned = fx::app("PinnedNotes");
  Type wrapper = fx::ui("ModifiedContent", {fx::ui("AnyView"), fx::ui("_PaddingLayout")});
  Type text = fx::ui("Text"), stack = fx::ui("VStack"), model = fx::appValue("Model");
  const struct {
    const char* name;
    sim::Id controller;
    const char* found;
  } cases[] = {
      {"typed: an app view above the typed element wins over one below",
       withGraph(generator(true, wrapper), {stack, {{home, {{wrapper, {{row, {}}}}}}}}), "FrontTests.Home"},
      {"typed, no app view above: the one below",
       withGraph(generator(true, wrapper), {stack, {{wrapper, {{text, {}}, {row, {}}}}}}), "FrontTests.Row"},
      {"untyped: the app view below the element of the view type",
       withGraph(generator(false, wrapper), {stack, {{home, {{wrapper, {{text, {{row, {}}}}}}}}}}), "FrontTests.Row"},
      {"the view type nowhere: none", withGraph(generator(false, wrapper), {stack, {{home, {}}}}), nullptr},
      {"the tree root alone of the view type is not matched", withGraph(generator(false, wrapper), {wrapper, {{home, {}}}}),
       nullptr},
      {"a child of the root's own type is", withGraph(generator(false, wrapper), {wrapper, {{wrapper, {{home, {}}}}}}),
       "FrontTests.Home"},
      {"no view type: the first app view, breadth first",
       withGraph(std::nullopt, {stack, {{text, {{home, {}}}}, {pinned, {}}, {nullptr, {}}}}), "FrontTests.PinnedNotes"},
      {"no view type, elements without types and app values that are no views",
       withGraph(std::nullopt, {stack, {{nullptr, {{model, {}}}}, {text, {}}}}), nullptr},
      {"nothing to read", fx::controllerWith({}), nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<std::string> got = graphKey(c.controller);
    if (c.found)
      EXPECT_EQ(got, std::optional<std::string>(c.found));
    else
      EXPECT_EQ(got, std::nullopt);
  }
}

// Screens of the stand-in's SwiftUI carry SwiftUI's own elements above the
// app's, hundreds of them, as real graphs do: a destination pushed without a
// value, whose root is an erased wrapper (the sample's pinned notes), is
// found by the view graph after a search that takes most of what its finds
// may visit; one whose own content is deeper still is past them.
TEST(GraphSearch, RealisticDepthNearTheLimits) {
  namespace sui = sim::swiftui;
  Type pinned = fx::app("PinnedNotes"), list = fx::ui("List", {fx::ui("ForEach")});
  auto scene = qbtest::buildScene("hidden");
  auto stack = sui::NavigationStack::make({fx::view(fx::app("Favourites")), {}, {}}, 1);
  sim::send(scene->windows[0], "setRootViewController:", {stack->controller()});
  qbtest::settleTransitions();
  Tree notes{list, {{fx::ui("Text"), {}}, {fx::ui("Text"), {}}}};
  stack->pushView({sui::opaqueAnyView(), {fx::ui("VStack"), {{pinned, {notes}}}}, {{"Call the plumber", "note.0", nullptr, std::nullopt}}});
  qbtest::settleTransitions();
  sim::Id shown = sim::send(stack->controller(), "topViewController").asObject();
  size_t before = sw::childIterators();
  EXPECT_EQ(graphKey(shown), std::optional<std::string>("FrontTests.PinnedNotes"));
  size_t visited = sw::childIterators() - before;
  // The erased wrapper within its find's 800, the app's view within the
  // 2000 below it: more than either alone, less than both.
  EXPECT_GT(visited, 2000u);
  EXPECT_LT(visited, 2800u);
  EXPECT_EQ(QBScreenCurrent(), (QBJson{{"key", "FrontTests.PinnedNotes"}, {"source", "view"}}));

  // The app's view a further 120 levels of 20 leaves down: past the find below.
  Tree deep{pinned, {notes}};
  for (int level = 0; level < 120; level++) {
    Tree outer{fx::ui("_ViewModifier_Content"), {}};
    for (int k = 0; k < 20; k++) outer.children.push_back({fx::ui("_PreferenceReadingView"), {}});
    outer.children.push_back(deep);
    deep = outer;
  }
  stack->pushView({sui::opaqueAnyView(), deep, {}});
  qbtest::settleTransitions();
  shown = sim::send(stack->controller(), "topViewController").asObject();
  EXPECT_EQ(graphKey(shown), std::nullopt);
  EXPECT_NE(QBScreenCurrent()["source"], "view");
}

TEST(GraphSearch, SubgraphsInTheGraphsMemory) {
  Type pinned = fx::app("PinnedNotes");
  auto empty = sw::makeSubgraph({});
  auto named = sw::makeSubgraph({fx::ui("VStack"), {{pinned, {}}}});
  auto graph = sw::makeViewGraph({empty, named, named});
  EXPECT_EQ(graphSubgraphs(graph->memory()), (std::vector<const void*>{empty->memory(), named->memory()}));
  // Only the graph object: its subgraphs are the roots.
  sim::Id c = fx::controllerWith({{"host", sw::structValue(sw::structType("SwiftUI", "Host"),
                                                           {{"viewGraph", sw::some(sw::instance(graph))}})}});
  EXPECT_EQ(graphKey(c), std::optional<std::string>("FrontTests.PinnedNotes"));

  // Words that are no subgraphs: small numbers, odd values, other objects,
  // a pointer into a block, freed blocks.
  auto other = std::make_shared<sw::Instance>(sw::classType("SwiftUI", "Other"), 4);
  auto odd = std::make_shared<sw::Instance>(sw::classType("SwiftUI", "ViewGraph"), 12);
  uintptr_t freed;
  {
    auto gone = sw::makeSubgraph({});
    freed = reinterpret_cast<uintptr_t>(gone->memory());
  }
  uintptr_t words[] = {7, uintptr_t(1) << 40 | 4, reinterpret_cast<uintptr_t>(other->memory()),
                       reinterpret_cast<uintptr_t>(named->memory()) + 8, freed,
                       reinterpret_cast<uintptr_t>(named->memory())};
  for (size_t i = 0; i < std::size(words); ++i) odd->memory()[4 + i] = words[i];
  EXPECT_EQ(graphSubgraphs(odd->memory()), std::vector<const void*>{named->memory()});
  // Word indexes 0 and 1 are never candidates; a block below 24 bytes has none.
  auto tiny = std::make_shared<sw::Instance>(sw::classType("SwiftUI", "ViewGraph"), 2);
  tiny->memory()[1] = reinterpret_cast<uintptr_t>(named->memory());
  EXPECT_TRUE(graphSubgraphs(tiny->memory()).empty());
  EXPECT_TRUE(graphSubgraphs(nullptr).empty());
  EXPECT_TRUE(graphSubgraphs(&words).empty());  // not a heap block
}

// The content subgraph's descendants join the roots breadth first until the
// list holds 300.
TEST(GraphSearch, DescendantsUpToTheBound) {
  Type pinned = fx::app("PinnedNotes");
  auto found = [&](size_t parentIndex, size_t childIndex) {
    auto content = sw::makeSubgraph({});
    std::vector<std::shared_ptr<sw::Instance>> level;
    for (size_t i = 0; i < 100; ++i) {
      level.push_back(sw::makeSubgraph({}));
      sw::addChildSubgraph(content, level.back());
    }
    sw::addChildSubgraph(content, level[0]);  // listed once
    for (size_t p = 0; p < 3; ++p)
      for (size_t i = 0; i < 100; ++i) {
        bool target = p == parentIndex && i == childIndex;
        sw::addChildSubgraph(level[p], sw::makeSubgraph(target ? Tree{fx::ui("VStack"), {{pinned, {}}}} : Tree{}));
      }
    return graphKey(fx::controllerWith({{"contentSubgraph", sw::instance(content)}}));
  };
  // [content, 100 children, 100 of the first's, 99 of the second's] = 300.
  EXPECT_EQ(found(0, 99), std::optional<std::string>("FrontTests.PinnedNotes"));
  EXPECT_EQ(found(1, 98), std::optional<std::string>("FrontTests.PinnedNotes"));
  EXPECT_EQ(found(1, 99), std::nullopt);
  EXPECT_EQ(found(2, 0), std::nullopt);
}

std::string selfPath() { return std::filesystem::read_symlink("/proc/self/exe").string(); }

// Runs one GraphChild case in a fresh process; its output.
std::string runChild(const std::string& test) {
  std::string command = selfPath() + " --gtest_filter=" + test + " 2>&1";
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
  }
  return out;
}

TEST(GraphSearch, MissingGraphFunctions) {
  for (const char* child : {"GraphChild.WithoutTreeParent", "GraphChild.WithoutSubgraphTypeID"}) {
    SCOPED_TRACE(child);
    std::string out = runChild(child);
    EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
  }
}

// A hosting controller only the graph could name: it falls back to the
// other sources, without an error.
TEST(GraphChild, WithoutTreeParent) {
  sim::defineSymbol("AGTreeElementGetParent", nullptr);
  Type pinned = fx::app("PinnedNotes");
  sim::Id c = withGraph(std::nullopt, {fx::ui("VStack"), {{pinned, {}}}});
  EXPECT_EQ(graphKey(c), std::nullopt);
  auto scene = qbtest::buildScene("hidden");
  sim::Id hosting = sim::swiftui::hostingController({sim::swiftui::opaqueAnyView(), {fx::ui("VStack"), {{pinned, {}}}}, {}});
  sim::send(scene->windows[0], "setRootViewController:", {hosting});
  qbtest::settleTransitions();
  EXPECT_EQ(QBScreenCurrent(),
            (QBJson{{"key", nullptr}, {"source", "none"}, {"reason", "a SwiftUI screen with no type or route to read"}}));
}

// Without the subgraph type function the memory scan finds nothing; the
// reflected roots still serve.
TEST(GraphChild, WithoutSubgraphTypeID) {
  sim::defineSymbol("AGSubgraphGetTypeID", nullptr);
  Type pinned = fx::app("PinnedNotes");
  auto named = sw::makeSubgraph({fx::ui("VStack"), {{pinned, {}}}});
  EXPECT_TRUE(graphSubgraphs(sw::makeViewGraph({named})->memory()).empty());
  EXPECT_EQ(graphKey(withGraph(std::nullopt, {fx::ui("VStack"), {{pinned, {}}}})),
            std::optional<std::string>("FrontTests.PinnedNotes"));
}

}  // namespace
