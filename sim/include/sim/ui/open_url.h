// The application's open-URL as the stand-in runs it: the app's own schemes
// (its Info.plist "CFBundleURLTypes") reach the app delegate's URL handler,
// web links open in another app and succeed, anything else opens nothing.
// The completion comes on the main thread in a later turn; a test may make
// it late or keep it from coming.
#pragma once

#include <string>
#include <vector>

namespace sim::ui {

// Seconds before the completion comes (0, the default: the next turn;
// SIM_OPEN_URL_DELAY gives the first value, "never" for -1); negative: it
// never comes.
void setOpenURLCompletionDelay(double seconds);
// Every URL asked to be opened, in order, and whether it opened.
struct OpenedURL {
  std::string url;
  bool opened = false;
};
std::vector<OpenedURL> openedURLs();
void clearOpenedURLs();

}  // namespace sim::ui
