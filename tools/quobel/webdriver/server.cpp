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

#include "http/bounded_server.h"
#include "webdriver/endpoint.h"

namespace {

using J = nlohmann::json;

constexpr size_t kMaxBody = 8 * 1024 * 1024;
std::string tooLong() { return "the body is longer than " + std::to_string(kMaxBody / (1024 * 1024)) + " MiB"; }
// Every session may hold a connection with a command in progress, and a few more wait their turn.
constexpr size_t kThreads = 2 * QBWDSessions::kMaxSessions + 8;
constexpr size_t kQueued = 256;  // connections accepted but not yet served; past that accepting waits
constexpr const char* kOldBase = "/wd/hub";

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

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
  QBBoundedServer server(kMaxBody, kThreads, kQueued);
  server.set_pre_routing_handler([&](const httplib::Request& req, httplib::Response& res) {
    auto refused = QBWDRefusedRequest(req.get_header_value("Host"), req.get_header_value("Origin"),
                                      req.get_header_value("Sec-Fetch-Site"), loopbackOnly);
    if (!refused && server.declaresTooLong(req)) {
      QBBoundedServer::closeAfterReply();
      res.set_header("Connection", "close");
      refused = tooLong();
    }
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
    QBBoundedServer::closeAfterReply();
    res.set_header("Connection", "close");
    QBWDError error = res.status == 413 ? QBWDInvalidArgument(tooLong())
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
