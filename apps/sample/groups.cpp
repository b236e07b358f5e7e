// The contact groups, reached from Settings: a list a person reorders by
// dragging a row's reorder control.
#include "sample.h"

namespace sample {

// The one copy of the list, returned by reference so that a reorder changes what the table reads
// next. It lasts as long as the process: a new launch starts from this order again.
std::vector<std::string>& groups() {
  static std::vector<std::string> g = {"Family", "Friends", "Work", "Book club", "Neighbours"};
  return g;
}

void registerGroups() {
  sim::Class* list = sim::registerClass("SampleApp.GroupsViewController", "UIViewController");
  list->addProtocol("UITableViewDataSource");
  method(list, "loadView", "v@:", [](const Id& self, const Args&) -> Value {
    Id root = rootView("systemBackgroundColor");
    Id table = obj(sim::makeObject("UITableView"), "initWithFrame:style:", {call(root, "bounds"), int64_t(0)});
    call(table, "setAccessibilityIdentifier:", {"groups.list"});
    // The dequeue in cellForRowAtIndexPath relies on this registration, so both must use the
    // identifier "group".
    call(table, "registerClass:forCellReuseIdentifier:", {classNamed("UITableViewCell"), "group"});
    sim::ui::add(root, table);
    setState(self, "table", table);
    call(self, "setView:", {root});
    return {};
  });
  method(list, "viewDidLoad", "v@:", [](const Id& self, const Args&) -> Value {
    super(self, "SampleApp.GroupsViewController", "viewDidLoad");
    call(self, "setTitle:", {text("groups.title")});
    Id table = state(self, "table").asObject();
    call(table, "setDataSource:", {self});
    // Reorder controls show only while a table is editing, so this one is put in that mode at once
    // and stays there.
    call(table, "setEditing:animated:", {true, false});
    return {};
  });
  method(list, "viewDidLayoutSubviews", "v@:", [](const Id& self, const Args&) -> Value {
    call(state(self, "table").asObject(), "setFrame:", {call(obj(self, "view"), "bounds")});
    return {};
  });
  method(list, "tableView:numberOfRowsInSection:", "q@:@q", [](const Id&, const Args&) -> Value { return int64_t(groups().size()); });
  method(list, "tableView:cellForRowAtIndexPath:", "@@:@@", [](const Id&, const Args& a) -> Value {
    Id cell = obj(a.at(0).asObject(), "dequeueReusableCellWithIdentifier:forIndexPath:", {"group", a.at(1)});
    size_t row = size_t(call(a.at(1).asObject(), "row").asInt());
    // A row past the end of the list gets an empty name instead of reading outside the vector.
    call(obj(cell, "textLabel"), "setText:", {row < groups().size() ? groups()[row] : std::string()});
    // Asking for the control is not enough by itself: UIKit also needs the data source to
    // implement tableView:moveRowAtIndexPath:toIndexPath:, as below.
    call(cell, "setShowsReorderControl:", {true});
    // The name and the reorder control are read one by one.
    call(cell, "setIsAccessibilityElement:", {false});
    return cell;
  });
  // The table has already moved the row on screen, and this brings the stored order in line with
  // it. The arguments after the table are the old and the new index path.
  method(list, "tableView:moveRowAtIndexPath:toIndexPath:", "v@:@@@", [](const Id&, const Args& a) -> Value {
    size_t from = size_t(call(a.at(1).asObject(), "row").asInt()), to = size_t(call(a.at(2).asObject(), "row").asInt());
    auto& g = groups();
    if (from >= g.size() || to >= g.size()) return {};
    std::string moved = g[from];
    // The destination counts positions with the moved row taken out, so erasing comes before
    // inserting. Moving "Family" from 0 to 2 first leaves Friends, Work, Book club, Neighbours,
    // then gives Friends, Work, Family, Book club, Neighbours. A move to the last row inserts at
    // the end.
    g.erase(g.begin() + long(from));
    g.insert(g.begin() + long(to), moved);
    return {};
  });
}

void addGroupsButton(const Id& settings) {
  // The settings screen owns its navigation item, which owns the button and its action. A strong
  // reference in the action would close that circle and keep the screen alive for good.
  sim::WeakId weak = settings;
  Id item = obj(sim::makeObject("UIBarButtonItem"), "initWithPrimaryAction:", {action([weak] {
                  Id me = weak.lock();
                  if (me) call(obj(me, "navigationController"), "pushViewController:animated:",
                               {sim::ui::create("SampleApp.GroupsViewController"), true});
                })});
  call(item, "setTitle:", {text("groups.title")});
  call(item, "setAccessibilityIdentifier:", {"settings.groups"});
  call(obj(settings, "navigationItem"), "setRightBarButtonItem:", {item});
}

}  // namespace sample
