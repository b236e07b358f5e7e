#include "actions/type.h"

#include <chrono>
#include <memory>
#include <thread>

#include "actions/compose_type.h"
#include "actions/tap.h"
#include "actions/hands.h"
#include "core/bridge.h"
#include "core/reply.h"
#include "core/text.h"
#include "guard/environment.h"
#include "platform/guard_seam.h"
#include "platform/front_seam.h"
#include "platform/text_seam.h"
#include "platform/ui_seam.h"
#include "screen/reader.h"
#include "screen/traversal.h"
#include "target/reach.h"
#include "target/resolve.h"
#include "target/state.h"

namespace {

// 41 polls have 40 sleeps of 50 ms between them, which gives the 2 s named in the final refusal.
constexpr int kFocusPolls = 41;
constexpr int kFocusGracePolls = 10;  // 500 ms of 50 ms sleeps
constexpr auto kFocusSleep = std::chrono::milliseconds(50);

QBJson nullable(const std::optional<std::string>& s) { return s ? QBJson(*s) : QBJson(nullptr); }

// A refusal of typing, with "matched" as the success reply has it.
QBJson refused(const std::string& sentence, const std::optional<std::string>& matched) {
  return QBJson{{"ok", false}, {"error", sentence}, {"matched", nullable(matched)}};
}

// Tells the internal request from a finished reply; QBTypeCommand consumes it and never returns it
// to the caller.
bool isFocusRequest(const QBJson& r) { return r.is_object() && r.contains("_focus"); }

// Focus requests carry the element's id again: the element itself stays on
// the main thread, and the tap resolves the id afresh.
QBJson focusRequest(const QBElementRef& e, const std::string& id, const std::string& text,
                    const std::optional<std::string>& how) {
  return QBJson{{"_focus", e->eid()}, {"_key", id}, {"_text", text}, {"_how", nullable(how)}};
}

}  // namespace

QBObj firstResponder(const QBObj& root) {
  QBObj found;
  if (!root) return found;
  QBViewWalk(root, [&](const QBObj& v) {
    // The walk goes on after a match, so the check on found is what keeps the first one.
    if (!found && QBIsFirstResponder(v) && QBIsTextInput(v)) found = v;
  });
  return found;
}

QBObj textInputAt(const QBObj& root, const QBRect& rect) {
  QBObj found;
  if (!root) return found;
  QBPoint centre{QBRectGetMidX(rect), QBRectGetMidY(rect)};
  QBViewWalk(root, [&](const QBObj& v) {
    if (!QBIsTextInput(v)) return;
    // Converting to a null view gives window coordinates, the space the centre is in.
    QBRect r = QBConvertRectToView(v, QBViewBounds(v), nullptr);
    if (QBRectContainsPoint(r, centre)) found = v;
  });
  return found;
}

QBJson typeInto(const QBObj& input, const std::string& text, const std::optional<std::string>& matched,
                const std::optional<std::string>& id) {
  QBKeepKeyboardDown(input);
  const std::string field = id ? "'" + QBCutText(*id, QB_QUOTED_MAX) + "'" : std::string("it");
  return QBAppCall([&]() -> QBJson {
    // Typing replaces the whole content; without a range for it nothing can
    // be replaced, so nothing is typed (not even appended at the caret).
    QBObj all = QBDocumentRange(input);
    if (!all)
      return refused("the text input gives no range for its content, so it cannot be replaced; nothing was typed",
                     matched);
    // A field that keeps the focus from it takes no keys from a keyboard.
    if (!QBIsFirstResponder(input) && !QBBecomeFirstResponder(input))
      return refused("the field did not take the focus: " + field +
                         " did not become first responder (it or its delegate declined editing); nothing was typed",
                     matched);
    std::optional<std::string> before = QBTextInRange(input, all);
    QBSetSelectedTextRange(input, all);
    if (!text.empty())
      QBInsertText(input, text);
    else if (!QBTextRangeIsEmpty(all))
      QBDeleteBackward(input);
    // A delegate that refuses the change leaves the text as it was; one that
    // puts in a text of its own (a formatter) changed it, and is believed.
    std::optional<std::string> after = QBTextInRange(input, QBDocumentRange(input));
    if (before && after && *after == *before && *before != text) {
      std::string shown = QBIsSecureTextEntry(input) ? std::string("its old text")
                                                     : "'" + QBCutText(*after, QB_QUOTED_MAX) + "'";
      return refused("the field did not take the text: " + field + " still shows " + shown + "; nothing was typed",
                     matched);
    }
    return QBJson{{"ok", true}, {"via", "insert"}, {"matched", nullable(matched)}};
  });
}

