// Threads with run loops, performing selectors on them, and operation queues.
#include <thread>

#include "internal.h"
#include "sim/loop.h"

namespace sim::url {

namespace {

// Keeps no tasks of its own: each one goes straight to sim::post, so the main thread's object can
// be used like that of any other thread with a queue.
class MainQueue : public RunQueue {
 public:
  void post(std::function<void()> task) override { sim::post(std::move(task)); }
};

// A thread of its own that runs what is posted to it, in order, for the
// life of the process.
class ThreadQueue : public RunQueue {
 public:
  // May be called from any thread, including from a task that run() is executing. The lock covers
  // only the push, so the woken thread does not find it still held by the notifier.
  void post(std::function<void()> task) override {
    {
      std::lock_guard g(lock_);
      tasks_.push_back(std::move(task));
    }
    wake_.notify_one();
  }

  // Never returns. loading() starts one thread on it, and that single consumer is what keeps the
  // tasks in the order they were posted.
  void run() {
    std::unique_lock g(lock_);
    for (;;) {
      wake_.wait(g, [&] { return !tasks_.empty(); });
      auto task = std::move(tasks_.front());
      tasks_.pop_front();
      // The lock is not held while the task runs, so the task can post to this same queue without
      // deadlock.
      g.unlock();
      runGuarded(task);
      g.lock();
    }
  }

