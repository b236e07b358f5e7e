// Typed storage behind the toolkit's method tables, and the helpers the
// toolkit's files share. Private to the stand-in.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "../define.h"
#include "sim/runtime.h"
#include "sim/ui/geometry.h"
#include "sim/ui/toolkit.h"

namespace sim::text {
struct Face;
}

namespace sim::ui {

// --- defining methods ------------------------------------------------------------

using namespace define;  // def, defClass, cls, arg, as, asPtr, callBlock

// Sends only when the receiver answers; none otherwise.
Value maybeSend(const Id& receiver, std::string_view selector, const Args& args = {});
// Sends an action selector with as many of the arguments as it takes.
Value sendAction(const Id& target, const std::string& action, const Args& args);

Id object(std::string_view className);  // alloc + init
Id boxList(const std::vector<Id>& objects);
Value listOf(const std::vector<Id>& objects);
std::vector<Id> liveObjects(const std::vector<WeakId>& weak);

// Appends one code point as UTF-8.
void appendUtf8(std::string& out, uint32_t codePoint);
// UTF-16 length of UTF-8 text, as text lengths are counted.
int64_t utf16Length(const std::string& utf8);

// --- graphics ------------------------------------------------------------------------

struct Rgba {
  double r = 0, g = 0, b = 0, a = 1;
  int space = 0;  // graphics::Space; an extended gray keeps its white in r, g and b
};

struct ColorObj : Object {
  using Object::Object;
  Rgba rgba;
  Value provider;  // a block taking a trait collection, for dynamic colours
  std::string name;
};

struct CGColorObj : Object {
  using Object::Object;
  Rgba rgba;
};

struct FontObj : Object {
  using Object::Object;
  std::string name = ".SFUI-Regular";
  std::string family = ".SF UI Text";
  double size = 17;
  bool bold = false;
  double weight = 0;                       // the weight trait, -1 to 1
  std::shared_ptr<const text::Face> face;  // the real face drawn with; none when none was found
};
// The system font at a size and weight trait, over its real face.
Id makeSystemFont(double size, double weight);

struct ImageObj : Object {
  using Object::Object;
  std::string name;
  Size size{24, 24};
  bool system = false;
};

struct AttrRun {
  int64_t location = 0, length = 0;
  Dict attributes;
};

struct AttributedStringObj : Object {
  using Object::Object;
  std::u16string text;
  std::vector<AttrRun> runs;  // cover the text without gaps, in order
};

struct IndexPathObj : Object {
  using Object::Object;
  int64_t section = 0, item = 0;
};

struct TraitCollectionObj : Object {
  using Object::Object;
  int64_t style = 1;  // light
  double scale = 3;
  int64_t horizontal = 1, vertical = 2;  // compact, regular
  std::string contentSize = "UICTContentSizeCategoryL";
};

Id makeColor(Rgba rgba);
Id makeDynamicColor(Rgba light, Rgba dark, std::string name);
Rgba resolveColor(const Id& color, int64_t style);
Id makeIndexPath(int64_t section, int64_t item);
Id makeTraits(int64_t style);
Id makeAttributedString(const std::string& text, Dict attributes = {});
// Plain text of a string or attributed string value.
std::string plainText(const Value& v);

// --- layers --------------------------------------------------------------------------

struct AnimationObj : Object {
  using Object::Object;
  std::string keyPath;
  double duration = 0, repeatCount = 0, repeatDuration = 0, beginTime = 0, speed = 1, timeOffset = 0;
  bool autoreverses = false, removedOnCompletion = true;
  Value fromValue, toValue;
};

struct LayerObj : Object {
  using Object::Object;
  Rect bounds;
  Point position;
  Point anchor{0.5, 0.5};
  double opacity = 1, zPosition = 0, cornerRadius = 0, borderWidth = 0;
  bool hidden = false, masksToBounds = false;
  Id backgroundColor, borderColor;
  std::string name;
  std::vector<std::shared_ptr<LayerObj>> sublayers;
  std::weak_ptr<LayerObj> superlayer;
  WeakId delegate;
  std::vector<std::pair<std::string, Id>> animations;
  Value contents;
  // Subclasses' own properties (gradient colours, shape path, text) live here.
  Dict extra;

