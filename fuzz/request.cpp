// Arbitrary bytes through the request reader and the dispatcher, over a real
// socket pair, as a driver could send them.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "core/server.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;  // stays within the socket buffer: one writer, no thread
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return 0;
  size_t off = 0;
  while (off < size) {
    ssize_t n = write(fds[1], data + off, size - off);
    if (n <= 0) break;
    off += size_t(n);
  }
  shutdown(fds[1], SHUT_WR);
  QBServeConnection(fds[0]);  // closes its end
  std::string reply;
  char buf[4096];
  ssize_t n;
  while ((n = read(fds[1], buf, sizeof buf)) > 0) reply.append(buf, size_t(n));
  close(fds[1]);
  // Exactly one JSON object and a newline, whatever came in.
  if (reply.empty() || reply.back() != '\n') std::abort();
  auto parsed = nlohmann::json::parse(reply, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) std::abort();
  return 0;
}
