// The seam for the software keyboard's notifications and the media clock.
#pragma once

#include <functional>
#include <optional>

#include "platform/object.h"

enum class QBKeyboardEvent { willChangeFrame, didChangeFrame, didHide };
// Observes the keyboard's will-change-frame, did-change-frame and did-hide
// notifications (on the posting thread), with the notification's end frame
// in screen coordinates, none when it carries none.
void QBObserveKeyboard(std::function<void(QBKeyboardEvent event, std::optional<QBRect> end)> observer);
// Seconds on the platform's media clock.
double QBMediaTime();
