#include "core/server.h"

#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unicode/utf8.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/bridge.h"
#include "core/client.h"
#include "core/dispatcher.h"
#include "core/env.h"
#include "core/hooks.h"
#include "core/json.h"
#include "core/reply.h"
#include "core/text.h"
#include "platform/core_seam.h"
#include "platform/memory_seam.h"

namespace {

// Made on first use: the loop thread may start before this file's static
// objects are constructed.
struct Settings {
  std::mutex lock;
  std::function<int(int)> acceptFn;
  QBServerLimits limits;
};
Settings& gSettings() {
  static auto* settings = new Settings();  // lives for the process
  return *settings;
}

std::atomic<bool> gAcceptReplaced{false};

// A descriptor that is non-blocking, or -1 with errno set.
int acceptOne(int listenFd) {
  if (!gAcceptReplaced.load(std::memory_order_acquire))
    return accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  std::function<int(int)> fn;
  {
    std::lock_guard g(gSettings().lock);
    fn = gSettings().acceptFn;
  }
  int fd = fn ? fn(listenFd) : accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (fd < 0) return fd;
  int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
    int e = errno;
    close(fd);
    errno = e == EAGAIN ? EPROTO : e;  // not taken for "no client waits"
    return -1;
  }
  return fd;
}

bool transientAcceptError(int e) {
  return e == ECONNABORTED || e == EMFILE || e == ENFILE || e == ENOBUFS || e == ENOMEM || e == EPROTO;
}

// The peer's user, or -1 when the socket does not say.
long peerUser(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return -1;
  return long(cred.uid);
}

// A request larger than this leaves enough freed memory behind to be worth
// giving back once its connection is done.
constexpr size_t kLargeRequest = 1 << 20;
// A request this short is never refused for the bytes others hold.
constexpr size_t kSmallRequest = 64 << 10;
constexpr size_t kBufferMax = QB_REQUEST_MAX + QB_READ_CHUNK;
constexpr double kAcceptPauseMs = 50;
constexpr double kTrimAgainMs = 250;
constexpr double kTickMs = 100;  // how often deadlines are looked at
constexpr int kReadsPerWake = 4;
constexpr int kAcceptsPerWake = 64;
// A request this short is matched on the loop thread to see where it runs.
constexpr size_t kPlaceBytes = 4096;
// How long a request posted to the main thread waits there before a worker
// takes it instead (and waits for the main thread within what is left of the
// time limit).
constexpr double kMainFirstMs = 100;

// The bytes of one request. A short one is a string (most commands are a
// word); past one chunk they move to pages of their own: growing moves pages
// instead of copying bytes, and freeing gives them back at once.
class RequestBuffer {
 public:
  RequestBuffer() = default;
  RequestBuffer(RequestBuffer&& o) noexcept
      : small_(std::move(o.small_)),
        data_(std::exchange(o.data_, nullptr)),
        size_(std::exchange(o.size_, 0)),
        cap_(std::exchange(o.cap_, 0)) {
    o.small_.clear();
  }
  RequestBuffer& operator=(RequestBuffer&&) = delete;
  RequestBuffer(const RequestBuffer&) = delete;
  ~RequestBuffer() { release(); }

  // False when there is no memory for the bytes.
  bool append(const char* bytes, size_t n) {
    if (!data_ && small_.size() + n <= QB_READ_CHUNK) {
      small_.append(bytes, n);
      return true;
    }
    if (!reserve(n)) return false;
    std::memcpy(data_ + size_, bytes, n);
    size_ += n;
    return true;
  }
  size_t size() const { return data_ ? size_ : small_.size(); }
  std::string_view view() const { return data_ ? std::string_view(data_, size_) : std::string_view(small_); }
  void release() {
    if (data_) munmap(data_, cap_);
    data_ = nullptr;
    size_ = cap_ = 0;
    std::string().swap(small_);
  }

