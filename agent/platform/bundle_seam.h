// The seam for bundles on disk and the user's language preferences: what the
// localization index needs to find the app's string tables. Nothing here
// raises; absent answers are none or empty.
#pragma once

#include <string>
#include <vector>

#include "platform/object.h"

// +[NSBundle mainBundle]; none when the platform has no main bundle.
QBObj QBMainBundle();
// The main bundle's directory; "" when there is none.
std::string QBMainBundlePath();
// +[NSBundle bundleWithPath:]: none when the path is not a bundle directory.
QBObj QBBundleWithPath(const std::string& path);
// -bundlePath and -resourcePath; "" when the bundle is none or has none.
std::string QBBundlePath(const QBObj& bundle);
std::string QBBundleResourcePath(const QBObj& bundle);
// -localizations: the localization names the bundle holds ("en", "de-DE",
// "Base"); empty when it lists none.
std::vector<std::string> QBBundleLocalizations(const QBObj& bundle);
// +[NSLocale preferredLanguages]: the user's languages, most preferred first.
std::vector<std::string> QBPreferredLanguages();
// +[NSBundle preferredLocalizationsFromArray:forPreferences:] with the user's
// preferences: the given localizations the user prefers, best first; empty
// only when the list is empty.
std::vector<std::string> QBPreferredLocalizations(const std::vector<std::string>& localizations);
