/*
 * Describes one message body as JSON: its type and size, then its text, its bytes in Base64, or
 * the reason it was skipped. QBBodySide rules out binary types and oversized bodies first, undoes
 * the content encoding with QBInflate or brotli, and tests the result for UTF-8 last. Both
 * decoders work in steps of kStep and give up once the output passes its limit, which they report
 * through tooLarge, apart from plain failure.
 */
#include "net/body.h"

#include <brotli/decode.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <array>
#include <memory>

#include "core/text.h"

namespace {

constexpr size_t kStep = 16384;  // output step of the decoders
constexpr size_t kEncodingKeep = 32;

// Compared with the lower-cased content type, so entries must be lower case.
const std::array<const char*, 6> kBinaryPrefixes = {"image/", "video/", "audio/", "font/", "application/font-",
                                                     "application/x-font-"};

// One decoding attempt with the given zlib window bits.
std::optional<QBBytes> inflateWith(const QBBytes& in, int windowBits, int64_t limit, bool& tooLarge) {
  z_stream z{};
  if (inflateInit2(&z, windowBits) != Z_OK) return std::nullopt;
  // Created only after a successful init, so inflateEnd runs on every return below.
  std::unique_ptr<z_stream, int (*)(z_stream*)> release(&z, inflateEnd);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = uInt(in.size());
  QBBytes out;
  unsigned char buffer[kStep];
  for (;;) {
    z.next_out = buffer;
    z.avail_out = kStep;
    int code = inflate(&z, Z_NO_FLUSH);
    // Negative codes include Z_BUF_ERROR, which ends the loop when input runs out just as the
    // buffer was filled, and also for empty input.
    if (code == Z_NEED_DICT || code < 0) return std::nullopt;
    out.append(reinterpret_cast<char*>(buffer), kStep - z.avail_out);
    // Checked after each step, so the output overshoots by at most one step; exactly the limit is
    // still accepted.
    if (int64_t(out.size()) > limit) {
      tooLarge = true;
      return std::nullopt;
    }
    if (code == Z_OK && z.avail_in == 0 && z.avail_out > 0) return std::nullopt;  // truncated
    if (code == Z_STREAM_END) {
      // A gzip body of several members decodes whole.
      if (windowBits == 47 && z.avail_in > 0) {
        // The reset keeps the input position, so the next member is appended to the same output
        // under the same limit. Trailing bytes that start no stream fail the whole attempt.
        if (inflateReset(&z) != Z_OK) return std::nullopt;
        continue;
      }
      // Input left over after the end is not this encoding (a short text
      // "decodes" as raw deflate and ends early).
      if (z.avail_in > 0) return std::nullopt;
      return out;
    }
  }
}

std::optional<QBBytes> brotli(const QBBytes& in, bool& tooLarge) {
  tooLarge = false;
  if (in.empty()) return std::nullopt;
  std::unique_ptr<BrotliDecoderState, void (*)(BrotliDecoderState*)> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), BrotliDecoderDestroyInstance);
  if (!state) return std::nullopt;
  const uint8_t* next = reinterpret_cast<const uint8_t*>(in.data());
  size_t left = in.size();
  QBBytes out;
  uint8_t buffer[kStep];
  for (;;) {
    uint8_t* nextOut = buffer;
    size_t room = kStep;
    BrotliDecoderResult r = BrotliDecoderDecompressStream(state.get(), &left, &next, &room, &nextOut, nullptr);
    if (r == BROTLI_DECODER_RESULT_ERROR) return std::nullopt;
    out.append(reinterpret_cast<char*>(buffer), kStep - room);
    if (int64_t(out.size()) > QB_BODY_MAX) {
      tooLarge = true;
      return std::nullopt;
    }
    // As with inflate, input left after the end of the stream means failure.
    if (r == BROTLI_DECODER_RESULT_SUCCESS) return left == 0 ? std::optional<QBBytes>(out) : std::nullopt;
    bool filled = room == 0;
    // The decoder has had all the input since the first call. Asking for more with none left and
    // the buffer not full means a stream cut short.
    if (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT || (left > 0 || filled)) continue;
    return std::nullopt;  // input used up without the end of the stream
  }
}

