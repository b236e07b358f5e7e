// The interception installed at load: every session configuration the app
// makes carries QBURLProtocol, background sessions become local in mock-all
// mode, and the socket guard refuses outside connections there (tried in a
// network namespace with only loopback, so that nothing can leave the machine).
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <arpa/nameser.h>
#include <netdb.h>
#include <resolv.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "core/env.h"
#include "net/capture.h"
#include "net/install.h"
#include "net/protocol.h"
#include "guard/environment.h"
#include "net/socket_guard.h"
#include "net_support.h"

namespace {

using nettest::fixture;
using nettest::hook;
using sim::Id;
using sim::send;
using sim::Value;

#define CHILD_ONLY() \
  if (!nettest::inChild()) GTEST_SKIP() << "runs in a child process started by NetInstall"

Id cls(const char* name) { return sim::classObject(sim::classNamed(name)); }

std::vector<std::string> classNames(const Id& config) {
  std::vector<std::string> names;
  for (const Value& v : send(config, "protocolClasses").asList())
    names.push_back(std::static_pointer_cast<sim::ClassObject>(v.asObject())->cls->name());
  return names;
}

QBJson lastLog() { return fixture("log")["requests"].back(); }

TEST(NetInstall, SessionConfigurationsCarryTheProtocol) {
  QBNetworkInstall();
  int64_t swizzled = hook("config_swizzle");
  Id byDefault = send(cls("NSURLSessionConfiguration"), "defaultSessionConfiguration").asObject();
  Id ephemeral = send(cls("NSURLSessionConfiguration"), "ephemeralSessionConfiguration").asObject();
  EXPECT_EQ(classNames(byDefault), std::vector<std::string>{QB_PROTOCOL_CLASS});
  EXPECT_EQ(classNames(ephemeral), std::vector<std::string>{QB_PROTOCOL_CLASS});
  EXPECT_EQ(hook("config_swizzle"), swizzled + 2);

  // A configuration the app set up itself: the session gets a copy with
  // QBURLProtocol first; the app's object is left as it was.
  send(byDefault, "setProtocolClasses:", {Value(sim::List{cls("NSURLProtocol")})});
  Id session = send(cls("NSURLSession"), "sessionWithConfiguration:delegate:delegateQueue:",
                    {byDefault, Value(), Value()})
                   .asObject();
  EXPECT_EQ(classNames(send(session, "configuration").asObject()),
            (std::vector<std::string>{QB_PROTOCOL_CLASS, "NSURLProtocol"}));
  EXPECT_EQ(classNames(byDefault), std::vector<std::string>{"NSURLProtocol"});

  // Its requests are taken by the interception.
  int64_t seen = nettest::seen();
  auto r = nettest::load(session, sim::makeRequest(nettest::plain().url("/hello")));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body.value_or(""), "hello");
  EXPECT_EQ(nettest::seen(), seen + 1);

  // Outside mock-all mode a background configuration is kept, with the protocol added.
  Id background =
      send(cls("NSURLSessionConfiguration"), "backgroundSessionConfigurationWithIdentifier:", {"bg"}).asObject();
  Id bgSession = send(cls("NSURLSession"), "sessionWithConfiguration:", {background}).asObject();
  Id bgConfig = send(bgSession, "configuration").asObject();
  EXPECT_EQ(send(bgConfig, "identifier").asString(), "bg");
  EXPECT_EQ(classNames(bgConfig), std::vector<std::string>{QB_PROTOCOL_CLASS});
  EXPECT_EQ(hook("background_session_made_local"), 0);

  // Outside mock-all mode the socket guard lets everything through.
  EXPECT_FALSE(QBMockAll());
  EXPECT_TRUE(QBBlockedConnections().empty());
}

