/*
 * Checks the index that leads from a displayed text back to the key of its localized string,
 * together with the counts it keeps. For each fixture test FixtureApp writes an app bundle into a
 * temporary folder, build() indexes it, and expectLookups asks for one text after another. The
 * language comes from SIM_LANGUAGES while an index is being built, so a Languages object has to be
 * in place before that. Further tests take the format patterns by themselves, and the last one
 * covers the process-wide index, which keeps the language of its first use.
 */
#include <gtest/gtest.h>
#include <plist/plist.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "loc/loc_index.h"
#include "loc/localization.h"
#include "platform/bundle_seam.h"
#include "support/agent_process.h"

namespace fs = std::filesystem;

namespace {

// Sets SIM_LANGUAGES (none: unset) for the scope; the preference is read on
// every call, so nothing outlives the test.
class Languages {
 public:
  // A null value unsets the variable, while "" sets it to an empty text, so both forms can be
  // tested.
  explicit Languages(const char* value) {
    if (const char* old = std::getenv("SIM_LANGUAGES")) old_ = old;
    if (value)
      setenv("SIM_LANGUAGES", value, 1);
    else
      unsetenv("SIM_LANGUAGES");
  }
  ~Languages() {
    if (old_)
      setenv("SIM_LANGUAGES", old_->c_str(), 1);
    else
      unsetenv("SIM_LANGUAGES");
  }

 private:
  // Empty when the variable was not set before. The destructor then removes it again instead of
  // leaving an empty value behind.
  std::optional<std::string> old_;
};

void write(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// The values go into the XML as they are, so they have to be free of markup characters. An empty
// development leaves its key out altogether.
std::string infoPlist(const std::vector<std::string>& localizations, const std::string& development) {
  std::string s =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
      "<key>CFBundleLocalizations</key>\n<array>\n";
  for (const auto& l : localizations) s += "<string>" + l + "</string>\n";
  s += "</array>\n";
  if (!development.empty()) s += "<key>CFBundleDevelopmentRegion</key><string>" + development + "</string>\n";
  return s + "</dict>\n</plist>\n";
}

// Makes a table in the binary property list format with one string and one number; the number is
// there as an entry that is not text.
std::string binaryTable() {
  plist_t dict = plist_new_dict();
  plist_dict_set_item(dict, "bin", plist_new_string("From binary"));
  plist_dict_set_item(dict, "num", plist_new_uint(5));
  char* data = nullptr;
  uint32_t length = 0;
  plist_to_bin(dict, &data, &length);
  // The length is passed along because binary data may contain zero bytes, at which a plain C
  // string would end.
  std::string out(data, length);
  free(data);
  // The dictionary took over the two values when they were set, so freeing it frees them as well.
  // The buffer from plist_to_bin is separate and is freed on its own.
  plist_free(dict);
  return out;
}

// The outer "files" is the key a lookup should return. The inner dictionary holds the variants,
// and each of them has to lead back to that outer key.
const char* kPlurals = R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0">
<dict>
  <key>files</key>
  <dict>
    <key>NSStringLocalizedFormatKey</key><string>%#@files@</string>
    <key>files</key>
    <dict>
      <key>NSStringFormatSpecTypeKey</key><string>NSStringPluralRuleType</string>
      <key>NSStringFormatValueTypeKey</key><string>d</string>
      <key>one</key><string>%d file</string>
      <key>other</key><string>%d files</string>
    </dict>
  </dict>
</dict>
</plist>
)";

// Writes the byte order mark and then each unit with its low byte first: "ü", U+00FC, becomes FC
// 00.
std::string utf16le(const std::u16string& text) {
  std::string out = "\xFF\xFE";
  for (char16_t u : text) {
    out += char(u & 0xFF);
    out += char(u >> 8);
  }
  return out;
}

// An app bundle with English, German and Base tables, an embedded bundle, a
// framework with a nested bundle and a nested framework, whose own nested
// bundle is one level too deep to be read.
class FixtureApp : public ::testing::Test {
 protected:
  // Runs before each test, so each one has its own copy of the files. Several values are paired on
  // purpose: "Shared" and an items format occur here and again in Extras.bundle. Changing a string
  // can therefore shift both the lookups and the totals of the statistics test.
  void SetUp() override {
    app_ = fs::path(dir_.path) / "Fixture.app";
    write(app_ / "Info.plist", infoPlist({"en", "de"}, "en"));
    write(app_ / "en.lproj/Localizable.strings", R"(/* English */
"save" = "Save";
"cancel" = "Cancel";
"shared" = "Shared";
"greeting" = "Hello %@!";
"count" = "%d items";
"apples" = "%d apples";
"alone" = "%@";
"off" = "Up to %d%%";
"sure" = "100%% sure";
"special" = "Cost (\\E) %d $.";
"blank" = "   ";
"padded" = "  Padded \n";
"two" = "%1$@ and %2$@";
"percentonly" = "%lu%%";
)");
    write(app_ / "en.lproj/Binary.strings", binaryTable());
    write(app_ / "en.lproj/Plurals.stringsdict", kPlurals);
    // The closing semicolon is left out, which makes this the one unreadable table. It must not
    // keep the others from being read.
    write(app_ / "en.lproj/Broken.strings", R"("a" = "b")");
    write(app_ / "en.lproj/Wide.strings", utf16le(u"\"greet\" = \"Gr\u00fc\u00dfe\";"));
    // Holds valid table text, but under an extension that is not read.
    write(app_ / "en.lproj/notes.txt", R"("n" = "Not a table";)");
    write(app_ / "de.lproj/Localizable.strings", R"("save" = "Sichern"; "cancel" = "Abbrechen";)");
    write(app_ / "Base.lproj/Main.strings", R"("title" = "Welcome";)");
    write(app_ / "Extras.bundle/en.lproj/Extras.strings", R"("same" = "Shared"; "extra" = "Extra"; "many" = "%ld items";)");
    fs::path kit = app_ / "Frameworks/Kit.framework";
    write(kit / "Info.plist", infoPlist({"en"}, ""));
    write(kit / "en.lproj/Kit.strings", R"("ok" = "OK"; "share" = "Sh%@d";)");
    write(kit / "Inner.bundle/en.lproj/Inner.strings", R"("inner" = "Deep inside";)");
    write(kit / "Deeper.framework/en.lproj/Deeper.strings", R"("d" = "Two levels";)");
    // Sits one level below Deeper.framework, which is itself nested in Kit, and so marks where the
    // search stops.
    write(kit / "Deeper.framework/Sub.bundle/en.lproj/Sub.strings", R"("s" = "Too deep";)");
    // Lies directly in Frameworks and belongs to no bundle there, so its text must stay unknown.
    write(app_ / "Frameworks/Loose.strings", R"("l" = "Loose";)");
  }

