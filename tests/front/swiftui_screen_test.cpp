// SwiftUI screens by name: one row per naming source over fixture hosting
// controllers and stand-in navigation stacks, the cache of reflected keys,
// and keys that stay the same across pushes and pops.
#include <gtest/gtest.h>

#include "front/screen_key.h"
#include "sim/runtime.h"
#include "support/scenes.h"
#include "swift_fixtures.h"

namespace {

using fx::Any;
using fx::Type;
namespace sw = fx::sw;
namespace sui = sim::swiftui;

// A stack of the favourites root, with a lazy destination for contact ids,
// a non-lazy one for shelves and one for counters (Swift.Int).
struct Stack {
  // Contact, shelf and route are the types of pushed values, while detail, shelfView, counter and
  // routeView are the views shown for them. A "route:" key names the value's side, a "view" key
  // the view's side.
  Type contact = fx::appValue("ContactID");
  Type detail = fx::app("ContactDetail");
  Type shelf = fx::appEnum("Shelf");
  Type shelfView = fx::app("ShelfView");
  Type counter = fx::app("Counter");
  Type route = fx::appEnum("Route");
  Type routeView = fx::app("RouteView");
  // Declared before the stack, so it is ready when the constructor body takes its window and is
  // destroyed after the stack.
  std::unique_ptr<qbtest::Scene> scene = qbtest::buildScene("hidden");
  std::shared_ptr<sui::NavigationStack> stack;

