// Navigation stack routes and hosting content over the stand-in's stacks
// and hand-built navigation state, and the C entry points.
#include "front/stack_route.h"

#include <gtest/gtest.h>

#include "front/reflect.h"
#include "sim/runtime.h"
#include "support/scenes.h"
#include "swift_fixtures.h"

namespace {

using fx::Any;
using fx::Type;
namespace sw = fx::sw;
namespace sui = sim::swiftui;

// The number is nested two structs deep, and a new value is built on each call. The key in a
// controller's modifier and the key in the state map are therefore separate values, which can
// match only by what they contain.
Any stackKey(int64_t id) {
  return sw::structValue(sw::structType("SwiftUI", "NavigationStackKey"),
                         {{"id", sw::structValue(sw::structType("SwiftUI", "NavigationStackID"), {{"id", sw::integer(id)}})}});
}

// The path is the second element of the tuple carried by the "stacked" case, after an integer, so
// a reader has to look past the first element. Resolvers are filed under 0, 1, 2 and so on in the
// order given; with none, the destinations dictionary is still there but empty.
Any stackState(Any path, std::vector<Any> resolvers = {}) {
  std::vector<std::pair<Any, Any>> entries;
  for (size_t i = 0; i < resolvers.size(); ++i) entries.push_back({sw::integer(int64_t(i)), resolvers[i]});
  Any stacked = sw::tuple({{"", sw::integer(0)}, {"", path}});
  return sw::structValue(
      sw::structType("SwiftUI", "NavigationStackState"),
      {{"content", sw::enumCase(sw::enumType("SwiftUI", "NavigationStackContent"), "stacked", stacked)},
       {"destinations", sw::structValue(sw::structType("SwiftUI", "NavigationDestinations"),
                                        {{"destinations", sw::dictionary(sw::intType(), sw::intType(), entries)}})}});
}

// Both types live only in the generic arguments and the value has no fields, so they can be read
// from its type alone. In the opaque item row, the Int on the path picks the resolver whose first
// argument is Int, giving ContactDetail, and passes over the String one, which would give Other.
Any resolver(Type value, Type view) {
  return sw::structValue(sw::structType("SwiftUI", "NavigationDestinationResolver", {value, view}), {});
}

// A destination controller: an optional key modifier and the state map
// reached through a class instance.
sim::Id destination(std::optional<int64_t> stackId, std::optional<int64_t> depth,
                    std::vector<std::pair<Any, Any>> states) {
  // The map hangs off a class instance rather than a struct, so finding it means following a
  // reference from the controller's fields.
  auto authority = std::make_shared<sw::Instance>(sw::classType("SwiftUI", "NavigationAuthority"));
  authority->set("stackStateByKey", sw::dictionary(sw::intType(), sw::intType(), std::move(states)));
  std::vector<sw::Child> fields;
  // With neither value given, the modifier field is left out altogether instead of being added
  // empty. The rows that pass nullopt twice rely on this: the first stack is taken and the depth
  // comes from the index argument.
  if (stackId || depth) {
    std::vector<sw::Child> m;
    if (stackId) m.push_back({"stackKey", stackKey(*stackId)});
    if (depth) m.push_back({"depth", sw::integer(*depth)});
    fields.push_back({"modifier", sw::structValue(sw::structType("SwiftUI", "InjectKeyModifier"), m)});
  }
  fields.push_back({"authority", sw::instance(authority)});
  return fx::controllerWith(fields);
}

// The path is split over two arrays, and depth counts through the eager items first and then the
// later ones. With one eager item and one later item, depth 2 is the first later item, which is
// why that row expects Shelf.recent and not ContactID.
Any erasedPath(std::vector<Any> eager, std::vector<Any> later = {}) {
  Type h = sw::anyHashableType();
  Any items = sw::enumCase(sw::enumType("SwiftUI", "NavigationPath.Items"), "eager", sw::array(h, eager));
  return sw::structValue(sw::structType("SwiftUI", "NavigationPath"), {{"_items", items}, {"subsequentItems", sw::array(h, later)}});
}

TEST(StackRoute, Cases) {
  // A struct on the path gives a key of its type name alone, while an enum adds its case:
  // route:FrontTests.ContactID against route:FrontTests.Shelf.recent. Two-stack rows put a
  // different type in each stack so that the key shows which one was chosen.
  Type contact = fx::appValue("ContactID");
  Type detail = fx::app("ContactDetail");
  Type shelf = fx::appEnum("Shelf");
  Any ada = sw::structValue(contact, {{"raw", sw::integer(1)}});
  // Differs from the first contact only in its raw number, which does not appear in the key. The
  // two together serve to make a path of length 2, for the depth checks.
  Any bob = sw::structValue(contact, {{"raw", sw::integer(2)}});
  Any typed = sw::array(contact, {ada, bob});
  Any recent = sw::enumCase(shelf, "recent");
  // The array sits two levels down, under base and then elements. Depth 2 must still be counted
  // against the array's two items and not against the wrappers around it.
  Any wrapped = sw::structValue(sw::structType("SwiftUI", "Binding", {sw::arrayType(contact)}),
                                {{"base", sw::structValue(sw::structType("SwiftUI", "Box"), {{"elements", typed}})}});
  // Depths run from 1 to the path's length, so 3 of 2 and 0 of 2 are both refused with a reason. A
  // depth in the modifier wins over the index: several rows pass index 1 with a modifier depth of
  // 2 or 3, and the answer follows the modifier.
  const struct {
    const char* name;
    sim::Id controller;
    int64_t index;
    QBJson expected;  // without "ms"
  } cases[] = {
      {"no navigation state", fx::controllerWith({{"x", sw::integer(1)}}), 1,
       {{"via", "none"}, {"why", "no navigation state"}}},
      {"an empty state map", destination(1, 1, {}), 1, {{"via", "none"}, {"why", "no stack"}}},
      {"two stacks, the key modifier names the second",
       destination(2, 1, {{stackKey(1), stackState(sw::array(contact, {ada}))},
                          {stackKey(2), stackState(sw::array(shelf, {recent}))}}),
       1, {{"via", "lazy-value"}, {"key", "route:FrontTests.Shelf.recent"}, {"from", "path"}}},
      {"two stacks, no key modifier: the first",
       destination(std::nullopt, std::nullopt,
                   {{stackKey(1), stackState(sw::array(contact, {ada}))}, {stackKey(2), stackState(sw::array(shelf, {recent}))}}),
       1, {{"via", "lazy-value"}, {"key", "route:FrontTests.ContactID"}, {"from", "path"}}},
      {"a key modifier naming no stack of two",
       destination(9, 1, {{stackKey(1), stackState(typed)}, {stackKey(2), stackState(typed)}}), 1,
       {{"via", "none"}, {"why", "no stack"}}},
      {"a key modifier naming no stack, the only one taken", destination(9, 1, {{stackKey(1), stackState(typed)}}), 1,
       {{"via", "lazy-value"}, {"key", "route:FrontTests.ContactID"}, {"from", "path"}}},
      {"no path", destination(1, 1, {{stackKey(1), sw::structValue(sw::structType("SwiftUI", "NavigationStackState"), {})}}),
       1, {{"via", "none"}, {"why", "no path"}}},
      {"depth 3 of 2", destination(1, 3, {{stackKey(1), stackState(typed)}}), 1,
       {{"via", "none"}, {"why", "depth 3 of 2"}}},
      {"depth from the index without a modifier's", destination(std::nullopt, std::nullopt, {{stackKey(1), stackState(typed)}}),
       0, {{"via", "none"}, {"why", "depth 0 of 2"}}},
      {"a type-erased path: AnyHashable unwrapped",
       destination(1, 2, {{stackKey(1), stackState(erasedPath({sw::anyHashable(ada)}, {sw::anyHashable(recent)}))}}), 1,
       {{"via", "lazy-route"}, {"key", "route:FrontTests.Shelf.recent"}, {"from", "path"}}},
      {"a typed path behind wrappers", destination(1, 2, {{stackKey(1), stackState(wrapped)}}), 1,
       {{"via", "lazy-value"}, {"key", "route:FrontTests.ContactID"}, {"from", "path"}}},
      {"an opaque item named by its one resolver",
       destination(1, 1, {{stackKey(1), stackState(sw::array(sw::intType(), {sw::integer(5)}),
                                                   {resolver(sw::stringType(), fx::app("Other")), resolver(sw::intType(), detail)})}}),
       1, {{"via", "signature"}, {"key", "FrontTests.ContactDetail"}, {"from", "path"}}},
      {"a resolver naming two app types", destination(1, 1, {{stackKey(1), stackState(typed, {resolver(contact, detail)})}}), 1,
       {{"via", "lazy-value"}, {"key", "route:FrontTests.ContactID"}, {"from", "path"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QBJson r = QBReflectStackRoute(c.controller, c.index);
    // The rows hold no "ms", so its presence is checked here and it is then removed. What remains
    // is compared as a whole object, so an extra or missing field fails the row too.
    ASSERT_TRUE(r.contains("ms"));
    r.erase("ms");
    EXPECT_EQ(r, c.expected);
  }
}

// A 10,000-element payload on the path: the route is read within bounds.
TEST(StackRoute, LargePayload) {
  Type big = fx::appEnum("Batch");
  std::vector<Any> many;
  for (int i = 0; i < 10000; ++i) many.push_back(sw::structValue(sw::structType("SwiftUI", "Cell"), {{"i", sw::integer(i)}}));
  Any item = sw::enumCase(big, "all", sw::array(sw::structType("SwiftUI", "Cell"), many));
  // The counter is not reset here, so only the difference across the call is meaningful.
  size_t before = sw::mirrorCalls();
  QBJson r = QBReflectStackRoute(destination(1, 1, {{stackKey(1), stackState(sw::array(big, {item}))}}), 1);
  EXPECT_EQ(r["key"], "route:FrontTests.Batch.all");
  // The bound is two mirror calls for each of the 10,000 elements. It counts work instead of time,
  // so a slow machine does not affect it.
  EXPECT_LT(sw::mirrorCalls() - before, 20000u);
}

// Here the path is filled by real pushes instead of by hand. Controller 0 is the root, so a
// controller's index in the stack equals its depth in the path: index 2 is the second pushed
// contact.
TEST(StackRoute, StandInStack) {
  auto scene = qbtest::buildScene("hidden");
  Type contact = fx::appValue("ContactID");
  Type detail = fx::app("ContactDetail");
  auto stack = sui::NavigationStack::make({fx::view(fx::app("Favourites")), {}, {}}, 4, sui::PathForm::typed, contact);
  stack->destination(contact, detail, [&](const Any&) { return sui::Content{sui::opaqueAnyView(), {detail, {}}, {}}; }, false);
  sim::send(scene->windows[0], "setRootViewController:", {stack->controller()});
  ASSERT_TRUE(stack->push(sw::structValue(contact, {{"raw", sw::integer(3)}})));
  ASSERT_TRUE(stack->push(sw::structValue(contact, {{"raw", sw::integer(4)}})));
  qbtest::settleTransitions();
  // This list is taken before the pop and keeps a handle on the top controller, which can then
  // still be asked about its route once it has left the stack.
  std::vector<sim::Id> vcs = sim::send(stack->controller(), "viewControllers").asObjects();
  ASSERT_EQ(vcs.size(), 3u);
  QBJson r = QBReflectStackRoute(vcs[2], 2);
  EXPECT_EQ(r["key"], "route:FrontTests.ContactID");
  EXPECT_EQ(r["from"], "path");
  sim::send(stack->controller(), "popViewControllerAnimated:", {false});
  qbtest::settleTransitions();
  EXPECT_EQ(stack->path().size(), 1u);
  // The popped controller's depth is past the path now.
  EXPECT_EQ(QBReflectStackRoute(vcs[2], 2)["why"], "depth 2 of 1");
}

TEST(ReflectContent, Facts) {
  Type home = fx::app("Home");
  Type wrapper = fx::ui("ModifiedContent", {home, fx::ui("_PaddingLayout")});
  // One subgraph is shared by the rows that need it, because the last check compares its address
  // with the one reported for the contentSubgraph row.
  auto sub = sw::makeSubgraph({home, {}});
  auto generator = [](const char* name, std::vector<Type> args, std::vector<sw::Child> fields) {
    return sw::structValue(sw::structType("SwiftUI", name, args), std::move(fields));
  };
  // The three flags say only whether each pointer was found. A null viewType means that no view
  // type is expected.
  struct Case {
    const char* name;
    sim::Id controller;
    bool typed;
    Type viewType;
    bool subgraph, root, graph;
  };
  // In the first row the generic argument and the viewType child name the same type, so only the
  // typed flag tells which kind of generator was read. The last row has the right label on an
  // instance of another class and must yield nothing: the label alone is not enough.
  std::vector<Case> cases = {
      {"typed generator with a viewType child",
       fx::controllerWith({{"host", fx::view(fx::ui("Host"), {{"_rootView", fx::view(fx::ui("Root"), {
                                {"gen", generator("TypedUnaryViewGenerator", {wrapper}, {{"viewType", sw::metatype(wrapper)}})}})}})}}),
       true, wrapper, false, false, false},
      {"generic generator: its first generic argument",
       fx::controllerWith({{"g", generator("UnaryViewGenerator", {home}, {})}}), false, home, false, false, false},
      {"content subgraph in an optional",
       fx::controllerWith({{"contentSubgraph", sw::some(sw::instance(sub))}}), false, nullptr, true, false, false},
      {"a hosting controller of the stand-in: its root subgraph", fx::hosting(fx::view(home), {home, {}}), false,
       nullptr, false, true, false},
      {"only the view graph",
       fx::controllerWith({{"host", fx::view(fx::ui("Host"), {{"viewGraph", sw::instance(sw::makeViewGraph({sub}))}})}}),
       false, nullptr, false, false, true},
      {"a view graph label on something else",
       fx::controllerWith({{"viewGraph", sw::instance(std::make_shared<sw::Instance>(sw::classType("SwiftUI", "Other")))}}),
       false, nullptr, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QBContent got = QBReflectContent(c.controller);
    EXPECT_EQ(got.typed, c.typed);
    EXPECT_EQ(got.viewType, c.viewType);
    EXPECT_EQ(bool(got.subgraph), c.subgraph);
    EXPECT_EQ(bool(got.root), c.root);
    EXPECT_EQ(bool(got.graph), c.graph);
  }
  // Index 2 is the contentSubgraph row, so inserting or reordering rows above it means changing
  // this number.
  EXPECT_EQ(QBReflectContent(cases[2].controller).subgraph.get(), sub->memory());
}

}  // namespace

namespace {

// The C entry points: JSON text the caller frees, none for none.
TEST(ReflectEntries, CallableFromC) {
  // Copies the text and then frees it, so each returned pointer must pass through here exactly
  // once. Null becomes "(none)", which is not JSON, so a missing reply cannot be parsed as if it
  // were a result.
  auto text = [](char* p) {
    std::string s = p ? p : "(none)";
    free(p);
    return s;
  };
  // The entry points take the address of this variable, not the object itself, so it has to
  // outlive the calls below.
  QBObj hosting = fx::hosting(fx::view(fx::app("Home")), {fx::app("Home"), {}});
  QBJson root = QBJson::parse(text(quobel_reflect_root(&hosting, 24)));
  EXPECT_EQ(root["key"], "FrontTests.Home");
  EXPECT_EQ(root["via"], "directed");
  EXPECT_EQ(text(quobel_reflect_root(&hosting, -1)), "(none)");
  EXPECT_EQ(text(quobel_reflect_root(nullptr, 24)), "(none)");
  // A controller without navigation state still gets a JSON answer with its reason.
  QBJson route = QBJson::parse(text(quobel_reflect_stack_route(&hosting, 1)));
  EXPECT_EQ(route["why"], "no navigation state");
  QBJson content = QBJson::parse(text(quobel_reflect_content(&hosting)));
  // A pointer that was found is written as an unsigned number, and one that was not found is left
  // out instead of being written as null, as the missing "graph" shows.
  EXPECT_TRUE(content["root"].is_number_unsigned());
  EXPECT_FALSE(content.contains("graph"));
  EXPECT_EQ(text(quobel_link_url(&hosting)), "(none)");
  EXPECT_EQ(text(quobel_reflect_content(nullptr)), "(none)");
}

}  // namespace
