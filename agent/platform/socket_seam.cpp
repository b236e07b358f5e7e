/*
 * Defines the process's own connect, send, getaddrinfo and resolver functions, so that a call
 * meets a guard before, or for getaddrinfo after, the C library's version does the work. Two
 * atomic pointers hold the guards; a null one lets calls through untouched. Socket calls ask the
 * connect guard and turn a nonzero answer into -1 with that errno. Resolver calls are refused
 * outright while a lookup guard is set, which is merely told of them. The C library's versions are
 * found with dlsym, since calling them by name would lead back here.
 */
#include "platform/socket_seam.h"

#include <arpa/inet.h>
#include <dlfcn.h>
#include <netdb.h>
#include <nss.h>
#include <resolv.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace {

// The guards are read on any thread, perhaps before this library's initializers have run. Starting
// from a constant null needs no initializer, so an early call finds no guard rather than garbage.
// Stores release and loads acquire, so what was written before a guard was set is visible to the
// thread that calls it.
std::atomic<QBConnectGuard> gGuard{nullptr};
std::atomic<QBLookupGuard> gLookupGuard{nullptr};

using ConnectFn = int (*)(int, const struct sockaddr*, socklen_t);
using SendtoFn = ssize_t (*)(int, const void*, size_t, int, const struct sockaddr*, socklen_t);
using SendmsgFn = ssize_t (*)(int, const struct msghdr*, int);
using SendmmsgFn = int (*)(int, struct mmsghdr*, unsigned int, int);
using GetaddrinfoFn = int (*)(const char*, const char*, const struct addrinfo*, struct addrinfo**);

// RTLD_NEXT starts the search after this library, so the definitions here are skipped and a
// forwarded call cannot recurse into itself. The result is null when no later library has the
// name, and callers check for that.
template <class Fn>
Fn next(const char* name) {
  return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

// Whether a send with a destination reaches that address itself: a
// datagram, or a TCP fast-open connection. A connected stream ignores it.
bool sendsToAddress(int socket, int flags) {
  // The flag is tested first because a fast open happens on a stream socket, which the type test
  // below would turn away.
  if (flags & MSG_FASTOPEN) return true;
  int type = 0;
  socklen_t len = sizeof type;
  // When getsockopt fails, as for a bad descriptor, the answer is false and the system's own call
  // gets to report the error.
  return getsockopt(socket, SOL_SOCKET, SO_TYPE, &type, &len) == 0 && (type == SOCK_DGRAM || type == SOCK_RAW);
}
// The address is tested first, so a send without a destination costs no getsockopt.
bool reachesAddress(int socket, int flags, const struct sockaddr* address) {
  return address && sendsToAddress(socket, flags);
}

// A host text that names an address itself: looking it up asks no one.
bool numericHost(const char* node) {
  // Sized for IPv6's 16 bytes, which also holds IPv4's 4. The bytes are discarded; only whether
  // the text parses matters.
  unsigned char address[sizeof(in6_addr)];
  std::string text = node;
  // inet_pton takes no scope, so "fe80::1%eth0" is tested as "fe80::1". Without a '%', find gives
  // npos and the whole text is kept.
  text = text.substr(0, text.find('%'));  // an IPv6 scope
  return inet_pton(AF_INET, text.c_str(), address) == 1 || inet_pton(AF_INET6, text.c_str(), address) == 1;
}

// A resolver query refused while lookups are guarded: nothing is sent.
int refusedQuery(const char* via, const char* name, res_state state) {
  // Returns 0 when the caller should go on to the system and -1 when the query is refused, so
  // callers can return any nonzero result as it is.
  QBLookupGuard guard = gLookupGuard.load(std::memory_order_acquire);
  if (!guard) return 0;
  guard(via, name ? name : "");
  // The error values are set after the guard has run, so nothing it calls can overwrite them. The
  // res_n forms also carry the error in their own state, which is null for the plain forms.
  h_errno = HOST_NOT_FOUND;
  if (state) state->res_h_errno = HOST_NOT_FOUND;
  errno = ECONNREFUSED;
  return -1;
}

// The next definition after this library's: the C library's, or a
// sanitizer's that leads there.
ConnectFn systemConnect() {
  // The static runs dlsym once, on the first call, with thread-safe initialization. A null result
  // is kept as well.
  static ConnectFn system = next<ConnectFn>("connect");
  return system;
}

}  // namespace

