// The agent's one load-time initializer.
#include "commands/init.h"

#include "commands/commands.h"
#include "core/env.h"
#include "core/hooks.h"
#include "core/server.h"
#include "guard/environment.h"
#include "guard/permission.h"
#include "health/activity.h"
#include "health/health.h"
#include "health/keyboard.h"
#include "net/install.h"

extern "C" void quobelAgentInit() {
  static bool done = false;
  if (done) return;
  done = true;

  QBLock();  // the lock and the counters exist before anything counts
  QBHook("constructor");
  bool mockAll = QBSwitchOn("QUOBEL_MOCK_ALL");
  if (mockAll) QBHook("mock_all");
  bool offline = QBSwitchOn("QUOBEL_OFFLINE");
  if (offline) QBHook("offline");
  QBSetModes(mockAll, offline);

  // Installs follow in the order that keeps every guard in place before the
  // first command can arrive; the server comes last.
  QBNetworkInstall();
  QBGuardInstall();
  QBKeyboardWatch();
  QBAccessibilityOn();
  if (QBEnv("QUOBEL_ANIMATIONS").value_or("") == "off") QBAnimationsOff();
  QBHealthInstall();
  QBActivityInstall();
  QBCommandsInstall();
  QBServerStart();
}

// Runs when the library is loaded into the app (inserted at launch or linked),
// on the loading thread, after the app's own classes are registered.
__attribute__((constructor)) static void quobelAgentLoad() { quobelAgentInit(); }
