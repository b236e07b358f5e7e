// The seam for the UI toolkit and the accessibility layer: scenes, screens,
// views, layers, scroll views, text input traits, lists, the accessibility
// protocol, the graphics layer's rectangle functions and symbol lookup.
// Window, view and controller basics the front readers share are in
// platform/front_seam.h. Main thread unless a line says otherwise.
//
// Every function answers none, empty, false or zero when the object is none
// or does not answer the operation; nothing here raises on its own account.
// An exception raised by an implementation of the app's own (an
// accessibility override, a search block, an action handler) goes through
// to the caller, which runs such calls inside QBAppCall.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/object.h"

struct QBInsets {
  double top = 0, left = 0, bottom = 0, right = 0;
};

// --- scenes and screens: scenes in the order they connected; a scene's
// windows back to front; a scale of 0 means unknown ---
std::vector<QBObj> QBConnectedScenes();                    // -[UIApplication connectedScenes]
bool QBIsWindowScene(const QBObj& scene);                   // is a UIWindowScene
std::vector<QBObj> QBWindowSceneWindows(const QBObj& scene);  // -[UIWindowScene windows]
QBObj QBWindowSceneScreen(const QBObj& scene);              // -[UIWindowScene screen]
QBObj QBWindowScreen(const QBObj& window);                  // -[UIWindow screen]
QBObj QBWindowWindowScene(const QBObj& window);             // -[UIWindow windowScene]
QBObj QBMainScreen();                                       // +[UIScreen mainScreen]
double QBScreenScale(const QBObj& screen);                  // -[UIScreen scale]; 0 for none
QBRect QBScreenBounds(const QBObj& screen);                 // -[UIScreen bounds]
// -[UIWindowScene statusBarManager], -isStatusBarHidden, -statusBarFrame.
QBObj QBStatusBarManager(const QBObj& scene);
bool QBStatusBarHidden(const QBObj& manager);
QBRect QBStatusBarFrame(const QBObj& manager);

// --- controllers: the containers' current child, and the transition flags
// of containment ---
QBObj QBTopViewController(const QBObj& navigation);     // -[UINavigationController topViewController]
QBObj QBSelectedViewController(const QBObj& tabs);      // -[UITabBarController selectedViewController]
QBObj QBParentViewController(const QBObj& controller);  // -parentViewController
bool QBIsMovingToParentViewController(const QBObj& controller);
bool QBIsMovingFromParentViewController(const QBObj& controller);

// --- views and layers: geometry in points; subviews and sublayers back to
// front; none as the target of a view conversion is the view's window ---
QBRect QBViewFrame(const QBObj& view);
QBRect QBConvertRectToView(const QBObj& view, const QBRect& rect, const QBObj& toView);
QBPoint QBConvertPointToView(const QBObj& view, const QBPoint& point, const QBObj& toView);
QBPoint QBConvertPointFromView(const QBObj& view, const QBPoint& point, const QBObj& fromView);
bool QBIsDescendantOfView(const QBObj& view, const QBObj& ancestor);  // the view itself counts
QBObj QBViewLayer(const QBObj& view);
std::vector<QBObj> QBSublayers(const QBObj& layer);
QBObj QBSuperlayer(const QBObj& layer);
QBObj QBLayerDelegate(const QBObj& layer);  // the view a layer draws, or none
bool QBLayerHidden(const QBObj& layer);
double QBLayerOpacity(const QBObj& layer);
double QBLayerZPosition(const QBObj& layer);
QBRect QBLayerBounds(const QBObj& layer);
// -convertRect:toLayer: and -convertPoint:toLayer: (none: the layer tree's root space).
QBRect QBLayerConvertRectToLayer(const QBObj& layer, const QBRect& rect, const QBObj& toLayer);
QBPoint QBLayerConvertPointToLayer(const QBObj& layer, const QBPoint& point, const QBObj& toLayer);
// -[CALayer hitTest:] with a point in the superlayer's coordinates.
QBObj QBLayerHitTest(const QBObj& layer, const QBPoint& point);
// -gestureRecognizers and -interactions; -isEnabled of either (an
// interaction that has no such switch counts as enabled).
std::vector<QBObj> QBGestureRecognizers(const QBObj& view);
std::vector<QBObj> QBViewInteractions(const QBObj& view);
bool QBGestureRecognizerEnabled(const QBObj& recognizer);
bool QBInteractionEnabled(const QBObj& interaction);
// -traitCollection userInterfaceStyle: 0 unspecified, 1 light, 2 dark.
int64_t QBUserInterfaceStyle(const QBObj& view);

// --- scroll views: the view may clamp an offset it is given; read it back ---
QBPoint QBContentOffset(const QBObj& scrollView);
QBSize QBContentSize(const QBObj& scrollView);
QBInsets QBAdjustedContentInset(const QBObj& scrollView);
void QBSetContentOffset(const QBObj& scrollView, const QBPoint& offset, bool animated);
bool QBIsScrollEnabled(const QBObj& scrollView);
bool QBIsPagingEnabled(const QBObj& scrollView);
bool QBIsDragging(const QBObj& scrollView);
bool QBIsDecelerating(const QBObj& scrollView);
QBSize QBVisibleSize(const QBObj& scrollable);  // -visibleSize of a scroll view or scrollable element

