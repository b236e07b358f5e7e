// The seam for paint reading: what a text's ink is drawn with. Main thread;
// nothing here raises. Every function answers none, "" or false when the
// object is none or does not answer the operation.
#pragma once

#include <optional>
#include <string>

#include "platform/object.h"
#include "platform/ui_seam.h"

// CGColorGetAlpha; none when the object is not a graphics colour.
std::optional<double> QBCGColorAlpha(const QBObj& cgColor);
// -[UIButton titleLabel].
QBObj QBButtonTitleLabel(const QBObj& button);
// -[UILabel text]; "" when none.
std::string QBLabelText(const QBObj& label);
// -[CALayer contents] is not none.
bool QBLayerHasContents(const QBObj& layer);
// -[UIView convertRect:fromCoordinateSpace:]; the rectangle unchanged when
// either side does not answer.
QBRect QBConvertRectFromSpace(const QBObj& view, const QBRect& rect, const QBObj& space);
// -[UIView convertRect:toCoordinateSpace:]; the rectangle unchanged when
// either side does not answer.
QBRect QBConvertRectToSpace(const QBObj& view, const QBRect& rect, const QBObj& space);
