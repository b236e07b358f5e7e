/*
 * Subscribes one callback to three UIKit keyboard notifications, passing each on as an event with
 * its end frame, and reads the media clock.
 */
#include "platform/keyboard_seam.h"

#include <memory>

#include "sim/app.h"
#include "sim/loop.h"

#include "platform/sim_glue.h"

void QBObserveKeyboard(std::function<void(QBKeyboardEvent, std::optional<QBRect>)> observer) {
  // The three subscriptions share this one callback object, so state it keeps is common to all
  // three events.
  auto shared = std::make_shared<std::function<void(QBKeyboardEvent, std::optional<QBRect>)>>(std::move(observer));
  const std::pair<const char*, QBKeyboardEvent> names[] = {
      {"UIKeyboardWillChangeFrameNotification", QBKeyboardEvent::willChangeFrame},
      {"UIKeyboardDidChangeFrameNotification", QBKeyboardEvent::didChangeFrame},
      {"UIKeyboardDidHideNotification", QBKeyboardEvent::didHide},
  };
  for (const auto& entry : names) {
    const QBKeyboardEvent event = entry.second;
    sim::observe(entry.first, [shared, event](const std::string&, const sim::Id&, const sim::Dict& info) {
      std::optional<QBRect> end;
      auto it = info.find("UIKeyboardFrameEndUserInfoKey");
      // A missing key or a value that is not a rect leaves end as none; the event is still
      // delivered.
      if (it != info.end() && std::holds_alternative<sim::Rect>(it->second.v)) end = qbsim::rect(it->second.asRect());
      (*shared)(event, end);
    });
  }
}

double QBMediaTime() { return sim::mediaTime(); }
