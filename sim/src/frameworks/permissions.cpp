// The permission frameworks and the system's prompts (see sim/frameworks.h).
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>

#include "../define.h"
#include "sim/app.h"
#include "sim/frameworks.h"
#include "sim/loop.h"
#include "sim/runtime.h"
#include "sim/url.h"

namespace sim {

void registerWebFrameworks(const std::string& name);  // web.cpp

namespace {

using namespace sim::define;
using Deliver = std::function<void(int64_t status)>;

// One pending question for a service. Requests made while it is pending join waiting, so a single
// answer completes them together.
struct Prompt {
  std::string service;
  std::vector<Deliver> waiting;
};

// The permission state shared by the functions below, guarded by lock. A service that is absent
// from status, or has 0 there, has not been answered yet; requests counts what the app asked, not
// what was prompted; loaded holds the framework names already taken by loadFramework.
struct Store {
  std::mutex lock;
  std::map<std::string, int64_t> status;
  std::map<std::string, int> requests;
  std::deque<Prompt> prompts;
  std::set<std::string> loaded;
};

Store& store() {
  static Store* s = new Store();  // lives for the process
  return *s;
}

// answerPermissionPrompt stores 3 for an allowed service, or 4 when it is location, and 2 for a
// refusal, so both allowed values must pass here.
bool granted(int64_t status) { return status == 3 || status == 4; }

// One request of the app: completes now when the answer is known, else waits
// for the user at the service's prompt.
void request(const std::string& service, Deliver deliver) {
  Store& s = store();
  bool shown = false;
  int64_t known;
  {
    std::lock_guard g(s.lock);
    // Counted before the status is looked at, so requests answered without a prompt count too.
    s.requests[service]++;
    // The lookup adds a missing service with 0, which permissionStatus also reports for an absent
    // one.
    known = s.status[service];
    if (known == 0) {
      auto it = s.prompts.begin();
      while (it != s.prompts.end() && it->service != service) ++it;
      // A service has at most one prompt in the queue: two camera requests and then one for the
      // microphone make two prompts, the first with two waiting callbacks.
      if (it == s.prompts.end()) {
        s.prompts.push_back({service, {}});
        // push_back invalidates the iterators of a deque, so the new entry is found again from the
        // end.
        it = s.prompts.end() - 1;
        // True only when the queue was empty before. Further prompts queue up behind it without
        // making the app resign active again.
        shown = s.prompts.size() == 1;
      }
      it->waiting.push_back(std::move(deliver));
    }
  }
  if (known != 0) {
    // Even a known answer arrives asynchronously, so the app's completion does not run inside its
    // own request call.
    dispatchAsync(QoS::defaultQoS, [deliver, known] { deliver(known); });
    return;
  }
  // Posted once the lock is released. answerPermissionPrompt posts the matching becomeActive when
  // the queue empties.
  if (shown) post(resignActive);
}

// Fills the error argument of completions that take a flag and an error; a refusal is told by the
// flag alone.
Value errorNone() { return Value(); }

void boolCompletion(const std::string& service, const Value& block) {
  // The block is captured by value because the answer may come long after the app's call has
  // returned.
  request(service, [block](int64_t st) { callBlock(block, {granted(st)}); });
}
void statusCompletion(const std::string& service, const Value& block) {
  request(service, [block](int64_t st) { callBlock(block, {st}); });
}
void boolErrorCompletion(const std::string& service, const Value& block) {
  request(service, [block](int64_t st) { callBlock(block, {granted(st), errorNone()}); });
}

void registerAVFoundation() {
  Class* device = registerClass("AVCaptureDevice", "NSObject");
  defClass(device, "requestAccessForMediaType:completionHandler:", "v@:@@?", [](const Id&, const Args& a) -> Value {
    std::string media = arg(a, 0).asString();
    Value block = arg(a, 1);
    if (media == "vide") boolCompletion("camera", block);
    else if (media == "soun") boolCompletion("microphone", block);
    else dispatchAsync(QoS::defaultQoS, [block] { callBlock(block, {true}); });
    return {};
  });
  defClass(device, "authorizationStatusForMediaType:", "q@:@", [](const Id&, const Args& a) -> Value {
    std::string media = arg(a, 0).asString();
    return media == "vide" ? permissionStatus("camera") : media == "soun" ? permissionStatus("microphone") : 3;
  });
  Class* session = registerClass("AVAudioSession", "NSObject");
  defClass(session, "sharedInstance", "@@:", [](const Id&, const Args&) -> Value {
    // Created on the first call and kept, so later calls answer the same object.
    static Id* shared = new Id(makeObject("AVAudioSession"));
    return *shared;
  });
  def(session, "requestRecordPermission:", "v@:@?", [](const Id&, const Args& a) -> Value {
    boolCompletion("microphone", arg(a, 0));
    return {};
  });
  Class* application = registerClass("AVAudioApplication", "NSObject");
  defClass(application, "requestRecordPermissionWithCompletionHandler:", "v@:@?", [](const Id&, const Args& a) -> Value {
    boolCompletion("microphone", arg(a, 0));
    return {};
  });
}

// Gives a class the common pair of class methods, one to request and one to read the status. The
// service name is copied into a string that both lambdas own.
void registerStatusClass(const char* name, const char* service) {
  Class* c = registerClass(name, "NSObject");
  std::string s = service;
  defClass(c, "requestAuthorization:", "v@:@?", [s](const Id&, const Args& a) -> Value {
    statusCompletion(s, arg(a, 0));
    return {};
  });
  defClass(c, "authorizationStatus", "q@:", [s](const Id&, const Args&) -> Value { return permissionStatus(s); });
}

void registerPhotos() {
  registerStatusClass("PHPhotoLibrary", "photos");
  // cls aborts on an unregistered name, so this must follow registerStatusClass. The access level
  // is ignored: whatever the level, there is one photos status.
  defClass(cls("PHPhotoLibrary"), "requestAuthorizationForAccessLevel:handler:", "v@:q@?", [](const Id&, const Args& a) -> Value {
    statusCompletion("photos", arg(a, 1));
    return {};
  });
}

void registerContacts() {
  Class* c = registerClass("CNContactStore", "NSObject");
  def(c, "requestAccessForEntityType:completionHandler:", "v@:q@?", [](const Id&, const Args& a) -> Value {
    boolErrorCompletion("contacts", arg(a, 1));
    return {};
  });
}

void registerEventKit() {
  Class* c = registerClass("EKEventStore", "NSObject");
  def(c, "requestAccessToEntityType:completion:", "v@:Q@?", [](const Id&, const Args& a) -> Value {
    // Entity type 1 asks for reminders, and any other value falls to the calendar.
    boolErrorCompletion(arg(a, 0).asInt() == 1 ? "reminders" : "calendar", arg(a, 1));
    return {};
  });
  // Full and write-only access to events share the calendar service, so an answer to one also
  // settles the other.
  const std::pair<const char*, const char*> rows[] = {
      {"requestFullAccessToEventsWithCompletion:", "calendar"},
      {"requestWriteOnlyAccessToEventsWithCompletion:", "calendar"},
      {"requestFullAccessToRemindersWithCompletion:", "reminders"},
  };
  for (auto [sel, service] : rows) {
    std::string s = service;
    def(c, sel, "v@:@?", [s](const Id&, const Args& a) -> Value {
      boolErrorCompletion(s, arg(a, 0));
      return {};
    });
  }
}

void registerCoreLocation() {
  Class* c = registerClass("CLLocationManager", "NSObject");
  defClass(c, "authorizationStatus", "i@:", [](const Id&, const Args&) -> Value { return permissionStatus("location"); });
  def(c, "authorizationStatus", "i@:", [](const Id&, const Args&) -> Value { return permissionStatus("location"); });
  static const char kDelegate = 0;
  // The delegate is held weakly, as the platform's delegates are: the stored
  // block answers it while it lives.
  def(c, "delegate", "@@:", [](const Id& self, const Args&) -> Value { return callBlock(self->associated(&kDelegate)); });
  def(c, "setDelegate:", "v@:@", [](const Id& self, const Args& a) -> Value {
    WeakId weak = arg(a, 0).asObject();
    self->setAssociated(&kDelegate, Value(Block([weak](const Args&) -> Value { return weak.lock(); })));
    return {};
  });
  // The request holds the manager weakly, so a pending prompt does not keep it alive. The answer
  // arrives on a dispatch queue and is posted to the loop before the delegate is told. The status
  // is not passed on; the delegate can read it from the manager.
  auto ask = [](const Id& self, const Args&) -> Value {
    WeakId weak = self;
    request("location", [weak](int64_t) {
      post([weak] {
        Id manager = weak.lock();
        if (!manager) return;
        Id delegate = send(manager, "delegate").asObject();
        if (delegate && respondsTo(delegate, "locationManagerDidChangeAuthorization:"))
          send(delegate, "locationManagerDidChangeAuthorization:", {manager});
      });
    });
    return {};
  };
  // Both requests share the location service, so once one is answered the other completes without
  // a new prompt.
  def(c, "requestWhenInUseAuthorization", "v@:", ask);
  def(c, "requestAlwaysAuthorization", "v@:", ask);
}

void registerTracking() {
  Class* c = registerClass("ATTrackingManager", "NSObject");
  defClass(c, "requestTrackingAuthorizationWithCompletionHandler:", "v@:@?", [](const Id&, const Args& a) -> Value {
    statusCompletion("tracking", arg(a, 0));
    return {};
  });
  defClass(c, "trackingAuthorizationStatus", "Q@:", [](const Id&, const Args&) -> Value { return permissionStatus("tracking"); });
}

void registerNotifications() {
  Class* c = registerClass("UNUserNotificationCenter", "NSObject");
  defClass(c, "currentNotificationCenter", "@@:", [](const Id&, const Args&) -> Value {
    static Id* center = new Id(makeObject("UNUserNotificationCenter"));
    return *center;
  });
  def(c, "requestAuthorizationWithOptions:completionHandler:", "v@:Q@?", [](const Id&, const Args& a) -> Value {
    boolErrorCompletion("notifications", arg(a, 1));
    return {};
  });
}

// Maps a framework's name to the function that registers its classes. Building the table registers
// nothing; loadFramework passes the chosen function to loadImage.
const std::map<std::string, std::function<void()>>& frameworks() {
  static const auto* table = new std::map<std::string, std::function<void()>>{
      {"AVFoundation", registerAVFoundation},
      {"Photos", registerPhotos},
      {"Contacts", registerContacts},
      {"EventKit", registerEventKit},
      {"Speech", [] { registerStatusClass("SFSpeechRecognizer", "speech"); }},
      {"MediaPlayer", [] { registerStatusClass("MPMediaLibrary", "media_library"); }},
      {"CoreLocation", registerCoreLocation},
      {"AppTrackingTransparency", registerTracking},
      {"UserNotifications", registerNotifications},
      {"WebKit", [] { registerWebFrameworks("WebKit"); }},
      {"SafariServices", [] { registerWebFrameworks("SafariServices"); }},
  };
  return *table;
}

}  // namespace

// Names outside the table are ignored, and a repeated name returns early, so a framework's image
// is loaded once.
void loadFramework(const std::string& name) {
  auto it = frameworks().find(name);
  if (it == frameworks().end()) return;
  {
    std::lock_guard g(store().lock);
    // Insertion tests and marks in one step under the lock, so of two threads loading the same
    // name only one goes on. The lock ends with this block and is not held during loadImage.
    if (!store().loaded.insert(name).second) return;
  }
  Image image;
  image.name = name;
  image.path = "/System/Library/Frameworks/" + name + ".framework/" + name;
  loadImage(std::move(image), it->second);
}

// Uses find rather than the index operator, so asking about a service adds no entry.
int64_t permissionStatus(const std::string& service) {
  std::lock_guard g(store().lock);
  auto it = store().status.find(service);
  return it == store().status.end() ? 0 : it->second;
}

// Decides later requests only: a prompt already queued keeps its callbacks until it is answered.
// Setting 0 makes the next request prompt again.
void setPermissionStatus(const std::string& service, int64_t status) {
  std::lock_guard g(store().lock);
  store().status[service] = status;
}

// A copy in the order the prompts were queued, oldest first.
std::vector<std::string> permissionPrompts() {
  std::lock_guard g(store().lock);
  std::vector<std::string> out;
  for (const Prompt& p : store().prompts) out.push_back(p.service);
  return out;
}

// Answers the service's prompt wherever it stands in the queue, and returns false, with nothing
// changed, when there is none.
bool answerPermissionPrompt(const std::string& service, bool allow) {
  Store& s = store();
  std::vector<Deliver> waiting;
  int64_t status = allow ? (service == "location" ? 4 : 3) : 2;
  bool last;
  {
    std::lock_guard g(s.lock);
    auto it = s.prompts.begin();
    while (it != s.prompts.end() && it->service != service) ++it;
    if (it == s.prompts.end()) return false;
    waiting = std::move(it->waiting);
    s.prompts.erase(it);
    // Stored under the same lock that removes the prompt, so a concurrent request either joins the
    // prompt in time or finds the answer; it cannot queue a second prompt in between.
    s.status[service] = status;
    last = s.prompts.empty();
  }
  // Runs after the lock is released, on the callbacks moved out of the prompt. With two camera
  // requests waiting and allow true, both get 3.
  for (Deliver& d : waiting) dispatchAsync(QoS::defaultQoS, [d, status] { d(status); });
  // With camera and microphone queued, answering one leaves the app inactive; answering the other
  // brings it back.
  if (last) post(becomeActive);
  return true;
}

int permissionRequests(const std::string& service) {
  std::lock_guard g(store().lock);
  auto it = store().requests.find(service);
  return it == store().requests.end() ? 0 : it->second;
}

}  // namespace sim
