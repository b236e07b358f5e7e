#include "http/bounded_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// A pool of fixed threads with a bounded queue: a flood of connections waits in the listen backlog
// instead of growing a list here.
class BoundedPool : public httplib::TaskQueue {
 public:
  BoundedPool(size_t threads, size_t queued) : max_(queued) {
    for (size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { work(); });
  }
  ~BoundedPool() override = default;

  void enqueue(std::function<void()> fn) override {
    std::unique_lock lock(mutex_);
    notFull_.wait(lock, [&] { return jobs_.size() < max_ || shutdown_; });
    jobs_.push_back(std::move(fn));
    notEmpty_.notify_one();
  }

  void shutdown() override {
    {
      std::lock_guard lock(mutex_);
      shutdown_ = true;
    }
    notEmpty_.notify_all();
    notFull_.notify_all();
    for (auto& t : threads_) t.join();
  }

 private:
  void work() {
    for (;;) {
      std::function<void()> fn;
      {
        std::unique_lock lock(mutex_);
        notEmpty_.wait(lock, [&] { return !jobs_.empty() || shutdown_; });
        if (jobs_.empty()) return;
        fn = std::move(jobs_.front());
        jobs_.pop_front();
        notFull_.notify_one();
      }
      fn();
    }
  }

  const size_t max_;
  std::vector<std::thread> threads_;
  std::deque<std::function<void()>> jobs_;
  bool shutdown_ = false;
  std::mutex mutex_;
  std::condition_variable notEmpty_, notFull_;
};

// A connection's socket read through a buffer, with a budget of bytes and of time for each request: a
// request's line, headers and body together stay within both, however many headers it has and however
// slowly they come. What is written is held until the reply is whole (or the next read, or 64 KiB), so
// that a small reply's head and body leave together rather than in a segment each.
class BudgetStream : public httplib::Stream {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr size_t kHeldMax = 64 * 1024;

  BudgetStream(int fd, int readMs, int writeMs) : fd_(fd), readMs_(readMs), writeMs_(writeMs) {
    address(::getpeername, remoteIp_, remotePort_);
    address(::getsockname, localIp_, localPort_);
  }

  bool spent() const { return left_ == 0; }
  void allow(size_t bytes, Clock::duration time) {
    left_ = bytes;
    deadline_ = Clock::now() + time;
  }
  bool buffered() const { return at_ < size_; }

  bool is_readable() const override { return buffered() || ready(POLLIN, readWait()); }
  bool is_writable() const override { return held_.size() < kHeldMax || ready(POLLOUT, writeMs_); }

  ssize_t read(char* out, size_t n) override {
    if (left_ == 0) return -1;
    if (!buffered()) {
      if (!flush()) return -1;  // a reply the peer waits for before it sends more (100 Continue)
      // What has come is taken at once; otherwise it is waited for within the request's time.
      ssize_t got;
      for (;;) {
        got = ::recv(fd_, buffer_, sizeof buffer_, MSG_DONTWAIT);
        if (got >= 0) break;
        if (errno == EINTR) continue;
        if ((errno != EAGAIN && errno != EWOULDBLOCK) || !ready(POLLIN, readWait())) return -1;
      }
      if (got == 0) return 0;
      at_ = 0;
      size_ = static_cast<size_t>(got);
    }
    size_t take = std::min({n, size_ - at_, left_});
    std::memcpy(out, buffer_ + at_, take);
    at_ += take;
    left_ -= take;
    return static_cast<ssize_t>(take);
  }

  // Bytes that would hold more than kHeldMax go out at once, after what is held, without a copy.
  ssize_t write(const char* data, size_t n) override {
    if (held_.size() + n <= kHeldMax) {
      held_.append(data, n);
      return static_cast<ssize_t>(n);
    }
    if (!flush() || !sendAll(data, n)) return -1;
    return static_cast<ssize_t>(n);
  }

  // Sends what is held; false when the peer did not take it within the write time.
  bool flush() {
    bool whole = sendAll(held_.data(), held_.size());
    held_.clear();
    return whole;
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    ip = remoteIp_;
    port = remotePort_;
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    ip = localIp_;
    port = localPort_;
  }
  socket_t socket() const override { return fd_; }

