// The socket guard of mock-all mode: outgoing connections and datagrams to
// anything but the local machine are refused at the socket, which catches
// traffic that does not go through the URL loading system, and names are
// looked up only in the machine's own table of hosts, so that no lookup
// sends a query. Its refusals are kept for the guard reply.
#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <string>
#include <vector>

inline constexpr size_t QB_BLOCKED_MAX = 500;

// One refused connection: the call ("connect", or "sendto" / "sendmsg" /
// "sendmmsg" for a datagram or a TCP fast open to an address), the
// destination as "address:port" (numeric, port in host order; ":0" for
// another family), and when (QBEpochMs). Or a refused name lookup: the call
// ("getaddrinfo", "res_query", ...) and the name (cut to 256 characters).
struct QBBlockedConnection {
  std::string via;
  std::string addr;
  int64_t at = 0;
};

// The refusals so far, oldest first; at most QB_BLOCKED_MAX (later ones are
// not kept). Any thread; takes the guard's own small lock.
std::vector<QBBlockedConnection> QBBlockedConnections();
// Whether a refusal came when the list was full and was not kept.
bool QBBlockedConnectionsDropped();

// Whether a connection to the address may go to the system: loopback
// (127.0.0.0/8, ::1, ::ffff:127.0.0.0/104) and families other than IPv4 and
// IPv6 may; an address shorter than its family's is left to the system.
bool QBConnectAllowed(const struct sockaddr* address, socklen_t length);

// In mock-all mode, puts the guard in front of the process's connections,
// sends to an address and name lookups. Called once by QBNetworkInstall.
void QBSocketGuardInstall();