 private:
  std::mutex lock_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;
};

// Set by the loading thread before its loop starts, and by currentThread() on first use elsewhere.
// The main thread has its own object and does not use this.
thread_local Id tThread;
thread_local std::weak_ptr<Object> tQueue;  // the operation queue running the current operation

// A null queue marks a thread without a run loop; performing a selector on such a thread is
// dropped.
Id makeThread(std::shared_ptr<RunQueue> queue, std::string name, bool main) {
  auto t = std::static_pointer_cast<ThreadObj>(cls("NSThread")->alloc());
  t->queue = std::move(queue);
  t->name = std::move(name);
  t->main = main;
  return t;
}

Id mainThreadObject() {
  static Id* t = new Id(makeThread(std::make_shared<MainQueue>(), "main", true));
  return *t;
}

// The thread object holds the same queue as this struct, so selectors performed on the object and
// tasks from postToLoadingThread run in one common order.
struct Loading {
  std::shared_ptr<ThreadQueue> queue = std::make_shared<ThreadQueue>();
  Id thread;
  std::thread::id id;
};

Loading& loading() {
  static Loading* l = [] {
    auto* made = new Loading();  // lives for the process
    made->thread = makeThread(made->queue, "SimURLLoading", false);
    std::thread worker([made] {
      // Must come before run(): otherwise currentThread() inside a task would make a second
      // object, one without a queue.
      tThread = made->thread;
      made->queue->run();
    });
    // Read before detach(), after which get_id() gives an id that matches no thread.
    made->id = worker.get_id();
    worker.detach();
    return made;
  }();
  return *l;
}

// Operations of a queue that is not the main one run on the worker pool;
// a worker keeps taking operations while the concurrency limit allows.
void drain(std::shared_ptr<OpQueueObj> q) {
  // pump has already counted this worker in running, so drain only has to count it out again.
  std::unique_lock g(q->lock);
  while (!q->pending.empty()) {
    auto op = std::move(q->pending.front());
    q->pending.pop_front();
    g.unlock();
    tQueue = q;
    runGuarded(op);
    tQueue.reset();
    g.lock();
  }
  // Done under the same lock that saw pending empty. An operation added afterwards therefore finds
  // room and gets a new worker; with a gap between the two, it could be queued with nobody left to
  // take it.
  q->running--;
  if (q->running == 0 && q->pending.empty()) q->idle.notify_all();
}

// Counts the workers the queue now wants and hands them to the pool after
// the queue's lock is released: waking a worker is a system call that those
// adding to or draining the queue need not wait for.
void pump(const std::shared_ptr<OpQueueObj>& q, std::unique_lock<std::mutex>& g) {
  // A negative limit becomes 64 and zero becomes 1; a limit of 4 stays 4.
  int64_t limit = q->maxConcurrent < 0 ? 64 : std::max<int64_t>(q->maxConcurrent, 1);
  // With limit 4, 3 running and 5 pending this gives min(5, 1) = 1. If the limit was lowered to 2
  // while 3 run, the room is -1 and the outer max makes it 0.
  int64_t wanted = std::max<int64_t>(0, std::min<int64_t>(int64_t(q->pending.size()), limit - q->running));
  // Counted before the lock is released, so another thread adding before these workers start does
  // not claim the same room.
  q->running += wanted;
  g.unlock();
  for (int64_t i = 0; i < wanted; ++i) dispatchAsync(QoS::userInitiated, [q] { drain(q); });
}

Id mainQueueObject() {
  static Id* q = [] {
    auto made = std::static_pointer_cast<OpQueueObj>(cls("NSOperationQueue")->alloc());
    made->main = true;
    made->maxConcurrent = 1;
    made->name = "NSOperationQueue Main Queue";
    return new Id(made);
  }();
  return *q;
}

}  // namespace

// A thread not started here gets an object with no queue on its first call and the same object on
// later calls, so comparing thread objects works.
Id currentThread() {
  if (isMainThread()) return mainThreadObject();
  if (!tThread) tThread = makeThread(nullptr, "", false);
  return tThread;
}

Id loadingThread() { return loading().thread; }

void postToLoadingThread(std::function<void()> task) { loading().queue->post(std::move(task)); }

bool onLoadingThread() { return std::this_thread::get_id() == loading().id; }

// With a limit of one, pump allows a single worker, and drain takes operations from the front, so
// they run one at a time in order of adding.
Id makeSerialQueue(const std::string& name) {
  auto q = std::static_pointer_cast<OpQueueObj>(cls("NSOperationQueue")->alloc());
  q->maxConcurrent = 1;
  q->name = name;
  return q;
}

void addOperation(const Id& queue, std::function<void()> op) {
  auto q = asPtr<OpQueueObj>(queue);
  if (!q) return;
  if (q->main) {
    sim::post([op = std::move(op)] { runGuarded(op); });
    return;
  }
  std::unique_lock g(q->lock);
  q->pending.push_back(std::move(op));
  // Takes over the held lock and returns with it released.
  pump(q, g);
}

void registerThreadClasses() {
  Class* thread = registerClass("NSThread", "NSObject");
  thread->setFactory([](Class* c) { return std::make_shared<ThreadObj>(c); });
  defClass(thread, "currentThread", "@@:", [](const Id&, const Args&) -> Value { return currentThread(); });
  defClass(thread, "mainThread", "@@:", [](const Id&, const Args&) -> Value { return mainThreadObject(); });
  defClass(thread, "isMainThread", "B@:", [](const Id&, const Args&) -> Value { return isMainThread(); });
  def(thread, "isMainThread", "B@:", [](const Id& self, const Args&) -> Value { return as<ThreadObj>(self).main; });
  def(thread, "name", "@@:", [](const Id& self, const Args&) -> Value { return as<ThreadObj>(self).name; });

  // Performing on a thread: queued on its run loop. A thread without a run
  // loop never performs it, as on the platform.
  auto perform = [](const Id& self, const Args& a) -> Value {
    // The longer selector also passes modes as a fifth argument, which is not read, so one body
    // serves both forms.
    std::string selector = arg(a, 0).asString();
    auto thread = asPtr<ThreadObj>(arg(a, 1).asObject());
    Value object = arg(a, 2);
    bool wait = arg(a, 3).asBool();
    if (!thread || !thread->queue || selector.empty()) return {};
    Args args;
    // The object is passed only if the selector takes an argument: "reload:" gets it, "reload"
    // does not.
    if (selector.find(':') != std::string::npos) args.push_back(object);
    // Waiting for the current thread would block the very thread that has to run the task, so the
    // message is sent directly.
    if (wait && currentThread() == Id(thread)) {
      send(self, selector, args);
      return {};
    }
    if (!wait) {
      thread->queue->post([self, selector, args] { send(self, selector, args); });
      return {};
    }
    // Shared rather than on the stack, because the posted task may still be using the mutex and
    // condition when the waiter wakes and returns.
    auto done = std::make_shared<std::pair<std::mutex, std::condition_variable>>();
    auto finished = std::make_shared<bool>(false);
    thread->queue->post([self, selector, args, done, finished] {
      send(self, selector, args);
      std::lock_guard g(done->first);
      *finished = true;
      done->second.notify_all();
    });
    std::unique_lock g(done->first);
    done->second.wait(g, [&] { return *finished; });
    return {};
  };
  Class* root = cls("NSObject");
  def(root, "performSelector:onThread:withObject:waitUntilDone:modes:", "v@::@@B@", perform);
  def(root, "performSelector:onThread:withObject:waitUntilDone:", "v@::@@B", perform);

  Class* queue = registerClass("NSOperationQueue", "NSObject");
  queue->setFactory([](Class* c) { return std::make_shared<OpQueueObj>(c); });
  defClass(queue, "mainQueue", "@@:", [](const Id&, const Args&) -> Value { return mainQueueObject(); });
  defClass(queue, "currentQueue", "@@:", [](const Id&, const Args&) -> Value {
    // Inside a pool operation its own queue wins. Otherwise the main thread answers with the main
    // queue, and other threads get an empty value.
    if (Id q = tQueue.lock()) return q;
    return isMainThread() ? mainQueueObject() : Value();
  });
  def(queue, "init", "@@:", [](const Id& self, const Args&) -> Value { return self; });
  def(queue, "addOperationWithBlock:", "v@:@?", [](const Id& self, const Args& a) -> Value {
    Value block = arg(a, 0);
    addOperation(self, [block] { callBlock(block, {}); });
    return {};
  });
  def(queue, "maxConcurrentOperationCount", "q@:", [](const Id& self, const Args&) -> Value {
    auto& q = as<OpQueueObj>(self);
    std::lock_guard g(q.lock);
    return q.maxConcurrent;
  });
  def(queue, "setMaxConcurrentOperationCount:", "v@:q", [](const Id& self, const Args& a) -> Value {
    auto& q = as<OpQueueObj>(self);
    std::lock_guard g(q.lock);
    if (!q.main) q.maxConcurrent = arg(a, 0).asInt();
    return {};
  });
  def(queue, "name", "@@:", [](const Id& self, const Args&) -> Value {
    auto& q = as<OpQueueObj>(self);
    std::lock_guard g(q.lock);
    return q.name;
  });
  def(queue, "setName:", "v@:@", [](const Id& self, const Args& a) -> Value {
    auto& q = as<OpQueueObj>(self);
    std::lock_guard g(q.lock);
    q.name = arg(a, 0).asString();
    return {};
  });
  def(queue, "waitUntilAllOperationsAreFinished", "v@:", [](const Id& self, const Args&) -> Value {
    auto& q = as<OpQueueObj>(self);
    if (q.main) return {};
    std::unique_lock g(q.lock);
    // Both tests are needed: pending is already empty while the last operations still run. An idle
    // queue returns at once.
    q.idle.wait(g, [&] { return q.running == 0 && q.pending.empty(); });
    return {};
  });
}

}  // namespace sim::url
