// Load order of the stand-in, mirroring the target: the platform's own
// images first, then the app's main image, all before any library that was
// inserted into the process (the agent) runs its initializer. The app marks
// its class registration with SIM_APP_IMAGE (sim/app_image.h); it is found
// by name like any image of the main executable.
#include <dlfcn.h>

#include "sim/loop.h"
#include "sim/process.h"
#include "sim/runtime.h"

namespace sim {
void registerFoundationClasses();
void registerToolkitClasses();
void loadSwiftRuntimeImage();
void loadAccessibilityLibrary();
}  // namespace sim

namespace {

__attribute__((constructor(102))) void boot() {
  sim::catchUncaughtOnEveryThread();
  sim::loadImage("Foundation", "/System/Library/Frameworks/Foundation.framework", sim::registerFoundationClasses);
  sim::loadImage("UIKit", "/System/Library/Frameworks/UIKit.framework", sim::registerToolkitClasses);
  sim::loadSwiftRuntimeImage();
  sim::loadAccessibilityLibrary();
  using RegisterFn = void (*)();
  if (auto fn = reinterpret_cast<RegisterFn>(dlsym(RTLD_DEFAULT, "SimRegisterAppImage")))
    sim::loadImage(sim::executableName(), sim::mainBundlePath(), fn);
}

}  // namespace
