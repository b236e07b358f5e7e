// The sample app: a small contacts app written against the stand-in toolkit.
#include "sample.h"
#include "sim/app.h"
#include "sim/app_image.h"
#include "sim/frameworks.h"

SIM_APP_IMAGE {
  sample::registerContacts();
  sample::registerDesignCard();
  sample::registerOverlays();
  sample::registerSettings();
  sample::registerNetwork();
  sample::registerScene();
  sample::registerDebug();
  sample::registerPrivacy();
  sample::registerGroups();
  sample::registerLinks();
  sample::registerOnboarding();
}

int main(int argc, char** argv) {
  // The frameworks the app links, loaded as it starts.
  for (const char* framework : {"AVFoundation", "CoreLocation", "UserNotifications", "SafariServices", "WebKit"})
    sim::loadFramework(framework);
  return sim::applicationMain(argc, argv, "SampleApp.AppDelegate");
}
