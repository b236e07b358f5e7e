/*
 * Turns one command text into a reply. A pair-form text is first checked against the current
 * screen and cut to its plain form; then the first matching row of the installed table runs its
 * handler. The table is set once and read without a lock, so it has to be installed before
 * commands arrive. The screen history is separate state, kept under QBLock().
 */
#include "core/dispatcher.h"

#include <cmath>
#include <cstdlib>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

#include "core/bridge.h"
#include "core/hooks.h"
#include "core/regex.h"
#include "core/reply.h"
#include "core/text.h"

namespace {

// --- screen history ------------------------------------------------------------

constexpr size_t kHistoryMax = 50;

std::deque<std::string>*& gHistory() {
  static std::deque<std::string>* history = nullptr;
  return history;
}

// --- the installed table -------------------------------------------------------

QBCommandTable*& gTable() {
  static QBCommandTable* table = nullptr;
  return table;
}

// The argument is cut out of the text in place: a request can be 8 MiB, and
// a copy of it per request is memory that stays with the allocator.
std::optional<QBJson> runTable(std::string& text) {
  if (!gTable()) return QBUnknownCommand();
  std::optional<QBRowHit> hit = QBMatchRow(*gTable(), text);
  if (!hit) return QBUnknownCommand();
  if (hit->row->arg == QBArg::whole) return hit->row->handler(text);
  // An empty argument can be a view with no data pointer, so it must not reach the subtraction
  // below.
  if (hit->arg.empty()) return hit->row->handler(std::string());
  // The argument is a view into text, so its offset and size are taken before anything is erased.
  // The tail goes first because erasing the front would shift the offset. With a trimmed row "tap
  // ", "tap  abc " gives offset 5 and size 3, and "abc" remains.
  size_t from = size_t(hit->arg.data() - text.data()), size = hit->arg.size();
  text.erase(from + size);
  text.erase(0, from);
  return hit->row->handler(text);
}

// --- the pair form ------------------------------------------------------------------

struct PairMatch {
  std::string verb, screen, rest;
};

constexpr std::string_view kPairVerbs[] = {"tap", "type", "scroll", "list", "drag", "longpress", "action"};

// What every pair-form text has: one of its verbs first and an "@" after it.
// Checked before the pattern, which converts the whole text to UTF-16.
bool mayBePair(std::string_view text) {
  for (std::string_view verb : kPairVerbs)
    if (text.compare(0, verb.size(), verb) == 0) return text.find('@', verb.size()) != std::string::npos;
  return false;
}

// "tap @home ok" gives "tap", "home" and "ok". UREGEX_DOTALL lets the rest run over line breaks,
// as text to type may.
std::optional<PairMatch> matchPair(const std::string& text) {
  if (!mayBePair(text)) return std::nullopt;
  static const QBRegex pattern("^(tap|type|scroll|list|drag|longpress|action)\\s+@(\\S+)\\s+(.*)$", UREGEX_DOTALL);
  std::vector<std::string> groups;
  if (!pattern.matches(text, &groups) || groups.size() != 3) return std::nullopt;
  return PairMatch{groups[0], groups[1], groups[2]};
}

// "scroll" has no space after it, so the bare verb counts too; the others need the space.
constexpr const char* kActionPrefixes[] = {"tap ", "type ", "scroll", "drag ", "longpress ", "action ", "deeplink "};

bool isAction(const std::string& text) {
  if (text == "back" || text == "keyboard hide") return true;
  for (std::string_view p : kActionPrefixes)
    if (text.compare(0, p.size(), p) == 0) return true;
  return false;
}

}  // namespace

// The first row that fits wins, so a longer prefix must stand before a shorter one that also fits.
// The hit points into both the table and the text, which must outlive it.
std::optional<QBRowHit> QBMatchRow(const QBCommandTable& table, std::string_view text) {
  for (const QBCommandRow& row : table.rows) {
    std::string_view t(row.text);
    bool hit = row.test == QBMatch::any || (row.test == QBMatch::equals && text == t) ||
               (row.test == QBMatch::prefix && text.compare(0, t.size(), t) == 0);
    if (!hit) continue;
    switch (row.arg) {
      case QBArg::none:
        return QBRowHit{&row, {}};
      case QBArg::whole:
        return QBRowHit{&row, text};
      case QBArg::raw:
        return QBRowHit{&row, text.substr(t.size())};
      case QBArg::trimmed: {
        std::string_view rest = text.substr(t.size());
        size_t b = rest.find_first_not_of(" \t");
        if (b == std::string_view::npos) return QBRowHit{&row, {}};
        // For a rest of " abc " the first kept index is 1 and the last is 3, so the length is 3 -
        // 1 + 1 = 3.
        return QBRowHit{&row, rest.substr(b, rest.find_last_not_of(" \t") - b + 1)};
      }
    }
  }
  return std::nullopt;
}

// A possible pair goes to a worker without a lookup, since its row is only settled once the screen
// name has been cut out.
QBRunOn QBRunPlace(std::string_view text) {
  if (!gTable() || mayBePair(text)) return QBRunOn::worker;
  std::optional<QBRowHit> hit = QBMatchRow(*gTable(), text);
  return hit ? hit->row->runOn : QBRunOn::worker;
}

void QBDispatcherInstall(QBCommandTable table) {
  if (gTable()) return;
  gTable() = new QBCommandTable(std::move(table));  // lives for the process
}

QBJson QBUnknownCommand() { return QBJson{{"error", "unknown command"}}; }

void QBHistoryCreate() {
  std::lock_guard g(QBLock());
  if (!gHistory()) gHistory() = new std::deque<std::string>();  // lives for the process
}

// Only a repeat of the newest key is dropped: A, A, B, A is kept as A, B, A. A 51st entry pushes
// out the oldest.
void QBHistoryAdd(const std::string& key) {
  std::lock_guard g(QBLock());
  if (!gHistory()) gHistory() = new std::deque<std::string>();
  auto& h = *gHistory();
  if (!h.empty() && h.back() == key) return;
  h.push_back(key);
  if (h.size() > kHistoryMax) h.pop_front();
}

// Returns a copy made under the lock, so the caller can read it while other threads add keys.
std::vector<std::string> QBHistory() {
  std::lock_guard g(QBLock());
  if (!gHistory()) return {};
  return {gHistory()->begin(), gHistory()->end()};
}

std::optional<QBJson> QBDispatchOnMain(std::string text) { return QBDispatch(std::move(text)); }

std::optional<QBJson> QBDispatch(std::string text) {
  QBMainCommand command;  // a main thread lost by an earlier command is not this one's
  const bool action = isAction(text);  // before the text is rewritten or cut
  std::optional<QBJson> reply;
  bool refused = false;

  if (auto pair = matchPair(text)) {
    // The screen is asked for only when the text is a pair. No answer, or one without a string
    // "key", counts as a mismatch, so the command does not run on an unconfirmed screen.
    std::optional<QBJson> screen = gTable() && gTable()->currentScreen ? gTable()->currentScreen() : std::nullopt;
    bool named = screen && screen->is_object() && screen->contains("key") && (*screen)["key"].is_string() &&
                 gTable()->screenNamed && gTable()->screenNamed(*screen, pair->screen);
    if (named) {
      // "tap @home ok" goes on as "tap ok", which the table matches like any plain command.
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
  // Comes after the handler has returned, and also after a refused pair: what counts is the form
  // of the text, not the outcome.
  if (action && gTable() && gTable()->noteAction) gTable()->noteAction();
  return reply;
}
