// The reflection module over fixture values: type names, the root walk,
// app view types, links, and the walks' bounds on large and cyclic values.
#include "front/reflect.h"

#include <gtest/gtest.h>

#include "sim/runtime.h"
#include "swift_fixtures.h"

namespace {

using fx::Any;
using fx::Type;
namespace sw = fx::sw;

// One table drives isAppType over whole type names. Only the outermost type decides:
// "Swift.Optional<FrontTests.A>" is not an app type although its argument is one, while
// "FrontTests.Card<Swift.Int>" is. A tuple or a function type is refused even when the text inside
// starts with an app type. A module with letters outside ASCII still counts, and the empty name
// does not.
TEST(Reflect, TypeNames) {
  const struct {
    const char* name;
    bool app;
  } cases[] = {
      {"(FrontTests.A, FrontTests.B)", false},
      {"(FrontTests.A) -> FrontTests.B", false},
      {"SwiftUI.Text", false},
      {"SwiftUICore.Text", false},
      {"Swift.Optional<FrontTests.A>", false},
      {"_Private.Thing", false},
      {"__C.UIView", false},
      {"FrontTests.Home", true},
      {"FrontTests.Card<Swift.Int>", true},
      {"Caf\xC3\xA9.Home", true},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(qbreflect::isAppType(c.name), c.app);
  }
  // The module is what stands before the first dot, after any opening parentheses. The text need
  // not be balanced: "((A.B, C)" lacks a closing parenthesis and still gives "A".
  EXPECT_EQ(qbreflect::module("((A.B, C)"), "A");
  EXPECT_EQ(qbreflect::module("A<B.C>"), "A");
  // appTypes looks inside the arguments too, so a SwiftUI wrapper gives up the app types it names.
  // FrontTests.A occurs twice and is listed once, in order of first appearance, and
  // "FrontTests.B." loses its final dot.
  EXPECT_EQ(qbreflect::appTypes("SwiftUI.ModifiedContent<FrontTests.A, (FrontTests.B.) -> FrontTests.A>"),
            (std::vector<std::string>{"FrontTests.A", "FrontTests.B"}));
  EXPECT_EQ(qbreflect::appTypes("SwiftUI.Text"), std::vector<std::string>{});
}

// One row per way the root walk names a hosting controller.
TEST(Reflect, RootWalk) {
  Type home = fx::app("Home");
  Type card = fx::app("Card", {sw::intType()});
  Type padding = fx::ui("_PaddingLayout");
  Type contact = fx::appValue("ContactID");
  Type route = fx::appEnum("Route");
  Type detail = fx::app("Detail");
  // The wrapper carries the app view twice: as the field "content" and as a type argument in its
  // own name. A walk that stops before reaching the field can therefore still answer from the
  // name, which the row with depth 2 relies on.
  auto modified = [&](Any content) {
    return fx::view(fx::ui("ModifiedContent", {sw::typeOf(content), padding}),
                    {{"content", content}, {"modifier", fx::view(padding)}});
  };
  // The type names both the value's type and Detail, and the closure names Detail as its result.
  // The rows with a usable route value show that the value wins over Detail; with the string "x1",
  // whose digit rules it out as a case name, the answer falls back to Detail.
  auto lazy = [&](Any value) {
    Type v = sw::typeOf(value);
    return fx::view(fx::ui("ParameterizedLazyView", {v, detail}),
                    {{"value", value}, {"content", sw::function(sw::functionType({v}, detail))}});
  };
  Any id7 = sw::structValue(contact, {{"raw", sw::integer(7)}});
  // The depth column is the limit handed to the walk. For the same root, 24 reaches Home and
  // reports "directed", 2 ends on the wrapper and reports "signature", and 0 finds nothing.
  const struct {
    const char* name;
    Any root;
    int depth;
    const char* key;  // none: no "key"
    const char* via;
  } cases[] = {
      {"directed, a few steps down", modified(fx::view(home)), 24, "FrontTests.Home", "directed"},
      {"directed, generic arguments cut", modified(fx::view(card)), 24, "FrontTests.Card", "directed"},
      {"an optional on the way", modified(sw::some(fx::view(home))), 24, "FrontTests.Home", "directed"},
      {"signature: one app type in the wrapper", fx::view(fx::ui("StaticIf", {fx::appValue("Flag"), padding})), 24,
       "FrontTests.Flag", "signature"},
      {"two app types: none", fx::view(fx::ui("StaticIf", {fx::appValue("Flag"), fx::appValue("Other")})), 24, nullptr,
       "none"},
      {"no app type: none", sim::swiftui::opaqueAnyView(), 24, nullptr, "none"},
      {"lazy route: an enum case with an app payload", lazy(sw::enumCase(route, "contact", id7)), 24,
       "route:FrontTests.ContactID", "lazy-route"},
      {"lazy value", lazy(sw::enumCase(route, "settings")), 24, "route:FrontTests.Route.settings", "lazy-value"},
      {"lazy value of a struct", lazy(id7), 24, "route:FrontTests.ContactID", "lazy-value"},
      {"depth 0", modified(fx::view(home)), 0, nullptr, "none"},
      {"stopped on the wrapper, which names the app view", modified(fx::view(home)), 2, "FrontTests.Home",
       "signature"},
      {"lazy, the closure naming one app view", lazy(sw::string("x1")), 24, "FrontTests.Detail", "signature"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QBJson r = QBReflectRoot(fx::hosting(c.root), c.depth);
    EXPECT_EQ(r["via"], c.via);
    // A root without a name must lack the "key" entry altogether; an empty or null key would fail
    // here.
    if (c.key)
      EXPECT_EQ(r.value("key", ""), c.key);
    else
      EXPECT_FALSE(r.contains("key")) << r.dump();
    // The elapsed time differs from run to run, so only its being a number is checked.
    EXPECT_TRUE(r["ms"].is_number_float() || r["ms"].is_number());
  }
}

// The closure's result is AnyView, so no app view can be read from the signature, and the key has
// to come from the string value alone.
TEST(Reflect, StringRoutesAndCaseNames) {
  Type erased = fx::ui("AnyView");
  auto lazyOf = [&](Any v) {
    return fx::view(fx::ui("ParameterizedLazyView", {sw::stringType(), erased}),
                    {{"value", v}, {"content", sw::function(sw::functionType({sw::stringType()}, erased))}});
  };
  // The text is appended to "route:Swift.String" only when it looks like a case name. The rows pin
  // the limit from both sides: 40 letters are kept, 41 are dropped, and what is left then is the
  // type's name.
  const struct {
    std::string value;
    const char* key;
  } cases[] = {
      {"inbox", "route:Swift.String.inbox"},
      {std::string(40, 'a'), "route:Swift.String.aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"},
      {std::string(41, 'a'), "route:Swift.String"},  // too long for a case name
      {"item2", "route:Swift.String"},                // a digit: not a case name
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(QBReflectRoot(fx::hosting(lazyOf(sw::string(c.value))), 24)["key"], c.key);
  }
}

// A name comes back only for an app struct or enum that is a View, with its generic arguments cut
// off. Being declared in the app is not enough (Model), and neither is being a view (Text,
// Banner).
TEST(Reflect, AppViewType) {
  Type view = fx::app("Home");
  const struct {
    const char* name;
    Type type;
    const char* answer;
  } cases[] = {
      {"an app view", view, "FrontTests.Home"},
      {"a generic app view", fx::app("Card", {sw::stringType()}), "FrontTests.Card"},
      {"an app enum view", [] {
         // An app enum does not conform to View by itself, so the conformance is added inside the
         // lambda, before the table and the lookups see the type.
         Type t = fx::appEnum("Switcher");
         sw::conform(t, "SwiftUI.View");
         return t;
       }(),
       "FrontTests.Switcher"},
      {"an app struct that is no view", fx::appValue("Model"), nullptr},
      {"a system view", fx::ui("Text"), nullptr},
      {"a view of a module outside the bundle", sw::viewType("OutsideKit", "Banner"), nullptr},
      {"an app class", sw::classType("FrontTests", "Store"), nullptr},
      {"a tuple", sw::tupleType({view, view}), nullptr},
      {"none", nullptr, nullptr},
  };
  // Refusals are asked for twice as well, so a remembered "no view" has to stay distinct from a
  // type not asked about yet.
  for (int round = 0; round < 2; ++round)  // the second answers come from the cache
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (round ? " (cached)" : ""));
      std::optional<std::string> got = QBAppViewType(c.type);
      if (c.answer)
        EXPECT_EQ(got, std::optional<std::string>(c.answer));
      else
        EXPECT_EQ(got, std::nullopt);
    }
  // The C entry point hands over a heap string that the caller must release with free, and returns
  // null where the C++ function returns no value.
  char* text = quobel_app_view_type(view);
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "FrontTests.Home");
  free(text);
  EXPECT_EQ(quobel_app_view_type(nullptr), nullptr);
}

