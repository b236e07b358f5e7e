// `quobel webdriver --port 0` as a child process, as a test or a benchmark starts it: the port it said it
// listens on, its log, and its end (SIGTERM, which ends its sessions' apps; SIGKILL past a bound).
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

#include "support/agent_process.h"

namespace qbtest {

// The environment for a program that starts apps with the agent: this process's, less the agent's socket
// (each app gets its own) and the variables named in drop, and with the sanitizer's link-order check off,
// since the agent is preloaded.
std::vector<std::string> appStarterEnvironment(const std::vector<std::string>& drop = {});

class WebDriverProcess {
 public:
  // Starts `quobel webdriver --port 0 EXTRA...`, with env added to its environment, and waits, within a
  // bound, for its "listening http://127.0.0.1:PORT/" line.
  explicit WebDriverProcess(std::vector<std::string> extra = {}, const std::map<std::string, std::string>& env = {});
  ~WebDriverProcess();
  WebDriverProcess(const WebDriverProcess&) = delete;

  int port() const { return port_; }  // 0 when it did not say it listens
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }
  pid_t pid() const { return pid_; }
  // Reaps the server once it has ended.
  bool running() const;
  std::string log() const;  // what it wrote to stderr

 private:
  TempDir dir_;
  std::string log_ = dir_.path + "/server.log";
  pid_t pid_ = -1;
  mutable bool exited_ = false;
  int port_ = 0;
};

}  // namespace qbtest
