/*
 * Checks that a URL's scheme may be opened, lets the screen come to rest, then has the main thread
 * ask the system while the worker blocks for the answer. The worker and the main thread compete
 * for one atomic claim, which settles whether the open was still asked once time ran out. The
 * answer itself travels under a mutex and a condition variable.
 */
#include "actions/deeplink.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "actions/hands.h"
#include "core/env.h"
#include "core/reply.h"
#include "platform/core_seam.h"
#include "platform/open_seam.h"

namespace {

// The failure sentences in QBDeeplink spell out 5 s, so they have to change together with this
// value.
constexpr double kOpenWaitSeconds = 5;

std::string lower(std::string s) {
  // Schemes compare without regard to case; only ASCII letters are folded, so the locale has no
  // effect.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(c >= 'A' && c <= 'Z' ? c + 32 : c); });
  return s;
}

// The completion and the waiting worker share this; a late completion
// finds the worker gone and only records.
struct Open {
  // Both sides move it only from 0, so exactly one can win: an open given up is never asked later,
  // and one already asked is never reported as not asked.
  std::atomic<int> claim{0};  // 0 waiting for the main thread, 1 asked, 2 given up
  std::mutex lock;
  std::condition_variable done;
  std::optional<bool> opened;
};

}  // namespace

std::optional<std::string> QBOpenable(const std::string& url) {
  std::string scheme = lower(QBURLScheme(url).value_or(""));
  std::vector<std::string> own;
  for (const std::string& s : QBAppURLSchemes()) own.push_back(lower(s));
  // Web links are decided before the app's own schemes, so listing http among those does not get
  // around the refusal.
  if (scheme == "http" || scheme == "https") {
    if (!QBMockAll()) return std::nullopt;
    return "deeplink: a web link is opened by another app, outside the capture; with every request answered locally "
           "only the app's own URL schemes are opened";
  }
  if (std::find(own.begin(), own.end(), scheme) != own.end()) return std::nullopt;
  std::string list;
  for (size_t i = 0; i < own.size(); i++) list += (i ? ", " : "") + own[i];
  return "deeplink: the app has no URL scheme '" + QBQuoted(scheme) + "' (its schemes: " + (own.empty() ? "none" : list) + ")";
}

QBOpenOutcome QBOpenAndWait(const std::string& url, double seconds) {
  auto open = std::make_shared<Open>();
  QBPostToMain([open, url] {
    int waiting = 0;
    if (!open->claim.compare_exchange_strong(waiting, 1)) return;  // the worker gave up: nothing is opened
    bool asked = QBOpenURL(url, [open](bool opened) {
      // Setting the value under the lock keeps the worker from missing the wake-up between its
      // test and its sleep.
      std::lock_guard g(open->lock);
      open->opened = opened;
      open->done.notify_all();
    });
    // When the request was not made, the answer is recorded here, so the worker need not sit out
    // the whole wait.
    if (!asked) {
      std::lock_guard g(open->lock);
      open->opened = false;
      open->done.notify_all();
    }
  });
  std::unique_lock g(open->lock);
  if (!open->done.wait_for(g, std::chrono::duration<double>(seconds), [&] { return open->opened.has_value(); })) {
    int waiting = 0;
    // If the exchange fails, the main thread has already claimed the open, so the system was asked
    // and only its answer is lacking.
    return open->claim.compare_exchange_strong(waiting, 2) ? QBOpenOutcome::notAsked : QBOpenOutcome::noAnswer;
  }
  return *open->opened ? QBOpenOutcome::opened : QBOpenOutcome::nothingOpened;
}

QBJson QBDeeplink(const std::string& text) {
  std::optional<std::string> scheme = QBURLScheme(text);
  if (!scheme || scheme->empty()) return QBJson{{"ok", false}, {"error", "deeplink: '" + QBQuoted(text) + "' is not a URL"}};
  if (auto why = QBOpenable(text)) return QBJson{{"ok", false}, {"error", *why}};
  // Opened only once nothing moves.
  if (std::optional<QBJson> busy = QBOnMainWhenStill([] { return std::optional<QBJson>(); })) return *busy;
  switch (QBOpenAndWait(text, kOpenWaitSeconds)) {
    case QBOpenOutcome::notAsked:
      return QBJson{{"ok", false}, {"error", "deeplink: the main thread did not answer in 5 s; nothing was opened"}};
    case QBOpenOutcome::noAnswer:
      return QBJson{{"ok", false}, {"error", "deeplink: the system did not answer in 5 s"}};
    case QBOpenOutcome::nothingOpened:
      return QBJson{{"ok", false}, {"error", "deeplink: nothing opened '" + QBQuoted(text) + "'"}};
    case QBOpenOutcome::opened:
      break;
  }
  return QBJson{{"ok", true}, {"uri", text}, {"via", "openURL"}};
}