TEST(Reflect, LinkURL) {
  Type link = fx::ui("Link", {fx::ui("Text")});
  auto holding = [&](Any destination) {
    return fx::controllerWith({{"link", fx::view(link, {{"destination", destination}})}});
  };
  auto store = std::make_shared<sw::Instance>(sw::classType("FrontTests", "Box"));
  store->set("self", sw::instance(store));  // a cycle
  store->set("next", sw::instance(store));
  const struct {
    const char* name;
    sim::Id object;
    const char* url;
  } cases[] = {
      {"a URL value", holding(sw::url("https://example.org/a")), "https://example.org/a"},
      {"a string with a scheme", holding(fx::view(fx::ui("Config"), {{"address", sw::string("mailto:x@y.z")}})),
       "mailto:x@y.z"},
      {"a string without a scheme", holding(sw::string("example.org/a")), nullptr},
      {"deeper than five levels",
       holding(fx::view(fx::ui("A"), {{"b", fx::view(fx::ui("B"), {{"c", fx::view(fx::ui("C"), {{"d", fx::view(
                                                                      fx::ui("D"), {{"e", fx::view(fx::ui("E"), {{"u", sw::url("https://x.y/")}})}})}})}})}})),
       nullptr},
      {"a cycle of instances", holding(sw::instance(store)), nullptr},
      {"no link child", fx::controllerWith({{"other", sw::url("https://example.org/")}}), nullptr},
  };
  // A link row of the stand-in's SwiftUI: no view behind it; its
  // accessibility node holds the link.
  sim::Id page = sim::swiftui::hostingController(
      {sim::swiftui::opaqueAnyView(), {}, {{"Site", "row.site", nullptr, std::string("https://example.org/site")}}});
  sim::Id host = sim::swiftui::hostingView(page);
  EXPECT_TRUE(sim::send(host, "subviews").asObjects().empty());
  std::vector<sim::Id> rows = sim::send(host, "accessibilityElements").asObjects();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(QBLinkURL(rows[0]), std::optional<std::string>("https://example.org/site"));
  EXPECT_EQ(QBLinkURL(page), std::nullopt);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<std::string> got = QBLinkURL(c.object);
    if (c.url)
      EXPECT_EQ(got, std::optional<std::string>(c.url));
    else
      EXPECT_EQ(got, std::nullopt);
  }
  store->set("self", Any());
  store->set("next", Any());
}

