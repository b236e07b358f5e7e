#include "platform/socket_seam.h"

#include <dlfcn.h>

#include <atomic>
#include <cerrno>

namespace {

std::atomic<QBConnectGuard> gGuard{nullptr};

using ConnectFn = int (*)(int, const struct sockaddr*, socklen_t);

// The next definition after this library's: the C library's, or a
// sanitizer's that leads there.
ConnectFn systemConnect() {
  static ConnectFn next = reinterpret_cast<ConnectFn>(dlsym(RTLD_NEXT, "connect"));
  return next;
}

}  // namespace

void QBSetConnectGuard(QBConnectGuard guard) { gGuard.store(guard, std::memory_order_release); }

int QBSystemConnect(int socket, const struct sockaddr* address, socklen_t length) {
  ConnectFn next = systemConnect();
  if (!next) {
    errno = ENOSYS;
    return -1;
  }
  return next(socket, address, length);
}

// Interposes the process's connect. Linux has no connectx.
extern "C" __attribute__((visibility("default"))) int connect(int socket, const struct sockaddr* address,
                                                              socklen_t length) {
  if (QBConnectGuard guard = gGuard.load(std::memory_order_acquire))
    if (int refused = guard(socket, address, length)) {
      errno = refused;
      return -1;
    }
  return QBSystemConnect(socket, address, length);
}
