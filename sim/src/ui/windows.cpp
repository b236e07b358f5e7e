// Screens, scenes, windows, the key window and the application's view of
// them; the scene connected at launch from the app's Info.plist.
#include <algorithm>

#include "internal.h"
#include "sim/app.h"
#include "sim/process.h"

namespace sim::ui {

namespace {

// Scenes and the main screen are held strongly, so they live until disconnectScene or
// resetForTesting lets them go. Windows are not owned here: a scene lists its windows weakly, and
// a window points back to its scene weakly.
struct SceneState {
  std::vector<Id> scenes;  // connected, in the order they connected
  // Weak, so being key does not keep a window alive. When the key window is destroyed, keyWindow()
  // gives null and no resign message or notification is sent.
  WeakId key;
  Id mainScreen;
};

SceneState& state() {
  static SceneState* s = new SceneState();  // main thread only, lives for the process
  return *s;
}

void notifyWindow(const char* name, const Id& window) { notify(name, window); }

}  // namespace

// Created on first use, then shared by scenes and windows that have no screen of their own.
// resetForTesting drops it, so the next call makes a screen with fresh bounds and scale.
Id mainScreen() {
  SceneState& s = state();
  if (!s.mainScreen) s.mainScreen = cls("UIScreen")->alloc();
  return s.mainScreen;
}

Id keyWindow() { return state().key.lock(); }

// Changes the key window and tells both sides, the old window first. Setting the window that is
// already key returns early, with no messages or notifications. Null leaves the application
// without a key window.
void setKeyWindow(const Id& window) {
  Id old = keyWindow();
  if (old == window) return;
  // Stored before the messages go out, so a handler of the resign message that calls keyWindow()
  // already sees the new window. The local copy of the old window keeps it alive until it has been
  // told.
  state().key = window;
  if (old) {
    maybeSend(old, "resignKeyWindow");
    notifyWindow("UIWindowDidResignKeyNotification", old);
  }
  if (window) {
    maybeSend(window, "becomeKeyWindow");
    notifyWindow("UIWindowDidBecomeKeyNotification", window);
  }
}

// Returns a copy, so a caller can loop over it while disconnectScene removes entries from the real
// list.
std::vector<Id> connectedScenes() { return state().scenes; }

// The list runs from back to front: newly attached or newly shown windows go to the end. Hidden
// windows are included. Entries of destroyed windows are dropped here on each call, and anything
// that is not a window scene gives an empty list.
std::vector<Id> windowsOfScene(const Id& scene) {
  auto s = asPtr<WindowSceneObj>(scene);
  if (!s) return {};
  s->windows.erase(std::remove_if(s->windows.begin(), s->windows.end(), [](const WeakId& w) { return w.expired(); }),
                   s->windows.end());
  return liveObjects(s->windows);
}

// Moves a window between scenes and keeps both links in step: the scene's list and the window's
// pointer back. A window that is already in the scene keeps its place in the order.
void attachWindow(const Id& window, const Id& scene) {
  auto w = asPtr<WindowObj>(window);
  if (!w) return;
  Id old = w->scene.lock();
  if (old == scene) return;
  // Leaving the old list comes before joining the new one, so a window is not listed by two scenes
  // at once.
  if (auto os = asPtr<WindowSceneObj>(old)) {
    os->windows.erase(std::remove_if(os->windows.begin(), os->windows.end(),
                                     [&](const WeakId& x) { return x.lock() == window || x.expired(); }),
                      os->windows.end());
  }
  w->scene = scene;
  if (auto ns = asPtr<WindowSceneObj>(scene)) ns->windows.push_back(window);
  // A window left without a scene gives up being key, and no other window is chosen. One that
  // moves straight to another scene stays key.
  if (!scene && keyWindow() == window) setKeyWindow(nullptr);
  setNeedsLayout(window);
}

// A window shown again is ordered in front of the windows of its level.
void bringWindowToFront(const Id& window) {
  auto w = asPtr<WindowObj>(window);
  auto s = w ? asPtr<WindowSceneObj>(w->scene.lock()) : nullptr;
  // A window without a scene has no order to change.
  if (!s) return;
  auto& list = s->windows;
  // Taken out before it is added again, so it is listed once. With windows A, B, C from back to
  // front, showing A gives B, C, A. The level is not looked at here; the window goes to the end of
  // the scene's whole list.
  list.erase(std::remove_if(list.begin(), list.end(), [&](const WeakId& x) { return x.lock() == window || x.expired(); }),
             list.end());
  list.push_back(window);
}

// Puts the scene in the connected list and nothing more. The delegate, the notification and the
// delegate's message are the work of connectLaunchScene.
Id connectWindowScene() {
  Id scene = create("UIWindowScene");
  state().scenes.push_back(scene);
  return scene;
}

void disconnectScene(const Id& scene) {
  auto& list = state().scenes;
  // The scene leaves the list first, so it already reports itself as unattached (-1) to code that
  // runs when its key window resigns below.
  list.erase(std::remove(list.begin(), list.end(), scene), list.end());
  for (const Id& w : windowsOfScene(scene)) {
    // Key status goes before the link to the scene is cut, so a resign handler can still ask the
    // window for its scene. The key is cleared, not handed to another window. The windows
    // themselves live on if someone else holds them.
    if (keyWindow() == w) setKeyWindow(nullptr);
    as<WindowObj>(w).scene.reset();
  }
  if (auto s = asPtr<WindowSceneObj>(scene)) s->windows.clear();
}

void resetForTesting() {
  // The loop runs over a copy, which also keeps each scene alive while disconnectScene takes it
  // out of the real list. A key window in one of these scenes resigns in the usual way.
  for (const Id& s : connectedScenes()) disconnectScene(s);
  // Clears a key window that belonged to no connected scene, without any message or notification.
  state().key.reset();
  setFirstResponder(nullptr);
  state().mainScreen = nullptr;
  setAnimationsEnabled(true);
}

namespace {

// The scene the app's Info.plist asks for, connected as the system does
// once launching finished.
void connectLaunchScene() {
  Value info = readPropertyList(mainBundlePath() + "/Info.plist");
  // One branch is a temporary, so the conditional yields a Dict by value, and binding it to a
  // const reference keeps it alive to the end of the function.
  const Dict& manifest = info.asDict().count("UIApplicationSceneManifest")
                             ? info.asDict().at("UIApplicationSceneManifest").asDict()
                             : Dict();
  // A missing or empty manifest means no scene is connected at launch.
  if (manifest.empty()) return;
  std::string delegateClass;
  auto configs = manifest.find("UISceneConfigurations");
  // Takes the delegate class from the first configuration of the application role; later ones are
  // not read. If the configurations, the role or the class name are missing, the name stays empty
  // and the scene is still connected, without a delegate.
  if (configs != manifest.end()) {
    const Dict& roles = configs->second.asDict();
    auto app = roles.find("UIWindowSceneSessionRoleApplication");
    if (app != roles.end() && !app->second.asList().empty())
      delegateClass = app->second.asList()[0].asDict().count("UISceneDelegateClassName")
                          ? app->second.asList()[0].asDict().at("UISceneDelegateClassName").asString()
                          : "";
  }
  Id scene = connectWindowScene();
  Id delegate = delegateClass.empty() ? nullptr : create(delegateClass);
  // The scene is listed and has its delegate before anyone is told, so observers and the delegate
  // find it complete. The notification goes out first, then the delegate's message, with null for
  // both session and options.
  as<SceneObj>(scene).delegate = delegate;
  notify("UISceneWillConnectNotification", scene);
  maybeSend(delegate, "scene:willConnectToSession:options:", {scene, Id(), Id()});
}

// Walks a copy of the scene list, so a delegate may connect or disconnect scenes while it handles
// the message. A scene disconnected during the walk still has its turn, and one connected during
// it does not.
void forwardToSceneDelegates(const char* selector) {
  for (const Id& s : connectedScenes())
    if (Id d = as<SceneObj>(s).delegate) maybeSend(d, selector, {s});
}

}  // namespace

// Registers the classes and starts observing the application's life cycle, so it has to run before
// launching finishes or the launch scene is not connected. UIApplication is looked up and
// extended, not created, so it must exist by then. Type strings are Objective-C encodings: return
// type, self, selector, then the arguments that arg() counts from 0. "v@:d" returns nothing and
// takes one double as argument 0.
void registerWindowClasses() {
  // --- screens ---
  Class* screen = registerClass("UIScreen", "NSObject");
  screen->setFactory([](Class* c) { return std::make_shared<ScreenObj>(c); });
  screen->addProtocol("UICoordinateSpace");
  defClass(screen, "mainScreen", "@@:", [](const Id&, const Args&) -> Value { return mainScreen(); });
  def(screen, "bounds", "{CGRect={CGPoint=dd}{CGSize=dd}}@:", [](const Id& self, const Args&) -> Value { return as<ScreenObj>(self).bounds; });
  def(screen, "setBounds:", "v@:{CGRect={CGPoint=dd}{CGSize=dd}}", [](const Id& self, const Args& a) -> Value {
    as<ScreenObj>(self).bounds = arg(a, 0).asRect();
    return {};
  });
  def(screen, "scale", "d@:", [](const Id& self, const Args&) -> Value { return as<ScreenObj>(self).scale; });
  // Tests set the scale (0 stands for a screen that does not know it).
  def(screen, "setScale:", "v@:d", [](const Id& self, const Args& a) -> Value {
    as<ScreenObj>(self).scale = arg(a, 0).asDouble();
    return {};
  });
  def(screen, "nativeScale", "d@:", [](const Id& self, const Args&) -> Value { return as<ScreenObj>(self).scale; });
  // Bounds in points times the scale: 390 by 844 at scale 3 gives 1170 by 2532. With a scale of 0
  // the size is zero.
  def(screen, "nativeBounds", "{CGRect={CGPoint=dd}{CGSize=dd}}@:", [](const Id& self, const Args&) -> Value {
    ScreenObj& s = as<ScreenObj>(self);
    return rectMake(0, 0, s.bounds.size.width * s.scale, s.bounds.size.height * s.scale);
  });
  // The screen is its own coordinate space, and the fixed space is the same object, so the two do
  // not differ by any rotation.
  def(screen, "coordinateSpace", "@@:", [](const Id& self, const Args&) -> Value { return self; });
  def(screen, "fixedCoordinateSpace", "@@:", [](const Id& self, const Args&) -> Value { return self; });
  def(screen, "_safeAreaInsets", "{UIEdgeInsets=dddd}@:", [](const Id& self, const Args&) -> Value { return as<ScreenObj>(self).safeArea; });
  def(screen, "_setSafeAreaInsets:", "v@:{UIEdgeInsets=dddd}", [](const Id& self, const Args& a) -> Value {
    as<ScreenObj>(self).safeArea = arg(a, 0).asInsets();
    return {};
  });
  def(screen, "traitCollection", "@@:", [](const Id& self, const Args&) -> Value {
    Id t = makeTraits(kStyleUnspecified);
    as<TraitCollectionObj>(t).scale = as<ScreenObj>(self).scale;
    return t;
  });
  // The screen's coordinate space is the screen coordinates themselves.
  auto screenConversion = [](bool rect, bool to) {
    // A null layer stands for screen coordinates. Another space that is not a view, such as a
    // screen, gives null too, so its values are taken as screen coordinates already. The two flags
    // choose rect or point, and the direction.
    return [rect, to](const Id&, const Args& a) -> Value {
      Id other = arg(a, 1).asObject();
      const LayerObj* theirs = viewObj(other) ? layerOf(other).get() : nullptr;
      return to ? convertBetween(nullptr, theirs, arg(a, 0), rect) : convertBetween(theirs, nullptr, arg(a, 0), rect);
    };
  };
  def(screen, "convertPoint:toCoordinateSpace:", "{CGPoint=dd}@:{CGPoint=dd}@", screenConversion(false, true));
  def(screen, "convertPoint:fromCoordinateSpace:", "{CGPoint=dd}@:{CGPoint=dd}@", screenConversion(false, false));
  def(screen, "convertRect:toCoordinateSpace:", "{CGRect={CGPoint=dd}{CGSize=dd}}@:{CGRect={CGPoint=dd}{CGSize=dd}}@",
      screenConversion(true, true));
  def(screen, "convertRect:fromCoordinateSpace:", "{CGRect={CGPoint=dd}{CGSize=dd}}@:{CGRect={CGPoint=dd}{CGSize=dd}}@",
      screenConversion(true, false));

  // --- scenes ---
  Class* scene = registerClass("UIScene", "UIResponder");
  scene->setFactory([](Class* c) { return std::make_shared<SceneObj>(c); });
  def(scene, "delegate", "@@:", [](const Id& self, const Args&) -> Value { return as<SceneObj>(self).delegate; });
  def(scene, "setDelegate:", "v@:@", [](const Id& self, const Args& a) -> Value {
    as<SceneObj>(self).delegate = arg(a, 0).asObject();
    return {};
  });
  // The scene follows the application: active, inactive, background.
  def(scene, "activationState", "q@:", [](const Id& self, const Args&) -> Value {
    // A scene outside the connected list is unattached, which UIKit numbers -1. Otherwise the
    // application's state number is passed on unchanged, so 0, 1 and 2 must mean active, inactive
    // and background for both.
    auto& list = state().scenes;
    if (std::find(list.begin(), list.end(), self) == list.end()) return int64_t(-1);
    return int64_t(applicationState());
  });
  def(scene, "title", "@@:", [](const Id& self, const Args&) -> Value { return as<SceneObj>(self).title; });
  def(scene, "setTitle:", "v@:@", [](const Id& self, const Args& a) -> Value {
    as<SceneObj>(self).title = arg(a, 0).asString();
    return {};
  });
  // From a scene the responder chain goes on to the application, and from there to its delegate if
  // that qualifies.
  def(scene, "nextResponder", "@@:", [](const Id&, const Args&) -> Value { return application(); });

  Class* windowScene = registerClass("UIWindowScene", "UIScene");
  windowScene->setFactory([](Class* c) {
    auto s = std::make_shared<WindowSceneObj>(c);
    return s;
  });
  // The status bar manager needs a link back to the scene, so it is made here, where the scene's
  // own Id is at hand. The scene owns the manager and the link back is weak, so the two do not
  // keep each other alive.
  def(windowScene, "init", "@@:", [](const Id& self, const Args&) -> Value {
    auto& s = as<WindowSceneObj>(self);
    s.statusBar = cls("UIStatusBarManager")->alloc();
    as<StatusBarObj>(s.statusBar).scene = self;
    return self;
  });
  def(windowScene, "windows", "@@:", [](const Id& self, const Args&) -> Value { return listOf(windowsOfScene(self)); });
  // There is one key window for the whole application. A scene reports it if the window is its own
  // and gives null otherwise, so at most one scene has a key window.
  def(windowScene, "keyWindow", "@@:", [](const Id& self, const Args&) -> Value {
    Id k = keyWindow();
    return k && as<WindowObj>(k).scene.lock() == self ? k : Id();
  });
  // Without a screen of its own the scene is on the main screen. Passing null to _setScreen:
  // brings that back.
  def(windowScene, "screen", "@@:", [](const Id& self, const Args&) -> Value {
    auto& s = as<WindowSceneObj>(self);
    return s.screen ? s.screen : mainScreen();
  });
  def(windowScene, "_setScreen:", "v@:@", [](const Id& self, const Args& a) -> Value {
    as<WindowSceneObj>(self).screen = arg(a, 0).asObject();
    return {};
  });
  def(windowScene, "statusBarManager", "@@:", [](const Id& self, const Args&) -> Value { return as<WindowSceneObj>(self).statusBar; });
  def(windowScene, "traitCollection", "@@:", [](const Id& self, const Args&) -> Value {
    return makeTraits(as<WindowSceneObj>(self).style);
  });
  def(windowScene, "_setUserInterfaceStyle:", "v@:q", [](const Id& self, const Args& a) -> Value {
    as<WindowSceneObj>(self).style = arg(a, 0).asInt();
    return {};
  });
  def(windowScene, "coordinateSpace", "@@:", [](const Id& self, const Args&) -> Value { return send(self, "screen"); });

  Class* statusBar = registerClass("UIStatusBarManager", "NSObject");
  statusBar->setFactory([](Class* c) { return std::make_shared<StatusBarObj>(c); });
  def(statusBar, "isStatusBarHidden", "B@:", [](const Id& self, const Args&) -> Value { return as<StatusBarObj>(self).hidden; });
  def(statusBar, "_setStatusBarHidden:", "v@:B", [](const Id& self, const Args& a) -> Value {
    as<StatusBarObj>(self).hidden = arg(a, 0).asBool();
    return {};
  });
  // The bar spans the screen's width; a hidden bar has no frame.
  def(statusBar, "statusBarFrame", "{CGRect={CGPoint=dd}{CGSize=dd}}@:", [](const Id& self, const Args&) -> Value {
    auto& b = as<StatusBarObj>(self);
    if (b.hidden) return Rect{};
    // A manager that has outlived its scene, or has none, measures the main screen instead.
    Id sc = b.scene.lock();
    auto screen = asPtr<ScreenObj>(sc ? send(sc, "screen").asObject() : mainScreen());
    return rectMake(0, 0, screen ? screen->bounds.size.width : 0, b.height);
  });
  def(statusBar, "statusBarStyle", "q@:", [](const Id&, const Args&) -> Value { return int64_t(0); });

  // --- windows ---
  Class* window = registerClass("UIWindow", "UIView");
  window->setFactory([](Class* c) {
    auto w = std::make_shared<WindowObj>(c);
    return w;
  });
  def(window, "initWithFrame:", "@@:{CGRect={CGPoint=dd}{CGSize=dd}}", [](const Id& self, const Args& a) -> Value {
    // Set on the layer directly, not through setHidden:, so the code there that reorders windows
    // and passes on the key does not run for a window still being set up.
    layerOf(self)->hidden = true;  // windows start hidden
    setFrameOf(self, arg(a, 0).asRect());
    return self;
  });
  def(window, "initWithWindowScene:", "@@:@", [](const Id& self, const Args& a) -> Value {
    Id sc = arg(a, 0).asObject();
    auto screen = asPtr<ScreenObj>(sc ? send(sc, "screen").asObject() : mainScreen());
    // The window takes the size of its scene's screen, or of the main screen when there is no
    // scene. Going through send lets a subclass's initWithFrame: take part. With a null scene the
    // attachWindow call below returns at once, as the new window has none either.
    send(self, "initWithFrame:", {screen ? screen->bounds : Rect{}});
    attachWindow(self, sc);
    return self;
  });
  def(window, "windowScene", "@@:", [](const Id& self, const Args&) -> Value { return as<WindowObj>(self).scene.lock(); });
  def(window, "setWindowScene:", "v@:@", [](const Id& self, const Args& a) -> Value {
    attachWindow(self, arg(a, 0).asObject());
    return {};
  });
  // A screen set by hand wins, then the scene's, then the main screen. The separate flag tells a
  // screen set to null from one that was not set, and it stays on when the window later changes
  // scene.
  def(window, "screen", "@@:", [](const Id& self, const Args&) -> Value {
    auto& w = as<WindowObj>(self);
    if (w.screenSet) return w.screen;
    if (Id sc = w.scene.lock()) return send(sc, "screen");
    return mainScreen();
  });
  // Tests detach a window from every screen with none.
  def(window, "setScreen:", "v@:@", [](const Id& self, const Args& a) -> Value {
    auto& w = as<WindowObj>(self);
    w.screenSet = true;
    w.screen = arg(a, 0).asObject();
    return {};
  });
  def(window, "isKeyWindow", "B@:", [](const Id& self, const Args&) -> Value { return keyWindow() == self; });
  def(window, "canBecomeKeyWindow", "B@:", [](const Id&, const Args&) -> Value { return true; });
  def(window, "makeKeyWindow", "v@:", [](const Id& self, const Args&) -> Value {
    // Asked through send, so a subclass can refuse by overriding canBecomeKeyWindow. The refusal
    // is silent, and setKeyWindow itself does not ask.
    if (send(self, "canBecomeKeyWindow").asBool()) setKeyWindow(self);
    return {};
  });
  def(window, "makeKeyAndVisible", "v@:", [](const Id& self, const Args&) -> Value {
    // Shown first, so the window is already visible and in front when it gets the key messages.
    send(self, "setHidden:", {false});
    send(self, "makeKeyWindow");
    return {};
  });
  // These two do nothing by themselves; they are the methods setKeyWindow calls, for subclasses to
  // override.
  def(window, "becomeKeyWindow", "v@:", [](const Id&, const Args&) -> Value { return {}; });
  def(window, "resignKeyWindow", "v@:", [](const Id&, const Args&) -> Value { return {}; });
  // Hiding the key window hands the key to the front-most shown window of its scene.
  def(window, "setHidden:", "v@:B", [](const Id& self, const Args& a) -> Value {
    bool hide = arg(a, 0).asBool();
    // The old value is read before the new one is stored, because only a change from hidden to
    // shown reorders the windows. Setting a visible window to shown again leaves the order alone.
    bool was = layerOf(self)->hidden;
    layerOf(self)->hidden = hide;
    if (was && !hide) {
      bringWindowToFront(self);
      setNeedsLayout(self);
    }
    if (hide && keyWindow() == self) {
      Id next;
      // The list runs from back to front, so the last match wins. With A, B, C and C the key
      // window, hiding C makes B key, or A if B is hidden. If none is shown, or the window has no
      // scene, the key is cleared. Levels play no part in the choice.
      for (const Id& w : windowsOfScene(as<WindowObj>(self).scene.lock()))
        if (w != self && !layerOf(w)->hidden) next = w;
      setKeyWindow(next);
    }
    return {};
  });
  def(window, "windowLevel", "d@:", [](const Id& self, const Args&) -> Value { return as<WindowObj>(self).level; });
  def(window, "setWindowLevel:", "v@:d", [](const Id& self, const Args& a) -> Value {
    as<WindowObj>(self).level = arg(a, 0).asDouble();
    return {};
  });
  def(window, "rootViewController", "@@:", [](const Id& self, const Args&) -> Value { return as<WindowObj>(self).rootController; });
  def(window, "setRootViewController:", "v@:@", [](const Id& self, const Args& a) -> Value {
    auto& w = as<WindowObj>(self);
    Id vc = arg(a, 0).asObject();
    if (w.rootController == vc) return {};
    if (Id old = w.rootController) {
      // Reads the view directly, not through loadedView, so a view that was not loaded is not
      // loaded just to be removed.
      if (Id v = controllerObj(old) ? controllerObj(old)->view : nullptr) removeFromSuperview(v);
      appearance(old, false, true, false);
    }
    // Stored before the new view is loaded and laid out, since layoutSubviews reads rootController
    // to find the view to size. Setting null stops here, with the old view already gone.
    w.rootController = vc;
    if (vc) {
      Id v = loadedView(vc);
      setFrameOf(v, boundsOf(self));
      // The first appearance call comes before the view is in the window; the second waits until
      // it has been added and laid out, so the controller then finds its final geometry.
      appearance(vc, true, false, false);
      addSubview(self, v, 0);
      layoutIfNeeded(self);
      appearance(vc, true, true, false);
    }
    return {};
  });
  // None is the screen's coordinate space.
  auto windowConvert = spaceConversion;
  def(window, "convertPoint:toWindow:", "{CGPoint=dd}@:{CGPoint=dd}@", windowConvert(false, true));
  def(window, "convertPoint:fromWindow:", "{CGPoint=dd}@:{CGPoint=dd}@", windowConvert(false, false));
  def(window, "convertRect:toWindow:", "{CGRect={CGPoint=dd}{CGSize=dd}}@:{CGRect={CGPoint=dd}{CGSize=dd}}@", windowConvert(true, true));
  def(window, "convertRect:fromWindow:", "{CGRect={CGPoint=dd}{CGSize=dd}}@:{CGRect={CGPoint=dd}{CGSize=dd}}@", windowConvert(true, false));
  def(window, "safeAreaInsets", "{UIEdgeInsets=dddd}@:", [](const Id& self, const Args&) -> Value { return safeAreaInsetsOf(self); });
  def(window, "layoutSubviews", "v@:", [](const Id& self, const Args&) -> Value {
    // The root controller's view fills the window.
    if (Id vc = as<WindowObj>(self).rootController)
      if (Id v = controllerObj(vc) ? controllerObj(vc)->view : nullptr)
        if (superviewOf(v) == self) setFrameOf(v, boundsOf(self));
    return {};
  });
  // The toolkit's own windows for text effects and the keyboard.
  registerClass("UITextEffectsWindow", "UIWindow");
  registerClass("UIRemoteKeyboardWindow", "UITextEffectsWindow");

  // --- the application's view of scenes and windows ---
  Class* app = cls("UIApplication");
  def(app, "connectedScenes", "@@:", [](const Id&, const Args&) -> Value { return listOf(connectedScenes()); });
  def(app, "keyWindow", "@@:", [](const Id&, const Args&) -> Value { return keyWindow(); });
  // Scenes come in the order they connected, and within a scene the windows run from back to
  // front. Hidden windows are included; windows without a scene are not.
  def(app, "windows", "@@:", [](const Id&, const Args&) -> Value {
    std::vector<Id> all;
    for (const Id& s : connectedScenes())
      for (const Id& w : windowsOfScene(s)) all.push_back(w);
    return listOf(all);
  });
  // The delegate ends the chain, and counts only if it is a responder. A view or controller is
  // refused because its own chain can lead back to the application, and the walk in
  // sendAction:to:from:forEvent: has no check for loops.
  def(app, "nextResponder", "@@:", [](const Id& self, const Args&) -> Value {
    Value d = send(self, "delegate");
    Id o = d.asObject();
    return o && isKindOf(o, "UIResponder") && !viewObj(o) && !controllerObj(o) ? d : Value();
  });
  // Control actions: to the target, or along the responder chain from the
  // first responder (else the sender) to the first object that answers.
  def(app, "sendAction:to:from:forEvent:", "B@::@@@", [](const Id&, const Args& a) -> Value {
    std::string action = arg(a, 0).asString();
    Id target = arg(a, 1).asObject(), sender = arg(a, 2).asObject();
    // The chain is searched only when no target is given. A given target that does not answer
    // makes the call return false, with no search for another.
    if (!target) {
      Id start = firstResponder() ? firstResponder() : sender;
      // Stops at the first object that answers, or when the chain runs out and leaves the target
      // null for the check below.
      for (Id r = start; r && !target; r = maybeSend(r, "nextResponder").asObject())
        if (respondsTo(r, action)) target = r;
    }
    if (!target || !respondsTo(target, action)) return false;
    sendAction(target, action, {sender, arg(a, 3)});
    return true;
  });

  // Scene delegates hear of state changes through these application notifications, so the
  // connected scenes change state together.
  observe(kDidFinishLaunching, [](const std::string&, const Id&, const Dict&) { connectLaunchScene(); });
  observe(kDidBecomeActive, [](const std::string&, const Id&, const Dict&) {
    forwardToSceneDelegates("sceneDidBecomeActive:");
  });
  observe(kWillResignActive, [](const std::string&, const Id&, const Dict&) {
    forwardToSceneDelegates("sceneWillResignActive:");
  });
  observe(kDidEnterBackground, [](const std::string&, const Id&, const Dict&) {
    forwardToSceneDelegates("sceneDidEnterBackground:");
  });
  observe(kWillEnterForeground, [](const std::string&, const Id&, const Dict&) {
    forwardToSceneDelegates("sceneWillEnterForeground:");
  });
}

}  // namespace sim::ui