  // The language is settled during this call. The check is an EXPECT because an ASSERT cannot be
  // used in a function that returns a value.
  std::unique_ptr<QBLocIndex> build() {
    QBObj bundle = QBBundleWithPath(app_.string());
    EXPECT_TRUE(bundle);
    return QBLocIndexBuild(bundle);
  }

  qbtest::TempDir dir_;
  fs::path app_;
};

struct LookupCase {
  const char* text;
  const char* key;  // null: none
};

// Takes the index by reference, so one index answers a whole list of cases. The trace names the
// text that failed.
void expectLookups(QBLocIndex& index, const std::vector<LookupCase>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = QBLocIndexKey(index, c.text);
    if (c.key) {
      EXPECT_EQ(got, std::optional<std::string>(c.key));
    } else {
      EXPECT_EQ(got, std::nullopt);
    }
  }
}

// A result reads bundle/table:key, with "main" for the app itself and the folder's name without
// extension for the others. Blanks at both ends are ignored in the table's values as well as in
// the text asked for: "Padded" finds "  Padded \n". Case is ignored too, beyond ASCII as well.
TEST_F(FixtureApp, FindsTheKeysOfEnglishTexts) {
  Languages en(nullptr);
  auto index = build();
  expectLookups(*index, {
                            {"Save", "main/Localizable:save"},
                            {" \tSave\n", "main/Localizable:save"},
                            {"SAVE", "main/Localizable:save"},
                            {"Padded", "main/Localizable:padded"},
                            {"From binary", "main/Binary:bin"},
                            {"Gr\u00fc\u00dfe", "main/Wide:greet"},
                            {"GR\u00dc\u00dfE", "main/Wide:greet"},
                            {"Welcome", "main/Main:title"},
                            {"Extra", "Extras/Extras:extra"},
                            {"OK", "Kit/Kit:ok"},
                            {"Deep inside", "Inner/Inner:inner"},
                            {"Two levels", "Deeper/Deeper:d"},
                            {"Too deep", nullptr},
                            {"Loose", nullptr},
                            {"Not a table", nullptr},
                            {"Sichern", nullptr},
                            {"", nullptr},
                            {"  \n", nullptr},
                            {"unknown", nullptr},
                        });
}

