/*
 * Turns a compressed response body back into plain bytes as the pieces arrive, using zlib for gzip
 * and deflate and the Brotli library for br. forEncoding picks the decoder from the header value;
 * the caller then hands each piece to feed, which appends the output and keeps the stream state
 * for the next piece. A false result is final, though output appended before the error stays in
 * out. A stream cut short gives no error from feed, so ended() has to be checked after the last
 * piece.
 */
#include "decoder.h"

#include <brotli/decode.h>
#include <zlib.h>

#include "internal.h"

namespace sim::url {

namespace {

constexpr size_t kStep = 16384;

class ZlibDecoder : public BodyDecoder {
 public:
  explicit ZlibDecoder(bool gzip) : gzip_(gzip) {}
  ~ZlibDecoder() override {
    // z_ holds zlib's own allocations only once inflateInit2 has succeeded, which is when started_
    // is set.
    if (started_) inflateEnd(&z_);
  }

  bool feed(const char* bytes, size_t n, std::string& out) override {
    if (failed_) return false;
    if (n == 0) return true;
    sawInput_ = true;
    if (ended_) return fail();  // bytes after the end of the stream
    if (!started_) {
      // "deflate" is zlib data by the standard and raw deflate in practice:
      // the header's two bytes tell which.
      head_.append(bytes, n);
      // One byte cannot settle the format, so it waits in head_ and the call counts as a success.
      if (!gzip_ && head_.size() < 2) return true;
      // For zlib, 15 is the largest window, adding 16 asks for a gzip wrapper, and a negative
      // value means raw deflate.
      int bits = 31;
      if (!gzip_) {
        unsigned b0 = uint8_t(head_[0]), b1 = uint8_t(head_[1]);
        // A header of 0x78 0x9C passes: the low four bits are 8, and 120 * 256 + 156 = 30876 = 31
        // * 996.
        bits = ((b0 & 0x0F) == 8 && (b0 * 256 + b1) % 31 == 0) ? 15 : -15;
      }
      if (inflateInit2(&z_, bits) != Z_OK) return fail();
      started_ = true;
      std::string first;
      first.swap(head_);
      return run(first.data(), first.size(), out);
    }
    return run(bytes, n, out);
  }

  bool ended() const override { return ended_; }

 private:
  bool fail() {
    failed_ = true;
    return false;
  }

  bool run(const char* bytes, size_t n, std::string& out) {
    z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes));
    z_.avail_in = uInt(n);
    unsigned char buffer[kStep];
    for (;;) {
      z_.next_out = buffer;
      z_.avail_out = kStep;
      int code = inflate(&z_, Z_NO_FLUSH);
      if (code == Z_NEED_DICT || (code < 0 && code != Z_BUF_ERROR)) return fail();
      out.append(reinterpret_cast<char*>(buffer), kStep - z_.avail_out);
      if (code == Z_STREAM_END) {
        ended_ = true;
        return z_.avail_in == 0 || fail();
      }
      // A full buffer may leave output pending inside zlib, so the loop goes round again even with
      // no input left.
      if (z_.avail_in == 0 && z_.avail_out > 0) return true;  // wants more input
      if (code == Z_BUF_ERROR && z_.avail_out == kStep) return fail();  // no progress possible
    }
  }

  bool gzip_;
  bool started_ = false, ended_ = false, failed_ = false;
  std::string head_;
  z_stream z_{};
};

class BrotliBodyDecoder : public BodyDecoder {
 public:
  BrotliBodyDecoder() : state_(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr)) {}
  ~BrotliBodyDecoder() override {
    if (state_) BrotliDecoderDestroyInstance(state_);
  }

  bool feed(const char* bytes, size_t n, std::string& out) override {
    if (failed_ || !state_) return false;
    if (n == 0) return true;
    sawInput_ = true;
    if (ended_) return fail();
    const uint8_t* next = reinterpret_cast<const uint8_t*>(bytes);
    size_t left = n;
    uint8_t buffer[kStep];
    for (;;) {
      uint8_t* nextOut = buffer;
      size_t room = kStep;
      BrotliDecoderResult r = BrotliDecoderDecompressStream(state_, &left, &next, &room, &nextOut, nullptr);
      // Appended before the result is judged, since output can come with each of the results
      // below.
      out.append(reinterpret_cast<char*>(buffer), kStep - room);
      if (r == BROTLI_DECODER_RESULT_ERROR) return fail();
      if (r == BROTLI_DECODER_RESULT_SUCCESS) {
        ended_ = true;
        return left == 0 || fail();
      }
      if (r == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT) return true;
    }
  }

  bool ended() const override { return ended_; }

 private:
  bool fail() {
    failed_ = true;
    return false;
  }
  BrotliDecoderState* state_;
  bool ended_ = false, failed_ = false;
};

}  // namespace

std::unique_ptr<BodyDecoder> BodyDecoder::forEncoding(const std::string& contentEncoding) {
  std::string e = lower(contentEncoding);
  size_t a = e.find_first_not_of(" \t"), b = e.find_last_not_of(" \t");
  // A blank value becomes empty and a list such as "gzip, br" matches no name, so both give no
  // decoder.
  e = a == std::string::npos ? std::string() : e.substr(a, b - a + 1);
  if (e == "gzip" || e == "x-gzip") return std::make_unique<ZlibDecoder>(true);
  if (e == "deflate") return std::make_unique<ZlibDecoder>(false);
  if (e == "br") return std::make_unique<BrotliBodyDecoder>();
  return nullptr;
}

}  // namespace sim::url
