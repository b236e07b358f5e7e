#include "net/install.h"

#include <mutex>

#include "core/env.h"
#include "core/hooks.h"
#include "net/capture.h"
#include "net/fixtures.h"
#include "net/protocol.h"
#include "platform/url_seam.h"

void QBNetworkInstall() {
  static std::once_flag once;
  std::call_once(once, [] {
    QBNet();
    QBFixturesLoad();
    if (!QBMockAll() && !QBOffline()) {
      QBObj pass = QBSessionWithConfiguration(QBEphemeralSessionConfiguration());
      QBSetPassSession(pass);
    }
    if (QBURLProtocolDefine() && QBURLProtocolRegisterClass(QB_PROTOCOL_CLASS)) QBHook("url_protocol_registered");
  });
}