// An ambiguous text gets no key rather than an arbitrary one. "Shared" would also fit the pattern
// of "Sh%@d" with "are" in the middle, but a known text that is ambiguous ends the search.
// "Shaaard" is no known text, so the pattern gets its turn.
TEST_F(FixtureApp, AmbiguousTextsGetNoKey) {
  Languages en(nullptr);
  auto index = build();
  expectLookups(*index, {
                            // the same value in two tables, also lower-cased; a pattern
                            // that would match is not tried
                            {"Shared", nullptr},
                            {"shared", nullptr},
                            {"ShAREd", nullptr},
                            {"Shaaard", "Kit/Kit:share"},
                            // two format values of different keys match
                            {"3 items", nullptr},
                            // a list whose first known part is ambiguous takes the next
                            {"Shared, Save", "main/Localizable:save+2"},
                        });
}

// Each specifier stands for at least one character, so "Hello !" does not match "Hello %@!".
// Everything else in a format has to match literally, including characters that have a meaning in
// a regular expression.
TEST_F(FixtureApp, FormatValuesMatchTheirDisplayedTexts) {
  Languages en(nullptr);
  auto index = build();
  expectLookups(*index, {
                            {"7 apples", "main/Localizable:apples"},
                            {"apples", nullptr},
                            {"Hello Ann!", "main/Localizable:greeting"},
                            {"Hello !", nullptr},
                            {"Ann and Bob", "main/Localizable:two"},
                            // "%%" of a format is shown as "%"
                            {"Up to 20%", "main/Localizable:off"},
                            // pattern characters and a "\E" of the text itself are literal
                            {"Cost (\\E) 5 $.", "main/Localizable:special"},
                            {"Cost (E) 5 $.", nullptr},
                            {"Cost (\\E) 5 $x", nullptr},
                            // plural variants of a .stringsdict
                            {"1 file", "main/Plurals:files"},
                            {"12 files", "main/Plurals:files"},
                            // a specifier alone gives no pattern
                            {"anything at all", nullptr},
                            // "% s" reads as a specifier: the value is a format, and
                            // also known as text with "%%" shown as "%"
                            {"100% sure", "main/Localizable:sure"},
                            {"100%% sure", "main/Localizable:sure"},
                        });
}

// The number after "+" counts all parts of the list and does not give the position of the match:
// "Unknown, Cancel, Save" gives "cancel+3" although Cancel is second. Only a comma followed by a
// blank separates parts, so "Save,Cancel" is one unknown text.
TEST_F(FixtureApp, ListsTakeTheFirstKnownPartAndCountParts) {
  Languages en(nullptr);
  auto index = build();
  expectLookups(*index, {
                            {"Save, Unknown", "main/Localizable:save+2"},
                            {"Unknown, Cancel, Save", "main/Localizable:cancel+3"},
                            {"Shared, OK, x", "Kit/Kit:ok+3"},
                            {"Nothing, here", nullptr},
                            {"Save,Cancel", nullptr},
                        });
}

TEST_F(FixtureApp, StatisticsInTheirOrder) {
  Languages en(nullptr);
  auto index = build();
  QBJson stats = QBLocIndexStats(*index);
  ASSERT_TRUE(stats.contains("build_ms"));
  EXPECT_TRUE(stats["build_ms"].is_number_integer());
  EXPECT_GE(stats["build_ms"].get<int64_t>(), 0);
  // The build time differs from run to run, so it is checked above and then removed. Comparing
  // dumps fixes the order of the remaining keys as well as their values.
  stats.erase("build_ms");
  // main, Extras, Kit and its Deeper and Inner; Sub is nested too deep
  EXPECT_EQ(stats.dump(), QBJson({{"bundles", 5},
                                  {"lang", "en"},
                                  {"tables", 9},
                                  {"unreadable", 1},
                                  {"values", 25},
                                  {"distinct_values", 14},
                                  {"formats", 11}})
                              .dump());
}

// Only the chosen language and Base are read, so "Save" is unknown even though the English table
// has it. Each bundle chooses for itself, which is why Extras still answers in English.
TEST_F(FixtureApp, GermanPreferenceReadsTheGermanAndBaseTables) {
  Languages de("de");
  auto index = build();
  expectLookups(*index, {
                            {"Sichern", "main/Localizable:save"},
                            {"Abbrechen", "main/Localizable:cancel"},
                            {"Save", nullptr},
                            {"Welcome", "main/Main:title"},
                            // the embedded bundle has English only
                            {"Extra", "Extras/Extras:extra"},
                        });
  EXPECT_EQ(QBLocIndexStats(*index)["lang"], "de");
}