void QBSetConnectGuard(QBConnectGuard guard) { gGuard.store(guard, std::memory_order_release); }

int QBSystemConnect(int socket, const struct sockaddr* address, socklen_t length) {
  // This local hides the template of the same name, so the call below goes through the pointer.
  ConnectFn next = systemConnect();
  if (!next) {
    errno = ENOSYS;
    return -1;
  }
  return next(socket, address, length);
}

// Interposes the process's connect (Linux has no connectx), sendto and sendmsg.
extern "C" __attribute__((visibility("default"))) int connect(int socket, const struct sockaddr* address,
                                                              socklen_t length) {
  // The pointer is loaded once, so the guard tested is the guard called even if another thread
  // changes it meanwhile.
  if (QBConnectGuard guard = gGuard.load(std::memory_order_acquire))
    if (int refused = guard("connect", socket, address, length)) {
      // Set last, so the caller sees the guard's number: an answer of ECONNREFUSED becomes -1 with
      // errno ECONNREFUSED.
      errno = refused;
      return -1;
    }
  return QBSystemConnect(socket, address, length);
}

extern "C" __attribute__((visibility("default"))) ssize_t sendto(int socket, const void* buffer, size_t length,
                                                                 int flags, const struct sockaddr* address,
                                                                 socklen_t addressLength) {
  // The guard is loaded before the socket is examined, so unguarded sends pay for no getsockopt.
  if (QBConnectGuard guard = gGuard.load(std::memory_order_acquire))
    if (reachesAddress(socket, flags, address))
      if (int refused = guard("sendto", socket, address, addressLength)) {
        errno = refused;
        return -1;
      }
  static SendtoFn system = next<SendtoFn>("sendto");
  if (!system) {
    errno = ENOSYS;
    return -1;
  }
  return system(socket, buffer, length, flags, address, addressLength);
}

extern "C" __attribute__((visibility("default"))) ssize_t sendmsg(int socket, const struct msghdr* message, int flags) {
  // A null message is not examined here but passed on for the system to judge. msg_name plays the
  // part of sendto's address and may be null too.
  if (QBConnectGuard guard = gGuard.load(std::memory_order_acquire))
    if (message && reachesAddress(socket, flags, static_cast<const struct sockaddr*>(message->msg_name)))
      if (int refused = guard("sendmsg", socket, static_cast<const struct sockaddr*>(message->msg_name),
                              message->msg_namelen)) {
        errno = refused;
        return -1;
      }
  static SendmsgFn system = next<SendmsgFn>("sendmsg");
  if (!system) {
    errno = ENOSYS;
    return -1;
  }
  return system(socket, message, flags);
}

extern "C" __attribute__((visibility("default"))) int __connect(int socket, const struct sockaddr* address,
                                                                socklen_t length) {
  // Going through connect gives this name the same guard, asked once and told "connect".
  return connect(socket, address, length);
}

extern "C" __attribute__((visibility("default"))) int sendmmsg(int socket, struct mmsghdr* messages,
                                                               unsigned int count, int flags) {
  // Flags and socket type are the same for the whole batch, so they are checked once, outside the
  // loop; only the destinations differ.
  if (QBConnectGuard guard = gGuard.load(std::memory_order_acquire))
    if (messages && count > 0 && sendsToAddress(socket, flags))
      for (unsigned int i = 0; i < count; ++i) {
        const auto* to = static_cast<const struct sockaddr*>(messages[i].msg_hdr.msg_name);
        // A message without a destination stays in the batch without the guard being asked.
        if (!to) continue;
        if (int refused = guard("sendmmsg", socket, to, messages[i].msg_hdr.msg_namelen)) {
          // With nothing before it to send, a refused first message fails the whole call.
          // Otherwise the batch is cut short: of five messages with the third refused, i is 2,
          // count becomes 2, and the guard is not asked about the last two.
          if (i == 0) {
            errno = refused;
            return -1;
          }
          count = i;  // those before it go out, and the count says so, as for a send that fails part-way
          break;
        }
      }
  static SendmmsgFn system = next<SendmmsgFn>("sendmmsg");
  if (!system) {
    errno = ENOSYS;
    return -1;
  }
  return system(socket, messages, count, flags);
}

