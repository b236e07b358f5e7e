#include "sim/loop.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <pthread.h>
#include <unistd.h>

namespace sim {

namespace {

using Clock = std::chrono::steady_clock;

double now() { return std::chrono::duration<double>(Clock::now().time_since_epoch()).count(); }

constexpr double kFrame = 1.0 / 60.0;

struct Timer {
  double due;
  double interval;
  bool repeats;
  // Shared, so a turn that has collected the function can still call it after the timer is erased.
  std::shared_ptr<std::function<void()>> fire;
};

struct Loop {
  std::mutex lock;
  std::condition_variable wake;
  std::deque<std::function<void()>> tasks;
  std::map<Token, Timer> timers;
  std::set<std::pair<double, Token>> dueOrder;  // the timers by due time: a turn looks only at those due
  std::map<Token, std::shared_ptr<std::function<void()>>> observers;
  std::map<Token, std::shared_ptr<std::function<void(double)>>> links;
  Token nextToken = 1;
  double nextFrame = 0;
  std::atomic<uint64_t> frames{0};
  std::atomic<bool> stop{false};
  bool woken = false;  // wakeMainLoop() since the loop last waited
  std::atomic<UncaughtExceptionHandler> handler{nullptr};
};

Loop& loop() {
  static Loop* l = new Loop();  // lives for the process
  return *l;
}

// A Raised exception goes to the installed handler first, other types do not. The process aborts
// in both cases, even when the handler returns.
[[noreturn]] void uncaught(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const Raised& r) {
    if (auto h = loop().handler.load()) h(r.exception);
  } catch (...) {
  }
  std::abort();
}

void runGuarded(const std::function<void()>& task) {
  try {
    task();
  } catch (...) {
    uncaught(std::current_exception());
  }
}

// One turn of the loop: run what is queued, fire what is due, tick the
// display, then (when idle) tell the before-waiting observers and wait until
// the next deadline at most, or until woken. A turn with a condition does
// not wait once the condition holds.
void turn(double deadline, double maxWait, const std::function<bool()>* done = nullptr) {
  Loop& l = loop();
  std::function<void()> task;
  {
    std::lock_guard g(l.lock);
    if (!l.tasks.empty()) {
      task = std::move(l.tasks.front());
      l.tasks.pop_front();
    }
  }
  if (task) {
    runGuarded(task);
    return;
  }

  double t = now();
  std::vector<std::shared_ptr<std::function<void()>>> due;
  std::vector<std::shared_ptr<std::function<void(double)>>> ticks;
  {
    std::lock_guard g(l.lock);
    std::vector<Token> again;
    while (!l.dueOrder.empty() && l.dueOrder.begin()->first <= t) {
      Token token = l.dueOrder.begin()->second;
      l.dueOrder.erase(l.dueOrder.begin());
      auto it = l.timers.find(token);
      due.push_back(it->second.fire);
      if (it->second.repeats)
        again.push_back(token);
      else
        l.timers.erase(it);
    }
    // A repeating timer fires at most once a turn, however late the turn is.
    for (Token token : again) {
      Timer& tm = l.timers[token];
      tm.due = t + std::max(tm.interval, 0.001);
      l.dueOrder.emplace(tm.due, token);
    }
    if (!l.links.empty() && t >= l.nextFrame) {
      for (auto& [k, f] : l.links) ticks.push_back(f);
      l.nextFrame = (t - l.nextFrame > kFrame) ? t + kFrame : l.nextFrame + kFrame;
    }
  }
  for (auto& f : due) runGuarded(*f);
  if (!ticks.empty()) {
    l.frames++;
    for (auto& f : ticks) runGuarded([&] { (*f)(t); });
  }
  if (!due.empty() || !ticks.empty()) return;

  std::vector<std::shared_ptr<std::function<void()>>> observers;
  {
    std::lock_guard g(l.lock);
    for (auto& [k, f] : l.observers) observers.push_back(f);
  }
  for (auto& f : observers) runGuarded(*f);
  if (done && (*done)()) return;

  std::unique_lock g(l.lock);
  if (l.woken) {
    l.woken = false;
    return;
  }
  if (!l.tasks.empty() || l.stop) return;
  double until = deadline;
  if (!l.dueOrder.empty()) until = std::min(until, l.dueOrder.begin()->first);
  if (!l.links.empty()) until = std::min(until, l.nextFrame);
  double wait = until - now();
  if (wait > 0) l.wake.wait_for(g, std::chrono::duration<double>(std::min(wait, maxWait)));
}

}  // namespace

namespace {
std::atomic<uint64_t> gForks{0};  // in this process: how many times a fork made it
}  // namespace

// The process's initial thread loads every library, the stand-in included.
// Each thread asks the system once; in a child of fork, whose one thread is
// its initial thread, the thread asks again.
bool isMainThread() {
  static const bool counting = [] {
    pthread_atfork(nullptr, nullptr, [] { gForks.fetch_add(1, std::memory_order_relaxed); });
    return true;
  }();
  (void)counting;
  // This start value differs from the fork count, so a thread's first call asks the system.
  thread_local uint64_t askedAt = UINT64_MAX;
  thread_local bool main = false;
  uint64_t forks = gForks.load(std::memory_order_relaxed);
  if (askedAt != forks) {
    // On Linux the initial thread's id equals the process id.
    main = gettid() == getpid();
    askedAt = forks;
  }
  return main;
}

void post(std::function<void()> task) {
  Loop& l = loop();
  {
    std::lock_guard g(l.lock);
    l.tasks.push_back(std::move(task));
  }
  l.wake.notify_one();  // only the main thread waits on it
}

