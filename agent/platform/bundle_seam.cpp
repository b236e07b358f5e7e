/*
 * Reads bundle and language facts from NSBundle and NSLocale and turns them into plain strings and
 * lists. The queries go through the local ask, so one that raises gives the same result as one
 * with no answer, and callers need no handler of their own.
 */
#include "platform/bundle_seam.h"

#include "platform/sim_glue.h"

namespace {

// Bundle facts never raise across the seam: a raised exception reads as none.
sim::Value ask(const QBObj& receiver, const char* selector, const sim::Args& args = {}) {
  // Only sim::Raised is turned into an empty value; any other C++ exception still reaches the
  // caller.
  try {
    return qbsim::ask(receiver, selector, args);
  } catch (const sim::Raised&) {
    return {};
  }
}

QBObj bundleClass() { return qbsim::classObject("NSBundle"); }

// Items that are not strings are skipped, so the result can be shorter than the list it came from.
std::vector<std::string> strings(const sim::Value& v) {
  std::vector<std::string> out;
  for (const sim::Value& item : v.asList())
    if (item.isString()) out.push_back(item.asString());
  return out;
}

sim::Value list(const std::vector<std::string>& items) {
  sim::List l;
  for (const std::string& s : items) l.push_back(s);
  return l;
}

}  // namespace

QBObj QBMainBundle() { return qbsim::obj(ask(bundleClass(), "mainBundle")); }

std::string QBMainBundlePath() { return QBBundlePath(QBMainBundle()); }

QBObj QBBundleWithPath(const std::string& path) {
  if (path.empty()) return nullptr;
  return qbsim::obj(ask(bundleClass(), "bundleWithPath:", {path}));
}

std::string QBBundlePath(const QBObj& bundle) { return ask(bundle, "bundlePath").asString(); }

std::string QBBundleResourcePath(const QBObj& bundle) { return ask(bundle, "resourcePath").asString(); }

std::vector<std::string> QBBundleLocalizations(const QBObj& bundle) {
  return strings(ask(bundle, "localizations"));
}

std::vector<std::string> QBPreferredLanguages() {
  return strings(ask(qbsim::classObject("NSLocale"), "preferredLanguages"));
}

std::vector<std::string> QBPreferredLocalizations(const std::vector<std::string>& localizations) {
  if (localizations.empty()) return {};
  // The empty second argument is nil preferences, for which NSBundle uses the user's own: given en
  // and de, a user who prefers German gets de.
  return strings(ask(bundleClass(), "preferredLocalizationsFromArray:forPreferences:", {list(localizations), sim::Value()}));
}
