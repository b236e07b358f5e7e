#include "core/dispatcher.h"

#include <cmath>
#include <cstdlib>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "core/bridge.h"
#include "core/hooks.h"
#include "core/regex.h"
#include "core/reply.h"
#include "core/text.h"
#include "front/screen_key.h"
#include "front/settle.h"
#include "loc/localization.h"
#include "net/fixtures.h"
#include "screen/affordances.h"

namespace {

// --- screen history ------------------------------------------------------------

constexpr size_t kHistoryMax = 50;

std::deque<std::string>*& gHistory() {
  static std::deque<std::string>* history = nullptr;
  return history;
}

// --- the command table ------------------------------------------------------------

enum class Test { equals, prefix, any };
enum class Arg { none, trimmed, raw, whole };

using Handler = std::function<std::optional<QBJson>(const std::string& arg)>;

struct Row {
  Test test;
  const char* text;
  Arg arg;
  Handler handler;
};

// A row whose behaviour this agent does not include yet.
Handler notBuilt(const char* what) {
  return [what](const std::string& command) -> std::optional<QBJson> {
    return QBUnsupported(command, std::string(what) + " is not built into this agent yet");
  };
}

std::optional<QBJson> unknownCommand() {
  // A fresh object each time: the server adds "ms" to it.
  return QBJson{{"error", "unknown command"}};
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

const std::vector<Row>& commandTable() {
  static const std::vector<Row>* table = new std::vector<Row>{
      {Test::equals, "ping", Arg::none, [](const std::string&) -> std::optional<QBJson> { return QBPingReply(); }},
      {Test::equals, "system_sheet", Arg::whole, notBuilt("the system sheet watch")},
      {Test::equals, "screen", Arg::none, [](const std::string&) { return screenReply(); }},
      {Test::equals, "history", Arg::none,
       [](const std::string&) -> std::optional<QBJson> { return QBJson{{"ok", true}, {"history", QBHistory()}}; }},
      {Test::equals, "affordances", Arg::none, [](const std::string&) { return affordancesReply(false); }},
      {Test::equals, "affordances content", Arg::none, [](const std::string&) { return affordancesReply(true); }},
      {Test::equals, "dump", Arg::whole, notBuilt("the dump reply")},
      {Test::equals, "dump paint", Arg::whole, notBuilt("the paint dump")},
      {Test::equals, "callsites all", Arg::whole, notBuilt("the callsites reply")},
      {Test::prefix, "callsites", Arg::whole,
       [](const std::string& command) -> std::optional<QBJson> {
         return QBUnsupported(command, "iOS lists every element's name with `callsites all`");
       }},
      {Test::prefix, "tap ", Arg::whole, notBuilt("tapping")},
      {Test::prefix, "type ", Arg::whole, notBuilt("typing")},
      {Test::prefix, "scroll", Arg::whole, notBuilt("scrolling")},
      {Test::prefix, "drag ", Arg::whole, notBuilt("dragging")},
      {Test::prefix, "longpress ", Arg::whole, notBuilt("the long press")},
      {Test::prefix, "action ", Arg::whole, notBuilt("accessibility actions")},
      {Test::prefix, "list ", Arg::whole, notBuilt("reading a whole list")},
      {Test::equals, "back", Arg::whole, notBuilt("going back")},
      {Test::prefix, "deeplink ", Arg::whole, notBuilt("opening deep links")},
      {Test::prefix, "settle", Arg::whole, notBuilt("settling")},
      {Test::prefix, "waitroute ", Arg::whole, notBuilt("waiting for a route")},
      {Test::prefix, "fixture", Arg::raw,
       [](const std::string& arg) -> std::optional<QBJson> { return QBFixtureCommand(arg); }},
      {Test::equals, "measure", Arg::whole, notBuilt("the measure reply")},
      {Test::equals, "route", Arg::none,
       [](const std::string&) -> std::optional<QBJson> {
         std::optional<QBJson> screen = screenOnMain();
         // A main thread that did not answer gives its timeout reply as is.
         if (!screen || !screen->is_object() || screen->contains("ok")) return screen;
         return QBJson{{"ok", true}, {"screen", *screen}};
       }},
      {Test::equals, "guard", Arg::whole, notBuilt("the guard state")},
      {Test::equals, "locstats", Arg::none,
       [](const std::string&) {
         return QBOnMain([] { return std::optional<QBJson>(QBJson{{"ok", true}, {"stats", QBLocalizationStats()}}); });
       }},
      {Test::any, "", Arg::none, [](const std::string&) { return unknownCommand(); }},
  };
  return *table;
}

std::optional<QBJson> runTable(const std::string& text) {
  for (const Row& row : commandTable()) {
    std::string_view t(row.text);
    bool hit = row.test == Test::any || (row.test == Test::equals && text == t) ||
               (row.test == Test::prefix && text.compare(0, t.size(), t) == 0);
    if (!hit) continue;
    switch (row.arg) {
      case Arg::none:
        return row.handler({});
      case Arg::whole:
        return row.handler(text);
      case Arg::raw:
        return row.handler(text.substr(t.size()));
      case Arg::trimmed:
        return row.handler(QBTrimBlanks(text.substr(t.size())));
    }
  }
  return unknownCommand();
}

// --- the pair form ------------------------------------------------------------------

struct PairMatch {
  std::string verb, screen, rest;
};

std::optional<PairMatch> matchPair(const std::string& text) {
  static const QBRegex pattern("^(tap|type|scroll|list|drag|longpress|action)\\s+@(\\S+)\\s+(.*)$", UREGEX_DOTALL);
  std::vector<std::string> groups;
  if (!pattern.matches(text, &groups) || groups.size() != 3) return std::nullopt;
  return PairMatch{groups[0], groups[1], groups[2]};
}

// Whether the named screen is the current one; the screen keys decide.
bool screenNamed(const QBJson& screen, const std::string& name) {
  return screen.contains("key") && screen["key"].is_string() && QBScreenNamed(screen, name);
}

constexpr const char* kActionPrefixes[] = {"tap ", "type ", "scroll", "drag ", "longpress ", "action ", "deeplink "};

bool isAction(const std::string& text) {
  if (text == "back") return true;
  for (std::string_view p : kActionPrefixes)
    if (text.compare(0, p.size(), p) == 0) return true;
  return false;
}

// Reads a decimal number from the beginning of the piece (trailing letters
// are ignored); a piece that does not begin with a number reads as 0.
double leadingNumber(const std::string& piece) {
  // The longest prefix of the form [+-]digits[.digits][e[+-]digits]; strtod
  // then reads it, overflowing to infinity as the platform's reading does.
  size_t i = 0, n = piece.size();
  auto digits = [&] {
    size_t from = i;
    while (i < n && piece[i] >= '0' && piece[i] <= '9') ++i;
    return i > from;
  };
  if (i < n && (piece[i] == '+' || piece[i] == '-')) ++i;
  bool whole = digits();
  bool fraction = false;
  if (i < n && piece[i] == '.') {
    ++i;
    fraction = digits();
    if (!fraction) --i;
  }
  if (!whole && !fraction) return 0;
  if (i < n && (piece[i] == 'e' || piece[i] == 'E')) {
    size_t mark = i++;
    if (i < n && (piece[i] == '+' || piece[i] == '-')) ++i;
    if (!digits()) i = mark;
  }
  return std::strtod(piece.substr(0, i).c_str(), nullptr);
}

}  // namespace

void QBHistoryCreate() {
  std::lock_guard g(QBLock());
  if (!gHistory()) gHistory() = new std::deque<std::string>();  // lives for the process
}

void QBHistoryAdd(const std::string& key) {
  std::lock_guard g(QBLock());
  if (!gHistory()) gHistory() = new std::deque<std::string>();
  auto& h = *gHistory();
  if (!h.empty() && h.back() == key) return;
  h.push_back(key);
  if (h.size() > kHistoryMax) h.pop_front();
}

std::vector<std::string> QBHistory() {
  std::lock_guard g(QBLock());
  if (!gHistory()) return {};
  return {gHistory()->begin(), gHistory()->end()};
}

QBSettleArgs QBParseSettle(const std::string& text) {
  // Split at runs of blanks, so "settle  200" reads 200 and not an empty piece.
  std::vector<std::string> pieces;
  std::string t = QBTrimBlanks(text);
  size_t i = 0;
  while (i < t.size()) {
    size_t j = t.find_first_of(" \t", i);
    if (j == std::string::npos) j = t.size();
    if (j > i) pieces.push_back(t.substr(i, j - i));
    i = t.find_first_not_of(" \t", j);
    if (i == std::string::npos) break;
  }
  QBSettleArgs args;
  auto read = [](const std::string& piece, double fallback) {
    double v = leadingNumber(piece);
    return (std::isfinite(v) && v >= 0) ? v : fallback;
  };
  if (pieces.size() >= 2) args.quietMs = read(pieces[1], 120);
  if (pieces.size() >= 3) args.limitMs = read(pieces[2], 6000);
  return args;
}

std::optional<QBJson> QBDispatch(const std::string& received) {
  std::string text = received;
  std::optional<QBJson> reply;
  bool refused = false;

  if (auto pair = matchPair(text)) {
    std::optional<QBJson> screen = currentScreen();
    if (screen && screen->is_object() && screenNamed(*screen, pair->screen)) {
      text = pair->verb + " " + pair->rest;
    } else {
      QBJson shown = (screen && screen->is_object()) ? *screen : QBJson::object();
      std::string key = (shown.contains("key") && shown["key"].is_string()) ? shown["key"].get<std::string>() : "null";
      std::string source =
          (shown.contains("source") && shown["source"].is_string()) ? shown["source"].get<std::string>() : "none";
      reply = QBJson{{"ok", false},
                     {"screen", shown},
                     {"error", QBFormat("screen mismatch: the pair names '%@', the current screen is '%@' (%@); the id "
                                        "is not resolved",
                                        {pair->screen, key, source})}};
      refused = true;
    }
  }
  if (!refused) reply = runTable(text);
  if (isAction(received)) QBNoteAction();
  return reply;
}
