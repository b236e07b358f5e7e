/*
 * Parses URL text through NSURL, lists the schemes the app declares in its information file, and
 * asks the application to open a URL. The scheme query and the open call both parse through urlOf,
 * so they agree on what counts as a URL.
 */
#include "platform/open_seam.h"

#include "platform/sim_glue.h"
#include "sim/app.h"
#include "sim/runtime.h"

using qbsim::ask;

namespace {

sim::Id urlOf(const std::string& text) {
  return sim::send(qbsim::classObject("NSURL"), "URLWithString:", {text}).asObject();
}

}  // namespace

std::optional<std::string> QBURLScheme(const std::string& text) {
  sim::Id url = urlOf(text);
  if (!url) return std::nullopt;
  return ask(url, "scheme").asString();
}

std::vector<std::string> QBAppURLSchemes() {
  std::vector<std::string> out;
  sim::Id bundle = ask(qbsim::classObject("NSBundle"), "mainBundle").asObject();
  sim::Value types = ask(bundle, "objectForInfoDictionaryKey:", {"CFBundleURLTypes"});
  for (const sim::Value& t : types.asList()) {
    const sim::Dict& d = t.asDict();
    auto it = d.find("CFBundleURLSchemes");
    if (it == d.end()) continue;
    for (const sim::Value& s : it->second.asList())
      if (s.isString()) out.push_back(s.asString());
  }
  return out;
}

bool QBOpenURL(const std::string& text, std::function<void(bool)> completion) {
  sim::Id url = urlOf(text);
  sim::Id app = sim::application();
  // All checks come before the send, so a false result means nothing was asked of the system.
  if (!url || !app || !sim::respondsTo(app, "openURL:options:completionHandler:")) return false;
  sim::Value done;
  // Without a completion, done stays an empty value and is sent as the handler.
  if (completion)
    done = sim::Block([completion = std::move(completion)](const sim::Args& a) -> sim::Value {
      // A call without arguments counts as not opened.
      completion(!a.empty() && a[0].asBool());
      return {};
    });
  sim::send(app, "openURL:options:completionHandler:", {url, sim::Dict{}, done});
  return true;
}
