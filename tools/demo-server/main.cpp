// quobel-demo-server: the sample app's feed on the loopback interface.
//   quobel-demo-server [--tls DIR] [--port N]
//   quobel-demo-server --hold
// Prints the base URL (and, with TLS, the certificate to trust) and serves
// until it is interrupted. With --hold it takes connections and never
// answers, so that an app's loads stay pending (its spinner turns).
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

#include "loopback.h"

namespace {

int usage() {
  std::fprintf(stderr, "usage: quobel-demo-server [--tls DIR] [--port N] | --hold\n");
  return 2;
}

// Accepts on a free loopback port and keeps every connection open unanswered.
int hold() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 16) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    std::fprintf(stderr, "quobel-demo-server: could not listen on 127.0.0.1\n");
    return 1;
  }
  std::printf("base http://127.0.0.1:%d\n", ntohs(a.sin_port));
  std::fflush(stdout);
  std::vector<int> held;
  for (int c; (c = accept(fd, nullptr, nullptr)) >= 0;) held.push_back(c);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string tlsDir;
  int port = 0;
  if (argc == 2 && !std::strcmp(argv[1], "--hold")) return hold();
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--tls") && i + 1 < argc) {
      tlsDir = argv[++i];
    } else if (!std::strcmp(argv[i], "--port") && i + 1 < argc) {
      port = std::atoi(argv[++i]);
      if (port <= 0 || port > 65535) return usage();
    } else {
      return usage();
    }
  }
  qbdemo::Certificate cert;
  if (!tlsDir.empty()) {
    cert = qbdemo::makeCertificate(tlsDir);
    if (cert.certPath.empty()) {
      std::fprintf(stderr, "quobel-demo-server: could not make a certificate in %s\n", tlsDir.c_str());
      return 1;
    }
  }
  // The server's threads inherit the blocked signals; main waits for them.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  qbdemo::LoopbackServer server(tlsDir.empty() ? nullptr : &cert);
  qbdemo::addDemoRoutes(server.routes());
  if (!server.start(port)) {
    std::fprintf(stderr, "quobel-demo-server: could not listen on 127.0.0.1\n");
    return 1;
  }
  std::printf("base %s\n", server.base().c_str());
  if (!tlsDir.empty()) std::printf("trust %s\n", cert.certPath.c_str());
  std::fflush(stdout);
  int signal = 0;
  sigwait(&stopSignals, &signal);
  server.stop();
  return 0;
}