 private:
  // Room for n more bytes in pages.
  bool reserve(size_t n) {
    size_t size = this->size();
    if (data_ && cap_ - size >= n) return true;
    size_t want = std::min(std::max(cap_ * 2, size + n), std::max(kBufferMax, size + n));
    size_t page = size_t(sysconf(_SC_PAGESIZE));
    want = (want + page - 1) / page * page;
    void* p = data_ ? mremap(data_, cap_, want, MREMAP_MAYMOVE)
                    : mmap(nullptr, want, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return false;
    if (!data_) {
      std::memcpy(p, small_.data(), small_.size());
      size_ = small_.size();
      std::string().swap(small_);
    }
    data_ = static_cast<char*>(p);
    cap_ = want;
    return true;
  }

  std::string small_;
  char* data_ = nullptr;
  size_t size_ = 0;
  size_t cap_ = 0;
};

bool isNewlineCodePoint(UChar32 c) { return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029; }

std::string serialise(const std::optional<QBJson>& reply) {
  if (!reply) return QB_FALLBACK_REPLY;
  try {
    return reply->dump();
  } catch (const std::exception&) {
    return QB_FALLBACK_REPLY;
  }
}

// A refusal made by the server itself, before any command runs.
std::string refusalLine(const std::string& error) {
  QBJson reply = QBReply(false, error);
  reply["ms"] = 0.0;
  return serialise(reply) + "\n";
}

std::string secondsText(double ms) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", ms / 1000);
  return text;
}

// A command's reply as it goes out: with the milliseconds since start unless
// it has its own, and its newline.
std::string lineOf(std::optional<QBJson> reply, double start) {
  if (reply && reply->is_object() && !reply->contains("ms")) (*reply)["ms"] = QBRound(QBUptimeMs() - start, 2);
  std::string line = serialise(reply);
  line.push_back('\n');  // in place: a large reply is not copied for its newline
  return line;
}

// The reply for an exception out of a command: one the app raised ends the
// app as it would have without the agent, one of the agent's own is told.
QBJson exceptionReply(std::exception_ptr e) {
  if (QBAppRaised(e)) QBDieOfUncaught(e);
  QBExceptionText t = QBDescribeException(e);
  return QBReply(false, "exception " + t.name + ": " + t.reason);
}

std::optional<QBJson> guarded(const std::function<std::optional<QBJson>()>& run) {
  try {
    return run();
  } catch (...) {
    return exceptionReply(std::current_exception());
  }
}

// Runs the request and gives its reply line. The request's pages are given
// back as soon as its text is taken from them.
std::string runRequest(RequestBuffer& in, bool overLong, bool onMainThread) {
  double start = QBUptimeMs();
  if (overLong) {
    in.release();
    // A cut request could run as a different command (a shorter text to type),
    // so nothing of it runs.
    return lineOf(QBReply(false, "request too long: more than 8388608 bytes arrived without a newline; nothing was "
                                 "run; send one command per line of at most 8 MiB"),
                  start);
  }
  std::string text = QBRequestText(in.view());
  in.release();
  if (onMainThread) {
    std::optional<QBJson> reply;
    try {
      reply = QBDispatchOnMain(std::move(text));
    } catch (...) {
      reply = exceptionReply(std::current_exception());
    }
    return lineOf(std::move(reply), start);
  }
  return lineOf(guarded([&] { return QBDispatch(std::move(text)); }), start);
}

// What one read makes of the request it joins: complete at the first read
// that holds a newline, cut when it grows past the bound without one.
enum class Framed { more, complete, overLong, noMemory };

Framed frameRead(RequestBuffer& in, const char* bytes, size_t n) {
  if (!in.append(bytes, n)) return Framed::noMemory;
  if (memchr(bytes, '\n', n) != nullptr) return Framed::complete;
  if (in.size() > QB_REQUEST_MAX) return Framed::overLong;
  return Framed::more;
}

const char* const kNoMemory = "the agent has no memory for this request; nothing was run";

// Where a complete request runs: a short one where its command may run,
// anything else on a worker.
QBRunOn placeOf(const RequestBuffer& in, bool overLong) {
  if (overLong || in.size() > kPlaceBytes) return QBRunOn::worker;
  return QBRunPlace(QBRequestText(in.view()));
}

