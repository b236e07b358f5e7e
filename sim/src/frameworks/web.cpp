// WebKit's web view and SafariServices' in-app browser (see sim/frameworks.h),
// and the sheets the system presents over the app from its own window.
#include <mutex>

#include "../ui/internal.h"
#include "sim/app.h"
#include "sim/frameworks.h"
#include "sim/url.h"

namespace sim {

namespace {

using namespace sim::define;

struct Loads {
  std::mutex lock;
  std::vector<std::string> loads;
};
Loads& loads() {
  static Loads* l = new Loads();  // lives for the process
  return *l;
}
void noteLoad(std::string what) {
  std::lock_guard g(loads().lock);
  loads().loads.push_back(std::move(what));
}

// Its address, not its value, is the key under which a web view or Safari controller keeps its
// URL.
const char kURL = 0;

std::string urlText(const Value& url) {
  Id u = url.asObject();
  return u ? send(u, "absoluteString").asString() : std::string();
}

// Loading fetches nothing here: a load is written to the log, its URL is attached to the view and
// a navigation object is returned at once, so isLoading can answer false at any time.
void registerWebKit() {
  Class* web = registerClass("WKWebView", "UIView");
  def(web, "loadRequest:", "@@:@", [](const Id& self, const Args& a) -> Value {
    Id request = arg(a, 0).asObject();
    // A nil request is still logged as a load, with an empty value for its URL.
    Value url = request ? send(request, "URL") : Value();
    noteLoad("request " + urlText(url));
    self->setAssociated(&kURL, url);
    return makeObject("WKNavigation");
  });
  def(web, "loadHTMLString:baseURL:", "@@:@@", [](const Id& self, const Args& a) -> Value {
    // The HTML text is not kept; the log and the URL property get the base URL.
    noteLoad("html " + urlText(arg(a, 1)));
    self->setAssociated(&kURL, arg(a, 1));
    return makeObject("WKNavigation");
  });
  def(web, "URL", "@@:", [](const Id& self, const Args&) -> Value { return self->associated(&kURL); });
  def(web, "isLoading", "B@:", [](const Id&, const Args&) -> Value { return false; });
  registerClass("WKNavigation", "NSObject");
}

void registerSafari() {
  Class* safari = registerClass("SFSafariViewController", "UIViewController");
  def(safari, "initWithURL:configuration:", "@@:@@", [](const Id& self, const Args& a) -> Value {
    self->setAssociated(&kURL, arg(a, 0));
    return send(self, "initWithNibName:bundle:", {Value(), Value()});
  });
  def(safari, "initWithURL:", "@@:@", [](const Id& self, const Args& a) -> Value {
    // Goes through the longer initialiser, so the URL is stored in one place for both.
    return send(self, "initWithURL:configuration:", {arg(a, 0), Value()});
  });
  def(safari, "URL", "@@:", [](const Id& self, const Args&) -> Value { return self->associated(&kURL); });
}

// One sheet can be up at a time, and a null sheet means none is. The window outlives its sheet and
// is reused for the next one.
struct SystemSheet {
  Id window;
  Id sheet;
};
SystemSheet& systemSheet() {
  static SystemSheet* s = new SystemSheet();  // lives for the process
  return *s;
}

}  // namespace

void registerWebFrameworks(const std::string& name) {
  if (name == "WebKit") registerWebKit();
  if (name == "SafariServices") registerSafari();
}

std::vector<std::string> webLoads() {
  std::lock_guard g(loads().lock);
  // The copy is made before the guard unlocks, so the caller can read it while other threads note
  // more loads.
  return loads().loads;
}

Id presentSystemSheet(const std::string& controllerClass) {
  SystemSheet& s = systemSheet();
  Id key = ui::keyWindow();
  Id scene = key ? send(key, "windowScene").asObject() : nullptr;
  // Nothing is presented without a key window that has a scene, or while an earlier sheet is still
  // recorded.
  if (!scene || s.sheet) return nullptr;
  // The window is tied to the scene it was made with, so a key window in another scene gets a new
  // one.
  if (!s.window || send(s.window, "windowScene").asObject() != scene) {
    s.window = send(makeObject("UITextEffectsWindow"), "initWithWindowScene:", {scene}).asObject();
    send(s.window, "setWindowLevel:", {10000001.0});
    send(s.window, "setRootViewController:", {ui::create("UIViewController")});
  }
  send(s.window, "setHidden:", {false});
  Id sheet = ui::create(controllerClass);
  if (!sheet) return nullptr;
  s.sheet = sheet;
  send(send(s.window, "rootViewController").asObject(), "presentViewController:animated:completion:",
       {sheet, false, Value()});
  return sheet;
}

void dismissSystemSheet() {
  SystemSheet& s = systemSheet();
  if (!s.sheet) return;
  // The completion block keeps this window itself, since a later sheet in another scene may
  // replace the recorded one before the block runs.
  Id window = s.window;
  // Cleared before the dismissal is sent, so a repeated call returns early.
  s.sheet = nullptr;
  send(send(window, "rootViewController").asObject(), "dismissViewControllerAnimated:completion:",
       {false, Value(Block([window](const Args&) -> Value {
          send(window, "setHidden:", {true});
          return {};
        }))});
}

}  // namespace sim