// A route value holding a large collection and a cyclic value graph: the
// walks stay within their budgets and end.
TEST(Reflect, WalksAreBounded) {
  Type item = fx::appValue("Item");
  std::vector<Any> many;
  // Builds 10,000 arrays of two integers, 30,000 values below the outer array, so that reading all
  // of them would show in the mirror count.
  for (int i = 0; i < 10000; ++i)
    many.push_back(sw::array(sw::intType(), {sw::integer(i), sw::integer(i + 1)}));
  Type big = fx::appEnum("Big");
  Any route = sw::enumCase(big, "batch", sw::array(sw::arrayType(sw::intType()), many));
  // The mirror counter keeps running across calls, so the cost of one walk is the difference
  // between two readings.
  size_t before = sw::mirrorCalls();
  qbreflect::Route r = qbreflect::routeOf(route.shared());
  // Each value the walk takes is reflected at most once per mirror level.
  EXPECT_LT(sw::mirrorCalls() - before, size_t(3 * qbreflect::kWalkVisits));
  // The case name does not depend on finishing the payload: the route is still named by "batch".
  // The payload holds only integers and arrays, so there is no app type to unwrap.
  EXPECT_EQ(r.value, "FrontTests.Big.batch");
  EXPECT_EQ(r.unwrapped, std::nullopt);

  // Found inside the budget: an app value just after the large collection.
  Any tail = sw::enumCase(big, "mixed", sw::tuple({{"", sw::array(sw::intType(), {sw::integer(1)})},
                                                    {"", sw::structValue(item, {})}}));
  // The search passes through a tuple with unlabelled elements and goes on to the second one after
  // the array yields nothing.
  EXPECT_EQ(qbreflect::routeOf(tail.shared()).unwrapped, std::optional<std::string>("FrontTests.Item"));

  auto node = std::make_shared<sw::Instance>(sw::classType("FrontTests", "Node"));
  node->set("next", sw::instance(node));
  node->set("also", sw::instance(node));
  Any cyclic = sw::enumCase(big, "graph", sw::instance(node));
  // The node itself is an app type inside the route: it is the unwrapped value.
  EXPECT_EQ(qbreflect::routeOf(cyclic.shared()).unwrapped, std::optional<std::string>("FrontTests.Node"));
  // Node is an app type, so the search can answer with it at once. This class belongs to SwiftUI
  // and is no answer, which forces the search to follow the fields and meet the cycle.
  auto sysNode = std::make_shared<sw::Instance>(sw::classType("SwiftUI", "Box"));
  sysNode->set("next", sw::instance(sysNode));
  EXPECT_EQ(qbreflect::routeOf(sw::enumCase(big, "loop", sw::instance(sysNode)).shared()).unwrapped, std::nullopt);
  before = sw::mirrorCalls();
  // The predicate refuses everything, so the search must run out of values to end. Fewer than ten
  // mirror calls, against the 100,000 passed as the limit, show that remembering the instance ends
  // it and not the limit.
  EXPECT_EQ(qbreflect::first(sw::instance(sysNode).shared(), 100000, [](const QBChild&) { return false; }), nullptr);
  EXPECT_LT(sw::mirrorCalls() - before, 10u);  // the instance is looked into once

  // The root walk over a hosting controller whose lazy route is the big value.
  Type detail = fx::app("Detail");
  // The closure names Detail as well, but the route's own name has to win, even with the large
  // payload behind it.
  Any lazy = fx::view(fx::ui("ParameterizedLazyView", {big, detail}),
                      {{"value", route}, {"content", sw::function(sw::functionType({big}, detail))}});
  EXPECT_EQ(QBReflectRoot(fx::hosting(lazy), 24)["key"], "route:FrontTests.Big.batch");
  // Both instances own themselves through these fields, so they are emptied once the last walk is
  // done.
  node->set("next", Any());
  node->set("also", Any());
  sysNode->set("next", Any());
}

}  // namespace

namespace {

// An indirect enum nested 100,000 deep: its case name is read without
// describing the whole value, and the walks stop at their depth limits.
TEST(Reflect, DeeplyNestedRoute) {
  Type list = fx::appEnum("List");
  Any v = sw::enumCase(list, "end");
  // Each round wraps the previous value as the payload of a new "node", so the outermost case is
  // "node" and the single "end" lies 100,000 levels down. The expected name below is therefore the
  // outermost one.
  for (int i = 0; i < 100000; ++i) v = sw::enumCase(list, "node", v);
  qbreflect::Route r = qbreflect::routeOf(v.shared());
  EXPECT_EQ(r.value, "FrontTests.List.node");
  EXPECT_EQ(r.unwrapped, std::nullopt);  // the same type all the way down
  // The limit passed, 1 << 30, is far above the number of levels, so it cannot be what ends this
  // search.
  EXPECT_EQ(qbreflect::first(v.shared(), 1 << 30, [](const QBChild&) { return false; }), nullptr);
  // The nodes are freed one by one, not by a recursion as deep as the list.
  while (sw::styleOf(v) == sw::Style::enumeration && !sw::childrenAt(v, 0).empty()) v = sw::childrenAt(v, 0)[0].value;
}

}  // namespace
