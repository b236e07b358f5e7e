// The app's own links, as from another app or a notification:
// "sample://contact/<n>" opens the contact at that place of the list, and
// "sample://new-contact?name=<text>" a new contact with that name filled in.
#include <cctype>
#include <cstdlib>
#include <optional>

#include "sample.h"
#include "sim/app.h"

namespace sample {

namespace {

// The place named by "sample://contact/<n>", or -1.
int64_t contactIndex(const std::string& url) {
  const std::string prefix = "sample://contact/";
  // At least one and at most nine characters may follow the prefix, so the number can't overflow
  // below and url[i] stays in range in the loop.
  if (url.size() <= prefix.size() || url.size() > prefix.size() + 9) return -1;
  // Only the URL's side is lowered, so the prefix must stay in lower case.
  for (size_t i = 0; i < prefix.size(); i++)
    if (std::tolower(static_cast<unsigned char>(url[i])) != prefix[i]) return -1;
  std::string n = url.substr(prefix.size());
  // Digits only: a sign is refused here, so the cast to size_t below never sees a negative number.
  if (n.find_first_not_of("0123456789") != std::string::npos) return -1;
  int64_t i = std::atoll(n.c_str());
  // Places count from 0: with three contacts, 2 is the last and 3 gives -1.
  return size_t(i) < contacts().size() ? i : -1;
}

// The name of "sample://new-contact[?name=<text>]" ('+' and %XX decoded),
// or none when the URL is another.
std::optional<std::string> newContactName(const std::string& url) {
  const std::string prefix = "sample://new-contact";
  std::string lower = url.substr(0, prefix.size());
  for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
  if (lower != prefix) return std::nullopt;
  std::string rest = url.substr(prefix.size()), name;
  // An empty name still counts as a match and opens a blank sheet, unlike nullopt.
  if (rest.empty()) return name;
  if (rest.rfind("?name=", 0) != 0) return std::nullopt;
  // Starts after the six characters of "?name=" and stops at 100 decoded bytes.
  for (size_t i = 6; i < rest.size() && name.size() < 100; i++) {
    if (rest[i] == '+') name += ' ';
    else if (rest[i] == '%' && i + 2 < rest.size() && std::isxdigit(static_cast<unsigned char>(rest[i + 1])) &&
             std::isxdigit(static_cast<unsigned char>(rest[i + 2]))) {
      // Both digits were checked, so stoi can't throw: "%41" becomes "A". An incomplete or
      // malformed escape is kept as typed.
      name += char(std::stoi(rest.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      name += rest[i];
    }
  }
  return name;
}

}  // namespace

void registerLinks() {
  // Looked up, not registered: the delegate class must exist before this runs.
  sim::Class* app = sim::classNamed("SampleApp.AppDelegate");
  method(app, "application:openURL:options:", "B@:@@@", [](const Id&, const Args& a) -> Value {
    Id url = a.size() > 1 ? a[1].asObject() : nullptr;
    std::string text = url ? call(url, "absoluteString").asString() : "";
    if (openDebugLink(text)) return true;
    int64_t index = contactIndex(text);
    std::optional<std::string> newName = newContactName(text);
    auto scenes = sim::send(sim::application(), "connectedScenes").asObjects();
    Id window = scenes.empty() ? nullptr : obj(obj(scenes.front(), "delegate"), "window");
    Id tabs = window ? obj(window, "rootViewController") : nullptr;
    // Refused before anything on screen changes, also while another screen is presented over the
    // tabs.
    if ((index < 0 && !newName) || !tabs || obj(tabs, "presentedViewController")) return false;
    call(tabs, "setSelectedIndex:", {int64_t(0)});
    Id nav = obj(tabs, "selectedViewController");
    // Without animation, so that the top controller read below is already the root one.
    call(nav, "popToRootViewControllerAnimated:", {false});
    if (newName) {
      Id sheet = presentNewContact(obj(nav, "topViewController"));
      // The sheet's loadView stores this field, so the text goes in after presenting.
      call(state(sheet, "name").asObject(), "setText:", {*newName});
      return true;
    }
    Id detail = sim::ui::create("SampleApp.ContactDetailViewController");
    // Set before the push, so the index is there when the view loads.
    setState(detail, "index", index);
    call(nav, "pushViewController:animated:", {detail, true});
    return true;
  });
}

}  // namespace sample