QBJson QBType(const std::string& text) {
  QBScreenRef screen = QBRead();
  static const std::string kPrefix = "id=";
  if (text.rfind(kPrefix, 0) != 0) {
    if (QBObj input = firstResponder(QBKeyWindow())) return typeInto(input, text, std::nullopt);
    return QBJson{{"ok", false}, {"error", "no editable node for ''"}};
  }
  std::string rest = text.substr(kPrefix.size());
  std::string id;
  if (auto lead = QBLeadingId(*screen, rest))
    id = *lead;
  else
    id = rest.substr(0, rest.find(' '));
  if (id.empty()) return QBJson{{"ok", false}, {"error", "no element matches '': id= names no id; nothing was typed"}};
  std::string typed = id.size() >= rest.size() ? std::string() : rest.substr(id.size() + 1);
  std::string how;
  QBJson refusal;
  QBElementRef e = QBResolve(*screen, id, &how, &refusal);
  if (!e) return refusal;
  std::optional<std::string> matched = how;
  QBObj input;
  if (!e->scroll()) {
    const QBObj& ax = e->ax();
    if (ax && QBIsKindOf(ax, "UIView") && QBIsTextInput(ax)) {
      input = ax;
    } else {
      QBObj root = e->window() ? e->overlay() : screen->root();
      if (!root) root = QBKeyWindow();
      input = textInputAt(root, e->frame());
    }
  }
  // Typing into the field that has the focus needs no touch: the keyboard it
  // brought up may cover it (anything else over it still refuses).
  bool focused = input && QBIsFirstResponder(input);
  if (auto why = focused ? QBReachPastKeyboard(*screen, e) : QBReach(*screen, e)) return refuse(*why, matched);
  if (!e->scroll())
    if (auto why = QBDisabled(e)) return refuse(*why, matched);
  if (!input && !e->scroll() && e->textEntry() && e->ax() && QBIsKindOf(e->ax(), "CMPAccessibilityElement"))
    return focusRequest(e, id, typed, matched);
  if (!input) return refuse("no editable node for '" + id + "'", matched);
  return typeInto(input, typed, matched, id);
}

QBJson QBTypeCommand(const std::string& text) {
  std::optional<QBJson> first = QBOnMainWhenStill([text] { return std::optional<QBJson>(QBType(text)); });
  if (!first) return QBJson{{"ok", false}, {"error", "the main thread did not answer in 10 s"}};
  if (!isFocusRequest(*first)) return *first;
  const std::string key = (*first)["_key"].get<std::string>();
  const std::string typed = (*first)["_text"].get<std::string>();
  std::optional<std::string> matched;
  if ((*first)["_how"].is_string()) matched = (*first)["_how"].get<std::string>();
  const std::string message = "no editable node for '" + key + "'";

  // The first responder before the tap, and the Compose host view the
  // field is drawn in (held weakly).
  auto before = std::make_shared<QBObj>();
  auto host = std::make_shared<QBWeakObj>();
  QBOnMain([before, host, key] {
    *before = firstResponder(QBKeyWindow());
    QBScreenRef screen = QBRead();
    std::string how;
    QBJson refusal;
    if (QBElementRef e = QBResolve(*screen, key, &how, &refusal)) *host = QBComposeHostOf(*screen, *e);
    return std::optional<QBJson>();
  });
  QBJson tap = QBTap(key);
  if (tap.value("ok", false) != true) {
    if (tap.contains("error")) return tap;
    return refuse(message, matched);
  }
  std::string focusedVia = tap.contains("via") && tap["via"].is_string() ? tap["via"].get<std::string>() : "tap";
  for (int poll = 0; poll < kFocusPolls; poll++) {
    std::optional<QBJson> r = QBOnMain([before, host, poll, typed, matched, key]() -> std::optional<QBJson> {
      QBObj now = firstResponder(QBKeyWindow());
      // An input focused before the tap is taken only once it is the tapped
      // field's own: inside its Compose host.
      if (!QBComposeFocusTaken(now, *before, poll >= kFocusGracePolls, host->lock())) return std::nullopt;
      return typeInto(now, typed, matched, key);
    });
    if (r) {
      if (r->value("ok", false) == true) (*r)["focused"] = focusedVia;
      return *r;
    }
    if (poll + 1 < kFocusPolls) std::this_thread::sleep_for(kFocusSleep);
  }
  char sentence[512];
  std::snprintf(sentence, sizeof sentence, "%s: the field was tapped but no input view took focus in %.0f s",
                message.c_str(), 2.0);
  return refuse(sentence, matched);
}
