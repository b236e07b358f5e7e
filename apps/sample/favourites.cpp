// The Favourites tab, built with SwiftUI: a navigation stack whose rows push
// a contact id (typed) and a shelf (type-erased), a pinned-notes screen
// pushed without a value (its root a generic wrapper), and a link row.
// SAMPLE_FAVOURITES=tab opens the tab at launch; a list of rows
// (contact, grace, recent, pinned: "contact,pinned") also pushes their
// screens, in order.
#include <algorithm>
#include <memory>
#include <sstream>

#include "sample.h"
#include "sim/loop.h"
#include "sim/process.h"
#include "sim/swiftui.h"

namespace sample {

namespace {

namespace sw = sim::swift;
namespace sui = sim::swiftui;
using sw::Any;
using sw::Type;

const char* const kModule = "SampleApp";

Type view(const char* name) { return sw::viewType(kModule, name); }
Type swiftUI(const char* name, std::vector<Type> args = {}) {
  Type t = sw::structType("SwiftUI", name, std::move(args));
  sw::conform(t, "SwiftUI.View");
  return t;
}
Type contactID() { return sw::structType(kModule, "ContactID"); }
Type shelf() { return sw::enumType(kModule, "Shelf"); }

// The elements of a list screen: the app's view, a list, and per row a
// button whose style holds its title's text.
sw::TreeNode listTree(Type screen, size_t rows) {
  sw::TreeNode list{swiftUI("List", {swiftUI("ForEach")}), {}};
  for (size_t i = 0; i < rows; ++i)
    list.children.push_back(
        {swiftUI("Button", {swiftUI("Text")}),
         {{swiftUI("_ButtonStyleContainer"), {{swiftUI("_ViewModifier_Content"), {{swiftUI("Text"), {}}}}}}}});
  return {screen, {list}};
}

std::shared_ptr<sui::NavigationStack>& favourites() {
  static auto* stack = new std::shared_ptr<sui::NavigationStack>();
  return *stack;
}

void push(const std::string& row, bool animated = true);

sui::Content contactDetail(const Any& id) {
  int64_t raw = sw::asInt(sw::childrenAt(id, 0).empty() ? Any() : sw::childrenAt(id, 0)[0].value).value_or(0);
  const std::vector<Contact>& people = contacts();
  std::string name = raw >= 1 && size_t(raw) <= people.size() ? people[size_t(raw - 1)].name : "Unknown";
  std::vector<sui::Row> rows = {{name, "favourites.detail.name", nullptr, std::nullopt}};
  if (size_t(raw) <= people.size() && raw >= 1)
    rows.push_back({people[size_t(raw - 1)].phone, "favourites.detail.phone", nullptr, std::nullopt});
  return {sui::opaqueAnyView(), listTree(view("ContactDetail"), rows.size()), rows};
}

// The three contacts that came last, the latest first.
sui::Content shelfView(const Any&) {
  std::vector<const Contact*> latest;
  for (const Contact& c : contacts()) latest.push_back(&c);
  size_t n = std::min<size_t>(latest.size(), 3);
  std::partial_sort(latest.begin(), latest.begin() + long(n), latest.end(),
                    [](const Contact* a, const Contact* b) { return a->added > b->added; });
  std::vector<sui::Row> rows;
  for (size_t i = 0; i < n; ++i)
    rows.push_back({latest[i]->name, "favourites.recent." + std::to_string(i), nullptr, std::nullopt});
  return {sui::opaqueAnyView(), listTree(view("ShelfView"), rows.size()), rows};
}

// Reached only through its view graph: the root is an erased wrapper.
sui::Content pinnedNotes() {
  std::vector<sui::Row> rows = {{"Call the plumber", "favourites.note.0", nullptr, std::nullopt},
                                {"Send the slides", "favourites.note.1", nullptr, std::nullopt}};
  return {sui::opaqueAnyView(), {swiftUI("VStack"), {listTree(view("PinnedNotes"), rows.size())}}, rows};
}

Any contactValue(int64_t raw) { return sw::structValue(contactID(), {{"raw", sw::integer(raw)}}); }

void push(const std::string& row, bool animated) {
  std::shared_ptr<sui::NavigationStack> s = favourites();
  if (!s) return;
  if (row == "contact")
    s->push(contactValue(1), animated);
  else if (row == "grace")
    s->push(contactValue(2), animated);
  else if (row == "recent")
    s->push(sw::anyHashable(sw::enumCase(shelf(), "recent")), animated);
  else if (row == "pinned")
    s->pushView(pinnedNotes(), animated);
}

sui::Content rootContent() {
  std::vector<sui::Row> rows = {
      {"Ada Lovelace", "favourites.row.contact", [] { push("contact"); }, std::nullopt},
      {"Grace Hopper", "favourites.row.grace", [] { push("grace"); }, std::nullopt},
      {"Recently added", "favourites.row.recent", [] { push("recent"); }, std::nullopt},
      {"Pinned notes", "favourites.row.pinned", [] { push("pinned"); }, std::nullopt},
      {"Project website", "favourites.row.website", nullptr, std::string("https://example.org/quobel")},
  };
  Type list = view("FavouritesList");
  Type padding = swiftUI("_PaddingLayout");
  Any root = sw::structValue(swiftUI("ModifiedContent", {list, padding}),
                             {{"content", sw::structValue(list, {{"count", sw::integer(int64_t(rows.size()))}})},
                              {"modifier", sw::structValue(padding, {})}});
  return {root, listTree(list, rows.size()), rows, {favouritesCard()}};
}

// Pushes the screens SAMPLE_FAVOURITES lists once the first screen shows.
void openRequested(const Id& nav) {
  std::optional<std::string> wanted = sim::environment("SAMPLE_FAVOURITES");
  if (!wanted || wanted->empty()) return;
  sim::WeakId weak = nav;
  std::string list = *wanted;
  sim::postAfter(0, [weak, list] {
    Id n = weak.lock();
    if (!n) return;
    call(obj(n, "tabBarController"), "setSelectedViewController:", {n});
    std::stringstream rows(list);
    for (std::string row; std::getline(rows, row, ',');) push(row, false);
  });
}

}  // namespace

Id favouritesTab() {
  // The app's own types live in its executable inside the bundle.
  Id bundle = obj(classNamed("NSBundle"), "mainBundle");
  sw::setModuleImage(kModule, call(bundle, "bundlePath").asString() + "/" + sim::executableName());
  auto stack = sui::NavigationStack::make(rootContent(), 1);
  stack->destination(contactID(), view("ContactDetail"), contactDetail, true);
  stack->destination(shelf(), view("ShelfView"), shelfView, false);
  favourites() = stack;
  Id nav = stack->controller();
  Id item = obj(sim::makeObject("UITabBarItem"), "initWithTitle:image:tag:", {"Favourites", Value(), int64_t(3)});
  call(item, "setAccessibilityIdentifier:", {"tab.favourites"});
  call(nav, "setTabBarItem:", {item});
  openRequested(nav);
  return nav;
}

}  // namespace sample
