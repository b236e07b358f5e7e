// Finding elements: "accessibility id", "id" and "name" on the agent's "resolve" for one element
// and "callsites all" for all of them (one round trip that waits for nothing), then on its settled "dump"
// when that found nothing or the search is inside an element; "class name" and "xpath" on the page
// source. The implicit wait retries until something is found.
#include <chrono>
#include <cctype>
#include <set>

#include <poll.h>

#include "webdriver/calls.h"
#include "webdriver/commands.h"
#include "webdriver/page_source.h"
#include "webdriver/session.h"
#include "webdriver/source.h"

namespace {

using J = nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr int kRetryMs = 100;
constexpr size_t kMaxSelector = 64 * 1024;

enum class Strategy { accessibilityId, id, name, className, xpath };

// The CSS selectors clients send for their own "by id", "by name" and "by class name": [id="v"],
// #v, [name="v"], .v and a bare type name, as the strategy and value they stand for; none for any other.
std::optional<std::pair<Strategy, std::string>> simpleCss(const std::string& css) {
  auto quoted = [&](const std::string& prefix) -> std::optional<std::string> {
    if (css.size() < prefix.size() + 3 || css.compare(0, prefix.size(), prefix) != 0 || css.back() != ']') return std::nullopt;
    char quote = css[prefix.size()];
    if ((quote != '"' && quote != '\'') || css[css.size() - 2] != quote) return std::nullopt;
    std::string value;
    for (size_t i = prefix.size() + 1; i + 2 < css.size(); ++i) {
      if (css[i] == '\\' && i + 3 < css.size()) ++i;
      else if (css[i] == quote) return std::nullopt;
      value += css[i];
    }
    return value;
  };
  if (auto v = quoted("[id=")) return std::pair{Strategy::id, *v};
  if (auto v = quoted("[name=")) return std::pair{Strategy::name, *v};
  auto word = [](const std::string& s) {
    return !s.empty() && s.find_first_of(" \t[]():>+~,*\"'#.") == std::string::npos;
  };
  if (css.size() > 1 && css[0] == '#' && word(css.substr(1))) return std::pair{Strategy::id, css.substr(1)};
  if (css.size() > 1 && css[0] == '.' && word(css.substr(1))) return std::pair{Strategy::className, css.substr(1)};
  if (css.rfind("XCUIElementType", 0) == 0 && word(css)) return std::pair{Strategy::className, css};
  return std::nullopt;
}

std::optional<Strategy> strategyOf(const std::string& name) {
  if (name == "accessibility id") return Strategy::accessibilityId;
  if (name == "id") return Strategy::id;
  if (name == "name") return Strategy::name;
  if (name == "class name" || name == "tag name") return Strategy::className;
  if (name == "xpath") return Strategy::xpath;
  return std::nullopt;
}

// The branches of a top-level union, cut at the '|' outside brackets, parentheses and quotes.
std::vector<std::string> branches(const std::string& expression) {
  std::vector<std::string> out;
  int depth = 0;
  char quote = 0;
  size_t start = 0;
  for (size_t i = 0; i < expression.size(); ++i) {
    char c = expression[i];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '\'' || c == '"') {
      quote = c;
    } else if (c == '[' || c == '(') {
      ++depth;
    } else if (c == ']' || c == ')') {
      --depth;
    } else if (c == '|' && depth == 0) {
      out.push_back(expression.substr(start, i - start));
      start = i + 1;
    }
  }
  out.push_back(expression.substr(start));
  return out;
}

std::string trimmed(const std::string& s) {
  size_t a = s.find_first_not_of(" \t\r\n"), b = s.find_last_not_of(" \t\r\n");
  return a == std::string::npos ? "" : s.substr(a, b - a + 1);
}

// The expression with its relative branches taken from the context element, as a document's XPath is
// from an element: "./x", ".//x", "x" and "." start at the element; "/x" and "//x" at the root.
std::string fromContext(const std::string& expression, const std::string& contextId) {
  const std::string context = "(//*[@name=" + QBWDXPathLiteral(contextId) + "])[1]";
  std::string out;
  for (const std::string& raw : branches(expression)) {
    std::string b = trimmed(raw);
    std::string rooted;
    if (b.empty() || b[0] == '/' || b[0] == '(') rooted = b;
    else if (b == ".") rooted = context;
    else if (b.rfind("./", 0) == 0 || b.rfind(".//", 0) == 0) rooted = context + b.substr(1);
    else rooted = context + "/" + b;
    out += (out.empty() ? "" : " | ") + rooted;
  }
  return out;
}

