// The stand-in SwiftUI: hosting controllers ("SwiftUI.UIHostingController<T>")
// whose hosting view ("SwiftUI._UIHostingView<T>") holds the root view value
// ("_rootView") and a view graph ("viewGraph", with "rootSubgraph");
// navigation stacks ("SwiftUI.UIKitNavigationController") whose pushed
// destinations ("SwiftUI.NavigationStackHostingController<SwiftUI.AnyView>")
// carry an "InjectKeyModifier" (stack key, depth, a typed view generator of
// "SwiftUI.AnyView" whose element wraps the content) and reach the stack's
// state ("stackStateByKey": per stack, "content" "stacked" (root, path) and
// "destinations"), with the path typed (an array of the values) or type
// erased ("SwiftUI.NavigationPath": "_items" "eager", "subsequentItems");
// destinations built lazily ("SwiftUI.ParameterizedLazyView<V, D>" with
// "value"); and link rows ("link": "SwiftUI.Link<SwiftUI.Text>" holding the
// URL). The generic classes are registered under the runtime's mangled
// names ("_TtGC7SwiftUI19UIHostingControllerV9SampleApp4Home_"), as the
// platform's object runtime reports them. Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/swift.h"
#include "sim/swiftui_drawing.h"
#include "sim/viewgraph.h"

namespace sim::swiftui {

using swift::Any;
using swift::TreeNode;
using swift::Type;

// One row the hosted content shows: a button (an accessibility node of the
// hosting view that performs tap when activated, its title drawn by SwiftUI
// in the tint colour), or a link to `link` when it is set.
struct Row {
  std::string title, identifier;
  std::function<void()> tap;
  std::optional<std::string> link;
};

// One view of the debug export: its type, its box in the hosting view's
// coordinates, the text it shows (a Text) and its children.
struct DebugView {
  std::string type;
  Rect box;
  std::optional<std::string> text;
  std::vector<DebugView> children;
};

// What a hosting controller shows: the root view value, the elements of its
// view graph (under SwiftUI's own elements around one of the root view's
// type), its rows, and what it draws below them.
struct Content {
  Any rootView;
  TreeNode tree;
  std::vector<Row> rows;
  std::vector<Drawn> drawn = {};
};

// The views a hosting view describes in "makeViewDebugData" (answered only
// when the process runs with SWIFTUI_VIEW_DEBUG set).
void setDebugViews(const Id& hostingView, const std::vector<DebugView>& views);
// The export's text as given (for malformed answers).
void setDebugData(const Id& hostingView, std::string json);
// The debug export's JSON of the views, as a hosting view answers it.
std::string debugJson(const std::vector<DebugView>& views);

Id hostingController(Content content);
// The hosting view of a hosting controller (loads it).
Id hostingView(const Id& controller);

// SwiftUI.AnyView whose storage does not reflect the view it erases.
Any opaqueAnyView();

enum class PathForm { typed, erased };

class NavigationStack {
 public:
  // A stack with its own key id; `typed` paths hold values of `element`.
  static std::shared_ptr<NavigationStack> make(Content root, int64_t stackId, PathForm form = PathForm::erased,
                                               Type element = nullptr);
  Id controller() const;
  // navigationDestination(for:): values of valueType show the content build
  // makes; lazily (behind a ParameterizedLazyView) or not.
  void destination(Type valueType, Type view, std::function<Content(const Any& value)> build, bool lazy);
  // NavigationLink(value:): appends the value to the path and pushes its
  // destination; false when no destination takes the value's type.
  bool push(const Any& value, bool animated = false);
  // NavigationLink(destination:): pushes content that is not on the path.
  void pushView(Content content, bool animated = false);
  // The path as it stands (the stack follows pops of its controller).
  std::vector<Any> path() const;

  struct Impl;
  std::shared_ptr<Impl> impl;
  Id navigation;  // held by the stack's owner; the state holds it weakly
};

void registerSwiftUIClasses();

}  // namespace sim::swiftui
