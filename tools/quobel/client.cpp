#include "client.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Milliseconds left before deadline, for poll: never negative, never past INT_MAX.
int msLeft(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  if (left <= 0) return 0;
  return left > INT_MAX ? INT_MAX : static_cast<int>(left);
}

enum class Waited { ready, timedOut, cancelled };

// Waits until fd is ready for events, cancelFd (when not -1) is readable, or the deadline passes. fd -1
// waits for the deadline or the cancel only.
Waited waitFor(int fd, short events, Clock::time_point deadline, int cancelFd) {
  for (;;) {
    pollfd p[2] = {{cancelFd, POLLIN, 0}, {fd, events, 0}};
    int n = ::poll(p, 2, msLeft(deadline));
    if (n > 0 && p[0].revents) return Waited::cancelled;
    if (n > 0) return Waited::ready;
    if (n == 0) return Waited::timedOut;
    if (errno != EINTR) return Waited::ready;  // let the following call report the error
  }
}

}  // namespace

std::string QBSecondsText(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", seconds);
  return text;
}

std::string QBDefaultSocketPath(bool* fallback) {
  if (fallback) *fallback = false;
  if (const char* v = std::getenv("QUOBEL_AGENT_SOCKET"); v && *v) return v;
  if (const char* v = std::getenv("XDG_RUNTIME_DIR"); v && *v) return std::string(v) + "/quobel/agent.sock";
  if (fallback) *fallback = true;
  return "/tmp/quobel-" + std::to_string(::getuid()) + "/agent.sock";
}

QBSendResult QBSendCommand(const std::string& path, const std::string& line, double timeoutSeconds, int cancelFd) {
  // Clamped so that an absurd --timeout cannot overflow the clock.
  if (!(timeoutSeconds < 1e7)) timeoutSeconds = 1e7;
  const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                           std::chrono::duration<double>(timeoutSeconds));
  QBSendResult result;
  auto fail = [&](QBSendStatus status, std::string error) {
    result.status = status;
    result.error = std::move(error);
    return result;
  };
  auto cannotConnect = [&](int err) {
    return fail(QBSendStatus::cannotConnect, "cannot connect to " + path + ": " + std::strerror(err));
  };
  auto timedOut = [&] {
    return fail(QBSendStatus::timedOut, "no reply from " + path + " within " + QBSecondsText(timeoutSeconds) + " s");
  };
  auto cancelled = [&] { return fail(QBSendStatus::cancelled, "the exchange with " + path + " was cancelled"); };
  // False when the wait ended the exchange; result then says how.
  auto wait = [&](int fd, short events) {
    Waited waited = waitFor(fd, events, deadline, cancelFd);
    if (waited == Waited::timedOut) timedOut();
    if (waited == Waited::cancelled) cancelled();
    return waited == Waited::ready;
  };

  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof addr.sun_path) return cannotConnect(path.empty() ? ENOENT : ENAMETOOLONG);
  std::memcpy(addr.sun_path, path.data(), path.size());

  Fd sock(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (sock.get() < 0) return cannotConnect(errno);

  // A full listen backlog answers EAGAIN at once on a non-blocking Unix socket: try again until the deadline.
  for (;;) {
    if (::connect(sock.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) break;
    int err = errno;
    if (err == EAGAIN) {
      if (msLeft(deadline) == 0) return timedOut();
      if (waitFor(-1, 0, std::min(deadline, Clock::now() + std::chrono::milliseconds(10)), cancelFd) ==
          Waited::cancelled)
        return cancelled();
      continue;
    }
    if (err == EINPROGRESS || err == EINTR) {
      if (!wait(sock.get(), POLLOUT)) return result;
      socklen_t len = sizeof err;
      if (::getsockopt(sock.get(), SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
      if (err == 0) break;
    }
    return cannotConnect(err);
  }

  // Send the line. A peer that stops reading and closes may still have replied (a refusal), so a broken
  // pipe ends the sending, not the exchange.
  const std::string request = line + "\n";
  size_t sent = 0;
  while (sent < request.size()) {
    ssize_t n = ::send(sock.get(), request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      if (!wait(sock.get(), POLLOUT)) return result;
      continue;
    }
    if (n < 0 && (errno == EPIPE || errno == ECONNRESET)) break;
    return fail(QBSendStatus::failed, "cannot send to " + path + ": " + std::strerror(errno));
  }
  result.sent = sent == request.size();

  std::string& reply = result.reply;
  char chunk[16384];
  for (;;) {
    ssize_t n = ::recv(sock.get(), chunk, sizeof chunk, 0);
    if (n > 0) {
      reply.append(chunk, static_cast<size_t>(n));
      continue;
    }
    if (n == 0) break;
    if (errno == EINTR) continue;
    if (errno == EAGAIN) {
      if (!wait(sock.get(), POLLIN)) return result;
      continue;
    }
    // A reset after a complete reply still counts as the reply.
    if (!reply.empty() && reply.back() == '\n') break;
    return fail(QBSendStatus::failed, "lost the connection to " + path + ": " + std::strerror(errno));
  }
  if (reply.empty()) return fail(QBSendStatus::failed, path + " closed the connection without a reply");
  if (reply.back() == '\n') reply.pop_back();
  result.status = QBSendStatus::replied;
  return result;
}
