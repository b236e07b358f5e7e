#include "net/install.h"

#include <algorithm>
#include <mutex>

#include "core/env.h"
#include "core/hooks.h"
#include "net/capture.h"
#include "net/files.h"
#include "net/fixtures.h"
#include "net/protocol.h"
#include "net/socket_guard.h"
#include "platform/session_seam.h"
#include "platform/url_seam.h"

namespace {

bool listsUs(const QBObj& configuration) {
  std::vector<std::string> classes = QBConfigurationProtocolClasses(configuration);
  return std::find(classes.begin(), classes.end(), QB_PROTOCOL_CLASS) != classes.end();
}

// Makes QBURLProtocol the first protocol class the configuration consults.
QBObj withUs(const QBObj& configuration) {
  if (!configuration) return configuration;
  std::vector<std::string> classes = QBConfigurationProtocolClasses(configuration);
  if (std::find(classes.begin(), classes.end(), QB_PROTOCOL_CLASS) == classes.end()) {
    classes.insert(classes.begin(), QB_PROTOCOL_CLASS);
    QBConfigurationSetProtocolClasses(configuration, classes);
  }
  return configuration;
}

QBObj swConfiguration(const QBConfigurationMaker& previous) {
  QBHook("config_swizzle");
  return withUs(previous());
}

QBObj swSession(const QBObj& configuration, const QBObj& delegate, const QBObj& queue, const QBSessionMaker& previous) {
  QBObj used = configuration;
  if (configuration && !listsUs(configuration)) {
    if (QBMockAll() && QBConfigurationIdentifier(configuration)) {
      // A background session loads outside the app, where nothing can be
      // answered: it becomes a local one.
      QBHook("background_session_made_local");
      used = QBEphemeralSessionConfiguration();  // replaced: carries QBURLProtocol
    } else if (QBObj copy = QBConfigurationCopy(configuration)) {
      used = withUs(copy);  // the app's own object is left as it was
    }
  }
  return previous(used, delegate, queue);
}

}  // namespace

void QBNetworkInstall() {
  static std::once_flag once;
  std::call_once(once, [] {
    QBNet();
    QBNetRemoveStaleTemporaries();
    QBFixturesLoad();
    if (!QBMockAll() && !QBOffline()) {
      // Made before the replacements below, so its configuration does not
      // list QBURLProtocol (its requests carry the pass mark anyway). Its
      // delegate queue is the platform's default, a serial one: completions
      // that end together then run one after another on one worker instead
      // of each waking a thread of its own from the session's transport,
      // which every exchange of the app goes through.
      QBObj pass = QBSessionWithConfiguration(QBEphemeralSessionConfiguration());
      QBSetPassSession(pass);
    }
    bool registered = QBURLProtocolDefine() && QBURLProtocolRegisterClass(QB_PROTOCOL_CLASS);
    QBReplaceConfigurationMaker("defaultSessionConfiguration", swConfiguration);
    QBReplaceConfigurationMaker("ephemeralSessionConfiguration", swConfiguration);
    QBReplaceSessionMaker(swSession);
    QBSocketGuardInstall();
    if (registered) QBHook("url_protocol_registered");
  });
}
