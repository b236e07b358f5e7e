// The sample app's shared helpers: short forms of the toolkit calls it makes,
// its localized texts, and the registration of its classes.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/runtime.h"
#include "sim/swiftui_drawing.h"
#include "sim/ui/geometry.h"
#include "sim/ui/toolkit.h"

namespace sample {

using sim::Args;
using sim::Id;
using sim::Value;

inline Value call(const Id& o, std::string_view sel, const Args& args = {}) { return sim::send(o, sel, args); }
inline Id obj(const Id& o, std::string_view sel, const Args& args = {}) { return sim::send(o, sel, args).asObject(); }
inline Id classNamed(std::string_view name) { return sim::classObject(sim::classNamed(name)); }
inline Id color(const char* name) { return obj(classNamed("UIColor"), name); }
inline Id font(double size, bool bold = false) {
  return obj(classNamed("UIFont"), bold ? "boldSystemFontOfSize:" : "systemFontOfSize:", {size});
}
// Calls the superclass's implementation from a method of cls.
inline Value super(const Id& self, const char* cls, std::string_view sel, const Args& args = {}) {
  return sim::sendSuper(self, sim::classNamed(cls), sel, args);
}
// Defines an instance method of one of the app's classes.
void method(sim::Class* cls, std::string_view name, const char* types,
            std::function<Value(const Id& self, const Args& a)> fn);

// A controller's root view: the size of the screen, in the named colour.
Id rootView(const char* colorName);

// Per-object state of the app's own objects.
Value state(const Id& o, const char* key);
void setState(const Id& o, const char* key, Value v);

// A UIAction whose handler runs fn.
Id action(std::function<void()> fn);

// Localized texts: the app's own table, the shared kit's table, plurals
// from the .stringsdict, and "%@" filled in.
std::string text(const char* key);
std::string kitText(const char* key);
std::string plural(const char* key, int64_t count);
std::string fill(const std::string& pattern, const std::string& value);

// The people in the contact list, in the list's order: by last name, then
// by the names before it, ignoring case.
struct Contact {
  std::string name, phone, email;
  int64_t added = 0;  // the order the contacts came in: a saved one after all others
};
// The contacts in the list's order (listedBefore); SAMPLE_CONTACTS=N starts
// with N of them, 200 by default.
std::vector<Contact>& contacts();
// The list's order: the last name, then the names before it, ignoring case.
bool listedBefore(const Contact& a, const Contact& b);
// Counts the changes of contacts(), for what is derived from it.
uint64_t contactsVersion();
// Saves a new contact where its name belongs in the list's order, after any
// of the same name, and tells the lists.
void addContact(Contact c);
// The contact lists shown follow contacts(): their rows and their counts.
void contactsChanged();

// Shows a short message in the pass-through overlay window.
void showToast(const std::string& message);

// Presents the "new contact" sheet from the controller; the sheet.
Id presentNewContact(const Id& from);

// The floating "new contact" button over the contact list's root view.
void addFloatingButton(const Id& controller, const Id& root);

// Opens the screen SAMPLE_OPEN names, once the app has shown its first one.
void openRequestedScreen(const Id& tabs);

// The contact detail's designed card (detail_card.cpp), and its place under
// the detail's buttons (added to the view on first placing).
Id makeDesignCard(int64_t index);
void placeDesignCard(const Id& root, const Id& card, const sim::Rect& frame);
void registerDesignCard();
// SAMPLE_OPEN=detail-card: the first contact's detail, pushed once the list is shown.
void openDesignedDetail(const Id& tabs);
// The Favourites tab (SwiftUI): its navigation controller.
Id favouritesTab();
// The summary card SwiftUI draws below the Favourites rows.
sim::swiftui::Drawn favouritesCard();
// The Discover tab (Compose): its hosting controller.
Id discoverTab();

// Blocks the main thread for that long; a runtime fatal error.
void freezeMainThread(double seconds);
// The debug links (SAMPLE_DEBUG=1): whether the URL was one and was taken.
bool openDebugLink(const std::string& url);
[[noreturn]] void crashApp();

// The Settings screen's privacy, help and debug rows, below its form.
void addPrivacyRows(const Id& controller, const Id& root);
void layoutPrivacyRows(const Id& controller, double y, double width);

// A contact row's long-press menu and its custom actions "Call" and "Delete".
void decorateContactRow(const Id& cell);
void showContactRow(const Id& cell, const Id& nameLabel, int64_t index);
// The Groups list reached from Settings' bar button.
void addGroupsButton(const Id& settings);

void registerGroups();
void registerLinks();
// The contact list's search field; the list's frame below it; the rows
// (indexes into contacts()) that its text lets through.
Id addContactSearch(const Id& controller, const Id& root);
sim::Rect layoutContactSearch(const Id& controller);
const std::vector<int64_t>& shownContacts(const Id& controller);

// The detail screen's photo strip and notes, laid out from top down.
void addDetailExtras(const Id& controller, const Id& root);
void layoutDetailExtras(const Id& controller, double top, double width);

// Starts the app again in this process with those variables set (or
// removed, without a value); returns only when that failed, saying why.
std::string relaunchWith(const std::vector<std::pair<std::string, std::optional<std::string>>>& changes);

// Presents the onboarding pager over the controller.
void presentOnboarding(const Id& over);

void registerOnboarding();
void registerDebug();
void registerPrivacy();
void registerContacts();
void registerSettings();
void registerNetwork();
void registerScene();
void registerOverlays();

}  // namespace sample
