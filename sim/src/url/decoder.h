// Decoding of response bodies by their Content-Encoding, a piece at a time
// as they arrive: gzip, deflate (with or without its zlib header) and br.
// A stream that is corrupt, ends early or is followed by more bytes does
// not decode. Private to the stand-in.
#pragma once

#include <memory>
#include <string>

namespace sim::url {

class BodyDecoder {
 public:
  virtual ~BodyDecoder() = default;
  // Appends what the bytes decode to; false once the body cannot decode.
  virtual bool feed(const char* bytes, size_t n, std::string& out) = 0;
  // Whether the encoded stream reached its end.
  virtual bool ended() const = 0;
  bool sawInput() const { return sawInput_; }

  // A decoder for the encoding (compared ignoring case); none for identity
  // and for encodings the system does not decode.
  static std::unique_ptr<BodyDecoder> forEncoding(const std::string& contentEncoding);

 protected:
  bool sawInput_ = false;
};

}  // namespace sim::url
