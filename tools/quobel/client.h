// One round trip to the agent's command socket: connect, send one line, read the reply until the agent closes.
#pragma once

#include <string>

enum class QBSendStatus {
  replied,        // reply holds everything the agent sent before closing
  cannotConnect,  // nothing accepted the connection
  failed,         // connected, but the exchange broke off
  timedOut,       // no reply, or not all of it, within the time
  cancelled,      // the cancel descriptor became readable first; the connection is closed
};

struct QBSendResult {
  QBSendStatus status = QBSendStatus::failed;
  std::string reply;  // as received, the final "\n" removed
  std::string error;  // one sentence naming the socket path, for anything but replied
  bool sent = false;  // the whole line went out: the agent may have acted on it, whatever the status
};

// Sends line + "\n" to the Unix socket at path and reads until end of file, all within timeoutSeconds.
// cancelFd, when not -1, is watched throughout: once it is readable the exchange ends as cancelled, and
// closing the connection ends whatever the agent was waiting for on its behalf.
// REQUIRES: line holds no line break.
QBSendResult QBSendCommand(const std::string& path, const std::string& line, double timeoutSeconds,
                           int cancelFd = -1);

// The socket used when none is named: $QUOBEL_AGENT_SOCKET, else $XDG_RUNTIME_DIR/quobel/agent.sock,
// else /tmp/quobel-<uid>/agent.sock. fallback tells whether the last, shared-directory form was chosen.
std::string QBDefaultSocketPath(bool* fallback = nullptr);

// Seconds as the messages print them: 30, 0.5.
std::string QBSecondsText(double seconds);