  Rect frame() const;
  void setFrame(const Rect& f);
};

// Geometry shared by layers and views: a point in the layer's coordinates to
// the common space of all root layers (the screen for windows) and back.
Point layerToGlobal(const LayerObj* layer, Point p);
Point layerFromGlobal(const LayerObj* layer, Point p);
// One step: a point of the superlayer's space in the layer's own.
Point layerFromSuperlayer(const LayerObj* layer, Point p);
Rect layerRectToGlobal(const LayerObj* layer, const Rect& r);
Rect layerRectFromGlobal(const LayerObj* layer, const Rect& r);
// A point or rectangle value from one layer's space to another's; none
// stands for the common space (the screen).
Value convertBetween(const LayerObj* from, const LayerObj* to, const Value& v, bool rect);
// The conversions of a coordinate space (a view, a window): to or from
// another view's space, none standing for the screen.
Fn spaceConversion(bool rect, bool to);
void insertSublayer(const std::shared_ptr<LayerObj>& parent, const std::shared_ptr<LayerObj>& child, size_t index);
void removeSublayer(const std::shared_ptr<LayerObj>& child);
// Starts an added animation's clock and removes it when it completes (animations.cpp).
void animationAdded(const Id& layer, const std::string& key, const Id& animation);
// Inside an animation block of the given duration (main thread): view
// property changes add layer animations ("position", "bounds", "opacity").
struct AnimationScope {
  explicit AnimationScope(double seconds);
  ~AnimationScope();
  AnimationScope(const AnimationScope&) = delete;
  AnimationScope& operator=(const AnimationScope&) = delete;
  double previous;
};
void viewChanged(const Id& view, const Rect& before, const Rect& after);
void viewFaded(const Id& view);

// --- accessibility storage (the informal protocol's explicit values) -----------------

struct AxStore : Object {
  using Object::Object;
  std::optional<bool> isElement, elementsHidden, respondsToUserInteraction, viewIsModal;
  std::optional<Value> label, value, hint, identifier, elements, customActions, customRotors, dragDescriptors;
  std::optional<uint64_t> traits;
  std::optional<Rect> frame;
  std::optional<Point> activationPoint;
  std::optional<WeakId> container;
  std::optional<Value> language;
};
AxStore& axStore(const Id& obj);             // made on first use
// Adds accessibilityIdentifier to a class that has one.
void addIdentification(Class* cls);
void sendGestureActions(const Id& gesture);
const AxStore* axStoreIfAny(const Id& obj);  // none when nothing was set

// --- responders, views, windows --------------------------------------------------------

struct TargetAction {
  WeakId target;
  std::string action;
  Id handler;  // a UIAction, when added as one
  uint64_t events = 0;
};

struct ViewObj : Object {
  using Object::Object;
  std::shared_ptr<LayerObj> layerPtr;
  std::vector<Id> subviews;
  WeakId superview;
  WeakId controller;  // the controller whose view this is
  bool userInteraction = true, needsLayout = true, laidOutOnce = false;
  int64_t tag = 0, contentMode = 0, overrideStyle = 0;
  Id backgroundColor, tintColor;
  std::vector<Id> gestures, interactions;
  Insets layoutMargins{8, 8, 8, 8};
};

struct WindowObj : ViewObj {
  using ViewObj::ViewObj;
  WeakId scene;
  Id rootController;
  double level = 0;
  bool screenSet = false;
  Id screen;  // explicit screen when screenSet (may be none)
};

struct ScreenObj : Object {
  using Object::Object;
  Rect bounds = rectMake(0, 0, 390, 844);
  double scale = 3;
  Insets safeArea{47, 0, 34, 0};
};

struct SceneObj : Object {
  using Object::Object;
  Id delegate;
  std::string title;
  std::string identifier;
};

struct WindowSceneObj : SceneObj {
  using SceneObj::SceneObj;
  std::vector<WeakId> windows;
  Id screen;
  Id statusBar;
  int64_t style = 0;  // 0: follows the process appearance
};

struct StatusBarObj : Object {
  using Object::Object;
  WeakId scene;
  bool hidden = false;
  double height = 47;
};

// The layer of a view, made on first use from the class's layerClass.
std::shared_ptr<LayerObj> layerOf(const Id& view);
ViewObj* viewObj(const Id& o);  // none when not a view
Id superviewOf(const Id& view);
Id windowOf(const Id& view);
Id rootOf(const Id& view);
std::vector<Id> subviewsOf(const Id& view);
bool isDescendant(const Id& view, const Id& ancestor);
Rect boundsOf(const Id& view);
Rect frameOf(const Id& view);
void setFrameOf(const Id& view, const Rect& r);
void setBoundsOf(const Id& view, const Rect& r);
void addSubview(const Id& parent, const Id& child, std::optional<size_t> index = std::nullopt);
void removeFromSuperview(const Id& view);
Point convertPoint(const Id& from, Point p, const Id& to);  // none = window (or root)
Rect convertRect(const Id& from, const Rect& r, const Id& to);
Rect rectInWindow(const Id& view);
Insets safeAreaInsetsOf(const Id& view);
int64_t styleOf(const Id& view);  // the effective light/dark style
void setNeedsLayout(const Id& view);
void layoutIfNeeded(const Id& view);
// A view just entered or left a window: tell it and its subtree.
void noteWindowChange(const Id& view, const Id& oldWindow);

Id mainScreen();
Id keyWindow();
void setKeyWindow(const Id& window);
std::vector<Id> connectedScenes();
std::vector<Id> windowsOfScene(const Id& scene);
void attachWindow(const Id& window, const Id& scene);
void bringWindowToFront(const Id& window);
Id firstResponder();
void setFirstResponder(const Id& responder);
// The keyboard follows the first responder at the end of this turn of the loop.
void keyboardFollowFocus();

// --- controls and text -------------------------------------------------------------------

struct ControlObj : ViewObj {
  using ViewObj::ViewObj;
  bool enabled = true, selected = false, highlighted = false;
  std::vector<TargetAction> actions;
};

struct LabelObj : ViewObj {
  using ViewObj::ViewObj;
  Value text;  // string or none
  Id attributed;
  Id textColor, font;
  int64_t lines = 1, alignment = 0;
  int64_t lineBreak = 4;  // truncating the tail
  bool enabled = true;
};

struct ButtonObj : ControlObj {
  using ControlObj::ControlObj;
  int64_t type = 0;
  std::map<int64_t, std::string> titles;
  std::map<int64_t, Id> images;
  Id titleLabel, imageView;
};

struct SwitchObj : ControlObj {
  using ControlObj::ControlObj;
  bool on = false;
  Id onTint;
};

struct SliderObj : ControlObj {
  using ControlObj::ControlObj;
  double value = 0, minimum = 0, maximum = 1;
};

struct TextFieldObj : ControlObj {
  using ControlObj::ControlObj;
  std::string text;
  Value placeholder;
  bool secure = false;
  int64_t keyboardType = 0, returnKeyType = 0, autocapitalization = 2, autocorrection = 0, borderStyle = 0;
  Value contentType;
  WeakId delegate;
  Id font, textColor;
  int64_t selLoc = -1, selLen = 0;  // UTF-16 units; a location of -1 is the caret at the end
};

struct ActivityObj : ViewObj {
  using ViewObj::ViewObj;
  bool animating = false, hidesWhenStopped = true;
  int64_t style = 100;
};

struct ImageViewObj : ViewObj {
  using ViewObj::ViewObj;
  Id image;
};

struct PageControlObj : ControlObj {
  using ControlObj::ControlObj;
  int64_t pages = 0, current = 0;
};

// Control events sent to the targets of a control.
void sendControlEvents(const Id& control, uint64_t events);

// --- scroll views and lists -----------------------------------------------------------------

struct ScrollObj : ViewObj {
  using ViewObj::ViewObj;
  Size contentSize;
  Insets contentInset;
  Insets lastAdjusted;
  int64_t adjustment = 0;  // automatic
  bool scrollEnabled = true, paging = false, bounces = true, dragging = false, decelerating = false,
       tracking = false;
  bool indicators = true;
  WeakId delegate;
  uint64_t animation = 0;  // display link of a running animated offset change
  Id pan;                  // the built-in pan recognizer
  Point dragFrom;          // offset when the drag began
  Point dragVelocity;      // points per second at the last move
  double dragLast = 0;     // media time of the last move
};

struct TextViewObj : ScrollObj {
  using ScrollObj::ScrollObj;
  std::string text;
  bool editable = true, selectable = true;
  Id font, textColor;
  int64_t selLoc = -1, selLen = 0;  // UTF-16 units; a location of -1 is the caret at the end
};

struct ItemKey {
  int64_t section = 0, item = 0;
  auto operator<=>(const ItemKey&) const = default;
};

struct ListObj : ScrollObj {
  using ScrollObj::ScrollObj;
  WeakId dataSource;
  std::map<std::string, Class*> registered;
  std::map<std::string, std::vector<Id>> pool;
  std::map<ItemKey, Id> visible;
  std::map<int64_t, Id> headers;  // visible section headers
  std::vector<ItemKey> selected;
  bool allowsSelection = true, allowsMultiple = false;
  bool dirty = true;  // the item layout must be computed again
  std::vector<int64_t> counts;
  std::vector<std::vector<Rect>> frames;
  // Per section, the furthest end along the scrolling axis of the items up
  // to each one: items run along that axis, so the items a rectangle meets
  // are found by a binary search, as the platform's lists find their rows.
  std::vector<std::vector<double>> reach;
  bool vertical = true;
  std::vector<Rect> headerFrames;
  std::vector<Rect> sectionFrames;
};

struct TableObj : ListObj {
  using ListObj::ListObj;
  int64_t style = 0;
  double rowHeight = 44, headerHeight = 28;
  Id tableHeader, tableFooter;
};

struct CollectionObj : ListObj {
  using ListObj::ListObj;
  Id layout;
};

struct FlowLayoutObj : Object {
  using Object::Object;
  Size itemSize{50, 50};
  double lineSpacing = 10, interitemSpacing = 10;
  Insets sectionInset;
  int64_t direction = 0;  // vertical
  Size headerSize;
};

struct CellObj : ViewObj {
  using ViewObj::ViewObj;
  std::string reuseId;
  int64_t style = 0, accessory = 0, selectionStyle = 3;
  bool selected = false, highlighted = false;
  Id contentView, textLabel, detailLabel, imageView;
};

// Tiles a list to its current bounds: cells for the items in view, reuse
// for the rest.
void tileList(const Id& list);
void setContentOffset(const Id& scroll, Point offset, bool notify = true);
Point contentOffsetOf(const Id& scroll);
Insets adjustedInsetsOf(const Id& scroll);
// The offset held within the content and its adjusted insets.
Point clampedOffset(const Id& scroll, Point p);
// Moves the offset over about 0.3 s of display frames; done runs at the end.
void animateOffset(const Id& scroll, Point target, std::function<void()> done = {});
// The built-in pan of a scroll view: content follows the finger 1:1, held
// at the ends, then decelerates, or snaps to a page when paging.
void installScrollPan(const Id& scroll);

// --- controllers ---------------------------------------------------------------------------------

struct ControllerObj : Object {
  using Object::Object;
  Id view;
  bool loading = false;
  Value title;
  Id navigationItem, tabBarItem;
  WeakId parent;
  std::vector<Id> children;
  Id presented;
  WeakId presenting;
  Id presentation;
  int64_t modalStyle = -2, transitionStyle = 0;
  bool beingPresented = false, beingDismissed = false, movingTo = false, movingFrom = false;
  Id coordinator;
  bool definesContext = false, modalInPresentation = false;
  Insets additionalSafeArea;
  int64_t overrideStyle = 0;
  Size preferredContentSize;
  int appearance = 0;  // 0 gone, 1 appearing, 2 shown, 3 disappearing
};

struct NavigationObj : ControllerObj {
  using ControllerObj::ControllerObj;
  Id bar, toolbar, popGesture;
  bool barHidden = false;
  WeakId delegate;
};

struct TabObj : ControllerObj {
  using ControllerObj::ControllerObj;
  Id bar;
  int64_t selectedIndex = -1;
  WeakId delegate;
};

struct SplitObj : ControllerObj {
  using ControllerObj::ControllerObj;
  int64_t style = 0, displayMode = 0;
  WeakId delegate;
};

struct PageObj : ControllerObj {
  using ControllerObj::ControllerObj;
  int64_t transition = 0, orientation = 0;
  WeakId dataSource, delegate;
  Id scroll;
};

struct AlertObj : ControllerObj {
  using ControllerObj::ControllerObj;
  Value alertTitle, message;
  int64_t style = 1;
  std::vector<Id> actions, textFields;
  WeakId preferred;
};

struct AlertActionObj : Object {
  using Object::Object;
  Value title;
  int64_t style = 0;
  Value handler;
  bool enabled = true;
};

struct PresentationObj : Object {
  using Object::Object;
  WeakId presented, presenting;
  Id container, dimming;
  bool removesPresenter = false;
  List detents;
  Value selectedDetent;
  WeakId delegate, sourceView;
  bool grabber = false;
};

struct CoordinatorObj : Object {
  using Object::Object;
  bool animated = true, interactive = false, cancelled = false;
  double duration = 0;
  WeakId from, to, container;
  std::vector<Value> completions;
};

struct NavItemObj : Object {
  using Object::Object;
  Value title, backTitle;
  Id titleView;
  std::vector<Id> left, right;
  bool hidesBack = false, leftSupplements = false;
  int64_t largeTitle = 0;
};

struct BarItemObj : Object {
  using Object::Object;
  Value title;
  Id image, selectedImage;
  int64_t tag = 0, systemItem = -1, style = 0;
  Value badge;
  WeakId target;
  std::string action;
  Id customView, primaryAction;
  bool enabled = true;
};

struct BarObj : ViewObj {  // navigation and tab bars
  using ViewObj::ViewObj;
  WeakId owner;
  Id titleLabel, back;
  std::vector<Id> buttons;
  std::vector<Id> items;
  WeakId selectedItem;
};

// Controller helpers.
ControllerObj* controllerObj(const Id& o);
Id loadedView(const Id& controller);  // loads the view on first use
Id outermostController(const Id& controller);
void addChildController(const Id& parent, const Id& child);
void removeChildController(const Id& child);
void relayoutNavigation(const Id& nav);
void relayoutTabs(const Id& tab);
// Runs done() after the transition's frames (or on the next turn when not
// animated), with a coordinator on the given controllers meanwhile.
void runTransition(bool animated, const std::vector<Id>& controllers, std::function<void()> done);
void appearance(const Id& controller, bool appearing, bool did, bool animated);

// --- accessibility helpers, gestures ---------------------------------------------------------

struct AxElementObj : Object {
  using Object::Object;
  std::optional<Rect> frameInContainer;
};

struct CustomActionObj : Object {
  using Object::Object;
  Value name;
  WeakId target;
  std::string selector;
  Value handler;
  Id image;
};

struct RotorObj : Object {
  using Object::Object;
  int64_t systemType = 0;
  Value name;
  Value search;
};

struct PredicateObj : Object {
  using Object::Object;
  int64_t direction = 0;
  Id current;
};

struct ItemResultObj : Object {
  using Object::Object;
  WeakId target;
  Value range;
};

struct LocationDescriptorObj : Object {
  using Object::Object;
  Value name;
  Point point;
  WeakId view;
};

struct GestureObj : Object {
  using Object::Object;
  bool enabled = true, cancelsTouches = true;
  WeakId view, delegate;
  std::vector<TargetAction> actions;
  int64_t state = 0, taps = 1, touches = 1, edges = 0, direction = 1;
  double minimumPress = 0.5;
};

struct InteractionObj : Object {
  using Object::Object;
  WeakId view, delegate;
  bool enabled = true;
};

struct ActionObj : Object {  // UIAction
  using Object::Object;
  Value title, handler;
  std::string identifier;
};

struct DisplayLinkObj : Object {
  using Object::Object;
  Id target;
  std::string selector;
  uint64_t token = 0;
  bool paused = false;
  double timestamp = 0;
};

// --- registration, in superclass order ---------------------------------------------------------

void registerGraphicsClasses();
void registerLayerClasses();
void registerAccessibilityClasses();
void registerViewClasses();
void registerWindowClasses();
void registerControlClasses();
void registerScrollClasses();
void registerControllerClasses();
void registerBundleClasses();
void registerTextClasses();  // after the controls and scroll views, whose text geometry it adds
void registerKeyboardClasses();
// The system ways back (going_back.cpp): the stack's interactive pop, a
// sheet's swipe down, the tap outside an action sheet.
void registerGoingBack();
void installInteractivePop(const Id& nav, const Id& gesture);
void installSheetSwipe(const Id& presented, const Id& container);
void installOutsideTap(const Id& alert, const Id& alertView);
bool interactivePopEnabled(const Id& nav);
// Rows a table's reorder controls move (reorder.cpp).
void registerReorder();
void updateReorderControl(const Id& table, const Id& cell);
// The application's open-URL (open_url.cpp).
void registerOpenURL();
// Touch delivery and gesture recognizers (events.cpp, gestures.cpp), after the classes they extend.
void registerEventClasses();
void registerGestureMethods();
void registerTextInputMethods();
void registerScrollPanMethods();
// The touch log's entries for control events sent and gesture actions.
void logControlEvents(const Id& control, uint64_t events);
void logGestureAction(const Id& recognizer, int64_t state);

}  // namespace sim::ui
