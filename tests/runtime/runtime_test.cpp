// The stand-in's object runtime, main loop and worker pool.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>

#include "sim/app.h"
#include "sim/loop.h"
#include "sim/runtime.h"

namespace {

using namespace sim;
using namespace std::chrono_literals;

// Each test registers classes under its own prefix: the runtime is process-wide.
Class* makeClass(const std::string& name, const char* super = "NSObject") { return registerClass(name, super); }

// Gives the method lambdas below a result of type Value, so none of them has to spell out a return
// type.
Value returns(const char* s) { return Value(s); }

// The text, the yes-or-no answer and the class tests should come from one walk up the superclass
// chain. RtLeaf defines no method itself, so whatever it answers must be inherited.
TEST(Runtime, OneDispatchPathForSendRespondsAndKind) {
  Class* base = makeClass("RtBase");
  Class* mid = makeClass("RtMid", "RtBase");
  Class* leaf = makeClass("RtLeaf", "RtMid");
  leaf->addProtocol("RtProto");
  // "@@:" is the Objective-C type encoding: an object is returned, and the receiver and the
  // selector are the two implicit arguments.
  base->addMethod("title", "@@:", [](const Id&, Sel, const Args&) { return returns("base"); });
  mid->addMethod("title", "@@:", [](const Id&, Sel, const Args&) { return returns("mid"); });

  Id obj = leaf->alloc();
  EXPECT_EQ(send(obj, "title").asString(), "mid");  // nearest along the chain
  EXPECT_TRUE(respondsTo(obj, "title"));
  EXPECT_TRUE(respondsTo(obj, "respondsToSelector:"));
  // Asks the same question by message instead of by function. The two forms must agree, or callers
  // that probe before sending would decide differently.
  EXPECT_TRUE(send(obj, "respondsToSelector:", {"title"}).asBool());
  EXPECT_TRUE(isKindOf(obj, "RtBase"));
  EXPECT_FALSE(isKindOf(base->alloc(), "RtLeaf"));
  EXPECT_TRUE(conformsTo(obj, "RtProto"));
  EXPECT_FALSE(conformsTo(mid->alloc(), "RtProto"));
  EXPECT_FALSE(respondsTo(obj, "nothing"));
  // An unknown selector raises on a live object, while the same kind of send to nil further down
  // quietly gives nil.
  EXPECT_THROW(send(obj, "nothing"), Raised);
  EXPECT_TRUE(send(nullptr, "title").isNil());  // messaging none answers nothing

  // A class that does not answer a selector its superclass answers.
  Class* mute = makeClass("RtMute", "RtMid");
  // The method stays on RtMid. Hiding makes the lookup stop at RtMute instead of climbing on, so
  // both the probe and the send must report it missing.
  mute->hideSelector("title");
  Id quiet = mute->alloc();
  EXPECT_FALSE(respondsTo(quiet, "title"));
  EXPECT_FALSE(send(quiet, "respondsToSelector:", {"title"}).asBool());
  EXPECT_THROW(send(quiet, "title"), Raised);
  // RtBelowMute hides nothing itself. Its lookup climbs through RtMute and must end there, without
  // reaching the "mid" implementation above.
  Class* below = makeClass("RtBelowMute", "RtMute");
  EXPECT_FALSE(respondsTo(below->alloc(), "title"));
}

// Lookups are remembered per thread: every change of the method tables must
// show at the next send, on the thread that looked before and on others, and
// a text buffer reused for another name must never answer the old one.
TEST(Runtime, RememberedLookupsFollowEveryChange) {
  // The object is made before any method named "late" exists and is kept throughout, so each
  // change below has to reach an existing instance.
  Class* base = makeClass("RtCachedBase");
  Class* leaf = makeClass("RtCachedLeaf", "RtCachedBase");
  Id obj = leaf->alloc();
  // Probes before sending because a send of an unknown selector raises. Each call therefore
  // exercises the remembered answer of both respondsTo and send.
  auto answer = [&] { return respondsTo(obj, "late") ? send(obj, "late").asString() : std::string("none"); };
  // Each call starts a new thread, which has no lookups of its own yet. The join finishes the
  // write to seen before it is read.
  auto elsewhere = [&] {
    std::string seen;
    std::thread([&] { seen = answer(); }).join();
    return seen;
  };
  EXPECT_EQ(answer(), "none");  // a miss is remembered too
  EXPECT_EQ(elsewhere(), "none");
  // The method is added to the superclass, not to the object's own class. A miss remembered for
  // RtCachedLeaf must be dropped when a class above it changes.
  base->addMethod("late", "@@:", [](const Id&, Sel, const Args&) { return returns("base"); });
  EXPECT_EQ(answer(), "base");
  EXPECT_EQ(elsewhere(), "base");
  // Here a hit has gone stale, not a miss: "base" is remembered, and the nearer method must now
  // win.
  leaf->addMethod("late", "@@:", [](const Id&, Sel, const Args&) { return returns("leaf"); });
  EXPECT_EQ(answer(), "leaf");
  leaf->replaceMethod("late", [](const Id&, Sel, const Args&) { return returns("swapped"); });
  EXPECT_EQ(answer(), "swapped");
  EXPECT_EQ(elsewhere(), "swapped");
  makeClass("RtCachedMute", "RtCachedLeaf")->hideSelector("late");
  EXPECT_EQ(answer(), "swapped");  // hiding below does not touch the class itself
  // The name is already taken, so makeClass serves here to fetch the class registered two lines
  // up.
  EXPECT_FALSE(respondsTo(makeClass("RtCachedMute")->alloc(), "late"));

  // One buffer, different texts: selectors and classes by content, not by address.
  char name[32] = "RtCachedBase";
  // The names written to this buffer have equal lengths, 12 characters for the classes and 4 for
  // the selectors. Address and length together therefore cannot tell them apart, and a cache keyed
  // on them would answer the previous name.
  EXPECT_EQ(classNamed(std::string_view(name)), base);
  std::snprintf(name, sizeof name, "RtCachedLeaf");
  EXPECT_EQ(classNamed(std::string_view(name)), leaf);
  EXPECT_TRUE(isKindOf(obj, std::string_view(name)));
  std::snprintf(name, sizeof name, "RtCachedMute");
  // The call just above answered true for this very buffer. Now it names a subclass of the
  // object's class, and an object is no kind of its own subclass.
  EXPECT_FALSE(isKindOf(obj, std::string_view(name)));
  std::snprintf(name, sizeof name, "late");
  Sel late = sel(std::string_view(name));
  std::snprintf(name, sizeof name, "lat2");
  EXPECT_NE(sel(std::string_view(name)), late);
  // A selector points to its text. The buffer has been overwritten since late was taken, so the
  // comparison below also shows that late kept its own text.
  EXPECT_EQ(*sel(std::string_view(name)), "lat2");
  EXPECT_EQ(sel("late"), late);
}

// Covers swizzling: a replacement wraps the implementation it displaced, and the method found may
// belong to a superclass of the class that was asked.
TEST(Runtime, ReplacingReturnsThePreviousImplementation) {
  Class* c = makeClass("RtSwizzled");
  Class* sub = makeClass("RtSwizzledSub", "RtSwizzled");
  c->addMethod("greet", "@@:", [](const Id&, Sel, const Args&) { return returns("hello"); });
  // The replacement needs the old implementation, which replaceMethod returns only after taking
  // the replacement. This shared holder breaks the circle: it is captured empty and filled
  // afterwards, so "greet" must not be sent in between.
  auto previous = std::make_shared<Imp>();
  auto old = sub->replaceMethod("greet", [previous](const Id& self, Sel cmd, const Args& a) {
    return Value("[" + (*previous)(self, cmd, a).asString() + "]");
  });
  ASSERT_TRUE(old);
  *previous = *old;
  // The method is replaced where it lives, for the class and its subclasses.
  EXPECT_EQ(send(c->alloc(), "greet").asString(), "[hello]");
  // One pair of brackets means one wrapper ran: the old implementation gives "hello" and the
  // replacement makes it "[hello]".
  EXPECT_EQ(send(sub->alloc(), "greet").asString(), "[hello]");
  // A replacement passes no type encoding, so the one given to addMethod must remain in place.
  EXPECT_EQ(c->lookup(sel("greet"))->types, "@@:");
  // Replacing what no class in the chain has gives an empty result, and adding what the class
  // itself already has is refused. Adding over an inherited method does work, as RtCachedLeaf
  // shows above.
  EXPECT_FALSE(c->replaceMethod("absent", [](const Id&, Sel, const Args&) { return Value(); }));
  EXPECT_FALSE(c->addMethod("greet", "@@:", [](const Id&, Sel, const Args&) { return Value(); }));
}

TEST(Runtime, ClassesInRegistrationOrderAndClassMethods) {
  Class* a = makeClass("RtOrderA");
  Class* b = makeClass("RtOrderB");
  // Both iterators come from this one copy of the list, which is what makes comparing them with
  // less-than meaningful.
  auto list = classList();
  auto ia = std::find(list.begin(), list.end(), a), ib = std::find(list.begin(), list.end(), b);
  ASSERT_NE(ia, list.end());
  EXPECT_LT(ia, ib);
  EXPECT_EQ(registerClass("RtOrderA", "NSObject"), a);  // a taken name answers the class
  EXPECT_EQ(classNamed("RtNoSuchClass"), nullptr);

  // Class methods live on the metaclass and are reached by sending to the class object, not to an
  // instance.
  a->metaclass()->addMethod("shared", "@@:", [](const Id&, Sel, const Args&) { return returns("one"); });
  Id cls = classObject(a);
  EXPECT_EQ(send(cls, "shared").asString(), "one");
  EXPECT_TRUE(respondsTo(cls, "description"));  // class objects answer the root's methods
  // A class has one class object. Asking again gives the same one, so it can be compared by
  // identity.
  EXPECT_EQ(classObject(a), cls);
}

TEST(Runtime, ImagesCallbacksAndSymbols) {
  std::vector<std::string> seen;
  // The function passed in registers the image's classes. Classes registered while it runs are
  // credited to that image, as the name and bundle path checks below show.
  loadImage("RtImageOne", "/tmp/one.bundle", [] { registerClass("RtImageOneClass", "NSObject"); });
  onAddImage([&](const Image& i) { seen.push_back(i.name); });
  // Every image loaded before the callback, in order, then the later ones.
  ASSERT_GE(seen.size(), 3u);
  EXPECT_EQ(seen[0], "Foundation");
  EXPECT_EQ(seen.back(), "RtImageOne");
  seen.clear();
  loadImage("RtImageTwo", "/tmp/two.bundle", [] { registerClass("RtImageTwoClass", "NSObject"); });
  // Comparing the whole list also shows that the callback ran once for this image and was not
  // replayed for the earlier ones.
  EXPECT_EQ(seen, std::vector<std::string>{"RtImageTwo"});
  EXPECT_EQ(classNamed("RtImageTwoClass")->image(), "RtImageTwo");
  EXPECT_EQ(classNamed("RtImageTwoClass")->bundlePath(), "/tmp/two.bundle");

  // The symbol table stores an address and belongs to the whole process, so the target is static
  // and outlives the test.
  static int target = 7;
  EXPECT_EQ(lookupSymbol("rt_symbol"), nullptr);
  defineSymbol("rt_symbol", &target);
  EXPECT_EQ(lookupSymbol("rt_symbol"), &target);
}

TEST(Runtime, WeakReferencesAndAssociatedObjects) {
  Class* c = makeClass("RtWeak");
  WeakId weak;
  // The address of the key is what identifies an association, not its value. Being static, the
  // address stays the same and is shared with nothing else.
  static const char key = 0;
  {
    Id obj = c->alloc();
    weak = obj;
    Id other = c->alloc();
    obj->setAssociated(&key, other);
    EXPECT_EQ(obj->associated(&key).asObject(), other);
    // Setting nil removes the association. The object itself must survive this, which the weak
    // reference confirms before the scope ends.
    obj->setAssociated(&key, nullptr);
    EXPECT_TRUE(obj->associated(&key).isNil());
    EXPECT_FALSE(weak.expired());
  }
  EXPECT_TRUE(weak.expired());  // reads none once the object is gone
  EXPECT_EQ(weak.lock(), nullptr);
}

TEST(Runtime, ExceptionIdentitySurvivesReRaise) {
  std::shared_ptr<ExceptionObject> first;
  try {
    try {
      raise("RtError", "first");
    } catch (const Raised& r) {
      // Keeps the exception object itself, so the outer handler can compare identity. Equal name
      // and reason alone would not show that the bare throw carried the same object.
      first = r.exception;
      throw;
    }
  } catch (const Raised& again) {
    EXPECT_EQ(again.exception, first);
    EXPECT_EQ(send(again.exception, "name").asString(), "RtError");
    EXPECT_EQ(send(again.exception, "reason").asString(), "first");
  }
}

TEST(Runtime, ValuesReadLeniently) {
  EXPECT_EQ(Value(int64_t(3)).asDouble(), 3.0);
  EXPECT_EQ(Value(2.9).asInt(), 2);
  // Converting NaN or an out-of-range double to an integer is undefined in C++, so both read as 0.
  // 1e300 is far beyond the 64-bit limit of about 9.2e18.
  EXPECT_EQ(Value(std::numeric_limits<double>::quiet_NaN()).asInt(), 0);
  EXPECT_EQ(Value(1e300).asInt(), 0);
  EXPECT_TRUE(Value("x").asObject() == nullptr);
  // 2^63 is one more than the largest signed 64-bit integer, so it survives only if the unsigned
  // value is not passed through a signed one.
  EXPECT_EQ(Value(uint64_t(1) << 63).asUInt(), uint64_t(1) << 63);
  EXPECT_TRUE(Value(Id()).isNil());
  // The number, the text and the nil entry are all left out, so the result is empty and holds no
  // null objects.
  EXPECT_EQ(Value(List{1, "a", Id()}).asObjects().size(), 0u);
}

TEST(MainLoop, TasksTimersObserversAndFrames) {
  ASSERT_TRUE(isMainThread());
  std::vector<int> order;
  post([&] { order.push_back(1); });
  // The join makes the second post happen before the third, so the expected order is fixed
  // although two threads post.
  std::thread([&] { post([&] { order.push_back(2); }); }).join();
  post([&] { order.push_back(3); });
  runLoopUntil([&] { return order.size() == 3; }, 5);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));

  std::atomic<int> fired{0};
  Token repeating = addTimer(0.01, true, [&] { fired++; });
  std::atomic<bool> once{false};
  postAfter(0.02, [&] { once = true; });
  EXPECT_TRUE(runLoopUntil([&] { return fired >= 3 && once; }, 5));
  cancelTimer(repeating);
  int after = fired;
  // The condition is never true, so the loop runs for the full 0.05 s, room for about five firings
  // of the 0.01 s timer had it survived.
  runLoopUntil([] { return false; }, 0.05);
  EXPECT_EQ(fired.load(), after);  // cancelled: never fires again

  std::atomic<int> waits{0};
  Token observer = addBeforeWaitingObserver([&] { waits++; });
  EXPECT_TRUE(runLoopUntil([&] { return waits >= 2; }, 5));
  // The observer writes to a local variable by reference, so it must be removed before the test
  // returns. The display link below has the same need.
  removeBeforeWaitingObserver(observer);

  std::vector<double> stamps;
  Token link = addDisplayLink([&](double t) { stamps.push_back(t); });
  EXPECT_TRUE(runLoopUntil([&] { return stamps.size() >= 6; }, 5));
  removeDisplayLink(link);
  ASSERT_GE(stamps.size(), 6u);
  // Six stamps enclose five gaps, hence the division by the count less one.
  double perFrame = (stamps.back() - stamps.front()) / double(stamps.size() - 1);
  EXPECT_GT(perFrame, 0.010);  // about 1/60 s; a loose bound, not a timing test
  EXPECT_LT(perFrame, 0.1);
}

