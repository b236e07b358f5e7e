// Windows and front controllers, the walk over visible views, points to
// pixels, hosting views and type-name demangling. Main thread, except
// QBDemangle and the pixel helpers' arithmetic.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/object.h"

// The windows of the active window scene: the first window scene holding
// the key window, else the first window scene; empty without one. With key,
// also QBKeyWindow, from the same scan.
std::vector<QBObj> QBSceneWindows(QBObj* key = nullptr);
// The key window of QBSceneWindows, else its first window, else none.
QBObj QBKeyWindow();

// The front controller reached from c: through presentations (not into
// stop, nor into one being dismissed), navigation tops, selected tabs and
// the first navigation or tab bar child of other containers. Each controller
// passed is appended to trail when given.
QBObj frontFrom(const QBObj& controller, const QBObj& stop, std::vector<QBObj>* trail);
QBObj QBFrontVC(std::vector<QBObj>* trail);
QBObj QBFrontVCFrom(const QBObj& controller, std::vector<QBObj>* trail);
// The front controller of the stack that the presented controller sits on,
// never descending into it.
QBObj QBFrontVCUnder(const QBObj& controller, std::vector<QBObj>* trail);

// Points to pixels: the key window's screen scale, else its scene's, else 3.
double QBScale();
// [minX, minY, maxX, maxY] times the scale, rounded half away from zero; a
// value that is not finite is 0 and one beyond 64 bits is held at the limit.
std::array<int64_t, 4> QBPixels(const QBRect& rect);
// "[minX,minY][maxX,maxY]" of QBPixels.
std::string QBBounds(const QBRect& rect);

// Calls visit on every shown view of the subtree, parents before children,
// in subview order. A hidden view or one with alpha below 0.01 hides its
// whole subtree.
using QBViewVisitor = std::function<void(const QBObj& view)>;
void QBViewWalk(const QBObj& view, const QBViewVisitor& visit);
// The same with the two questions it asks of each view answered by the
// caller (a reading that has asked them already): whether it is shown, and
// its subviews (the list read before the next question).
struct QBViewFacts {
  std::function<bool(const QBObj& view)> shown;
  std::function<const std::vector<QBObj>&(const QBObj& view)> subviews;
};
void QBViewWalk(const QBObj& view, const QBViewVisitor& visit, const QBViewFacts& facts);

// A SwiftUI hosting view: answers makeViewDebugData, or its class name
// contains "HostingView".
bool QBIsHostingView(const QBObj& view);
// The view or one of its superviews is a hosting view.
bool QBInsideHosting(const QBObj& view);

// The demangled form of a mangled Swift type name, or the name unchanged.
// Any thread.
std::string QBDemangle(const std::string& name);
