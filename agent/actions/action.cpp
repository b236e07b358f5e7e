/*
 * Finds an element by id, gathers the custom accessibility actions it offers and performs the one
 * whose trimmed name equals the name asked for. Arguments are checked on the calling thread; the
 * lookup, the reach check, the choice and the performing share one main-thread block, so the
 * element that was checked is the element acted on. A name that fits nothing gets a refusal
 * listing the names that would have worked.
 */
#include "actions/action.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "actions/gesture.h"
#include "actions/tap.h"
#include "actions/hands.h"
#include "core/bridge.h"
#include "core/reply.h"
#include "loc/unicode_text.h"
#include "platform/ui_seam.h"
#include "screen/reader.h"
#include "target/reach.h"

QBJson QBAction(const std::string& text) {
  std::optional<QBJson> args = argsOf(text);
  // A missing key, a value that is no string and text that did not parse all give "", so the one
  // emptiness test below covers them.
  auto field = [&](const char* key) -> std::string {
    if (!args || !args->contains(key) || !(*args)[key].is_string()) return "";
    return (*args)[key].get<std::string>();
  };
  std::string id = field("id"), name = field("action");
  if (id.empty() || name.empty()) return QBJson{{"ok", false}, {"error", "action needs `id` and `action`"}};
  std::optional<QBJson> reply = QBOnMainWhenStill([id, name]() -> std::optional<QBJson> {
    QBScreenRef screen = QBRead();
    std::optional<std::string> matched;
    QBJson refusal;
    QBElementRef e = gestureTarget(*screen, id, &matched, &refusal);
    if (!e) return refusal;
    // A named child's actions are its owner's.
    if (QBElementRef owner = e->parent()) e = owner;
    if (auto why = QBReach(*screen, e)) return refuse(*why, matched);
    std::vector<std::string> names;
    QBObj chosen;
    for (const QBObj& action : QBAccessibilityCustomActions(e->ax())) {
      // Only the element's names are trimmed: an action called "Delete " is matched by "Delete",
      // while a request with stray spaces matches nothing.
      std::string n = QBTrimWhitespaceAndNewlines(QBCustomActionName(action).value_or(""));
      if (n.empty()) continue;
      if (std::find(names.begin(), names.end(), n) == names.end()) names.push_back(n);
      // When two actions share a name the first one is performed, and the name is listed once.
      if (!chosen && n == name) chosen = action;
    }
    QBJson m = matched ? QBJson(*matched) : QBJson(nullptr);
    if (!chosen) {
      std::string list;
      for (size_t i = 0; i < names.size(); i++) list += (i ? ", " : "") + names[i];
      return QBJson{{"ok", false},
                    {"matched", m},
                    {"actions", names},
                    {"error", "no action '" + QBQuoted(name) + "' on '" + QBQuoted(id) + "'; nothing was done; " +
                                  (names.empty() ? std::string("it has no named actions") : "its actions: " + list)}};
    }
    bool took = QBAppCall([&] { return QBPerformCustomAction(chosen).value_or(false); });
    if (!took) return refuse("the element did not take the action '" + QBQuoted(name) + "': '" + QBQuoted(id) + "'", matched);
    return QBJson{{"ok", true}, {"matched", m}, {"via", "accessibility"}};
  });
  return reply ? *reply : refuse("the main thread did not answer in 10 s", std::nullopt);
}
