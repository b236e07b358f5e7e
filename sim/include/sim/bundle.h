// Bundles on disk and the user's language preferences, as the platform's
// foundation answers them. The objects are NSBundle instances
// (+mainBundle, +bundleWithPath:, -bundlePath, -resourcePath,
// -infoDictionary, -localizations, -developmentLocalization,
// -preferredLocalizations, +preferredLocalizationsFromArray:,
// +preferredLocalizationsFromArray:forPreferences:) and NSLocale
// (+preferredLanguages, +currentLocale); these functions are what they
// answer with.
#pragma once

#include <string>
#include <vector>

namespace sim {

// The user's languages, most preferred first: SIM_LANGUAGES as a
// comma-separated list ("de,en"; blanks around items ignored), "en" when it
// is unset or lists nothing. Read on every call.
std::vector<std::string> preferredLanguages();

// The user's locale: the first preferred language as a locale identifier
// ("de-CH" gives "de_CH", "zh-Hans-TW" "zh-Hans_TW"), in the region of the
// platform's default ("US") when the language names none: "en_US" unless
// SIM_LANGUAGES says otherwise. Read on every call.
std::string currentLocaleIdentifier();

// The localizations a bundle directory holds: those its Info.plist lists
// under CFBundleLocalizations, in that order, then every "<name>.lproj"
// folder present that the list lacks, by name. Empty when neither exists.
std::vector<std::string> bundleLocalizations(const std::string& bundlePath);
// CFBundleDevelopmentRegion of the bundle's Info.plist; "" when absent.
std::string developmentLocalization(const std::string& bundlePath);

// The one localization of `available` the preferences choose, as a list
// (empty only when `available` is). For each preferred language in turn: the
// same name (case and "_"/"-" ignored), else its parent ("zh-Hans" for
// "zh-Hans-CN", then "zh"), else the first with the same language ("de-DE"
// for "de"). When no preference matches: the development localization when
// available, else the first that is not "Base", else the first.
std::vector<std::string> preferredLocalizations(const std::vector<std::string>& available,
                                                const std::vector<std::string>& preferences,
                                                const std::string& developmentLocalization = {});

}  // namespace sim
