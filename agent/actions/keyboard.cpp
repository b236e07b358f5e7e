#include "actions/keyboard.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>

#include "actions/hands.h"
#include "actions/type.h"
#include "core/bridge.h"
#include "core/env.h"
#include "health/keyboard.h"
#include "measure/measure.h"
#include "platform/front_seam.h"
#include "platform/text_seam.h"
#include "platform/ui_seam.h"
#include "screen/reader.h"
#include "screen/traversal.h"

namespace {

constexpr double kDownMs = 2000;  // how long the keyboard may take to go down
constexpr double kRestMinMs = 500;
constexpr auto kPollSleep = std::chrono::milliseconds(20);

QBJson refusal(const std::string& sentence) { return QBJson{{"ok", false}, {"error", sentence}}; }

// The block's answer from the main thread (the bridge's timeout reply when
// the main thread does not take it in time).
QBJson onMain(QBMainBlock block) {
  return QBOnMain(std::move(block)).value_or(refusal("the main thread did not answer in 10 s"));
}

// The part of the key window the keyboard covers now, or none.
std::optional<QBRect> keyboardShown() { return QBKeyboardShownIn(QBKeyboardEnd(), QBKeyWindow()); }

}  // namespace

QBObj QBFocusedInput() {
  QBObj key;
  std::vector<QBObj> windows = QBSceneWindows(&key);
  if (QBObj found = firstResponder(key)) return found;
  for (const QBObj& w : windows)
    if (w != key)
      if (QBObj found = firstResponder(w)) return found;
  return nullptr;
}

std::optional<std::string> QBFocusedElementId(QBScreen& screen, const QBObj& input) {
  if (!input) return std::nullopt;
  for (const auto* list : {&screen.all(), &screen.scrolls()})
    for (const QBElementRef& e : *list)
      if (!e->eid().empty() && (e->ax() == input || (!e->scroll() && e->view() == input))) return e->eid();
  // An element drawn over the input (a SwiftUI field), found as typing finds
  // the input for it: by the element's middle.
  QBRect r = QBConvertRectToView(input, QBViewBounds(input), QBKeyWindow());
  for (const QBElementRef& e : screen.all()) {
    if (e->eid().empty() || e->scroll() || !e->textEntry()) continue;
    if (QBRectContainsPoint(r, {QBRectGetMidX(e->frame()), QBRectGetMidY(e->frame())})) return e->eid();
  }
  return std::nullopt;
}

QBJson QBKeyboardState() {
  std::optional<QBRect> shown = keyboardShown();
  std::optional<std::string> focus;
  if (QBObj input = QBFocusedInput()) {
    QBScreenRef screen = QBRead();
    focus = QBFocusedElementId(*screen, input);
  }
  return QBJson{{"ok", true},
                {"up", shown.has_value()},
                {"frame", shown ? QBJson(QBBounds(*shown)) : QBJson(nullptr)},
                {"focus", focus ? QBJson(*focus) : QBJson(nullptr)}};
}

QBJson QBKeyboardCommand() {
  return onMain([] { return std::optional<QBJson>(QBKeyboardState()); });
}

QBJson QBKeyboardHide() {
  // On the main thread: the field gives up the focus, as a person's Done key
  // or a tap outside it makes it do; nothing is touched.
  QBJson first = QBOnMainWhenStill([]() -> std::optional<QBJson> {
    QBObj input = QBFocusedInput();
    if (!input) {
      if (keyboardShown())
        return refusal("nothing has the focus: the software keyboard is up but no text input of the app's windows is "
                       "first responder, so no field can give the focus up; nothing was done");
      return refusal("nothing has the focus: no field is first responder and the software keyboard is down; nothing "
                     "was done");
    }
    if (QBAppCall([&] { return QBResignFirstResponder(input); })) return QBJson{{"ok", true}, {"via", "resign"}};
    QBScreenRef screen = QBRead();
    std::optional<std::string> id = QBFocusedElementId(*screen, input);
    std::string field = id ? "'" + *id + "'" : std::string("the focused field");
    return refusal("the field did not give up the focus: " + field +
                   " refused to resign first responder (it or its delegate keeps it editing); the software keyboard "
                   "stays; nothing was done");
  }).value_or(refusal("the main thread did not answer in 10 s"));
  if (first.value("ok", false) != true) return first;

  // The keyboard goes down once the focus change is followed (the hide's
  // will-change-frame notification), then slides away.
  double start = QBUptimeMs();
  for (;;) {
    QBJson up = onMain([] { return std::optional<QBJson>(QBJson(keyboardShown().has_value())); });
    if (!up.is_boolean()) return up;  // the main thread did not answer
    double waited = QBUptimeMs() - start;
    if (!up.get<bool>()) {
      QBKeyboardAwaitRest(std::max(kDownMs - waited, kRestMinMs));
      return first;
    }
    if (waited >= kDownMs)
      return refusal("the keyboard did not go down: the field gave up the focus, but the software keyboard was still up "
                     "after 2 s; read the screen again");
    std::this_thread::sleep_for(kPollSleep);
  }
}