 private:
  int readWait() const {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, readMs_));
  }

  bool sendAll(const char* data, size_t n) {
    size_t at = 0;
    while (at < n) {
      ssize_t sent = ::send(fd_, data + at, n - at, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (sent > 0) {
        at += static_cast<size_t>(sent);
      } else if (sent < 0 && errno == EINTR) {
        continue;
      } else if (!(sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) || !ready(POLLOUT, writeMs_)) {
        return false;
      }
    }
    return true;
  }

  bool ready(short events, int ms) const {
    pollfd p{fd_, events, 0};
    int n;
    do {
      n = ::poll(&p, 1, ms);
    } while (n < 0 && errno == EINTR);
    return n > 0 && (p.revents & (events | POLLHUP | POLLERR));
  }

  void address(int (*get)(int, sockaddr*, socklen_t*), std::string& ip, int& port) const {
    sockaddr_storage a{};
    socklen_t len = sizeof a;
    ip.clear();
    port = 0;
    if (get(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) return;
    char text[INET6_ADDRSTRLEN] = "";
    if (a.ss_family == AF_INET) {
      auto* v4 = reinterpret_cast<sockaddr_in*>(&a);
      inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
      port = ntohs(v4->sin_port);
    } else if (a.ss_family == AF_INET6) {
      auto* v6 = reinterpret_cast<sockaddr_in6*>(&a);
      inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
      port = ntohs(v6->sin6_port);
    }
    ip = text;
  }

  const int fd_, readMs_, writeMs_;
  std::string remoteIp_, localIp_;
  int remotePort_ = 0, localPort_ = 0;
  std::string held_;
  char buffer_[16384];
  size_t at_ = 0, size_ = 0, left_ = 0;
  Clock::time_point deadline_ = Clock::now();
};

// Set by an error handler on the connection's thread when the library itself refused a request.
thread_local bool tUnreadable = false;

// Whether a request's first bytes came within the idle time while the server runs.
template <class Running>
bool nextRequest(const BudgetStream& stream, int sock, Running running) {
  if (stream.buffered()) return true;
  for (int waited = 0; waited < QBBoundedServer::kIdleMs && running(); waited += 100) {
    pollfd p{sock, POLLIN, 0};
    int n = ::poll(&p, 1, 100);
    if (n > 0) return true;
    if (n < 0 && errno != EINTR) return false;
  }
  return false;
}

}  // namespace

QBBoundedServer::QBBoundedServer(size_t maxBody, size_t threads, size_t queued) : maxBody_(maxBody), requestBudget_(maxBody + 1024 * 1024) {
  new_task_queue = [threads, queued] { return new BoundedPool(threads, queued); };
  set_payload_max_length(maxBody);
  set_tcp_nodelay(true);
}

void QBBoundedServer::closeAfterReply() { tUnreadable = true; }

bool QBBoundedServer::declaresTooLong(const httplib::Request& req) const {
  if (!req.has_header("Content-Length")) return false;
  const std::string text = req.get_header_value("Content-Length");
  size_t length = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), length);
  // A length that is no number or does not fit is the library's to refuse.
  return error == std::errc() && end == text.data() + text.size() && length > maxBody_;
}

// Keep-alive as the library does it: the next request within the idle time, until the count is used, a
// request could not be read or the server stops.
bool QBBoundedServer::process_and_close_socket(socket_t sock) {
  bool ok = false;
  int on = 1;
  ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);  // replies are small and awaited
  {
    BudgetStream stream(sock, kReadMs, kWriteMs);
    for (size_t left = kRequestsPerConnection; left > 0; --left) {
      if (!nextRequest(stream, sock, [this] { return svr_sock_ != INVALID_SOCKET; })) break;
      stream.allow(requestBudget_, kRequestTime);
      bool closed = false;
      tUnreadable = false;
      ok = process_request(stream, left == 1, closed, nullptr);
      if (!stream.flush()) ok = false;
      if (!ok || closed || tUnreadable || stream.spent()) break;
    }
  }
  // After a refusal the client may still be sending what it declared: closing now would answer its
  // bytes with a reset that can destroy the refusal before it is read. Its end is shut first and what
  // still comes is read away, for a short time and a bounded number of bytes.
  if (tUnreadable) {
    ::shutdown(sock, SHUT_WR);
    const auto until = std::chrono::steady_clock::now() + kLinger;
    size_t left = requestBudget_;
    char sink[16384];
    for (;;) {
      auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
      pollfd p{sock, POLLIN, 0};
      if (ms <= 0 || left == 0 || ::poll(&p, 1, static_cast<int>(ms)) <= 0) break;
      ssize_t got = ::recv(sock, sink, std::min(sizeof sink, left), 0);
      if (got <= 0) break;
      left -= static_cast<size_t>(got);
    }
  }
  ::shutdown(sock, SHUT_RDWR);
  ::close(sock);
  return ok;
}
