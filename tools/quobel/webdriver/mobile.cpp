// "POST /session/{id}/execute/sync" runs no JavaScript: it takes the mobile: commands test suites use
// most, each made of the agent's commands, "quobel: command" for any agent command line, and the two
// scripts client bindings send for displayedness and attributes.
#include <cmath>
#include <map>
#include <optional>
#include <string_view>
#include <vector>

#include "webdriver/actions.h"
#include "webdriver/calls.h"
#include "webdriver/commands.h"
#include "webdriver/session.h"
#include "webdriver/source.h"

namespace {

using J = nlohmann::json;

// Counts the scrolls of both directions together. With kFindPage at 0.8, a search covers at most
// 25 × 0.8 = 20 visible sizes of the list before it gives up.
constexpr int kMaxScrollsToFind = 25;
// Below 1 so that successive views overlap by a fifth, and a row cut by the edge of one view can
// show whole in the next.
constexpr double kFindPage = 0.8;  // of the list's visible size a scroll moves while looking for an element
constexpr double kMaxCommandSeconds = 600;

// ---- arguments

std::optional<double> number(const J& args, const char* key) {
  // A value of the wrong type reads the same as an absent one, so "5" in quotes gives nullopt and
  // the caller falls back to its default or its refusal. Callers can compare ranges without
  // handling infinity or NaN.
  auto it = args.find(key);
  if (it == args.end() || !it->is_number() || !std::isfinite(it->get<double>())) return std::nullopt;
  return it->get<double>();
}

std::optional<std::string> string(const J& args, const char* key) {
  auto it = args.find(key);
  if (it == args.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// The element an argument names: a reference as a string, or a W3C element reference object.
std::optional<std::string> elementArg(const J& args) {
  // "element" is tried first. A value there that is neither a string nor a reference object does
  // not end the search, and "elementId" is still looked at.
  for (const char* key : {"element", "elementId"}) {
    auto it = args.find(key);
    if (it == args.end()) continue;
    if (it->is_string()) return it->get<std::string>();
    if (auto r = QBWDReferenceIn(*it)) return r;
  }
  return std::nullopt;
}

QBWDError needs(const std::string& command, const std::string& what) {
  return QBWDInvalidArgument(command + " needs " + what);
}

// y grows downwards, as on the screen. mobile: swipe uses the same vectors for the finger's
// movement, which is the opposite sense: a finger going up brings in what is further down.
struct Direction {
  double x = 0, y = 0;  // unit: the way the content scrolls (down: what is further down comes into view)
};

std::optional<Direction> directionOf(const std::string& name) {
  if (name == "down") return Direction{0, 1};
  if (name == "up") return Direction{0, -1};
  if (name == "right") return Direction{1, 0};
  if (name == "left") return Direction{-1, 0};
  return std::nullopt;
}

// ---- places

// A point in points, from x and y alone, or from them relative to an element's top left.
std::variant<QBWDSpot, QBWDError> spotFrom(QBWDSession& session, const J& args, const char* xKey, const char* yKey,
                                           const std::string& command) {
  // Four cases are told apart here: an element alone, a point alone, a point inside an element,
  // and neither, which is refused. Only the point inside an element needs a read of the node's
  // bounds.
  auto element = elementArg(args);
  auto x = number(args, xKey), y = number(args, yKey);
  // Exactly one of the two coordinates is an error, so the lines below need to test only x to know
  // that both are there.
  if (bool(x) != bool(y)) return needs(command, std::string("both `") + xKey + "` and `" + yKey + "`, or neither");
  if (element && !x) return QBWDSpot{*element, 0, 0};
  if (!x) return needs(command, std::string("`element` or `") + xKey + "` and `" + yKey + "`");
  if (!element) return QBWDSpot{std::nullopt, *x, *y};
  // The offset is resolved to a fixed screen point now, so the returned spot no longer names the
  // element.
  auto found = QBWDNodeOfReference(session, *element);
  if (auto* error = std::get_if<QBWDError>(&found)) return *error;
  const QBWDRect& b = std::get<QBWDElementNode>(found).node().bounds;
  const double scale = session.device().scale;
  // Bounds are in pixels while the arguments are in points. With a left edge at 60 px, a scale of
  // 3 and x = 10, the spot lands at 60 / 3 + 10 = 30 points.
  return QBWDSpot{std::nullopt, b.x / scale + *x, b.y / scale + *y};
}

// Compares the visible part of each container, not its full bounds, so a long list mostly cut off
// loses to a smaller one in full view. Containers without an agent id are passed over because a
// scroll command has to name its target. On a tie the earlier node stays.
std::optional<size_t> largestContainer(const std::vector<QBWDNode>& nodes) {
  std::optional<size_t> best;
  for (size_t i = 0; i < nodes.size(); ++i)
    if (nodes[i].kind == QBWDNodeKind::container && !nodes[i].agentId.empty() &&
        (!best || QBWDVisibleBounds(nodes, i).area() > QBWDVisibleBounds(nodes, *best).area()))
      best = i;
  return best;
}

// The scroll container that holds node i (i itself when it is one).
std::optional<size_t> holderOf(const std::vector<QBWDNode>& nodes, size_t i) {
  // Walks up the parent indexes, starting at the node itself, so the innermost container wins when
  // lists are nested. A negative parent marks the top and ends the loop.
  for (int at = static_cast<int>(i); at >= 0; at = nodes[static_cast<size_t>(at)].parent)
    if (nodes[static_cast<size_t>(at)].kind == QBWDNodeKind::container && !nodes[static_cast<size_t>(at)].agentId.empty())
      return static_cast<size_t>(at);
  return std::nullopt;
}

bool inView(const std::vector<QBWDNode>& nodes, size_t i) {
  // Measured on what is left after clipping, in pixels: a row with less than one pixel showing in
  // either direction counts as out of view. This needs only the nodes already read, so the search
  // uses it as a cheap test before displayed().
  QBWDRect r = QBWDVisibleBounds(nodes, i);
  return r.width >= 1 && r.height >= 1;
}

// Whether the element shows to a person as the page source's "visible" says: a row inside its list's
// frame may still be under a bar or the keyboard.
std::variant<bool, QBWDError> displayed(QBWDSession& session, const std::string& agentId) {
  // Reads the whole page source again on each call, so it reflects the screen at this moment
  // rather than the caller's node list.
  auto source = QBWDReadSource(session);
  if (auto* error = std::get_if<QBWDError>(&source)) return *error;
  auto node = QBWDSourceNodeOf(std::get<std::string>(source), agentId);
  // An element that is absent from the page source counts as not displayed, not as an error.
  return node && node->attributes["visible"] == "true";
}

// One scroll of the container by a share of its visible size; whether it moved.
std::variant<bool, QBWDError> scrollBy(QBWDSession& session, const std::vector<QBWDNode>& nodes,
                                       std::optional<size_t> container, Direction d, double share) {
  // Without a container the distance is taken from the whole screen, and the command line below
  // carries no id.
  QBWDRect view = container ? QBWDVisibleBounds(nodes, *container)
                            : QBWDRect{0, 0, session.device().widthPx, session.device().heightPx};
  // For a list 1000 px high, a downward direction and a share of 0.8, this gives dx = 0 and dy =
  // 800, so the line reads "scroll", the id, "0 800". Up and left come out negative.
  long dx = std::lround(d.x * view.width * share), dy = std::lround(d.y * view.height * share);
  std::string line = "scroll ";
  if (container) line += nodes[*container].agentId + " ";
  line += std::to_string(dx) + " " + std::to_string(dy);
  auto reply = QBWDAsk(session, line, QBWDAsked::other);
  if (auto* error = std::get_if<QBWDError>(&reply)) return *error;
  const J& r = std::get<J>(reply);
  // A reply without "moved" counts as no movement, and entries that are not numbers are ignored.
  // The search in scroll() takes a false result to mean that the end of the list was reached.
  const J moved = r.value("moved", J::array());
  bool any = false;
  for (const J& m : moved) any = any || (m.is_number() && m.get<double>() != 0);
  return any;
}

// ---- the commands

using Mobile = QBWDResult (*)(QBWDSession&, const J& args);

QBWDResult tap(QBWDSession& session, const J& args) {
  auto spot = spotFrom(session, args, "x", "y", "mobile: tap");
  if (auto* error = std::get_if<QBWDError>(&spot)) return *error;
  // A tap is a press that starts and ends at the same spot, with the remaining settings left at
  // their defaults.
  if (auto error = QBWDPress(session, {std::get<QBWDSpot>(spot), std::get<QBWDSpot>(spot)})) return *error;
  return J(nullptr);
}

QBWDResult doubleTap(QBWDSession& session, const J& args) {
  auto spot = spotFrom(session, args, "x", "y", "mobile: doubleTap");
  if (auto* error = std::get_if<QBWDError>(&spot)) return *error;
  const QBWDSpot& at = std::get<QBWDSpot>(spot);
  // Two complete presses in a row. If the first fails, its error is returned and the second is not
  // sent.
  for (int i = 0; i < 2; ++i)
    if (auto error = QBWDPress(session, {at, at})) return *error;
  return J(nullptr);
}

QBWDResult touchAndHold(QBWDSession& session, const J& args) {
  auto spot = spotFrom(session, args, "x", "y", "mobile: touchAndHold");
  if (auto* error = std::get_if<QBWDError>(&spot)) return *error;
  // Given in seconds and defaulting to 1; the press takes milliseconds, so the default is sent as
  // 1000.
  double seconds = number(args, "duration").value_or(1);
  if (seconds < 0 || seconds > 10) return needs("mobile: touchAndHold", "`duration` from 0 to 10 seconds");
  const QBWDSpot& at = std::get<QBWDSpot>(spot);
  if (auto error = QBWDPress(session, {at, at, seconds * 1000, false, true})) return *error;
  return J(nullptr);
}

QBWDResult dragFromTo(QBWDSession& session, const J& args) {
  const std::string name = "mobile: dragFromToForDuration";
  auto from = spotFrom(session, args, "fromX", "fromY", name);
  if (auto* error = std::get_if<QBWDError>(&from)) return *error;
  auto to = spotFrom(session, args, "toX", "toY", name);
  if (auto* error = std::get_if<QBWDError>(&to)) return *error;
  // spotFrom also accepts an element without coordinates, which would put both ends of the drag on
  // the same element. Testing the x keys is enough, since a lone x or y was already refused above.
  if (!number(args, "fromX") || !number(args, "toX")) return needs(name, "`fromX`, `fromY`, `toX` and `toY`");
  double seconds = number(args, "duration").value_or(0.5);
  if (seconds < 0 || seconds > 10) return needs(name, "`duration` (the hold before the drag) from 0 to 10 seconds");
  if (auto error = QBWDPress(session, {std::get<QBWDSpot>(from), std::get<QBWDSpot>(to), seconds * 1000, true})) return *error;
  return J(nullptr);
}

QBWDResult swipe(QBWDSession& session, const J& args) {
  auto direction = string(args, "direction");
  auto d = direction ? directionOf(*direction) : std::nullopt;
  if (!d) return needs("mobile: swipe", "`direction`: \"up\", \"down\", \"left\" or \"right\" (the way the finger moves)");
  const QBWDDevice& device = session.device();
  // Device sizes are in pixels and spots are in points, so the screen is converted once here.
  const double w = device.widthPx / device.scale, h = device.heightPx / device.scale;
  // The finger moves half the screen, from the element's centre or the screen's.
  QBWDSpot from{elementArg(args), elementArg(args) ? 0 : w / 2, elementArg(args) ? 0 : h / 2};
  QBWDSpot to = from;
  // The travel stops a little short of the screen's edge. On a screen 400 points wide, a swipe
  // right from the centre goes from 200 to 200 + 180 = 380.
  to.x += d->x * w / 2 * 0.9;
  to.y += d->y * h / 2 * 0.9;
  if (auto error = QBWDPress(session, {from, to, 0, true})) return *error;
  return J(nullptr);
}

QBWDResult scroll(QBWDSession& session, const J& args) {
  const std::string name = "mobile: scroll";
  if (args.contains("predicateString") || args.contains("classChain"))
    return QBWDUnsupported(name + " finds elements by `name` (an accessibility id) or by `element` with "
                                  "`toVisible`; predicates and class chains are not read");
  auto named = string(args, "name");
  auto element = elementArg(args);
  bool toVisible = args.value("toVisible", false) == true;
  // Down is the default for a search that gives no direction. A direction that is given but
  // unknown is refused below instead of falling back to this.
  std::optional<Direction> d = Direction{0, 1};
  if (auto direction = string(args, "direction")) {
    d = directionOf(*direction);
    if (!d) return needs(name, "`direction`: \"up\", \"down\", \"left\" or \"right\"");
  } else if (!named && !toVisible) {
    return needs(name, "`direction`, or `name` of the element to bring into view, or `element` with `toVisible`");
  }
  auto nodes = QBWDReadNodes(session);
  if (auto* error = std::get_if<QBWDError>(&nodes)) return *error;
  std::optional<std::string> elementId;
  if (element) {
    auto id = QBWDAgentIdOf(session, *element);
    if (auto* error = std::get_if<QBWDError>(&id)) return *error;
    elementId = std::get<std::string>(id);
  }

  // A plain scroll: one movement, with no check that anything moved. A list already at its end
  // therefore still answers with success, unlike the search below, which acts on the result.
  if (!named && !toVisible) {
    const auto& all = std::get<std::vector<QBWDNode>>(nodes);
    std::optional<size_t> container;
    if (elementId) {
      // The reference was resolved, but the element may have left the screen's nodes since. That
      // is reported as stale rather than scrolling some other list.
      auto at = QBWDNodeOf(all, *elementId);
      if (!at) return QBWDStale(*elementId);
      container = holderOf(all, *at);
    } else {
      container = largestContainer(all);
    }
    // A share of the visible size, so the default of 1 moves the list by one full view.
    double share = number(args, "distance").value_or(1);
    if (!(share > 0 && share <= 10)) return needs(name, "`distance` above 0, a share of the list's visible size");
    auto moved = scrollBy(session, all, container, *d, share);
    if (auto* error = std::get_if<QBWDError>(&moved)) return *error;
    return J(nullptr);
  }

  // Bring an element into view: scroll its list (or the given one, or the largest) a page at a time, then
  // the other way once an end is reached.
  const std::string wanted = named ? *named : elementId ? *elementId : std::string();
  // Reached when `toVisible` comes without an element, or when `name` is an empty string.
  if (wanted.empty()) return needs(name, "`name`, or `element` with `toVisible`");
  // The role of `element` depends on `name`. With a name, the element says which list to search;
  // without one, the element is itself the thing to find.
  const std::string container = named && elementId ? *elementId : std::string();
  bool turned = false;
  // The bound is inclusive: up to 26 looks with at most 25 scrolls between them. The last pass
  // only looks, so the effect of the final scroll is still checked.
  for (int i = 0; i <= kMaxScrollsToFind; ++i) {
    // The first pass uses the nodes read above. Each later pass must read again, because the
    // scroll has moved the bounds and may have added or removed rows.
    if (i > 0) {
      nodes = QBWDReadNodes(session);
      if (auto* error = std::get_if<QBWDError>(&nodes)) return *error;
    }
    const auto& all = std::get<std::vector<QBWDNode>>(nodes);
    auto at = QBWDNodeOf(all, wanted);
    // Both tests are needed. A row can lie inside its list's frame and still be under a bar, in
    // which case the search keeps scrolling.
    if (at && inView(all, *at)) {
      auto shown = displayed(session, wanted);
      if (auto* error = std::get_if<QBWDError>(&shown)) return *error;
      if (std::get<bool>(shown)) return J(nullptr);
    }
    if (i == kMaxScrollsToFind) break;
    // The list is chosen afresh on each pass, because indexes into the previous node list no
    // longer hold. The order is the list given by the caller, then the one holding the wanted
    // element, then the largest on screen. A given element that has gone from the nodes also falls
    // through to the largest.
    std::optional<size_t> list;
    if (!container.empty()) {
      if (auto c = QBWDNodeOf(all, container)) list = holderOf(all, *c);
    } else if (at) {
      list = holderOf(all, *at);
    }
    if (!list) list = largestContainer(all);
    auto moved = scrollBy(session, all, list, *d, kFindPage);
    if (auto* error = std::get_if<QBWDError>(&moved)) return *error;
    // No movement means an end of the list. The first time, the direction is reversed: a search
    // that began halfway going down runs to the bottom and then back up past its start. The second
    // time, both ends have been seen and the search stops. The pass that finds the end counts
    // towards the limit.
    if (!std::get<bool>(moved)) {
      if (turned) break;
      turned = true;
      d = Direction{-d->x, -d->y};
    }
  }
  return QBWDError{"no such element", "'" + wanted.substr(0, 200) + "' did not come into view after scrolling its "
                                      "list from end to end"};
}

QBWDResult deepLink(QBWDSession& session, const J& args) {
  auto url = string(args, "url");
  // The URL is pasted into a command line, so a blank or a line break inside it would change the
  // line's words. Such a URL has to arrive percent-encoded.
  if (!url || url->empty() || url->find_first_of(" \t\r\n") != std::string::npos)
    return needs("mobile: deepLink", "`url`, one word");
  auto opened = QBWDAsk(session, "deeplink " + *url, QBWDAsked::other);
  if (auto* error = std::get_if<QBWDError>(&opened)) return *error;
  return J(nullptr);
}

QBWDResult hideKeyboard(QBWDSession& session, const J&) {
  auto hidden = QBWDAsk(session, "keyboard hide", QBWDAsked::other);
  if (auto* error = std::get_if<QBWDError>(&hidden)) {
    // With nothing focused there is no keyboard to hide, so this counts as success and the command
    // can be repeated. The match is on the start of the agent's message, so a change of that
    // wording would turn this case into an error.
    if (error->message.rfind("nothing has the focus", 0) == 0) return J(nullptr);
    return *error;
  }
  return J(nullptr);
}

QBWDResult keyboardShown(QBWDSession& session, const J&) {
  auto reply = QBWDAsk(session, "keyboard", QBWDAsked::other);
  if (auto* error = std::get_if<QBWDError>(&reply)) return *error;
  return J(std::get<J>(reply).value("up", false) == true);
}

QBWDResult activeAppInfo(QBWDSession& session, const J&) {
  auto ping = QBWDAsk(session, "ping", QBWDAsked::other);
  if (auto* error = std::get_if<QBWDError>(&ping)) return *error;
  const J& r = std::get<J>(ping);
  const QBWDCapabilities& caps = session.capabilities();
  // Starts as an empty object so that an app launched without environment variables reports {} and
  // not null.
  J env = J::object();
  for (const auto& [k, v] : caps.env) env[k] = v;
  // The name is the last part of the app's path: "/apps/Sample.app" gives "Sample.app". For a path
  // without a slash, rfind returns npos, and npos + 1 wraps to 0, which keeps the whole string.
  return J{{"pid", r.value("pid", 0LL)},
           {"bundleId", r.value("bundle", std::string())},
           {"name", caps.app ? caps.app->substr(caps.app->rfind('/') + 1) : r.value("bundle", std::string())},
           {"processArguments", {{"args", caps.args}, {"env", env}}}};
}

QBWDResult agentCommand(QBWDSession& session, const J& args) {
  auto line = string(args, "line");
  if (!line || line->empty()) return needs("quobel: command", "`line`, one agent command line");
  // In seconds, 30 when absent.
  double seconds = number(args, "timeout_s").value_or(30);
  if (!(seconds > 0 && seconds <= kMaxCommandSeconds)) return needs("quobel: command", "`timeout_s` from 1 to 600");
  // Sent directly rather than through QBWDAsk, so that the agent's reply reaches the client as it
  // is. Only a failure of the sending itself becomes an error.
  auto reply = session.send(*line, seconds);
  if (auto* error = std::get_if<QBWDError>(&reply)) return *error;
  return reply;  // refusals too: the client reads the agent's own reply
}

// Built once, on the first call. Lookups are exact and case-sensitive and come after normalName,
// so a new key must have one space after its colon or it will not be found.
const std::map<std::string, Mobile, std::less<>>& commands() {
  static const std::map<std::string, Mobile, std::less<>> table = {
      {"mobile: scroll", scroll},
      {"mobile: swipe", swipe},
      {"mobile: tap", tap},
      {"mobile: doubleTap", doubleTap},
      {"mobile: touchAndHold", touchAndHold},
      {"mobile: dragFromToForDuration", dragFromTo},
      {"mobile: deepLink", deepLink},
      {"mobile: hideKeyboard", hideKeyboard},
      {"mobile: isKeyboardShown", keyboardShown},
      {"mobile: activeAppInfo", activeAppInfo},
      {"quobel: command", agentCommand},
  };
  return table;
}

// "mobile:scroll" and "mobile:  scroll" name "mobile: scroll".
std::string normalName(const std::string& script) {
  // Only the blanks after the first colon and at the end are changed; what stands before the colon
  // is kept as it is. A script without a colon is returned whole and then matches no command.
  size_t colon = script.find(':');
  if (colon == std::string::npos) return script;
  size_t rest = script.find_first_not_of(" \t", colon + 1);
  std::string tail = rest == std::string::npos ? "" : script.substr(rest);
  while (!tail.empty() && (tail.back() == ' ' || tail.back() == '\t')) tail.pop_back();
  return script.substr(0, colon) + ": " + tail;
}

}  // namespace

// Tries the two client scripts first, by the mark they begin with, then looks the text up as a
// command name. Only after a command is found is its argument object taken from the list, so an
// unknown script is reported as such whatever its arguments are.
QBWDResult QBWDExecute(QBWDCall& call) {
  auto script = call.body.find("script");
  auto args = call.body.find("args");
  if (script == call.body.end() || !script->is_string())
    return QBWDInvalidArgument("execute needs {\"script\": \"mobile: …\", \"args\": [{…}]}");
  if (args != call.body.end() && !args->is_array()) return QBWDInvalidArgument("\"args\" must be a list");
  // The scripts clients send to read an element's attribute or whether it is displayed carry these
  // marks; they are answered as the element commands answer.
  const std::string& text = script->get_ref<const std::string&>();
  // The mark must be at the very start of the script; the JavaScript after it is not looked at.
  if (text.rfind("/* getAttribute */", 0) == 0 || text.rfind("/* isDisplayed */", 0) == 0) {
    const J list = args != call.body.end() ? *args : J::array();
    auto reference = list.empty() ? std::nullopt : QBWDReferenceIn(list[0]);
    if (!reference) return QBWDInvalidArgument("the element's script needs the element as its first argument");
    std::vector<std::string> params = {*reference};
    if (text[3] == 'g') {
      if (list.size() < 2 || !list[1].is_string()) return QBWDInvalidArgument("getAttribute needs the attribute's name");
      params.push_back(list[1].get<std::string>());
    }
    // Hands the element commands the parameters in the order built above: the element's reference,
    // then the attribute's name if there is one.
    QBWDCall element{call.session, params, call.body};
    return text[3] == 'g' ? QBWDElementAttribute(element) : QBWDElementDisplayed(element);
  }
  const std::string name = normalName(text);
  auto command = commands().find(name);
  if (command == commands().end()) {
    std::string known;
    // The map keeps its keys sorted, so the list in the message is alphabetical.
    for (const auto& [n, _] : commands()) known += (known.empty() ? "" : ", ") + n;
    if (name.rfind("mobile: ", 0) == 0 || name.rfind("quobel: ", 0) == 0)
      return QBWDUnsupported("'" + name.substr(0, 100) + "' is not one of the commands this endpoint runs: " + known);
    return QBWDUnsupported("this endpoint runs no JavaScript; its scripts are the commands " + known);
  }
  // Missing or empty "args" becomes an empty object, so commands such as mobile: hideKeyboard can
  // be called without any. Entries after the first are ignored.
  J first = J::object();
  if (args != call.body.end() && !args->empty()) first = (*args)[0];
  // Shorthand for the agent command alone: "args": ["ping"] is read as {"line": "ping"}. For the
  // other commands a string is refused on the next line.
  if (first.is_string() && name == "quobel: command") first = J{{"line", first}};
  if (!first.is_object()) return QBWDInvalidArgument("the first of \"args\" must be an object of the command's arguments");
  return command->second(call.session, first);
}
