/*
 * Picks the label a person reads on an element, and stores a screen's parts without the screen
 * owning itself.
 */
#include "screen/element.h"

const std::string& QBShownLabel(const QBElement& e) { return e.label().empty() ? e.placeholder() : e.label(); }

std::vector<QBScreenRef> QBScreen::parts() const {
  std::vector<QBScreenRef> out;
  out.reserve(parts_.size());
  for (const QBScreenRef& p : parts_) {
    // The empty slot is skipped when no shared pointer owns this screen.
    if (p) {
      out.push_back(p);
    } else if (QBScreenRef self = std::const_pointer_cast<QBScreen>(weak_from_this().lock())) {
      out.push_back(std::move(self));
    }
  }
  return out;
}

void QBScreen::setParts(const std::vector<QBScreenRef>& v) {
  parts_.clear();
  parts_.reserve(v.size());
  for (const QBScreenRef& p : v) parts_.push_back(p.get() == this ? nullptr : p);
}