  // The default root names its app type in the view value itself, so its key has the source
  // "view". Rows that need the "stack_root" source pass an opaque root instead.
  explicit Stack(sui::Content root = {fx::view(fx::app("Favourites")), {}, {}},
                 sui::PathForm form = sui::PathForm::erased, Type element = nullptr) {
    stack = sui::NavigationStack::make(root, 1, form, element);
    // Every destination shows an opaque AnyView and carries the real type only in its tree.
    // Reflecting the pushed root view therefore yields no app type, and the name has to come from
    // the value, the resolver or the tree.
    auto opaque = [](Type shown) {
      return [shown](const Any&) { return sui::Content{sui::opaqueAnyView(), {shown, {}}, {}}; };
    };
    stack->destination(contact, detail, opaque(detail), true);
    stack->destination(route, routeView, opaque(routeView), true);
    stack->destination(shelf, shelfView, opaque(shelfView), false);
    stack->destination(sw::intType(), counter, opaque(counter), false);
    sim::send(scene->windows[0], "setRootViewController:", {stack->controller()});
    qbtest::settleTransitions();
  }
  // The raw number only makes values differ; it takes no part in the key, so id(1) and id(2) give
  // the same screen.
  Any id(int64_t raw) const { return sw::structValue(contact, {{"raw", sw::integer(raw)}}); }
  void pop() {
    sim::send(stack->controller(), "popViewControllerAnimated:", {false});
    qbtest::settleTransitions();
  }
};

// The caller must hold the returned scene for as long as it reads the current screen, since the
// scene is owned by nothing else.
std::unique_ptr<qbtest::Scene> rooted(const sim::Id& root) {
  auto s = qbtest::buildScene("hidden");
  sim::send(s->windows[0], "setRootViewController:", {root});
  qbtest::settleTransitions();
  return s;
}

TEST(SwiftUIScreen, NamingSources) {
  Type home = fx::app("Home");
  Type pinned = fx::app("PinnedNotes");
  const QBJson none = {{"key", nullptr}, {"source", "none"}, {"reason", "a SwiftUI screen with no type or route to read"}};
  struct Case {
    const char* name;
    // Rows build either a Stack or a bare Scene, and shared_ptr<void> gives them one return type.
    // It is made from the typed pointer, so the right destructor still runs.
    std::function<std::shared_ptr<void>()> show;  // keeps what it built alive
    QBJson screen;
  };
  const Case cases[] = {
      {"directed: the root walk reaches an app view",
       [&] { return std::shared_ptr<void>(rooted(fx::hosting(fx::view(fx::ui("ModifiedContent", {home}), {{"content", fx::view(home)}}))).release()); },
       {{"key", "FrontTests.Home"}, {"source", "view"}}},
      {"signature: a wrapper naming one app type",
       [&] { return std::shared_ptr<void>(rooted(fx::hosting(fx::view(fx::ui("StaticIf", {fx::appValue("Flag")})))).release()); },
       {{"key", "FrontTests.Flag"}, {"source", "view"}}},
      {"lazy-route: a pushed enum case with an app payload",
       [&] {
         // The case carries a payload of an app type, so the key names the payload, ContactID, and
         // not Route.contact. The next row pushes the bare id and must end at the same key.
         auto s = std::make_shared<Stack>();
         s->stack->push(sw::enumCase(s->route, "contact", s->id(3)));
         qbtest::settleTransitions();
         return s;
       },
       {{"key", "route:FrontTests.ContactID"}, {"source", "route"}}},
      {"lazy-value: a pushed contact id",
       [&] {
         auto s = std::make_shared<Stack>();
         s->stack->push(s->id(3));
         qbtest::settleTransitions();
         return s;
       },
       {{"key", "route:FrontTests.ContactID"}, {"source", "route"}}},
      {"stack path: a type-erased value",
       [&] {
         auto s = std::make_shared<Stack>();
         // This enum case has no payload, so the key is built from the type and the case name:
         // Shelf plus "recent".
         s->stack->push(sw::anyHashable(sw::enumCase(s->shelf, "recent")));
         qbtest::settleTransitions();
         return s;
       },
       {{"key", "route:FrontTests.Shelf.recent"}, {"source", "route"}}},
      {"stack path, signature: a typed path of values with one resolver",
       [&] {
         auto s = std::make_shared<Stack>(sui::Content{fx::view(fx::app("Favourites")), {}, {}}, sui::PathForm::typed,
                                          sw::intType());
         // Swift.Int is no app type and 42 would say nothing about the screen, so no route key is
         // made. The one destination for Int gives the view type Counter instead.
         s->stack->push(sw::integer(42));
         qbtest::settleTransitions();
         return s;
       },
       {{"key", "FrontTests.Counter"}, {"source", "view"}}},
      {"view graph: a generic wrapper pushed without a value",
       [&] {
         auto s = std::make_shared<Stack>();
         // No value goes onto the path and the root view is opaque, which leaves the tree: VStack
         // is SwiftUI's own, so the app type below it, PinnedNotes, names the screen.
         s->stack->pushView({sui::opaqueAnyView(), {fx::ui("VStack"), {{pinned, {}}}}, {}});
         qbtest::settleTransitions();
         return s;
       },
       {{"key", "FrontTests.PinnedNotes"}, {"source", "view"}}},
      {"stack root named by the view graph",
       [&] { return std::make_shared<Stack>(sui::Content{sui::opaqueAnyView(), {fx::app("Favourites"), {}}, {}}); },
       {{"key", "FrontTests.Favourites"}, {"source", "stack_root"}, {"stack", 1}}},
      {"stack root named by the hosting controller that holds its stack",
       [&] {
         // The inner stack's root is opaque and has no tree, so the name comes from the controller
         // around the stack. The source is still "stack_root", because the visible screen is the
         // root of that stack.
         sim::Id outer = fx::hosting(fx::view(fx::ui("ModifiedContent", {home}), {{"content", fx::view(home)}}));
         sim::Id nav = sim::send(sim::makeObject("UINavigationController"), "initWithRootViewController:",
                                 {fx::hosting(sui::opaqueAnyView())})
                           .asObject();
         sim::send(outer, "addChildViewController:", {nav});
         return std::shared_ptr<void>(rooted(outer).release());
       },
       {{"key", "FrontTests.Home"}, {"source", "stack_root"}, {"stack", 1}}},
      {"stack root with nothing to read",
       [&] { return std::make_shared<Stack>(sui::Content{sui::opaqueAnyView(), {}, {}}); },
       {{"key", "stack-root:1"}, {"source", "stack_root"}, {"stack", 1}}},
      {"nothing to read",
       [&] { return std::shared_ptr<void>(rooted(fx::hosting(sui::opaqueAnyView())).release()); }, none},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Released at the end of each round, so a row's windows are gone before the next row builds
    // its own.
    auto kept = c.show();
    EXPECT_EQ(QBScreenCurrent(), c.screen);
  }
}

// A reflected key is kept with the controller: the second answer comes from
// the cache although the content changed, and callers get copies.
TEST(SwiftUIScreen, CachedKeysAreCopies) {
  Type home = fx::app("Home");
  sim::Id c = fx::hosting(fx::view(home));
  auto s = rooted(c);
  QBJson first = QBScreenCurrent();
  EXPECT_EQ(first, (QBJson{{"key", "FrontTests.Home"}, {"source", "view"}}));
  first["key"] = "changed by a caller";
  sim::Id host = sim::send(c, "view").asObject();
  // The host's class is generic and its name depends on the root view type, so the name is read
  // from the object, not written out.
  sw::setField(host, host->isa()->name(), "_rootView", fx::view(fx::app("Other")));
  EXPECT_EQ(QBScreenCurrent(), (QBJson{{"key", "FrontTests.Home"}, {"source", "view"}}));
  EXPECT_EQ(QBOwnKey(c), std::optional<std::string>("FrontTests.Home"));
  // A fresh controller of the new content reflects afresh.
  auto s2 = rooted(fx::hosting(fx::view(fx::app("Other"))));
  // The first scene is still alive here, so the answer has to come from the later one.
  EXPECT_EQ(QBScreenCurrent()["key"], "FrontTests.Other");
}

TEST(SwiftUIScreen, KeysStayAcrossPushesAndPops) {
  Stack s;
  QBJson root = QBScreenCurrent();
  EXPECT_EQ(root, (QBJson{{"key", "FrontTests.Favourites"}, {"source", "view"}}));
  s.stack->push(s.id(1));
  qbtest::settleTransitions();
  QBJson contact = QBScreenCurrent();
  s.stack->push(sw::anyHashable(sw::enumCase(s.shelf, "recent")));
  qbtest::settleTransitions();
  QBJson shelf = QBScreenCurrent();
  EXPECT_EQ(shelf["key"], "route:FrontTests.Shelf.recent");
  s.pop();
  EXPECT_EQ(QBScreenCurrent(), contact);
  s.pop();
  EXPECT_EQ(QBScreenCurrent(), root);
  // Pushing again makes new controllers: the same keys.
  s.stack->push(s.id(2));
  qbtest::settleTransitions();
  // The saved screen was made with id 1 and this one with id 2. Whole replies are compared, so the
  // source must match as well as the key.
  EXPECT_EQ(QBScreenCurrent(), contact);
  s.stack->push(sw::anyHashable(sw::enumCase(s.shelf, "recent")));
  qbtest::settleTransitions();
  EXPECT_EQ(QBScreenCurrent(), shelf);
  // The name is accepted without the module: "route:Shelf.recent" matches the key
  // "route:FrontTests.Shelf.recent".
  EXPECT_TRUE(QBScreenNamed(shelf, "route:Shelf.recent"));
}

}  // namespace

