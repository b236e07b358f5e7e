// Numbers of untrusted JSON read as 64-bit integers: only values the type
// holds are taken.
#include <gtest/gtest.h>

#include <cstdint>

#include "core/json.h"

namespace {

TEST(Json, IntegersWithinRange) {
  const struct {
    const char* name;
    QBJson value;
    std::optional<int64_t> read;
  } cases[] = {
      {"an integer", 42, 42},
      {"the smallest", INT64_MIN, INT64_MIN},
      {"the largest", INT64_MAX, INT64_MAX},
      {"an unsigned one above the largest", QBJson(uint64_t(INT64_MAX) + 1), std::nullopt},
      {"a float cut toward zero", -2.9, -2},
      {"-2^63 as a float", -9223372036854775808.0, INT64_MIN},
      {"2^63 as a float", 9223372036854775808.0, std::nullopt},
      {"1e300", 1e300, std::nullopt},
      {"-1e300", -1e300, std::nullopt},
      {"a string", "5", std::nullopt},
      {"a boolean", true, std::nullopt},
      {"null", nullptr, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(QBJsonInteger(c.value), c.read);
  }
  // Parsed text: the parser keeps small integers exact and big ones as floats.
  EXPECT_EQ(QBJsonInteger(QBJson::parse("9223372036854775807")), INT64_MAX);
  EXPECT_EQ(QBJsonInteger(QBJson::parse("9223372036854775808")), std::nullopt);
  EXPECT_EQ(QBJsonInteger(QBJson::parse("1e19")), std::nullopt);
}

}  // namespace
