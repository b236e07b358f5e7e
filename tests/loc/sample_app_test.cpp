// The index over the sample app's own bundle, as built beside the app.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "loc/loc_index.h"
#include "platform/bundle_seam.h"

namespace {

// Builds the localisation index from a real app bundle on disk and looks up text as a user would
// see it, expecting `bundle/table:key` back. SIM_LANGUAGES is set or cleared before each build
// because the index takes its language from it, and an earlier value is put back at the end for
// the tests that follow.
std::optional<std::string> key(QBLocIndex& index, const char* text) { return QBLocIndexKey(index, text); }

TEST(SampleAppTables, FoundInTheChosenLanguage) {
  const std::string app = std::string(QB_BIN_DIR) + "/quobel-sample-app.app";
  ASSERT_TRUE(std::filesystem::is_directory(app)) << app;
  std::optional<std::string> old;
  // Copied into a string, since the pointer from getenv may not survive the setenv below.
  if (const char* v = std::getenv("SIM_LANGUAGES")) old = v;

  setenv("SIM_LANGUAGES", "de-DE,en", 1);
  auto de = QBLocIndexBuild(QBBundleWithPath(app));
  QBJson stats = QBLocIndexStats(*de);
  EXPECT_EQ(stats["lang"], "de");
  EXPECT_GE(stats.value("bundles", 0), 2);  // the app and its kit framework
  EXPECT_GE(stats.value("tables", 0), 3);
  EXPECT_FALSE(stats.contains("unreadable"));
  EXPECT_EQ(key(*de, "Kontakt teilen"), "main/Localizable:share.title");
  // The shown number is not part of the lookup: 12 Kontakte must lead back to the counted entry.
  EXPECT_EQ(key(*de, "12 Kontakte"), "main/Localizable:contacts.count");
  EXPECT_EQ(key(*de, "Einstellungen gesichert"), "SampleKit/SampleKit:toast.saved");
  EXPECT_EQ(key(*de, "Share contact"), std::nullopt);

  unsetenv("SIM_LANGUAGES");
  auto en = QBLocIndexBuild(QBBundleWithPath(app));
  EXPECT_EQ(QBLocIndexStats(*en)["lang"], "en");
  EXPECT_EQ(key(*en, "Share contact"), "main/Localizable:share.title");
  EXPECT_EQ(key(*en, "Settings saved"), "SampleKit/SampleKit:toast.saved");

  if (old) setenv("SIM_LANGUAGES", old->c_str(), 1);
}

}  // namespace
