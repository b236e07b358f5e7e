/*
 * Wraps an ICU pattern compiled once; each call converts its UTF-8 text to UTF-16 and runs a new
 * matcher over it. A pattern that fails to compile leaves a null pointer, after which nothing
 * matches and replaceAll returns its text unchanged.
 */
#include "core/regex.h"

QBRegex::QBRegex(std::string_view pattern, uint32_t flags) {
  UErrorCode status = U_ZERO_ERROR;
  UParseError parse;
  pattern_.reset(icu::RegexPattern::compile(
      icu::UnicodeString::fromUTF8(icu::StringPiece(pattern.data(), int32_t(pattern.size()))), flags, parse, status));
  if (U_FAILURE(status)) pattern_.reset();
}

QBRegex::~QBRegex() = default;
QBRegex::QBRegex(QBRegex&&) noexcept = default;

// The whole text must match, where find accepts a match anywhere. Without a match, groups keeps
// its old contents.
bool QBRegex::matches(const std::string& text, std::vector<std::string>* groups) const {
  if (!pattern_) return false;
  UErrorCode status = U_ZERO_ERROR;
  // The matcher reads its input in place: the input outlives it.
  icu::UnicodeString input = icu::UnicodeString::fromUTF8(text);
  std::unique_ptr<icu::RegexMatcher> m(pattern_->matcher(input, status));
  if (U_FAILURE(status) || !m->matches(status) || U_FAILURE(status)) return false;
  if (groups) {
    groups->clear();
    // Group 0, the full match, is left out, so the dispatcher's pair pattern turns "tap @Home ok"
    // into "tap", "Home", "ok".
    for (int32_t g = 1; g <= m->groupCount(); ++g) {
      std::string out;
      m->group(g, status).toUTF8String(out);
      groups->push_back(std::move(out));
    }
  }
  return U_SUCCESS(status);
}

bool QBRegex::find(const std::string& text) const {
  if (!pattern_) return false;
  UErrorCode status = U_ZERO_ERROR;
  icu::UnicodeString input = icu::UnicodeString::fromUTF8(text);
  std::unique_ptr<icu::RegexMatcher> m(pattern_->matcher(input, status));
  return U_SUCCESS(status) && m->find(0, status) && U_SUCCESS(status);
}

std::string QBRegex::replaceAll(const std::string& text, const std::string& replacement) const {
  if (!pattern_) return text;
  UErrorCode status = U_ZERO_ERROR;
  icu::UnicodeString input = icu::UnicodeString::fromUTF8(text);
  std::unique_ptr<icu::RegexMatcher> m(pattern_->matcher(input, status));
  if (U_FAILURE(status)) return text;
  // ICU expands "$1" in the replacement to the first group; a reference to a group the pattern
  // lacks fails and returns the original text.
  icu::UnicodeString result = m->replaceAll(icu::UnicodeString::fromUTF8(replacement), status);
  if (U_FAILURE(status)) return text;
  std::string out;
  result.toUTF8String(out);
  return out;
}
