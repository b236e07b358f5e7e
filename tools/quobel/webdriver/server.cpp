#include "webdriver/server.h"

#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <iostream>
#include <mutex>
#include <thread>
#include <vector>

#include "webdriver/endpoint.h"

namespace {

using J = nlohmann::json;

constexpr size_t kMaxBody = 8 * 1024 * 1024;
// Every session may hold a connection with a command in progress, and a few more wait their turn.
constexpr size_t kThreads = 2 * QBWDSessions::kMaxSessions + 8;
constexpr size_t kQueued = 256;  // connections accepted but not yet served; past that accepting waits
constexpr const char* kOldBase = "/wd/hub";

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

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

// Set by the error handler on the connection's thread when the library itself refused a request (one it
// could not read): what follows on that connection cannot be told apart from the rest of it.
thread_local bool tUnreadable = false;

// The library's server with each connection read through a BudgetStream; keep-alive as the library
// does it: the next request within the idle time, until the count is used, a request could not be read
// or the server stops.
class BoundedServer : public httplib::Server {
 public:
  static constexpr size_t kRequestBudget = kMaxBody + 1024 * 1024;
  static constexpr int kReadMs = 30000, kWriteMs = 30000, kIdleMs = 10000;
  static constexpr std::chrono::seconds kRequestTime{60};
  static constexpr size_t kRequestsPerConnection = 100000;

 private:
  bool process_and_close_socket(socket_t sock) override {
    bool ok = false;
    int on = 1;
    ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);  // replies are small and awaited
    {
      BudgetStream stream(sock, kReadMs, kWriteMs);
      for (size_t left = kRequestsPerConnection; left > 0; --left) {
        if (!nextRequest(stream, sock)) break;
        stream.allow(kRequestBudget, kRequestTime);
        bool closed = false;
        tUnreadable = false;
        ok = process_request(stream, left == 1, closed, nullptr);
        if (!stream.flush()) ok = false;
        if (!ok || closed || tUnreadable || stream.spent()) break;
      }
    }
    ::shutdown(sock, SHUT_RDWR);
    ::close(sock);
    return ok;
  }

  // Whether a request's first bytes came within the idle time while the server runs.
  bool nextRequest(const BudgetStream& stream, int sock) {
    if (stream.buffered()) return true;
    for (int waited = 0; waited < kIdleMs && svr_sock_ != INVALID_SOCKET; waited += 100) {
      pollfd p{sock, POLLIN, 0};
      int n = ::poll(&p, 1, 100);
      if (n > 0) return true;
      if (n < 0 && errno != EINTR) return false;
    }
    return false;
  }
};

// "[::1]:4723" → "::1", "localhost:4723" → "localhost".
std::string hostPart(const std::string& header) {
  if (!header.empty() && header[0] == '[') {
    size_t close = header.find(']');
    return close == std::string::npos ? header : header.substr(1, close - 1);
  }
  size_t colon = header.find(':');
  return colon == std::string::npos ? header : header.substr(0, colon);
}

std::string normalBase(std::string base) {
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  return base == "/" ? "" : base;
}

// The path below base, or none when the path is not under it.
std::optional<std::string> below(const std::string& path, const std::string& base) {
  if (base.empty()) return path;
  if (path == base) return std::string("/");
  if (path.size() > base.size() && path.compare(0, base.size(), base) == 0 && path[base.size()] == '/')
    return path.substr(base.size());
  return std::nullopt;
}

void write(httplib::Response& res, const QBWDReply& reply) {
  res.status = reply.status;
  res.set_header("Cache-Control", "no-cache");
  res.set_content(reply.body.dump(-1, ' ', false, J::error_handler_t::replace), "application/json; charset=utf-8");
}

QBWDReply errorReply(const QBWDError& error) { return {QBWDStatusOf(error.code), QBWDErrorBody(error)}; }

sigset_t stopSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&set, sig);
  return set;
}

std::string urlOf(const std::string& host, int port, const std::string& base) {
  std::string h = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  return "http://" + h + ":" + std::to_string(port) + (base.empty() ? "/" : base);
}

}  // namespace

