// The stand-in SwiftUI: hosting controllers and views, navigation stacks
// with their path state, lazily built destinations and link rows.
#include "sim/swiftui.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "../ui/internal.h"
#include "sim/url.h"
#include "../json_text.h"

namespace sim::swiftui {

using namespace sim::swift;

namespace {

// Turns a Content into the object graph a reader would find in a SwiftUI app. makeHostingView
// wraps the content's elements, puts them in a subgraph and view graph and hangs both on a view,
// which makeHosting gives to a controller. NavigationStack::push picks a destination by value
// type, and pushContent builds its controller and sends it to the navigation controller. The
// overridden stack methods then call Impl::refresh, which rebuilds the navigation state.
// registerSwiftUIClasses has to run before NavigationStack::make, which creates an object of the
// class it registers.
const char kDebugKey = 0;

// A generic class of SwiftUI's, under the name the runtime gives it.
Class* hostingClass(const std::string& base, Type arg, const char* superclass) {
  // The class name spells out the type argument: UIHostingController over SwiftUI.AnyView becomes
  // _TtGC7SwiftUI19UIHostingControllerVS_7AnyView_, where S_ refers back to the module already
  // spelled. Each root type therefore gets a class of its own, registered on first use.
  std::string name = runtimeClassName(classType("SwiftUI", base, nullptr, {arg}));
  if (Class* c = classNamed(name)) return c;
  Class* c = registerClass(name, superclass, "SwiftUI");
  if (base == "_UIHostingView")
    c->addMethod("makeViewDebugData", "@@:", [](const Id& self, Sel, const Args&) -> Value {
      const char* on = std::getenv("SWIFTUI_VIEW_DEBUG");
      Value json = self->associated(&kDebugKey);
      // The answer is empty unless the environment variable is set to a non-empty text and
      // setDebugData has attached JSON to this view. The variable is read on each call, so it can
      // change while the process runs.
      if (!on || !*on || !json.isString()) return {};
      return makeData(json.asString());
    });
  return c;
}

std::string quoted(const std::string& s) { return jsonQuoted(s); }

std::string number(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.3f", v);
  return buf;
}

// Appends one view and, by recursion, its subtree to out. Property ids are fixed per kind, so a
// view without text has ids 0, 3 and 4, and a leaf still gets an empty children array.
void debugView(const DebugView& v, std::string& out) {
  out += "{\"properties\":[{\"id\":0,\"attribute\":{\"name\":\"type\",\"readableType\":" + quoted(v.type) + "}}";
  if (v.text)
    out += ",{\"id\":1,\"attribute\":{\"name\":\"value\",\"subattributes\":[{\"name\":\"string\",\"value\":" +
           quoted(*v.text) + "}]}}";
  out += ",{\"id\":3,\"attribute\":{\"name\":\"position\",\"value\":[" + number(v.box.origin.x) + "," +
         number(v.box.origin.y) + "]}}";
  out += ",{\"id\":4,\"attribute\":{\"name\":\"size\",\"value\":[" + number(v.box.size.width) + "," +
         number(v.box.size.height) + "]}}]";
  out += ",\"children\":[";
  for (size_t i = 0; i < v.children.size(); i++) {
    if (i) out += ",";
    debugView(v.children[i], out);
  }
  out += "]}";
}

// The rows as SwiftUI draws them: buttons one under another, each title
// centred in the tint colour.
std::vector<Drawn> rowButtons(const std::vector<Row>& rows, double width) {
  std::vector<Drawn> out;
  for (size_t i = 0; i < rows.size(); ++i) {
    const Row& row = rows[i];
    Drawn b;
    b.kind = Drawn::Kind::button;
    // Rows are 56 points apart and 44 high, which leaves a gap of 12: row 0 starts at y 120, row 1
    // at 176. A width of 390 gives buttons 358 wide, from x 16 to 374.
    b.frame = {{16, 120 + double(i) * 56}, {width - 32, 44}};
    b.identifier = row.identifier;
    b.action = row.tap;
    b.link = row.link;
    Drawn title = drawnText(row.title, {{0, 0}, b.frame.size});
    title.centred = true;
    title.style.foreground = {0, 0.478, 1, 1};
    b.children.push_back(std::move(title));
    out.push_back(std::move(b));
  }
  return out;
}

// SwiftUI's own elements around what an app gives it: a chain of wrappers
// (environment, preferences, safe areas, layout, accessibility), each level
// with the leaves SwiftUI keeps beside it (readers and writers of
// preferences, environment and traits) before it, the app's elements
// innermost. Real graphs hold hundreds of them above the first of the app's.
TreeNode wrapped(TreeNode inner, size_t levels, size_t besides) {
  static const char* const kWrappers[] = {
      "RootModifier", "_SafeAreaRegionsIgnoringLayout", "_EnvironmentKeyWritingModifier", "_PreferenceTransformModifier",
      "_TraitWritingModifier", "StyleContextWriter", "_ViewModifier_Content", "AccessibilityAttachmentModifier",
      "_FlexFrameLayout", "_PaddingLayout", "_BackgroundStyleModifier", "PresentationHostingModifier",
      "_FocusableModifier", "_ContentShapeModifier", "NavigationColumnModifier", "_InsettableBackgroundShapeModifier"};
  static const char* const kLeaves[] = {"_PreferenceReadingView", "_EnvironmentReader", "_TraitReader",
                                        "_PreferenceWriter", "GeometryReader", "_ViewInputsReader",
                                        "_DynamicPropertyBuffer", "_GraphInputsModifier"};
  TreeNode node = std::move(inner);
  // Builds from the inside out, so level 0 is the wrapper nearest the app's elements, and zero
  // levels return inner unchanged. Each level adds one wrapper and its leaves: 40 levels with 14
  // leaves add 600 elements, 80 with 20 add 1680.
  for (size_t level = 0; level < levels; level++) {
    TreeNode outer{structType("SwiftUI", kWrappers[level % std::size(kWrappers)]), {}};
    for (size_t k = 0; k < besides; k++)
      outer.children.push_back({structType("SwiftUI", kLeaves[(level + k) % std::size(kLeaves)]), {}});
    // The wrapped node goes last, so a walk over the children meets the leaves first. Moving it
    // out and back in below avoids copying the whole tree at each level.
    outer.children.push_back(std::move(node));
    node = std::move(outer);
  }
  return node;
}

// Around a hosting view's root view, and around a pushed destination's content.
constexpr size_t kHostLevels = 40, kHostLeaves = 14, kDestinationLevels = 80, kDestinationLeaves = 20;

// The hosting view: the root view value and the view graph whose root
// subgraph holds the content's elements under the root view's type.
Id makeHostingView(const Content& content, Type rootType) {
  Class* cls = hostingClass("_UIHostingView", rootType, "UIView");
  Id view = ui::createView(cls->name(), send(ui::mainScreen(), "bounds").asRect());
  send(view, "setBackgroundColor:", {send(classObject(ui::cls("UIColor")), "systemBackgroundColor")});
  TreeNode tree = wrapped({typeOf(content.rootView), {content.tree}}, kHostLevels, kHostLeaves);
  std::shared_ptr<Instance> root = makeSubgraph(tree);
  // Puts the root subgraph's raw address into the graph's memory and keeps the subgraph alive; the
  // field set next offers the same subgraph by name.
  std::shared_ptr<Instance> graph = makeViewGraph({root});
  graph->set("rootSubgraph", instance(root));
  setField(view, cls->name(), "_rootView", content.rootView);
  setField(view, cls->name(), "viewGraph", instance(graph));
  std::vector<Drawn> drawn = rowButtons(content.rows, send(view, "bounds").asRect().size.width);
  drawn.insert(drawn.end(), content.drawn.begin(), content.drawn.end());
  if (!drawn.empty()) setDrawn(view, drawn);
  return view;
}

// Content without a root view falls back to EmptyView, because runtimeClassName returns an empty
// string for a class with a null type argument.
Type rootTypeOf(const Content& content) {
  Type t = typeOf(content.rootView);
  return t ? t : structType("SwiftUI", "EmptyView");
}

Id makeHosting(const Content& content, Class* cls, const std::string& hostLevel) {
  Id c = ui::create(cls->name());
  Id view = makeHostingView(content, rootTypeOf(content));
  send(c, "setView:", {view});
  // The field is set at the class level given by the caller, which for a pushed controller is the
  // UIHostingController base and not the controller's own class.
  setField(c, hostLevel, "host", object(view));
  return c;
}

// Holds a stack's state beside its navigation controller.
struct StackHolder : Object {
  using Object::Object;
  // Shared with the NavigationStack, so the navigation controller can still refresh its state
  // after that handle is gone.
  std::shared_ptr<NavigationStack::Impl> impl;
};
const char kStackKey = 0;

Class* holderClass() {
  static Class* c = [] {
    Class* k = registerClass("_SimNavigationStackHolder", "NSObject");
    // Makes alloc return a StackHolder, which the static cast in NavigationStack::make depends on.
    k->setFactory([](Class* cls) { return std::make_shared<StackHolder>(cls); });
    return k;
  }();
  return c;
}

}  // namespace

void setDebugViews(const Id& hostingView, const std::vector<DebugView>& views) {
  setDebugData(hostingView, debugJson(views));
}

void setDebugData(const Id& hostingView, std::string json) { hostingView->setAssociated(&kDebugKey, std::move(json)); }

std::string debugJson(const std::vector<DebugView>& views) {
  std::string out = "[";
  for (size_t i = 0; i < views.size(); i++) {
    if (i) out += ",";
    debugView(views[i], out);
  }
  return out + "]";
}

struct NavigationStack::Impl {
  struct Destination {
    Type valueType, view;
    std::function<Content(const Any&)> build;
    bool lazy;
  };
  // Weak because the navigation controller holds the StackHolder, which holds this Impl; a strong
  // reference back would close a cycle.
  WeakId nav;
  int64_t stackId = 0;
  PathForm form = PathForm::erased;
  Type element = nullptr;
  std::vector<Destination> destinations;
  // One instance for the life of the stack: refresh replaces its field and not the object, as the
  // modifiers of pushed views refer to it as their authority.
  std::shared_ptr<Instance> state = std::make_shared<Instance>(classType("SwiftUI", "NavigationStateHost"));
  // The path value each pushed controller stands for (none: not on the path).
  std::vector<std::pair<WeakId, Any>> pushed;

