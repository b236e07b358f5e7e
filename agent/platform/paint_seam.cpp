/*
 * Each reader queries a handle by selector, and a receiver that is none or lacks the method turns
 * into none, "" or false. The two conversions translate rectangles into the runtime's type and
 * back.
 */
#include "platform/paint_seam.h"

#include "platform/sim_glue.h"
#include "sim/runtime.h"

using qbsim::ask;
using qbsim::id;
using qbsim::obj;

std::optional<double> QBCGColorAlpha(const QBObj& c) {
  if (!c || !sim::isKindOf(id(c), "CGColor")) return std::nullopt;
  return ask(c, "alpha").asDouble();
}

QBObj QBButtonTitleLabel(const QBObj& b) { return obj(ask(b, "titleLabel")); }

std::string QBLabelText(const QBObj& l) {
  sim::Value t = ask(l, "text");
  return t.isString() ? t.asString() : std::string();
}

bool QBLayerHasContents(const QBObj& l) { return bool(obj(ask(l, "contents"))); }

QBRect QBConvertRectFromSpace(const QBObj& v, const QBRect& r, const QBObj& space) {
  // Checked before sending, so that a missing view, space or method gives back r itself and not
  // whatever an empty answer reads as.
  if (!v || !space || !sim::respondsTo(id(v), "convertRect:fromCoordinateSpace:")) return r;
  return qbsim::rect(sim::send(id(v), "convertRect:fromCoordinateSpace:", {qbsim::rect(r), id(space)}).asRect());
}

QBRect QBConvertRectToSpace(const QBObj& v, const QBRect& r, const QBObj& space) {
  if (!v || !space || !sim::respondsTo(id(v), "convertRect:toCoordinateSpace:")) return r;
  return qbsim::rect(sim::send(id(v), "convertRect:toCoordinateSpace:", {qbsim::rect(r), id(space)}).asRect());
}
