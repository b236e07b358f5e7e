// Reordering a table's rows: while the table is editing, a cell that shows
// its reorder control carries one (when the data source can move rows); a
// drag of the control to another row's place moves the row, as the table
// reports to its data source.
#include "internal.h"

namespace sim::ui {

namespace {

constexpr int64_t kGestureEnded = 3;
constexpr double kControlWidth = 44;
// The addresses serve as keys, not the contents, so three zero chars still name three separate
// associated values.
const char kEditingKey = 0, kShowsKey = 0, kControlKey = 0;

bool editing(const Id& table) { return table->associated(&kEditingKey).asBool(); }

}  // namespace

// Can run repeatedly for one cell: an existing control is kept and gets a new label and frame, so
// no second one is stacked on it.
void updateReorderControl(const Id& table, const Id& cell) {
  Id ds = send(table, "dataSource").asObject();
  bool want = editing(table) && cell->associated(&kShowsKey).asBool() && ds &&
              respondsTo(ds, "tableView:moveRowAtIndexPath:toIndexPath:");
  if (want && respondsTo(ds, "tableView:canMoveRowAtIndexPath:")) {
    Id path = send(table, "indexPathForCell:", {cell}).asObject();
    // A cell the table can't place gets no control.
    want = path && send(ds, "tableView:canMoveRowAtIndexPath:", {table, path}).asBool();
  }
  Id control = cell->associated(&kControlKey).asObject();
  Rect b = boundsOf(cell);
  if (!want) {
    if (control) removeFromSuperview(control);
    // Dropping the association means a later call builds a fresh control with its own pan
    // recognizer.
    cell->setAssociated(&kControlKey, Value());
    return;
  }
  if (!control) {
    control = createView("UITableViewCellReorderControl", Rect{});
    Id pan = send(create("UIPanGestureRecognizer"), "initWithTarget:action:", {control, "_drag:"}).asObject();
    send(control, "addGestureRecognizer:", {pan});
    send(control, "setIsAccessibilityElement:", {true});
    cell->setAssociated(&kControlKey, control);
  }
  Id text = send(cell, "textLabel").asObject();
  send(control, "setAccessibilityLabel:", {"Reorder " + (text ? send(text, "text").asString() : std::string())});
  // A full-height strip at the right edge: in a cell 320 wide it starts at x = 276.
  setFrameOf(control, rectMake(b.size.width - kControlWidth, 0, kControlWidth, b.size.height));
  if (superviewOf(control) != cell) addSubview(cell, control);
}

void registerReorder() {
  Class* table = cls("UITableView");
  auto setEditing = [](const Id& self, const Args& a) -> Value {
    self->setAssociated(&kEditingKey, arg(a, 0).asBool());
    // Covers the cells on screen now; rows that scroll in later get their control from tileList.
    for (const Id& cell : send(self, "visibleCells").asObjects()) updateReorderControl(self, cell);
    return {};
  };
  def(table, "setEditing:animated:", "v@:BB", setEditing);
  def(table, "setEditing:", "v@:B", setEditing);
  def(table, "isEditing", "B@:", [](const Id& self, const Args&) -> Value { return editing(self); });
  Class* cell = cls("UITableViewCell");
  def(cell, "showsReorderControl", "B@:", [](const Id& self, const Args&) -> Value { return self->associated(&kShowsKey).asBool(); });
  // Stores the flag alone; the control follows when updateReorderControl next runs for the cell.
  def(cell, "setShowsReorderControl:", "v@:B", [](const Id& self, const Args& a) -> Value {
    self->setAssociated(&kShowsKey, arg(a, 0).asBool());
    return {};
  });
  Class* control = registerClass("UITableViewCellReorderControl", "UIControl");
  def(control, "_drag:", "v@:@", [](const Id& self, const Args& a) -> Value {
    Id g = arg(a, 0).asObject();
    // Earlier states of the drag change nothing, so the row moves once, on release.
    if (send(g, "state").asInt() != kGestureEnded) return {};
    Id c = superviewOf(self);  // the cell
    Id t;
    // Climbs the superviews, so the table needn't be the cell's direct parent.
    for (Id v = c ? superviewOf(c) : nullptr; v && !t; v = superviewOf(v))
      if (isKindOf(v, "UITableView")) t = v;
    if (!t) return {};
    Id from = send(t, "indexPathForCell:", {c}).asObject();
    Id to = send(t, "indexPathForRowAtPoint:", {send(g, "locationInView:", {t})}).asObject();
    // A drop on the row itself or outside the rows ends here, without telling the data source.
    if (!from || !to || (send(from, "row").asInt() == send(to, "row").asInt() &&
                         send(from, "section").asInt() == send(to, "section").asInt()))
      return {};
    // The data source must reorder its data before the reload, which asks it for the rows again;
    // the other way round the table would show the old order.
    send(send(t, "dataSource").asObject(), "tableView:moveRowAtIndexPath:toIndexPath:", {t, from, to});
    send(t, "reloadData");
    return {};
  });
}

}  // namespace sim::ui
