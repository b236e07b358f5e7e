// The sample app's bundle on disk as the stand-in's bundles read it: string
// tables in two languages, plurals, the embedded framework's own table.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include "sim/process.h"
#include "sim/runtime.h"
#include "sim/ui/toolkit.h"
#include "support/agent_process.h"

namespace {

using sim::Id;
using sim::send;
using sim::Value;

// Resolves a class by name to its class object, so the tests can send it class messages such as
// bundleWithPath:.
Id cls(const char* name) { return sim::classObject(sim::classNamed(name)); }

// Expected resource paths below are built from this same prefix and compared as exact strings.
const std::string kApp = std::string(QB_BIN_DIR) + "/quobel-sample-app.app";

// Sets the language list for one scope, overwriting a value already there. The destructor removes
// the variable instead of restoring the earlier value, so guards must not be nested: the end of
// the inner one would also clear the outer one's setting.
struct Languages {
  explicit Languages(const char* v) { setenv("SIM_LANGUAGES", v, 1); }
  ~Languages() { unsetenv("SIM_LANGUAGES"); }
};

TEST(Bundles, SampleAppBundleIsOnDisk) {
  Id app = send(cls("NSBundle"), "bundleWithPath:", {kApp}).asObject();
  ASSERT_TRUE(app) << kApp;
  EXPECT_EQ(send(app, "bundleIdentifier").asString(), "com.quobel.sample");
  EXPECT_EQ(send(app, "objectForInfoDictionaryKey:", {"CFBundleExecutable"}).asString(), "quobel-sample-app");
  Value plist = sim::readPropertyList(kApp + "/Info.plist");
  EXPECT_EQ(plist.asDict().at("CFBundleLocalizations").asList().size(), 2u);
  const sim::Dict& manifest = plist.asDict().at("UIApplicationSceneManifest").asDict();
  EXPECT_FALSE(manifest.at("UIApplicationSupportsMultipleScenes").asBool());

  struct Case {
    const char* languages;
    const char* key;
    const char* table;
    const char* want;
  };
  // A null table argument is not passed here; each row's lookup uses a nil table. "de-AT" finds
  // the plain German text, "fr,de" passes over the French the app lacks and takes German, and an
  // unknown key with an empty value comes back as the key itself.
  const Case cases[] = {
      {"en", "tab.contacts", nullptr, "Contacts"},
      {"de", "tab.contacts", nullptr, "Kontakte"},
      {"de-AT,en", "detail.delete", nullptr, "Kontakt löschen"},
      {"fr,de", "settings.save", nullptr, "Sichern"},
      {"fr", "settings.save", nullptr, "Save"},  // the development region
      {"en", "no.such.key", nullptr, "no.such.key"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.languages) + " " + c.key);
    // The bundle object was made before any guard existed, so these rows pass only if the
    // languages are read at each lookup and not fixed when the bundle is created.
    Languages l(c.languages);
    EXPECT_EQ(send(app, "localizedStringForKey:value:table:", {c.key, "", Value()}).asString(), c.want);
  }
  // Stays in force to the end of the test, so the plural path and the framework's string below are
  // expected in German too.
  Languages de("de");
  // With a non-empty value, a missing key yields that value and not the key.
  EXPECT_EQ(send(app, "localizedStringForKey:value:table:", {"missing", "Fallback", Value()}).asString(), "Fallback");
  Value path = send(app, "pathForResource:ofType:", {"Localizable", "stringsdict"});
  EXPECT_EQ(path.asString(), kApp + "/de.lproj/Localizable.stringsdict");
  Value plurals = send(cls("NSDictionary"), "dictionaryWithContentsOfFile:", {path});
  // The nesting is the format key, then the variable inside it, then the plural category:
  // contacts.count, contacts, one.
  EXPECT_EQ(plurals.asDict().at("contacts.count").asDict().at("contacts").asDict().at("one").asString(), "%d Kontakt");

  // The framework is opened by its own path and its table is named explicitly, so the string has
  // to come from the framework's resources.
  Id kit = send(cls("NSBundle"), "bundleWithPath:", {kApp + "/Frameworks/SampleKit.framework"}).asObject();
  ASSERT_TRUE(kit);
  EXPECT_EQ(send(kit, "bundleIdentifier").asString(), "com.quobel.SampleKit");
  EXPECT_EQ(send(kit, "localizedStringForKey:value:table:", {"toast.saved", "", "SampleKit"}).asString(), "Einstellungen gesichert");
}