TEST(ConnectAllowed, LoopbackAndOtherFamilies) {
  auto v4 = [](const char* text) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, text, &a.sin_addr);
    return QBConnectAllowed(reinterpret_cast<sockaddr*>(&a), sizeof a);
  };
  auto v6 = [](const char* text) {
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    inet_pton(AF_INET6, text, &a.sin6_addr);
    return QBConnectAllowed(reinterpret_cast<sockaddr*>(&a), sizeof a);
  };
  struct Case {
    const char* address;
    bool v6;
    bool allowed;
  } cases[] = {{"127.0.0.1", false, true},        {"127.255.0.9", false, true},  {"10.0.0.1", false, false},
               {"128.0.0.1", false, false},       {"0.0.0.0", false, false},     {"::1", true, true},
               {"::ffff:127.0.0.1", true, true},  {"::ffff:10.0.0.1", true, false}, {"2001:db8::1", true, false},
               {"::", true, false},               {"::127.0.0.1", true, false},  {"fe80::1", true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(c.v6 ? v6(c.address) : v4(c.address), c.allowed);
  }
  sockaddr_un local{};
  local.sun_family = AF_UNIX;
  EXPECT_TRUE(QBConnectAllowed(reinterpret_cast<sockaddr*>(&local), sizeof local));
  sockaddr_in shortOne{};
  shortOne.sin_family = AF_INET;
  EXPECT_TRUE(QBConnectAllowed(reinterpret_cast<sockaddr*>(&shortOne), 4));  // left to the system
  EXPECT_TRUE(QBConnectAllowed(nullptr, 0));
}

// --- children ---------------------------------------------------------------------------

// Segments a TCP socket has sent (its own count, which no other socket's
// traffic moves). The count of lo is no measure: the kernel still answers for
// the loopback connections made earlier (their FIN and ACK go out from
// softirq work, later under load).
// The C library's tcp_info stops short of the count: the kernel's goes on
// with four 64-bit figures and then the segments out.
struct TcpInfoWithSegments {
  tcp_info base;
  uint64_t pacingRate, maxPacingRate, bytesAcked, bytesReceived;
  uint32_t segmentsOut, segmentsIn;
};
static_assert(sizeof(tcp_info) % 8 == 0);

int64_t segmentsSent(int fd) {
  TcpInfoWithSegments info{};
  socklen_t length = sizeof info;
  if (getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) != 0) return -1;
  if (length < offsetof(TcpInfoWithSegments, segmentsIn)) return -1;  // a kernel without the count
  return info.segmentsOut;
}

// UDP datagrams this thread's namespace has sent, IPv4 and IPv6: the datagram
// sockets under test are the only ones that send.
int64_t datagramsSent() {
  int64_t total = 0;
  {
    std::ifstream in("/proc/thread-self/net/snmp");
    std::string names, values;
    while (std::getline(in, names) && std::getline(in, values)) {
      if (!names.starts_with("Udp: ")) continue;
      std::istringstream n(names), v(values);
      std::string name, value;
      while (n >> name && v >> value)
        if (name == "OutDatagrams") total += std::stoll(value);
    }
  }
  std::ifstream in6("/proc/thread-self/net/snmp6");
  std::string name;
  int64_t value;
  while (in6 >> name >> value)
    if (name == "Udp6OutDatagrams") total += value;
  return total;
}

std::vector<std::string> interfaces() {
  std::ifstream in("/proc/thread-self/net/dev");
  std::vector<std::string> names;
  std::string line;
  while (std::getline(in, line)) {
    size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name = line.substr(0, colon);
    names.push_back(name.substr(name.find_first_not_of(' ')));
  }
  return names;
}

// Puts text over a file for this thread's mount namespace.
void bindOver(const std::string& target, const std::string& text) {
  std::string source = "/tmp/qb-guard-" + std::to_string(getpid()) + "-" + std::filesystem::path(target).filename().string();
  std::ofstream(source) << text;
  ASSERT_EQ(mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr), 0) << target << ": " << strerror(errno);
  unlink(source.c_str());
}

