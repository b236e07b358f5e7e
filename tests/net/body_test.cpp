// Side records of bodies: screening, decoding under the size bound, text
// and Base64.
#include <gtest/gtest.h>

#include <random>

#include "loopback.h"
#include "net/body.h"

namespace {

// windowBits has zlib's meaning: 15 writes a zlib header and checksum around the data, and -15
// writes raw deflate with neither. Servers send both under the name deflate.
std::string deflated(const std::string& in, int windowBits) { return qbdemo::deflated(in, windowBits); }
std::string gz(const std::string& in) { return qbdemo::gzipped(in); }
std::string br(const std::string& in) { return qbdemo::brotliCompressed(in); }

// Bytes that are not UTF-8 (0xFF never occurs in it).
std::string binary(size_t n) {
  std::string s(n, '\xff');
  return s;
}

// Gives the keys in the order in which they are stored, so that a test can check their order and
// not just their values.
QBJson keysOf(const QBJson& side) {
  QBJson keys = QBJson::array();
  for (auto it = side.begin(); it != side.end(); ++it) keys.push_back(it.key());
  return keys;
}

// The order of the screens matters: the type is looked at first, so the image of 5000000 bytes is
// skipped as binary and not as too large. A missing body and an empty one both give an empty text,
// but the size is null for the first and 0 for the second. An encoding is trimmed and put in lower
// case before it is compared, so " ZSTD " is reported as zstd.
TEST(BodySide, ScreensAndBounds) {
  // The id is 2^53 + 1, which a double cannot hold. It comes back intact only if the body is
  // passed on as text and not parsed and written again.
  std::string json = R"({"id":9007199254740993,"name":"Ada"})";
  struct Case {
    const char* name;
    std::optional<std::string> type;
    std::optional<std::string> body;
    std::optional<std::string> encoding;
    QBJson expected;
  } cases[] = {
      {"image type before size", std::string("Image/PNG "), std::string(5000000, 'x'), std::nullopt,
       {{"type", "Image/PNG "}, {"size", 5000000}, {"skipped", "binary"}}},
      {"font prefix", std::string("application/x-font-ttf"), std::string("abc"), std::nullopt,
       {{"type", "application/x-font-ttf"}, {"size", 3}, {"skipped", "binary"}}},
      {"too large", std::string("application/json"), std::string(QB_BODY_MAX + 1, 'a'), std::nullopt,
       {{"type", "application/json"}, {"size", QB_BODY_MAX + 1}, {"skipped", "too_large"}}},
      {"json text kept exactly", std::string("application/json"), json, std::nullopt,
       {{"type", "application/json"}, {"size", json.size()}, {"text", json}}},
      {"no body", std::nullopt, std::nullopt, std::nullopt, {{"type", nullptr}, {"size", nullptr}, {"text", ""}}},
      {"empty body", std::nullopt, std::string(), std::string("identity"), {{"type", nullptr}, {"size", 0}, {"text", ""}}},
      {"raw at the bound", std::nullopt, binary(QB_RAW_MAX), std::nullopt,
       {{"type", nullptr}, {"size", QB_RAW_MAX}, {"raw_b64", std::string()}}},
      {"binary past the bound", std::nullopt, binary(QB_RAW_MAX + 1), std::nullopt,
       {{"type", nullptr}, {"size", QB_RAW_MAX + 1}, {"skipped", "binary"}}},
      {"unknown encoding", std::string("text/plain"), std::string("abc"), std::string(" ZSTD "),
       {{"type", "text/plain"}, {"size", 3}, {"encoding", "zstd"}, {"skipped", "encoded"}}},
      {"list of encodings", std::string("text/plain"), std::string("abc"), std::string("gzip, br"),
       {{"type", "text/plain"}, {"size", 3}, {"encoding", "gzip, br"}, {"skipped", "encoded"}}},
      {"encoding of other characters only", std::nullopt, std::string("abc"), std::string("@@"),
       {{"type", nullptr}, {"size", 3}, {"text", "abc"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QBJson side = QBBodySide(c.type, c.body, c.encoding);
    QBJson expected = c.expected;
    if (expected.contains("raw_b64")) {
      // The Base64 is checked against the body itself and then copied into the expected object, so
      // the comparison of whole objects below tests the remaining keys.
      EXPECT_EQ(side["raw_b64"], QBBase64(*c.body));
      expected["raw_b64"] = side["raw_b64"];
    }
    EXPECT_EQ(side, expected);
    EXPECT_EQ(keysOf(side), keysOf(expected));  // key order as set
  }
}

// A decoded body is bounded by its size after decoding: exactly QB_BODY_MAX passes and one byte
// more is too_large, however small the compressed form is. Gzip is also recognised by its first
// bytes when no encoding is named, and x-gzip is reported as gzip. A brotli body that fails to
// decode is skipped as encoded.
TEST(BodySide, Decoding) {
  std::string text = "{\"contacts\":[" + std::string(3000, ' ') + "]}";
  std::string big(QB_BODY_MAX, 'a');
  std::string bigger(QB_BODY_MAX + 1, 'a');
  std::string gzText = gz(text);
  // An optional without a value means that the key must be absent from the side record, not that
  // it is empty.
  struct Case {
    const char* name;
    std::string body;
    std::optional<std::string> encoding;
    std::optional<std::string> label;  // "encoding" expected
    std::optional<std::string> skipped;
    std::optional<std::string> text;
  } cases[] = {
      {"gzip by header", gzText, "gzip", "gzip", std::nullopt, text},
      {"gzip by magic", gzText, std::nullopt, "gzip", std::nullopt, text},
      {"x-gzip", gzText, "X-GZIP", "gzip", std::nullopt, text},
      {"deflate with zlib header", deflated(text, 15), "deflate", "deflate", std::nullopt, text},
      {"raw deflate", deflated(text, -15), "deflate", "deflate", std::nullopt, text},
      {"two gzip members", gz("first,") + gz("second"), "gzip", "gzip", std::nullopt, "first,second"},
      {"inflates to the bound", gz(big), "gzip", "gzip", std::nullopt, big},
      {"inflates past the bound", gz(bigger), "gzip", "gzip", "too_large", std::nullopt},
      {"brotli", br(text), "br", "br", std::nullopt, text},
      {"brotli to the bound", br(big), "br", "br", std::nullopt, big},
      {"brotli past the bound", br(bigger), "br", "br", "too_large", std::nullopt},
      {"brotli truncated", br(text).substr(0, br(text).size() / 2), "br", "br", "encoded", std::nullopt},
      {"brotli corrupt", std::string("\x1b\xff\xff\xff garbage"), "br", "br", "encoded", std::nullopt},
      {"brotli empty", std::string(), "br", "br", "encoded", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QBJson side = QBBodySide(std::string("application/json"), c.body, c.encoding);
    // The size is that of the body as it was sent, before decoding, even when the text is much
    // longer.
    EXPECT_EQ(side["size"], c.body.size());
    EXPECT_EQ(side.contains("encoding"), c.label.has_value());
    EXPECT_EQ(side.value("encoding", ""), c.label.value_or(""));
    EXPECT_EQ(side.value("skipped", ""), c.skipped.value_or(""));
    if (c.text) {
      ASSERT_TRUE(side.contains("text"));
      EXPECT_EQ(side["text"].get<std::string>(), *c.text);
    } else {
      EXPECT_FALSE(side.contains("text"));
    }
  }
}

// Text labelled compressed but sent plain: raw deflate "decodes" its first
// bytes and stops with input left over, which is no decoding at all.
TEST(BodySide, PlainTextLabelledCompressedStaysText) {
  const char* bodies[] = {"{\n  \"a\": 1\n}\n", "{\n}", "[\n  1,\n  2\n]", "{\"compact\":true}", "hello world"};
  for (const char* encoding : {"gzip", "deflate"})
    for (const char* body : bodies) {
      SCOPED_TRACE(std::string(encoding) + ": " + body);
      QBJson side = QBBodySide(std::string("application/json"), std::string(body), std::string(encoding));
      // A failed decoding must also drop the label, or a reader would take the plain text for
      // something that was unpacked.
      EXPECT_FALSE(side.contains("encoding")) << side.dump();
      EXPECT_EQ(side.value("text", ""), body) << side.dump();
    }
  // Brotli data followed by more bytes is not a brotli body either.
  QBJson side = QBBodySide(std::string("application/json"), br("{}") + "xx", std::string("br"));
  EXPECT_EQ(side.value("skipped", ""), "encoded");
}

// A gzip body that does not decode keeps its bytes, undecoded and unlabelled.
TEST(BodySide, UndecodableGzipKeepsTheBytes) {
  std::string whole = gz(std::string(20000, 'q') + "tail");
  // The fixed seed gives the same corrupt bytes on each run, so a failure can be repeated.
  std::mt19937 rng(7);
  std::string corrupt = whole;
  // The first 10 bytes, the gzip header, and the last 8, its checksum and length, stay as they
  // were. The body still looks like gzip at its start, and the damage shows only while the data is
  // decoded.
  for (size_t i = 10; i < corrupt.size() - 8; i += 3) corrupt[i] = char(rng());
  for (const std::string& body : {whole.substr(0, whole.size() / 2), corrupt, whole + "trailing junk"}) {
    QBJson side = QBBodySide(std::nullopt, body, std::string("gzip"));
    EXPECT_FALSE(side.contains("encoding"));
    EXPECT_EQ(side["size"], body.size());
    // Either key is accepted because the size decides: bytes that are not text are kept as Base64
    // up to QB_RAW_MAX and skipped beyond it.
    EXPECT_TRUE(side.contains("raw_b64") || side.contains("skipped")) << side.dump();
    if (side.contains("raw_b64")) {
      EXPECT_EQ(side["raw_b64"], QBBase64(body));
    }
  }
}

TEST(Inflate, BombStopsJustPastTheLimit) {
  // This is 64 MiB of zeros, which gzip packs into a small fraction of that size, so a check on
  // the compressed length alone would let it through.
  std::string bomb = gz(std::string(64 << 20, '\0'));
  bool tooLarge = false;
  EXPECT_FALSE(QBInflate(bomb, QB_BODY_MAX, tooLarge));
  EXPECT_TRUE(tooLarge);
  // tooLarge is still true from the call before, so this also shows that each call resets the
  // flag.
  auto small = QBInflate(gz("abc"), QB_BODY_MAX, tooLarge);
  ASSERT_TRUE(small);
  EXPECT_EQ(*small, "abc");
  EXPECT_FALSE(tooLarge);
  // Input that is no deflate data fails as well, but with the flag false, so a caller can tell a
  // broken body from one that is too large.
  EXPECT_FALSE(QBInflate("plain text, not deflate", QB_BODY_MAX, tooLarge));
  EXPECT_FALSE(tooLarge);
}

// The cases cover the padding: one byte gives two equals signs, and so does the fourth byte of
// "foob". The bytes FB FF split into the six-bit values 62, 63 and 60, which are "+", "/" and "8",
// so the standard alphabet is used and not the URL one. 200 bytes make 268 characters, long enough
// to show any line breaks.
TEST(Base64, StandardAlphabetWithoutBreaks) {
  EXPECT_EQ(QBBase64(""), "");
  EXPECT_EQ(QBBase64("f"), "Zg==");
  EXPECT_EQ(QBBase64("foob"), "Zm9vYg==");
  EXPECT_EQ(QBBase64("\xfb\xff"), "+/8=");
  EXPECT_EQ(QBBase64(std::string(200, 'a')).find('\n'), std::string::npos);
}

}  // namespace
