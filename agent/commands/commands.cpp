#include "commands/commands.h"

#include <optional>
#include <string>

#include "actions/action.h"
#include "actions/back.h"
#include "actions/deeplink.h"
#include "actions/drag.h"
#include "actions/hands.h"
#include "actions/keyboard.h"
#include "actions/tap.h"
#include "actions/list.h"
#include "actions/scroll.h"
#include "actions/type.h"
#include "commands/ping.h"
#include "core/bridge.h"
#include "core/command_help.h"
#include "core/dispatcher.h"
#include "core/reply.h"
#include "core/text.h"
#include "front/screen_key.h"
#include "front/settle.h"
#include "guard/environment.h"
#include "loc/localization.h"
#include "measure/command.h"
#include "measure/measure.h"
#include "net/fixtures.h"
#include "screen/affordances.h"
#include "screen/dump.h"

namespace {

using M = QBMatch;
using A = QBArg;

// Wraps a handler that needs no argument.
QBHandler plain(std::optional<QBJson> (*fn)()) {
  return [fn](const std::string&) { return fn(); };
}

// The current-screen object, read on the main thread; the bridge's timeout
// reply when the main thread does not answer.
std::optional<QBJson> screenOnMain() {
  return QBOnMain([] { return std::optional<QBJson>(QBScreenCurrent()); });
}

// The current-screen object for the pair form, or none (a screen object
// never has "ok"; the bridge's replies do).
std::optional<QBJson> currentScreen() {
  std::optional<QBJson> screen = screenOnMain();
  if (!screen || !screen->is_object() || screen->contains("ok")) return std::nullopt;
  return screen;
}

// "screen": a short front settle first, then the current screen, entered
// into the history when it has a key.
std::optional<QBJson> screenReply() {
  QBFrontSettle(nullptr, 1000);
  std::optional<QBJson> screen = screenOnMain();
  if (screen && screen->is_object() && screen->contains("key") && (*screen)["key"].is_string())
    QBHistoryAdd((*screen)["key"].get<std::string>());
  return screen;
}

// "route": the current screen under "screen"; a main thread that did not
// answer gives its timeout reply as is.
std::optional<QBJson> routeReply() {
  std::optional<QBJson> screen = screenOnMain();
  if (!screen || !screen->is_object() || screen->contains("ok")) return screen;
  return QBJson{{"ok", true}, {"screen", *screen}};
}

// "affordances" and "affordances content": a short front settle first, then
// the reading, holding dismissing fronts when it did not settle.
std::optional<QBJson> affordancesReply(bool withContent) {
  bool settled = QBFrontSettle(nullptr, 1000);
  return QBOnMain([settled, withContent] {
    return heldUnsettled(settled, [settled, withContent] {
      return std::optional<QBJson>(QBAffordancesReply(withContent, settled));
    });
  });
}

// "dump" and "dump reach": a short front settle first, then the trees,
// holding dismissing fronts when it did not settle.
std::optional<QBJson> dumpReply(bool reach) {
  bool settled = QBFrontSettle(nullptr, 1000);
  return QBOnMainWithin(
      [settled, reach] {
        return heldUnsettled(settled, [reach] { return std::optional<QBJson>(QBDumpReply(reach)); });
      },
      10);
}
std::optional<QBJson> dumpPlain() { return dumpReply(false); }
std::optional<QBJson> dumpReach() { return dumpReply(true); }
// "dump paint": one measure of the screen for its SwiftUI texts, then the
// dump with paint, as one long main-thread block.
std::optional<QBJson> dumpPaintReply() {
  return QBOnMainBusy(
      [] {
        QBJson measure = QBMeasureReply();
        return std::optional<QBJson>(QBDumpPaintReply(&measure));
      },
      25);
}
std::optional<QBJson> callsitesReply() {
  return QBOnMainWithin([] { return std::optional<QBJson>(QBCallsitesReply()); }, 10);
}
std::optional<QBJson> resolveReply(const std::string& id) {
  if (id.empty()) return QBReply(false, "resolve <id> names no id: give the id of an element (from affordances)");
  return QBOnMainWithin([id] { return std::optional<QBJson>(QBCallsiteReply(id)); }, 10);
}

std::optional<QBJson> pingReply() { return QBPingReply(); }
// "system_sheet": whether a sheet the system presented is up, with its class
// and how long it has been up when known.
std::optional<QBJson> systemSheetReply() {
  std::string cls = QBSystemSheetClass();
  double up = QBSystemSheetUpFor();
  QBJson reply = {{"ok", true}, {"shown", QBSystemSheetUp()}};
  if (!cls.empty() && up >= 0) {
    reply["class"] = cls;
    reply["up_s"] = QBRound(up, 2);
  }
  return reply;
}
std::optional<QBJson> guardReply() { return QBGuardState(); }
std::optional<QBJson> historyReply() { return QBJson{{"ok", true}, {"history", QBHistory()}}; }
std::optional<QBJson> affordancesPlain() { return affordancesReply(false); }
std::optional<QBJson> affordancesContent() { return affordancesReply(true); }
std::optional<QBJson> locstatsReply() {
  return QBOnMain([] { return std::optional<QBJson>(QBJson{{"ok", true}, {"stats", QBLocalizationStats()}}); });
}
std::optional<QBJson> callsitesHint(const std::string& command) {
  return QBUnsupported(command, "iOS lists every element's name with `callsites all`");
}
std::optional<QBJson> fixtureCommand(const std::string& rest) { return QBFixtureCommand(rest); }
std::optional<QBJson> tapCommand(const std::string& id) { return QBTap(id); }
std::optional<QBJson> dragCommand(const std::string& text) { return QBDrag(text); }
std::optional<QBJson> longPressCommand(const std::string& text) { return QBLongPress(text); }
std::optional<QBJson> actionCommand(const std::string& text) { return QBAction(text); }
std::optional<QBJson> deeplinkCommand(const std::string& text) { return QBDeeplink(text); }
std::optional<QBJson> backCommand(const std::string&) {
  return QBOnMainWhenStill([] { return std::optional<QBJson>(QBBack()); });
}
std::optional<QBJson> typeCommand(const std::string& text) { return QBTypeCommand(text); }
std::optional<QBJson> keyboardCommand() { return QBKeyboardCommand(); }
std::optional<QBJson> keyboardHideCommand() { return QBKeyboardHide(); }
std::optional<QBJson> scrollCommand(const std::string& text) { return QBScrollCommand(text); }
std::optional<QBJson> listCommand(const std::string& id) { return QBList(id); }

// An acting command: one at a time, in arrival order (the row's word names
// it in a refusal of the ones that wait).
QBHandler acting(const char* word, QBHandler handler) {
  return [word, handler = std::move(handler)](const std::string& arg) {
    std::string text = std::string(word) + (arg.empty() ? "" : " ") + QBCutText(arg, 64);
    return QBActing(text, [&] { return handler(arg); });
  };
}
std::optional<QBJson> settleCommand(const std::string& text) { return QBSettleCommand(text); }
std::optional<QBJson> waitrouteCommand(const std::string& rest) { return waitRoute(rest); }

// A verb sent without the argument it needs: the unknown-command reply, with
// a hint of what the verb takes (an added key; the "error" stays as it is).
std::optional<QBJson> unknownCommand(const std::string& text) {
  QBJson reply = QBUnknownCommand();
  if (std::string hint = QBCommandHint(QBTrimBlanks(text)); !hint.empty()) reply["hint"] = hint;
  return reply;
}

}  // namespace

