#include "front/settle.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include <openssl/sha.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/bridge.h"
#include "core/client.h"
#include "core/dispatcher.h"
#include "core/reply.h"
#include "core/text.h"
#include "front/screen_key.h"
#include "health/keyboard.h"
#include "platform/settle_seam.h"
#include "platform/ui_seam.h"
#include "screen/reader.h"
#include "core/env.h"
#include "front/front.h"
#include "platform/core_seam.h"
#include "platform/front_seam.h"
#include "screen/traversal.h"

namespace {

// Time of the last noted action on the QBUptimeMs clock; 0 means none yet. It is atomic so that
// the noting and the waiting thread need no lock.
std::atomic<double> gLastAction{0};

constexpr double kActionWindowMs = 250;
constexpr double kFramesWaitMs = 250;
constexpr double kTurnsWaitMs = 200;
constexpr double kPollMs = 16;

// A one-shot signal that outlives whichever side gives up first.
class Signal {
 public:
  void raise() {
    {
      // The flag is set under the lock, so a waiter cannot check it, miss the change and then
      // sleep through the notification. It is never cleared: a wait that begins after raise()
      // returns at once.
      std::lock_guard g(lock_);
      raised_ = true;
    }
    cv_.notify_all();
  }
  // Returns false when the time ran out. A negative time counts as 0 and just reports the present
  // state.
  bool waitFor(double ms) {
    std::unique_lock g(lock_);
    return cv_.wait_for(g, std::chrono::duration<double, std::milli>(std::max(ms, 0.0)), [&] { return raised_; });
  }

 private:
  std::mutex lock_;
  std::condition_variable cv_;
  bool raised_ = false;
};

}  // namespace

// Counts display frames down to zero. left and link are touched only on the
// main thread; the waiting worker only waits on done.
class QBFrameCount {
 public:
  int32_t left = 0;
  std::shared_ptr<Signal> done = std::make_shared<Signal>();
  std::optional<QBLoopToken> link;

  // With left at 4, the calls see 4, 3, 2 and 1, and the fourth one stops the link and wakes the
  // worker. A late extra call finds no link and raises a signal that is already up.
  void frame() {
    int32_t before = left--;
    if (before > 1) return;
    invalidate();
    done->raise();
  }
  // Both the last frame and a timeout may come here. Clearing the token makes the second call do
  // nothing.
  void invalidate() {
    if (!link) return;
    QBDisplayLinkInvalidate(*link);
    link.reset();
  }
};

namespace {

// Step 2: four display frames after a recent action.
void waitFrames(double waitMs) {
  // The counter is shared because the worker may give up and return before the main thread has
  // even started the link. After a timeout the link is stopped by a posted block, as only the main
  // thread may touch it.
  auto counter = std::make_shared<QBFrameCount>();
  counter->left = 4;
  QBPostToMain([counter] { counter->link = QBDisplayLinkStart([counter] { counter->frame(); }); });
  if (!counter->done->waitFor(waitMs)) QBPostToMain([counter] { counter->invalidate(); });
}

// Step 3: the main loop goes idle twice, with one more turn in between.
void waitTurns(double waitMs) {
  struct Turns {
    int counter = 2;
    std::optional<QBLoopToken> observer;
    Signal done;
  };
  auto turns = std::make_shared<Turns>();
  QBPostToMain([turns] {
    turns->observer = QBRunLoopAddBeforeWaitingObserver([turns] {
      int before = turns->counter--;
      if (before >= 2) {
        // The empty block gives the loop something to wake for. Without it an idle app could sleep
        // after the first pass, and the second would not come until some other event.
        QBPostToMain([] {});
        return;
      }
      if (turns->observer) QBRunLoopRemoveObserver(*turns->observer);
      turns->observer.reset();
      turns->done.raise();
    });
  });
  // After a timeout the observer stays in place and removes itself on the second idle pass; its
  // own reference keeps Turns alive until then.
  turns->done.waitFor(waitMs);
}

// Asks the main thread within the time given; none when it did not answer.
std::optional<bool> presentationRunningWithin(double ms) {
  std::optional<QBJson> r = QBAskMainWithin([] { return std::optional<QBJson>(QBJson(QBPresentationRunning())); },
                                           std::max(ms, kPollMs) / 1000.0);
  if (!r || !r->is_boolean()) return std::nullopt;
  return r->get<bool>();
}

}  // namespace

void QBNoteAction() { gLastAction = QBUptimeMs(); }
double QBLastActionMs() { return gLastAction; }

