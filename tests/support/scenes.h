// Named fixture scenes built with the stand-in toolkit, shared by the tests
// of the toolkit, the seam and the readers; and a one-line-per-node text dump
// of a scene for readable failures.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "sim/runtime.h"

namespace qbtest {

// A built scene: its window scene, its windows and the objects a test names.
// Destroying it restores the toolkit's fresh-process state (no scene, no key
// window), so each test starts from nothing.
class Scene {
 public:
  Scene();
  ~Scene();
  Scene(const Scene&) = delete;
  Scene& operator=(const Scene&) = delete;

  // The named object; fails the test (and answers none) when the fixture has none.
  sim::Id operator[](const std::string& name) const;
  bool has(const std::string& name) const { return named_.count(name) > 0; }
  void name(const std::string& name, const sim::Id& object) { named_[name] = object; }

  sim::Id scene;
  std::vector<sim::Id> windows;  // held here: a scene holds its windows weakly

 private:
  std::map<std::string, sim::Id> named_;
};

// Builds the scene of that name; the names are those of sceneNames().
std::unique_ptr<Scene> buildScene(const std::string& name);
std::vector<std::string> sceneNames();

// "navigation": a key window with a navigation stack of a list controller
// (a table of `rows` cells, "Row 0" ...) and, pushed on it, a form with an
// email field, a secure password field, a switch and a button.
// Names: window, nav, list, table, form, email, password, switch, submit.
std::unique_ptr<Scene> navigationScene(int rows = 40, bool pushForm = true);
// "sheet": the navigation scene without the form, with a page sheet
// presented (a navigation controller holding a controller with a label and
// a "Close" button). Names: + sheet, sheetContent, close.
std::unique_ptr<Scene> sheetScene();
// "alert": a plain root controller with a "Delete" button and an alert
// ("Delete item?", actions "Cancel" and "Delete") presented over it.
// Names: window, root, button, alert.
std::unique_ptr<Scene> alertScene();
// "passThrough": the main window with a button "Under" in the middle, and
// above it a window that lets touches through (its hit test answers none
// where nothing of its own is hit), holding a toast label and an "Undo" button.
// Names: main, under, overlay, toast, undo.
std::unique_ptr<Scene> passThroughScene();
// "covering": the main window and an ordinary window above it whose root
// view covers the screen and holds a "Dismiss" button.
// Names: main, under, overlay, overlayRoot, dismiss.
std::unique_ptr<Scene> coveringScene();
// "containers": accessibility containers: `card` lists two elements with
// custom actions ("Call", "Message" by handler; "Archive" by target and
// selector on `target`); `zeroCount` answers count 0 but lists `zeroA` and
// `zeroB` in accessibilityElements; `indexed` answers count 2 and
// elementAtIndex: (`indexedA`, `indexedB`) but no elements list, and
// indexOfAccessibilityElement: not found; `nested` is an element whose
// container is the element `outer`; `plain` is an object that does not
// answer accessibilityContainer, listed by `card`.
std::unique_ptr<Scene> containersScene();
// "hidden": views that are hidden, nearly transparent (alpha 0.009, whose
// child `underFaint` is not shown either), just visible (alpha 0.01), a
// shown child of a hidden parent (`underHidden`), a hidden window and a
// transparent window. Names: window, hiddenView, underHidden, faint,
// underFaint, justVisible, shown, hiddenWindow, clearWindow.
std::unique_ptr<Scene> hiddenScene();

// Runs the main loop until no controller of any connected scene is being
// presented, dismissed, pushed or popped (at most `seconds`); true when settled.
bool settleTransitions(double seconds = 3);

// One line per node, indented two spaces per level: the class name, the
// frame in its superview, then what sets the node apart ("key", "level=",
// "hidden", "alpha=", "vc=", "ax=" with label/value/identifier). Accessibility
// elements that are not views follow their container, marked with "*".
std::string dumpTree(const sim::Id& root);
// Every connected scene with its windows, back to front.
std::string dumpScenes();

}  // namespace qbtest
