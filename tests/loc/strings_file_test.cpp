/*
 * Pins down which texts QBParseStringsFile accepts as a strings table and what it makes of them.
 * One table of cases lists inputs with the map they must yield, a second lists inputs that must
 * give no result at all, and a third test feeds the same text in four UTF-16 layouts. Inputs are
 * std::string, not C strings, because some carry NUL bytes.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "loc/strings_file.h"

namespace {

using Table = std::map<std::string, std::string>;

struct ValidCase {
  const char* name;
  std::string text;
  Table expect;
};

TEST(StringsFile, ReadsValidTables) {
  // Some rows worked through: `\U00411` takes four digits, 0041, for A and leaves the 1 as text.
  // The pair D83D DE00 joins to 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. Octal `\101` is 65, A,
  // and `\60` is 48, the digit 0. The octal row gives its expected length of 4 because the NUL
  // would otherwise cut the literal short.
  const ValidCase cases[] = {
      {"empty input", "", {}},
      {"only blanks and comments", " \n/* c */ // d\n\t", {}},
      {"one entry", R"("a" = "b";)", {{"a", "b"}}},
      {"no blanks", R"("a"="b";"c"="d";)", {{"a", "b"}, {"c", "d"}}},
      {"blanks everywhere", "  \"a\"\n =\t\"b\"  \r\n ;  ", {{"a", "b"}}},
      {"single quotes", R"('a' = 'it"s';)", {{"a", "it\"s"}}},
      {"quote escapes", R"("q\"k" = "say \"hi\" \'x\'";)", {{"q\"k", "say \"hi\" 'x'"}}},
      {"backslash", R"("a" = "c:\\dir\\";)", {{"a", "c:\\dir\\"}}},
      {"control escapes", R"("a" = "1\n2\t3\r4\a\b\f\v";)", {{"a", "1\n2\t3\r4\a\b\f\v"}}},
      {"unknown escape is the character", R"("a" = "\q\%";)", {{"a", "q%"}}},
      {"upper U escape", R"("a" = "\U00fc\U20AC";)", {{"a", "\u00fc\u20ac"}}},
      {"lower u escape", R"("a" = "\u00FC";)", {{"a", "\u00fc"}}},
      {"short hex escape", R"("a" = "\U41!";)", {{"a", "A!"}}},
      {"hex escape stops after four digits", R"("a" = "\U00411";)", {{"a", "A1"}}},
      {"U without digits", R"("a" = "\Uxy";)", {{"a", "Uxy"}}},
      {"surrogate pair", R"("a" = "\UD83D\UDE00";)", {{"a", "\U0001F600"}}},
      {"lone high surrogate", R"("a" = "\UD83Dx";)", {{"a", "\ufffdx"}}},
      {"high surrogate before a non-trail escape", R"("a" = "\UD83D\U0041";)", {{"a", "\ufffdA"}}},
      {"lone trail surrogate", R"("a" = "\UDE00";)", {{"a", "\ufffd"}}},
      {"octal escapes", R"("a" = "\101\60\0x";)", {{"a", std::string("A0\0x", 4)}}},
      {"raw newline inside a string", "\"a\" = \"line1\nline2\";", {{"a", "line1\nline2"}}},
      {"raw UTF-8", "\"gr\u00fc\u00df\" = \"\u00e7a\";", {{"gr\u00fc\u00df", "\u00e7a"}}},
      {"comment markers inside strings", R"("a" = "/* not */ // no";)", {{"a", "/* not */ // no"}}},
      {"comments between tokens", "/*x*/\"a\"/*y*/=//z\n\"b\"/**/;", {{"a", "b"}}},
      {"key alone", R"("alone"; "b" = "c";)", {{"alone", "alone"}, {"b", "c"}}},
      {"unquoted key and value", "title = Hello_1;", {{"title", "Hello_1"}}},
      {"unquoted word characters", "a.b-c:d/e$f = x;", {{"a.b-c:d/e$f", "x"}}},
      {"unquoted key alone", "word;", {{"word", "word"}}},
      {"unquoted word ends at a comment", "a//c\n= b/*c*/;", {{"a", "b"}}},
      {"empty key and value", R"("" = "";)", {{"", ""}}},
      {"later key wins", R"("a" = "1"; "a" = "2";)", {{"a", "2"}}},
      {"braced dictionary", R"({ "a" = "b"; "c"; })", {{"a", "b"}, {"c", "c"}}},
      {"empty braces", " { } ", {}},
      {"line separator is a blank", "\"a\"\u2028=\u2029\"b\";", {{"a", "b"}}},
      {"UTF-8 byte-order mark", "\xEF\xBB\xBF\"a\" = \"b\";", {{"a", "b"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = QBParseStringsFile(c.text);
    // An empty table is a valid result and differs from no result, so this is asserted before the
    // map is read.
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, c.expect);
  }
}

struct BrokenCase {
  const char* name;
  std::string text;
};

TEST(StringsFile, RefusesBrokenTablesWhole) {
  // A single fault anywhere must cost the whole table, even when complete entries come before it.
  // The NUL row passes length 11 so that the byte after the ten visible characters is really
  // included. ED A0 80 would decode to the surrogate D800, which UTF-8 does not allow, and C3
  // needs a continuation byte that 28 is not.
  const BrokenCase cases[] = {
      {"missing semicolon", R"("a" = "b")"},
      {"missing semicolon between entries", R"("a" = "b" "c" = "d";)"},
      {"missing value", R"("a" = ;)"},
      {"missing equals", R"("a" "b";)"},
      {"double equals", R"("a" == "b";)"},
      {"unterminated string", R"("a" = "b;)"},
      {"backslash at the end", "\"a\" = \"b\\"},
      {"unterminated comment", R"("a" = "b"; /* open)"},
      {"stray semicolon", R"(; "a" = "b";)"},
      {"nested value", R"("a" = ( "b" );)"},
      {"unclosed braces", R"({ "a" = "b";)"},
      {"text after braces", R"({ "a" = "b"; } "c";)"},
      {"closing brace without opening", R"("a" = "b"; })"},
      {"non-word character unquoted", "a b = c;"},
      {"non-ASCII unquoted", "gr\u00fc\u00df = x;"},
      {"NUL outside strings", std::string("\"a\" = \"b\";\0", 11)},
      {"invalid UTF-8", "\"a\" = \"\xC3\x28\";"},
      {"UTF-8 surrogate", "\"a\" = \"\xED\xA0\x80\";"},
      {"invalid UTF-8 after a mark", "\xEF\xBB\xBF\"a\" = \"\xFF\";"},
      {"odd UTF-16 length", std::string("\xFF\xFE\x22\x00\x61", 5)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(QBParseStringsFile(c.text).has_value());
  }
}

// Lays out each 16-bit unit as two bytes in the asked order: U+00FC becomes 00 FC in big endian
// and FC 00 in little endian. Characters beyond U+FFFF are already two units in the u16string, so
// they need no special step.
std::string utf16(const std::u16string& text, bool bigEndian, bool mark) {
  std::string out;
  auto put = [&](char16_t u) {
    char hi = char(u >> 8), lo = char(u & 0xFF);
    out += bigEndian ? std::string{hi, lo} : std::string{lo, hi};
  };
  if (mark) put(u'\uFEFF');
  for (char16_t u : text) put(u);
  return out;
}

TEST(StringsFile, ReadsUtf16AsThePlatformDoes) {
  // The umlaut and the emoji are raw characters in the file, while the doubled backslash leaves
  // `\U00e4` for the parser to decode. Both ways must work in one UTF-16 text.
  const std::u16string text = u"/* de */\n\"gr\u00fc\u00df\" = \"\U0001F600 \\U00e4\";\n";
  const Table expect = {{"gr\u00fc\u00df", "\U0001F600 \u00e4"}};
  struct Case {
    const char* name;
    bool bigEndian, mark;
  } cases[] = {{"little endian with mark", false, true},
               {"big endian with mark", true, true},
               {"little endian without mark", false, false},
               {"big endian without mark", true, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = QBParseStringsFile(utf16(text, c.bigEndian, c.mark));
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, expect);
  }
  // An unpaired surrogate in the file itself reads as U+FFFD.
  auto lone = QBParseStringsFile(utf16(u"\"a\" = \"\xD800\";", false, true));
  // The bad unit costs only itself, not the table, unlike a surrogate encoded in UTF-8, which is
  // refused above.
  ASSERT_TRUE(lone.has_value());
  EXPECT_EQ(lone->at("a"), "\ufffd");
}

}  // namespace