// Follows the chain of presented controllers in each visible window, at most 16 levels. The
// being-presented and being-dismissed flags count only together with a transition coordinator on
// either side. A controller being presented whose view is not yet in a window counts even without
// one.
bool QBPresentationRunning() {
  constexpr int kMaxLevels = 16;
  for (const QBObj& window : QBSceneWindows()) {
    if (QBIsHidden(window)) continue;
    QBObj c = QBRootViewController(window);
    for (int level = 0; c && level < kMaxLevels; ++level) {
      QBObj p = QBPresentedViewController(c);
      if (!p) break;
      bool presenting = QBIsBeingPresented(p);
      if ((presenting || QBIsBeingDismissed(p)) && (QBHasTransitionCoordinator(p) || QBHasTransitionCoordinator(c)))
        return true;
      if (presenting) {
        QBObj view = QBViewIfLoaded(p);
        if (!view || !QBViewWindow(view)) return true;
      }
      c = p;
    }
  }
  return false;
}

// Returns false only when a presentation is still running at the end of the budget. With a limit
// of 100 ms the frame and turn waits get at most 100 ms each; with an infinite limit they get 250
// and 200 ms.
bool QBFrontSettle(double* elapsedMs, double limitMs) {
  double start = QBUptimeMs();
  bool limited = std::isfinite(limitMs);
  // Without a usable limit the presentation wait is bounded by the usual
  // budget of a reading, so a presentation that never ends cannot hang it.
  double budget = limited ? limitMs : 1000;

  double last = gLastAction;
  // Frames are waited for only when an action was noted in the last 250 ms; otherwise this step
  // costs nothing.
  if (last > 0 && start - last < kActionWindowMs)
    waitFrames(limited ? std::min(limitMs, kFramesWaitMs) : kFramesWaitMs);
  waitTurns(limited ? std::min(limitMs, kTurnsWaitMs) : kTurnsWaitMs);

  // The question gets only the time left of the limit, so a frozen main
  // thread costs the budget and not the bridge's own 10 s.
  bool settled = true;
  while (true) {
    double spent = QBUptimeMs() - start;
    std::optional<bool> running = presentationRunningWithin(budget - spent);
    // No answer from the main thread ends the loop just as "not running" does, and settled stays
    // true.
    if (!running || !*running) break;
    if (QBUptimeMs() - start >= budget) {
      settled = false;
      break;
    }
    std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(kPollMs));
  }
  if (elapsedMs) *elapsedMs = QBUptimeMs() - start;
  return settled;
}

std::optional<QBJson> heldUnsettled(bool settled, const std::function<std::optional<QBJson>()>& builder) {
  if (settled) return builder();
  // The hold lasts exactly as long as the builder runs: the destructor lifts it after the result
  // is made, also when the builder throws.
  struct Hold {
    Hold() { QBFrontHoldDismissing(true); }
    ~Hold() { QBFrontHoldDismissing(false); }
  } hold;
  return builder();
}

// --- settling and transitions --------------------------------------------------

namespace {

constexpr double kSampleMs = 50, kRouteMs = 16, kTransitionMs = 20;
// Durations and repeat counts from a million up are taken as endless. Waiting for such an
// animation would never finish, so runningAnimation ignores it.
constexpr double kEndless = 1e6;
constexpr int kControllerDepth = 32;

void sleepMs(double ms) { std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(ms)); }

// Gives a text such as "push DetailController" for the first transition found, depth first through
// children and then the presented controller. The movement flags alone are not enough; a
// transition coordinator must be there too.
std::optional<std::string> vcTransition(const QBObj& c, int depth) {
  if (!c || depth > kControllerDepth) return std::nullopt;
  const char* kind = QBIsBeingPresented(c)                 ? "present"
                     : QBIsBeingDismissed(c)               ? "dismiss"
                     : QBIsMovingToParentViewController(c) ? "push"
                     : QBIsMovingFromParentViewController(c) ? "pop"
                                                             : nullptr;
  if (kind && QBHasTransitionCoordinator(c)) return std::string(kind) + " " + QBClassName(c);
  for (const QBObj& child : QBChildViewControllers(c))
    if (auto t = vcTransition(child, depth + 1)) return t;
  if (auto t = vcTransition(QBPresentedViewController(c), depth + 1)) return t;
  // Comes after the search below, so that a "push" or "present" further down is preferred to this
  // general wording.
  if (QBHasTransitionCoordinator(c)) return "transition " + QBClassName(c);
  return std::nullopt;
}

