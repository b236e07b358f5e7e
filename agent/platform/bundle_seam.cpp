#include "platform/bundle_seam.h"

#include "sim/runtime.h"

namespace {

// A send that answers none instead of raising when the receiver does not
// answer the selector.
sim::Value ask(const sim::Id& receiver, const char* selector, const sim::Args& args = {}) {
  if (!receiver || !sim::respondsTo(receiver, selector)) return {};
  try {
    return sim::send(receiver, selector, args);
  } catch (const sim::Raised&) {
    return {};
  }
}

sim::Id bundleClass() { return sim::classObject(sim::classNamed("NSBundle")); }

sim::Id asId(const QBObj& o) { return std::static_pointer_cast<sim::Object>(o); }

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

QBObj QBMainBundle() { return ask(bundleClass(), "mainBundle").asObject(); }

std::string QBMainBundlePath() { return QBBundlePath(QBMainBundle()); }

QBObj QBBundleWithPath(const std::string& path) {
  if (path.empty()) return nullptr;
  return ask(bundleClass(), "bundleWithPath:", {path}).asObject();
}

std::string QBBundlePath(const QBObj& bundle) { return ask(asId(bundle), "bundlePath").asString(); }

std::string QBBundleResourcePath(const QBObj& bundle) { return ask(asId(bundle), "resourcePath").asString(); }

std::vector<std::string> QBBundleLocalizations(const QBObj& bundle) {
  return strings(ask(asId(bundle), "localizations"));
}

std::vector<std::string> QBPreferredLanguages() {
  return strings(ask(sim::classObject(sim::classNamed("NSLocale")), "preferredLanguages"));
}

std::vector<std::string> QBPreferredLocalizations(const std::vector<std::string>& localizations) {
  if (localizations.empty()) return {};
  return strings(ask(bundleClass(), "preferredLocalizationsFromArray:forPreferences:", {list(localizations), sim::Value()}));
}