  Any stackKey() const {
    Any id = structValue(structType("SwiftUI", "NavigationStackID"), {{"id", integer(stackId)}});
    return structValue(structType("SwiftUI", "NavigationStackKey"), {{"id", id}});
  }

  // Follows the order of the controllers on the stack, not the order of pushed. With the root, a
  // controller for 1, one from pushView and one for 2, the path is 1, 2. A popped controller that
  // is still alive elsewhere does not count.
  std::vector<Any> currentPath() const {
    std::vector<Any> out;
    Id n = nav.lock();
    if (!n) return out;
    for (const Id& c : send(n, "viewControllers").asObjects())
      for (const auto& [weak, value] : pushed)
        if (weak.lock() == c && value) out.push_back(value);
    return out;
  }

  Any pathValue(const std::vector<Any>& values) const {
    if (form == PathForm::typed) return array(element, values);
    std::vector<Any> erased;
    // A value that is already an AnyHashable is kept as it is, so it is not wrapped twice.
    for (const Any& v : values) erased.push_back(typeOf(v) == anyHashableType() ? v : anyHashable(v));
    Type hashable = anyHashableType();
    Any items = enumCase(enumType("SwiftUI", "NavigationPath.Items"), "eager", array(hashable, erased));
    return structValue(structType("SwiftUI", "NavigationPath"),
                       {{"_items", items}, {"subsequentItems", array(hashable, {})}});
  }

