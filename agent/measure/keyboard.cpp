/*
 * Takes the keyboard's end frame from the health code, and finds the accessory view by walking the
 * window for its first responder.
 */
#include "measure/keyboard.h"

#include "health/keyboard.h"
#include "platform/front_seam.h"
#include "platform/measure_seam.h"
#include "screen/traversal.h"

std::optional<QBRect> measureKeyboardEnd() { return QBKeyboardEnd(); }

QBObj measureAccessoryOnScreen(const QBObj& window) {
  QBObj responder;
  QBViewWalk(window, [&responder](const QBObj& v) {
    if (!responder && QBIsFirstResponder(v)) responder = v;
  });
  // Without a focused view there is no accessory bar.
  if (!responder) return nullptr;
  QBObj accessory = QBInputAccessoryView(responder);
  return accessory && QBViewWindow(accessory) && !QBIsHidden(accessory) ? accessory : nullptr;
}
