// A small HTTP(S) server on the loopback interface, for the sample app's
// demo and for tests: a certificate made on the spot, routes of the demo
// feed, and a server that runs on its own thread.
#pragma once

#include <memory>
#include <string>
#include <thread>

#include <httplib.h>

namespace qbdemo {

// A self-signed certificate for "localhost" and 127.0.0.1, and its key,
// written as PEM files into dir. Empty paths when it could not be made.
struct Certificate {
  std::string certPath;
  std::string keyPath;
};
Certificate makeCertificate(const std::string& dir);

// The 64-bit id in the contacts feed, above 2^53 so that a reader that
// parses numbers as doubles changes it.
inline constexpr const char* kBigId = "9007199254740993";

// The contacts feed as JSON text.
std::string contactsJSON();
// A small PNG image (a 16 x 16 avatar).
std::string avatarPNG();
// zlib's deflate with the window bits: 31 gzip, 15 zlib, -15 raw.
std::string deflated(const std::string& bytes, int windowBits);
std::string gzipped(const std::string& bytes);
std::string brotliCompressed(const std::string& bytes);

// Answers with bytes that are already encoded (Content-Encoding given).
void sendEncoded(httplib::Response& res, std::string bytes, const char* type, const char* encoding);

// GET /contacts, /avatar.png, /gzip (gzip-encoded JSON), /brotli
// (br-encoded JSON).
void addDemoRoutes(httplib::Server& server);

class LoopbackServer {
 public:
  // Plain HTTP, or HTTPS with the certificate.
  explicit LoopbackServer(const Certificate* tls = nullptr);
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;

  httplib::Server& routes() { return *server_; }
  // Starts listening on 127.0.0.1 at the port (0: a free one); false when
  // it could not.
  bool start(int port = 0);
  void stop();
  int port() const { return port_; }
  // "http://127.0.0.1:PORT" (or https://localhost:PORT with TLS).
  std::string base() const;

 private:
  std::unique_ptr<httplib::Server> server_;
  bool tls_ = false;
  int port_ = 0;
  std::thread thread_;
};

}  // namespace qbdemo
