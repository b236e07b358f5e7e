// Starts the sample app (or another binary) with the agent inserted, and
// talks to it through its socket, as a driver does.
#pragma once

#include <sys/types.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace qbtest {

// A fresh directory under /tmp, removed with the object.
struct TempDir {
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  std::string path;
};

// One request on a fresh connection; the raw reply bytes (up to EOF), or
// none when the connection failed. Waits at most timeoutSeconds.
std::optional<std::string> roundTrip(const std::string& socketPath, const std::string& bytes,
                                     double timeoutSeconds = 30);
// roundTrip of command + "\n", parsed.
nlohmann::ordered_json command(const std::string& socketPath, const std::string& line, double timeoutSeconds = 30);
// The entry of an "affordances" reply with this id, or null.
const nlohmann::ordered_json* affordance(const nlohmann::ordered_json& reply, const std::string& id);

class AgentProcess {
 public:
  // Starts binary (default: the sample app) with LD_PRELOAD=the agent and
  // QUOBEL_AGENT_SOCKET set, plus env; waits until "ping" answers.
  explicit AgentProcess(std::map<std::string, std::string> env = {}, std::string binary = {},
                        std::vector<std::string> args = {});
  ~AgentProcess();
  AgentProcess(const AgentProcess&) = delete;

  const std::string& socket() const { return socket_; }
  const std::string& home() const { return home_.path; }
  pid_t pid() const { return pid_; }
  bool ready() const { return ready_; }
  nlohmann::ordered_json send(const std::string& line, double timeoutSeconds = 30) const { return command(socket_, line, timeoutSeconds); }
  // Waits for the process to end; its wait status, or none on timeout.
  std::optional<int> waitExit(double seconds);
  std::string log() const;  // what the process wrote to stdout and stderr

 private:
  TempDir dir_;
  TempDir home_;
  std::string socket_;
  std::string logPath_;
  pid_t pid_ = -1;
  bool ready_ = false;
  bool exited_ = false;
};

// Polls until done() or seconds passed.
bool waitFor(const std::function<bool()>& done, double seconds);

}  // namespace qbtest