// --- text input and controls ---
// UITextInputTraits isSecureTextEntry: true only when the object conforms,
// answers and says so.
bool QBIsSecureTextEntry(const QBObj& object);
bool QBIsEditable(const QBObj& textView);   // -[UITextView isEditable]
bool QBControlIsEnabled(const QBObj& control);  // -[UIControl isEnabled]; false for none
bool QBSwitchIsOn(const QBObj& control);        // -[UISwitch isOn]
bool QBActivityIndicatorIsAnimating(const QBObj& indicator);

// --- lists: the position of a visible cell, none for a cell off screen or
// not in that list ---
// -[UITableView indexPathForCell:] (section, row) or
// -[UICollectionView indexPathForCell:] (section, item).
std::optional<std::pair<int64_t, int64_t>> QBIndexPathForCell(const QBObj& list, const QBObj& cell);

// --- accessibility: texts are strings or styled text, read as their plain
// text (none for anything else); traits are a 64-bit set; frames are in
// screen coordinates; activation and scrolling answer yes or no ---
bool QBIsAccessibilityElement(const QBObj& object);
bool QBAccessibilityElementsHidden(const QBObj& object);
int64_t QBAccessibilityElementCount(const QBObj& object);  // 0 when not answered
QBObj QBAccessibilityElementAtIndex(const QBObj& object, int64_t index);
// -accessibilityElements; none when the answer is not a list.
std::optional<std::vector<QBObj>> QBAccessibilityElements(const QBObj& object);
int64_t QBIndexOfAccessibilityElement(const QBObj& container, const QBObj& element);  // not found: INT64_MAX
std::optional<std::string> QBAccessibilityLabel(const QBObj& object);
std::optional<std::string> QBAccessibilityValue(const QBObj& object);
std::optional<std::string> QBAccessibilityHint(const QBObj& object);
// -accessibilityIdentifier, only from objects that have one, and only a string.
std::optional<std::string> QBAccessibilityIdentifier(const QBObj& object);
uint64_t QBAccessibilityTraits(const QBObj& object);
QBRect QBAccessibilityFrame(const QBObj& object);
// None when the object does not answer -accessibilityActivationPoint.
std::optional<QBPoint> QBAccessibilityActivationPoint(const QBObj& object);
// -accessibilityContainer; none when the object has none or does not answer.
QBObj QBAccessibilityContainer(const QBObj& object);
bool QBAccessibilityRespondsToUserInteraction(const QBObj& object);
bool QBAccessibilityActivate(const QBObj& object);
// -accessibilityScroll: with a direction (1 right, 2 left, 3 up, 4 down, 5 next, 6 previous).
bool QBAccessibilityScroll(const QBObj& object, int64_t direction);
std::vector<QBObj> QBAccessibilityDragSourceDescriptors(const QBObj& object);

// Custom actions: the name as plain text; performing runs the action's
// handler block, else sends its selector to its target; none when it has
// neither (or the target is gone).
std::vector<QBObj> QBAccessibilityCustomActions(const QBObj& object);
std::optional<std::string> QBCustomActionName(const QBObj& action);
std::optional<bool> QBPerformCustomAction(const QBObj& action);

// Custom rotors: the system type (1 is the link rotor) and one call of the
// item search block with a predicate; the result's target element.
std::vector<QBObj> QBAccessibilityCustomRotors(const QBObj& object);
int64_t QBRotorSystemType(const QBObj& rotor);
bool QBRotorHasItemSearchBlock(const QBObj& rotor);
QBObj QBRotorSearch(const QBObj& rotor, const QBObj& predicate);  // the item result, or none
QBObj QBNewRotorSearchPredicate();
void QBSetSearchDirection(const QBObj& predicate, int64_t direction);
void QBSetCurrentItem(const QBObj& predicate, const QBObj& itemResult);
QBObj QBNewRotorItemResult(const QBObj& targetElement);  // no target range
QBObj QBItemResultTarget(const QBObj& itemResult);

// --- the graphics layer's rectangle functions, the one place that decides
// empty and touching intersections: rectangles that only touch do not
// intersect (their intersection is the null rectangle); a rectangle of zero
// width or height lying within another intersects it in itself; a NaN
// anywhere gives the null rectangle. Any thread. ---
QBRect QBRectNull();  // origin at infinity, zero size
bool QBRectIsNull(const QBRect& r);
bool QBRectIsEmpty(const QBRect& r);  // null, or zero width or height
QBRect QBRectStandardize(const QBRect& r);
double QBRectGetMinX(const QBRect& r);
double QBRectGetMinY(const QBRect& r);
double QBRectGetMaxX(const QBRect& r);
double QBRectGetMaxY(const QBRect& r);
double QBRectGetMidX(const QBRect& r);
double QBRectGetMidY(const QBRect& r);
QBRect QBRectIntersection(const QBRect& a, const QBRect& b);
bool QBRectIntersectsRect(const QBRect& a, const QBRect& b);
QBRect QBRectUnion(const QBRect& a, const QBRect& b);
bool QBRectContainsPoint(const QBRect& r, const QBPoint& p);  // far edges excluded
bool QBRectContainsRect(const QBRect& outer, const QBRect& inner);
QBRect QBRectInset(const QBRect& r, double dx, double dy);  // negative amounts grow it

// --- symbols: dlsym in the default search scope; absent is none. Any thread. ---
void* QBLookupSymbol(const std::string& name);
