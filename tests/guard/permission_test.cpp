// The permission prompt guard over the stand-in's permission frameworks:
// each replaced request method reaches the framework once with the app's
// completion, which runs exactly once when the user answers; "asking" and
// "requested" follow the pending requests.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "core/hooks.h"
#include "guard/permission.h"
#include "sim/frameworks.h"
#include "sim/loop.h"
#include "sim/runtime.h"
#include "sim/ui/toolkit.h"
#include "support/agent_process.h"
#include "support/hook_count.h"

namespace {

using sim::send;

int64_t hook(const std::string& key) { return qbtest::hookCount(key); }

bool has(const std::vector<std::string>& list, const std::string& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

// A completion of the app's that counts its calls and keeps its arguments.
struct Completion {
  // Atomic because the completion may run on another thread. The arguments are stored before the
  // count goes up, so a test that has seen the count reach 1 can read them.
  std::atomic<int> calls{0};
  sim::Args got;
  // The block holds a bare pointer to this object, which must therefore outlive every call of the
  // block.
  sim::Value block() {
    return sim::Block([this](const sim::Args& a) -> sim::Value {
      got = a;
      calls++;
      return {};
    });
  }
};

// The forms a completion takes: one boolean, one status number, a boolean with an error, or no
// completion at all.
enum class Shape { boolean, status, booleanError, none };

TEST(PermissionGuard, HooksAppearWhenTheFrameworksLoad) {
  // No request method is replaced before its framework is there, which can be checked only in a
  // process that has loaded none of them yet.
  for (const auto& [key, count] : QBHooks()) EXPECT_FALSE(key.ends_with("_watch")) << key;
  sim::loadFramework("Photos");
  EXPECT_EQ(hook("PHPhotoLibrary_watch"), 2);  // both of its request methods
  EXPECT_EQ(hook("CNContactStore_watch"), 0);
  sim::loadFramework("AppTrackingTransparency");
  sim::loadFramework("UserNotifications");
  EXPECT_EQ(hook("tracking_watch"), 1);
  EXPECT_EQ(hook("notifications_watch"), 1);
  sim::loadFramework("Photos");  // a second load hooks nothing twice
  EXPECT_EQ(hook("PHPhotoLibrary_watch"), 2);
}

// Frameworks loading on several threads at once: every method is replaced
// once, so each request still reaches its framework once.
TEST(PermissionGuard, ImagesAddedFromSeveralThreads) {
  // Speech and EventKit are each loaded by two threads, so the same class can be met twice at the
  // same time.
  std::vector<std::thread> loaders;
  for (const char* name : {"Speech", "MediaPlayer", "EventKit", "Speech", "EventKit"})
    loaders.emplace_back([name] { sim::loadFramework(name); });
  for (auto& t : loaders) t.join();
  EXPECT_EQ(hook("SFSpeechRecognizer_watch"), 1);
  EXPECT_EQ(hook("MPMediaLibrary_watch"), 1);
  // One for each request method of the class: the older one that takes an entity type, two for
  // events and one for reminders.
  EXPECT_EQ(hook("EKEventStore_watch"), 4);
  sim::setPermissionStatus("speech", 0);
  int requests = sim::permissionRequests("speech");
  send(sim::classObject(sim::classNamed("SFSpeechRecognizer")), "requestAuthorization:", {sim::Value()});
  EXPECT_EQ(sim::permissionRequests("speech"), requests + 1);
}

// The race above made certain: another image arrives while a framework's
// class is registered but its request method is not yet added. The method is
// still replaced once it is there.
TEST(PermissionGuard, AClassSeenBeforeItsMethodIsHookedWhenTheMethodArrives) {
  int requests = 0;
  // The function runs as part of this load, so the load nested in it happens while the image is
  // only half set up.
  sim::loadImage("PartialMedia", "/System/Library/Frameworks/MediaPlayer.framework", [&requests] {
    sim::Class* cls = sim::registerClass("MPMediaLibrary", "NSObject");
    // A new image makes the guard look at the classes again; it now finds this one without its
    // method and must not take it as done.
    sim::loadImage("Between", "/System/Library/Frameworks/Between.framework", nullptr);
    EXPECT_EQ(hook("MPMediaLibrary_watch"), 0);  // nothing to replace yet
    // Added to the metaclass, because the request is a class method.
    cls->metaclass()->addMethod("requestAuthorization:", "v@:@?", [&requests](const sim::Id&, sim::Sel, const sim::Args&) -> sim::Value {
      requests++;
      return {};
    });
  });
  EXPECT_EQ(hook("MPMediaLibrary_watch"), 1);
  int64_t asked = hook("media_library_asked");
  send(sim::classObject(sim::classNamed("MPMediaLibrary")), "requestAuthorization:", {sim::Value()});
  EXPECT_EQ(hook("media_library_asked"), asked + 1);
  // Raised by the method added above, so 1 means that the replacement called through to it exactly
  // once.
  EXPECT_EQ(requests, 1);
}

// Each row makes the status undetermined, sends the request, checks that it is counted and listed,
// and answers yes. The listing must then be gone and the completion, if there is one, must have
// run with the right arguments.
TEST(PermissionGuard, EachRequestReachesTheFrameworkOnceWithTheAppsCompletion) {
  struct Row {
    const char* framework;
    const char* cls;
    bool classLevel;
    const char* selector;
    // These can decide the service: "vide" is the camera and "soun" the microphone, and for the
    // same EventKit method 0 is the calendar and 1 the reminders.
    std::vector<sim::Value> leading;  // the arguments before the completion
    Shape shape;
    const char* service;
    const char* listed;  // the name in "requested"
    const char* asked;   // its hook
  };
  const Row rows[] = {
      {"AVFoundation", "AVCaptureDevice", true, "requestAccessForMediaType:completionHandler:", {"vide"}, Shape::boolean, "camera", "camera", "camera_asked"},
      {"AVFoundation", "AVCaptureDevice", true, "requestAccessForMediaType:completionHandler:", {"soun"}, Shape::boolean, "microphone", "microphone", "microphone_asked"},
      {"AVFoundation", "AVAudioSession", false, "requestRecordPermission:", {}, Shape::boolean, "microphone", "microphone", "microphone_asked"},
      {"AVFoundation", "AVAudioApplication", true, "requestRecordPermissionWithCompletionHandler:", {}, Shape::boolean, "microphone", "microphone", "microphone_asked"},
      {"Photos", "PHPhotoLibrary", true, "requestAuthorization:", {}, Shape::status, "photos", "photos", "photos_asked"},
      {"Photos", "PHPhotoLibrary", true, "requestAuthorizationForAccessLevel:handler:", {int64_t(2)}, Shape::status, "photos", "photos", "photos_asked"},
      {"Contacts", "CNContactStore", false, "requestAccessForEntityType:completionHandler:", {int64_t(0)}, Shape::booleanError, "contacts", "contacts", "contacts_asked"},
      {"EventKit", "EKEventStore", false, "requestAccessToEntityType:completion:", {int64_t(0)}, Shape::booleanError, "calendar", "calendar", "calendar_asked"},
      {"EventKit", "EKEventStore", false, "requestAccessToEntityType:completion:", {int64_t(1)}, Shape::booleanError, "reminders", "reminders", "reminders_asked"},
      {"EventKit", "EKEventStore", false, "requestFullAccessToEventsWithCompletion:", {}, Shape::booleanError, "calendar", "calendar", "calendar_asked"},
      {"EventKit", "EKEventStore", false, "requestWriteOnlyAccessToEventsWithCompletion:", {}, Shape::booleanError, "calendar", "calendar", "calendar_asked"},
      {"EventKit", "EKEventStore", false, "requestFullAccessToRemindersWithCompletion:", {}, Shape::booleanError, "reminders", "reminders", "reminders_asked"},
      {"Speech", "SFSpeechRecognizer", true, "requestAuthorization:", {}, Shape::status, "speech", "speech", "speech_asked"},
      {"MediaPlayer", "MPMediaLibrary", true, "requestAuthorization:", {}, Shape::status, "media_library", "media_library", "media_library_asked"},
      {"CoreLocation", "CLLocationManager", false, "requestWhenInUseAuthorization", {}, Shape::none, "location", "location", "location_asked"},
      {"CoreLocation", "CLLocationManager", false, "requestAlwaysAuthorization", {}, Shape::none, "location", "location", "location_asked"},
      {"AppTrackingTransparency", "ATTrackingManager", true, "requestTrackingAuthorizationWithCompletionHandler:", {}, Shape::status, "tracking", "tracking", "tracking_asked"},
      {"UserNotifications", "UNUserNotificationCenter", false, "requestAuthorizationWithOptions:completionHandler:", {int64_t(7)}, Shape::booleanError, "notifications", "notifications", "notifications_asked"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.cls) + " " + r.selector + " " + r.service);
    sim::loadFramework(r.framework);
    // Several rows share a service, and an earlier one has left it answered; 0 makes it
    // undetermined again, so that a prompt comes up.
    sim::setPermissionStatus(r.service, 0);
    sim::Id target = sim::classObject(sim::classNamed(r.cls));
    ASSERT_TRUE(target);
    // Instance methods go to the shared object for the two classes named here and to a new
    // instance for the others.
    if (!r.classLevel) target = std::string(r.cls) == "UNUserNotificationCenter" ? send(target, "currentNotificationCenter").asObject()
                                : std::string(r.cls) == "AVAudioSession"          ? send(target, "sharedInstance").asObject()
                                                                                   : sim::ui::create(r.cls);
    // Counts are compared by difference, because rows share them: three rows raise the one for the
    // microphone.
    int64_t asked = hook(r.asked);
    int requests = sim::permissionRequests(r.service);
    Completion completion;
    sim::Args args(r.leading.begin(), r.leading.end());
    if (r.shape != Shape::none) args.push_back(completion.block());
    send(target, r.selector, args);

    EXPECT_EQ(hook(r.asked), asked + 1);
    EXPECT_EQ(sim::permissionRequests(r.service), requests + 1);  // the framework was asked, once
    EXPECT_TRUE(has(sim::permissionPrompts(), r.service));
    EXPECT_TRUE(has(QBRequested(), r.listed));
    // "asking" lists only tracking and notifications, while "requested" lists every service in the
    // table.
    bool asking = std::string(r.service) == "tracking" || std::string(r.service) == "notifications";
    EXPECT_EQ(has(QBAsking(), r.listed), asking);

    ASSERT_TRUE(sim::answerPermissionPrompt(r.service, true));
    // Location requests have no completion to wait for or to inspect, so the row ends here.
    if (r.shape == Shape::none) {
      EXPECT_FALSE(has(QBRequested(), r.listed));  // the status is no longer undetermined
      continue;
    }
    ASSERT_TRUE(qbtest::waitFor([&] { return completion.calls.load() == 1; }, 5));
    // A wait of its own, since a completion that has run does not yet prove that the request has
    // left the list.
    ASSERT_TRUE(qbtest::waitFor([&] { return !has(QBRequested(), r.listed); }, 5));
    // Read again after the second wait, so that a repeated call in the meantime would show.
    EXPECT_EQ(completion.calls.load(), 1);
    switch (r.shape) {
      case Shape::boolean:
        ASSERT_EQ(completion.got.size(), 1u);
        EXPECT_TRUE(completion.got[0].asBool());
        break;
      case Shape::status:
        ASSERT_EQ(completion.got.size(), 1u);
        EXPECT_EQ(completion.got[0].asInt(), 3);
        break;
      case Shape::booleanError:
        ASSERT_EQ(completion.got.size(), 2u);
        EXPECT_TRUE(completion.got[0].asBool());
        EXPECT_TRUE(completion.got[1].isNil());
        break;
      case Shape::none:
        break;
    }
  }
  // These count replaced methods, not requests: AVCaptureDevice has two rows but one method.
  EXPECT_EQ(hook("AVCaptureDevice_watch"), 1);
  EXPECT_EQ(hook("EKEventStore_watch"), 4);
  EXPECT_EQ(hook("CLLocationManager_watch"), 2);
  EXPECT_TRUE(QBRequested().empty());
}

TEST(PermissionGuard, UntrackedAndDeterminedRequests) {
  sim::loadFramework("AVFoundation");
  sim::loadFramework("CoreLocation");
  sim::loadFramework("Contacts");
  // A media type other than video or audio passes through, uncounted.
  int64_t cameraAsked = hook("camera_asked") + hook("microphone_asked"), locationAsked = hook("location_asked");
  Completion other;
  send(sim::classObject(sim::classNamed("AVCaptureDevice")), "requestAccessForMediaType:completionHandler:",
       {"muxx", other.block()});
  ASSERT_TRUE(qbtest::waitFor([&] { return other.calls.load() == 1; }, 5));
  EXPECT_EQ(hook("camera_asked") + hook("microphone_asked"), cameraAsked);

  // Location asked while the status is already known: counted, not listed.
  sim::setPermissionStatus("location", 4);
  send(sim::ui::create("CLLocationManager"), "requestWhenInUseAuthorization");
  EXPECT_EQ(hook("location_asked"), locationAsked + 1);
  // With no completion to end the entry, the listing goes by the status, which is already known
  // here.
  EXPECT_FALSE(has(QBRequested(), "location"));

  // An app that passes no completion is still tracked until the answer.
  sim::setPermissionStatus("contacts", 0);
  send(sim::ui::create("CNContactStore"), "requestAccessForEntityType:completionHandler:", {int64_t(0), sim::Value()});
  EXPECT_TRUE(has(QBRequested(), "contacts"));
  // The answer is no this time, and it must end the request just as a yes does.
  ASSERT_TRUE(sim::answerPermissionPrompt("contacts", false));
  EXPECT_TRUE(qbtest::waitFor([] { return !has(QBRequested(), "contacts"); }, 5));

  // A request the system never answers stays listed.
  sim::setPermissionStatus("camera", 0);
  // Nothing answers this prompt, so the entry is still listed when the test ends; a later check
  // for an empty list in the same process would fail.
  send(sim::classObject(sim::classNamed("AVCaptureDevice")), "requestAccessForMediaType:completionHandler:",
       {"vide", sim::Value()});
  EXPECT_TRUE(has(QBRequested(), "camera"));
}

TEST(PermissionGuard, ACompletionCalledTwiceLowersItsCounterOnce) {
  std::atomic<int> calls{0};
  // The app's block sits at index 0, the same index that is passed to the wrapping call and to
  // both calls of the block below.
  QBArgs app = QBArgsWithBlock(QBMakeArgs(), 0, [&calls](const QBArgs&) { calls++; });
  // Counter 2 goes with photos, as the hook checked below shows. Its start value is kept, because
  // only the change matters.
  int32_t before = gReq[2].load();
  int64_t asked = hook("photos_asked");
  // Raises the counter and the hook, and returns arguments in which the block at index 0 also
  // lowers the counter before or after it runs the app's.
  QBArgs wrapped = reqStatus(2, app, 0);
  EXPECT_EQ(gReq[2].load(), before + 1);
  EXPECT_EQ(hook("photos_asked"), asked + 1);
  QBCallBlockArg(wrapped, 0, QBStatusArgs(3));
  // From a start of 0 the counter goes to 1 and back to 0; lowering it here again would give -1
  // and hide the next pending request.
  QBCallBlockArg(wrapped, 0, QBStatusArgs(3));
  EXPECT_EQ(gReq[2].load(), before);  // once, however often the system calls it
  EXPECT_EQ(calls.load(), 2);         // the app's completion sees every call
}

}  // namespace