  // Rebuilt after every change of the stack, as the state is a value.
  void refresh() {
    std::erase_if(pushed, [](const std::pair<WeakId, Any>& p) { return p.first.expired(); });
    std::vector<std::pair<Any, Any>> resolvers;
    for (size_t i = 0; i < destinations.size(); ++i) {
      const Destination& d = destinations[i];
      Type resolver = structType("SwiftUI", "NavigationDestinationResolver", {d.valueType, d.view});
      // The key is the destination's position in registration order, so the first one registered
      // has key 0.
      resolvers.push_back({integer(int64_t(i)), structValue(resolver, {{"content", function(functionType({d.valueType}, d.view))}})});
    }
    // The path type is part of the state's generic type, so the state value and the dictionary's
    // value type below must both be built from this one.
    Type path = form == PathForm::typed ? arrayType(element) : structType("SwiftUI", "NavigationPath");
    Any stacked = tuple({{"", integer(0)}, {"", pathValue(currentPath())}});
    Any content = enumCase(enumType("SwiftUI", "NavigationStackContent"), "stacked", stacked);
    Any dests = structValue(structType("SwiftUI", "NavigationDestinations"),
                            {{"destinations", dictionary(intType(), structType("SwiftUI", "AnyNavigationDestination"),
                                                         resolvers)}});
    Any stackState = structValue(structType("SwiftUI", "NavigationStackState", {path}),
                                 {{"content", content}, {"destinations", dests}});
    Type keyType = structType("SwiftUI", "NavigationStackKey");
    state->set("stackStateByKey",
               dictionary(keyType, structType("SwiftUI", "NavigationStackState", {path}), {{stackKey(), stackState}}));
  }