bool className(const std::string& value) {
  if (value.empty() || !(std::isalpha(static_cast<unsigned char>(value[0])) || value[0] == '_')) return false;
  for (char c : value)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.')) return false;
  return true;
}

using Found = std::variant<std::vector<std::string>, QBWDError>;

Found byDump(QBWDSession& session, Strategy strategy, const std::string& value, const std::optional<std::string>& within) {
  auto read = QBWDReadNodes(session);
  if (auto* error = std::get_if<QBWDError>(&read)) return *error;
  const auto& nodes = std::get<std::vector<QBWDNode>>(read);
  std::optional<size_t> context;
  if (within) {
    context = QBWDNodeOf(nodes, *within);
    if (!context) return QBWDStale(*within);
  }
  std::vector<std::string> ids;
  std::set<std::string> seen;
  for (size_t i = 0; i < nodes.size(); ++i) {
    const QBWDNode& n = nodes[i];
    if (n.agentId.empty() || (context && !QBWDInside(nodes, i, *context))) continue;
    bool hit = n.agentId == value || (strategy == Strategy::id && n.tag == value) ||
               (strategy == Strategy::name && n.label == value);
    if (hit && seen.insert(n.agentId).second) ids.push_back(n.agentId);
  }
  return ids;
}

// The ids of the entries of a callsites list that the strategy takes for the value.
std::vector<std::string> callsitesTaken(const J& list, Strategy strategy, const std::string& value) {
  std::vector<std::string> ids;
  if (!list.is_array()) return ids;
  std::set<std::string> seen;
  for (const J& e : list) {
    if (!e.is_object() || !e.contains("id") || !e["id"].is_string()) continue;
    const std::string& id = e["id"].get_ref<const std::string&>();
    bool hit = id == value;
    if (!hit && strategy == Strategy::id)
      if (auto c = e.find("candidates"); c != e.end() && c->is_object() && c->contains("0")) hit = (*c)["0"] == value;
    if (!hit && strategy == Strategy::name) hit = e.value("label", J()) == value;
    if (hit && seen.insert(id).second) ids.push_back(id);
  }
  return ids;
}

// The front screen's elements as "callsites all" lists them, without waiting for the screen to settle:
// what a find right after an action reads at the cost of one tap's round trip.
Found byCallsites(QBWDSession& session, Strategy strategy, const std::string& value) {
  auto read = QBWDAsk(session, "callsites all", QBWDAsked::other);
  if (auto* error = std::get_if<QBWDError>(&read)) return *error;
  return callsitesTaken(std::get<J>(read), strategy, value);
}

// The one element "resolve" gives the value to, as a tap resolves its target, when the strategy
// takes it: a find of one element without listing the screen. A value the command line cannot carry as
// it is (empty, with blanks around it or a line break in it) is looked up no faster.
Found byLookup(QBWDSession& session, Strategy strategy, const std::string& value) {
  if (value.empty() || value != trimmed(value) || value.find_first_of("\r\n") != std::string::npos)
    return std::vector<std::string>();
  auto read = QBWDAsk(session, "resolve " + value, QBWDAsked::other);
  if (auto* error = std::get_if<QBWDError>(&read)) return *error;
  return callsitesTaken(std::get<J>(read), strategy, value);
}

Found bySource(QBWDSession& session, const std::string& expression, const std::optional<std::string>& within) {
  auto source = QBWDReadSource(session);
  if (auto* error = std::get_if<QBWDError>(&source)) return *error;
  const std::string& xml = std::get<std::string>(source);
  std::string query = expression;
  if (within) {
    QBWDXPathResult context = QBWDXPath(xml, "//*[@name=" + QBWDXPathLiteral(*within) + "]");
    if (context.ids.empty()) return QBWDStale(*within);
    query = fromContext(expression, *within);
  }
  QBWDXPathResult result = QBWDXPath(xml, query);
  if (result.invalid) return QBWDError{"invalid selector", "the XPath '" + expression.substr(0, 200) + "' does not parse: " + *result.invalid};
  std::vector<std::string> ids;
  std::set<std::string> seen;
  for (std::string& id : result.ids)
    if (seen.insert(id).second) ids.push_back(std::move(id));
  return ids;
}