void postAfter(double seconds, std::function<void()> task) {
  if (!std::isfinite(seconds)) return;  // never due
  if (seconds <= 0) return post(std::move(task));
  addTimer(seconds, false, std::move(task));
}

Token addTimer(double interval, bool repeats, std::function<void()> fire) {
  Loop& l = loop();
  Token t;
  {
    std::lock_guard g(l.lock);
    t = l.nextToken++;
    // A due time that is no number would break the due order (every later
    // timer lost, a cancel wiping others): not finite means never.
    double due = std::isfinite(interval) ? now() + interval : INFINITY;
    l.timers[t] = Timer{due, interval, repeats, std::make_shared<std::function<void()>>(std::move(fire))};
    l.dueOrder.emplace(due, t);
  }
  l.wake.notify_all();
  return t;
}

void cancelTimer(Token token) {
  Loop& l = loop();
  std::lock_guard g(l.lock);
  auto it = l.timers.find(token);
  if (it == l.timers.end()) return;
  // The set is keyed by due time and token, so the entry must go while the timer still holds its
  // due time.
  l.dueOrder.erase({it->second.due, token});
  l.timers.erase(it);
}

Token addBeforeWaitingObserver(std::function<void()> observer) {
  Loop& l = loop();
  std::lock_guard g(l.lock);
  Token t = l.nextToken++;
  l.observers[t] = std::make_shared<std::function<void()>>(std::move(observer));
  return t;
}

void removeBeforeWaitingObserver(Token token) {
  std::lock_guard g(loop().lock);
  loop().observers.erase(token);
}

Token addDisplayLink(std::function<void(double)> tick) {
  Loop& l = loop();
  Token t;
  {
    std::lock_guard g(l.lock);
    t = l.nextToken++;
    // The first link starts the frame clock afresh; a time left over from earlier links would be
    // past and cause a tick at once.
    if (l.links.empty()) l.nextFrame = now() + kFrame;
    l.links[t] = std::make_shared<std::function<void(double)>>(std::move(tick));
  }
  l.wake.notify_all();
  return t;
}

void removeDisplayLink(Token token) {
  std::lock_guard g(loop().lock);
  loop().links.erase(token);
}

uint64_t displayFrameCount() { return loop().frames.load(); }

void runLoop() {
  while (!loop().stop) turn(now() + 3600, 3600);
}

bool runLoopUntil(const std::function<bool()>& done, double seconds) {
  double deadline = now() + seconds;
  // Looked at again after every task, timer and frame, and whenever the loop
  // is woken; a condition nobody wakes the loop for is looked at every 5 ms.
  while (!done() && now() < deadline && !loop().stop) turn(deadline, 0.005, &done);
  return done();
}

void wakeMainLoop() {
  Loop& l = loop();
  {
    std::lock_guard g(l.lock);
    l.woken = true;
  }
  l.wake.notify_all();
}

void terminate() {
  loop().stop = true;
  loop().wake.notify_all();
}

bool terminating() { return loop().stop; }

namespace {
std::terminate_handler gCxxTerminate = nullptr;  // the C++ runtime's, kept at load

void onTerminate() {
  if (std::exception_ptr e = std::current_exception()) {
    try {
      std::rethrow_exception(e);
    } catch (const Raised& r) {
      if (auto h = loop().handler.load()) h(r.exception);
      std::abort();
    } catch (...) {
    }
  }
  if (gCxxTerminate) gCxxTerminate();
  std::abort();
}
}  // namespace

void catchUncaughtOnEveryThread() { gCxxTerminate = std::set_terminate(onTerminate); }

void setUncaughtExceptionHandler(UncaughtExceptionHandler handler) { loop().handler = handler; }
UncaughtExceptionHandler uncaughtExceptionHandler() { return loop().handler; }

double mediaTime() { return now(); }

// --- worker pool -------------------------------------------------------------------

namespace {

// The lock guards both counts: threads is the workers started and not yet leaving, idle those
// waiting for a task.
struct Pool {
  std::mutex lock;
  std::condition_variable wake;
  std::deque<std::function<void()>> tasks;
  int threads = 0;
  int idle = 0;
};

Pool& pool() {
  static Pool* p = new Pool();  // lives for the process
  return *p;
}

constexpr int kMaxWorkers = 64;

void workerMain() {
  Pool& p = pool();
  std::unique_lock g(p.lock);
  for (;;) {
    p.idle++;
    // An idle worker leaves after a while; the pool grows again on demand.
    bool got = p.wake.wait_for(g, std::chrono::seconds(10), [&] { return !p.tasks.empty(); });
    p.idle--;
    if (!got) {
      p.threads--;
      return;
    }
    auto task = std::move(p.tasks.front());
    p.tasks.pop_front();
    // The task runs unlocked, so other workers can proceed and the task itself can call
    // dispatchAsync.
    g.unlock();
    task();
    g.lock();
  }
}

}  // namespace

void dispatchAsync(QoS, std::function<void()> task) {
  Pool& p = pool();
  bool spawn = false;
  {
    std::lock_guard g(p.lock);
    p.tasks.push_back(std::move(task));
    // A woken worker counts as idle until it takes its task, which stays queued until then, so the
    // two numbers compare fairly. With one idle worker, a first task wakes it; a second queued
    // before it wakes gives 2 > 1 and starts a thread.
    if (int(p.tasks.size()) > p.idle && p.threads < kMaxWorkers) {
      p.threads++;
      spawn = true;
    }
  }
  if (spawn) {
    // A new worker looks at the queue before it waits, so it needs no notification.
    std::thread(workerMain).detach();
  } else {
    p.wake.notify_one();
  }
}

int workerThreadCount() {
  std::lock_guard g(pool().lock);
  return pool().threads;
}

}  // namespace sim