void QBSetLookupGuard(QBLookupGuard guard) {
  // The lookup order is switched before the guard is published, so a thread that sees the guard
  // also has lookups confined to the hosts file. Passing null later lets resolver queries through
  // again but does not restore the order.
  if (guard) __nss_configure_lookup("hosts", "files");
  gLookupGuard.store(guard, std::memory_order_release);
}

extern "C" __attribute__((visibility("default"))) int getaddrinfo(const char* node, const char* service,
                                                                  const struct addrinfo* hints,
                                                                  struct addrinfo** result) {
  static GetaddrinfoFn system = next<GetaddrinfoFn>("getaddrinfo");
  if (!system) return EAI_SYSTEM;
  // Unlike the resolver calls, this one runs first and the guard hears of it afterwards, because
  // names in the hosts file must still resolve. The result goes back unchanged either way.
  int r = system(node, service, hints, result);
  // Just the codes for a name that gave no answer are reported, not, say, a bad service. A null
  // node asks for no name, and a numeric one can fail without any lookup, as when its family is
  // not the one in hints.
  if ((r == EAI_NONAME || r == EAI_NODATA || r == EAI_AGAIN || r == EAI_FAIL) && node && !numericHost(node))
    if (QBLookupGuard guard = gLookupGuard.load(std::memory_order_acquire)) guard("getaddrinfo", node);
  return r;
}

// The resolver's queries, under their names and the names older programs
// link (__res_query and the like); unguarded, each goes on to the C library's.
namespace {

using QueryFn = int (*)(const char*, int, int, unsigned char*, int);
using QueryDomainFn = int (*)(const char*, const char*, int, int, unsigned char*, int);
using SendFn = int (*)(const unsigned char*, int, unsigned char*, int);
using NQueryFn = int (*)(res_state, const char*, int, int, unsigned char*, int);
using NQueryDomainFn = int (*)(res_state, const char*, const char*, int, int, unsigned char*, int);
using NSendFn = int (*)(res_state, const unsigned char*, int, unsigned char*, int);

// Serves both res_query and res_search, so via is the name told to the guard and also the symbol
// to find. The pointer must not be static: it would keep whichever function was asked for first
// and use it for both.
int query(const char* via, const char* name, int cls, int type, unsigned char* answer, int length) {
  if (int r = refusedQuery(via, name, nullptr)) return r;
  auto system = next<QueryFn>(via);
  return system ? system(name, cls, type, answer, length) : -1;
}
// With a single possible symbol the pointer can be static. The guard is told the name alone,
// without the domain.
int queryDomain(const char* name, const char* domain, int cls, int type, unsigned char* answer, int length) {
  if (int r = refusedQuery("res_querydomain", name, nullptr)) return r;
  static auto system = next<QueryDomainFn>("res_querydomain");
  return system ? system(name, domain, cls, type, answer, length) : -1;
}
// The query is an already built message whose name is not decoded here, so the guard gets "".
int sendQuery(const unsigned char* message, int messageLength, unsigned char* answer, int length) {
  if (int r = refusedQuery("res_send", "", nullptr)) return r;
  static auto system = next<SendFn>("res_send");
  return system ? system(message, messageLength, answer, length) : -1;
}
// The counterpart of query for calls with their own resolver state; here too via selects the
// symbol, so the pointer is looked up on each call.
int nquery(const char* via, res_state state, const char* name, int cls, int type, unsigned char* answer, int length) {
  if (int r = refusedQuery(via, name, state)) return r;
  auto system = next<NQueryFn>(via);
  return system ? system(state, name, cls, type, answer, length) : -1;
}
int nqueryDomain(res_state state, const char* name, const char* domain, int cls, int type, unsigned char* answer,
                 int length) {
  if (int r = refusedQuery("res_nquerydomain", name, state)) return r;
  static auto system = next<NQueryDomainFn>("res_nquerydomain");
  return system ? system(state, name, domain, cls, type, answer, length) : -1;
}
// As in sendQuery the name is unknown, but a refusal is also recorded in the caller's state.
int nsendQuery(res_state state, const unsigned char* message, int messageLength, unsigned char* answer, int length) {
  if (int r = refusedQuery("res_nsend", "", state)) return r;
  static auto system = next<NSendFn>("res_nsend");
  return system ? system(state, message, messageLength, answer, length) : -1;
}

}  // namespace

