/*
 * Answers the inspector page's requests by turning them into one-line commands for the agent and
 * its JSON replies into JSON for the page. A reading asks for several views of the screen and
 * publishes them together as the latest reading. Pictures and element details are then served from
 * that reading without asking the agent again, and an action checks its element id against it, so
 * a reading has to come before these. The network log and its bodies are asked for afresh each
 * time. A published reading is not changed any more: threads share it by pointer, and the lock
 * covers just the exchange of that pointer.
 */
#include "inspect/routes.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <deque>
#include <optional>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "client.h"
#include "inspect/page.h"
#include "measure-picture/picture.h"
#include "webdriver/page_source.h"
#include "webdriver/reading.h"
#include "webdriver/source.h"

namespace {

using J = nlohmann::json;

constexpr double kReadWait = 30;
constexpr double kMeasureWait = 45;  // the agent's own limit for a measure is 25 s
constexpr double kActWait = 40;      // an action may wait 10 s for its turn and 2 s for stillness
constexpr size_t kPictures = 4;      // the pictures of the last readings, for pages that load one late
constexpr size_t kMaxId = 1024;
// Counted in bytes of UTF-8, not in characters.
constexpr size_t kMaxText = 16 * 1024;
constexpr size_t kQuoted = 120;

// The cut is made at a byte and may split a character of several bytes; the replacement mode in
// jsonReply turns the broken piece into a replacement mark.
std::string cited(const std::string& text) {
  return "'" + (text.size() > kQuoted ? text.substr(0, kQuoted) + "…" : text) + "'";
}

// With replace, text that is not valid UTF-8 is still sent, with marks in its place; the default
// mode of dump would throw.
QBInspectReply jsonReply(const J& body, int status = 200) {
  return {status, "application/json; charset=utf-8", body.dump(-1, ' ', false, J::error_handler_t::replace)};
}

// An agent's reply, or the sentence that says why there is none.
using Asked = QBInspectRoutes::Asked;

// An empty failure means that a JSON reply came, even when that reply is itself an "error" object:
// callers that care look for it themselves.
Asked askAgent(const std::string& socket, const std::string& line, double seconds) {
  QBSendResult sent = QBSendCommand(socket, line, seconds);
  if (sent.status != QBSendStatus::replied) return {nullptr, sent.error};
  // With exceptions off, text that is not JSON gives a discarded value rather than a throw.
  J reply = J::parse(sent.reply, nullptr, false);
  if (reply.is_discarded()) return {nullptr, "the agent's reply to '" + line.substr(0, 40) + "' is not JSON"};
  return {std::move(reply), ""};
}

// The pointer leads into object and lasts as long as that does; null stands for a missing key,
// another type or a value that is no object.
const std::string* stringAt(const J& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

std::optional<std::string> parameter(const std::multimap<std::string, std::string>& query, const std::string& name) {
  auto it = query.find(name);
  if (it == query.end()) return std::nullopt;
  return it->second;
}

// A whole word of decimal digits (at most 18, so that it fits), or none.
std::optional<long long> decimal(const std::string& text) {
  // Eighteen nines are below 2^63, so atoll cannot overflow. Signs and blanks are refused; leading
  // zeros pass, "007" being 7.
  if (text.empty() || text.size() > 18 || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  return std::atoll(text.c_str());
}

// The states a person reads off an affordance entry.
J statesOf(const J& entry) {
  // A missing key counts as the ordinary case: on screen and enabled, neither covered nor
  // selected. An entry without any of these keys gives an empty list.
  J states = J::array();
  if (entry.value("on_screen", true) == false) states.push_back("off screen");
  if (entry.value("covered", false)) states.push_back("covered");
  if (entry.value("selected", false)) states.push_back("selected");
  if (entry.value("enabled", true) == false) states.push_back("disabled");
  // A toggle of "on" reads "switch on".
  if (const std::string* toggle = stringAt(entry, "toggle")) states.push_back("switch " + *toggle);
  return states;
}

// The dump's node whose callSite is id, with the classes and call sites of the nodes above it.
const J* dumpNode(const J& node, const std::string& id, std::vector<std::string>& path) {
  // Searches depth first and returns the first match. On success path holds the steps from the
  // outermost node down to the match's parent, without the match itself; on a miss it is as it was
  // before the call.
  if (!node.is_object()) return nullptr;
  const std::string* site = stringAt(node, "callSite");
  if (site && *site == id) return &node;
  // The class, or the kind where there is none, then the call site: a node of class Row at call
  // site a gives "Row a".
  std::string step = node.value("class", std::string(node.value("kind", "")));
  if (site) step += " " + *site;
  path.push_back(step);
  if (auto it = node.find("children"); it != node.end() && it->is_array())
    for (const J& child : *it)
      if (const J* found = dumpNode(child, id, path)) return found;
  // Nothing below this node matched, so its step is taken back before a sibling is tried.
  path.pop_back();
  return nullptr;
}

}  // namespace

// One reading of the screen: what the page draws and what an element's details come from.
struct QBInspectRoutes::Reading {
  int number = 0;
  J screen, affordances, dump, callsites;
  std::string pictureName, picture;  // the PNG, empty when the measure could not be drawn
  // Built from dump, for the boxes and for the ids and scroll distances of actions.
  std::vector<QBWDNode> nodes;
  std::string pageSource;
  // Each reading copies its predecessor's list, so the latest one alone can serve the older
  // pictures.
  std::deque<std::pair<std::string, std::string>> pictures;  // the last few readings' pictures by name

  // The entry lies inside this reading, so the caller has to hold the reading's shared pointer for
  // as long as it uses the result.
  const J* affordance(const std::string& id) const {
    // The key is checked first because operator[] on a const object must not be used with a
    // missing key.
    if (const J* list = affordances.is_object() && affordances.contains("affordances") ? &affordances["affordances"] : nullptr)
      for (const J& entry : *list)
        if (const std::string* eid = stringAt(entry, "id"); eid && *eid == id) return &entry;
    return nullptr;
  }
};

// Shared with the server's own refusals, so that the page finds the sentence under "error" whoever
// refused.
QBInspectReply QBInspectError(int status, const std::string& sentence) { return jsonReply({{"error", sentence}}, status); }

QBInspectRoutes::QBInspectRoutes(std::string socket, std::function<std::optional<std::string>()> ended)
    : socket_(std::move(socket)), ended_(std::move(ended)) {}

Asked QBInspectRoutes::ask(const std::string& line, double seconds) {
  Asked asked = askAgent(socket_, line, seconds);
  // The app's end is looked up just after a failure, as that lookup may wait for a dying process.
  // Its sentence goes before the socket's error, which alone would not tell the cause.
  if (!asked.failure.empty() && ended_)
    if (auto ended = ended_()) asked.failure = *ended + "; start the inspector again: " + asked.failure;
  return asked;
}
QBInspectRoutes::~QBInspectRoutes() = default;

// The lock is held for the copy of the pointer; the caller's copy then keeps that reading alive
// while a newer one takes its place. Null before the first reading.
std::shared_ptr<const QBInspectRoutes::Reading> QBInspectRoutes::latest() {
  std::lock_guard lock(lock_);
  return latest_;
}

// Tries the page's files, then the fixed api paths, then the pictures. A known path with the wrong
// method gets 405, an unknown path 404.
QBInspectReply QBInspectRoutes::handle(const std::string& method, const std::string& path,
                                   const std::multimap<std::string, std::string>& query, const std::string& body) {
  // HEAD counts as GET throughout.
  const bool get = method == "GET" || method == "HEAD";
  if (auto file = QBInspectPage(path)) {
    if (!get) return QBInspectError(405, "the page's files are only read (GET), not " + method.substr(0, 16));
    return {200, std::string(file->type), std::string(file->body)};
  }
  struct Route {
    const char* path;
    bool post;
  };
  static constexpr Route kRoutes[] = {{"api/reading", false}, {"api/element", false}, {"api/network", false},
                                      {"api/body", false},    {"api/act", true}};
  for (const Route& route : kRoutes) {
    if (path != route.path) continue;
    // A route marked post takes POST alone, the others GET and HEAD: an action cannot be set off
    // by merely loading an address.
    if (route.post ? method != "POST" : !get)
      return QBInspectError(405, path + " takes " + (route.post ? "POST" : "GET") + ", not " + method.substr(0, 16));
    if (path == "api/reading") return reading();
    if (path == "api/element") return element(query);
    if (path == "api/network") return network(query);
    if (path == "api/body") return requestBody(query);
    // api/act is the one entry of the table left at this point; a route added to the table needs a
    // line of its own above.
    return act(body);
  }
  if (path.starts_with("picture/")) {
    if (!get) return QBInspectError(405, "pictures are only read (GET), not " + method.substr(0, 16));
    // 8 is the length of "picture/", so "picture/3.png" asks for "3.png".
    return picture(path.substr(8));
  }
  return QBInspectError(404, "the inspector has nothing at " + cited(path));
}

// Sends its commands one after another without the lock, so a slow agent does not hold up requests
// for pictures or details. Any command without a reply gives 502 and leaves the previous reading
// in place.
QBInspectReply QBInspectRoutes::reading() {
  auto r = std::make_shared<Reading>();
  Asked screen = ask("screen", kReadWait);
  // Returning here spares the waits of the other commands when the agent cannot be reached.
  if (!screen.failure.empty()) return QBInspectError(502, screen.failure);
  Asked affordances = ask("affordances", kReadWait);
  Asked dump = ask("dump paint", kMeasureWait);
  Asked callsites = ask("callsites all", kReadWait);
  Asked reach = ask("dump reach", kReadWait);  // what the WebDriver page source is made of
  Asked measure = ask("measure", kMeasureWait);
  for (const Asked* a : {&affordances, &dump, &callsites, &reach, &measure})
    if (!a->failure.empty()) return QBInspectError(502, a->failure);
  // callsites is left out of this check because its useful form is a list; element() tests for
  // that before it reads it.
  for (const Asked* a : {&screen, &affordances, &dump, &reach, &measure})
    if (!a->reply.is_object()) return QBInspectError(502, "the agent's reading of the screen is not a JSON object");
  r->screen = std::move(screen.reply);
  r->affordances = std::move(affordances.reply);
  r->dump = std::move(dump.reply);
  r->callsites = std::move(callsites.reply);
  r->nodes = QBWDReadDump(r->dump);
  // A density that is missing, no number or not above zero leaves the page source at scale 1.
  double scale = 1;
  if (auto density = measure.reply.find("density"); density != measure.reply.end() && density->is_number() && density->get<double>() > 0)
    scale = density->get<double>();
  r->pageSource = QBWDPageSource(reach.reply, scale);
  // An empty picture does not fail the reading: the page gets its boxes with a null "picture" and
  // the reason in "picture_error".
  r->picture = QBMeasurePicturePng(measure.reply);

  J boxes = J::array();
  if (const J* list = r->affordances.is_object() && r->affordances.contains("affordances") ? &r->affordances["affordances"] : nullptr) {
    for (const J& entry : *list) {
      const std::string* id = stringAt(entry, "id");
      // Without an id the page could neither ask for the element's details nor act on it.
      if (!id) continue;
      // "box" stays null for an entry with no node in the dump and for a named action, so the page
      // still learns of it but has nothing to draw.
      J box = {{"id", *id},
               {"label", entry.value("label", J())},
               {"kind", entry.value("kind", J())},
               {"actions", entry.value("actions", J::array())},
               {"states", statesOf(entry)},
               {"box", nullptr}};
      // A named action shares its element's bounds: its element's box stands for it.
      if (auto at = QBWDNodeOf(r->nodes, *id); at && r->nodes[*at].kind != QBWDNodeKind::action) {
        // From a corner and a size to four edges: x 10, y 20, width 100 and height 50 give left
        // 10, top 20, right 110 and bottom 70.
        const QBWDRect& b = r->nodes[*at].bounds;
        box["box"] = {{"left", b.x}, {"top", b.y}, {"right", b.x + b.width}, {"bottom", b.y + b.height}};
      }
      boxes.push_back(std::move(box));
    }
  }
  J canvas = measure.reply.is_object() ? measure.reply.value("canvas", J()) : J();
  {
    // Drawing the number, taking over the older pictures and publishing happen under one lock: two
    // readings at once get different numbers, and neither loses the other's picture.
    std::lock_guard lock(lock_);
    r->number = ++readings_;
    r->pictureName = std::to_string(r->number) + ".png";
    if (latest_) r->pictures = latest_->pictures;
    // A reading without a picture adds nothing and so pushes no older one out. After five readings
    // with pictures, 2.png to 5.png are kept.
    if (!r->picture.empty()) r->pictures.emplace_back(r->pictureName, r->picture);
    while (r->pictures.size() > kPictures) r->pictures.pop_front();
    // From here on other threads may read r, so it must not be changed below.
    latest_ = r;
  }
  J reply = {{"reading", r->number},
             {"screen", r->screen},
             {"front", r->affordances.value("front", J())},
             {"route", r->affordances.value("route", J())},
             {"canvas", canvas},
             {"picture", r->picture.empty() ? J() : J("picture/" + r->pictureName)},
             {"boxes", std::move(boxes)},
             {"windows", r->dump.value("windows", J::array())}};
  if (r->picture.empty())
    reply["picture_error"] = measure.reply.is_object() && measure.reply.contains("error") ? measure.reply["error"]
                                                                                          : J("the measure could not be drawn");
  return jsonReply(reply);
}

// Looks in the latest reading alone, whose list includes the older pictures. Before the first
// reading there is none, which gives the same 404.
QBInspectReply QBInspectRoutes::picture(const std::string& name) {
  auto r = latest();
  if (r)
    for (const auto& [held, png] : r->pictures)
      if (held == name) return {200, "image/png", png};
  return QBInspectError(404, "no picture " + cited(name) + " is kept (the last " + std::to_string(kPictures) +
                                 " readings' are); read the screen again");
}

// Works from the latest reading without asking the agent. Another page may have read the screen
// meanwhile, so the reply names the reading it comes from.
QBInspectReply QBInspectRoutes::element(const std::multimap<std::string, std::string>& query) {
  auto id = parameter(query, "id");
  if (!id || id->empty()) return QBInspectError(400, "api/element needs ?id= with an element's id");
  auto r = latest();
  if (!r) return QBInspectError(409, "the screen has not been read yet; read it (api/reading) first");
  const J* entry = r->affordance(*id);
  // Windows are searched in order up to the first match; a window without one leaves path empty
  // for the next.
  std::vector<std::string> path;
  const J* node = nullptr;
  if (auto windows = r->dump.find("windows"); windows != r->dump.end() && windows->is_array())
    for (const J& window : *windows)
      if ((node = dumpNode(window, *id, path))) break;
  // One of the two is enough: an entry may have no node in the dump, and a node may offer no
  // affordance. The reply then lacks the other part.
  if (!entry && !node)
    return QBInspectError(404, "no element has the id " + cited(*id) + " in the last reading of the screen; read it again");

  J detail = {{"id", *id}, {"reading", r->number}};
  if (entry) {
    detail["affordance"] = *entry;
    detail["states"] = statesOf(*entry);
  }
  if (node) {
    J shown = *node;
    // The subtree is replaced by its number of children, so a node near the root does not bring
    // most of the dump along: three children become "children": 3.
    if (shown.contains("children")) shown["children"] = shown["children"].size();
    detail["node"] = shown;
    detail["tree_path"] = path;
    detail["paint"] = node->value("paint", J());
  }
  // The loop does not stop at a match, so of several sites with the same id the last one's
  // candidates are shown.
  if (r->callsites.is_array())
    for (const J& site : r->callsites)
      if (const std::string* eid = stringAt(site, "id"); eid && *eid == *id) detail["candidates"] = site.value("candidates", J());
  J locators = {{"accessibility id", *id}};
  if (auto source = QBWDSourceNodeOf(r->pageSource, *id)) {
    // The expression is tried on the reading's page source before it is offered, as several nodes
    // may share a tag and a name.
    const std::string xpath = "//" + source->tag + "[@name=" + QBWDXPathLiteral(*id) + "]";
    QBWDXPathResult found = QBWDXPath(r->pageSource, xpath);
    // The brackets make [1] pick the first match of the whole document; written without them it
    // would count among the children of each parent and could still match several.
    locators["xpath"] = found.ids.size() <= 1 ? xpath : "(" + xpath + ")[1]";
    locators["type"] = source->tag;
  }
  detail["locators"] = locators;
  return jsonReply(detail);
}

// Checks the whole request before anything is sent, which is why each of these refusals can say
// that nothing was done. Then it builds one command line, sends it and, except for settle itself,
// waits for the screen to settle.
QBInspectReply QBInspectRoutes::act(const std::string& body) {
  J request = J::parse(body, nullptr, false);
  if (request.is_discarded() || !request.is_object())
    return QBInspectError(400, "api/act takes a JSON object such as {\"action\": \"tap\", \"id\": \"...\"}; nothing was done");
  const std::string* action = stringAt(request, "action");
  static constexpr const char* kActions[] = {"tap", "type", "scroll", "longpress", "back", "keyboard", "settle"};
  if (!action || std::find(std::begin(kActions), std::end(kActions), *action) == std::end(kActions))
    return QBInspectError(400, "\"action\" is one of tap, type, scroll, longpress, back, keyboard and settle, not " +
                                   (action ? cited(*action) : std::string("missing")) + "; nothing was done");
  // Scroll may come with an id or without one; the remaining actions take none.
  const bool needsId = *action == "tap" || *action == "type" || *action == "longpress";
  const std::string* id = stringAt(request, "id");
  // A null id counts as absent, while a number or an object is refused rather than ignored.
  if (request.contains("id") && !request["id"].is_null() && !id)
    return QBInspectError(400, "\"id\" is an element's id as text; nothing was done");
  if (needsId && (!id || id->empty())) return QBInspectError(400, *action + " needs the \"id\" of an element; nothing was done");
  std::optional<size_t> node;  // in r's nodes
  auto r = latest();
  // These act on no element, so an id sent along is dropped before the check below; an outdated
  // one would otherwise refuse a harmless "back".
  if (id && (*action == "back" || *action == "keyboard" || *action == "settle")) id = nullptr;
  if (id) {
    // A command is one line, so a line break in the id would cut it in two. Without a reading no
    // id is known and r is null, hence its test before it is used.
    if (id->size() > kMaxId || id->find_first_of("\r\n") != std::string::npos || !r ||
        (!r->affordance(*id) && !QBWDNodeOf(r->nodes, *id)))
      return QBInspectError(404, "no element has the id " + cited(*id) +
                                     " in the last reading of the screen; nothing was done; read the screen again");
    // May stay empty when the id is known from the affordances alone; a scroll then measures by
    // the first node.
    node = QBWDNodeOf(r->nodes, *id);
  }

  // action is one of the names in kActions and each has its own branch below, so line is set once;
  // a new action needs a branch here too.
  std::string line;
  if (*action == "tap") line = "tap " + *id;
  if (*action == "back") line = "back";
  if (*action == "settle") line = "settle";
  if (*action == "keyboard") line = "keyboard hide";
  if (*action == "longpress") line = "longpress " + J({{"id", *id}}).dump();
  if (*action == "type") {
    const std::string* text = stringAt(request, "text");
    // An empty text passes; a missing one or one of another type does not.
    if (!text) return QBInspectError(400, "type needs the \"text\" to type; nothing was done");
    if (text->size() > kMaxText) return QBInspectError(400, "the text is longer than 16 KiB; nothing was done");
    // JSON has been decoded by now, so an escaped \n in the request is a real line break here.
    if (text->find_first_of("\r\n") != std::string::npos)
      return QBInspectError(400, "the text holds a line break, which a command cannot carry; nothing was done");
    // The text comes last and unquoted, so its blanks need no escaping: the id name and the text
    // Ann Lee give "type id=name Ann Lee".
    line = "type id=" + *id + " " + *text;
  }
  if (*action == "scroll") {
    const std::string* direction = stringAt(request, "direction");
    static constexpr const char* kDirections[] = {"up", "down", "left", "right"};
    if (!direction || std::find(std::begin(kDirections), std::end(kDirections), *direction) == std::end(kDirections))
      return QBInspectError(400, "scroll needs a \"direction\": up, down, left or right; nothing was done");
    // Two thirds of what shows of the container (or of the screen): a person's swipe, some rows kept.
    QBWDRect seen{0, 0, 1000, 1000};
    if (r && node) {
      // Climbs from the element to the nearest container, which may be the element itself, or to
      // the node without a parent if there is none.
      size_t at = *node;
      while (r->nodes[at].kind != QBWDNodeKind::container && r->nodes[at].parent >= 0) at = size_t(r->nodes[at].parent);
      seen = QBWDVisibleBounds(r->nodes, at);
    }
    // The first node's bounds serve when no element was named or when less than a unit of the
    // container shows, which would give a distance of about zero. Without a reading, or with one
    // that has no nodes, the 1000 by 1000 above stays.
    if (r && !r->nodes.empty() && (seen.width < 1 || seen.height < 1 || !node)) seen = r->nodes[0].bounds;
    // A visible area of 1080 by 1920 gives dx 720 and dy 1280.
    const long dx = std::lround(seen.width * 2 / 3), dy = std::lround(seen.height * 2 / 3);
    // Horizontal distance first, then vertical. With those numbers down is "0 1280", up "0 -1280"
    // and left "-720 0".
    const std::string by = *direction == "up"     ? "0 -" + std::to_string(dy)
                           : *direction == "down" ? "0 " + std::to_string(dy)
                           : *direction == "left" ? "-" + std::to_string(dx) + " 0"
                                                  : std::to_string(dx) + " 0";
    // With the id list this reads "scroll list 0 1280", without an id "scroll 0 1280".
    line = "scroll " + (id ? *id + " " : std::string()) + by;
  }

  Asked done = ask(line, kActWait);
  // No reply does not mean that nothing happened: the agent may have taken the command before the
  // wait ran out, so it is not sent again here.
  if (!done.failure.empty())
    return jsonReply({{"command", line}, {"error", done.failure + "; the command may or may not have run, so read the screen"}}, 502);
  // A refusal by the agent is a reply like any other: it goes to the page with status 200, under
  // "reply".
  J reply = {{"command", line}, {"reply", done.reply}};
  if (*action != "settle") {
    Asked settled = ask("settle", kReadWait);
    // The action has been done by now, so a failed settle is reported beside its reply and does
    // not turn the answer into an error.
    reply["settle"] = settled.failure.empty() ? settled.reply : J({{"error", settled.failure}});
  }
  return jsonReply(reply);
}

// Both parameters default to 0. They enter the command as the text that came, which the check for
// digits makes possible: since=12 and pid=345 send "fixture log since 12 345".
QBInspectReply QBInspectRoutes::network(const std::multimap<std::string, std::string>& query) {
  auto since = parameter(query, "since").value_or("0");
  auto pid = parameter(query, "pid").value_or("0");
  if (!decimal(since) || !decimal(pid))
    return QBInspectError(400, "api/network takes ?since=SEQ&pid=PID in decimal digits, not since=" + cited(since) +
                                   " pid=" + cited(pid));
  Asked log = ask("fixture log since " + since + " " + pid, kReadWait);
  if (!log.failure.empty()) return QBInspectError(502, log.failure);
  // The log does not bring the rules and patches, so a second command fetches them for the same
  // reply.
  Asked status = ask("fixture", kReadWait);
  if (!status.failure.empty()) return QBInspectError(502, status.failure);
  // The agent's own error object is passed on as it is, but with 502, so that the page does not
  // take it for an empty log.
  if (log.reply.contains("error")) return jsonReply(log.reply, 502);
  return jsonReply({{"requests", log.reply.value("requests", J::array())},
                    {"seen", log.reply.value("seen", J())},
                    {"pid", log.reply.value("pid", J())},
                    {"rules", status.reply.value("rules", J::array())},
                    {"patches", status.reply.value("patches", J::array())}});
}

QBInspectReply QBInspectRoutes::requestBody(const std::multimap<std::string, std::string>& query) {
  // A missing parameter becomes an empty text, which decimal refuses, so it ends in the same 400
  // as a malformed one.
  auto seq = decimal(parameter(query, "seq").value_or(""));
  auto pid = decimal(parameter(query, "pid").value_or(""));
  if (!seq || *seq < 1 || !pid) return QBInspectError(400, "api/body takes ?seq=N&pid=PID of a request in the log");
  // The command takes the number before the wanted one: for request 7 it asks from 6.
  Asked bodies = ask("fixture bodies " + std::to_string(*seq - 1) + " " + std::to_string(*pid), kReadWait);
  if (!bodies.failure.empty()) return QBInspectError(502, bodies.failure);
  // The number belongs to one run of the app: under another pid the same number would name a
  // different request. A reply without a pid ends here as well.
  if (bodies.reply.value("pid", J()) != J(*pid))
    return QBInspectError(404, "the app has started again since request " + std::to_string(*seq) + " was made; its body is gone");
  // The reply may hold later exchanges too, so the one with this number is picked out.
  for (const J& entry : bodies.reply.value("entries", J::array()))
    if (entry.value("seq", J()) == J(*seq)) return jsonReply(entry);
  return QBInspectError(404, "request " + std::to_string(*seq) +
                                 "'s exchange is no longer kept (the agent keeps the last 200 and 8 MiB of them)");
}
