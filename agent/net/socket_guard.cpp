#include "net/socket_guard.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "core/env.h"
#include "core/text.h"
#include "platform/socket_seam.h"

namespace {

// Its own lock: the guard runs on any thread, also before the agent's
// initializer made QBLock, and must never wait for a command.
std::mutex& blockedLock() {
  // Allocated once and never freed, so a thread that connects while static destructors run at exit
  // still finds a live mutex; the list below is kept the same way.
  static auto* m = new std::mutex();
  return *m;
}
std::vector<QBBlockedConnection>& blocked() {
  static auto* list = new std::vector<QBBlockedConnection>();
  return *list;
}
bool gBlockedDropped = false;  // under blockedLock

std::string addressText(const struct sockaddr* address) {
  char text[INET6_ADDRSTRLEN] = {};
  if (address->sa_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(address);
    inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
    return std::string(text) + ":" + std::to_string(ntohs(in->sin_port));
  }
  if (address->sa_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(address);
    inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
    return std::string(text) + ":" + std::to_string(ntohs(in6->sin6_port));
  }
  return ":0";
}

void keep(QBBlockedConnection entry) {
  std::lock_guard g(blockedLock());
  if (blocked().size() < QB_BLOCKED_MAX)
    blocked().push_back(std::move(entry));
  else
    gBlockedDropped = true;
}

void noteBlocked(const char* via, const struct sockaddr* address) {
  keep(QBBlockedConnection{via, addressText(address), QBEpochMs()});
}

int guardConnect(const char* via, int, const struct sockaddr* address, socklen_t length) {
  if (!QBMockAll() || !address || QBConnectAllowed(address, length)) return 0;
  noteBlocked(via, address);
  return ECONNREFUSED;
}

constexpr int64_t kNameShown = 256;

void noteLookup(const char* via, const char* name) {
  keep(QBBlockedConnection{via, QBCutText(name, kNameShown), QBEpochMs()});
}

}  // namespace

bool QBConnectAllowed(const struct sockaddr* address, socklen_t length) {
  if (!address || length < socklen_t(sizeof(sa_family_t))) return true;
  if (address->sa_family == AF_INET) {
    if (length < socklen_t(sizeof(sockaddr_in))) return true;  // the system refuses it
    const auto* in = reinterpret_cast<const sockaddr_in*>(address);
    return (ntohl(in->sin_addr.s_addr) >> 24) == 127;
  }
  if (address->sa_family == AF_INET6) {
    if (length < socklen_t(sizeof(sockaddr_in6))) return true;
    const uint8_t* a = reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr.s6_addr;
    static const uint8_t kLoopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    static const uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    return std::memcmp(a, kLoopback, 16) == 0 || (std::memcmp(a, kMapped, 12) == 0 && a[12] == 127);
  }
  return true;  // local-domain sockets and the like
}

std::vector<QBBlockedConnection> QBBlockedConnections() {
  std::lock_guard g(blockedLock());
  return blocked();
}

bool QBBlockedConnectionsDropped() {
  std::lock_guard g(blockedLock());
  return gBlockedDropped;
}

void QBSocketGuardInstall() {
  if (!QBMockAll()) return;
  QBSetConnectGuard(guardConnect);
  QBSetLookupGuard(noteLookup);
}
