// The sample app's SwiftUI tab through the agent's socket: each screen gets
// its key from the source the tab was built to show, and the same key again
// when the app is launched anew.
#include <gtest/gtest.h>

#include "support/agent_process.h"

namespace {

TEST(FavouritesApp, KeysPerSourceAcrossRelaunches) {
  const struct {
    const char* rows;
    const char* key;
    const char* source;
  } cases[] = {
      {"tab", "SampleApp.FavouritesList", "view"},
      {"contact", "route:SampleApp.ContactID", "route"},
      {"grace", "route:SampleApp.ContactID", "route"},  // another contact: the same screen
      {"recent", "route:SampleApp.Shelf.recent", "route"},
      {"recent,pinned", "SampleApp.PinnedNotes", "view"},
  };
  for (const auto& c : cases)
    for (int launch = 0; launch < 2; ++launch) {
      SCOPED_TRACE(std::string(c.rows) + ", launch " + std::to_string(launch + 1));
      qbtest::AgentProcess app(std::map<std::string, std::string>{{"SAMPLE_FAVOURITES", c.rows}});
      ASSERT_TRUE(app.ready()) << app.log();
      nlohmann::ordered_json screen;
      // The rows' screens are pushed once the first screen shows.
      EXPECT_TRUE(qbtest::waitFor(
          [&] {
            screen = app.send("route")["screen"];
            return screen.value("key", nlohmann::ordered_json()) == c.key;
          },
          10))
          << screen.dump();
      EXPECT_EQ(screen["source"], c.source);
    }
}

}  // namespace