// Sends what the socket takes now; the number of bytes sent, or none when
// the peer is gone.
std::optional<size_t> sendSome(int fd, const std::string& bytes, size_t from) {
  size_t at = from;
  while (at < bytes.size()) {
    ssize_t n = send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      at += size_t(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    return std::nullopt;
  }
  return at - from;
}

enum class Phase {
  reading,   // the loop reads the request
  running,   // a worker has it; the loop leaves the socket alone
  replying,  // the loop sends the rest of the reply
  draining,  // the reply is out; the loop discards input until the client ends
};

// A complete request on its way to the thread that runs it. One posted to
// the main thread is taken once: by the main thread, or by a worker when the
// main thread did not come to it in time.
struct Request {
  Request(RequestBuffer&& b, bool cut, int socket) : in(std::move(b)), overLong(cut), fd(socket) {}
  RequestBuffer in;
  const bool overLong;
  const int fd;
  std::atomic<bool> taken{false};
  std::atomic<bool> gone{false};  // the client closed its connection while it ran
  double postedMs = 0;  // when it was posted to the main thread; 0: it was not
};

struct Conn {
  int fd = -1;
  Phase phase = Phase::reading;
  uint64_t order = 0;    // accepted after every connection of a lower order
  double requestBy = 0;  // the whole request by then
  bool watched = false;  // registered with epoll
  RequestBuffer in;
  std::string out;
  size_t sent = 0;
  size_t drained = 0;
  double deadline = 0;
  std::shared_ptr<Request> onMain;  // posted to the main thread, which may not have taken it
  std::shared_ptr<Request> request;  // while running: told when the client hangs up
};

// What the thread that ran a request hands back: the reply and how much of it
// already went out; a reply that went out whole was ended there too.
struct Finished {
  int fd;
  std::string reply;
  size_t sent;
  bool peerGone;
  bool large;
  bool ended;
};

class Server {
 public:
  Server(int listenFd, int epollFd, int wakeFd, QBServerLimits limits)
      : listen_(listenFd), ep_(epollFd), wake_(wakeFd), limits_(limits) {}

  bool watchInitial() { return add(listen_, EPOLLIN) && add(wake_, EPOLLIN); }

  void run() {
    epoll_event events[64];
    for (;;) {
      int n = epoll_wait(ep_, events, 64, timeoutMs());
      if (n < 0 && errno != EINTR) {
        QBHook("socket_loop_failed");
        return;
      }
      now_ = QBUptimeMs();
      for (int i = 0; i < n; ++i) {
        int fd = events[i].data.fd;
        if (fd == listen_) {
          acceptSome();
        } else if (fd == wake_) {
          takeFinished();
        } else if (auto it = conns_.find(fd); it != conns_.end()) {
          step(*it->second, events[i].events);
        }
      }
      if (now_ >= nextTick_) {
        nextTick_ = now_ + kTickMs;
        tick();
      }
    }
  }

  // From the thread that ran the request.
  void finished(Finished f) {
    {
      std::lock_guard g(lock_);
      done_.push_back(std::move(f));
    }
    uint64_t one = 1;
    (void)!write(wake_, &one, sizeof one);
  }

 private:
  int timeoutMs() const {
    bool timed = conns_.size() > running_ || onMain_ > 0 || acceptResumeAt_ > 0 || trimDue_ || trimAgainAt_ > 0;
    return timed ? int(kTickMs) : -1;
  }

  bool add(int fd, uint32_t events) {
    epoll_event ev{};
    ev.events = events;
    ev.data.fd = fd;
    return epoll_ctl(ep_, EPOLL_CTL_ADD, fd, &ev) == 0;
  }

  void watch(Conn& c, uint32_t events) {
    epoll_event ev{};
    ev.events = events;
    ev.data.fd = c.fd;
    if (epoll_ctl(ep_, c.watched ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, c.fd, &ev) == 0) {
      c.watched = true;
    } else {
      closeConn(c.fd);  // cannot be watched, so it could never end
    }
  }

  // While its request runs, the socket is watched for a hang-up only (epoll
  // reports it whatever the mask): a half-closed client still gets its reply.
  // Not watched, the request simply runs to its end.
  void watchHangUp(Conn& c) {
    epoll_event ev{};
    ev.events = 0;
    ev.data.fd = c.fd;
    if (epoll_ctl(ep_, c.watched ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, c.fd, &ev) == 0)
      c.watched = true;
    else
      unwatch(c);
  }

  void unwatch(Conn& c) {
    if (c.watched) epoll_ctl(ep_, EPOLL_CTL_DEL, c.fd, nullptr);
    c.watched = false;
  }

  void closeConn(int fd) {
    auto it = conns_.find(fd);
    if (it == conns_.end()) return;
    unwatch(*it->second);
    if (it->second->phase == Phase::reading) dropRequest(*it->second);
    if (it->second->phase == Phase::running) --running_;
    dropOnMain(*it->second);
    // A large reply is freed only here, after the trim its request asked for.
    if (it->second->out.capacity() > kLargeRequest) trimDue_ = true;
    conns_.erase(it);
    close(fd);
  }

  // What an unfinished request held is given back, and no longer counted.
  void dropRequest(Conn& c) {
    held_ -= c.in.size();
    c.in.release();
  }

  // A full table makes room for a new client by ending the oldest request
  // that is still arriving (a slow or idle client); false when every place
  // holds a request that runs or a reply on its way.
  bool makeRoom() {
    Conn* oldest = nullptr;
    for (auto& [fd, c] : conns_)
      if (c->phase == Phase::reading && (!oldest || c->order < oldest->order)) oldest = c.get();
    if (!oldest) return false;
    QBHook("socket_oldest_closed");
    int fd = oldest->fd;
    std::string line = refusalLine("closed to make room: " + std::to_string(limits_.connections) +
                                   " connections were open and this one had sent no complete request; nothing was run; "
                                   "send one command line ending with a newline");
    (void)sendSome(fd, line, 0);
    shutdown(fd, SHUT_WR);
    discardArrived(fd);
    closeConn(fd);
    return true;
  }

  // What already arrived is read, so that closing does not reset the client
  // before it has read its refusal.
  void discardArrived(int fd) {
    for (int i = 0; i < 16 && read(fd, discard_, sizeof discard_) > 0; ++i) {
    }
  }

  void acceptSome() {
    for (int i = 0; i < kAcceptsPerWake; ++i) {
      int fd = acceptOne(listen_);
      if (fd < 0) {
        int e = errno;
        if (e == EAGAIN || e == EWOULDBLOCK) return;
        if (e == EINTR) continue;
        epoll_ctl(ep_, EPOLL_CTL_DEL, listen_, nullptr);
        if (transientAcceptError(e)) {
          // Out of descriptors or memory, or a peer gave up: accept again a
          // little later rather than leave the app without a server.
          acceptResumeAt_ = now_ + kAcceptPauseMs;
        } else {
          QBHook("socket_accept_stopped");
        }
        return;
      }
      if (conns_.size() >= limits_.connections && !makeRoom()) {
        QBHook("socket_busy_refused");
        refuseNow(fd, "too many connections: " + std::to_string(limits_.connections) +
                          " are open; nothing was run; close idle connections and send the command again");
        continue;
      }
      auto owned = std::make_unique<Conn>();
      Conn& c = *owned;
      c.fd = fd;
      conns_[fd] = std::move(owned);
      long peer = peerUser(fd);
      if (peer != long(euid_)) {
        // Only the app's own user may drive it; the socket file's mode says so too.
        QBHook("socket_peer_refused");
        reply(c, refusalLine("refused: this agent answers only the user " + std::to_string(euid_) +
                             " its app runs as, and the peer runs as user " + std::to_string(peer) +
                             "; nothing was run"),
              0);
        continue;
      }
      c.order = ++accepted_;
      c.requestBy = now_ + limits_.requestMs;
      c.deadline = std::min(now_ + limits_.idleMs, c.requestBy);
      // The client most often wrote its line before it was accepted: read
      // it now rather than after another turn of the loop.
      readRequest(c, 0);
    }
  }

  // Past the bound nothing of the connection is kept: the refusal fits the
  // socket's buffer, what already arrived is read so that closing does not
  // reset the client, and the socket is closed at once.
  void refuseNow(int fd, const std::string& error) {
    std::string line = refusalLine(error);
    (void)sendSome(fd, line, 0);
    shutdown(fd, SHUT_WR);
    discardArrived(fd);
    close(fd);
  }

  void step(Conn& c, uint32_t events) {
    switch (c.phase) {
      case Phase::reading:
        readRequest(c, events);
        break;
      case Phase::replying:
        sendRest(c);
        break;
      case Phase::draining:
        drain(c);
        break;
      case Phase::running:
        if (events & (EPOLLHUP | EPOLLERR)) {
          if (c.request) c.request->gone = true;
          unwatch(c);  // the hang-up stays reported until the socket is closed
        }
        break;
    }
  }

  // Reads what arrived; a connection not yet watched (just accepted) is
  // watched when its request is not complete.
  void readRequest(Conn& c, uint32_t events) {
    for (int i = 0; i < kReadsPerWake; ++i) {
      ssize_t n = read(c.fd, discard_, QB_READ_CHUNK);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
      if (n <= 0) {  // the end of the input, or an error: what arrived is the request
        if (c.in.size() == 0) {
          // Whether the client hung up entirely, epoll says.
          if (!c.watched) break;
          // A client that sent nothing and hung up entirely can read no
          // reply, and the empty request runs nothing.
          if (events & EPOLLHUP) {
            closeConn(c.fd);
            return;
          }
        }
        run(c, false);
        return;
      }
      if (c.in.size() + size_t(n) > kSmallRequest && held_ + size_t(n) > limits_.heldBytes) {
        QBHook("socket_held_refused");
        dropRequest(c);
        reply(c, refusalLine("the agent holds " + std::to_string(held_ >> 20) +
                             " MiB of unfinished requests already; nothing was run; send it again once they are done"),
              0);
        return;
      }
      size_t had = c.in.size();
      Framed framed = frameRead(c.in, discard_, size_t(n));
      if (framed == Framed::noMemory) {
        held_ -= had;
        c.in.release();
        reply(c, refusalLine(kNoMemory), 0);
        return;
      }
      held_ += c.in.size() - had;
      c.deadline = std::min(now_ + limits_.idleMs, c.requestBy);
      if (framed != Framed::more) {
        run(c, framed == Framed::overLong);
        return;
      }
    }
    if (!c.watched) watch(c, EPOLLIN | EPOLLRDHUP);
  }

  // Runs the complete request where its command may run: here, when it is
  // bounded and never waits; otherwise on the main thread or a worker, and
  // the socket stays out of the loop until that thread hands it back.
  void run(Conn& c, bool overLong) {
    QBRunOn place = placeOf(c.in, overLong);
    if (place == QBRunOn::server) {
      held_ -= c.in.size();
      reply(c, runRequest(c.in, false, false), 0);
      return;
    }
    c.phase = Phase::running;
    ++running_;
    held_ -= c.in.size();
    auto request = std::make_shared<Request>(std::move(c.in), overLong, c.fd);
    c.request = request;
    watchHangUp(c);
    if (place == QBRunOn::worker) {
      runOnWorker(std::move(request));
      return;
    }
    request->postedMs = now_;
    c.onMain = request;
    c.deadline = now_ + kMainFirstMs;
    ++onMain_;
    QBPostToMain([this, request] {
      if (!request->taken.exchange(true)) runAndSend(*request, true);
    });
  }

  void runOnWorker(std::shared_ptr<Request> request) {
    QBDispatchUserInitiated([this, request] { runAndSend(*request, false); });
  }

  // On the thread that runs the request.
  void runAndSend(Request& r, bool onMainThread) {
    bool large = r.in.size() > kLargeRequest;
    std::optional<QBMainWaitFrom> waited;
    if (r.postedMs > 0 && !onMainThread) waited.emplace(r.postedMs);
    QBClientWatch client(&r.gone);
    sendReply(r.fd, runRequest(r.in, r.overLong, onMainThread), large);
  }

  // A reply the socket takes whole is ended here, so that the client sees its
  // end without waiting for the loop.
  void sendReply(int fd, std::string line, bool large) {
    auto sent = sendSome(fd, line, 0);
    bool whole = sent && *sent == line.size();
    if (whole) {
      shutdown(fd, SHUT_WR);
      // A large reply is freed before the loop hears of it, and asks for the trim.
      if (line.capacity() > kLargeRequest) large = true;
      std::string().swap(line);
    }
    finished({fd, std::move(line), sent.value_or(0), !sent, large, whole});
  }

  void dropOnMain(Conn& c) {
    if (!c.onMain) return;
    c.onMain.reset();
    --onMain_;
  }

  // A request the main thread has not taken in time goes to a worker, which
  // waits for the main thread within the time limit that is left.
  void passOnFromMain(Conn& c) {
    std::shared_ptr<Request> request = c.onMain;
    dropOnMain(c);
    if (!request->taken.exchange(true)) runOnWorker(std::move(request));
  }

  void takeFinished() {
    uint64_t count;
    (void)!read(wake_, &count, sizeof count);
    std::vector<Finished> done;
    {
      std::lock_guard g(lock_);
      done.swap(done_);
    }
    for (Finished& f : done) {
      auto it = conns_.find(f.fd);
      if (it == conns_.end()) continue;
      Conn& c = *it->second;
      --running_;
      dropOnMain(c);
      c.request.reset();
      c.phase = Phase::replying;  // so that closeConn counts right from here
      if (f.large) trimDue_ = true;
      if (f.peerGone) {
        closeConn(f.fd);
        continue;
      }
      if (f.ended) {
        startDrain(c);
        continue;
      }
      reply(c, std::move(f.reply), f.sent);
    }
  }

  // Sends reply from sent on, then drains.
  void reply(Conn& c, std::string line, size_t sent) {
    c.phase = Phase::replying;
    c.out = std::move(line);
    c.sent = sent;
    c.deadline = now_ + limits_.replyMs;
    sendRest(c);
  }

  void sendRest(Conn& c) {
    auto n = sendSome(c.fd, c.out, c.sent);
    if (!n) {
      closeConn(c.fd);
      return;
    }
    c.sent += *n;
    if (*n > 0) c.deadline = now_ + limits_.replyMs;
    if (c.sent < c.out.size()) {
      watch(c, EPOLLOUT);
      return;
    }
    std::string().swap(c.out);
    // The reply is complete: the client sees its end at once.
    shutdown(c.fd, SHUT_WR);
    startDrain(c);
  }

  // Whatever the client still sends is read and dropped, so that closing
  // never resets it before it has read the reply.
  void startDrain(Conn& c) {
    c.phase = Phase::draining;
    c.drained = 0;
    c.deadline = now_ + limits_.drainMs;
    watch(c, EPOLLIN | EPOLLRDHUP);
  }

  void drain(Conn& c) {
    for (int i = 0; i < 16; ++i) {
      ssize_t n = read(c.fd, discard_, sizeof discard_);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      if (n <= 0 || (c.drained += size_t(n)) > limits_.drainBytes) {
        closeConn(c.fd);
        return;
      }
    }
  }

  void tick() {
    if (acceptResumeAt_ > 0 && now_ >= acceptResumeAt_) {
      acceptResumeAt_ = 0;
      if (add(listen_, EPOLLIN)) acceptSome();
    }
    std::vector<int> expired;
    for (auto& [fd, c] : conns_) {
      if (now_ < c->deadline) continue;
      if (c->phase != Phase::running)
        expired.push_back(fd);
      else if (c->onMain)
        passOnFromMain(*c);
    }
    for (int fd : expired) {
      auto it = conns_.find(fd);
      if (it == conns_.end()) continue;
      Conn& c = *it->second;
      if (c.phase == Phase::reading) {
        QBHook("socket_idle_refused");
        dropRequest(c);
        double limit = now_ >= c.requestBy ? limits_.requestMs : limits_.idleMs;
        reply(c, refusalLine("no complete request arrived within " + secondsText(limit) +
                             " s; nothing was run; send one command line ending with a newline"),
              0);
      } else {
        closeConn(fd);  // a client that does not read its reply, or never ends its input
      }
    }
    // Once the large requests are done, or at least once a second while more
    // keep coming.
    if (trimDue_ && (running_ == 0 || now_ - lastTrim_ >= 1000)) {
      trimDue_ = false;
      lastTrim_ = now_;
      QBGiveBackFreeMemory();
      // What a command handed to the main thread is freed there, possibly
      // after its worker finished: once more a little later.
      trimAgainAt_ = now_ + kTrimAgainMs;
    } else if (trimAgainAt_ > 0 && now_ >= trimAgainAt_) {
      trimAgainAt_ = 0;
      QBGiveBackFreeMemory();
    }
  }

  const int listen_, ep_, wake_;
  const QBServerLimits limits_;
  std::unordered_map<int, std::unique_ptr<Conn>> conns_;
  size_t running_ = 0;
  size_t held_ = 0;  // bytes of the requests still arriving
  uint64_t accepted_ = 0;
  size_t onMain_ = 0;  // requests posted to the main thread that it may not have taken
  const uid_t euid_ = geteuid();
  double now_ = 0;
  double nextTick_ = 0;
  double acceptResumeAt_ = 0;  // 0: accepting (or stopped for good)
  bool trimDue_ = false;
  double lastTrim_ = 0;
  double trimAgainAt_ = 0;  // 0: no second trim due
  char discard_[65536];

  std::mutex lock_;
  std::vector<Finished> done_;  // guarded by lock_
};

}  // namespace