TEST(NetChild, SocketGuardInALoopbackOnlyNamespace) {
  CHILD_ONLY();
  ASSERT_TRUE(QBMockAll());
  // This thread moves to a namespace of its own: only lo, so even a guard
  // that let a connection through could send nothing off the machine. In
  // mounts of its own, its name server is on that loopback, where a query
  // can be seen, and its table of hosts is known.
  ASSERT_EQ(unshare(CLONE_NEWNET | CLONE_NEWNS), 0) << strerror(errno);
  ASSERT_EQ(mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0) << strerror(errno);
  bindOver("/etc/resolv.conf", "nameserver 127.0.0.1\noptions timeout:1 attempts:1\n");
  bindOver("/etc/nsswitch.conf", "hosts: files dns\n");
  bindOver("/etc/hosts", "127.0.0.1 localhost\n::1 localhost\n127.0.0.7 quobel-test-host\n");
  EXPECT_EQ(interfaces(), std::vector<std::string>{"lo"});
  {
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    ifreq up{};
    std::strcpy(up.ifr_name, "lo");
    ASSERT_EQ(ioctl(s, SIOCGIFFLAGS, &up), 0);
    up.ifr_flags |= IFF_UP;
    ASSERT_EQ(ioctl(s, SIOCSIFFLAGS, &up), 0);
    close(s);
  }
  int listener = socket(AF_INET6, SOCK_STREAM, 0);
  int no = 0;
  setsockopt(listener, IPPROTO_IPV6, IPV6_V6ONLY, &no, sizeof no);
  sockaddr_in6 any{};
  any.sin6_family = AF_INET6;
  any.sin6_addr = in6addr_any;
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&any), sizeof any), 0);
  ASSERT_EQ(listen(listener, 64), 0);
  socklen_t len = sizeof any;
  getsockname(listener, reinterpret_cast<sockaddr*>(&any), &len);
  uint16_t port = ntohs(any.sin6_port);
  std::string unixPath = "/tmp/qb-guard-" + std::to_string(getpid()) + ".sock";
  unlink(unixPath.c_str());
  int unixListener = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un un{};
  un.sun_family = AF_UNIX;
  std::strncpy(un.sun_path, unixPath.c_str(), sizeof un.sun_path - 1);
  ASSERT_EQ(bind(unixListener, reinterpret_cast<sockaddr*>(&un), sizeof un), 0);
  ASSERT_EQ(listen(unixListener, 8), 0);

  enum Outcome { connected, refused, systemError };
  struct Case {
    const char* name;
    int family;
    const char* address;  // nullptr: no address
    socklen_t length;     // 0: the family's full length
    Outcome outcome;
    const char* blocked;  // what the refusal records
  } cases[] = {
      {"IPv4 outside", AF_INET, "10.0.0.1", 0, refused, "10.0.0.1"},
      {"IPv4 public", AF_INET, "93.184.216.34", 0, refused, "93.184.216.34"},
      {"IPv6 outside", AF_INET6, "2001:db8::1", 0, refused, "2001:db8::1"},
      {"IPv4-mapped outside", AF_INET6, "::ffff:10.0.0.1", 0, refused, "::ffff:10.0.0.1"},
      {"IPv4 loopback", AF_INET, "127.0.0.1", 0, connected, nullptr},
      {"IPv4 loopback block", AF_INET, "127.1.2.3", 0, connected, nullptr},
      {"IPv6 loopback", AF_INET6, "::1", 0, connected, nullptr},
      {"IPv4-mapped loopback", AF_INET6, "::ffff:127.0.0.1", 0, connected, nullptr},
      {"Unix socket", AF_UNIX, "", 0, connected, nullptr},
      {"short address length", AF_INET, "10.0.0.1", 4, systemError, nullptr},
      {"no address", AF_INET, nullptr, 0, systemError, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    size_t blockedBefore = QBBlockedConnections().size();
    int fd = socket(c.family, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_storage storage{};
    socklen_t length = c.length;
    if (c.family == AF_INET && c.address) {
      auto* a = reinterpret_cast<sockaddr_in*>(&storage);
      a->sin_family = AF_INET;
      a->sin_port = htons(port);
      ASSERT_EQ(inet_pton(AF_INET, c.address, &a->sin_addr), 1);
      if (!length) length = sizeof(sockaddr_in);
    } else if (c.family == AF_INET6) {
      auto* a = reinterpret_cast<sockaddr_in6*>(&storage);
      a->sin6_family = AF_INET6;
      a->sin6_port = htons(port);
      ASSERT_EQ(inet_pton(AF_INET6, c.address, &a->sin6_addr), 1);
      if (!length) length = sizeof(sockaddr_in6);
    } else if (c.family == AF_UNIX) {
      std::memcpy(&storage, &un, sizeof un);
      length = sizeof un;
    }
    errno = 0;
    int result = connect(fd, c.address ? reinterpret_cast<sockaddr*>(&storage) : nullptr, length);
    int error = errno;
    int64_t segments = c.family == AF_UNIX ? 0 : segmentsSent(fd);
    close(fd);
    std::vector<QBBlockedConnection> blocked = QBBlockedConnections();
    switch (c.outcome) {
      case connected:
        EXPECT_EQ(result, 0) << strerror(error);
        EXPECT_EQ(blocked.size(), blockedBefore);
        if (c.family != AF_UNIX) {
          EXPECT_GT(segments, 0);  // the count sees a handshake
        }
        break;
      case refused:
        EXPECT_EQ(result, -1);
        EXPECT_EQ(error, ECONNREFUSED) << strerror(error);
        ASSERT_EQ(blocked.size(), blockedBefore + 1);
        EXPECT_EQ(blocked.back().via, "connect");
        EXPECT_EQ(blocked.back().addr, std::string(c.blocked) + ":" + std::to_string(port));
        EXPECT_GT(blocked.back().at, 0);
        EXPECT_EQ(segments, 0);  // not even a SYN was sent
        break;
      case systemError:
        EXPECT_EQ(result, -1);
        EXPECT_NE(error, ECONNREFUSED) << "the system, not the guard, answers";
        EXPECT_NE(error, 0);
        EXPECT_EQ(blocked.size(), blockedBefore);
        break;
    }
  }
  // Sends that reach an address without connect: datagrams and TCP fast open.
  int receiver = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in here{};
  here.sin_family = AF_INET;
  inet_pton(AF_INET, "127.0.0.1", &here.sin_addr);
  ASSERT_EQ(bind(receiver, reinterpret_cast<sockaddr*>(&here), sizeof here), 0);
  len = sizeof here;
  getsockname(receiver, reinterpret_cast<sockaddr*>(&here), &len);
  sockaddr_in away = here;
  inet_pton(AF_INET, "10.0.0.1", &away.sin_addr);
  sockaddr_in6 away6{};
  away6.sin6_family = AF_INET6;
  away6.sin6_port = here.sin_port;
  inet_pton(AF_INET6, "2001:db8::1", &away6.sin6_addr);
  enum Call { viaSendto, viaSendmsg, viaSendmmsg };
  struct Send {
    const char* name;
    int type;
    int flags;
    std::vector<const sockaddr*> to;  // one message to each
    socklen_t length;
    Call call;
    ssize_t result;       // what the call returns
    int64_t sent;         // what left the socket
    const char* blocked;  // nullptr: the system takes it all
  } sends[] = {
      {"datagram to loopback", SOCK_DGRAM, 0, {reinterpret_cast<sockaddr*>(&here)}, sizeof here, viaSendto, 1, 1,
       nullptr},
      {"datagram outside", SOCK_DGRAM, 0, {reinterpret_cast<sockaddr*>(&away)}, sizeof away, viaSendto, -1, 0,
       "sendto"},
      {"datagram message outside", SOCK_DGRAM, 0, {reinterpret_cast<sockaddr*>(&away6)}, sizeof away6, viaSendmsg, -1,
       0, "sendmsg"},
      {"fast open outside", SOCK_STREAM, MSG_FASTOPEN, {reinterpret_cast<sockaddr*>(&away)}, sizeof away, viaSendto,
       -1, 0, "sendto"},
      {"datagrams to loopback", SOCK_DGRAM, 0,
       {reinterpret_cast<sockaddr*>(&here), reinterpret_cast<sockaddr*>(&here)}, sizeof here, viaSendmmsg, 2, 2,
       nullptr},
      {"datagrams outside", SOCK_DGRAM, 0, {reinterpret_cast<sockaddr*>(&away)}, sizeof away, viaSendmmsg, -1, 0,
       "sendmmsg"},
      {"datagrams to loopback, then outside", SOCK_DGRAM, 0,
       {reinterpret_cast<sockaddr*>(&here), reinterpret_cast<sockaddr*>(&away), reinterpret_cast<sockaddr*>(&here)},
       sizeof here, viaSendmmsg, 1, 1, "sendmmsg"},
  };
  for (const Send& c : sends) {
    SCOPED_TRACE(c.name);
    size_t blockedBefore = QBBlockedConnections().size();
    int64_t datagrams = datagramsSent();
    int fd = socket(c.to[0]->sa_family, c.type, 0);
    ASSERT_GE(fd, 0);
    char byte = 'q';
    iovec part{&byte, 1};
    std::vector<mmsghdr> messages(c.to.size());
    for (size_t i = 0; i < c.to.size(); ++i) {
      messages[i].msg_hdr.msg_name = const_cast<sockaddr*>(c.to[i]);
      messages[i].msg_hdr.msg_namelen = c.length;
      messages[i].msg_hdr.msg_iov = &part;
      messages[i].msg_hdr.msg_iovlen = 1;
    }
    errno = 0;
    ssize_t n = c.call == viaSendto    ? sendto(fd, &byte, 1, c.flags, c.to[0], c.length)
                : c.call == viaSendmsg ? sendmsg(fd, &messages[0].msg_hdr, c.flags)
                                       : sendmmsg(fd, messages.data(), unsigned(messages.size()), c.flags);
    int error = errno;
    int64_t sent = c.type == SOCK_STREAM ? segmentsSent(fd) : datagramsSent() - datagrams;
    close(fd);
    std::vector<QBBlockedConnection> blocked = QBBlockedConnections();
    EXPECT_EQ(n, c.result) << strerror(error);
    EXPECT_EQ(sent, c.sent);  // the count sees each datagram that left, and only those
    if (c.blocked) {
      if (c.result < 0) {
        EXPECT_EQ(error, ECONNREFUSED) << strerror(error);
      }
      ASSERT_EQ(blocked.size(), blockedBefore + 1);
      EXPECT_EQ(blocked.back().via, c.blocked);
      EXPECT_TRUE(blocked.back().addr.starts_with("10.0.0.1:") || blocked.back().addr.starts_with("2001:db8::1:"))
          << blocked.back().addr;
    } else {
      EXPECT_EQ(blocked.size(), blockedBefore);
    }
  }

  // Name lookups of outside names fail without a query: the name server on
  // this loopback hears nothing, and no datagram leaves.
  int nameServer = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in dnsAddress{};
  dnsAddress.sin_family = AF_INET;
  dnsAddress.sin_port = htons(53);
  inet_pton(AF_INET, "127.0.0.1", &dnsAddress.sin_addr);
  ASSERT_EQ(bind(nameServer, reinterpret_cast<sockaddr*>(&dnsAddress), sizeof dnsAddress), 0) << strerror(errno);
  const char* outsideName = "quobel-outside.example";
  struct Lookup {
    const char* name;
    std::function<bool()> failed;
    const char* blocked;  // what the guard records; nullptr: nothing
  } lookups[] = {
      {"getaddrinfo", [&] {
         addrinfo* found = nullptr;
         int e = getaddrinfo(outsideName, "443", nullptr, &found);
         if (found) freeaddrinfo(found);
         return e == EAI_NONAME;
       }, "getaddrinfo"},
      {"gethostbyname", [&] { return gethostbyname(outsideName) == nullptr && h_errno == HOST_NOT_FOUND; }, nullptr},
      {"getnameinfo", [&] {
         char host[NI_MAXHOST];
         return getnameinfo(reinterpret_cast<sockaddr*>(&away), sizeof away, host, sizeof host, nullptr, 0,
                            NI_NAMEREQD) != 0;
       }, nullptr},
      {"res_query", [&] {
         unsigned char answer[512];
         return res_query(outsideName, ns_c_in, ns_t_a, answer, sizeof answer) == -1 && h_errno == HOST_NOT_FOUND;
       }, "res_query"},
      {"res_search", [&] {
         unsigned char answer[512];
         return res_search(outsideName, ns_c_in, ns_t_aaaa, answer, sizeof answer) == -1;
       }, "res_search"},
      {"res_nquery", [&] {
         struct __res_state state{};
         if (res_ninit(&state) != 0) return false;
         unsigned char answer[512];
         bool failed = res_nquery(&state, outsideName, ns_c_in, ns_t_a, answer, sizeof answer) == -1;
         res_nclose(&state);
         return failed;
       }, "res_nquery"},
      {"res_send", [&] {
         unsigned char query[512], answer[512];
         int n = res_mkquery(ns_o_query, outsideName, ns_c_in, ns_t_a, nullptr, 0, nullptr, query, sizeof query);
         return n > 0 && res_send(query, n, answer, sizeof answer) == -1;
       }, "res_send"},
  };
  for (const Lookup& l : lookups) {
    SCOPED_TRACE(l.name);
    size_t blockedBefore = QBBlockedConnections().size();
    int64_t datagrams = datagramsSent();
    EXPECT_TRUE(l.failed());
    EXPECT_EQ(datagramsSent() - datagrams, 0);
    char heard[512];
    EXPECT_EQ(recv(nameServer, heard, sizeof heard, MSG_DONTWAIT), -1);
    std::vector<QBBlockedConnection> blocked = QBBlockedConnections();
    if (l.blocked) {
      ASSERT_EQ(blocked.size(), blockedBefore + 1);
      EXPECT_EQ(blocked.back().via, l.blocked);
      EXPECT_EQ(blocked.back().addr, std::string(l.blocked) == "res_send" ? "" : outsideName);
    } else {
      EXPECT_EQ(blocked.size(), blockedBefore);
    }
  }
  close(nameServer);
  // Names the machine knows itself, and addresses, are still found.
  for (const char* known : {"localhost", "quobel-test-host", "127.0.0.1", "::1"}) {
    SCOPED_TRACE(known);
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    ASSERT_EQ(getaddrinfo(known, "80", &hints, &found), 0);
    EXPECT_TRUE(QBConnectAllowed(found->ai_addr, found->ai_addrlen));
    freeaddrinfo(found);
  }

  close(receiver);
  close(listener);
  close(unixListener);
  unlink(unixPath.c_str());

  // The list keeps the first 500 refusals.
  sockaddr_in outside{};
  outside.sin_family = AF_INET;
  inet_pton(AF_INET, "10.9.9.9", &outside.sin_addr);
  for (int i = 0; i < 600; ++i) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&outside), sizeof outside), -1);
    close(fd);
  }
  EXPECT_EQ(QBBlockedConnections().size(), QB_BLOCKED_MAX);
  // The guard reply lists them and says later ones were dropped.
  QBJson state = QBGuardState();
  EXPECT_EQ(state["blocked"].size(), QB_BLOCKED_MAX);
  EXPECT_EQ(state["blocked"][0]["via"], "connect");
  EXPECT_EQ(state["more"], true);
}