// C linkage keeps the names unmangled and default visibility exports them even from a build that
// hides symbols; without both, other libraries' calls would not bind here.
#define QB_EXPORT extern "C" __attribute__((visibility("default")))
// __THROW is the C library's no-throw marking, which a C++ definition has to repeat when the
// header's declaration carries it.
QB_EXPORT int res_query(const char* name, int cls, int type, unsigned char* answer, int length) __THROW {
  return query("res_query", name, cls, type, answer, length);
}
// A refused search is reported with the name as the caller gave it, before any search domain is
// added.
QB_EXPORT int res_search(const char* name, int cls, int type, unsigned char* answer, int length) __THROW {
  return query("res_search", name, cls, type, answer, length);
}
QB_EXPORT int res_querydomain(const char* name, const char* domain, int cls, int type, unsigned char* answer,
                              int length) __THROW {
  return queryDomain(name, domain, cls, type, answer, length);
}
QB_EXPORT int res_send(const unsigned char* message, int messageLength, unsigned char* answer, int length) __THROW {
  return sendQuery(message, messageLength, answer, length);
}
QB_EXPORT int res_nquery(res_state state, const char* name, int cls, int type, unsigned char* answer,
                         int length) __THROW {
  return nquery("res_nquery", state, name, cls, type, answer, length);
}
QB_EXPORT int res_nsearch(res_state state, const char* name, int cls, int type, unsigned char* answer,
                          int length) __THROW {
  return nquery("res_nsearch", state, name, cls, type, answer, length);
}
QB_EXPORT int res_nquerydomain(res_state state, const char* name, const char* domain, int cls, int type,
                               unsigned char* answer, int length) __THROW {
  return nqueryDomain(state, name, domain, cls, type, answer, length);
}
QB_EXPORT int res_nsend(res_state state, const unsigned char* message, int messageLength, unsigned char* answer,
                        int length) __THROW {
  return nsendQuery(state, message, messageLength, answer, length);
}
// The underscored forms pass the plain name, so the guard sees one spelling and an unguarded call
// is forwarded to the plain symbol.
QB_EXPORT int __res_query(const char* name, int cls, int type, unsigned char* answer, int length) {
  return query("res_query", name, cls, type, answer, length);
}
QB_EXPORT int __res_search(const char* name, int cls, int type, unsigned char* answer, int length) {
  return query("res_search", name, cls, type, answer, length);
}
QB_EXPORT int __res_querydomain(const char* name, const char* domain, int cls, int type, unsigned char* answer,
                                int length) {
  return queryDomain(name, domain, cls, type, answer, length);
}
QB_EXPORT int __res_send(const unsigned char* message, int messageLength, unsigned char* answer, int length) {
  return sendQuery(message, messageLength, answer, length);
}
QB_EXPORT int __res_nquery(res_state state, const char* name, int cls, int type, unsigned char* answer, int length) {
  return nquery("res_nquery", state, name, cls, type, answer, length);
}
QB_EXPORT int __res_nsearch(res_state state, const char* name, int cls, int type, unsigned char* answer,
                            int length) {
  return nquery("res_nsearch", state, name, cls, type, answer, length);
}
QB_EXPORT int __res_nquerydomain(res_state state, const char* name, const char* domain, int cls, int type,
                                 unsigned char* answer, int length) {
  return nqueryDomain(state, name, domain, cls, type, answer, length);
}
QB_EXPORT int __res_nsend(res_state state, const unsigned char* message, int messageLength, unsigned char* answer,
                          int length) {
  return nsendQuery(state, message, messageLength, answer, length);
}
#undef QB_EXPORT