// Languages that match nothing, such as "ja,zh", end at the development region of the fixture's
// Info.plist, "en".
TEST_F(FixtureApp, LanguageOfTheAppFollowsThePreferences) {
  const struct {
    const char* languages;  // null: unset
    const char* lang;
  } cases[] = {
      {nullptr, "en"}, {"", "en"},        {"de", "de"},     {"de-DE,en", "de"}, {"DE_at", "de"},
      {"fr,de", "de"}, {" fr , en", "en"}, {"fr", "en"},     {"ja,zh", "en"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.languages ? c.languages : "(unset)");
    // Has to be constructed before build() and is destroyed at the end of each round, so no case
    // sees the value of another.
    Languages l(c.languages);
    EXPECT_EQ(QBLocIndexStats(*build())["lang"], c.lang);
  }
}

// Counters that were not touched are absent instead of zero: tables, unreadable and values are
// missing here, while distinct_values and formats are reported even at 0.
TEST(LocalizationIndex, EmptyBundleCountsOnlyWhatHappened) {
  Languages en(nullptr);
  qbtest::TempDir dir;
  fs::create_directories(fs::path(dir.path) / "Empty.app");
  auto index = QBLocIndexBuild(QBBundleWithPath(dir.path + "/Empty.app"));
  QBJson stats = QBLocIndexStats(*index);
  stats.erase("build_ms");
  EXPECT_EQ(stats.dump(), QBJson({{"bundles", 1}, {"lang", "en"}, {"distinct_values", 0}, {"formats", 0}}).dump());
  EXPECT_EQ(QBLocIndexKey(*index, "Save"), std::nullopt);

  // A null bundle still gives a usable index, without a language or a bundle count.
  auto none = QBLocIndexBuild(nullptr);
  EXPECT_EQ(QBLocIndexStats(*none).size(), 3u);  // distinct_values, formats, build_ms
}

// Literal stretches are wrapped in \Q and \E, and each specifier becomes a lazy group. A "\E" in
// the text itself would end the quoting early, so it is closed, escaped and opened again. The
// literal length counts "%%" as two characters although the pattern holds one "%": "Up to %d%%"
// gives 6 + 2 = 8. In "%d%% off" the second percent sign, the blank and the "o" read as a
// specifier, which leaves 1 + 2 = 3.
TEST(LocalizationIndex, FormatPatternsQuoteTheirLiterals) {
  const struct {
    const char* value;
    const char* pattern;  // null: no specifier
    int literal;
  } cases[] = {
      {"Save", nullptr, 0},
      {"100%", nullptr, 0},
      {"%d items", "^(.+?)\\Q items\\E$", 6},
      {"%@", "^(.+?)$", 0},
      {"a %1$@ b %2$ld", "^\\Qa \\E(.+?)\\Q b \\E(.+?)$", 5},
      {"Up to %d%%", "^\\QUp to \\E(.+?)\\Q%\\E$", 8},
      {"(%d%%)", "^\\Q(\\E(.+?)\\Q%)\\E$", 4},
      {"%d%% off", "^(.+?)\\Q%\\E(.+?)\\Qff\\E$", 3},
      {"x\\Ey %s", "^\\Qx\\E\\\\E\\Qy \\E(.+?)$", 5},
      {"%-08.3f|%lld|%hhx|%zu", "^(.+?)\\Q|\\E(.+?)\\Q|\\E(.+?)\\Q|\\E(.+?)$", 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    auto got = QBLocFormatPattern(c.value);
    if (!c.pattern) {
      EXPECT_FALSE(got.has_value());
      continue;
    }
    ASSERT_TRUE(got.has_value());
    std::string pattern;
    // toUTF8String appends to its argument, so the string has to start out empty for each case.
    got->pattern.toUTF8String(pattern);
    EXPECT_EQ(pattern, c.pattern);
    EXPECT_EQ(got->literalLength, c.literal);
  }
}

}  // namespace

// The process's own index: built from the main bundle on first use (here the
// test's own folder, which holds no tables), then kept.
TEST(LocalizationProcess, BuildsOnceFromTheMainBundle) {
  // Has to come before the first use of the process-wide index, which keeps the language it finds
  // then. An earlier test in the same process that used this index under another preference would
  // change the result.
  Languages en(nullptr);
  EXPECT_EQ(QBLocalizationKey("  "), std::nullopt);
  QBJson first = QBLocalizationStats();
  EXPECT_EQ(first["bundles"], 1);
  EXPECT_EQ(first["lang"], "en");
  // The preference changes, yet the second statistics must equal the first, build_ms and "en"
  // included. The two guards are destroyed in reverse order, so the variable ends up as it was
  // before the test.
  Languages de("de");
  QBJson again = QBLocalizationStats();
  EXPECT_EQ(again, first);
}
