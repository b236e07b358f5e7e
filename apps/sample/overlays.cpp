// What a person meets drawn over other things in the sample app: the
// contact list's section header pinned over its cells, the floating "new
// contact" button over the list, the "new contact" sheet that half covers
// the screen, the keyboard-like phone keypad over the bottom of its form,
// and the toast shown when a contact was added. SAMPLE_OPEN picks the screen
// at launch, as UI tests ask apps for a starting screen: "new-contact" opens
// the sheet, "settings" the Settings tab.
#include "sample.h"
#include "sim/loop.h"
#include "sim/process.h"

namespace sample {

namespace {

using sim::Rect;
using sim::rectMake;

std::string trimmed(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\n"), e = s.find_last_not_of(" \t\n");
  return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

Id titled(const std::string& title, const char* ident, std::function<void()> onTap) {
  Id b = sim::ui::button(title, Rect{});
  if (ident) call(b, "setAccessibilityIdentifier:", {ident});
  call(b, "addAction:forControlEvents:", {action(std::move(onTap)), sim::kEventTouchUpInside});
  return b;
}

// A phone keypad in place of the keyboard: its keys speak as keyboard keys,
// as the system keyboard's do; "Done", a button of its own, puts it away.
void registerKeypad() {
  sim::Class* keypad = sim::registerClass("SampleApp.KeypadView", "UIView");
  method(keypad, "initWithFrame:", "@@:{CGRect={CGPoint=dd}{CGSize=dd}}", [](const Id& self, const Args& a) -> Value {
    super(self, "SampleApp.KeypadView", "initWithFrame:", a);
    call(self, "setBackgroundColor:", {color("secondarySystemBackgroundColor")});
    const char* keys[] = {"1", "2", "3", "4", "5", "6", "7", "8", "9", "+", "0", "⌫"};
    sim::WeakId weak = self;
    for (const char* k : keys) {
      std::string key = k;
      Id b = titled(key, nullptr, [weak, key] {
        Id me = weak.lock();
        Id field = me ? state(me, "field").asObject() : nullptr;
        if (!field) return;
        std::string t = call(field, "text").asString();
        if (key == "⌫") {
          if (!t.empty()) t.pop_back();
        } else {
          t += key;
        }
        call(field, "setText:", {t});
      });
      call(b, "setAccessibilityTraits:", {sim::kTraitKeyboardKey});
      sim::ui::add(self, b);
    }
    Id done = titled(text("common.done"), "keypad.done", [weak] {
      if (Id me = weak.lock()) call(me, "setHidden:", {true});
    });
    sim::ui::add(self, done);
    return self;
  });
  // Three keys to a row in four rows, and "Done" along the top.
  method(keypad, "layoutSubviews", "v@:", [](const Id& self, const Args&) -> Value {
    double w = call(self, "bounds").asRect().size.width;
    auto keys = call(self, "subviews").asObjects();
    double kw = (w - 16) / 3;
    for (size_t i = 0; i + 1 < keys.size(); i++)
      call(keys[i], "setFrame:", {rectMake(4 + double(i % 3) * (kw + 4), 48 + double(i / 3) * 46, kw, 42)});
    if (!keys.empty()) call(keys.back(), "setFrame:", {rectMake(w - 84, 4, 80, 40)});
    return {};
  });
}

// The sheet of a new contact: a name and a phone number, the keypad over the
// bottom of the form while the number is typed, and the save button below.
void registerNewContact() {
  sim::Class* sheet = sim::registerClass("SampleApp.NewContactViewController", "UIViewController");
  method(sheet, "loadView", "v@:", [](const Id& self, const Args&) -> Value {
    Id root = rootView("systemBackgroundColor");
    Id title = sim::ui::createView("UILabel", Rect{});
    call(title, "setText:", {text("new.title")});
    call(title, "setFont:", {font(20, true)});
    call(title, "setAccessibilityTraits:", {sim::kTraitStaticText | sim::kTraitHeader});
    Id name = sim::ui::createView("UITextField", Rect{});
    call(name, "setPlaceholder:", {text("new.name.placeholder")});
    call(name, "setAccessibilityIdentifier:", {"new.name"});
    Id phone = sim::ui::createView("UITextField", Rect{});
    call(phone, "setPlaceholder:", {text("new.phone.placeholder")});
    call(phone, "setAccessibilityIdentifier:", {"new.phone"});
    call(phone, "setKeyboardType:", {int64_t(5)});
    // The keypad below is the phone field's keyboard: the system's stays down.
    call(phone, "setInputView:", {sim::ui::createView("UIView", Rect{})});
    sim::WeakId weak = self;
    Id save = titled(text("new.save"), "new.save", [weak] {
      Id me = weak.lock();
      if (!me) return;
      std::string who = trimmed(call(state(me, "name").asObject(), "text").asString());
      if (who.empty()) who = text("new.title");
      addContact(Contact{who, trimmed(call(state(me, "phone").asObject(), "text").asString()), ""});
      call(me, "dismissViewControllerAnimated:completion:", {true, Value()});
      showToast(fill(text("new.added"), who));
    });
    Id cancel = titled(text("common.cancel"), "new.cancel", [weak] {
      if (Id me = weak.lock()) call(me, "dismissViewControllerAnimated:completion:", {true, Value()});
    });
    Id keypad = sim::ui::createView("SampleApp.KeypadView", Rect{});
    setState(keypad, "field", phone);
    const char* keys[] = {"title", "name", "phone", "save", "keypad", "cancel"};
    Id views[] = {title, name, phone, save, keypad, cancel};
    for (size_t i = 0; i < 6; i++) {
      sim::ui::add(root, views[i]);
      setState(self, keys[i], views[i]);
    }
    call(self, "setView:", {root});
    return {};
  });
  // Typed text is not thrown away by a swipe down: Cancel discards it.
  method(sheet, "presentationControllerShouldDismiss:", "B@:@", [](const Id& self, const Args&) -> Value {
    return call(state(self, "name").asObject(), "text").asString().empty() &&
           call(state(self, "phone").asObject(), "text").asString().empty();
  });
  method(sheet, "presentationControllerDidAttemptToDismiss:", "v@:@", [](const Id&, const Args&) -> Value {
    showToast(text("new.unsaved"));
    return {};
  });
  method(sheet, "viewDidAppear:", "v@:B", [](const Id& self, const Args& a) -> Value {
    super(self, "SampleApp.NewContactViewController", "viewDidAppear:", a);
    call(state(self, "phone").asObject(), "becomeFirstResponder");
    return {};
  });
  method(sheet, "viewDidLayoutSubviews", "v@:", [](const Id& self, const Args&) -> Value {
    Rect b = call(obj(self, "view"), "bounds").asRect();
    double w = b.size.width, bottom = call(obj(self, "view"), "safeAreaInsets").asInsets().bottom;
    auto at = [&](const char* key, Rect r) { call(state(self, key).asObject(), "setFrame:", {r}); };
    at("title", rectMake(20, 20, w - 140, 28));
    at("cancel", rectMake(w - 110, 16, 90, 36));
    at("name", rectMake(20, 64, w - 40, 40));
    at("phone", rectMake(20, 114, w - 40, 40));
    at("save", rectMake(20, b.size.height - bottom - 60, w - 40, 50));
    at("keypad", rectMake(0, b.size.height - 236, w, 236));
    return {};
  });
}

}  // namespace

Id presentNewContact(const Id& from) {
  Id sheet = sim::ui::create("SampleApp.NewContactViewController");
  call(sheet, "setModalPresentationStyle:", {sim::kModalPageSheet});
  Id presentation = obj(sheet, "sheetPresentationController");
  call(presentation, "setDetents:", {sim::List{call(classNamed("UISheetPresentationController"), "_mediumDetentIdentifier")}});
  call(presentation, "setDelegate:", {sheet});
  call(from, "presentViewController:animated:completion:", {sheet, true, Value()});
  return sheet;
}

void addFloatingButton(const Id& controller, const Id& root) {
  sim::WeakId weak = controller;
  Id add = titled("+", "contacts.add", [weak] {
    if (Id me = weak.lock()) presentNewContact(me);
  });
  call(add, "setAccessibilityLabel:", {text("contacts.add")});
  call(add, "setBackgroundColor:", {color("systemBlueColor")});
  call(obj(add, "layer"), "setCornerRadius:", {28.0});
  // Bottom right, above the tab bar; the list runs on under it.
  Rect b = call(root, "bounds").asRect();
  double bottom = call(obj(classNamed("UIScreen"), "mainScreen"), "_safeAreaInsets").asInsets().bottom;
  call(add, "setFrame:", {rectMake(b.size.width - 16 - 56, b.size.height - bottom - 49 - 16 - 56, 56, 56)});
  sim::ui::add(root, add);
}

void openRequestedScreen(const Id& tabs) {
  std::string open = sim::environment("SAMPLE_OPEN").value_or("");
  if (open == "settings" || open == "network") {
    call(tabs, "setSelectedIndex:", {int64_t(open == "settings" ? 1 : 2)});
    return;
  }
  if (open == "detail-card") return openDesignedDetail(tabs);
  if (open == "onboarding") {
    sim::WeakId weakTabs = tabs;
    sim::postAfter(0, [weakTabs] {
      if (Id t = weakTabs.lock()) presentOnboarding(t);
    });
    return;
  }
  if (open != "new-contact") return;
  sim::WeakId weak = tabs;
  // Once the first screen is shown, as a person's first tap would find it.
  sim::postAfter(0, [weak] {
    Id t = weak.lock();
    Id nav = t ? obj(t, "selectedViewController") : nullptr;
    if (Id list = nav ? obj(nav, "topViewController") : nullptr) presentNewContact(list);
  });
}

void registerOverlays() {
  registerKeypad();
  registerNewContact();
  // The list's one section has a header that stays at the top as the list scrolls.
  method(sim::classNamed("SampleApp.ContactsViewController"), "tableView:titleForHeaderInSection:", "@@:@q",
         [](const Id&, const Args&) -> Value { return text("contacts.section"); });
}

}  // namespace sample
