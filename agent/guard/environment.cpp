/*
 * Replaces UIKit, WebKit and SafariServices methods with guards that note what happens and, where
 * needed, change the call before passing it on. Two pieces of state are shared: the last system
 * sheet, under its own lock with an atomic flag beside it, and the web load list, under QBLock.
 * QBGuardListsCreate has to run before the first web load, since entries are dropped until the
 * list exists. QBGuardState copies that list out together with the socket guard's record.
 */
#include "guard/environment.h"

#include <atomic>
#include <mutex>

#include "core/env.h"
#include "core/hooks.h"
#include "core/text.h"
#include "front/front.h"
#include "net/socket_guard.h"
#include "platform/front_seam.h"
#include "platform/guard_seam.h"
#include "platform/keyboard_seam.h"
#include "platform/url_seam.h"

namespace {

// --- system sheets ---
std::atomic<bool> gSystemSheetUp{false};
struct SheetState {
  std::mutex lock;  // gSystemSheetLock: guards the fields below
  // Weak, so that tracking a sheet does not keep its controller alive; a freed controller reads as
  // no sheet.
  QBWeakObj sheet;
  double at = 0;
  std::string cls;
};
SheetState& gSheet() {
  static auto* s = new SheetState();  // lives for the process
  return *s;
}

// --- guard lists, under QBLock ---
struct Lists {
  QBJson webLoads = QBJson::array();
  bool more = false;
};
std::atomic<Lists*> gLists{nullptr};

void appendWebLoad(QBJson entry) {
  Lists* lists = gLists.load();
  if (!lists) return;
  std::lock_guard g(QBLock());
  // The earliest entries are kept: with 500 stored, the next one only sets more.
  if (lists->webLoads.size() < QB_GUARD_LIST_MAX)
    lists->webLoads.push_back(std::move(entry));
  else
    lists->more = true;
}

std::string hostOf(const QBObj& url) { return url ? QBURLHost(url).value_or("") : ""; }

bool keyboardOff() {
  // Read once, on first use; later changes to the variable have no effect.
  static const bool off = QBEnv("QUOBEL_SOFT_KEYBOARD").value_or("") == "off";
  return off;
}

}  // namespace

void QBGuardListsCreate() {
  Lists* expected = nullptr;
  auto* lists = new Lists();
  // Only the first call publishes its lists; a repeated call deletes its own and leaves the
  // recorded entries in place.
  if (!gLists.compare_exchange_strong(expected, lists)) delete lists;
}

void QBSystemSheetWatchInstall() {
  QBReplaceMethod("UIViewController", false, "viewDidAppear:",
                  [](const QBObj& self, const QBArgs& args, const QBPrevious& previous) {
                    QBResult r = previous(self, args);
                    QBHook("vc_appear");
                    QBObj view = QBViewIfLoaded(self);
                    QBObj window = view ? QBViewWindow(view) : nullptr;
                    // Both a presenting controller and a window of a system class are required, so
                    // a controller that the app presents in an ordinary window is not tracked.
                    if (window && QBPresentingViewController(self) && QBSystemWindowClass(QBClassName(window))) {
                      {
                        std::lock_guard g(gSheet().lock);
                        gSheet().cls = QBClassName(self);
                        gSheet().at = QBMediaTime();
                        gSheet().sheet = self;
                      }
                      gSystemSheetUp.store(true, std::memory_order_release);
                      QBHook("system_sheet");
                    }
                    return r;
                  });
  QBReplaceMethod("UIViewController", false, "viewDidDisappear:",
                  [](const QBObj& self, const QBArgs& args, const QBPrevious& previous) {
                    QBResult r = previous(self, args);
                    std::lock_guard g(gSheet().lock);
                    // This hook runs for other controllers too; only the recorded one may clear
                    // the flag, so a page disappearing behind the sheet changes nothing.
                    if (gSheet().sheet.lock() == self) {
                      gSystemSheetUp.store(false, std::memory_order_release);
                      gSheet().sheet.reset();
                    }
                    return r;
                  });
}

bool QBSystemSheetUp() {
  // The flag spares the lock while no sheet is up. The weak pointer is checked as well, because
  // the controller may be gone while the flag is still set.
  if (!gSystemSheetUp.load(std::memory_order_acquire)) return false;
  std::lock_guard g(gSheet().lock);
  return gSheet().sheet.lock() != nullptr;
}

double QBSystemSheetUpFor() {
  std::lock_guard g(gSheet().lock);
  if (!gSystemSheetUp.load(std::memory_order_acquire) || !gSheet().sheet.lock() || gSheet().at <= 0) return -1;
  // Both times come from QBMediaTime(): appeared at 100.0 and asked at 102.5 gives 2.5.
  return QBMediaTime() - gSheet().at;
}

std::string QBSystemSheetClass() {
  std::lock_guard g(gSheet().lock);
  if (!gSystemSheetUp.load(std::memory_order_acquire) || !gSheet().sheet.lock()) return "";
  return gSheet().cls;
}