QBWDResult find(QBWDCall& call, bool all, bool fromElement) {
  auto using_ = call.body.find("using");
  auto value = call.body.find("value");
  if (using_ == call.body.end() || !using_->is_string() || value == call.body.end() || !value->is_string())
    return QBWDInvalidArgument("finding needs {\"using\": \"accessibility id\", \"value\": \"…\"}");
  auto strategy = strategyOf(*using_);
  std::string text = value->get<std::string>();
  if (!strategy && *using_ == "css selector") {
    auto css = simpleCss(text);
    if (!css)
      return QBWDError{"invalid selector", "the app has no CSS; a CSS selector is read in the forms [id=\"…\"], "
                                           "#…, [name=\"…\"], .TypeName and TypeName only, not '" +
                                               text.substr(0, 100) + "'"};
    strategy = css->first;
    text = css->second;
  }
  if (!strategy)
    return QBWDInvalidArgument("'" + using_->get<std::string>().substr(0, 100) +
                               "' is no locator strategy of this endpoint; its strategies are \"accessibility id\", "
                               "\"id\", \"name\", \"class name\" and \"xpath\"");
  if (text.size() > kMaxSelector)
    return QBWDError{"invalid selector", "the selector is " + std::to_string(text.size()) + " bytes long; at most " +
                                             std::to_string(kMaxSelector) + " are read"};
  std::string expression;
  if (*strategy == Strategy::className) {
    if (!className(text)) return QBWDError{"invalid selector", "'" + text.substr(0, 100) + "' is no element type name"};
    expression = "//" + text;
  } else if (*strategy == Strategy::xpath) {
    if (trimmed(text).empty()) return QBWDError{"invalid selector", "the XPath is empty"};
    expression = text;
  }
  std::optional<std::string> within;
  if (fromElement) {
    if (call.params.empty()) return QBWDInvalidArgument("the path names no element");
    auto id = QBWDAgentIdOf(call.session, call.params[0]);
    if (auto* error = std::get_if<QBWDError>(&id)) return *error;
    within = std::get<std::string>(id);
    if (*strategy == Strategy::className) expression = "." + expression;
  }

  const auto deadline = Clock::now() + std::chrono::milliseconds(call.session.timeouts.implicit);
  std::vector<std::string> ids;
  for (;;) {
    Found found = !expression.empty() ? bySource(call.session, expression, within)
                  : within            ? byDump(call.session, *strategy, text, within)
                  : all               ? byCallsites(call.session, *strategy, text)
                                      : byLookup(call.session, *strategy, text);
    if (auto* error = std::get_if<QBWDError>(&found)) return *error;
    // The settled reading has the last word: an element behind what is in front, or one the screen
    // shows once it is still.
    if (expression.empty() && !within && std::get<std::vector<std::string>>(found).empty()) {
      found = byDump(call.session, *strategy, text, within);
      if (auto* error = std::get_if<QBWDError>(&found)) return *error;
    }
    ids = std::move(std::get<std::vector<std::string>>(found));
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (!ids.empty() || left <= 0) break;
    ::poll(nullptr, 0, static_cast<int>(std::min<long long>(left, kRetryMs)));
  }
  if (all) {
    J list = J::array();
    for (const std::string& id : ids) list.push_back(QBWDElementJson(call.session, id));
    return list;
  }
  if (ids.empty())
    return QBWDError{"no such element", "no element matches " + using_->get<std::string>() + " '" + text.substr(0, 200) +
                                            "'" + (within ? " inside '" + within->substr(0, 200) + "'" : "")};
  return QBWDElementJson(call.session, ids.front());
}

}  // namespace

QBWDResult QBWDFindElement(QBWDCall& call) { return find(call, false, false); }
QBWDResult QBWDFindElements(QBWDCall& call) { return find(call, true, false); }
QBWDResult QBWDFindFromElement(QBWDCall& call) { return find(call, false, true); }
QBWDResult QBWDFindAllFromElement(QBWDCall& call) { return find(call, true, true); }
