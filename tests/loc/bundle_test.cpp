// The stand-in's bundles and language choice, through the seam where the
// agent reaches them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/bundle_seam.h"
#include "sim/bundle.h"
#include "support/agent_process.h"

namespace fs = std::filesystem;

namespace {

using Names = std::vector<std::string>;

// Preferences are tried in order, and each goes through all its fallbacks before the next one gets
// a turn: the same tag, then shorter parents, then another region of the language. So {"de-CH",
// "en"} picks "de-DE" although "en" would match exactly. The result keeps the bundle's own
// spelling, as "en_GB" for "EN-gb" shows.
TEST(BundleLanguages, PreferredLocalizationOfABundle) {
  const struct {
    const char* name;
    Names available, preferences;
    const char* development;
    Names expect;
  } cases[] = {
      {"exact", {"en", "de"}, {"de"}, "", {"de"}},
      {"first preference that matches", {"en", "de"}, {"fr", "de", "en"}, "", {"de"}},
      {"case and underscore ignored", {"en", "en_GB"}, {"EN-gb"}, "", {"en_GB"}},
      {"region falls back to the language", {"en", "de"}, {"de-DE"}, "", {"de"}},
      {"script and region fall back step by step", {"zh-Hant", "zh-Hans", "en"}, {"zh-Hant-TW"}, "", {"zh-Hant"}},
      {"the parent comes before another region", {"de-AT", "de"}, {"de-CH"}, "", {"de"}},
      {"a language takes a regional localization", {"en", "de-DE"}, {"de"}, "", {"de-DE"}},
      {"another region of the language", {"en", "pt-BR"}, {"pt-PT"}, "", {"pt-BR"}},
      {"a matching language beats a later exact preference", {"en", "de-DE"}, {"de-CH", "en"}, "", {"de-DE"}},
      {"no match: the development localization", {"Base", "fr", "en"}, {"ja"}, "en", {"en"}},
      {"no match, no development: first but Base", {"Base", "fr", "en"}, {"ja"}, "", {"fr"}},
      {"development not available", {"fr", "es"}, {"ja"}, "en", {"fr"}},
      {"only Base", {"Base"}, {"ja"}, "", {"Base"}},
      {"no preferences", {"de", "en"}, {}, "en", {"en"}},
      {"nothing available", {}, {"en"}, "en", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(sim::preferredLocalizations(c.available, c.preferences, c.development), c.expect);
  }
}

// Empty parts between commas are dropped and blanks around a tag are trimmed. If nothing is left,
// the answer is "en", just as for an unset variable.
TEST(BundleLanguages, PreferencesComeFromTheEnvironmentOnEveryCall) {
  std::optional<std::string> old;
  // Copied into a string, because the pointer from getenv need not stay valid once setenv has run.
  if (const char* v = std::getenv("SIM_LANGUAGES")) old = v;
  const struct {
    const char* value;  // null: unset
    Names expect;
  } cases[] = {
      {nullptr, {"en"}},
      {"", {"en"}},
      {" , ,", {"en"}},
      {"de", {"de"}},
      {"de, en ,,fr-CA", {"de", "en", "fr-CA"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    if (c.value)
      setenv("SIM_LANGUAGES", c.value, 1);
    else
      unsetenv("SIM_LANGUAGES");
    EXPECT_EQ(QBPreferredLanguages(), c.expect);
  }
  // The order of the preferences decides, not that of the available list: "de" wins although "en"
  // is listed first.
  setenv("SIM_LANGUAGES", "de,en", 1);
  EXPECT_EQ(QBPreferredLocalizations({"en", "de"}), Names{"de"});
  // No preference matches here, so the first available localization is taken.
  setenv("SIM_LANGUAGES", "fr", 1);
  EXPECT_EQ(QBPreferredLocalizations({"de", "it"}), Names{"de"});
  EXPECT_EQ(QBPreferredLocalizations({}), Names{});
  // The variable belongs to the whole process, and other tests read it. With only EXPECT checks
  // above, a failed one does not skip this step.
  if (old)
    setenv("SIM_LANGUAGES", old->c_str(), 1);
  else
    unsetenv("SIM_LANGUAGES");
}

void write(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

TEST(BundleLanguages, LocalizationsOfABundleDirectory) {
  qbtest::TempDir dir;
  fs::path listed = fs::path(dir.path) / "Listed.bundle";
  write(listed / "Info.plist",
        "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleLocalizations</key>"
        "<array><string>en</string><string>de</string><string>en</string></array></dict></plist>");
  fs::create_directories(listed / "fr.lproj");
  fs::create_directories(listed / "Base.lproj");
  fs::create_directories(listed / "de.lproj");
  // A plain file with the right extension, which must not count as a localization.
  write(listed / "it.lproj", "a file, not a folder");
  fs::path folders = fs::path(dir.path) / "Folders.bundle";
  fs::create_directories(folders / "en.lproj");
  fs::create_directories(folders / "Base.lproj");
  fs::create_directories(folders / "de-AT.lproj");
  fs::path bare = fs::path(dir.path) / "Bare.bundle";
  fs::create_directories(bare);

  // Listed names come first, in list order and without the second "en". Folders not yet named
  // follow in sorted order, so "Base" and "fr" are added and "de" is not repeated. A folder
  // without Info.plist is still a bundle, even an empty one.
  const struct {
    fs::path path;
    Names expect;
  } cases[] = {
      {listed, {"en", "de", "Base", "fr"}},
      {folders, {"Base", "de-AT", "en"}},
      {bare, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.string());
    QBObj bundle = QBBundleWithPath(c.path.string());
    ASSERT_TRUE(bundle);
    EXPECT_EQ(QBBundleLocalizations(bundle), c.expect);
    EXPECT_EQ(QBBundlePath(bundle), c.path.string());
    EXPECT_EQ(QBBundleResourcePath(bundle), c.path.string());
  }
  // A path that is missing, names a file or is empty gives no bundle. The accessors below accept
  // that null result and answer with empty values.
  EXPECT_FALSE(QBBundleWithPath((fs::path(dir.path) / "Missing.bundle").string()));
  EXPECT_FALSE(QBBundleWithPath((listed / "Info.plist").string()));
  EXPECT_FALSE(QBBundleWithPath(""));
  EXPECT_EQ(QBBundlePath(nullptr), "");
  EXPECT_EQ(QBBundleLocalizations(nullptr), Names{});
}

// Without an ".app" beside the executable the main bundle is the
// executable's own folder, as on the platform.
TEST(BundleLanguages, MainBundleAlwaysExists) {
  QBObj main = QBMainBundle();
  ASSERT_TRUE(main);
  // The link /proc/self/exe names the running binary whatever the working directory is, so the
  // check does not depend on where the tests are started.
  EXPECT_EQ(QBMainBundlePath(), fs::read_symlink("/proc/self/exe").parent_path().string());
}

}  // namespace
