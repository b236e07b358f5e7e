// The sample app: a small contacts app written against the stand-in toolkit.
#include "sample.h"
#include "sim/app.h"
#include "sim/app_image.h"

SIM_APP_IMAGE {
  sample::registerContacts();
  sample::registerDesignCard();
  sample::registerOverlays();
  sample::registerSettings();
  sample::registerNetwork();
  sample::registerScene();
}

int main(int argc, char** argv) { return sim::applicationMain(argc, argv, "SampleApp.AppDelegate"); }
