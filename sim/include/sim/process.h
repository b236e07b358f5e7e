// Facts of the app's process, as the platform reports them.
#pragma once

#include <optional>
#include <string>

#include "sim/runtime.h"

namespace sim {

// The environment variable's value, or none when unset.
std::optional<std::string> environment(const std::string& name);
int processId();
// The app's bundle on disk: "<executable>.app" beside the executable, when
// it exists; empty otherwise.
std::string mainBundlePath();
// From the main bundle's Info.plist (CFBundleIdentifier); empty when unknown.
std::string bundleIdentifier();
// A property list file (XML or binary) read with libplist: dictionaries,
// arrays, strings, numbers, booleans; data as a string of its bytes, dates as
// seconds since 2001. None when the file is missing or not a property list.
Value readPropertyList(const std::string& path);
std::string executableName();
// The operating-system version string of the device ("17.5"); SIM_OS_VERSION
// overrides it, and an empty value there means unknown.
std::string osVersion();
// The app's home directory: QUOBEL_SIM_HOME when set (the launcher sets it),
// else HOME. "Library/Application Support" lives under it.
std::string homeDirectory();

}  // namespace sim
