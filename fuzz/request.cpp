// Arbitrary bytes through the server's reading, the dispatcher and the reply,
// over the real socket, as a driver could send them: in one or two writes,
// with or without a half-close, several lines at once, or padded past the
// request bound. Every input gets exactly one JSON object and a newline, and
// then a clean end of the connection, never a reset.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/server.h"
#include "sim/loop.h"

namespace {

enum : uint8_t {
  kHalfClose = 1,  // shut the writing side after the request
  kSplit = 2,      // two writes, cut at the second byte's position
  kPad = 4,        // the request repeated until it is past the bound
  kTrailer = 8,    // more bytes after the reply has been read
};

const std::string& socketPath() {
  static const std::string path = [] {
    char dir[] = "/tmp/qbfuzz-XXXXXX";
    if (!mkdtemp(dir)) std::abort();
    std::string p = std::string(dir) + "/agent.sock";
    setenv("QUOBEL_AGENT_SOCKET", p.c_str(), 1);
    QBServerStart();
    unsetenv("QUOBEL_AGENT_SOCKET");
    return p;
  }();
  return path;
}

bool sendAll(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = send(fd, p, n, MSG_NOSIGNAL);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= size_t(w);
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > 65536) return 0;
  const uint8_t flags = data[0];
  const size_t cut = data[1];
  std::string request(reinterpret_cast<const char*>(data + 2), size - 2);
  if (flags & kPad) {
    if (request.empty()) request.push_back('x');
    std::string one = request;
    request.reserve(QB_REQUEST_MAX + 2 * one.size() + QB_READ_CHUNK);
    while (request.size() <= QB_REQUEST_MAX + QB_READ_CHUNK) request += one;
  }
  // Without a newline or a half-close the server would rightly wait for more.
  const bool halfClose = (flags & kHalfClose) || request.find('\n') == std::string::npos;

  // The exchange runs beside the main thread, which runs the app's loop for
  // the commands that need it.
  std::string reply;
  std::atomic<bool> done{false};
  std::thread client([&] {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, socketPath().c_str(), sizeof addr.sun_path - 1);
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) std::abort();
    size_t first = (flags & kSplit) ? std::min(cut, request.size()) : request.size();
    // The server reads while this writes, and drains whatever it no longer needs.
    if (!sendAll(fd, request.data(), first)) std::abort();
    if (!sendAll(fd, request.data() + first, request.size() - first)) std::abort();
    if (halfClose) shutdown(fd, SHUT_WR);
    char buf[65536];
    for (;;) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 30000) != 1) std::abort();  // no reply, or no end, in 30 s
      ssize_t n = read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) std::abort();  // a reset
      if (n == 0) break;
      reply.append(buf, size_t(n));
    }
    if ((flags & kTrailer) && !halfClose) (void)sendAll(fd, "more\n", 5);  // the server may have closed already
    close(fd);
    done = true;
  });
  sim::runLoopUntil([&] { return done.load(); }, 60);
  client.join();

  if (reply.empty() || reply.back() != '\n' || reply.find('\n') != reply.size() - 1) std::abort();
  auto parsed = nlohmann::json::parse(reply, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object() || !parsed.contains("ms")) std::abort();
  if ((flags & kPad) && request.find('\n') > QB_REQUEST_MAX + QB_READ_CHUNK && parsed.value("ok", true)) std::abort();
  return 0;
}
