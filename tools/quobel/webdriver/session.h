// A WebDriver session: one app driven through its agent's socket, the app started for the session
// (and ended with it) or one already running; its timeouts and the element references handed out.
// QBWDSessions holds the sessions of one server, bounded in number.
#pragma once

#include <sys/types.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>

#include "launcher.h"
#include "webdriver/capabilities.h"
#include "webdriver/errors.h"

// The key of a W3C element reference ({"element-6066-…": "<reference>"}).
inline constexpr const char* kQBWDElementKey = "element-6066-11e4-a52e-4f735466cecf";

// The reference in a W3C element reference object (or in the older {"ELEMENT": …} form), or none.
std::optional<std::string> QBWDReferenceIn(const nlohmann::json& value);

// What the agent's "ping" said of the screen and the app, read once when the session starts.
struct QBWDDevice {
  double scale = 1;          // pixels a point
  double widthPx = 0, heightPx = 0;
  long long pid = 0;
  std::string bundle;
};

class QBWDSession {
 public:
  using Clock = std::chrono::steady_clock;

  QBWDSession(std::string id, std::string socket, QBWDCapabilities capabilities, QBWDDevice device,
              std::optional<QBLaunchedApp> launched, std::string dir);
  ~QBWDSession();
  QBWDSession(const QBWDSession&) = delete;
  QBWDSession& operator=(const QBWDSession&) = delete;

  const std::string& id() const { return id_; }
  const std::string& socket() const { return socket_; }
  const QBWDDevice& device() const { return device_; }
  const QBWDCapabilities& capabilities() const { return capabilities_; }
  bool launched() const { return launched_.has_value(); }
  std::optional<pid_t> appPid() const;

  // Held while one command of the session runs: a session's commands run one at a time, in order.
  std::mutex& commandLock() { return command_; }

  // The rest is used under commandLock.
  QBWDTimeouts timeouts;

  // One agent command line, one round trip: the reply as JSON (refusals included), or the error when no
  // reply came ("unknown error" naming the app's end when it exited, "timeout" when it did not answer).
  std::variant<nlohmann::json, QBWDError> send(const std::string& line, double timeoutSeconds = 30);

  // The W3C reference of an agent id: the same reference each time the same id is found.
  std::string referenceFor(const std::string& agentId);
  // The agent id of a reference handed out, or none (unknown, or one of the oldest dropped when the
  // session held kMaxElements).
  std::optional<std::string> agentIdOf(const std::string& reference);
  static constexpr size_t kMaxElements = 10000;

  // The last time a command came, for the idle limit.
  Clock::time_point lastUsed() const;
  void touch();

  // Ends the app the session started (SIGTERM, then SIGKILL) and removes its directory. Idempotent.
  void end();

 private:
  friend class QBWDSessions;
  std::string appEnd();  // "the app exited with status 1", or empty while it runs

  const std::string id_;
  const std::string socket_;
  const QBWDCapabilities capabilities_;
  QBWDDevice device_;  // set once, before the session is registered
  std::optional<QBLaunchedApp> launched_;
  std::string dir_;
  std::optional<int> exitStatus_;

  std::mutex command_;
  mutable std::mutex state_;  // guards what the idle check and end() share with commands
  Clock::time_point lastUsed_;
  bool ended_ = false;

  // Element references, the least recently used first.
  std::list<std::pair<std::string, std::string>> elements_;  // reference, agent id
  std::unordered_map<std::string, std::list<std::pair<std::string, std::string>>::iterator> byReference_;
  std::unordered_map<std::string, std::list<std::pair<std::string, std::string>>::iterator> byAgentId_;
};

class QBWDSessions {
 public:
  static constexpr size_t kMaxSessions = 16;

  // Starts a session for the body of "POST /session": its capabilities matched, its app launched (or the
  // socket's agent asked), and the session registered; or the error.
  std::variant<std::shared_ptr<QBWDSession>, QBWDError> create(const nlohmann::json& body);
  std::shared_ptr<QBWDSession> find(const std::string& id);
  // Takes the session out; none when there is no such session.
  std::shared_ptr<QBWDSession> remove(const std::string& id);
  // Sessions idle past their newCommandTimeout, taken out (the caller ends them).
  std::vector<std::shared_ptr<QBWDSession>> removeIdle();
  // Refuses new sessions from now on and takes every session out.
  std::vector<std::shared_ptr<QBWDSession>> closeAll();
  size_t count();

 private:
  std::mutex lock_;
  std::map<std::string, std::shared_ptr<QBWDSession>> sessions_;
  size_t starting_ = 0;  // sessions being created: they count against the bound
  bool closed_ = false;
};

// 32 lowercase hexadecimal digits in the 8-4-4-4-12 form, from the system's random source.
std::string QBWDRandomId();
