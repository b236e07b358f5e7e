// The contact list (a table of reused cells, 200 contacts at start, each
// row with a favourite heart that takes its own taps), a contact's detail
// screen with its accessibility card, the share sheet and the delete alert.
#include <algorithm>
#include <cctype>
#include <set>
#include <utility>

#include "sample.h"

namespace sample {

namespace {

using sim::Rect;
using sim::rectMake;

// The frame starts empty; the owner's layout code sets it later.
Id label(const std::string& t, double size, bool bold = false) {
  Id l = sim::ui::createView("UILabel", Rect{});
  call(l, "setText:", {t});
  call(l, "setFont:", {font(size, bold)});
  return l;
}

// The handler lives as long as the button's action, so a handler that needs its controller should
// capture it weakly, as the detail screen does.
Id button(const std::string& title, const char* ident, std::function<void()> onTap) {
  Id b = sim::ui::button(title, Rect{});
  call(b, "setAccessibilityIdentifier:", {ident});
  call(b, "addAction:forControlEvents:", {action(std::move(onTap)), sim::kEventTouchUpInside});
  return b;
}

// The stored index is a position in contacts(), not a table row. Returns null when it is out of
// range. The pointer goes into the container itself, so use it at once and do not keep it across a
// deletion.
const Contact* contactOf(const Id& vc) {
  int64_t i = state(vc, "index").asInt();
  auto& all = contacts();
  return i >= 0 && size_t(i) < all.size() ? &all[size_t(i)] : nullptr;
}

// A custom accessibility action whose handler shows what it would do.
Id customAction(const std::string& name, const std::string& what) {
  // The handler takes its text by value, since it runs long after this call returns. Returning
  // true reports the action as handled.
  Id a = sim::makeObject("UIAccessibilityCustomAction");
  return obj(a, "initWithName:actionHandler:", {name, sim::Block([what](const Args&) -> Value {
               showToast(what);
               return true;
             })});
}

// A nil value is left unset rather than stored. No frame is given here: the card's layoutSubviews
// sets it, so an element has no place on screen until the card is laid out.
Id element(const Id& container, const std::string& labelText, const Value& value, uint64_t traits) {
  Id e = obj(sim::makeObject("UIAccessibilityElement"), "initWithAccessibilityContainer:", {container});
  call(e, "setAccessibilityLabel:", {labelText});
  if (!value.isNil()) call(e, "setAccessibilityValue:", {value});
  call(e, "setAccessibilityTraits:", {traits});
  return e;
}

// The list's order: the last name, then the names before it, ignoring case.
std::pair<std::string, std::string> orderOf(const std::string& name) {
  std::string f = name;
  for (char& c : f) c = char(std::tolower(static_cast<unsigned char>(c)));
  size_t last = f.find_last_of(' ');
  if (last == std::string::npos) return {f, ""};
  return {f.substr(last + 1), f.substr(0, last)};
}

// The contact lists loaded, held weakly; each is told when the contacts change.
std::vector<sim::WeakId>& lists() {
  static auto* l = new std::vector<sim::WeakId>();
  return *l;
}

void showCount(const Id& list) {
  call(state(list, "count").asObject(), "setText:", {plural("contacts.count", int64_t(contacts().size()))});
}

// Favourites by contact name, so that they survive reuse and deletion.
std::set<std::string>& favourites() {
  // Lives as long as the process and is keyed by name alone, so two contacts with the same name
  // share one favourite.
  static std::set<std::string> f;
  return f;
}

// Image, value and selected trait change together here, so what is drawn and what accessibility
// reports stay in step. Both the tap handler and the cell's showContact: go through this.
void showHeart(const Id& heart, bool on) {
  call(heart, "setImage:", {obj(classNamed("UIImage"), "systemImageNamed:", {on ? "heart.fill" : "heart"})});
  call(heart, "setAccessibilityValue:", {on ? "1" : "0"});
  call(heart, "setAccessibilityTraits:", {sim::kTraitButton | (on ? sim::kTraitSelected : 0)});
}

// Each cell keeps its name label, phone label and heart as state on itself, and showContact: fills
// them for whichever contact the cell is showing. The heart in turn carries the contact's name,
// which is how the shared tap target knows whom to mark.
void registerCell() {
  // The heart is an image with a tap recognizer of its own, not a control:
  // tapping it marks the contact and leaves the row unselected.
  sim::Class* hearts = sim::registerClass("SampleApp.HeartTarget", "NSObject");
  method(hearts, "toggle:", "v@:@", [](const Id&, const Args& a) -> Value {
    // The recognizer passes itself as the argument, and its view is the heart that was tapped. A
    // heart that has not been given a contact yet has an empty name, and the tap then does
    // nothing.
    Id heart = a.empty() ? nullptr : obj(a[0].asObject(), "view");
    std::string name = heart ? state(heart, "contact").asString() : "";
    if (name.empty()) return {};
    // This is the new state, not the current one: a name missing from the set is about to be
    // added.
    bool on = !favourites().count(name);
    if (on)
      favourites().insert(name);
    else
      favourites().erase(name);
    showHeart(heart, on);
    showToast(fill(text(on ? "contacts.favourite.on" : "contacts.favourite.off"), name));
    return {};
  });
  sim::Class* cell = sim::registerClass("SampleApp.ContactCell", "UITableViewCell");
  method(cell, "initWithStyle:reuseIdentifier:", "@@:q@", [](const Id& self, const Args& a) -> Value {
    super(self, "SampleApp.ContactCell", "initWithStyle:reuseIdentifier:", a);
    Id content = obj(self, "contentView");
    Id name = label("", 17), phone = label("", 13);
    call(phone, "setTextColor:", {color("secondaryLabelColor")});
    sim::ui::add(content, name);
    sim::ui::add(content, phone);
    setState(self, "name", name);
    setState(self, "phone", phone);
    // One target serves the hearts of all cells; it holds no data of its own. It is static because
    // a UIKit gesture recognizer does not retain its target, so a local one could be gone by the
    // first tap.
    static Id target = sim::makeObject("SampleApp.HeartTarget");
    Id heart = sim::ui::createView("UIImageView", Rect{});
    // A UIImageView ignores touches by default, and without this the tap would fall through to the
    // row and select it.
    call(heart, "setUserInteractionEnabled:", {true});
    call(heart, "setIsAccessibilityElement:", {true});
    call(heart, "setAccessibilityLabel:", {text("contacts.favourite")});
    call(heart, "addGestureRecognizer:", {obj(sim::makeObject("UITapGestureRecognizer"), "initWithTarget:action:", {target, "toggle:"})});
    sim::ui::add(content, heart);
    setState(self, "heart", heart);
    // The row's texts and its heart are read one by one.
    call(self, "setIsAccessibilityElement:", {false});
    call(self, "setAccessoryType:", {int64_t(1)});
    decorateContactRow(self);
    return self;
  });
  method(cell, "layoutSubviews", "v@:", [](const Id& self, const Args&) -> Value {
    super(self, "SampleApp.ContactCell", "layoutSubviews");
    // For a cell 390 wide, w is 342: the labels run from 16 to 314 and the heart from 322 to 354,
    // so they never overlap, and 36 points remain on the right for the accessory.
    double w = call(self, "bounds").asRect().size.width - 48;
    call(state(self, "name").asObject(), "setFrame:", {rectMake(16, 10, w - 44, 22)});
    call(state(self, "phone").asObject(), "setFrame:", {rectMake(16, 33, w - 44, 17)});
    call(state(self, "heart").asObject(), "setFrame:", {rectMake(w - 20, 14, 32, 32)});
    return {};
  });
  // Only the texts are cleared. The heart keeps its former contact and image until showContact:
  // rewrites them, so a reused cell must go through showContact: before it is shown for another
  // contact.
  method(cell, "prepareForReuse", "v@:", [](const Id& self, const Args&) -> Value {
    super(self, "SampleApp.ContactCell", "prepareForReuse");
    call(state(self, "name").asObject(), "setText:", {Value()});
    call(state(self, "phone").asObject(), "setText:", {Value()});
    return {};
  });
  method(cell, "showContact:", "v@:q", [](const Id& self, const Args& a) -> Value {
    // The argument is an index into contacts(), which a filtered list must map its rows to first;
    // at() throws when it is out of range.
    const Contact& c = contacts().at(size_t(a.at(0).asInt()));
    call(state(self, "name").asObject(), "setText:", {c.name});
    call(state(self, "phone").asObject(), "setText:", {c.phone});
    Id heart = state(self, "heart").asObject();
    // The tap handler reads this name, so it has to change with every reuse, or a tap would mark
    // the contact shown before.
    setState(heart, "contact", c.name);
    // The identifier follows the index, so it shifts after a deletion: when contact 4 is removed,
    // the former 5 becomes contacts.favourite.4.
    call(heart, "setAccessibilityIdentifier:", {"contacts.favourite." + std::to_string(a.at(0).asInt())});
    showHeart(heart, favourites().count(c.name) > 0);
    showContactRow(self, state(self, "name").asObject(), a.at(0).asInt());
    return {};
  });
}

void registerList() {
  sim::Class* list = sim::registerClass("SampleApp.ContactsViewController", "UIViewController");
  list->addProtocol("UITableViewDataSource");
  list->addProtocol("UITableViewDelegate");
  method(list, "loadView", "v@:", [](const Id& self, const Args&) -> Value {
    Id root = rootView("systemBackgroundColor");
    Id table = obj(sim::makeObject("UITableView"), "initWithFrame:style:", {call(root, "bounds"), int64_t(0)});
    call(table, "setAccessibilityIdentifier:", {"contacts.list"});
    sim::ui::add(root, table);
    addContactSearch(self, root);
    addFloatingButton(self, root);
    setState(self, "table", table);
    call(self, "setView:", {root});
    return {};
  });
  method(list, "viewDidLoad", "v@:", [](const Id& self, const Args&) -> Value {
    super(self, "SampleApp.ContactsViewController", "viewDidLoad");
    call(self, "setTitle:", {text("contacts.title")});
    Id table = state(self, "table").asObject();
    call(table, "registerClass:forCellReuseIdentifier:", {classNamed("SampleApp.ContactCell"), "contact"});
    call(table, "setRowHeight:", {60.0});
    Id header = sim::ui::createView("UIView", rectMake(0, 0, 390, 36));
    Id count = label("", 13);
    call(count, "setTextColor:", {color("secondaryLabelColor")});
    call(count, "setFrame:", {rectMake(16, 10, 358, 18)});
    sim::ui::add(header, count);
    setState(self, "count", count);
    call(table, "setTableHeaderView:", {header});
    call(table, "setDataSource:", {self});
    call(table, "setDelegate:", {self});
    showCount(self);
    lists().push_back(self);
    return {};
  });
  method(list, "viewDidLayoutSubviews", "v@:", [](const Id& self, const Args&) -> Value {
    call(state(self, "table").asObject(), "setFrame:", {layoutContactSearch(self)});
    return {};
  });
  method(list, "tableView:numberOfRowsInSection:", "q@:@q", [](const Id& self, const Args&) -> Value {
    return int64_t(shownContacts(self).size());
  });
  method(list, "tableView:cellForRowAtIndexPath:", "@@:@@", [](const Id& self, const Args& a) -> Value {
    Id cell = obj(a.at(0).asObject(), "dequeueReusableCellWithIdentifier:forIndexPath:", {"contact", a.at(1)});
    const std::vector<int64_t>& shown = shownContacts(self);
    size_t row = size_t(call(a.at(1).asObject(), "row").asInt());
    if (row < shown.size()) call(cell, "showContact:", {shown[row]});
    return cell;
  });
  method(list, "tableView:didSelectRowAtIndexPath:", "v@:@@", [](const Id& self, const Args& a) -> Value {
    call(a.at(0).asObject(), "deselectRowAtIndexPath:animated:", {a.at(1), true});
    Id detail = sim::ui::create("SampleApp.ContactDetailViewController");
    const std::vector<int64_t>& shown = shownContacts(self);
    size_t row = size_t(call(a.at(1).asObject(), "row").asInt());
    setState(detail, "index", row < shown.size() ? shown[row] : int64_t(-1));
    call(obj(self, "navigationController"), "pushViewController:animated:", {detail, true});
    return {};
  });
}

// The card draws three labels but exposes three separate accessibility elements in their place.
// The two sets are built together in showContact: and placed together in layoutSubviews.
void registerCard() {
  sim::Class* card = sim::registerClass("SampleApp.ContactCardView", "UIView");
  method(card, "showContact:", "v@:q", [](const Id& self, const Args& a) -> Value {
    const Contact& c = contacts().at(size_t(a.at(0).asInt()));
    // The labels are created here, not in an initializer, so a card takes one showContact: call;
    // the detail screen makes it from viewDidLoad.
    for (const char* k : {"nameLabel", "phoneLabel", "emailLabel"}) {
      // The first letter tells the name label from the others: it gets 22 points bold, phone and
      // email 17 regular.
      Id l = label("", k[0] == 'n' ? 22 : 17, k[0] == 'n');
      sim::ui::add(self, l);
      setState(self, k, l);
    }
    call(state(self, "nameLabel").asObject(), "setText:", {c.name});
    call(state(self, "phoneLabel").asObject(), "setText:", {text("detail.phone") + "  " + c.phone});
    call(state(self, "emailLabel").asObject(), "setText:", {text("detail.email") + "  " + c.email});
    // The card speaks as three elements, two of them with actions.
    Id name = element(self, c.name, Value(), sim::kTraitStaticText | sim::kTraitHeader);
    Id phone = element(self, text("detail.phone"), c.phone, sim::kTraitStaticText);
    call(phone, "setAccessibilityCustomActions:",
         {Value(sim::List{customAction(text("action.call"), c.phone), customAction(text("action.message"), c.phone)})});
    Id email = element(self, text("detail.email"), c.email, sim::kTraitStaticText);
    call(email, "setAccessibilityCustomActions:", {Value(sim::List{customAction(text("action.mail"), c.email)})});
    // This order is the reading order, and layoutSubviews relies on it to pair each element with
    // its label by position.
    call(self, "setAccessibilityElements:", {Value(sim::List{name, phone, email})});
    return {};
  });
  method(card, "layoutSubviews", "v@:", [](const Id& self, const Args&) -> Value {
    double w = call(self, "bounds").asRect().size.width - 32;
    const char* keys[] = {"nameLabel", "phoneLabel", "emailLabel"};
    // The last label ends at 92 + 22 = 114, which fits the height of 130 that the detail screen
    // gives the card. A new line here needs that height raised too.
    Rect frames[] = {rectMake(16, 16, w, 28), rectMake(16, 60, w, 22), rectMake(16, 92, w, 22)};
    Value held = call(self, "accessibilityElements");
    const sim::List& elements = held.asList();
    for (size_t i = 0; i < 3; i++) {
      call(state(self, keys[i]).asObject(), "setFrame:", {frames[i]});
      // Frames in container space move with the card, so an element stays over its label without
      // being placed again when the card itself moves or scrolls.
      if (i < elements.size()) call(elements[i].asObject(), "setAccessibilityFrameInContainerSpace:", {frames[i]});
    }
    return {};
  });
}

void registerDetail() {
  sim::Class* detail = sim::registerClass("SampleApp.ContactDetailViewController", "UIViewController");
  method(detail, "loadView", "v@:", [](const Id& self, const Args&) -> Value {
    Id root = rootView("systemBackgroundColor");
    Id card = sim::ui::createView("SampleApp.ContactCardView", Rect{});
    call(card, "setBackgroundColor:", {color("secondarySystemBackgroundColor")});
    call(obj(card, "layer"), "setCornerRadius:", {12.0});
    sim::ui::add(root, card);
    sim::WeakId weak = self;
    Id share = button(text("detail.share"), "detail.share", [weak] {
      if (Id me = weak.lock()) call(me, "share:", {Value()});
    });
    Id remove = button(text("detail.delete"), "detail.delete", [weak] {
      if (Id me = weak.lock()) call(me, "confirmDelete:", {Value()});
    });
    call(remove, "setTitleColor:forState:", {color("systemRedColor"), int64_t(0)});
    // Editing a contact is not offered yet: the button shows, disabled.
    Id edit = button(text("detail.edit"), "detail.edit", [] {});
    call(edit, "setEnabled:", {false});
    sim::ui::add(root, share);
    sim::ui::add(root, remove);
    sim::ui::add(root, edit);
    setState(self, "editButton", edit);
    setState(self, "card", card);
    setState(self, "shareButton", share);
    setState(self, "deleteButton", remove);
    setState(self, "designCard", makeDesignCard(state(self, "index").asInt()));
    addDetailExtras(self, root);
    call(self, "setView:", {root});
    return {};
  });
  method(detail, "viewDidLoad", "v@:", [](const Id& self, const Args&) -> Value {
    super(self, "SampleApp.ContactDetailViewController", "viewDidLoad");
    if (const Contact* c = contactOf(self)) call(self, "setTitle:", {c->name});
    call(state(self, "card").asObject(), "showContact:", {state(self, "index")});
    return {};
  });
  method(detail, "viewDidLayoutSubviews", "v@:", [](const Id& self, const Args&) -> Value {
    Id v = obj(self, "view");
    Rect b = call(v, "bounds").asRect();
    double top = call(v, "safeAreaInsets").asInsets().top + 16, w = b.size.width - 32;
    call(state(self, "card").asObject(), "setFrame:", {rectMake(16, top, w, 130)});
    call(state(self, "shareButton").asObject(), "setFrame:", {rectMake(16, top + 154, w, 50)});
    call(state(self, "deleteButton").asObject(), "setFrame:", {rectMake(16, top + 216, w, 50)});
    call(state(self, "editButton").asObject(), "setFrame:", {rectMake(16, top + 278, w, 50)});
    placeDesignCard(v, state(self, "designCard").asObject(), rectMake(16, top + 344, w, 120));
    layoutDetailExtras(self, top + 476, w);
    return {};
  });
  method(detail, "share:", "v@:@", [](const Id& self, const Args&) -> Value {
    Id sheet = sim::ui::create("SampleApp.ShareViewController");
    setState(sheet, "index", state(self, "index"));
    Id nav = obj(sim::makeObject("UINavigationController"), "initWithRootViewController:", {sheet});
    call(self, "presentViewController:animated:completion:", {nav, true, Value()});
    return {};
  });
  method(detail, "confirmDelete:", "v@:@", [](const Id& self, const Args&) -> Value {
    const Contact* c = contactOf(self);
    if (!c) return {};
    Id alert = obj(classNamed("UIAlertController"), "alertControllerWithTitle:message:preferredStyle:",
                   {fill(text("delete.title"), c->name), text("delete.message"), sim::kAlertStyleAlert});
    Id actions = classNamed("UIAlertAction");
    call(alert, "addAction:", {obj(actions, "actionWithTitle:style:handler:", {text("common.cancel"), sim::kActionCancel, Value()})});
    sim::WeakId weak = self;
    call(alert, "addAction:",
         {obj(actions, "actionWithTitle:style:handler:", {text("delete.confirm"), sim::kActionDestructive, sim::Block([weak](const Args&) -> Value {
                Id me = weak.lock();
                if (!me) return {};
                int64_t i = state(me, "index").asInt();
                auto& all = contacts();
                if (i >= 0 && size_t(i) < all.size()) all.erase(all.begin() + long(i));
                contactsChanged();
                call(obj(me, "navigationController"), "popViewControllerAnimated:", {true});
                return {};
              })})});
    call(self, "presentViewController:animated:completion:", {alert, true, Value()});
    return {};
  });
}

// Like the detail screen, the sheet takes its contact from the "index" state, set by the presenter
// before the view loads.
void registerShare() {
  sim::Class* share = sim::registerClass("SampleApp.ShareViewController", "UIViewController");
  method(share, "loadView", "v@:", [](const Id& self, const Args&) -> Value {
    Id root = rootView("systemBackgroundColor");
    Id body = label("", 17);
    // Zero means no line limit, so a long sentence wraps inside the body's frame.
    call(body, "setNumberOfLines:", {int64_t(0)});
    // The handler uses nothing of the controller, so it needs no weak reference.
    Id copy = button(text("share.copy"), "share.copy", [] { showToast(kitText("toast.copied")); });
    sim::ui::add(root, body);
    sim::ui::add(root, copy);
    setState(self, "body", body);
    setState(self, "copy", copy);
    call(self, "setView:", {root});
    return {};
  });
  method(share, "viewDidLoad", "v@:", [](const Id& self, const Args&) -> Value {
    super(self, "SampleApp.ShareViewController", "viewDidLoad");
    call(self, "setTitle:", {text("share.title")});
    // Without a contact the body stays empty; the title and the Done button are still set.
    if (const Contact* c = contactOf(self))
      call(state(self, "body").asObject(), "setText:", {fill(text("share.body"), c->name)});
    Id done = obj(sim::makeObject("UIBarButtonItem"), "initWithTitle:style:target:action:", {text("common.done"), int64_t(2), self, "done:"});
    call(done, "setAccessibilityIdentifier:", {"share.done"});
    call(obj(self, "navigationItem"), "setRightBarButtonItem:", {done});
    return {};
  });
  method(share, "viewDidLayoutSubviews", "v@:", [](const Id& self, const Args&) -> Value {
    Id v = obj(self, "view");
    Rect b = call(v, "bounds").asRect();
    // The body ends at top + 48 and the copy button starts at top + 72, leaving a gap of 24.
    double top = call(v, "safeAreaInsets").asInsets().top + 24, w = b.size.width - 40;
    call(state(self, "body").asObject(), "setFrame:", {rectMake(20, top, w, 48)});
    call(state(self, "copy").asObject(), "setFrame:", {rectMake(20, top + 72, w, 50)});
    return {};
  });
  method(share, "done:", "v@:@", [](const Id& self, const Args&) -> Value {
    // The sheet may call this on itself: UIKit passes the request on to the controller that
    // presented it.
    call(self, "dismissViewControllerAnimated:completion:", {true, Value()});
    return {};
  });
}

}  // namespace

void addContact(Contact c) {
  auto& all = contacts();
  for (const Contact& other : all) c.added = std::max(c.added, other.added + 1);
  auto at = std::upper_bound(all.begin(), all.end(), c, listedBefore);
  all.insert(at, std::move(c));
  contactsChanged();
}

bool listedBefore(const Contact& a, const Contact& b) { return orderOf(a.name) < orderOf(b.name); }

namespace {
uint64_t gContactsVersion = 0;  // main thread
}  // namespace

uint64_t contactsVersion() { return gContactsVersion; }

void contactsChanged() {
  gContactsVersion++;
  auto& shown = lists();
  std::erase_if(shown, [](const sim::WeakId& l) { return !l.lock(); });
  for (const sim::WeakId& weak : shown) {
    Id list = weak.lock();
    showCount(list);
    call(state(list, "table").asObject(), "reloadData");
  }
}

// Must run before the first of these screens is created, because they are made by class name. The
// order of the five calls does not matter, since they name each other's classes only inside method
// bodies that run later.
void registerContacts() {
  registerCell();
  registerList();
  registerCard();
  registerDetail();
  registerShare();
}

}  // namespace sample