std::optional<std::string> transitionHere() {
  for (const QBObj& w : QBSceneWindows()) {
    if (QBIsHidden(w)) continue;
    if (auto t = vcTransition(QBRootViewController(w), 0)) return t;
  }
  return std::nullopt;
}

// Tells whether an animation still attached to a layer is really moving something. One that is
// removed on completion counts as running for as long as it is attached; one that stays must have
// its end worked out.
bool runningAnimation(const QBAnimationTiming& t, const std::string& className, double now) {
  if (className.find("Match") != std::string::npos) return false;
  if (t.duration >= kEndless || t.repeatCount >= kEndless || t.repeatDuration >= kEndless) return false;
  // An animation at speed 0 that stays attached would hold the screen forever. This exit also
  // keeps the division by speed below from dividing by zero.
  if (!t.removedOnCompletion && t.speed == 0) return false;
  if (!t.removedOnCompletion && t.beginTime != 0) {
    // Works out the end time. Start 10, duration 0, no repeat, autoreversing, speed 2: the
    // duration becomes 0.25, one run there and back takes 0.5, at double speed 0.25, so it ends at
    // 10.25. A repeat duration is already the total and is not doubled.
    double d = t.duration > 0 ? t.duration : 0.25;
    double total = t.repeatDuration > 0 ? t.repeatDuration : d * std::max(t.repeatCount, 1.0);
    if (t.autoreverses && !(t.repeatDuration > 0)) total *= 2;
    double end = t.beginTime + total / std::fabs(t.speed);
    if (now >= end) return false;
  }
  return true;
}

// Adds "LayerClass:key" for each running animation and keeps the details of the first one in held.
// A hidden layer ends the walk for everything under it.
void transitions(const QBObj& layer, std::vector<std::string>& anims, QBJson& held, int depth) {
  if (!layer || QBLayerHidden(layer) || depth > 64) return;
  std::vector<std::string> keys = QBLayerAnimationKeys(layer);
  if (!keys.empty()) {
    // Begin times are set against the layer's own time, so each layer asks for its own "now".
    double now = QBLayerLocalNow(layer);
    for (const std::string& k : keys) {
      QBObj a = QBLayerAnimation(layer, k);
      if (!a) continue;
      std::string name = QBClassName(a);
      if (!runningAnimation(QBAnimationTimingOf(a), name, now)) continue;
      anims.push_back(QBClassName(layer) + ":" + k);
      if (held.empty()) held = QBJson{{"layer", QBClassName(layer)}, {"animation", name}, {"key", k}};
    }
  }
  for (const QBObj& sub : QBSublayers(layer)) transitions(sub, anims, held, depth + 1);
}

bool isSpinner(const QBObj& view) {
  // An activity indicator counts only while it turns; other classes by name.
  if (QBIsKindOf(view, "UIActivityIndicatorView")) return QBActivityIndicatorIsAnimating(view);
  std::string name = QBClassName(view);
  return name.find("ActivityIndicator") != std::string::npos || name.find("ProgressIndicator") != std::string::npos;
}

std::optional<QBJson> sampleOnMain() {
  return QBOnMain([] { return std::optional<QBJson>(sample()); });
}

// Tells a real sample from an error reply of the main thread, which has no "fp" text.
bool hasFp(const std::optional<QBJson>& s) { return s && s->is_object() && s->contains("fp") && (*s)["fp"].is_string(); }

// Infinity and "not a number" become 0, because lround has no defined result for them.
long rounded(double ms) { return std::lround(std::isfinite(ms) ? ms : 0); }

// Runs of spaces and tabs leave no empty pieces, so a piece's index does not depend on the
// spacing.
std::vector<std::string> blankPieces(const std::string& text) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < text.size()) {
    size_t j = text.find_first_of(" \t", i);
    if (j == std::string::npos) j = text.size();
    if (j > i) out.push_back(text.substr(i, j - i));
    i = j + 1;
  }
  return out;
}

// Milliseconds written as a plain decimal, not negative; none otherwise.
std::optional<double> readMs(const std::string& piece) {
  std::optional<double> v = QBPlainNumber(piece);
  if (!v || *v < 0) return std::nullopt;
  return *v == 0 ? 0 : *v;  // -0 reads as 0
}

// What moves, given the animations and the transition already looked at.
std::optional<std::string> movingOf(const std::optional<std::string>& transition, const std::vector<std::string>& anims) {
  if (transition) return transition;
  if (QBPresentationRunning()) return "a presentation or dismissal";
  if (QBKeyboardSliding()) return "the software keyboard sliding";
  if (!anims.empty()) return "animation " + anims.front();
  return std::nullopt;
}

}  // namespace