void QBAccessibilityOn() {
  void* fn = QBLibrarySymbol("/usr/lib/libAccessibility.dylib", "_AXSApplicationAccessibilitySetEnabled");
  if (!fn) {
    QBHook("ax_missing");
    return;
  }
  reinterpret_cast<void (*)(int)>(fn)(1);
  QBHook("ax_on");
}

void QBAnimationsOff() {
  QBOnDidFinishLaunching([] {
    QBSetViewAnimationsEnabled(false);
    QBHook("animations_off");
  });
}

void QBKeepKeyboardDown(const QBObj& view) {
  // A view that already has an input view keeps it, so custom pickers still work.
  if (!keyboardOff() || !view || !QBCanSetInputView(view) || QBInputView(view)) return;
  QBSetInputView(view, QBMakeEmptyInputView());
  // A view that already has the focus is showing its old input views, so they must be reloaded for
  // the empty one to take effect.
  if (QBIsFirstResponder(view)) QBReloadInputViews(view);
  QBHook("soft_keyboard_kept_down");
}

void QBKeyboardGuardInstall() {
  if (!keyboardOff()) return;
  for (const char* cls : {"UITextField", "UITextView"})
    QBReplaceMethod(cls, false, "becomeFirstResponder",
                    [](const QBObj& self, const QBArgs& args, const QBPrevious& previous) {
                      // Must come before the previous call, because UIKit takes up the input view
                      // when the view becomes first responder.
                      QBKeepKeyboardDown(self);
                      return previous(self, args);
                    });
  QBHook("soft_keyboard_off");
}

void QBWebViewGuardInstall() {
  if (QBClassHasMethod("WKWebView", false, "loadRequest:"))
    QBReplaceMethod("WKWebView", false, "loadRequest:", [](const QBObj& self, const QBArgs& args, const QBPrevious& previous) {
      QBObj url = QBRequestURL(QBArgObject(args, 0));
      std::string scheme = url ? QBLowerASCII(QBURLScheme(url).value_or("")) : "";
      // The scheme was lower-cased, so "FILE" counts as local too. A request without a URL has an
      // empty scheme and is blocked in mock-all mode.
      bool local = scheme == "file" || scheme == "about";
      bool blocked = QBMockAll() && !local;
      appendWebLoad({{"scheme", scheme}, {"host", hostOf(url)}, {"blocked", blocked ? 1 : 0}});
      if (blocked) return QBNoResult();  // as a load that did not start
      return previous(self, args);
    });
  if (QBClassHasMethod("WKWebView", false, "loadHTMLString:baseURL:"))
    QBReplaceMethod("WKWebView", false, "loadHTMLString:baseURL:",
                    [](const QBObj& self, const QBArgs& args, const QBPrevious& previous) {
                      appendWebLoad({{"html", true}, {"host", hostOf(QBArgObject(args, 1))}, {"blocked", false}});
                      // The HTML is still loaded in mock-all mode, but without a base URL its
                      // relative links have no outside host to resolve against. The entry keeps
                      // the host originally given.
                      return previous(self, QBMockAll() ? QBArgsWithObject(args, 1, nullptr) : args);
                    });
}

void QBSafariGuardInstall() {
  QBReplaceMethod("SFSafariViewController", false, "initWithURL:configuration:",
                  [](const QBObj& self, const QBArgs& args, const QBPrevious& previous) {
                    appendWebLoad({{"safari", true}, {"host", hostOf(QBArgObject(args, 0))}, {"blocked", QBMockAll()}});
                    if (!QBMockAll()) return previous(self, args);
                    // Nothing outside is reached: the discard port on the loopback address.
                    QBObj local = QBMakeURL("http://127.0.0.1:9/blocked-by-the-capture");
                    // An initializer's caller expects an object, so the controller is still
                    // created, with the URL replaced, where loadRequest: can simply drop the call.
                    // The entry above names the host that was asked for.
                    return previous(self, QBArgsWithObject(args, 0, local));
                  });
}

QBJson QBGuardState() {
  // Refused connections are the socket guard's record, kept under its own lock.
  QBJson blocked = QBJson::array();
  for (const QBBlockedConnection& b : QBBlockedConnections())
    blocked.push_back({{"via", b.via}, {"addr", b.addr}, {"at", b.at}});
  bool dropped = QBBlockedConnectionsDropped();
  Lists* lists = gLists.load();
  std::lock_guard g(QBLock());
  // Copied under the lock, so later loads cannot change the report while it is built. Before the
  // lists exist the array is empty, not absent.
  QBJson webLoads = lists ? lists->webLoads : QBJson::array();
  return {{"ok", true},
          {"mock_all", QBMockAll()},
          {"blocked", std::move(blocked)},
          {"web_loads", std::move(webLoads)},
          {"more", dropped || (lists && lists->more)}};
}
