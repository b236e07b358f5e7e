// Platform operations of the Compose and SwiftUI element sources and of
// Compose scrolling. Main thread. None of them throws for a missing answer.
#pragma once

#include <optional>
#include <string>

#include "platform/object.h"

// The bytes of a hosting view's "makeViewDebugData" answer; none when the
// view does not answer it or answers no data.
std::optional<std::string> QBViewDebugData(const QBObj& view);
// The rectangle (screen coordinates) converted into the view, through the
// coordinate space of its window's screen; none when the view is in no window.
std::optional<QBRect> QBRectFromScreenSpace(const QBObj& view, const QBRect& rect);
// -setContentOffset: of a scrollable accessibility object (no animation);
// nothing when it does not answer it. The app's exceptions pass through.
void QBSetNodeOffset(const QBObj& node, const QBPoint& offset);
// -contentOffset of a scrollable accessibility object; zero when it does not answer.
QBPoint QBNodeOffset(const QBObj& node);
