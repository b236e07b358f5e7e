// Fixture SwiftUI values of the module "FrontTests" (an image inside the
// test's main bundle) for the reflection, route and view-graph tests.
#pragma once

#include <memory>
#include <string>

#include "sim/swift.h"
#include "sim/swiftui.h"
#include "sim/viewgraph.h"

namespace fx {

namespace sw = sim::swift;
using sw::Any;
using sw::Type;

// Places the module's code inside the main bundle (once).
void useAppModule();
Type app(const std::string& name, std::vector<Type> args = {});      // an app view type
Type appValue(const std::string& name, std::vector<Type> args = {});  // an app struct, not a view
Type appEnum(const std::string& name);
Type ui(const std::string& name, std::vector<Type> args = {});  // a SwiftUI struct
Any view(Type type, std::vector<sw::Child> fields = {});
// A hosting controller of the root view value, its graph holding the tree.
sim::Id hosting(Any rootView, sw::TreeNode tree = {});
// A plain controller whose Swift fields are those given, at its own level.
sim::Id controllerWith(std::vector<sw::Child> fields);

}  // namespace fx