QBCommandTable QBCommandsTable() {
  QBCommandTable table;
  table.rows = {
      {M::equals, "ping", A::none, plain(pingReply), QBRunOn::main},
      {M::equals, "system_sheet", A::none, plain(systemSheetReply)},
      {M::equals, "screen", A::none, plain(screenReply)},
      {M::equals, "history", A::none, plain(historyReply), QBRunOn::server},
      {M::equals, "affordances", A::none, plain(affordancesPlain)},
      {M::equals, "affordances content", A::none, plain(affordancesContent)},
      {M::equals, "dump", A::none, plain(dumpPlain)},
      {M::equals, "dump reach", A::none, plain(dumpReach)},
      {M::equals, "dump paint", A::none, plain(dumpPaintReply)},
      {M::equals, "callsites all", A::none, plain(callsitesReply)},
      {M::prefix, "callsites", A::whole, callsitesHint},
      {M::prefix, "resolve ", A::trimmed, resolveReply},
      {M::prefix, "tap ", A::trimmed, acting("tap", tapCommand)},
      {M::prefix, "type ", A::raw, acting("type", typeCommand)},
      {M::equals, "keyboard", A::none, plain(keyboardCommand)},
      {M::equals, "keyboard hide", A::none, acting("keyboard hide", [](const std::string&) { return keyboardHideCommand(); })},
      {M::prefix, "scroll", A::trimmed, acting("scroll", scrollCommand)},
      {M::prefix, "drag ", A::raw, acting("drag", dragCommand)},
      {M::prefix, "longpress ", A::raw, acting("longpress", longPressCommand)},
      {M::prefix, "action ", A::raw, acting("action", actionCommand)},
      {M::prefix, "list ", A::trimmed, acting("list", listCommand)},
      {M::equals, "back", A::none, acting("back", backCommand)},
      {M::prefix, "deeplink ", A::trimmed, acting("deeplink", deeplinkCommand)},
      {M::prefix, "settle", A::whole, settleCommand},
      {M::prefix, "waitroute ", A::raw, waitrouteCommand},
      {M::prefix, "fixture", A::raw, fixtureCommand},
      {M::equals, "measure", A::none, plain(QBMeasureCommand)},
      {M::equals, "route", A::none, plain(routeReply)},
      {M::equals, "guard", A::none, plain(guardReply)},
      {M::equals, "locstats", A::none, plain(locstatsReply)},
      {M::any, "", A::whole, unknownCommand, QBRunOn::server},
  };
  table.currentScreen = currentScreen;
  table.screenNamed = [](const QBJson& screen, const std::string& name) { return QBScreenNamed(screen, name); };
  table.noteAction = [] { QBNoteAction(); };
  return table;
}

void QBCommandsInstall() { QBDispatcherInstall(QBCommandsTable()); }