// A timer whose interval is no finite number never fires, and neither it nor
// its cancelling disturbs the timers around it: they fire in their order,
// and a timer added afterwards still fires.
TEST(MainLoop, TimersOfNoFiniteIntervalNeverFireAndLeaveTheOthersAlone) {
  struct Case {
    const char* what;
    double interval;
  };
  const Case cases[] = {
      {"not a number", std::nan("")},
      {"infinity", INFINITY},
      {"minus infinity", -INFINITY},
  };
  // The odd timers are added between the 0.01 s timer and the 0.02 s one. NaN compares false with
  // everything, so keeping timers sorted by due time would break around it and show up as a wrong
  // or missing entry in order.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<int> order;
    std::atomic<bool> odd{false}, oddPosted{false};
    Token first = addTimer(0.01, false, [&] { order.push_back(1); });
    Token never = addTimer(c.interval, false, [&] { odd = true; });
    Token repeating = addTimer(c.interval, true, [&] { odd = true; });
    // postAfter gives no token here, so this one stays pending while the later timers run.
    postAfter(c.interval, [&] { oddPosted = true; });
    addTimer(0.02, false, [&] { order.push_back(2); });
    addTimer(0.03, false, [&] { order.push_back(3); });
    (void)first;
    // One odd timer is cancelled before the loop runs and the other after it, since removal could
    // disturb the neighbours at either moment.
    cancelTimer(never);
    EXPECT_TRUE(runLoopUntil([&] { return order.size() == 3; }, 5));
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
    cancelTimer(repeating);
    bool later = false;
    addTimer(0.001, false, [&] { later = true; });
    EXPECT_TRUE(runLoopUntil([&] { return later; }, 5)) << "a timer added after them fires";
    EXPECT_FALSE(odd.load());
    EXPECT_FALSE(oddPosted.load());
  }
}

