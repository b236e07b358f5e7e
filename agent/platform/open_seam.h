// The seam for opening URLs through the system: the URL's scheme, the app's
// own schemes from its information file, and the application's open-URL.
// Nothing here raises.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

// +[NSURL URLWithString:]'s scheme; none when the text is no URL, "" when
// it has no scheme. Any thread.
std::optional<std::string> QBURLScheme(const std::string& text);
// Every "CFBundleURLSchemes" entry of the main bundle's "CFBundleURLTypes",
// in file order, as written; empty when there are none. Any thread.
std::vector<std::string> QBAppURLSchemes();
// -[UIApplication openURL:options:completionHandler:] with empty options;
// the completion (main thread) gets whether it opened, and may never come.
// False when the text is no URL or the application does not answer (the
// completion is then not called). Main thread.
bool QBOpenURL(const std::string& text, std::function<void(bool)> completion);