bool QBWDLoopbackHost(const std::string& host) {
  std::string h = lower(host);
  if (!h.empty() && h.back() == '.') h.pop_back();
  if (h == "localhost" || h.ends_with(".localhost")) return true;
  in_addr v4{};
  if (inet_pton(AF_INET, h.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (inet_pton(AF_INET6, h.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
  return false;
}

std::optional<std::string> QBWDCheckOptions(const QBWDServerOptions& o) {
  in_addr v4{};
  in6_addr v6{};
  bool address = inet_pton(AF_INET, o.host.c_str(), &v4) == 1 || inet_pton(AF_INET6, o.host.c_str(), &v6) == 1;
  if (!address && lower(o.host) != "localhost")
    return "--host takes an IP address or localhost, not '" + o.host + "'";
  if (!QBWDLoopbackHost(o.host) && !o.allowRemote)
    return o.host + " is not a loopback address: whoever reaches it could start programs and drive the app; "
                    "pass --allow-remote as well to serve there anyway";
  if (o.port < 0 || o.port > 65535) return "--port takes 0 to 65535, not " + std::to_string(o.port);
  if (o.basePath.empty() || o.basePath[0] != '/' || o.basePath.find_first_of("?# ") != std::string::npos)
    return "--base-path must begin with '/', without '?', '#' or blanks, not '" + o.basePath + "'";
  return std::nullopt;
}

std::optional<std::string> QBWDRefusedRequest(const std::string& host, const std::string& origin,
                                              const std::string& fetchSite, bool loopbackOnly) {
  if (loopbackOnly && !QBWDLoopbackHost(hostPart(host)))
    return "the request is addressed to '" + host.substr(0, 100) +
           "', and this endpoint answers only requests to a loopback name (127.0.0.1, localhost, [::1])";
  if (!origin.empty() && lower(origin) != "http://" + lower(host))
    return "the request comes from the web page '" + origin.substr(0, 100) +
           "', and no web page may drive the app";
  if (!fetchSite.empty() && fetchSite != "same-origin" && fetchSite != "none")
    return "the request was sent by a web page of another site, and no web page may drive the app";
  return std::nullopt;
}

int QBWDServe(const QBWDServerOptions& options) {
  if (auto why = QBWDCheckOptions(options)) {
    std::cerr << "quobel webdriver: " << *why << "\n";
    return 2;
  }
  // Every thread started from here on leaves the stop signals to the sigwait below.
  sigset_t signals = stopSignals();
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  ::signal(SIGPIPE, SIG_IGN);

  const std::string base = normalBase(options.basePath);
  const bool loopbackOnly = QBWDLoopbackHost(options.host);
  QBWDEndpoint endpoint;
  BoundedServer server;
  server.new_task_queue = [] { return new BoundedPool(kThreads, kQueued); };
  server.set_payload_max_length(kMaxBody);
  server.set_tcp_nodelay(true);
  server.set_pre_routing_handler([&](const httplib::Request& req, httplib::Response& res) {
    auto refused = QBWDRefusedRequest(req.get_header_value("Host"), req.get_header_value("Origin"),
                                      req.get_header_value("Sec-Fetch-Site"), loopbackOnly);
    if (!refused) return httplib::Server::HandlerResponse::Unhandled;
    write(res, errorReply(QBWDInvalidArgument(*refused)));
    return httplib::Server::HandlerResponse::Handled;
  });
  auto handle = [&](const httplib::Request& req, httplib::Response& res) {
    std::optional<std::string> path = below(req.path, kOldBase);
    if (!path || base == kOldBase) path = below(req.path, base);
    if (!path) {
      write(res, errorReply({"unknown command", "'" + req.path.substr(0, 200) + "' is not under the base path " +
                                                    (base.empty() ? "/" : base) + " (nor " + kOldBase + ")"}));
      return;
    }
    write(res, endpoint.handle(req.method, *path, req.body));
  };
  const httplib::Server::Handler handler = handle;
  server.Get(".*", handler);
  server.Post(".*", handler);
  server.Delete(".*", handler);
  server.Put(".*", handler);
  server.Patch(".*", handler);
  server.Options(".*", handler);
  server.set_error_handler(httplib::Server::HandlerWithResponse([](const httplib::Request&, httplib::Response& res) {
    if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
    tUnreadable = true;
    res.set_header("Connection", "close");
    QBWDError error = res.status == 413 ? QBWDInvalidArgument("the body is longer than " +
                                                              std::to_string(kMaxBody / (1024 * 1024)) + " MiB")
                      : res.status == 414 ? QBWDInvalidArgument("the request's path is too long")
                      : res.status < 500  ? QBWDInvalidArgument("the request is malformed (HTTP " +
                                                                std::to_string(res.status) + ")")
                                          : QBWDUnknownError("the request failed (HTTP " + std::to_string(res.status) + ")");
    write(res, errorReply(error));
    return httplib::Server::HandlerResponse::Handled;
  }));
  server.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
    write(res, errorReply(QBWDUnknownError("the endpoint failed while answering")));
  });

  int port = options.port;
  if (port == 0) port = server.bind_to_any_port(options.host);
  else if (!server.bind_to_port(options.host, port)) port = -1;
  if (port <= 0) {
    std::cerr << "quobel webdriver: cannot listen on " << urlOf(options.host, options.port, base) << "\n";
    return 2;
  }

  std::mutex idleLock;
  std::condition_variable idleWake;
  bool stopping = false;
  std::thread idle([&] {
    std::unique_lock lock(idleLock);
    while (!idleWake.wait_for(lock, std::chrono::seconds(1), [&] { return stopping; })) {
      lock.unlock();
      endpoint.endIdleSessions();
      lock.lock();
    }
  });
  std::thread serving([&] { server.listen_after_bind(); });
  std::cout << "listening " << urlOf(options.host, port, base) << std::endl;

  int sig = 0;
  sigwait(&signals, &sig);
  // The apps end first, so that commands still running on them answer at once.
  endpoint.endAll();
  server.stop();
  serving.join();
  {
    std::lock_guard lock(idleLock);
    stopping = true;
  }
  idleWake.notify_all();
  idle.join();
  return 0;
}

void QBWDHelp(std::ostream& out) {
  out << "usage: quobel webdriver [--host ADDRESS] [--port N] [--base-path PATH] [--allow-remote]\n"
         "\n"
         "Serves the W3C WebDriver protocol over HTTP/1.1 until SIGINT, SIGTERM or SIGHUP, then ends the apps\n"
         "its sessions started. Each session drives one app: \"appium:app\" (the absolute path of the app's\n"
         "executable) starts it with the agent, a socket and a home of the session's own, with\n"
         "\"appium:processArguments\" {\"args\": [...], \"env\": {...}}; \"quobel:socket\" attaches to an app\n"
         "launched already with quobel launch. Several sessions run at once, each with its own app.\n"
         "\n"
         "Point a client at http://127.0.0.1:4723 (the base path; /wd/hub is taken too) with the\n"
         "capabilities {\"platformName\": \"iOS\", \"appium:app\": \"/path/to/app\"}. Once it listens, the\n"
         "server prints \"listening URL\" on standard output.\n"
         "\n"
         "options:\n"
         "  --host ADDRESS   the address to listen on (default 127.0.0.1); one that is not a loopback address\n"
         "                   is refused without --allow-remote\n"
         "  --port N         the port (default 4723; 0: any free port, printed)\n"
         "  --base-path PATH the commands' prefix (default /)\n"
         "  --allow-remote   serve on a --host that other machines reach: whoever reaches it can start\n"
         "                   programs and drive the app\n"
         "  -h, --help       print this help and exit\n"
         "\n"
         "A server on the loopback interface answers only requests addressed to a loopback name, and no\n"
         "server answers a request that a web page sent.\n"
         "\n"
         "exit status:\n"
         "  0  a signal ended the server\n"
         "  2  it could not listen, or a usage error\n";
}
