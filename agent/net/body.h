// Side records of one HTTP exchange: what a body was, how large, the body as
// text or Base64 when useful and affordable, and its decoding.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/json.h"

// Largest body, in bytes, that is decoded, decompressed or kept as text, and
// the largest decompressed size.
inline constexpr int64_t QB_BODY_MAX = 1048576;
// Largest body, in bytes, kept as Base64 when it is not UTF-8 text.
inline constexpr int64_t QB_RAW_MAX = 65536;

// Body bytes travel as std::string; none means "no body".
using QBBytes = std::string;

// A new side record {"type", "size", ["encoding"], ["skipped" | "text" | "raw_b64"]}.
QBJson QBBodySide(const std::optional<std::string>& contentType, const QBBytes* body,
                  const std::optional<std::string>& contentEncoding);
inline QBJson QBBodySide(const std::optional<std::string>& contentType, const std::optional<QBBytes>& body,
                         const std::optional<std::string>& contentEncoding) {
  return QBBodySide(contentType, body ? &*body : nullptr, contentEncoding);
}

// Decodes zlib, gzip (several members too) or raw deflate data. None when
// the data does not decode; tooLarge is set (and none returned) when the
// output would exceed limit bytes.
std::optional<QBBytes> QBInflate(const QBBytes& compressed, int64_t limit, bool& tooLarge);

// Standard Base64 without line breaks.
std::string QBBase64(const QBBytes& bytes);
