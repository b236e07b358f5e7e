// The session-wide commands (timeouts, navigation, the window, the keyboard, alerts, actions) and the
// element commands that need no page source.
#include "webdriver/commands.h"

#include "webdriver/actions.h"
#include "webdriver/calls.h"
#include "webdriver/session.h"

namespace {

using J = nlohmann::json;

// The one window handle: both handle commands give it, and switching accepts no other.
constexpr const char* kWindowHandle = "main";

// Used to recognise certain refusals by how their message starts. If the agent's wording changes,
// those cases turn back into plain errors.
bool begins(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// The error's message, or an empty string on success, so a test with begins fails for a command
// that worked.
std::string sentenceOf(const QBWDResult& result) {
  if (auto* error = std::get_if<QBWDError>(&result)) return error->message;
  return "";
}

// The agent id of the element in the path, for commands that pass it straight to the agent and
// need no dump.
std::variant<std::string, QBWDError> referenceParam(QBWDCall& call) {
  if (call.params.empty()) return QBWDInvalidArgument("the path names no element");
  return QBWDAgentIdOf(call.session, call.params[0]);
}

// The alert or action sheet in front: its texts and its buttons' agent ids, in reading order.
struct Alert {
  bool actionSheet = false;  // else an alert
  std::vector<std::string> texts;
  std::vector<std::string> buttons;
  std::vector<std::string> fields;
};

// Asks twice: "affordances" tells whether something is in front and of what kind, and the dump
// gives its contents. With nothing in front the dump is never asked for.
std::variant<Alert, QBWDError> alertInFront(QBWDSession& session) {
  auto read = QBWDAsk(session, "affordances", QBWDAsked::other);
  if (auto* error = std::get_if<QBWDError>(&read)) return *error;
  const J front = std::get<J>(read).value("front", J());
  const QBWDError none{"no such alert", "no alert or action sheet is in front of the app"};
  if (!front.is_object()) return none;
  auto nodes = QBWDReadNodes(session);
  if (auto* error = std::get_if<QBWDError>(&nodes)) return *error;
  const auto& all = std::get<std::vector<QBWDNode>>(nodes);
  // The front-most alert view of the reading.
  std::optional<size_t> root;
  // Keeps overwriting root, so of several alert views the last in the dump is taken.
  for (size_t i = 0; i < all.size(); ++i)
    if (all[i].className == "_UIAlertControllerView") root = i;
  if (!root) return none;
  Alert alert;
  alert.actionSheet = front.value("kind", std::string()) != "dialog";
  // Walks the nodes that follow the root and stops at the first one outside it, which relies on a
  // view's contents coming right after it in the dump.
  for (size_t i = *root + 1; i < all.size() && QBWDInside(all, i, *root); ++i) {
    const QBWDNode& n = all[i];
    if (n.kind != QBWDNodeKind::element) continue;
    // The class decides the list: action views are buttons and text fields are fields. Any other
    // element with a label counts as text.
    if (n.className == "_UIAlertControllerActionView") alert.buttons.push_back(n.agentId);
    else if (n.className == "UITextField") alert.fields.push_back(n.agentId);
    else if (!n.label.empty()) alert.texts.push_back(n.label);
  }
  if (alert.buttons.empty() && alert.texts.empty()) return none;
  return alert;
}

// Accepts or dismisses by position, not by the button's label.
QBWDResult tapAlertButton(QBWDCall& call, bool accept) {
  auto found = alertInFront(call.session);
  if (auto* error = std::get_if<QBWDError>(&found)) return *error;
  const Alert& alert = std::get<Alert>(found);
  if (alert.buttons.empty()) return QBWDError{"no such alert", "the alert in front has no button to tap"};
  // An alert's cancel comes first and its default last; an action sheet's actions come first and its
  // cancel last.
  bool first = accept == alert.actionSheet;
  // Accepting an alert gives first = (true == false), so the last button is tapped; dismissing it
  // taps the first. For an action sheet the two are swapped. With a single button, both tap that
  // one.
  const std::string& button = first ? alert.buttons.front() : alert.buttons.back();
  auto tapped = QBWDAsk(call.session, "tap " + button, QBWDAsked::other);
  if (auto* error = std::get_if<QBWDError>(&tapped)) return *error;
  return J(nullptr);
}

}  // namespace

// ---- timeouts, navigation, window

QBWDResult QBWDGetTimeouts(QBWDCall& call) { return QBWDTimeoutsJson(call.session.timeouts); }

// Timeouts missing from the body keep their values, and an error changes none of them.
QBWDResult QBWDSetTimeouts(QBWDCall& call) {
  if (auto error = QBWDReadTimeouts(call.body, call.session.timeouts)) return *error;
  return J(nullptr);
}

QBWDResult QBWDBack(QBWDCall& call) {
  auto result = QBWDAsk(call.session, "back", QBWDAsked::other);
  // As a browser with no history, a first screen stays where it is.
  if (begins(sentenceOf(result), "no_back: nothing to go back to")) return J(nullptr);
  if (auto* error = std::get_if<QBWDError>(&result)) return *error;
  return J(nullptr);
}

QBWDResult QBWDNavigate(QBWDCall& call) {
  auto url = call.body.find("url");
  if (url == call.body.end() || !url->is_string() || url->get<std::string>().empty())
    return QBWDInvalidArgument("navigation needs {\"url\": \"scheme:…\"}: a deep link of the app, or a web link");
  const std::string& text = url->get_ref<const std::string&>();
  // The URL becomes part of a one-line agent command, so blanks and line breaks are refused before
  // anything is sent. A colon is the only sign of a scheme asked for here.
  if (text.find_first_of(" \t\r\n") != std::string::npos || text.find(':') == std::string::npos)
    return QBWDInvalidArgument("'" + text.substr(0, 200) + "' is no absolute URL");
  auto result = QBWDAsk(call.session, "deeplink " + text, QBWDAsked::other);
  if (auto* error = std::get_if<QBWDError>(&result)) {
    // This refusal is about the URL the client chose, so it is reported as a bad argument with the
    // agent's sentence kept.
    if (begins(error->message, "deeplink: the app has no URL scheme")) return QBWDInvalidArgument(error->message);
    return *error;
  }
  return J(nullptr);
}

// The title is the "key" of the agent's screen reply, or an empty string when there is none or it
// is not a string.
QBWDResult QBWDTitle(QBWDCall& call) {
  auto screen = QBWDAsk(call.session, "screen", QBWDAsked::other);
  if (auto* error = std::get_if<QBWDError>(&screen)) return *error;
  const J& reply = std::get<J>(screen);
  return reply.contains("key") && reply["key"].is_string() ? reply["key"] : J("");
}

QBWDResult QBWDWindowHandle(QBWDCall&) { return J(kWindowHandle); }
QBWDResult QBWDWindowHandles(QBWDCall&) { return J::array({kWindowHandle}); }

QBWDResult QBWDSwitchWindow(QBWDCall& call) {
  auto handle = call.body.find("handle");
  if (handle == call.body.end() || !handle->is_string()) return QBWDInvalidArgument("switching needs {\"handle\": \"…\"}");
  if (*handle != kWindowHandle)
    return QBWDError{"no such window", "the app's one window has the handle '" + std::string(kWindowHandle) + "'"};
  return J(nullptr);
}

QBWDResult QBWDWindowRect(QBWDCall& call) {
  // The window is the whole screen, taken from the session's device without asking the agent: 1170
  // by 2532 pixels at scale 3 are 390 by 844 points.
  const QBWDDevice& d = call.session.device();
  return QBWDRectJson({0, 0, d.widthPx, d.heightPx}, d.scale);
}

// ---- keyboard

QBWDResult QBWDHideKeyboard(QBWDCall& call) {
  auto result = QBWDAsk(call.session, "keyboard hide", QBWDAsked::other);
  // Hiding a keyboard that is down asks nothing of the app.
  if (begins(sentenceOf(result), "nothing has the focus")) return J(nullptr);
  if (auto* error = std::get_if<QBWDError>(&result)) return *error;
  return J(nullptr);
}

QBWDResult QBWDKeyboardShown(QBWDCall& call) {
  auto result = QBWDAsk(call.session, "keyboard", QBWDAsked::other);
  if (auto* error = std::get_if<QBWDError>(&result)) return *error;
  // A reply without "up" counts as a keyboard that is down.
  return J(std::get<J>(result).value("up", false) == true);
}

// The focus comes from the keyboard reply as an agent id, which is turned into a reference the
// client can use in later commands.
QBWDResult QBWDActiveElement(QBWDCall& call) {
  auto result = QBWDAsk(call.session, "keyboard", QBWDAsked::other);
  if (auto* error = std::get_if<QBWDError>(&result)) return *error;
  const J& reply = std::get<J>(result);
  if (!reply.contains("focus") || !reply["focus"].is_string())
    return QBWDError{"no such element", "no element has the focus"};
  return QBWDElementJson(call.session, reply["focus"].get<std::string>());
}

// ---- alerts

QBWDResult QBWDAlertText(QBWDCall& call) {
  auto found = alertInFront(call.session);
  if (auto* error = std::get_if<QBWDError>(&found)) return *error;
  std::string text;
  // One line for each text, in dump order, such as a title and then its message.
  for (const std::string& t : std::get<Alert>(found).texts) text += (text.empty() ? "" : "\n") + t;
  return J(text);
}

// Types into the alert's first field only. The body is checked before the agent is asked anything.
QBWDResult QBWDAlertSendText(QBWDCall& call) {
  auto text = call.body.find("text");
  if (text == call.body.end() || !text->is_string()) return QBWDInvalidArgument("the alert's text needs {\"text\": \"…\"}");
  auto found = alertInFront(call.session);
  if (auto* error = std::get_if<QBWDError>(&found)) return *error;
  const Alert& alert = std::get<Alert>(found);
  if (alert.fields.empty()) return QBWDError{"element not interactable", "the alert in front has no text field"};
  const std::string& typed = text->get_ref<const std::string&>();
  // Empty text leaves out the space as well, which makes this the same command that
  // QBWDElementClear uses to empty a field.
  auto typedIn = QBWDAsk(call.session, "type id=" + alert.fields.front() + (typed.empty() ? "" : " " + typed),
                         QBWDAsked::other);
  if (auto* error = std::get_if<QBWDError>(&typedIn)) return *error;
  return J(nullptr);
}

QBWDResult QBWDAlertAccept(QBWDCall& call) { return tapAlertButton(call, true); }
QBWDResult QBWDAlertDismiss(QBWDCall& call) { return tapAlertButton(call, false); }

// ---- actions

QBWDResult QBWDPerformActions(QBWDCall& call) {
  // The whole body is planned before the first step runs, so a malformed action late in the list
  // fails without touching the app. An error while running leaves the earlier steps done.
  auto planned = QBWDPlanActions(call.body);
  if (auto* error = std::get_if<QBWDError>(&planned)) return *error;
  if (auto error = QBWDRunSteps(call.session, std::get<std::vector<QBWDStep>>(planned))) return *error;
  return J(nullptr);
}

// Every gesture lifts its finger before its command answers: nothing is left to release.
QBWDResult QBWDReleaseActions(QBWDCall&) { return J(nullptr); }

// ---- element commands that ask the agent alone

QBWDResult QBWDElementClick(QBWDCall& call) {
  auto id = referenceParam(call);
  if (auto* error = std::get_if<QBWDError>(&id)) return *error;
  // Passing QBWDAsked::element lets a refusal be mapped as one about the element, unlike the
  // session-wide commands, which pass other.
  auto tapped = QBWDAsk(call.session, "tap " + std::get<std::string>(id), QBWDAsked::element);
  if (auto* error = std::get_if<QBWDError>(&tapped)) return *error;
  return J(nullptr);
}

QBWDResult QBWDElementClear(QBWDCall& call) {
  auto id = referenceParam(call);
  if (auto* error = std::get_if<QBWDError>(&id)) return *error;
  // A "type" command with an id and no text empties the field.
  auto cleared = QBWDAsk(call.session, "type id=" + std::get<std::string>(id), QBWDAsked::element);
  if (auto* error = std::get_if<QBWDError>(&cleared)) {
    // The element exists but cannot be edited, which W3C calls an invalid element state.
    if (begins(error->message, "no editable node")) return QBWDError{"invalid element state", error->message};
    return *error;
  }
  return J(nullptr);
}

QBWDResult QBWDElementRect(QBWDCall& call) {
  if (call.params.empty()) return QBWDInvalidArgument("the path names no element");
  // Takes the reference itself, not the agent id, because the lookup also fetches a dump: the
  // bounds are those of the screen now. The next two commands work the same way.
  auto found = QBWDNodeOfReference(call.session, call.params[0]);
  if (auto* error = std::get_if<QBWDError>(&found)) return *error;
  return QBWDRectJson(std::get<QBWDElementNode>(found).node().bounds, call.session.device().scale);
}

QBWDResult QBWDElementEnabled(QBWDCall& call) {
  if (call.params.empty()) return QBWDInvalidArgument("the path names no element");
  auto found = QBWDNodeOfReference(call.session, call.params[0]);
  if (auto* error = std::get_if<QBWDError>(&found)) return *error;
  return J(std::get<QBWDElementNode>(found).node().enabled);
}

QBWDResult QBWDElementSelected(QBWDCall& call) {
  if (call.params.empty()) return QBWDInvalidArgument("the path names no element");
  auto found = QBWDNodeOfReference(call.session, call.params[0]);
  if (auto* error = std::get_if<QBWDError>(&found)) return *error;
  const QBWDNode& n = std::get<QBWDElementNode>(found).node();
  // A switch that is on counts as selected, even when its node's selected flag is not set.
  return J(n.selected || n.toggle == "on");
}
