/*
 * Answers an app's requests to open a URL inside the process: a link whose scheme the app's own
 * bundle declares goes to its delegate, while an http or https link just counts as opened. Both
 * paths record the URL text and the outcome in one shared state, then pass the completion to a
 * helper that posts it, delays it or drops it. The free functions set that delay and read or clear
 * the record. The selectors are answered once registration has run.
 */
#include "sim/ui/open_url.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "internal.h"
#include "sim/app.h"
#include "sim/loop.h"
#include "sim/process.h"

namespace sim::ui {

namespace {

struct OpenState {
  double delay = initialDelay();
  std::vector<OpenedURL> opened;

  // SIM_OPEN_URL_DELAY: seconds before the completion comes, or "never".
  static double initialDelay() {
    std::string v = environment("SIM_OPEN_URL_DELAY").value_or("");
    if (v == "never") return -1;
    char* end = nullptr;
    double d = std::strtod(v.c_str(), &end);
    // Empty text, trailing characters, negative numbers and values from 1e6 up fall back to 0:
    // "2.5" gives 2.5, "3s" gives 0.
    return !v.empty() && end && *end == 0 && d >= 0 && d < 1e6 ? d : 0;
  }
};
OpenState& state() {  // main thread
  static OpenState s;
  return s;
}

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return s;
}

// Expects a scheme already in lower case; the bundle's entries are lowered here.
bool ownScheme(const std::string& scheme) {
  Id bundle = send(classObject(cls("NSBundle")), "mainBundle").asObject();
  Value types = bundle ? send(bundle, "objectForInfoDictionaryKey:", {"CFBundleURLTypes"}) : Value();
  for (const Value& t : types.asList())
    for (const Value& s : t.asDict().count("CFBundleURLSchemes") ? t.asDict().at("CFBundleURLSchemes").asList() : List{})
      if (s.isString() && lower(s.asString()) == scheme) return true;
  return false;
}

void complete(const Value& completion, bool opened) {
  double delay = state().delay;
  // The completion is dropped for good: changing the delay later doesn't bring it back.
  if (delay < 0) return;
  auto done = [completion, opened] { callBlock(completion, {opened}); };
  if (delay == 0) post(done);
  else addTimer(delay, false, done);
}

}  // namespace

void setOpenURLCompletionDelay(double seconds) { state().delay = seconds; }
std::vector<OpenedURL> openedURLs() { return state().opened; }
void clearOpenedURLs() { state().opened.clear(); }

void registerOpenURL() {
  def(cls("UIApplication"), "openURL:options:completionHandler:", "v@:@@@?", [](const Id& self, const Args& a) -> Value {
    Id url = arg(a, 0).asObject();
    Value completion = arg(a, 2);
    std::string scheme = lower(url ? send(url, "scheme").asString() : std::string());
    std::string text = url ? send(url, "absoluteString").asString() : std::string();
    if (!scheme.empty() && ownScheme(scheme)) {
      // The app's own link reaches its handler in a later turn, as from another app.
      WeakId app = self;
      post([app, url, completion, text] {
        // If the application is gone by this turn, the delegate is null and the URL is recorded as
        // not opened.
        Id delegate = app.lock() ? send(app.lock(), "delegate").asObject() : nullptr;
        bool opened = delegate && respondsTo(delegate, "application:openURL:options:") &&
                      send(delegate, "application:openURL:options:", {app.lock(), url, Dict{}}).asBool();
        state().opened.push_back({text, opened});
        complete(completion, opened);
      });
      return {};
    }
    bool web = scheme == "http" || scheme == "https";
    // Other schemes are recorded too, with opened false.
    state().opened.push_back({text, web});
    complete(completion, web);
    return {};
  });
  def(cls("UIApplication"), "canOpenURL:", "B@:@", [](const Id&, const Args& a) -> Value {
    Id url = arg(a, 0).asObject();
    std::string scheme = lower(url ? send(url, "scheme").asString() : std::string());
    return scheme == "http" || scheme == "https" || (!scheme.empty() && ownScheme(scheme));
  });
}

}  // namespace sim::ui
