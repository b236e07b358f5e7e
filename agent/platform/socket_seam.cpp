/*
 * Interposes connect, sendto and sendmsg, asks one shared guard about calls that choose a
 * destination, and forwards what is not refused to the next definition that dlsym finds. The guard
 * is held atomically, because it can be set while other threads are inside these calls. A refusal
 * becomes errno and -1.
 */
#include "platform/socket_seam.h"

#include <dlfcn.h>

#include <atomic>
#include <cerrno>

namespace {

// Constant-initialized, so a call made before any static initializer has run sees no guard and
// passes.
std::atomic<QBConnectGuard> gGuard{nullptr};

using ConnectFn = int (*)(int, const struct sockaddr*, socklen_t);
using SendtoFn = ssize_t (*)(int, const void*, size_t, int, const struct sockaddr*, socklen_t);
using SendmsgFn = ssize_t (*)(int, const struct msghdr*, int);

template <class Fn>
Fn next(const char* name) {
  // RTLD_NEXT searches after this library; the default scope could return the definitions below,
  // which would then call themselves without end.
  return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

// Whether a send with a destination reaches that address itself: a
// datagram, or a TCP fast-open connection. A connected stream ignores it.
bool reachesAddress(int socket, int flags, const struct sockaddr* address) {
  if (!address) return false;
  if (flags & MSG_FASTOPEN) return true;
  int type = 0;
  socklen_t len = sizeof type;
  // A SOCK_STREAM socket without MSG_FASTOPEN gives false here, so its sends pass without asking
  // the guard.
  return getsockopt(socket, SOL_SOCKET, SO_TYPE, &type, &len) == 0 && (type == SOCK_DGRAM || type == SOCK_RAW);
}

// The next definition after this library's: the C library's, or a
// sanitizer's that leads there.
ConnectFn systemConnect() {
  // Resolved on the first call, and only once even when threads race here, so it does not depend
  // on initializer order.
  static ConnectFn system = next<ConnectFn>("connect");
  return system;
}

}  // namespace

// Release pairs with the acquire loads in the interposers: what the setting thread wrote
// beforehand is visible to a thread that runs the guard.
void QBSetConnectGuard(QBConnectGuard guard) { gGuard.store(guard, std::memory_order_release); }

int QBSystemConnect(int socket, const struct sockaddr* address, socklen_t length) {
  ConnectFn next = systemConnect();
  if (!next) {
    errno = ENOSYS;
    return -1;
  }
  return next(socket, address, length);
}

// Interposes the process's connect (Linux has no connectx), sendto and sendmsg.
extern "C" __attribute__((visibility("default"))) int connect(int socket, const struct sockaddr* address,
                                                              socklen_t length) {
  // Loaded once into a local, so a concurrent reset to null cannot fall between the test and the
  // call.
  if (QBConnectGuard guard = gGuard.load(std::memory_order_acquire))
    if (int refused = guard("connect", socket, address, length)) {
      // A guard that returns ECONNREFUSED makes the caller see -1 with that errno, as if the
      // system had answered.
      errno = refused;
      return -1;
    }
  return QBSystemConnect(socket, address, length);
}

extern "C" __attribute__((visibility("default"))) ssize_t sendto(int socket, const void* buffer, size_t length,
                                                                 int flags, const struct sockaddr* address,
                                                                 socklen_t addressLength) {
  if (QBConnectGuard guard = gGuard.load(std::memory_order_acquire))
    if (reachesAddress(socket, flags, address))
      if (int refused = guard("sendto", socket, address, addressLength)) {
        errno = refused;
        return -1;
      }
  static SendtoFn system = next<SendtoFn>("sendto");
  if (!system) {
    errno = ENOSYS;
    return -1;
  }
  return system(socket, buffer, length, flags, address, addressLength);
}

extern "C" __attribute__((visibility("default"))) ssize_t sendmsg(int socket, const struct msghdr* message, int flags) {
  // The destination sits inside the header, so a null message skips the guard and is left to the
  // system to judge.
  if (QBConnectGuard guard = gGuard.load(std::memory_order_acquire))
    if (message && reachesAddress(socket, flags, static_cast<const struct sockaddr*>(message->msg_name)))
      if (int refused = guard("sendmsg", socket, static_cast<const struct sockaddr*>(message->msg_name),
                              message->msg_namelen)) {
        errno = refused;
        return -1;
      }
  static SendmsgFn system = next<SendmsgFn>("sendmsg");
  if (!system) {
    errno = ENOSYS;
    return -1;
  }
  return system(socket, message, flags);
}
