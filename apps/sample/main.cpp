// The sample app: written against the stand-in toolkit only.
#include "sim/app.h"
#include "sim/app_image.h"
#include "sim/runtime.h"

using namespace sim;

SIM_APP_IMAGE {
  Class* delegate = registerClass("SampleApp.AppDelegate", "UIResponder");
  delegate->addMethod("application:didFinishLaunchingWithOptions:", "B@:@@",
                      [](const Id&, Sel, const Args&) -> Value { return true; });
}

int main(int argc, char** argv) { return applicationMain(argc, argv, "SampleApp.AppDelegate"); }
