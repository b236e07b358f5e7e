// Header listing, redaction and the weights of side records.
#include <gtest/gtest.h>

#include "net/headers.h"
#include "core/text.h"

namespace {

QBJson pair(const std::string& n, const std::string& v) { return QBJson::array({n, v}); }

// Case is ignored first, so "a-header" sorts before "accept" because '-' comes before 'c'. The two
// spellings of a-header tie on that, and the uppercase one is expected first. Count is left out
// because its value is a number, not text.
TEST(HeaderPairs, SortedIgnoringCaseTextOnly) {
  QBJson map = {{"b-header", "2"}, {"Accept", "*/*"}, {"a-Header", "1"}, {"Count", 5}, {"A-header", "0"}};
  QBJson pairs = QBHeaderPairs(map);
  EXPECT_EQ(pairs, QBJson::array({pair("A-header", "0"), pair("a-Header", "1"), pair("Accept", "*/*"),
                                  pair("b-header", "2")}));
  EXPECT_EQ(QBHeaderPairs(nullptr), QBJson::array());
}

TEST(SafeHeaders, DropsSecretsAndRedactsValues) {
  QBJson pairs = QBJson::array({
      pair("Accept", "application/json"),
      pair("Authorization", "Bearer abc"),
      pair("X-Api-Key", "k"),
      pair("Cookie", "a=b"),
      pair("X-Session-Id", "s"),
      pair("Referer", "https://x/?t=Bearer abcdefgh"),
      pair("X-Trace", "eyJhbGciOi.eyJzdWIiOi.sig"),
      pair("X-Monkey", "not a secret name"),  // "key" inside a word is no secret
      pair("Short", "token abc"),             // fewer than 8 token characters
      pair("", "nameless"),
      QBJson::array({"Only one"}),
      pair("authorization", "again"),
  });
  // The pair without a name and the array with a single element end up in neither list.
  QBJson safe = QBSafeHeaders(pairs);
  // One match replaces the whole value: the Referer URL is lost along with the token in it. The
  // pairs that stay keep their input order.
  EXPECT_EQ(safe["headers"], QBJson::array({pair("Accept", "application/json"), pair("Referer", "[redacted]"),
                                            pair("X-Trace", "[redacted]"), pair("X-Monkey", "not a secret name"),
                                            pair("Short", "token abc")}));
  // Dropped names keep their own spelling, so "Authorization" and "authorization" count as two
  // entries.
  EXPECT_EQ(safe["dropped"], QBJson::array({"Authorization", "X-Api-Key", "Cookie", "X-Session-Id", "authorization"}));
  EXPECT_FALSE(safe.contains("cut"));
}

// A secret word must stand as a whole part of the name, with '-' or '_' as separators. Plurals
// such as "tokens" still match, while "X-Tokenizer" and "Authorityx" run on into other letters and
// do not.
TEST(SafeHeaders, SecretNamePattern) {
  struct Case {
    const char* name;
    bool secret;
  } cases[] = {{"X-Api-Key", true},   {"apikey", true},       {"X-CSRF-Token", true}, {"x-xsrf", true},
               {"Sig", true},         {"X-Signatures", true}, {"passwd", true},       {"X-Auth", true},
               {"Keyboard", false},   {"X-Monkey", false},    {"Accept", false},      {"Authorityx", false},
               {"my_secret_", true},  {"tokens", true},       {"X-Tokenizer", false}, {"credentials", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(QBSecretName(c.name), c.secret);
  }
}

TEST(SafeHeaders, LongValuesAndNamesAreCut) {
  QBJson safe = QBSafeHeaders(QBJson::array({pair("X-Long", std::string(2000, 'v'))}));
  std::string v = safe["headers"][0][1];
  // The ellipsis counts towards the limit: 1023 characters plus one make 1024.
  EXPECT_EQ(v, std::string(1023, 'v') + "\u2026");

  // A cut that would split a surrogate pair cuts one unit earlier, so the
  // text stays valid UTF-8.
  std::string emoji = std::string(1022, 'v') + "\xF0\x9F\x98\x80" + std::string(10, 'w');
  safe = QBSafeHeaders(QBJson::array({pair("X-Emoji", emoji)}));
  v = safe["headers"][0][1];
  // The value has 1022 + 2 + 10 = 1034 UTF-16 units. Keeping 1023 would take half of the emoji, so
  // 1022 and the ellipsis remain.
  EXPECT_EQ(v, std::string(1022, 'v') + "\u2026");
  EXPECT_TRUE(QBValidUTF8(safe.dump()));

  std::string longName = "X-Token-" + std::string(300, 'n');
  safe = QBSafeHeaders(QBJson::array({pair(longName, "1"), pair(longName, "2")}));
  // The name of 308 characters is cut to 256 with no ellipsis, and the same name given twice is
  // listed once.
  EXPECT_EQ(safe["dropped"], QBJson::array({longName.substr(0, 256)}));
}

TEST(SafeHeaders, BoundsStopTheWalkAndSayItWasCut) {
  QBJson pairs = QBJson::array();
  // These pairs fill the limit of 64 exactly, so the next one is the first that does not fit.
  for (int i = 0; i < 64; ++i) pairs.push_back(pair("H" + std::to_string(100 + i), "v"));
  pairs.push_back(pair("H200", "v"));
  pairs.push_back(pair("Authorization", "Bearer abc"));
  QBJson safe = QBSafeHeaders(pairs);
  EXPECT_EQ(safe["headers"].size(), 64u);
  EXPECT_EQ(safe["dropped"], QBJson::array());  // the later secret is not listed either
  EXPECT_EQ(safe["cut"], true);

  // 8192 characters of names and values at most.
  pairs = QBJson::array({pair("A", std::string(1000, 'a'))});
  for (int i = 0; i < 8; ++i) pairs.push_back(pair("B" + std::to_string(i), std::string(1000, 'b')));
  safe = QBSafeHeaders(pairs);
  // The first pair takes 1 + 1000 characters and each later one 2 + 1000. Seven more give 1001 + 7
  // * 1002 = 8015, and an eighth would reach 9017.
  EXPECT_EQ(safe["headers"].size(), 8u);  // the first and seven more fit
  EXPECT_EQ(safe["cut"], true);

  std::optional<QBJson> side = QBWithHeaders(std::nullopt, QBJson{{"A", std::string(5000, 'a')},
                                                                   {"B", std::string(1000, 'b')}});
  ASSERT_TRUE(side);
  // Names and values come to 6002 characters even at full length, below the 8192 bound. A single
  // overlong value does not set the flag.
  EXPECT_FALSE(side->contains("headers_cut"));
  QBJson many = QBJson::object();
  for (int i = 0; i < 70; ++i) many["H" + std::to_string(100 + i)] = "v";
  side = QBWithHeaders(QBJson{{"type", nullptr}, {"size", nullptr}, {"text", ""}}, many);
  ASSERT_TRUE(side);
  EXPECT_EQ((*side)["headers"].size(), 64u);
  EXPECT_EQ((*side)["headers_cut"], true);
}

TEST(WithHeaders, SideRecordShapes) {
  // With neither a record nor headers there is nothing to store, so the result is empty.
  EXPECT_FALSE(QBWithHeaders(std::nullopt, nullptr));
  EXPECT_FALSE(QBWithHeaders(std::nullopt, QBJson::object()));
  auto side = QBWithHeaders(std::nullopt, QBJson{{"Accept", "*/*"}, {"Cookie", "c=1"}});
  ASSERT_TRUE(side);
  // Without a record, one is made with a null type, size 0 and empty text to carry the headers.
  // The comparison is on the dumped text, so key order matters too.
  EXPECT_EQ(side->dump(), R"({"type":null,"size":0,"text":"","headers":[["Accept","*/*"]],"dropped":["Cookie"]})");
  side = QBWithHeaders(QBJson{{"type", "text/plain"}, {"size", 2}, {"text", "hi"}}, nullptr);
  ASSERT_TRUE(side);
  // "headers" is present even when empty, whereas "dropped" is left out when no name was dropped.
  EXPECT_EQ(side->dump(), R"({"type":"text/plain","size":2,"text":"hi","headers":[]})");
}

TEST(SideWeight, CountsTextsHeadersAndDroppedNames) {
  QBJson side = {{"type", "x"}, {"size", 9}, {"text", "h\xC3\xA9llo\xF0\x9F\x98\x80"},  // 5 + 2 units
                 {"headers", QBJson::array({pair("Ab", "cde")})}, {"dropped", QBJson::array({"Cookie"})}};
  // The text weighs 7, a header pair its name and value plus 6, and a dropped name its length plus
  // 3. Type and size add nothing.
  EXPECT_EQ(QBSideWeight(side), 7 + (2 + 3 + 6) + (6 + 3));
  // The base64 text counts as stored, 4 characters, not as the 3 bytes it decodes to.
  EXPECT_EQ(QBSideWeight(QBJson{{"raw_b64", "AAAA"}}), 4);
  EXPECT_EQ(QBSideWeight(nullptr), 0);
  EXPECT_EQ(QBSideWeight(QBJson::array({1, 2})), 0);
}

TEST(PatchedHeaders, DropsLengthAndEncoding) {
  QBJson map = {{"Content-Type", "application/json"}, {"content-length", "10"}, {"Content-Encoding", "gzip"},
                {"X-Quobel-Patched", "9"}, {"X-Quobel-Fixture", "/api"}};
  // With a count of 0 the map comes back untouched, including the X-Quobel-Patched value it
  // already had.
  EXPECT_EQ(QBPatchedHeaders(map, 0), map);
  // Length and encoding are matched ignoring case and removed, since they describe the body before
  // patching. The old count "9" gives way to "2".
  EXPECT_EQ(QBPatchedHeaders(map, 2).dump(),
            R"({"Content-Type":"application/json","X-Quobel-Fixture":"/api","X-Quobel-Patched":"2"})");
}

TEST(RedactURL, SecretParametersAndPasswords) {
  struct Case {
    const char* url;
    const char* logged;
  } cases[] = {
      {"https://h/p?q=1&api_key=abc&token=xyz#frag", "https://h/p?q=1&api_key=[redacted]&token=[redacted]#frag"},
      {"https://h/p?Session-Id=42&page=2", "https://h/p?Session-Id=[redacted]&page=2"},
      {"https://h/p?api%5Fkey=abc", "https://h/p?api%5Fkey=[redacted]"},
      {"https://h/p?token=&monkey=1&key", "https://h/p?token=&monkey=1&key"},
      {"https://user:hunter2@h:8/p?x=1", "https://user:[redacted]@h:8/p?x=1"},
      {"https://user@h/p", "https://user@h/p"},
      {"https://h/p", "https://h/p"},
      {"", ""},
  };
  // Parameter names are percent-decoded only for matching, so "api%5Fkey" is caught but stays as
  // written. An empty value, a name without '=' and a user without a password have nothing to hide
  // and stay unchanged.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(QBRedactURL(c.url), c.logged);
  }
}

TEST(Text, CutsNeverSplitAPair) {
  std::string s = "ab\xF0\x9F\x98\x80" "cd";  // a b [pair] c d = 6 units
  EXPECT_EQ(QBUtf16Length(s), 6);
  // The third unit is the first half of the pair, so the prefix stops at 2 units.
  EXPECT_EQ(QBUtf16Prefix(s, 3), "ab");
  EXPECT_EQ(QBUtf16Prefix(s, 4), "ab\xF0\x9F\x98\x80");
  EXPECT_EQ(QBCutText(s, 3), "ab\u2026");
  // A text exactly at the limit is returned whole, without an ellipsis.
  EXPECT_EQ(QBCutText(s, 6), s);
}

}  // namespace
