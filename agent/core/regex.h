// Regular expressions with ICU's syntax and Unicode rules, as the target's.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <unicode/regex.h>

// A compiled pattern; immutable once made, so one object serves every thread
// (each call makes its own matcher). An invalid pattern matches nothing.
class QBRegex {
 public:
  explicit QBRegex(std::string_view pattern, uint32_t flags = 0);
  ~QBRegex();
  QBRegex(const QBRegex&) = delete;
  QBRegex& operator=(const QBRegex&) = delete;
  QBRegex(QBRegex&&) noexcept;

  bool valid() const { return pattern_ != nullptr; }
  // The whole text matches; groups 1..n are stored in groups when given.
  bool matches(const std::string& text, std::vector<std::string>* groups = nullptr) const;
  // The pattern matches somewhere in the text.
  bool find(const std::string& text) const;
  // Every match replaced by the replacement text ($1 refers to a group).
  std::string replaceAll(const std::string& text, const std::string& replacement) const;

 private:
  std::unique_ptr<icu::RegexPattern> pattern_;
};
