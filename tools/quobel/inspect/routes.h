// The inspector's endpoints below its token, apart from HTTP: the page's files, one reading of the
// screen (its picture, boxes and tree), an element's details, the acting commands and the network log.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>

struct QBInspectReply {
  int status = 200;
  std::string type = "application/json; charset=utf-8";
  std::string body;
};

class QBInspectRoutes {
 public:
  static constexpr size_t kMaxBody = 64 * 1024;  // an acting command's JSON; the server refuses longer ones

  explicit QBInspectRoutes(std::string socket);
  ~QBInspectRoutes();

  // One request: path is below the token ("/", "api/reading", ...), query its decoded parameters.
  QBInspectReply handle(const std::string& method, const std::string& path,
                        const std::multimap<std::string, std::string>& query, const std::string& body);

  struct Reading;

 private:
  QBInspectReply reading();
  QBInspectReply picture(const std::string& name);
  QBInspectReply element(const std::multimap<std::string, std::string>& query);
  QBInspectReply act(const std::string& body);
  QBInspectReply network(const std::multimap<std::string, std::string>& query);
  QBInspectReply requestBody(const std::multimap<std::string, std::string>& query);
  std::shared_ptr<const Reading> latest();

  const std::string socket_;
  std::mutex lock_;
  std::shared_ptr<const Reading> latest_;  // guarded by lock_
  int readings_ = 0;                       // guarded by lock_
};

// The JSON error body of a reply: {"error": sentence}.
QBInspectReply QBInspectError(int status, const std::string& sentence);