// The content encoding as a label: none for absent, empty or identity;
// otherwise only [a-z0-9, -], at most 32 characters kept.
std::optional<std::string> cleanEncoding(const std::optional<std::string>& encoding) {
  if (!encoding) return std::nullopt;
  std::string e = QBLowerASCII(QBTrimBlanks(*encoding));
  if (e.empty() || e == "identity") return std::nullopt;
  std::string kept;
  for (char c : e) {
    // Counts the characters kept, not those read. A value with none left is treated as absent,
    // which lets the gzip signature decide.
    if (kept.size() >= kEncodingKeep) break;
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ',' || c == ' ' || c == '-') kept.push_back(c);
  }
  if (kept.empty()) return std::nullopt;
  return kept;
}

}  // namespace

std::optional<QBBytes> QBInflate(const QBBytes& compressed, int64_t limit, bool& tooLarge) {
  tooLarge = false;
  // zlib counts input in 32 bits; a longer body would be cut by the cast in inflateWith.
  if (compressed.size() > size_t(UINT32_MAX)) return std::nullopt;
  // 47 lets zlib detect a zlib or gzip header; -15 reads raw deflate without one. The second try
  // is for failures only, as passing the limit is already an answer.
  auto out = inflateWith(compressed, 47, limit, tooLarge);
  if (out || tooLarge) return out;
  return inflateWith(compressed, -15, limit, tooLarge);
}

std::string QBBase64(const QBBytes& bytes) {
  // Four characters for every three bytes begun: 5 bytes give 8. EVP_EncodeBlock also writes a
  // NUL, which lands on the string's own terminator.
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()), int(bytes.size()));
  out.resize(n > 0 ? size_t(n) : 0);
  return out;
}

QBJson QBBodySide(const std::optional<std::string>& contentType, const QBBytes* bodyIn,
                  const std::optional<std::string>& contentEncoding) {
  QBJson side = QBJson::object();
  side["type"] = contentType ? QBJson(*contentType) : QBJson(nullptr);
  // The size as received, before decoding; null tells a missing body from an empty one, though
  // both go on as empty.
  side["size"] = bodyIn ? QBJson(int64_t(bodyIn->size())) : QBJson(nullptr);

  // The type is tested before the size, so a huge image is "binary", not "too_large".
  if (contentType) {
    std::string t = QBLowerASCII(QBTrimBlanks(*contentType));
    for (const char* prefix : kBinaryPrefixes)
      if (QBStartsWith(t, prefix)) {
        side["skipped"] = "binary";
        return side;
      }
  }
  if (bodyIn && int64_t(bodyIn->size()) > QB_BODY_MAX) {
    side["skipped"] = "too_large";
    return side;
  }
  QBBytes body = bodyIn ? *bodyIn : QBBytes();

  std::optional<std::string> encoding = cleanEncoding(contentEncoding);
  // The gzip signature, used only when no encoding is named.
  bool magic = body.size() >= 2 && uint8_t(body[0]) == 0x1F && uint8_t(body[1]) == 0x8B;

  if ((encoding && (*encoding == "gzip" || *encoding == "x-gzip" || *encoding == "deflate")) || (!encoding && magic)) {
    std::string label = (!encoding || *encoding == "x-gzip") ? "gzip" : *encoding;
    bool tooLarge = false;
    auto decoded = QBInflate(body, QB_BODY_MAX, tooLarge);
    if (tooLarge) {
      side["encoding"] = label;
      side["skipped"] = "too_large";
      return side;
    }
    // On failure the body stays as received and gets no "encoding", so plain text labelled gzip is
    // still shown as text.
    if (decoded) {
      body = std::move(*decoded);
      side["encoding"] = label;
    }
  } else if (encoding && *encoding == "br") {
    side["encoding"] = "br";
    bool tooLarge = false;
    auto decoded = brotli(body, tooLarge);
    if (tooLarge) {
      side["skipped"] = "too_large";
      return side;
    }
    // Unlike gzip, a failure here ends the work, with the label kept.
    if (!decoded) {
      side["skipped"] = "encoded";
      return side;
    }
    body = std::move(*decoded);
  } else if (encoding) {
    // Also takes lists such as "gzip, br", which match no single name above.
    side["encoding"] = *encoding;
    side["skipped"] = "encoded";
    return side;
  }

  // From here on body is the decoded form, so QB_RAW_MAX applies to the decoded size.
  if (QBValidUTF8(body)) {
    side["text"] = body;
  } else if (int64_t(body.size()) > QB_RAW_MAX) {
    side["skipped"] = "binary";
  } else {
    side["raw_b64"] = QBBase64(body);
  }
  return side;
}
