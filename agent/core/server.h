// The command server: one Unix-domain stream socket, one accept thread, one
// worker task per connection, one command line in and one JSON reply out.
#pragma once

#include <functional>
#include <string>

inline constexpr size_t QB_READ_CHUNK = 16384;
inline constexpr size_t QB_REQUEST_MAX = 8388608;
inline constexpr size_t QB_SOCKET_PATH_MAX = 104;  // bytes, including the terminating NUL
inline constexpr const char* QB_FALLBACK_REPLY = "{\"ok\":false,\"error\":\"the reply could not be written as JSON\"}";

// Called once, last, by quobelAgentInit. Every outcome is a hook counter.
void QBServerStart();

// Handles one accepted connection: reads the request, dispatches it, writes
// the reply and closes the socket.
void QBServeConnection(int fd);

// The request text of the raw bytes read: decoded as UTF-8 (invalid: ""),
// newline characters and then carriage returns trimmed from both ends.
std::string QBRequestText(const std::string& bytes);

// Tests replace the accept call to inject failures; none restores accept4.
void QBServerSetAcceptForTesting(std::function<int(int listenFd)> acceptFn);
