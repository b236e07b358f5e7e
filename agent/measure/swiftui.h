// What a SwiftUI hosting view draws, as measure nodes of kind "swiftui": one
// per layer that shows a fill, a border, a clip or an image, and one per
// text of SwiftUI's debug export, placed on the drawing it was drawn into.
// Texts that find no place are counted and described in the measure's
// notes. Main thread.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "platform/object.h"
#include "screen/element.h"

// What the reading asks of the measure in progress.
class QBSwiftUIMeasure {
 public:
  virtual ~QBSwiftUIMeasure() = default;
  virtual double scale() const = 0;
  virtual QBObj window() const = 0;
  // A new node of kind "swiftui" under the parent.
  virtual QBJson newNode(std::optional<int64_t> parent) = 0;
  virtual void putPaint(QBJson& node, const QBObj& layer) = 0;
  // The screen's element at that frame (window points), belonging to no view.
  virtual QBElementRef elementAt(const QBRect& frame) = 0;
  virtual std::string nameOf(const QBElementRef& element, const std::string& identifier, const std::string& cls) = 0;
  // A test tag that is not the view's own.
  virtual void putTag(QBJson& node, const std::string& identifier) = 0;
  // Adds the fingerprint of a placed text; false when it was there already.
  virtual bool addText(const std::string& fingerprint) = 0;
  virtual void addShape(int64_t n, const QBRect& rect) = 0;
  virtual QBJson& notes() = 0;
  // One more hosting view whose texts came from the export.
  virtual void countExported() = 0;
  virtual void emit(std::vector<QBJson>&& nodes) = 0;
  // Nodes that belong to a platform view the walk has yet to reach.
  virtual void hold(const QBObj& view, std::vector<QBJson>&& nodes) = 0;
};

void readSwiftUI(QBSwiftUIMeasure& m, const QBObj& hostingView, std::optional<int64_t> hostNumber,
                 const QBRect& clip);

// Node lists held for the view they sit in, until the walk reaches it.
class QBSwiftUIHeld {
 public:
  void hold(const QBObj& view, std::vector<QBJson>&& nodes);
  // The view's lists, the first node of each under the number (null when
  // none), appended to out.
  void release(const QBObj& view, std::optional<int64_t> number, std::vector<QBJson>& out);
  // The lists of views inside the hosting view that the walk never reached:
  // each under its nearest ancestor below the hosting view that has a node
  // (nodeOf), else under the number.
  void releaseInside(const QBObj& hostingView, std::optional<int64_t> number,
                     const std::function<std::optional<int64_t>(const QBObj&)>& nodeOf, std::vector<QBJson>& out);

 private:
  std::vector<std::pair<QBWeakObj, std::vector<std::vector<QBJson>>>> held_;
};

// Parts, open for tests.
// "%.0f,%.0f,%.0f,%.0f|%@" of the frame and the text.
std::string QBTextFingerprint(const QBRect& frame, const std::string& text);
struct QBDrawingMatch {
  QBRect rect;      // where the text is placed
  size_t drawing;   // the drawing taken
};
// The drawing a text of that size, at rect, was drawn into: one of about its
// size near its place, else the one drawing that holds it (at most a line
// taller). Drawings in `used` are out of play.
std::optional<QBDrawingMatch> QBMatchDrawing(const std::vector<QBRect>& drawings, const std::vector<bool>& used,
                                             const QBRect& rect, const QBSize& size, double lineHeight);