  void pushContent(const Content& shown, Any rootView, const Any& value, bool animated) {
    Id n = nav.lock();
    if (!n) return;
    // Counted before the push: with just the root on the stack, the new content gets depth 1.
    int64_t depth = int64_t(send(n, "viewControllers").asObjects().size());
    // The destination's content is generated as an AnyView: its element
    // wraps the content's own elements.
    Type erased = structType("SwiftUI", "AnyView");
    Any generator = structValue(structType("SwiftUI", "TypedUnaryViewGenerator", {erased}),
                                {{"viewType", metatype(erased)}});
    // The stackKey here equals the key refresh uses in stackStateByKey, so a reader can go from a
    // pushed view through authority to the state of its stack.
    Any modifier = structValue(structType("SwiftUI", "InjectKeyModifier"), {{"stackKey", stackKey()},
                                                                            {"depth", integer(depth)},
                                                                            {"authority", instance(state)},
                                                                            {"generator", generator}});
    Any root = structValue(structType("SwiftUI", "ModifiedContent", {typeOf(rootView), typeOf(modifier)}),
                           {{"content", rootView}, {"modifier", modifier}});
    // The base has to be registered first, since its name is the superclass of the second class.
    // Both take AnyView as argument whatever the content's own type is.
    Class* base = hostingClass("UIHostingController", erased, "UIViewController");
    Class* cls = hostingClass("NavigationStackHostingController", erased, base->name().c_str());
    Content c = shown;
    c.rootView = root;
    // makeHostingView wraps this again, so the app's elements end up below 122 others: 40 host
    // wrappers, the root view's element, this AnyView and 80 destination wrappers.
    c.tree = TreeNode{erased, {wrapped(shown.tree, kDestinationLevels, kDestinationLeaves)}};
    Id controller = makeHosting(c, cls, base->name());
    // Recorded before the push is sent, because the overridden method calls refresh during that
    // send and the path would otherwise lack the new value.
    pushed.push_back({controller, value});
    send(n, "pushViewController:animated:", {controller, animated});
  }
};

Id hostingController(Content content) {
  Class* cls = hostingClass("UIHostingController", rootTypeOf(content), "UIViewController");
  return makeHosting(content, cls, cls->name());
}

Id hostingView(const Id& controller) { return send(controller, "view").asObject(); }

Any opaqueAnyView() {
  auto storage = std::make_shared<Instance>(classType("SwiftUI", "AnyViewStorageBase"));
  return structValue(structType("SwiftUI", "AnyView"), {{"storage", instance(storage)}});
}

std::shared_ptr<NavigationStack> NavigationStack::make(Content root, int64_t stackId, PathForm form, Type element) {
  auto stack = std::make_shared<NavigationStack>();
  stack->impl = std::make_shared<Impl>();
  stack->impl->stackId = stackId;
  stack->impl->form = form;
  stack->impl->element = element ? element : anyHashableType();
  Id rootController = hostingController(std::move(root));
  Id nav = send(makeObject("SwiftUI.UIKitNavigationController"), "initWithRootViewController:", {rootController}).asObject();
  stack->impl->nav = nav;
  stack->navigation = nav;
  Id holder = holderClass()->alloc();
  std::static_pointer_cast<StackHolder>(holder)->impl = stack->impl;
  nav->setAssociated(&kStackKey, holder);
  // The holder is attached after initWithRootViewController:, so an overridden method called
  // during that init finds none and skips its refresh. This call builds the first state.
  stack->impl->refresh();
  return stack;
}

Id NavigationStack::controller() const { return navigation; }

// Order matters: push takes the first destination whose value type matches, so a second one for
// the same type is not reached by push. The refresh makes the new resolver visible in the state.
void NavigationStack::destination(Type valueType, Type view, std::function<Content(const Any&)> build, bool lazy) {
  impl->destinations.push_back({valueType, view, std::move(build), lazy});
  impl->refresh();
}

bool NavigationStack::push(const Any& value, bool animated) {
  Any inner = typeOf(value) == anyHashableType() ? hashableBase(value) : value;
  for (const Impl::Destination& d : impl->destinations) {
    // Types are interned by name, so comparing pointers compares the types; there is no match
    // through a superclass or protocol.
    if (d.valueType != typeOf(inner)) continue;
    Content shown = d.build(inner);
    // A lazy destination shows a ParameterizedLazyView with the value and a function in place of
    // the built root view. The build above still runs, as its elements, rows and drawings are
    // needed either way.
    Any rootView = d.lazy ? structValue(structType("SwiftUI", "ParameterizedLazyView", {d.valueType, d.view}),
                                        {{"value", inner}, {"content", function(functionType({d.valueType}, d.view))}})
                          : shown.rootView;
    // Passes the value as the caller gave it, so an AnyHashable stays wrapped in the path although
    // the destination was built from its base.
    impl->pushContent(shown, rootView, value, animated);
    return true;
  }
  return false;
}

// The empty value keeps this controller out of the path, while it still counts towards the depth
// of later pushes.
void NavigationStack::pushView(Content content, bool animated) {
  impl->pushContent(content, content.rootView, Any(), animated);
}

std::vector<Any> NavigationStack::path() const { return impl->currentPath(); }

void registerSwiftUIClasses() {
  Class* nav = registerClass("SwiftUI.UIKitNavigationController", "UINavigationController", "SwiftUI");
  // The state follows every change of the stack.
  for (const char* name : {"pushViewController:animated:", "popViewControllerAnimated:", "popToViewController:animated:",
                           "setViewControllers:animated:"}) {
    std::string selector = name;
    // Objective-C type encodings: push and set return nothing and take an object and a flag, while
    // the two pops return an object.
    const char* types = selector == "pushViewController:animated:" || selector == "setViewControllers:animated:"
                            ? "v@:@B"
                            : selector == "popViewControllerAnimated:" ? "@@:B" : "@@:@B";
    ui::def(nav, selector, types, [selector](const Id& self, const Args& a) -> Value {
      // The superclass changes the stack first, so that refresh reads the new list of controllers.
      // The class is named explicitly so that the lookup starts above it even when self is of a
      // subclass.
      Value out = sendSuper(self, ui::cls("SwiftUI.UIKitNavigationController"), selector, a);
      // Gives null for a navigation controller that NavigationStack::make did not set up, which
      // then behaves as its superclass does.
      auto* holder = dynamic_cast<StackHolder*>(self->associated(&kStackKey).asObject().get());
      if (holder && holder->impl) holder->impl->refresh();
      return out;
    });
  }
}

}  // namespace sim::swiftui
