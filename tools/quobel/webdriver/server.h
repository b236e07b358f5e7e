// "quobel webdriver": the W3C WebDriver endpoint served over HTTP/1.1 until a signal ends it, on the
// loopback interface unless another address is asked for explicitly.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>

struct QBWDServerOptions {
  std::string host = "127.0.0.1";  // an IP address, or localhost
  int port = 4723;                 // 0: any free port
  std::string basePath = "/";      // the commands' prefix; /wd/hub is taken as well
  bool allowRemote = false;        // a host that is not a loopback address is refused without it
};

// Why the options cannot be served (one sentence), or none.
std::optional<std::string> QBWDCheckOptions(const QBWDServerOptions& options);

// Whether host (an address or a name, without a port) is a loopback one: localhost, 127.0.0.0/8, ::1.
bool QBWDLoopbackHost(const std::string& host);

// Why a request with these headers is refused, or none. A server on the loopback interface takes only
// requests addressed to a loopback name (so that a name of another site, rebound to 127.0.0.1, does not
// reach it); any server refuses a request a browser page sent from another origin.
std::optional<std::string> QBWDRefusedRequest(const std::string& host, const std::string& origin,
                                              const std::string& fetchSite, bool loopbackOnly);

// Serves until SIGINT, SIGTERM or SIGHUP, then ends every session's app. Prints "listening URL" on
// standard output once it accepts connections (URL with the port bound, for --port 0). Returns the exit
// status: 0 after a signal, 2 when it could not listen.
int QBWDServe(const QBWDServerOptions& options);

void QBWDHelp(std::ostream& out);