std::string QBRequestText(std::string_view bytes) {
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
  return std::string(bytes.substr(size_t(start), size_t(end - start)));
}

std::string QBServerReplyForTesting(const std::vector<std::string_view>& reads, bool endOfInput) {
  RequestBuffer in;
  std::optional<bool> overLong;  // set when the request is complete
  for (std::string_view bytes : reads) {
    for (size_t at = 0; at < bytes.size() && !overLong.has_value(); at += QB_READ_CHUNK) {
      switch (frameRead(in, bytes.data() + at, std::min(QB_READ_CHUNK, bytes.size() - at))) {
        case Framed::noMemory:
          return refusalLine(kNoMemory);
        case Framed::complete:
          overLong = false;
          break;
        case Framed::overLong:
          overLong = true;
          break;
        case Framed::more:
          break;
      }
    }
    if (overLong.has_value()) break;
  }
  if (!overLong.has_value() && !endOfInput) return "";
  bool cut = overLong.value_or(false);
  return runRequest(in, cut, placeOf(in, cut) == QBRunOn::main);
}

void QBServerSetAcceptForTesting(std::function<int(int)> acceptFn) {
  std::lock_guard g(gSettings().lock);
  gSettings().acceptFn = std::move(acceptFn);
  gAcceptReplaced.store(true, std::memory_order_release);
}

