/*
 * Finds which localization key a text on screen came from. A build walks the main bundle and the
 * bundles and frameworks inside it, reads their string tables for one language plus Base, and
 * files each value as an exact text, as a regular expression when it holds format specifiers, or
 * as both. A case-folded table is derived from the exact one once the scan has ended. A lookup
 * then tries the exact, folded and format tables and finally the parts of a comma-separated text,
 * and gives no key when a table offers several. The process-wide index is created on the first
 * request and shared by the key and statistics calls.
 */
#include "loc/localization.h"

#include <plist/plist.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "core/env.h"
#include "loc/loc_index.h"
#include "loc/strings_file.h"
#include "loc/unicode_text.h"
#include "core/text.h"
#include "platform/bundle_seam.h"

namespace fs = std::filesystem;

namespace {

// Compiled once and kept for the life of the process. If compiling fails the null is kept too, and
// QBLocFormatPattern then reports no pattern, so values are indexed as plain texts.
const icu::RegexPattern* specifierPattern() {
  static const icu::RegexPattern* pattern = [] {
    UErrorCode status = U_ZERO_ERROR;
    UParseError parse;
    icu::RegexPattern* p = icu::RegexPattern::compile(
        icu::UnicodeString::fromUTF8("%(\\d+\\$)?[-+ #0]*\\d*(\\.\\d+)?(hh|h|ll|l|q|z|t|j)?[@dDiuUxXoOfFeEgGcCsSaAp]"),
        0, parse, status);
    if (U_FAILURE(status)) {
      delete p;
      return static_cast<icu::RegexPattern*>(nullptr);
    }
    return p;
  }();
  return pattern;
}

// Literal text inside \Q...\E; a "\E" of the text itself closes the quote,
// gives the backslash escaped and the E, and opens a new quote.
icu::UnicodeString quoteLiteral(icu::UnicodeString text) {
  // A formatted string shows "%%" as a single percent sign, so the pattern has to look for one.
  text.findAndReplace(icu::UnicodeString(u"%%"), icu::UnicodeString(u"%"));
  if (text.isEmpty()) return {};
  text.findAndReplace(icu::UnicodeString(u"\\E"), icu::UnicodeString(u"\\E\\\\E\\Q"));
  return icu::UnicodeString(u"\\Q") + text + icu::UnicodeString(u"\\E");
}

// The search resumes behind the inserted text, so a replacement is not replaced again: "%%%%"
// becomes "%%". from must not be empty, or the loop would not end.
std::string replaceAll(std::string s, const std::string& from, const std::string& to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
  return s;
}

// Files one table value under its key. A value without specifiers goes into the exact table only;
// one with specifiers may give a format pattern and, if it has a doubled percent, an exact text as
// well.
void indexValue(QBLocIndex& index, const std::string& key, const std::string& raw) {
  std::string value = QBTrimWhitespaceAndNewlines(raw);
  if (value.empty()) return;
  ++index.stats.values;
  auto pattern = QBLocFormatPattern(value);
  if (!pattern) {
    index.exact[value].insert(key);
    return;
  }
  // Patterns with little fixed text would match almost anything. "%@: %@" has only 2 literal units
  // and is left out, while "%d items" has 6 and is kept.
  if (pattern->literalLength >= 3) {
    UErrorCode status = U_ZERO_ERROR;
    UParseError parse;
    // No flags are set, so the dot in "(.+?)" does not cross a line break: an argument that spans
    // two lines does not match.
    std::unique_ptr<icu::RegexPattern> re(icu::RegexPattern::compile(pattern->pattern, 0, parse, status));
    if (U_SUCCESS(status) && re) {
      std::unique_ptr<icu::RegexMatcher> matcher(re->matcher(status));
      // The matcher points at its pattern, so the two are stored together. Moving the unique_ptrs
      // leaves the objects where they are, and the pointer stays good when the vector grows.
      if (U_SUCCESS(status) && matcher) index.formats.push_back({std::move(re), std::move(matcher), key});
    }
  }
  std::string unescaped = replaceAll(value, "%%", "%");
  // The text differs only if the value had a doubled percent. This also covers values that were
  // too short for a pattern.
  if (unescaped != value) index.exact[unescaped].insert(key);
}

// The library hands out an allocated copy, which is freed here after it is copied again. A node
// that yields no string gives an empty one, which indexValue later skips.
std::string stringOf(plist_t node) {
  char* s = nullptr;
  plist_get_string_val(node, &s);
  std::string out = s ? s : "";
  free(s);
  return out;
}

// Calls f(key, value) for every entry of a property-list dictionary.
template <class F>
void eachEntry(plist_t dict, F f) {
  plist_dict_iter it = nullptr;
  plist_dict_new_iter(dict, &it);
  if (!it) return;
  for (;;) {
    char* key = nullptr;
    plist_t value = nullptr;
    plist_dict_next_item(dict, it, &key, &value);
    // A null value marks the end of the dictionary. The key is a copy to be freed on each round,
    // whereas the value still belongs to the dictionary.
    if (!value) {
      free(key);
      break;
    }
    f(std::string(key ? key : ""), value);
    free(key);
  }
  free(it);
}

// The values one entry of a property-list table gives: a string, or in a
// ".stringsdict" the plural variants of each of its rule dictionaries.
std::vector<std::string> entryValues(plist_t value, bool stringsdict) {
  std::vector<std::string> out;
  if (plist_get_node_type(value) == PLIST_STRING) {
    out.push_back(stringOf(value));
  } else if (stringsdict && plist_get_node_type(value) == PLIST_DICT) {
    eachEntry(value, [&](const std::string&, plist_t rule) {
      // The format string that stands beside the rule dictionaries is not a dictionary itself and
      // is passed over here.
      if (plist_get_node_type(rule) != PLIST_DICT) return;
      eachEntry(rule, [&](const std::string&, plist_t variant) {
        if (plist_get_node_type(variant) != PLIST_STRING) return;
        std::string v = stringOf(variant);
        // A rule dictionary mixes its plural variants with settings: the rule type is dropped by
        // its prefix, and a value type such as "d" by its length of under 2 units. One-unit
        // variants are lost with them.
        if (v.rfind("NSStringPluralRuleType", 0) == 0 || QBUtf16Length(v) < 2) return;
        out.push_back(std::move(v));
      });
    });
  }
  return out;
}

std::optional<std::string> readFile(const fs::path& path) {
  std::error_code ec;
  // Only regular files: a pipe named like a table would block the read.
  if (!fs::is_regular_file(path, ec)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return data;
}

// One table file: a property-list dictionary, else the strings-file text.
void readTable(QBLocIndex& index, const fs::path& file, const std::string& bundleName, bool stringsdict) {
  auto data = readFile(file);
  if (!data) {
    ++index.stats.unreadable;
    return;
  }
  // Keys read "bundle/table:key": Localizable.strings of the main bundle gives the prefix
  // "main/Localizable:".
  std::string prefix = bundleName + "/" + file.stem().string() + ":";
  plist_t root = nullptr;
  // The library takes a 32-bit length, so larger data is not handed to it. Empty data skips it as
  // well and goes on to the strings-file parser.
  if (!data->empty() && data->size() <= UINT32_MAX) plist_from_memory(data->data(), uint32_t(data->size()), &root);
  if (root && plist_get_node_type(root) == PLIST_DICT) {
    ++index.stats.tables;
    eachEntry(root, [&](const std::string& key, plist_t value) {
      for (const std::string& v : entryValues(value, stringsdict)) indexValue(index, prefix + key, v);
    });
    plist_free(root);
    return;
  }
  // A property list whose root is not a dictionary is no table; it is released and the same bytes
  // are tried as strings-file text.
  if (root) plist_free(root);
  auto entries = QBParseStringsFile(*data);
  if (!entries) {
    ++index.stats.unreadable;
    return;
  }
  ++index.stats.tables;
  for (const auto& [key, value] : *entries) indexValue(index, prefix + key, value);
}

// A missing or unreadable folder gives an empty list, since the error code ends the loop instead
// of throwing. Directory order is unspecified, so sorting makes the scan repeatable.
std::vector<std::string> sortedNames(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    names.push_back(it->path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

bool endsWith(const std::string& s, const std::string& suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Indexes the tables of one bundle for a single language: the first preferred one among the
// bundle's localizations, else the first it lists, else "en" when it lists none.
void scanBundle(QBLocIndex& index, const QBObj& bundle, const std::string& name) {
  std::vector<std::string> localizations = QBBundleLocalizations(bundle);
  if (localizations.empty()) localizations = {"en"};
  std::vector<std::string> preferred = QBPreferredLocalizations(localizations);
  std::string lang = preferred.empty() ? localizations.front() : preferred.front();

  std::vector<std::string> dirs = {lang + ".lproj"};
  // With "Base" as the language the folder is already in the list; reading it twice would double
  // the value counts and the format patterns.
  if (lang != "Base") dirs.push_back("Base.lproj");
  std::string resources = QBBundleResourcePath(bundle);
  if (!resources.empty()) {
    for (const std::string& dir : dirs) {
      fs::path folder = fs::path(resources) / dir;
      for (const std::string& file : sortedNames(folder)) {
        bool stringsdict = endsWith(file, ".stringsdict");
        if (stringsdict || endsWith(file, ".strings")) readTable(index, folder / file, name, stringsdict);
      }
    }
  }
  ++index.stats.bundles;
  // The first bundle scanned sets the reported language. build() starts with the main bundle, so
  // this is the app's language even if a framework settles on another.
  if (!index.stats.lang) index.stats.lang = lang;
}

void build(QBLocIndex& index, const QBObj& main) {
  double start = QBUptimeMs();
  if (main) {
    scanBundle(index, main, "main");
    fs::path app = QBBundlePath(main);
    std::vector<fs::path> dirs;
    if (!app.empty()) dirs = {app, app / "Frameworks"};
    // The list grows while it is walked: frameworks of the first two folders
    // are searched for their own bundles, one level deep.
    for (size_t i = 0; i < dirs.size(); ++i) {
      // A copy, not a reference: the push_back below may reallocate the list while this folder is
      // still in use.
      fs::path dir = dirs[i];
      for (const std::string& entry : sortedNames(dir)) {
        bool framework = endsWith(entry, ".framework");
        if (!framework && !endsWith(entry, ".bundle")) continue;
        fs::path path = dir / entry;
        QBObj bundle = QBBundleWithPath(path.string());
        if (!bundle) continue;
        scanBundle(index, bundle, path.stem().string());
        // Indexes 0 and 1 are the app and its Frameworks folder. A framework found inside another
        // framework is still scanned, but its own folder is not added to the walk.
        if (framework && i < 2) dirs.push_back(path);
      }
    }
  }
  // Must follow the whole scan, because it merges the keys of texts that differ only in case. If
  // "Save" and "SAVE" have different keys, "save" holds both and a folded lookup is ambiguous.
  for (const auto& [text, keys] : index.exact) index.folded[QBLowercase(text)].insert(keys.begin(), keys.end());
  index.stats.distinctValues = int64_t(index.exact.size());
  index.stats.formats = int64_t(index.formats.size());
  index.stats.buildMs = std::llround(std::max(0.0, QBUptimeMs() - start));
}

// The only key of a lookup table entry; none when absent or ambiguous.
// found tells whether the text was there at all.
std::optional<std::string> onlyKey(const std::unordered_map<std::string, QBLocIndex::Keys>& map,
                                   const std::string& text, bool& found) {
  auto it = map.find(text);
  found = it != map.end();
  // found stays true for an ambiguous text, which lets the caller tell it from an unknown one.
  if (!found || it->second.size() != 1) return std::nullopt;
  return *it->second.begin();
}

QBLocIndex* gIndex = nullptr;
bool gBuilding = false;

// The process's index, built on first use; never rebuilt, also not when a
// table of the app asks for a key while it is being built.
QBLocIndex* processIndex() {
  if (!gIndex && !gBuilding) {
    // Set before the build starts, so a call made from within it gets null instead of starting a
    // second build; QBLocalizationKey then answers none.
    gBuilding = true;
    gIndex = QBLocIndexBuild(QBMainBundle()).release();
  }
  return gIndex;
}

}  // namespace

// Turns a format string into an anchored expression with one group per specifier. "%d of %d files"
// becomes "^(.+?)\Q of \E(.+?)\Q files\E$" with a literalLength of 4 + 6 = 10. Gives none when the
// value has no specifier.
std::optional<QBLocPatternText> QBLocFormatPattern(const std::string& value) {
  const icu::RegexPattern* specifiers = specifierPattern();
  if (!specifiers || value.size() > size_t(INT32_MAX)) return std::nullopt;
  icu::UnicodeString v = icu::UnicodeString::fromUTF8(value);
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexMatcher> m(specifiers->matcher(v, status));
  if (U_FAILURE(status)) return std::nullopt;
  QBLocPatternText out;
  out.pattern = u"^";
  int32_t last = 0;
  bool any = false;
  while (m->find(status) && U_SUCCESS(status)) {
    int32_t from = m->start(status), to = m->end(status);
    if (U_FAILURE(status)) return std::nullopt;
    out.pattern += quoteLiteral(v.tempSubStringBetween(last, from));
    out.pattern += u"(.+?)";
    // Counted in UTF-16 units of the raw value, so a doubled percent counts as 2 although the
    // pattern holds one.
    out.literalLength += from - last;
    last = to;
    any = true;
  }
  if (U_FAILURE(status) || !any) return std::nullopt;
  out.pattern += quoteLiteral(v.tempSubString(last));
  out.pattern += u"$";
  out.literalLength += v.length() - last;
  return out;
}

std::unique_ptr<QBLocIndex> QBLocIndexBuild(const QBObj& mainBundle) {
  auto index = std::make_unique<QBLocIndex>();
  build(*index, mainBundle);
  return index;
}

namespace {

// Goes from the strictest table to the loosest and stops at the first one that knows the text.
std::optional<std::string> lookUp(QBLocIndex& index, const std::string& raw) {
  std::string text = QBTrimWhitespaceAndNewlines(raw);
  if (text.empty()) return std::nullopt;
  bool found = false;
  auto key = onlyKey(index.exact, text, found);
  // An ambiguous text ends the lookup here with no key; trying the looser tables could only turn a
  // known ambiguity into a wrong answer.
  if (found) return key;
  key = onlyKey(index.folded, QBLowercase(text), found);
  if (found) return key;

  if (!index.formats.empty() && text.size() <= size_t(INT32_MAX)) {
    // The matchers refer to this string without copying it, so it lives in the index and not in a
    // local they would outlast. Lookups on one index therefore must not overlap.
    index.matchInput = icu::UnicodeString::fromUTF8(text);
    std::set<std::string> keys;
    for (QBLocFormat& f : index.formats) {
      UErrorCode status = U_ZERO_ERROR;
      f.matcher->reset(index.matchInput);
      if (f.matcher->matches(status) && U_SUCCESS(status)) keys.insert(f.key);
      // Two patterns of the same key count once in the set; a second distinct key makes the text
      // ambiguous and saves the remaining matches.
      if (keys.size() > 1) return std::nullopt;
    }
    if (keys.size() == 1) return *keys.begin();
  }

  // Last resort for texts joined from several values. In "Settings, 3 new", if only "Settings" has
  // a single exact key, the answer is that key with "+2" appended, 2 being the number of parts.
  // The first such part wins.
  std::vector<std::string> parts;
  for (size_t from = 0;;) {
    size_t at = text.find(", ", from);
    parts.push_back(text.substr(from, at == std::string::npos ? std::string::npos : at - from));
    if (at == std::string::npos) break;
    from = at + 2;
  }
  if (parts.size() < 2) return std::nullopt;
  for (const std::string& part : parts) {
    auto it = index.exact.find(part);
    if (it != index.exact.end() && it->second.size() == 1)
      return *it->second.begin() + "+" + std::to_string(parts.size());
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> QBLocIndexKey(QBLocIndex& index, const std::string& raw) {
  // The index never changes once built, so a short text's answer is kept;
  // the kept answers are let go all at once when they grow many.
  constexpr size_t kKeptTextMax = 256, kKeptMax = 4096;
  if (raw.size() > kKeptTextMax) return lookUp(index, raw);
  if (auto it = index.answered.find(raw); it != index.answered.end()) return it->second;
  // Emptied before the insert, so the map holds at most 4096 answers. A lookup that found nothing
  // is kept too, which spares repeating the format scan.
  if (index.answered.size() >= kKeptMax) index.answered.clear();
  return index.answered.emplace(raw, lookUp(index, raw)).first->second;
}

QBJson QBLocIndexStats(const QBLocIndex& index) {
  const QBLocStats& s = index.stats;
  QBJson out = QBJson::object();
  auto counter = [&](const char* name, int64_t value) {
    // Zero counters are left out of the reply; the three fields set directly below appear even
    // when they are 0.
    if (value != 0) out[name] = value;
  };
  counter("bundles", s.bundles);
  if (s.lang) out["lang"] = *s.lang;
  counter("tables", s.tables);
  counter("unreadable", s.unreadable);
  counter("values", s.values);
  out["distinct_values"] = s.distinctValues;
  out["formats"] = s.formats;
  out["build_ms"] = s.buildMs;
  return out;
}

std::optional<std::string> QBLocalizationKey(const std::string& text) {
  QBLocIndex* index = processIndex();
  if (!index) return std::nullopt;
  return QBLocIndexKey(*index, text);
}

QBJson QBLocalizationStats() {
  QBLocIndex* index = processIndex();
  if (!index) return QBJson::object();
  return QBLocIndexStats(*index);
}
