// The seam for outgoing socket traffic: the agent's library, which the app
// loads before everything else (LD_PRELOAD), defines connect(2), and
// sendto(2) and sendmsg(2) for the calls that reach an address without
// connect (TCP fast open, datagrams), so every such call of the process
// outside the library comes here first.
#pragma once

#include <sys/socket.h>

// Decides a call before the system sees it: 0 lets it go on to the system
// unchanged; an error number refuses it (the call then returns -1 with that
// errno, and the system is not called). via names the call: "connect",
// "sendto" or "sendmsg" (these two only with a destination address, on a
// datagram socket or with MSG_FASTOPEN). Runs on the app's threads,
// possibly before the agent's initializer ran; must not block.
using QBConnectGuard = int (*)(const char* via, int socket, const struct sockaddr* address, socklen_t length);

// Sets the guard (none: every call passes unchanged). Any thread.
void QBSetConnectGuard(QBConnectGuard guard);

// The system's connect, bypassing the guard; -1 with ENOSYS when the system
// has none.
int QBSystemConnect(int socket, const struct sockaddr* address, socklen_t length);
