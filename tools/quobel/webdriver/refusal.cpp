#include "webdriver/refusal.h"

#include <string>
#include <string_view>

#include "conveniences.h"

namespace {

bool begins(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }
bool holds(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

}  // namespace

std::optional<QBWDError> QBWDRefusal(const nlohmann::json& reply, QBWDAsked asked) {
  if (QBReplyVerdictOf(reply) == QBReplyVerdict::taken) return std::nullopt;
  std::string sentence;
  if (auto e = reply.find("error"); e != reply.end() && e->is_string()) sentence = e->get<std::string>();
  if (sentence.empty()) sentence = "the agent refused: " + reply.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).substr(0, 300);
  std::string code = "unknown error";
  if (begins(sentence, "covered:")) code = "element click intercepted";
  else if (begins(sentence, "not on screen:") || begins(sentence, "the element is disabled") ||
           holds(sentence, "is a scroll container") || begins(sentence, "no editable node"))
    code = "element not interactable";
  else if (begins(sentence, "no element matches"))
    code = asked == QBWDAsked::element ? "stale element reference" : "no such element";
  else if (begins(sentence, "off screen:"))
    code = "move target out of bounds";
  return QBWDError{code, sentence};
}
