// The system frameworks an app may link or load later, and the system's side
// of what they ask: permission prompts, shown by the system outside the
// app's windows, answered by the user (a test answers them here).
//
//   AVFoundation      AVCaptureDevice +requestAccessForMediaType:completionHandler: (media "vide" camera,
//                     "soun" microphone; others answer yes at once) +authorizationStatusForMediaType:
//                     AVAudioSession +sharedInstance -requestRecordPermission:
//                     AVAudioApplication +requestRecordPermissionWithCompletionHandler:
//   Photos            PHPhotoLibrary +requestAuthorization: +requestAuthorizationForAccessLevel:handler:
//   Contacts          CNContactStore -requestAccessForEntityType:completionHandler:
//   EventKit          EKEventStore -requestAccessToEntityType:completion: (type 1: reminders)
//                     -requestFullAccessToEventsWithCompletion: -requestWriteOnlyAccessToEventsWithCompletion:
//                     -requestFullAccessToRemindersWithCompletion:
//   Speech            SFSpeechRecognizer +requestAuthorization:
//   MediaPlayer       MPMediaLibrary +requestAuthorization:
//   CoreLocation      CLLocationManager -requestWhenInUseAuthorization -requestAlwaysAuthorization
//                     +authorizationStatus -authorizationStatus -delegate -setDelegate:
//                     (the delegate hears locationManagerDidChangeAuthorization: on the main thread)
//   AppTrackingTransparency  ATTrackingManager +requestTrackingAuthorizationWithCompletionHandler:
//                     +trackingAuthorizationStatus
//   UserNotifications UNUserNotificationCenter +currentNotificationCenter
//                     -requestAuthorizationWithOptions:completionHandler:
//   WebKit            WKWebView (a view) -loadRequest: -loadHTMLString:baseURL: -URL -isLoading
//   SafariServices    SFSafariViewController (a controller) -initWithURL: -initWithURL:configuration: -URL
//
// Completions are called on a worker thread (boolean; status; or boolean and
// error, as each method's platform counterpart). A request of a service whose
// answer is known completes at once; otherwise it waits on the service's
// prompt, and the app resigns being active while a prompt is up.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/runtime.h"

namespace sim {

// Loads a framework's image by name (as above); once; its classes exist from then on.
void loadFramework(const std::string& name);

// Services: "camera", "microphone", "photos", "contacts", "calendar",
// "reminders", "speech", "media_library", "location", "tracking", "notifications".
// Status: 0 not determined, 1 restricted, 2 denied, 3 authorized (location: 4 when in use).
int64_t permissionStatus(const std::string& service);
void setPermissionStatus(const std::string& service, int64_t status);
// Services whose prompt is up, oldest first.
std::vector<std::string> permissionPrompts();
// The user answers the service's prompt: every request waiting on it
// completes. False when no prompt of the service is up.
bool answerPermissionPrompt(const std::string& service, bool allow);
// Requests the framework received for the service since load.
int permissionRequests(const std::string& service);

// The system presents a sheet of its own (a controller of that class, the
// share or picker sheets) over the app, from a controller in a text-effects
// window; one at a time. Main thread. None when no key window's scene is up.
Id presentSystemSheet(const std::string& controllerClass);
void dismissSystemSheet();

// dlopen of a system library by path: true when it is loaded (the stand-in
// loads its libraries at start); its symbols are then found by name.
// "/usr/lib/libAccessibility.dylib" (absent with SIM_ACCESSIBILITY_LIB=0)
// exports _AXSApplicationAccessibilitySetEnabled.
bool openLibrary(const std::string& path);
// What the app's accessibility switch was last set to.
bool applicationAccessibilityEnabled();

// Web views: every load that reached WebKit, as "request URL" or "html BASE".
std::vector<std::string> webLoads();

}  // namespace sim
