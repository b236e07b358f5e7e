/*
 * Keeps two process-wide stores, a table of notification observers and the application's state,
 * each behind its own lock and created on first use. The state functions move the app between
 * active, inactive and background and tell the observers on the calling thread. applicationMain
 * makes the app object and its delegate, queues the launch work and then enters the run loop, so
 * the launch callbacks run from inside the loop. The registered class methods read the same state
 * for callers that come through the runtime.
 */
#include "sim/app.h"

#include <atomic>
#include <map>
#include <mutex>

#include "sim/loop.h"

namespace sim {

// --- notifications -------------------------------------------------------------

namespace {

struct Center {
  std::mutex lock;
  Token next = 1;
  std::map<Token, std::pair<std::string, std::shared_ptr<Observer>>> observers;
};

Center& center() {
  static Center* c = new Center();  // lives for the process
  return *c;
}

struct AppData {
  std::mutex lock;
  Id app;
  Id delegate;
  std::atomic<AppState> state{AppState::inactive};
  std::string contentSize = "UICTContentSizeCategoryL";
  std::atomic<bool> animations{true};
};

AppData& appData() {
  static AppData* d = new AppData();  // lives for the process
  return *d;
}

}  // namespace

Token observe(const std::string& name, Observer observer) {
  Center& c = center();
  std::lock_guard g(c.lock);
  Token t = c.next++;
  // Shared ownership lets notify go on calling an observer that is removed while a round is under
  // way.
  c.observers[t] = {name, std::make_shared<Observer>(std::move(observer))};
  return t;
}

void removeObserver(Token token) {
  std::lock_guard g(center().lock);
  center().observers.erase(token);
}

// Matching observers are collected under the lock and called after it is released, so a callback
// may itself observe, remove or notify without deadlocking on the non-recursive mutex. They run in
// order of registration, and one registered with an empty name hears every notification.
void notify(const std::string& name, const Id& object, const Dict& userInfo) {
  std::vector<std::shared_ptr<Observer>> matching;
  {
    std::lock_guard g(center().lock);
    for (auto& [t, entry] : center().observers)
      if (entry.first.empty() || entry.first == name) matching.push_back(entry.second);
  }
  for (auto& o : matching) (*o)(name, object, userInfo);
}

// --- the application -----------------------------------------------------------

Id application() {
  AppData& d = appData();
  std::lock_guard g(d.lock);
  if (!d.app) d.app = makeObject("UIApplication");
  return d.app;
}

AppState applicationState() { return appData().state; }

void resignActive() {
  if (appData().state != AppState::active) return;
  appData().state = AppState::inactive;
  notify(kWillResignActive, application());
}

void becomeActive() {
  AppState s = appData().state;
  if (s == AppState::active) return;
  // Sent while the state still reads background; kDidBecomeActive follows once it reads active.
  if (s == AppState::background) notify(kWillEnterForeground, application());
  appData().state = AppState::active;
  notify(kDidBecomeActive, application());
}

void enterBackground() {
  // An active app passes through inactive first, so kWillResignActive precedes
  // kDidEnterBackground.
  if (appData().state == AppState::active) resignActive();
  if (appData().state == AppState::background) return;
  appData().state = AppState::background;
  notify(kDidEnterBackground, application());
}

int applicationMain(int, char**, const std::string& delegateClassName) {
  Id app = application();
  Id delegate = makeObject(delegateClassName);
  {
    std::lock_guard g(appData().lock);
    appData().delegate = delegate;
  }
  // The captures keep both objects alive until the loop runs this. The delegate hears of the
  // launch before the observers do, and activation comes last.
  post([app, delegate] {
    if (respondsTo(delegate, "application:didFinishLaunchingWithOptions:"))
      send(delegate, "application:didFinishLaunchingWithOptions:", {app, Dict{}});
    notify(kDidFinishLaunching, app);
    becomeActive();
  });
  runLoop();
  return 0;
}

std::string preferredContentSizeCategory() {
  std::lock_guard g(appData().lock);
  return appData().contentSize;
}

void setPreferredContentSizeCategory(std::string category) {
  std::lock_guard g(appData().lock);
  appData().contentSize = std::move(category);
}

bool animationsEnabled() { return appData().animations; }
void setAnimationsEnabled(bool enabled) { appData().animations = enabled; }

void registerApplicationClasses() {
  registerClass("UIResponder", "NSObject");
  Class* app = registerClass("UIApplication", "UIResponder");
  Class* meta = app->metaclass();
  meta->addMethod("sharedApplication", "@@:", [](const Id&, Sel, const Args&) -> Value { return application(); });
  app->addMethod("delegate", "@@:", [](const Id&, Sel, const Args&) -> Value {
    std::lock_guard g(appData().lock);
    return appData().delegate;
  });
  app->addMethod("applicationState", "q@:", [](const Id&, Sel, const Args&) -> Value {
    return int64_t(applicationState());
  });
  app->addMethod("preferredContentSizeCategory", "@@:", [](const Id&, Sel, const Args&) -> Value {
    return preferredContentSizeCategory();
  });
}

}  // namespace sim
