// The HTTP server the CLI's endpoints share: cpp-httplib's server with each connection read within a
// budget of bytes and of time per request, served by a fixed pool of threads with a bounded queue, so
// that neither a flood of connections nor a slow or endless request grows anything without bound.
#pragma once

#include <httplib.h>

#include <chrono>
#include <cstddef>

class QBBoundedServer : public httplib::Server {
 public:
  static constexpr int kReadMs = 30000, kWriteMs = 30000, kIdleMs = 10000;
  static constexpr std::chrono::seconds kRequestTime{60};
  static constexpr std::chrono::seconds kLinger{2};  // reading away what follows a refused request
  static constexpr size_t kRequestsPerConnection = 100000;

  // maxBody: the longest body taken (longer ones are refused with 413); a request's line and headers
  // get 1 MiB beside it. threads serve the connections; at most queued wait for one, and past that
  // accepting waits (the rest stays in the listen backlog).
  QBBoundedServer(size_t maxBody, size_t threads, size_t queued);

  // From an error handler: the connection this thread serves closes after the reply, since what follows
  // a request the library could not read cannot be told apart from the rest of it.
  static void closeAfterReply();

  // Whether the request declares a body longer than maxBody: a pre-routing handler refuses it (and
  // closes after the reply) before anything waits for a body that may never come.
  bool declaresTooLong(const httplib::Request& req) const;

 private:
  bool process_and_close_socket(socket_t sock) override;
  const size_t maxBody_, requestBudget_;
};