QBJson sample() {
  std::string fp;
  QBAxFingerprint(fp);
  QBObj key = QBKeyWindow();
  if (key)
    QBViewWalk(key, [&](const QBObj& v) {
      QBRect r = QBConvertRectToWindow(v, QBViewBounds(v));
      char buf[160];
      std::snprintf(buf, sizeof buf, "%p%.0f,%.0f,%.0f,%.0f;", QBClassPointer(v), r.origin.x, r.origin.y, r.size.width,
                    r.size.height);
      fp += buf;
    });
  std::vector<std::string> anims;
  QBJson held = QBJson::object();
  for (const QBObj& w : QBSceneWindows()) transitions(QBViewLayer(w), anims, held, 0);
  std::optional<std::string> transition = transitionHere();
  std::optional<std::string> moving = movingOf(transition, anims);
  int64_t spinners = 0;
  QBRect area = key ? QBViewBounds(key) : QBRectNull();
  if (QBObj root = QBFrontRoot())
    QBViewWalk(root, [&](const QBObj& v) {
      if (!isSpinner(v) || !QBViewWindow(v)) return;
      if (QBRectIntersectsRect(QBConvertRectToWindow(v, QBViewBounds(v)), area)) spinners++;
    });
  return QBJson{{"fp", fp},
                {"spinners", spinners},
                {"anims", anims.size()},
                {"held_by", held},
                {"transition", transition.value_or("")},
                {"moving", moving.value_or("")}};
}

std::optional<std::string> QBMotionNow() {
  std::vector<std::string> anims;
  QBJson held = QBJson::object();
  for (const QBObj& w : QBSceneWindows()) transitions(QBViewLayer(w), anims, held, 0);
  return movingOf(transitionHere(), anims);
}

// The first 8 bytes of the SHA-256 as 16 hex digits. Each snprintf also writes an ending zero,
// which the next one overwrites, so out needs 17 characters.
std::string digest(const std::string& text) {
  unsigned char md[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), md);
  char out[17];
  for (int i = 0; i < 8; i++) std::snprintf(out + 2 * i, 3, "%02x", md[i]);
  return std::string(out, 16);
}

std::string QBScreenDigest() {
  std::optional<QBJson> s = sampleOnMain();
  return digest(hasFp(s) ? (*s)["fp"].get<std::string>() : "");
}

QBJson QBSettle(double quiet, double limit) {
  double start = QBUptimeMs();
  std::optional<QBJson> s = sampleOnMain();
  double now = QBUptimeMs();
  int64_t polls = 1;
  auto unread = [&]() {
    std::string error = "the screen could not be read";
    if (s && s->is_object() && s->contains("error") && (*s)["error"].is_string()) error = (*s)["error"].get<std::string>();
    return QBJson{{"ok", false}, {"error", error}, {"ms", rounded(now - start)}, {"polls", polls}};
  };
  if (!hasFp(s)) return unread();
  std::optional<std::string> previous;
  double lastChange = start, quietStart = start;
  while (true) {
    const QBJson& cur = *s;
    std::string fp = cur["fp"].get<std::string>();
    std::string moving = cur.value("moving", std::string());
    bool busy = cur.value("anims", 0) > 0 || !cur.value("transition", std::string()).empty() || !moving.empty();
    bool changed = !previous || *previous != fp;
    if (changed) lastChange = now;
    if (changed || busy) {
      previous = fp;
      quietStart = now;
    }
    int64_t spinners = cur.value("spinners", int64_t(0));
    // A busy sample never counts as settled, whatever the quiet period.
    if (!busy && now - quietStart >= quiet) {
      QBJson r{{"ok", true}, {"ms", rounded(now - start)}, {"polls", polls}, {"fp", digest(previous.value_or(""))}};
      if (spinners >= 1) r["progress"] = spinners;
      return r;
    }
    if (now - start > limit || QBClientGone()) {
      QBJson r{{"ok", false},
               {"error", "not settled"},
               {"ms", rounded(std::min(limit, now - start))},
               {"polls", polls},
               {"anims", cur.value("anims", 0)},
               {"fingerprint", now - lastChange < quiet}};
      if (cur.contains("held_by") && cur["held_by"].is_object() && !cur["held_by"].empty()) r["held_by"] = cur["held_by"];
      if (!cur.value("transition", std::string()).empty()) r["transition"] = cur["transition"];
      if (!moving.empty()) r["busy"] = moving;
      if (spinners >= 1) r["progress"] = spinners;
      return r;
    }
    sleepMs(kSampleMs);
    s = sampleOnMain();
    now = QBUptimeMs();
    polls++;
    if (!hasFp(s)) return unread();
  }
}

