// The bare floor of a round trip: a Unix-socket server that accepts and
// answers each connection inline, with fixed reply bytes. No thread pool, no
// parse, no dispatch: what any one-command-per-connection protocol pays on
// this machine. Served on a thread of this process, or by a child process of
// its own so that the trip crosses processes as a driver's trip to the app does.
#pragma once

#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace qbbench {

// A listening Unix socket at path (a file there is replaced); aborts when it
// cannot be made, since no floor means no figure.
inline int listenAt(const std::string& path) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  unlink(path.c_str());
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 32) != 0) std::abort();
  return fd;
}

// Reads each connection to its first newline, sends the reply and closes,
// until the listening socket is shut down. Only system calls on memory made
// before it starts, so a child forked from a threaded program may run it.
inline void serveBareFloor(int fd, const std::string& reply) {
  char buf[16384];
  for (;;) {
    int c = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) return;
    ssize_t n;
    while ((n = read(c, buf, sizeof buf)) > 0)
      if (memchr(buf, '\n', size_t(n))) break;
    (void)!send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
    close(c);
  }
}

// The floor on a thread of this process.
class BareFloor {
 public:
  BareFloor(std::string path, std::string reply)
      : path_(std::move(path)), reply_(std::move(reply)), fd_(listenAt(path_)),
        thread_([this] { serveBareFloor(fd_, reply_); }) {}
  ~BareFloor() {
    shutdown(fd_, SHUT_RDWR);
    thread_.join();
    close(fd_);
    unlink(path_.c_str());
  }
  BareFloor(const BareFloor&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_, reply_;
  int fd_;
  std::thread thread_;
};

// The floor in a child process of its own: listening before the constructor
// returns, killed and reaped with the object, and killed by the kernel when
// this process dies first.
class BareFloorProcess {
 public:
  BareFloorProcess(std::string path, std::string reply) : path_(std::move(path)), reply_(std::move(reply)) {
    int fd = listenAt(path_);
    pid_t parent = getpid();
    pid_ = fork();
    if (pid_ == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (getppid() != parent) _exit(0);  // the parent died before the line above
      serveBareFloor(fd, reply_);
      _exit(0);
    }
    close(fd);
    if (pid_ < 0) std::abort();
  }
  ~BareFloorProcess() {
    kill(pid_, SIGKILL);
    int status;
    waitpid(pid_, &status, 0);
    unlink(path_.c_str());
  }
  BareFloorProcess(const BareFloorProcess&) = delete;
  const std::string& path() const { return path_; }
  pid_t pid() const { return pid_; }

 private:
  std::string path_, reply_;
  pid_t pid_;
};

}  // namespace qbbench
