/*
 * Runs a local HTTP or HTTPS server on a background thread and makes everything it serves in
 * memory. A TLS server first needs the certificate and key files that makeCertificate writes,
 * because their paths go to the constructor. After that the order is addDemoRoutes on an httplib
 * server, start, then base for the URL. Route handlers build their body anew on each request, and
 * the compressed routes pack the same contacts JSON as the plain one.
 */
#include "loopback.h"

#include <brotli/encode.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <zlib.h>

#include <cstdio>
#include <memory>

namespace qbdemo {

namespace {

// The callback must return 1 for success, as OpenSSL's PEM writers do. The file is closed even
// when writing failed, and a failing close counts as failure because buffered bytes may be lost
// there.
bool writePEM(const std::string& path, const std::function<int(FILE*)>& write) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = write(f) == 1;
  return std::fclose(f) == 0 && ok;
}

// The certificate is passed as both issuer and subject, which fits a self-signed one. X509_add_ext
// stores a copy, so the local extension is freed here; -1 appends it.
void addExtension(X509* cert, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  if (X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value)) {
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
  }
}

void appendChunk(std::string& png, const char* type, const std::string& data) {
  auto be32 = [&](uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) png.push_back(char((v >> s) & 0xFF));
  };
  // The length counts the data alone, while the checksum below also covers the four type bytes.
  // Empty data, as for IEND, gives length 0.
  be32(uint32_t(data.size()));
  std::string body = std::string(type, 4) + data;
  png += body;
  be32(uint32_t(crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size()))));
}

}  // namespace

