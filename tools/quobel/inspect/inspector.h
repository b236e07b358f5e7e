// "quobel inspect": one local page, served over HTTP on the loopback interface, that shows the screen of
// an app with the agent (its picture with every affordance's box, the elements, their ids, the network
// log) and acts on it, for a person writing UI tests.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

struct QBInspectOptions {
  int port = 8723;                    // 0: any free port
  std::optional<std::string> socket;  // the agent of an app launched already; none: the default socket
  std::vector<std::string> app;       // an app to start with the agent and to end with the inspector
};

// Serves until SIGINT, SIGTERM or SIGHUP, then ends the app it started. Prints "listening URL" (the
// address with the page's token, for --port 0 with the port bound) and "socket PATH" on standard output
// once it accepts connections. Returns the exit status: 0 after a signal, 2 when there is no agent to
// inspect or it could not listen.
int QBInspectServe(const QBInspectOptions& options);

void QBInspectHelp(std::ostream& out);