// The current locale follows the first preferred language, in the
// platform's default region when the language names none.
TEST(Bundles, CurrentLocaleFollowsTheLanguages) {
  // The region comes from the first language alone: "de,en" gives de_US. A script stays in the
  // identifier but not in the language code, "pt_br" shows that an underscore and lower case are
  // accepted, and a list with nothing but blanks and a comma counts as no preference.
  const struct {
    const char* languages;  // null: unset
    const char* identifier;
    const char* language;
    const char* region;
  } cases[] = {
      {nullptr, "en_US", "en", "US"},     {"de,en", "de_US", "de", "US"},
      {"de-CH,en", "de_CH", "de", "CH"},  {"zh-Hans-TW", "zh-Hans_TW", "zh", "TW"},
      {"pt_br", "pt_BR", "pt", "BR"},     {"es-419", "es_419", "es", "419"},
      {" , ", "en_US", "en", "US"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.languages ? c.languages : "unset");
    // Optional because the null row must leave the variable alone. That row expects the defaults,
    // so it also relies on the variable not being set from outside the test.
    std::optional<Languages> l;
    if (c.languages) l.emplace(c.languages);
    for (const char* selector : {"currentLocale", "autoupdatingCurrentLocale"}) {
      Id locale = send(cls("NSLocale"), selector).asObject();
      ASSERT_TRUE(locale) << selector;
      EXPECT_EQ(send(locale, "localeIdentifier").asString(), c.identifier);
      EXPECT_EQ(send(locale, "languageCode").asString(), c.language);
      EXPECT_EQ(send(locale, "countryCode").asString(), c.region);
    }
  }
  // No guard is alive here, so the default would be en_US; fr_CA can come only from the argument.
  Id fixed = send(cls("NSLocale"), "localeWithLocaleIdentifier:", {"fr_CA"}).asObject();
  EXPECT_EQ(send(fixed, "localeIdentifier").asString(), "fr_CA");
}

// One bundle per directory: a relative path names the directory it names
// from the current one at the time it is asked, and the same directory asked
// another way (absolute, with dots, a trailing slash) is the same bundle.
TEST(Bundles, APathIsTheDirectoryItNamesWhenAsked) {
  qbtest::TempDir dir;
  // Two directories hold a bundle of the same relative name, told apart by the identifiers kit.a
  // and kit.b.
  for (const char* side : {"a", "b"}) {
    std::filesystem::create_directories(dir.path + "/" + side + "/Kit.bundle");
    std::ofstream(dir.path + "/" + side + "/Kit.bundle/Info.plist")
        << "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleIdentifier</key><string>kit." << side
        << "</string></dict></plist>";
  }
  // The current directory belongs to the whole process. It is put back before the ASSERT lines,
  // which leave the test early on failure and would otherwise strand later tests in the temporary
  // directory.
  std::string before = std::filesystem::current_path().string();
  std::filesystem::current_path(dir.path + "/a");
  Id a = send(cls("NSBundle"), "bundleWithPath:", {"Kit.bundle"}).asObject();
  std::filesystem::current_path(dir.path + "/b");
  // The argument is the same string as for a, so a lookup keyed on the unresolved text would
  // wrongly return the first bundle.
  Id b = send(cls("NSBundle"), "bundleWithPath:", {"Kit.bundle"}).asObject();
  std::filesystem::current_path(before);
  ASSERT_TRUE(a);
  ASSERT_TRUE(b);
  EXPECT_EQ(send(a, "bundleIdentifier").asString(), "kit.a");
  EXPECT_EQ(send(b, "bundleIdentifier").asString(), "kit.b");
  EXPECT_EQ(send(b, "bundlePath").asString(), dir.path + "/b/Kit.bundle");
  for (const std::string& same : {dir.path + "/b/Kit.bundle", dir.path + "/b/./Kit.bundle/", dir.path + "/a/../b/Kit.bundle"}) {
    SCOPED_TRACE(same);
    EXPECT_EQ(send(cls("NSBundle"), "bundleWithPath:", {same}).asObject(), b);
  }
}

TEST(Bundles, StringsFilesReadAsTables) {
  qbtest::TempDir dir;
  struct Case {
    const char* what;
    const char* text;
    bool readable;
    std::map<std::string, std::string> entries;
  };
  // The C++ literals add a layer of escaping: \\n reaches the file as a backslash and an n, and
  // \\U00e9 must be decoded to é, bytes c3 a9 in UTF-8. An empty file is a readable table with no
  // entries, unlike a malformed one, which gives nil.
  const Case cases[] = {
      {"quoted pairs and comments", "/* c */\n\"a\" = \"b\"; // tail\n\"c\" = \"d\";", true, {{"a", "b"}, {"c", "d"}}},
      {"escapes", "\"k\" = \"line\\nnext \\\"q\\\" \\U00e9\";", true, {{"k", "line\nnext \"q\" \xc3\xa9"}}},
      {"bare words and a key alone", "key = value;\n\"solo\";", true, {{"key", "value"}, {"solo", "solo"}}},
      {"empty file", "", true, {}},
      {"missing semicolon", "\"a\" = \"b\"", false, {}},
      {"unterminated string", "\"a\" = \"b;", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string path = dir.path + "/t.strings";
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // read. The path is reused for each row, so a table remembered by path would show up as a
    // mismatch.
    std::ofstream(path, std::ios::trunc) << c.text;
    Value table = send(cls("NSDictionary"), "dictionaryWithContentsOfFile:", {path});
    EXPECT_EQ(!table.isNil(), c.readable);
    // A nil result has no entries to compare.
    if (!c.readable) continue;
    std::map<std::string, std::string> got;
    for (const auto& [k, v] : table.asDict()) got[k] = v.asString();
    EXPECT_EQ(got, c.entries);
  }
  EXPECT_TRUE(send(cls("NSDictionary"), "dictionaryWithContentsOfFile:", {dir.path + "/absent.strings"}).isNil());
}

}  // namespace
