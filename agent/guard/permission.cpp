#include "guard/permission.h"

#include <memory>
#include <mutex>

#include "core/hooks.h"
#include "guard/environment.h"
#include "platform/front_seam.h"

std::array<std::atomic<int32_t>, 8> gReq{};
std::atomic<int32_t> gAskingTracking{0};
std::atomic<int32_t> gAskingNotifications{0};
std::atomic<bool> gLocationAsked{false};

namespace {

enum Kind : int { kCamera, kMicrophone, kPhotos, kContacts, kCalendar, kReminders, kSpeech, kMediaLibrary };
// Rows whose kind depends on an argument.
constexpr int kByMediaType = -1, kByEntityType = -2, kLocation = -3;

// Wraps the completion at blockIndex so that the counter falls once.
QBArgs wrapped(std::atomic<int32_t>& counter, const QBArgs& args, size_t blockIndex) {
  counter++;
  auto done = std::make_shared<std::atomic<bool>>(false);
  return QBArgsWithBlock(args, blockIndex, [&counter, done, args, blockIndex](const QBArgs& blockArgs) {
    if (!done->exchange(true)) counter--;
    QBCallBlockArg(args, blockIndex, blockArgs);
  });
}

QBArgs request(int kind, const QBArgs& args, size_t blockIndex) {
  QBHook(std::string(kReqNames[size_t(kind)]) + "_asked");
  return wrapped(gReq[size_t(kind)], args, blockIndex);
}

struct Row {
  const char* cls;
  bool classLevel;
  const char* selector;
  int kind;
  size_t blockIndex;  // where the completion is; unused for location
};

const Row kRows[] = {
    {"AVCaptureDevice", true, "requestAccessForMediaType:completionHandler:", kByMediaType, 1},
    {"AVAudioSession", false, "requestRecordPermission:", kMicrophone, 0},
    {"AVAudioApplication", true, "requestRecordPermissionWithCompletionHandler:", kMicrophone, 0},
    {"PHPhotoLibrary", true, "requestAuthorization:", kPhotos, 0},
    {"PHPhotoLibrary", true, "requestAuthorizationForAccessLevel:handler:", kPhotos, 1},
    {"CNContactStore", false, "requestAccessForEntityType:completionHandler:", kContacts, 1},
    {"EKEventStore", false, "requestAccessToEntityType:completion:", kByEntityType, 1},
    {"EKEventStore", false, "requestFullAccessToEventsWithCompletion:", kCalendar, 0},
    {"EKEventStore", false, "requestWriteOnlyAccessToEventsWithCompletion:", kCalendar, 0},
    {"EKEventStore", false, "requestFullAccessToRemindersWithCompletion:", kReminders, 0},
    {"SFSpeechRecognizer", true, "requestAuthorization:", kSpeech, 0},
    {"MPMediaLibrary", true, "requestAuthorization:", kMediaLibrary, 0},
    {"CLLocationManager", false, "requestWhenInUseAuthorization", kLocation, 0},
    {"CLLocationManager", false, "requestAlwaysAuthorization", kLocation, 0},
};
constexpr size_t kRowCount = sizeof kRows / sizeof kRows[0];

QBResult replacedRequest(const Row& row, const QBObj& self, const QBArgs& args, const QBPrevious& previous) {
  switch (row.kind) {
    case kLocation: {
      QBHook("location_asked");
      std::optional<int64_t> status = QBClassIntCall("CLLocationManager", "authorizationStatus");
      if (status && *status == 0) gLocationAsked = true;
      return previous(self, args);
    }
    case kByMediaType: {
      std::string media = QBArgString(args, 0);
      if (media == "vide") return previous(self, reqBool(kCamera, args, row.blockIndex));
      if (media == "soun") return previous(self, reqBool(kMicrophone, args, row.blockIndex));
      return previous(self, args);  // another media type is not a prompt the guard tracks
    }
    case kByEntityType:
      return previous(self, reqBoolErr(QBArgInt(args, 0) == 1 ? kReminders : kCalendar, args, row.blockIndex));
    default:
      return previous(self, request(row.kind, args, row.blockIndex));
  }
}

// swizzle: true once the method is replaced; counts CLASS_watch for each.
// A class can be visible while its image is still adding its methods (an
// image loading on another thread), so a class without the method yet is
// tried again at the next image.
bool swizzle(const Row& row) {
  if (!QBReplaceMethod(row.cls, row.classLevel, row.selector,
                       [&row](const QBObj& self, const QBArgs& args, const QBPrevious& previous) {
                         return replacedRequest(row, self, args, previous);
                       }))
    return false;
  QBHook(std::string(row.cls) + "_watch");
  return true;
}

// The two requests replaced directly (not by swizzle), with their own
// counters and hook keys.
struct Direct {
  const char* cls;
  bool classLevel;
  const char* selector;
  std::atomic<int32_t>* counter;
  const char* asked;
  const char* watch;
  size_t blockIndex;
};
const Direct kTracking = {"ATTrackingManager", true, "requestTrackingAuthorizationWithCompletionHandler:",
                          &gAskingTracking, "tracking_asked", "tracking_watch", 0};
const Direct kNotifications = {"UNUserNotificationCenter", false, "requestAuthorizationWithOptions:completionHandler:",
                               &gAskingNotifications, "notifications_asked", "notifications_watch", 1};

// True once the method exists and is replaced.
bool directHook(const Direct& d) {
  if (!QBClassHasMethod(d.cls, d.classLevel, d.selector)) return false;
  QBReplaceMethod(d.cls, d.classLevel, d.selector, [&d](const QBObj& self, const QBArgs& args, const QBPrevious& previous) {
    QBHook(d.asked);
    return previous(self, wrapped(*d.counter, args, d.blockIndex));
  });
  QBHook(d.watch);
  return true;
}

struct LateHooks {
  std::mutex lock;  // one attempt at a time, so no method is replaced twice
  bool web = false, safari = false, tracking = false, notifications = false;
  bool rows[kRowCount] = {};
};

LateHooks& gLate() {
  static auto* late = new LateHooks();  // lives for the process
  return *late;
}

void imageAdded() {
  LateHooks& late = gLate();
  std::lock_guard g(late.lock);
  // Both load methods, not just the class: a class can be seen before its
  // image has added its methods.
  if (!late.web && QBClassHasMethod("WKWebView", false, "loadRequest:") &&
      QBClassHasMethod("WKWebView", false, "loadHTMLString:baseURL:")) {
    late.web = true;
    QBWebViewGuardInstall();
    QBHook("webkit_guard");
  }
  if (!late.safari && QBClassHasMethod("SFSafariViewController", false, "initWithURL:configuration:")) {
    late.safari = true;
    QBSafariGuardInstall();
    QBHook("safari_guard");
  }
  if (!late.tracking) late.tracking = directHook(kTracking);
  for (size_t i = 0; i < kRowCount; i++)
    if (!late.rows[i]) late.rows[i] = swizzle(kRows[i]);
  if (!late.notifications) late.notifications = directHook(kNotifications);
}

}  // namespace

