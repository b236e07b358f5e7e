// The inspector's endpoints below its token, apart from HTTP: the page's files, one reading of the
// screen (its picture, boxes and tree), an element's details, the acting commands and the network log.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <memory>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

struct QBInspectReply {
  int status = 200;
  std::string type = "application/json; charset=utf-8";
  std::string body;
};

class QBInspectRoutes {
 public:
  static constexpr size_t kMaxBody = 64 * 1024;  // an acting command's JSON; the server refuses longer ones

  // ended: for an app the inspector started, a sentence once that app has ended ("the app (pid 12)
  // exited with status 0"), else none; said beside a failure to reach the agent.
  explicit QBInspectRoutes(std::string socket, std::function<std::optional<std::string>()> ended = {});
  ~QBInspectRoutes();

  // One request: path is below the token ("/", "api/reading", ...), query its decoded parameters.
  QBInspectReply handle(const std::string& method, const std::string& path,
                        const std::multimap<std::string, std::string>& query, const std::string& body);

  struct Reading;
  // The agent's JSON reply to one line, or why there is none.
  struct Asked {
    nlohmann::json reply;
    std::string failure;  // empty when reply holds the agent's JSON
  };

 private:
  QBInspectReply reading();
  QBInspectReply picture(const std::string& name);
  QBInspectReply element(const std::multimap<std::string, std::string>& query);
  QBInspectReply act(const std::string& body);
  QBInspectReply network(const std::multimap<std::string, std::string>& query);
  QBInspectReply requestBody(const std::multimap<std::string, std::string>& query);
  std::shared_ptr<const Reading> latest();
  Asked ask(const std::string& line, double seconds);

  const std::string socket_;
  const std::function<std::optional<std::string>()> ended_;
  std::mutex lock_;
  std::shared_ptr<const Reading> latest_;  // guarded by lock_
  int readings_ = 0;                       // guarded by lock_
};

// The JSON error body of a reply: {"error": sentence}.
QBInspectReply QBInspectError(int status, const std::string& sentence);
