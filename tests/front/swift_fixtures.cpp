/*
 * Builds the Swift types and values that the tests reflect on. Each type of the app's module goes
 * through one run-once step that places the module's image inside the main bundle, while "SwiftUI"
 * types skip it and are marked as views instead. Values made from these types become the root of a
 * hosting controller or the fields of a plain one.
 */
#include "swift_fixtures.h"

#include "sim/runtime.h"
#include "sim/ui/toolkit.h"

namespace fx {

void useAppModule() {
  static bool done = [] {
    sim::Id bundle = sim::send(sim::classObject(sim::classNamed("NSBundle")), "mainBundle").asObject();
    std::string path = sim::send(bundle, "bundlePath").asString();
    sw::setModuleImage("FrontTests", path + "/Frameworks/FrontTests.framework/FrontTests");
    return true;
  }();
  (void)done;
}

Type app(const std::string& name, std::vector<Type> args) {
  useAppModule();
  return sw::viewType("FrontTests", name, std::move(args));
}
Type appValue(const std::string& name, std::vector<Type> args) {
  useAppModule();
  return sw::structType("FrontTests", name, std::move(args));
}
Type appEnum(const std::string& name) {
  useAppModule();
  return sw::enumType("FrontTests", name);
}
Type ui(const std::string& name, std::vector<Type> args) {
  Type t = sw::structType("SwiftUI", name, std::move(args));
  sw::conform(t, "SwiftUI.View");
  return t;
}
Any view(Type type, std::vector<sw::Child> fields) { return sw::structValue(type, std::move(fields)); }

sim::Id hosting(Any rootView, sw::TreeNode tree) { return sim::swiftui::hostingController({rootView, tree, {}}); }

sim::Id controllerWith(std::vector<sw::Child> fields) {
  // Registered at the first call only; later calls in the process reuse the class.
  if (!sim::classNamed("FrontTests.Holder")) sim::registerClass("FrontTests.Holder", "UIViewController", "FrontTests");
  sim::Id c = sim::ui::create("FrontTests.Holder");
  for (sw::Child& f : fields) sw::setField(c, "FrontTests.Holder", f.label, f.value);
  return c;
}

}  // namespace fx