TEST(NetChild, BackgroundSessionsBecomeLocal) {
  CHILD_ONLY();
  ASSERT_TRUE(QBMockAll());
  Id background =
      send(cls("NSURLSessionConfiguration"), "backgroundSessionConfigurationWithIdentifier:", {"bg"}).asObject();
  int64_t swizzled = hook("config_swizzle");
  Id session = send(cls("NSURLSession"), "sessionWithConfiguration:delegate:delegateQueue:",
                    {background, Value(), Value()})
                   .asObject();
  EXPECT_EQ(hook("background_session_made_local"), 1);
  EXPECT_EQ(hook("config_swizzle"), swizzled + 1);
  Id config = send(session, "configuration").asObject();
  EXPECT_TRUE(send(config, "identifier").isNil());
  EXPECT_EQ(classNames(config), std::vector<std::string>{QB_PROTOCOL_CLASS});
  // Its requests are answered in the app (a completion handler works: the session is no background one).
  auto r = nettest::load(session, sim::makeRequest("https://api.test/feed"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body.value_or(""), "{}");
  EXPECT_EQ(lastLog()["mocked"], "canned");
}

TEST(NetChild, OfflineLeavesSocketsAlone) {
  CHILD_ONLY();
  ASSERT_TRUE(QBOffline());
  ASSERT_EQ(unshare(CLONE_NEWNET), 0) << strerror(errno);
  // lo is down in the new namespace: a connection the system tries fails
  // with the system's error, not the guard's.
  sockaddr_in outside{};
  outside.sin_family = AF_INET;
  outside.sin_port = htons(80);
  inet_pton(AF_INET, "10.0.0.1", &outside.sin_addr);
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&outside), sizeof outside), -1);
  EXPECT_EQ(errno, ENETUNREACH);
  close(fd);
  EXPECT_TRUE(QBBlockedConnections().empty());
  // URL requests of the app's own sessions are refused.
  Id config = send(cls("NSURLSessionConfiguration"), "defaultSessionConfiguration").asObject();
  Id session = send(cls("NSURLSession"), "sessionWithConfiguration:", {config}).asObject();
  auto r = nettest::load(session, sim::makeRequest(nettest::plain().url("/hello")));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->errorCode(), sim::kURLErrorNotConnectedToInternet);
}

TEST(NetInstall, ModesInChildren) {
  struct Case {
    const char* child;
    std::map<std::string, std::string> env;
  } cases[] = {
      {"NetChild.SocketGuardInALoopbackOnlyNamespace", {{"QUOBEL_MOCK_ALL", "1"}}},
      {"NetChild.BackgroundSessionsBecomeLocal", {{"QUOBEL_MOCK_ALL", "1"}}},
      {"NetChild.OfflineLeavesSocketsAlone", {{"QUOBEL_OFFLINE", "1"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.child);
    nettest::ChildRun run = nettest::runChild(c.child, c.env);
    EXPECT_TRUE(run.passed()) << run.output;
    EXPECT_NE(run.output.find("[  PASSED  ] 1 test"), std::string::npos) << run.output;
  }
}

}  // namespace
