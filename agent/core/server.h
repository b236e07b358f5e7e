// The command server: one Unix-domain stream socket and one event-loop thread
// that accepts connections and reads their request lines; only a complete
// line goes to a worker of the pool, which dispatches it. The loop then sends
// what is left of the reply, drains what the client still sends, and closes.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

inline constexpr size_t QB_READ_CHUNK = 16384;
inline constexpr size_t QB_REQUEST_MAX = 8388608;
inline constexpr size_t QB_SOCKET_PATH_MAX = 104;  // bytes, including the terminating NUL
inline constexpr const char* QB_FALLBACK_REPLY = "{\"ok\":false,\"error\":\"the reply could not be written as JSON\"}";

// Called once, last, by quobelAgentInit. Every outcome is a hook counter.
void QBServerStart();

// The request text of the raw bytes read: decoded as UTF-8 (invalid: ""),
// newline characters and then carriage returns trimmed from both ends.
std::string QBRequestText(std::string_view bytes);

// What one server holds against its clients. Each bound ends a connection
// with a refusal line (reading) or by closing it (replying, draining).
struct QBServerLimits {
  size_t connections = 1024;    // open at once; past it the oldest unfinished request makes room
  double idleMs = 30000;        // reading a request: no byte for this long
  double requestMs = 10000;     // reading a request: this long since the connection was accepted
  size_t heldBytes = 256 << 20;  // all unfinished requests together; past it a large one is refused
  double replyMs = 30000;       // sending a reply: no progress for this long
  double drainMs = 2000;        // after the reply, input is discarded this long at most
  size_t drainBytes = 64 << 20;  // and this many bytes at most
};

// For the fuzzer: the reply line the server sends a client whose input
// arrives in these reads, each taken in chunks of QB_READ_CHUNK as the
// server reads a socket: framed, dispatched and serialised as the server
// does, but run on the calling thread. "" when the server would still wait
// for input (no newline, no end of input, not past the bound).
std::string QBServerReplyForTesting(const std::vector<std::string_view>& reads, bool endOfInput);

// Tests replace the accept call to inject failures; none restores accept4.
void QBServerSetAcceptForTesting(std::function<int(int listenFd)> acceptFn);
// Tests narrow the limits of servers started afterwards.
void QBServerSetLimitsForTesting(const QBServerLimits& limits);