// Both paths stay empty on failure and are set only once both files are written, so a caller can
// test either one.
Certificate makeCertificate(const std::string& dir) {
  Certificate out;
  std::unique_ptr<EVP_PKEY, void (*)(EVP_PKEY*)> key(EVP_EC_gen("P-256"), EVP_PKEY_free);
  std::unique_ptr<X509, void (*)(X509*)> cert(X509_new(), X509_free);
  if (!key || !cert) return out;
  // Versions count from zero: 2 means X.509 v3, which extensions require.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), long(time(nullptr)));
  // Starting an hour in the past tolerates a client clock that runs slightly behind.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 7L * 24 * 3600);
  X509_set_pubkey(cert.get(), key.get());
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
  X509_set_issuer_name(cert.get(), name);
  addExtension(cert.get(), NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1");
  addExtension(cert.get(), NID_basic_constraints, "critical,CA:TRUE");
  addExtension(cert.get(), NID_key_usage, "critical,digitalSignature,keyCertSign");
  // Signing comes last because the signature covers every field and extension set above.
  if (X509_sign(cert.get(), key.get(), EVP_sha256()) == 0) return out;
  std::string certPath = dir + "/cert.pem", keyPath = dir + "/key.pem";
  if (!writePEM(certPath, [&](FILE* f) { return PEM_write_X509(f, cert.get()); })) return out;
  if (!writePEM(keyPath, [&](FILE* f) {
        return PEM_write_PrivateKey(f, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
      }))
    return out;
  out.certPath = certPath;
  out.keyPath = keyPath;
  return out;
}

// The first id is spliced in without quotes, so kBigId must itself be a valid JSON value. The
// count is literal text and has to change with the list.
std::string contactsJSON() {
  return std::string(R"({"contacts":[)") +                                                          //
         R"({"id":)" + kBigId + R"(,"name":"Ada Lovelace","email":"ada@example.com","avatar":"/avatar.png"},)" +
         R"({"id":2,"name":"Alan Turing","email":"alan@example.com","avatar":"/avatar.png"},)" +
         R"({"id":3,"name":"Grace Hopper","email":"grace@example.com","avatar":"/avatar.png"}],"count":3})";
}

std::string avatarPNG() {
  const int side = 16;
  std::string raw;
  for (int y = 0; y < side; ++y) {
    raw.push_back('\0');  // no filter
    for (int x = 0; x < side; ++x) {
      // A filled disc: in row y = 8, x = 2 gives 36 and is inside, x = 1 gives 49 and is outside.
      bool ring = (x - 8) * (x - 8) + (y - 8) * (y - 8) < 49;
      raw += ring ? std::string("\x30\x7a\xd9", 3) : std::string("\xee\xee\xee", 3);
    }
  }
  // size goes in as the buffer's capacity and comes back as the compressed length. The input is 16
  // rows of 1 + 48 bytes, 784 in all.
  uLongf size = compressBound(uLong(raw.size()));
  std::string idat(size, '\0');
  compress(reinterpret_cast<Bytef*>(idat.data()), &size, reinterpret_cast<const Bytef*>(raw.data()), uLong(raw.size()));
  idat.resize(size);
  std::string png("\x89PNG\r\n\x1a\n", 8);
  std::string ihdr;
  for (uint32_t v : {uint32_t(side), uint32_t(side)})
    for (int s = 24; s >= 0; s -= 8) ihdr.push_back(char((v >> s) & 0xFF));
  // The explicit length keeps the zero bytes, which would end a plain C string. With two four-byte
  // sides before it, the header has its required 13 bytes.
  ihdr += std::string("\x08\x02\x00\x00\x00", 5);  // 8-bit RGB
  appendChunk(png, "IHDR", ihdr);
  appendChunk(png, "IDAT", idat);
  appendChunk(png, "IEND", "");
  return png;
}

// windowBits also picks the wrapper: 9 to 15 gives zlib, adding 16 gives gzip, so 31 is gzip with
// the largest window. Returns an empty string if zlib can't be initialised.
std::string deflated(const std::string& in, int windowBits) {
  z_stream z{};
  if (deflateInit2(&z, 6, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY) != Z_OK) return {};
  std::string out(deflateBound(&z, uLong(in.size())) + 32, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = uInt(in.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = uInt(out.size());
  // One call is enough because the buffer was sized from deflateBound for the whole input.
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

std::string gzipped(const std::string& in) { return deflated(in, 31); }

std::string brotliCompressed(const std::string& in) {
  size_t size = BrotliEncoderMaxCompressedSize(in.size()) + 32;
  std::string out(size, '\0');
  if (!BrotliEncoderCompress(5, 22, BROTLI_MODE_TEXT, in.size(), reinterpret_cast<const uint8_t*>(in.data()), &size,
                             reinterpret_cast<uint8_t*>(out.data())))
    return {};
  out.resize(size);
  return out;
}

void sendEncoded(httplib::Response& res, std::string bytes, const char* type, const char* encoding) {
  // Served with a known length, which the server sends as it is instead of
  // encoding it again.
  auto body = std::make_shared<std::string>(std::move(bytes));
  res.set_header("Content-Encoding", encoding);
  // The provider runs after the handler has returned, so the lambda shares ownership of the bytes
  // to keep them alive.
  res.set_content_provider(body->size(), type, [body](size_t offset, size_t length, httplib::DataSink& sink) {
    sink.write(body->data() + offset, length);
    return true;
  });
}

void addDemoRoutes(httplib::Server& server) {
  server.Get("/contacts", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(contactsJSON(), "application/json");
  });
  server.Get("/avatar.png", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(avatarPNG(), "image/png");
  });
  // The inner handler keeps the encoding pointer itself, so callers must pass text that outlives
  // the server, as string literals do.
  auto encoded = [&server](const char* path, const char* encoding, std::string (*encode)(const std::string&)) {
    server.Get(path, [encoding, encode](const httplib::Request&, httplib::Response& res) {
      sendEncoded(res, encode(contactsJSON()), "application/json", encoding);
    });
  };
  encoded("/gzip", "gzip", gzipped);
  encoded("/brotli", "br", brotliCompressed);
}

LoopbackServer::LoopbackServer(const Certificate* tls) {
  if (tls) {
    server_ = std::make_unique<httplib::SSLServer>(tls->certPath.c_str(), tls->keyPath.c_str());
    tls_ = true;
  } else {
    server_ = std::make_unique<httplib::Server>();
  }
  // Headers and body go out as separate writes; without this the body waits
  // for the client's delayed acknowledgement.
  server_->set_tcp_nodelay(true);
  // A kept-alive connection holds a worker; enough of them for many clients.
  server_->new_task_queue = [] { return new httplib::ThreadPool(64); };
}

// Stopping first matters: destroying a std::thread that is still joinable ends the process.
LoopbackServer::~LoopbackServer() { stop(); }

// A port of zero or less lets the system choose a free one. Binding happens on the caller's
// thread, so a failure is returned here and port_ is known before the listener starts.
bool LoopbackServer::start(int port) {
  if (!server_->is_valid()) return false;
  if (port > 0) {
    if (!server_->bind_to_port("127.0.0.1", port)) return false;
    port_ = port;
  } else {
    port_ = server_->bind_to_any_port("127.0.0.1");
  }
  if (port_ <= 0) return false;
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  return true;
}

// The joinable check makes a repeated call, or one without a successful start, do nothing. The
// server must be told to stop before the join, which otherwise waits on a loop that keeps running.
void LoopbackServer::stop() {
  if (thread_.joinable()) {
    server_->stop();
    thread_.join();
  }
}

// Meaningful only after start has succeeded, since port_ is set there. The TLS form uses the host
// name that the certificate carries.
std::string LoopbackServer::base() const {
  return (tls_ ? "https://localhost:" : "http://127.0.0.1:") + std::to_string(port_);
}

}  // namespace qbdemo
