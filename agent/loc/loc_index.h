// The localization index as a value: every string table of a main bundle,
// its embedded bundles and frameworks, indexed by value. The process keeps
// one (localization.h); tests build their own over fixture bundles.
#pragma once

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/json.h"
#include "platform/object.h"

// A value with format specifiers, as a pattern over displayed texts.
struct QBLocFormat {
  std::unique_ptr<icu::RegexPattern> re;
  std::unique_ptr<icu::RegexMatcher> matcher;  // of re, reused for every lookup
  std::string key;
};

struct QBLocStats {
  int64_t bundles = 0;
  std::optional<std::string> lang;
  int64_t tables = 0;
  int64_t unreadable = 0;
  int64_t values = 0;
  int64_t distinctValues = 0;
  int64_t formats = 0;
  int64_t buildMs = 0;
};

struct QBLocIndex {
  using Keys = std::set<std::string>;
  std::unordered_map<std::string, Keys> exact;   // value text -> keys
  std::unordered_map<std::string, Keys> folded;  // lower-cased value text -> keys
  std::vector<QBLocFormat> formats;
  QBLocStats stats;
  // The text the format matchers were last given; they read it in place.
  icu::UnicodeString matchInput;
  // Answers already given, by the text asked (short texts only).
  std::unordered_map<std::string, std::optional<std::string>> answered;
};

// Reads the main bundle's tables, then those of every ".bundle" and
// ".framework" in it and in its "Frameworks" folder, and of the bundles
// nested one level inside those frameworks.
std::unique_ptr<QBLocIndex> QBLocIndexBuild(const QBObj& mainBundle);
// The one key behind a displayed text, or none (see QBLocalizationKey).
std::optional<std::string> QBLocIndexKey(QBLocIndex& index, const std::string& text);
// The statistics in their reply order; counters that never counted are absent.
QBJson QBLocIndexStats(const QBLocIndex& index);

// The pattern a format value gives for displayed texts: the literal parts
// (with "%%" read as "%") quoted, each specifier "(.+?)", anchored at both
// ends; none when the value holds no specifier. Also gives the value's
// length in UTF-16 units with every specifier removed.
struct QBLocPatternText {
  icu::UnicodeString pattern;
  int32_t literalLength = 0;
};
std::optional<QBLocPatternText> QBLocFormatPattern(const std::string& value);