QBJson waitRoute(const std::string& argument) {
  static const char* const kSyntax =
      "waitroute needs <text> [<limit-ms>], the limit a plain decimal number of milliseconds";
  std::vector<std::string> pieces;
  size_t i = 0;
  while (i <= argument.size()) {
    size_t j = argument.find(' ', i);
    if (j == std::string::npos) j = argument.size();
    pieces.push_back(argument.substr(i, j - i));
    i = j + 1;
  }
  std::string want = pieces.empty() ? "" : pieces[0];
  double limit = 8000;
  if (pieces.size() >= 2) {
    std::optional<double> ms = readMs(pieces[1]);
    if (!ms) return QBReply(false, kSyntax);
    limit = *ms;
  }
  bool cut = limit > QB_WAIT_MAX_MS;
  limit = std::min(limit, QB_WAIT_MAX_MS);
  QBWaitSeat seat;
  if (!seat) return QBNoWaitSeat();
  auto told = [&](QBJson r) {
    if (cut) r["limit_cut_to"] = QB_WAIT_MAX_MS;
    return r;
  };
  double start = QBUptimeMs();
  std::optional<QBJson> last;
  do {
    last = QBOnMain([] { return std::optional<QBJson>(QBScreenCurrent()); });
    if (last && last->is_object() && last->contains("key") && (*last)["key"].is_string() && !want.empty()) {
      std::string key = (*last)["key"].get<std::string>();
      if (key.find(want) != std::string::npos)
        return told(QBJson{{"ok", true}, {"destination", key}, {"ms", rounded(QBUptimeMs() - start)}});
    }
    // A frozen app is not a wrong screen: its timeout reply is the answer.
    if (last && last->is_object() && last->contains("ok") && last->value("ok", true) == false) return *last;
    if (QBUptimeMs() - start >= limit || QBClientGone()) break;
    sleepMs(kRouteMs);
  } while (QBUptimeMs() - start < limit);
  return told(QBReply(false, "route never matched '" + QBCutText(want, 256) + "'"));
}

std::optional<std::string> QBTransition() {
  // On the main thread the answer is read directly; any other thread sends the question there. An
  // error reply and "no transition" both come back as none.
  if (QBIsMainThread()) return transitionHere();
  std::optional<QBJson> r = QBOnMain([] {
    std::optional<std::string> t = transitionHere();
    return std::optional<QBJson>(t ? QBJson(*t) : QBJson(nullptr));
  });
  if (r && r->is_string()) return r->get<std::string>();
  return std::nullopt;
}

// Returns none once no transition is seen, or the one still running when the limit passed. A main
// thread that does not answer also ends the wait.
std::optional<std::string> QBAwaitTransition(double* elapsedMs, double limit) {
  double start = QBUptimeMs();
  std::optional<std::string> t = QBTransition();
  while (t && QBUptimeMs() - start < limit) {
    sleepMs(kTransitionMs);
    t = QBTransition();
  }
  if (elapsedMs) *elapsedMs = QBUptimeMs() - start;
  return t;
}

QBJson QBSettleCommand(const std::string& text) {
  std::vector<std::string> pieces = blankPieces(QBTrimBlanks(text));
  double quiet = 120, limit = 6000;
  bool bad = pieces.size() > 3;
  if (pieces.size() >= 2) {
    std::optional<double> q = readMs(pieces[1]);
    bad = bad || !q;
    quiet = q.value_or(quiet);
  }
  if (pieces.size() >= 3) {
    std::optional<double> l = readMs(pieces[2]);
    bad = bad || !l;
    limit = l.value_or(limit);
  }
  if (bad) return QBReply(false, "settle needs [<quiet-ms> [<limit-ms>]], plain decimal numbers of milliseconds");
  bool cut = quiet > QB_WAIT_MAX_MS || limit > QB_WAIT_MAX_MS;
  QBWaitSeat seat;
  if (!seat) return QBNoWaitSeat();
  QBJson r = QBSettle(std::min(quiet, QB_WAIT_MAX_MS), std::min(limit, QB_WAIT_MAX_MS));
  if (cut) r["limit_cut_to"] = QB_WAIT_MAX_MS;
  return r;
}
