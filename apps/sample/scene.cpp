// The app and scene delegates: one window with a tab bar of three
// navigation stacks (contacts, settings, network).
#include "sample.h"

namespace sample {

namespace {

// Builds the app's one window when its scene connects and fills its tab bar. Each of the first
// three screens is made from its class name, wrapped in a navigation controller and given a tab
// bar item; the other two tabs come from their own functions as finished controllers. The scene
// delegate keeps the window in its per-object state, and its window getter answers from there.
Id tab(const char* controllerClass, const char* titleKey, const char* ident, int64_t tag) {
  Id root = sim::ui::create(controllerClass);
  Id nav = obj(sim::makeObject("UINavigationController"), "initWithRootViewController:", {root});
  Id item = obj(sim::makeObject("UITabBarItem"), "initWithTitle:image:tag:", {text(titleKey), Value(), tag});
  call(item, "setAccessibilityIdentifier:", {ident});
  // The navigation controller is the tab bar's direct child, so it gets the item, not the screen
  // inside it.
  call(nav, "setTabBarItem:", {item});
  return nav;
}

}  // namespace

void registerScene() {
  sim::Class* app = sim::registerClass("SampleApp.AppDelegate", "UIResponder");
  app->addProtocol("UIApplicationDelegate");
  method(app, "application:didFinishLaunchingWithOptions:", "B@:@@", [](const Id&, const Args&) -> Value { return true; });

  sim::registerClass("SampleApp.RootTabController", "UITabBarController");

  sim::Class* scene = sim::registerClass("SampleApp.SceneDelegate", "UIResponder");
  scene->addProtocol("UIWindowSceneDelegate");
  method(scene, "scene:willConnectToSession:options:", "v@:@@@", [](const Id& self, const Args& a) -> Value {
    Id windowScene = a.at(0).asObject();
    Id window = obj(sim::makeObject("UIWindow"), "initWithWindowScene:", {windowScene});
    Id tabs = sim::ui::create("SampleApp.RootTabController");
    call(tabs, "setViewControllers:", {Value(sim::List{tab("SampleApp.ContactsViewController", "tab.contacts", "tab.contacts", 0),
                                                 tab("SampleApp.SettingsViewController", "tab.settings", "tab.settings", 1),
                                                 tab("SampleApp.NetworkViewController", "tab.network", "tab.network", 2),
                                                 favouritesTab(), discoverTab()})});
    call(window, "setRootViewController:", {tabs});
    call(window, "makeKeyAndVisible");
    // Must follow makeKeyAndVisible: a requested screen is opened on top of tabs that are already
    // in a visible window.
    openRequestedScreen(tabs);
    setState(self, "window", window);
    return {};
  });
  method(scene, "window", "@@:", [](const Id& self, const Args&) -> Value { return state(self, "window"); });
}

}  // namespace sample