#include "screen/traversal.h"

namespace {

// SwiftUI's generic classes carry the names the runtime gives them, which
// the agent reads back through the runtime's demangler.
TEST(SwiftUIScreen, HostingClassesAsTheRuntimeNamesThem) {
  Stack s;
  sim::Id root = sim::send(s.stack->controller(), "topViewController").asObject();
  ASSERT_TRUE(root);
  // Each name is preceded by its length: 7 for SwiftUI, 19 for UIHostingController. "GC" opens a
  // generic class, "V" a struct, and the last underscore closes the argument list.
  EXPECT_EQ(root->isa()->name(), "_TtGC7SwiftUI19UIHostingControllerV10FrontTests10Favourites_");
  EXPECT_EQ(QBDemangle(root->isa()->name()), "SwiftUI.UIHostingController<FrontTests.Favourites>");
  sim::Id view = sim::send(root, "view").asObject();
  EXPECT_EQ(view->isa()->name(), "_TtGC7SwiftUI14_UIHostingViewV10FrontTests10Favourites_");
  s.stack->push(s.id(3));
  qbtest::settleTransitions();
  sim::Id pushed = sim::send(s.stack->controller(), "topViewController").asObject();
  ASSERT_NE(pushed, root);
  // "S_" refers back to the first module spelled, SwiftUI, so AnyView's module is not written
  // again.
  EXPECT_EQ(pushed->isa()->name(), "_TtGC7SwiftUI32NavigationStackHostingControllerVS_7AnyView_");
  EXPECT_EQ(QBDemangle(pushed->isa()->name()), "SwiftUI.NavigationStackHostingController<SwiftUI.AnyView>");
  // The pushed controller's class differs from the root's but descends from
  // UIHostingController<AnyView>, so a test by kind finds it where a comparison of names would
  // not.
  EXPECT_TRUE(sim::isKindOf(pushed, "_TtGC7SwiftUI19UIHostingControllerVS_7AnyView_"));
  EXPECT_EQ(QBScreenCurrent()["key"], "route:FrontTests.ContactID");

  // Back references count from "S_", then "S0_", "S1_". In the row with Home twice they stand for
  // the module, Box and Home, so the second Home is just "S1_". An empty runtime name means that
  // none can be formed.
  const struct {
    const char* name;
    Type type;
    const char* runtime;
  } cases[] = {
      {"a class at the top of its module", sw::classType("FrontTests", "Cell"), "FrontTests.Cell"},
      {"a nested class", sw::classType("FrontTests", "Outer.Inner"), "_TtCV10FrontTests5Outer5Inner"},
      {"a module spelled twice", sw::classType("FrontTests", "Box", nullptr, {fx::app("Home")}),
       "_TtGC10FrontTests3BoxVS_4Home_"},
      {"standard types", sw::classType("FrontTests", "Box", nullptr, {sw::intType(), sw::arrayType(sw::stringType())}),
       "_TtGC10FrontTests3BoxSiGSaSS__"},
      {"an optional", sw::classType("FrontTests", "Box", nullptr, {sw::optionalType(sw::boolType())}),
       "_TtGC10FrontTests3BoxGSqSb__"},
      {"a type spelled twice", sw::classType("FrontTests", "Box", nullptr, {fx::app("Home"), fx::app("Home")}),
       "_TtGC10FrontTests3BoxVS_4HomeS1__"},
      {"a function argument", sw::classType("FrontTests", "Box", nullptr, {sw::functionType({}, sw::intType())}), ""},
      {"no class", fx::app("Home"), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string name = sw::runtimeClassName(c.type);
    EXPECT_EQ(name, c.runtime);
    if (!name.empty()) {
      // Reading the name back checks the demangler against the type's own spelling, independently
      // of the literals in the table.
      EXPECT_EQ(QBDemangle(name), sw::typeName(c.type)) << "read back";
    }
  }
}

}  // namespace
