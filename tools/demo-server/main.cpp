// quobel-demo-server: the sample app's feed on the loopback interface.
//   quobel-demo-server [--tls DIR] [--port N]
// Prints the base URL (and, with TLS, the certificate to trust) and serves
// until it is interrupted.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <pthread.h>

#include "loopback.h"

namespace {

int usage() {
  std::fprintf(stderr, "usage: quobel-demo-server [--tls DIR] [--port N]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string tlsDir;
  int port = 0;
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
