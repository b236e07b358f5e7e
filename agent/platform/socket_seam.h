// The seam for outgoing socket traffic: the agent's library, which the app
// loads before everything else (LD_PRELOAD), defines connect(2) (and the C
// library's exported __connect), and sendto(2), sendmsg(2) and sendmmsg(2)
// for the calls that reach an address without connect (TCP fast open,
// datagrams), so every such call of the process outside the library comes
// here first. And name lookups, which the C library makes with sockets of
// its own that no definition here sees.
#pragma once

#include <sys/socket.h>

// Decides a call before the system sees it: 0 lets it go on to the system
// unchanged; an error number refuses it (the call then returns -1 with that
// errno, and the system is not called). via names the call: "connect",
// "sendto", "sendmsg" or "sendmmsg" (these only with a destination address, on a
// datagram socket or with MSG_FASTOPEN; "sendmmsg" once per such message,
// and a refusal after the first lets the messages before it go out). Runs on the app's threads,
// possibly before the agent's initializer ran; must not block.
using QBConnectGuard = int (*)(const char* via, int socket, const struct sockaddr* address, socklen_t length);

// Sets the guard (none: every call passes unchanged). Any thread.
void QBSetConnectGuard(QBConnectGuard guard);

// The system's connect, bypassing the guard; -1 with ENOSYS when the system
// has none.
int QBSystemConnect(int socket, const struct sockaddr* address, socklen_t length);

// Told of a name lookup that found nothing while lookups are guarded: via
// names the call ("getaddrinfo", "res_query", ...), name the name asked
// for ("" when the call gives none). Runs on the app's threads; must not block.
using QBLookupGuard = void (*)(const char* via, const char* name);

// Guards name lookups for the rest of the process (there is no way back):
// names are looked up only in the machine's own table of hosts, so that
// getaddrinfo, gethostbyname, getnameinfo and the rest ask no name server,
// and the resolver's own queries (res_query, res_search, res_send and their
// res_n forms) fail at once (HOST_NOT_FOUND) without sending. The guard is
// told of each lookup refused or not found so. Call before the app runs.
void QBSetLookupGuard(QBLookupGuard guard);