void QBServerSetLimitsForTesting(const QBServerLimits& limits) {
  std::lock_guard g(gSettings().lock);
  gSettings().limits = limits;
}

void QBServerStart() {
  QBHistoryCreate();
  // Requests and what is made of them can be 8 MiB each; such blocks are
  // given back when freed rather than kept by each worker's arena.
  QBKeepLargeBlocksApart(kLargeRequest);
  auto path = QBEnv("QUOBEL_AGENT_SOCKET");
  if (!path) {
    QBHook("socket_missing");
    return;
  }
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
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
  int ep = epoll_create1(EPOLL_CLOEXEC);
  int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  QBServerLimits limits;
  {
    std::lock_guard g(gSettings().lock);
    limits = gSettings().limits;
  }
  auto* server = ep >= 0 && wake >= 0 ? new Server(fd, ep, wake, limits) : nullptr;  // lives for the process
  // Bound but not yet listening, the socket refuses connections; its mode is
  // narrowed to the owner before it starts listening.
  if (!server || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || chmod(path->c_str(), 0600) != 0 ||
      listen(fd, 32) != 0 || !server->watchInitial()) {
    QBHook("socket_unix_failed");
    delete server;
    close(fd);
    if (ep >= 0) close(ep);
    if (wake >= 0) close(wake);
    return;
  }
  QBHook("socket_unix");
  std::thread([server] { server->run(); }).detach();
}
