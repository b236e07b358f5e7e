#include "core/server.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unicode/utf8.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>

#include "core/bridge.h"
#include "core/dispatcher.h"
#include "core/env.h"
#include "core/hooks.h"
#include "core/json.h"
#include "core/reply.h"
#include "core/text.h"
#include "platform/core_seam.h"

namespace {

// Made on first use: the accept thread may start before this file's
// static objects are constructed.
struct AcceptHook {
  std::mutex lock;
  std::function<int(int)> fn;
};
AcceptHook& gAcceptHook() {
  static auto* hook = new AcceptHook();  // lives for the process
  return *hook;
}

int acceptOne(int listenFd) {
  std::function<int(int)> fn;
  {
    std::lock_guard g(gAcceptHook().lock);
    fn = gAcceptHook().fn;
  }
  if (fn) return fn(listenFd);
  return accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
}

bool transientAcceptError(int e) {
  return e == ECONNABORTED || e == EMFILE || e == ENFILE || e == ENOBUFS || e == ENOMEM || e == EPROTO;
}

// Only the app's own user may drive it; the socket file's mode says so too.
bool peerIsOwnUser(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  return cred.uid == geteuid();
}

void acceptLoop(int listenFd) {
  for (;;) {
    int fd = acceptOne(listenFd);
    if (fd >= 0) {
      if (!peerIsOwnUser(fd)) {
        QBHook("socket_peer_refused");
        close(fd);
        continue;
      }
      QBDispatchUserInitiated([fd] { QBServeConnection(fd); });
      continue;
    }
    int e = errno;
    if (e == EINTR) continue;
    if (transientAcceptError(e)) {
      // Out of descriptors or memory, or a peer gave up: wait a little and
      // accept again rather than leave the app without a server.
      poll(nullptr, 0, 50);
      continue;
    }
    QBHook("socket_accept_stopped");
    return;
  }
}

bool isNewlineCodePoint(UChar32 c) { return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029; }

std::string serialise(const std::optional<QBJson>& reply) {
  if (!reply) return QB_FALLBACK_REPLY;
  try {
    return reply->dump();
  } catch (const std::exception&) {
    return QB_FALLBACK_REPLY;
  }
}

void sendAll(int fd, const std::string& bytes) {
  const char* p = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = send(fd, p, left, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // the peer is gone; the rest is dropped
    p += n;
    left -= size_t(n);
  }
}

}  // namespace

std::string QBRequestText(const std::string& bytes) {
  if (!QBValidUTF8(bytes)) return {};  // strict, as the platform decodes
  const uint8_t* p = reinterpret_cast<const uint8_t*>(bytes.data());
  int32_t start = 0, end = int32_t(bytes.size());
  while (start < end) {
    int32_t i = start;
    UChar32 c;
    U8_NEXT(p, i, end, c);
    if (!isNewlineCodePoint(c)) break;
    start = i;
  }
  while (end > start) {
    int32_t i = end;
    UChar32 c;
    U8_PREV(p, start, i, c);
    if (!isNewlineCodePoint(c)) break;
    end = i;
  }
  // Carriage returns are newline characters too, so nothing is left for the
  // second trim of the original algorithm.
  return bytes.substr(size_t(start), size_t(end - start));
}

void QBServeConnection(int fd) {
  std::string buffer;
  char chunk[QB_READ_CHUNK];
  bool newline = false;
  for (;;) {
    ssize_t n = read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    buffer.append(chunk, size_t(n));
    if (memchr(chunk, '\n', size_t(n))) {
      newline = true;
      break;
    }
    if (buffer.size() > QB_REQUEST_MAX) break;
  }

  double start = QBUptimeMs();
  std::optional<QBJson> reply;
  if (!newline && buffer.size() > QB_REQUEST_MAX) {
    // A cut request could run as a different command (a shorter text to type),
    // so nothing of it runs.
    reply = QBReply(false, "request too long: more than 8388608 bytes arrived without a newline; nothing was run; "
                           "send one command per line of at most 8 MiB");
  } else {
    std::string text = QBRequestText(buffer);
    try {
      reply = QBDispatch(text);
    } catch (...) {
      std::exception_ptr e = std::current_exception();
      if (QBAppRaised(e)) QBDieOfUncaught(e);
      QBExceptionText t = QBDescribeException(e);
      reply = QBReply(false, "exception " + t.name + ": " + t.reason);
    }
  }
  if (reply && reply->is_object() && !reply->contains("ms")) (*reply)["ms"] = QBRound(QBUptimeMs() - start, 2);
  sendAll(fd, serialise(reply) + "\n");
  close(fd);
}

void QBServerSetAcceptForTesting(std::function<int(int)> acceptFn) {
  std::lock_guard g(gAcceptHook().lock);
  gAcceptHook().fn = std::move(acceptFn);
}

void QBServerStart() {
  QBHistoryCreate();
  auto path = QBEnv("QUOBEL_AGENT_SOCKET");
  if (!path) {
    QBHook("socket_missing");
    return;
  }
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (path->size() >= QB_SOCKET_PATH_MAX) {
    QBHook("socket_path_too_long");
    if (fd >= 0) close(fd);
    return;
  }
  if (fd < 0) {
    QBHook("socket_unix_failed");
    return;
  }
  // Only a stale socket is removed; any other file at the path is left alone.
  struct stat st{};
  if (lstat(path->c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) {
      QBHook("socket_path_not_socket");
      close(fd);
      return;
    }
    unlink(path->c_str());
  }
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path->c_str(), path->size() + 1);
  // Bound but not yet listening, the socket refuses connections; its mode is
  // narrowed to the owner before it starts listening.
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || chmod(path->c_str(), 0600) != 0 ||
      listen(fd, 32) != 0) {
    QBHook("socket_unix_failed");
    close(fd);
    return;
  }
  QBHook("socket_unix");
  std::thread(acceptLoop, fd).detach();
}