QBArgs reqBool(int kind, const QBArgs& args, size_t blockIndex) { return request(kind, args, blockIndex); }
QBArgs reqStatus(int kind, const QBArgs& args, size_t blockIndex) { return request(kind, args, blockIndex); }
QBArgs reqBoolErr(int kind, const QBArgs& args, size_t blockIndex) { return request(kind, args, blockIndex); }

void QBGuardInstall() {
  static std::once_flag once;
  std::call_once(once, [] {
    QBGuardListsCreate();
    QBOnImageAdded(imageAdded);
    QBSystemSheetWatchInstall();
    QBKeyboardGuardInstall();
  });
}

std::vector<std::string> QBAsking() {
  std::vector<std::string> out;
  if (gAskingTracking > 0) out.push_back("tracking");
  if (gAskingNotifications > 0) out.push_back("notifications");
  return out;
}

std::vector<std::string> QBRequested() {
  std::vector<std::string> out = QBAsking();
  for (size_t i = 0; i < kReqNames.size(); ++i)
    if (gReq[i] >= 1) out.push_back(kReqNames[i]);
  if (gLocationAsked) {
    // The user has answered once the status is no longer undetermined.
    std::optional<int64_t> status = QBClassIntCall("CLLocationManager", "authorizationStatus");
    if (status && *status == 0)
      out.push_back("location");
    else if (status)
      gLocationAsked = false;
  }
  return out;
}
