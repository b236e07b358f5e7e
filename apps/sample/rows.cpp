// What a contact row offers beside a tap: a long press opens its menu (an
// action sheet with Call, Share and Cancel), and the row's name carries the
// custom actions Call and Delete for assistive technologies.
#include "sample.h"

namespace sample {

namespace {

// Follows the chain of presented controllers from the window's root to its end, since UIKit won't
// present from a controller that is already presenting. Null while the view is in no window.
Id presenterFor(const Id& view) {
  Id window = view ? obj(view, "window") : nullptr;
  Id top = window ? obj(window, "rootViewController") : nullptr;
  while (top && obj(top, "presentedViewController")) top = obj(top, "presentedViewController");
  return top;
}

// Looks up the index showContactRow stored on the cell. It may have gone stale, so it is checked:
// with 200 contacts, 200 gives null. The pointer holds only until contacts() next changes.
const Contact* contactAt(const Id& cell) {
  int64_t i = state(cell, "row").asInt();
  return i >= 0 && size_t(i) < contacts().size() ? &contacts()[size_t(i)] : nullptr;
}

void openMenu(const Id& cell) {
  const Contact* c = contactAt(cell);
  Id from = presenterFor(cell);
  if (!c || !from) return;
  std::string name = c->name;
  Id sheet = obj(classNamed("UIAlertController"), "alertControllerWithTitle:message:preferredStyle:",
                 {name, Value(), sim::kAlertStyleActionSheet});
  Id actions = classNamed("UIAlertAction");
  auto add = [&](const std::string& title, int64_t style, std::string toast) {
    // The handler runs after openMenu has returned, so it owns a copy of its finished text and
    // needs neither the contact nor the cell.
    call(sheet, "addAction:", {obj(actions, "actionWithTitle:style:handler:", {title, style, sim::Block([toast](const Args&) -> Value {
                                     showToast(toast);
                                     return {};
                                   })})});
  };
  add(text("action.call"), 0, fill(text("row.calling"), name));
  add(text("detail.share"), 0, fill(text("row.shared"), name));
  add(text("common.cancel"), sim::kActionCancel, text("row.menu.closed"));
  call(from, "presentViewController:animated:completion:", {sheet, true, Value()});
}

Id rowAction(const std::string& name, const Id& cell, std::function<void(const Id& cell)> run) {
  // A strong capture would let the action keep its cell alive.
  sim::WeakId weak = cell;
  return obj(sim::makeObject("UIAccessibilityCustomAction"), "initWithName:actionHandler:",
             {name, sim::Block([weak, run](const Args&) -> Value {
                Id c = weak.lock();
                // Checked before run, so the callbacks can dereference contactAt without a test of
                // their own.
                if (!c || !contactAt(c)) return false;
                run(c);
                return true;
              })});
}

}  // namespace

// Each call adds another recognizer, so call it once per cell; showContactRow can be repeated.
void decorateContactRow(const Id& cell) {
  sim::Class* menus = sim::classNamed("SampleApp.RowMenuTarget");
  if (!menus) {
    menus = sim::registerClass("SampleApp.RowMenuTarget", "NSObject");
    method(menus, "pressed:", "v@:@", [](const Id&, const Args& a) -> Value {
      Id g = a.empty() ? nullptr : a[0].asObject();
      // State 1 is "began". A long press also reports moves and its end, which must not open
      // further menus.
      if (g && call(g, "state").asInt() == 1) openMenu(obj(g, "view"));
      return {};
    });
  }
  // Recognizers don't retain their target, so the static keeps it alive.
  static Id target = sim::makeObject("SampleApp.RowMenuTarget");
  call(cell, "addGestureRecognizer:", {obj(sim::makeObject("UILongPressGestureRecognizer"), "initWithTarget:action:", {target, "pressed:"})});
}

void showContactRow(const Id& cell, const Id& nameLabel, int64_t index) {
  setState(cell, "row", index);
  Id call_ = rowAction(text("action.call"), cell, [](const Id& c) { showToast(fill(text("row.calling"), contactAt(c)->name)); });
  Id remove = rowAction(text("row.delete"), cell, [](const Id& c) {
    int64_t i = state(c, "row").asInt();
    // Copied before the erase, which moves the next contact into this place: after deleting 3,
    // index 3 holds the former 4.
    std::string name = contactAt(c)->name;
    contacts().erase(contacts().begin() + long(i));
    contactsChanged();
    showToast(fill(text("row.deleted"), name));
  });
  // Replaces the label's previous actions, so they don't pile up.
  call(nameLabel, "setAccessibilityCustomActions:", {Value(sim::List{call_, remove})});
}

}  // namespace sample
