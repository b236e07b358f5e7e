// The reader that keeps numbers' text reads what QBJson's own parser reads,
// and no more: random texts built from JSON's pieces, each read by both.
#include <gtest/gtest.h>

#include <random>

#include "net/json_text.h"

namespace {

// Whether the value holds a number kept as its text anywhere.
bool holdsNumberText(const QBJson& v) {
  if (QBJsonNumberText(v)) return true;
  if (v.is_object() || v.is_array())
    for (const QBJson& e : v)
      if (holdsNumberText(e)) return true;
  return false;
}

TEST(JsonText, ReadsWhatQBJsonReads) {
  const char* pieces[] = {"{", "}", "[", "]", ",", ":", " ", "\n", "\"a\"", "\"\\u00e9\"", "\"\\ud83d\\ude00\"",
                          "\"\\ud83d\"", "\"\\udc00\"", "\"\\n\\t\\/\"", "\"\\x\"", "\"\xc3\xa9\"", "\"\xff\"", "\"",
                          "true", "false", "null", "nul", "0", "-0", "01", "1.", ".5", "1.5", "-1e5", "1E+2", "1e",
                          "12345678901234567890123", "1e400", "-", "+1", "\t", "\\", "\x01", "\"\x01\"", "\xEF\xBB\xBF"};
  std::mt19937 rng(7);
  int accepted = 0;
  for (int i = 0; i < 40000; ++i) {
    std::string text;
    int n = 1 + int(rng() % 10);
    for (int k = 0; k < n; ++k) text += pieces[rng() % std::size(pieces)];
    SCOPED_TRACE(text);
    bool tooDeep = false;
    std::optional<QBJson> mine = QBParseJSONExact(text, tooDeep);
    QBJson theirs;
    try {
      theirs = QBJson::parse(text);
    } catch (const QBJson::out_of_range&) {
      continue;  // a number past a double's range, which QBJson cannot read (the table tests keep its text)
    } catch (const QBJson::parse_error&) {
      theirs = QBJson::value_t::discarded;
    }
    ASSERT_EQ(mine.has_value(), !theirs.is_discarded());
    if (!mine) continue;
    accepted++;
    if (!holdsNumberText(*mine)) {
      EXPECT_EQ(*mine, theirs);
    }
    // Written out and read again, it is the same text.
    std::string written = QBJsonWrite(*mine);
    std::optional<QBJson> again = QBParseJSONExact(written, tooDeep);
    ASSERT_TRUE(again);
    EXPECT_EQ(QBJsonWrite(*again), written);
  }
  EXPECT_GT(accepted, 1000);  // the sample reaches past the errors
}

}  // namespace