// Writes to stderr because that is the stream a death test matches its pattern against.
void printingHandler(const Id& e) { std::fprintf(stderr, "uncaught %s\n", send(e, "reason").asString().c_str()); }

// The threadsafe style runs the binary again for the child instead of continuing from a plain
// fork, which matters because other tests here start threads. Should the exception be swallowed,
// the loop ends after 5 seconds and the test fails because nothing died.
TEST(MainLoopDeathTest, UncaughtExceptionGoesToTheHandlerThenAborts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        setUncaughtExceptionHandler(printingHandler);
        post([] { raise("RtFatal", "escaped a task"); });
        runLoopUntil([] { return false; }, 5);
      },
      "uncaught escaped a task");
}

TEST(WorkerPool, ABlockedTaskDoesNotHoldUpTheNext) {
  std::atomic<bool> release{false}, second{false};
  // Occupies a worker until release is set. The next task has the same priority, so it can run
  // only if the pool uses another thread for it.
  dispatchAsync(QoS::userInitiated, [&] {
    while (!release) std::this_thread::sleep_for(1ms);
  });
  dispatchAsync(QoS::userInitiated, [&] { second = true; });
  // A deadline turns a stuck pool into a failed expectation instead of a test that hangs.
  auto deadline = std::chrono::steady_clock::now() + 5s;
  while (!second && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  EXPECT_TRUE(second.load());
  release = true;
}

TEST(Application, StatesAndNotifications) {
  std::vector<std::string> names;
  // The empty name subscribes to all notifications, so the prefix check keeps those of other
  // senders out of the list.
  Token t = observe("", [&](const std::string& name, const Id&, const Dict&) {
    if (name.rfind("UIApplication", 0) == 0) names.push_back(name);
  });
  // Brings the app to a known state first. Whatever this posts depends on earlier tests, so it is
  // cleared before the sequence under test.
  becomeActive();
  names.clear();
  enterBackground();
  becomeActive();
  removeObserver(t);
  EXPECT_EQ(names, (std::vector<std::string>{kWillResignActive, kDidEnterBackground, kWillEnterForeground,
                                             kDidBecomeActive}));
  EXPECT_EQ(applicationState(), AppState::active);
  // 0 is UIKit's raw value for the active state. The message must agree with the enum read above.
  EXPECT_EQ(send(application(), "applicationState").asInt(), 0);
}

}  // namespace
